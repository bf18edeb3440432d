#include "tests/support/RunShell.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

Outcome RunShellStdout(const std::string& command) {
    Outcome run{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

Outcome RunShell(const std::string& command) {
    return RunShellStdout(command + " 2>&1");
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string BuildDir() {
    const char* build = std::getenv("VARDEO_BUILD_DIR");
    return build ? build : ".";
}

std::string VardeoProgram() {
    return BuildDir() + "/bin/vardeo";
}

Outcome RunVardeo(const std::string& args) {
    return RunShell(ShellQuote(VardeoProgram()) + " " + args);
}
