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

// This build's tree: VARDEO_BUILD_DIR when set, else the tree the tests were
// built in, so that a test program run by hand finds what ctest would give it.
std::string BuildDir();

// This build's program `name` (BuildDir()/bin/NAME). Throws, with one line
// that names it, when it is not there to run.
std::string BuildProgram(const std::string& name);

// The vardeo program of this build.
std::string VardeoProgram();

// Runs `vardeo ARGS` with the test's environment; stderr joins stdout.
Outcome RunVardeo(const std::string& args);
