// Runs a shell command line for a test and collects what it printed.
#pragma once

#include <string>

struct Outcome {
    int status;         // exit code, -1 when it did not exit normally
    std::string output; // stdout and stderr
};

Outcome RunShell(const std::string& command);

// As RunShell, but only standard output is collected; standard error goes
// where the test's own goes. For output that is parsed (a count, a digest).
Outcome RunShellStdout(const std::string& command);

// `text` single-quoted for the shell.
std::string ShellQuote(const std::string& text);

// This build's tree (VARDEO_BUILD_DIR, or the current directory).
std::string BuildDir();

// The vardeo program of this build (VARDEO_BUILD_DIR/bin/vardeo).
std::string VardeoProgram();

// Runs `vardeo ARGS` with the test's environment; stderr joins stdout.
Outcome RunVardeo(const std::string& args);
