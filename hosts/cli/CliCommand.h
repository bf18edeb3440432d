// The commands of `vardeo`. A command declares itself once, from a static
// object in its own source file, with its options in one table:
//
//     int RunPaths(const CliCommand& self, const CliArgs& args);
//     CliCommand s_paths({
//         .name = "paths",
//         .summary = "show where Vardeo keeps its state",
//         .run = RunPaths,
//     });
//
// A name of two words ("cert import") is a verb of a group ("cert"): `vardeo
// cert --help` lists the group's verbs, and a group run without a verb runs
// its "list" verb when it has one.
//
// Execute parses the arguments after the name against the table; -h/--help
// prints the help (usage, what the command does, every option with its
// default) on stdout and ends with 0, a wrong command line is shown with the
// usage line on stderr and ends with 2, and otherwise `run` gets the parsed
// arguments and returns the exit code.
//
// Messages have one form, one line each on stderr:
//
//     vardeo: COMMAND: WHAT: WHY (HINT)
//
// WHAT names the thing that failed (a file, a setting, a port) once; WHY
// says why in words (a system code only as a detail after the words); HINT,
// when one helps, says what to do ("see vardeo cert list"). Fail prints one.
#pragma once

#include "hosts/cli/CliArgs.h"
#include "hosts/cli/CliOption.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {
constexpr int kOk = 0;
constexpr int kFailed = 1; // the operation was tried and failed
constexpr int kUsage = 2;  // the command line was wrong
} // namespace cli

class CliCommand {
public:
    using Run = int (*)(const CliCommand& self, const CliArgs& args);

    struct Spec {
        const char* name;                    // "print", or "cert import" for a verb
        const char* operands = "";           // as the usage line shows them: "FILE..."
        const char* summary = "";            // one line for the command list
        const char* details = nullptr;       // more, for the command's own help
        std::vector<CliOption> options = {}; // every option but -h/--help
        std::size_t minOperands = 0;
        std::size_t maxOperands = 0;
        Run run = nullptr;
    };

    explicit CliCommand(Spec spec);
    CliCommand(const CliCommand&) = delete;
    CliCommand& operator=(const CliCommand&) = delete;

    const std::string& Name() const { return m_name; }
    const Spec& Describe() const { return m_spec; }

    // Every command, in name order; the command named `name`, or null.
    static const std::vector<const CliCommand*>& All();
    static const CliCommand* Find(const std::string& name);

    // Runs the command on the arguments after its name; the exit code.
    int Execute(const std::vector<std::string>& args) const;

    // "vardeo: NAME: what: why (hint)" on stderr; returns cli::kFailed. An
    // empty `what` or `hint` is left out.
    int Fail(const std::string& what, const std::string& why, const std::string& hint = {}) const;
    // The same line for a warning ("vardeo: NAME: warning: ..."); the command goes on.
    void Warn(const std::string& what, const std::string& why) const;

    // `message` without a leading "name: ", for messages of lower layers
    // that name the file themselves, so the line names it once.
    static std::string WithoutName(const std::string& message, const std::string& name);

    // "vardeo print [OPTIONS] FILE..."
    std::string UsageLine() const;
    void PrintHelp(std::FILE* out) const;

    // The help of `vardeo --help`, and of a group (`vardeo cert --help`).
    static void PrintOverview(std::FILE* out);
    static bool PrintGroupHelp(const std::string& group, std::FILE* out);

    // `text` broken into lines of at most kHelpColumns, ending in a line end:
    // the first line goes on from column `column` (what is already printed
    // on it), the others start with `indent` spaces.
    static constexpr std::size_t kHelpColumns = 80;
    static std::string Wrap(const std::string& text, std::size_t indent, std::size_t column);

private:
    Spec m_spec;
    std::string m_name;
};
