/*
 * Runs shell commands through popen and collects their output, and locates this build's programs.
 * BuildDir prefers VARDEO_BUILD_DIR over the tree the tests were compiled against.
 */
#include "tests/support/RunShell.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

Outcome RunShellStdout(const std::string& command) {
    Outcome run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    // Reading to end of stream before pclose keeps a command with large output from blocking on a
    // full pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = ::pclose(pipe);
    // A command killed by a signal, or a failed pclose, gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Outcome RunShell(const std::string& command) {
    return RunShellStdout(command + " 2>&1");
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Each quote ends the quoting, adds an escaped quote and reopens it, so it's becomes
        // 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string BuildDir() {
    const char* build = std::getenv("VARDEO_BUILD_DIR");
    return build && *build ? build : VARDEO_TEST_BUILD_DIR;
}

std::string BuildProgram(const std::string& name) {
    std::string program = BuildDir() + "/bin/" + name;
    if (::access(program.c_str(), X_OK) != 0)
        throw std::runtime_error("this build's program " + program +
                                 " is missing: build it, or set VARDEO_BUILD_DIR to its tree");
    return program;
}

std::string VardeoProgram() {
    return BuildProgram("vardeo");
}

Outcome RunVardeo(const std::string& args) {
    return RunShell(ShellQuote(VardeoProgram()) + " " + args);
}
