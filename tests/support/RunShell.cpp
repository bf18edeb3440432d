#include "tests/support/RunShell.h"

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>

Outcome RunShell(const std::string& command) {
    Outcome run{-1, {}};
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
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

std::string VardeoProgram() {
    const char* build = std::getenv("VARDEO_BUILD_DIR");
    return std::string(build ? build : ".") + "/bin/vardeo";
}
