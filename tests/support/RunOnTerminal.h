// Runs a program on a terminal of its own (a pseudo-terminal), as a person at
// a terminal runs it, and collects what it showed there.
#pragma once

#include "tests/support/RunShell.h"

#include <string>
#include <vector>

// Runs `argv` (the program first) on a new terminal. Once `prompt` shows,
// `typed` is typed (nothing when `prompt` is empty). A program still running
// after 60 s without showing anything is killed.
Outcome RunOnTerminal(const std::vector<std::string>& argv, const std::string& prompt = {},
                      const std::string& typed = {});
