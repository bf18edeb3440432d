// Runs a shell command line for a test and collects what it printed.
#pragma once

#include <string>

struct Outcome {
    int status;         // exit code, -1 when it did not exit normally
    std::string output; // stdout and stderr
};

Outcome RunShell(const std::string& command);

// The vardeo program of this build (VARDEO_BUILD_DIR/bin/vardeo).
std::string VardeoProgram();
