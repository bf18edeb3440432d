// A command line that a command cannot run: an unknown option, a missing or
// malformed value, the wrong number of arguments. `what` names the option or
// argument at fault, `why` says what is wrong with it; `vardeo` shows both
// with the command's usage line and ends with exit code 2.
#pragma once

#include <stdexcept>
#include <string>

class CliUsageError : public std::runtime_error {
public:
    CliUsageError(const std::string& what, const std::string& why)
        : std::runtime_error(what.empty() ? why : what + ": " + why) {}
};
