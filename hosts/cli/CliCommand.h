// The sub-commands of `vardeo`. A command registers itself once, from a
// static object in its own source file:
//
//     static CliCommand s_paths("paths", "paths", "show where Vardeo keeps its state", RunPaths);
//
// Its function gets the arguments after the command name and returns the
// exit code. Failures are reported as one line "vardeo: what failed: why"
// on stderr (Fail) with one of the exit codes below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {
constexpr int kOk = 0;
constexpr int kFailed = 1; // the operation was tried and failed
constexpr int kUsage = 2;  // the command line was wrong
} // namespace cli

class CliCommand {
public:
    using Run = int (*)(const std::vector<std::string>& args);

    CliCommand(const char* name, const char* usage, const char* summary, Run run);

    const char* m_name;
    const char* m_usage;
    const char* m_summary;
    Run m_run;

    static const std::vector<const CliCommand*>& All();
    static const CliCommand* Find(const std::string& name);

    // Prints "vardeo: what: why" to stderr and returns cli::kFailed.
    static int Fail(const std::string& what, const std::string& why);
    // Prints the command's usage line to stderr and returns cli::kUsage.
    int Usage() const;

    // A decimal argument from `low` to `high`, digits only.
    static bool ParseNumber(const std::string& text, long low, long high, std::int32_t& value);
};
