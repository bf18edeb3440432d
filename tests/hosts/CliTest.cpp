// Every `vardeo` command as a new user meets it: its help, a wrong option, a
// file that is not there and a value it cannot take, with exit codes, where
// the text goes, and messages in one form and in words.
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace {

// The commands `vardeo --help` lists, as "print" or "cert import".
std::vector<std::string> Commands() {
    // Reads the command list from the overall help, so a command added there is tested below
    // without editing this file.
    std::istringstream help(RunShellStdout(ShellQuote(VardeoProgram()) + " --help").output);
    std::vector<std::string> commands;
    bool inList = false;
    for (std::string line; std::getline(help, line);) {
        if (line.find("The commands:") != std::string::npos) {
            inList = true;
        } else if (inList && line.rfind("  ", 0) == 0 && line[2] != ' ') {
            // The name runs to the next double space. If there is none, find yields npos and
            // substr takes the rest of the line.
            std::string name = line.substr(2, line.find("  ", 2) - 2);
            commands.push_back(name);
        } else if (inList && !commands.empty() && line.empty()) {
            break;
        }
    }
    return commands;
}

// Counts UTF-8 characters by skipping continuation bytes of the form 10xxxxxx: "é" is two bytes
// but one column.
std::size_t Columns(const std::string& line) {
    std::size_t n = 0;
    for (unsigned char c : line)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Every line of a failure names the program and the command, and no reason
// is a bare system code.
void ExpectMessagesInForm(const std::string& command, const std::string& output) {
    // Matches a line that ends, after a colon, in a bare number, optionally in parentheses and
    // after "error" or "system error", as in ": error 5" or ": (system error 0x1F)".
    static const std::regex bareCode(R"(:\s*(\(?(system )?error\s*)?(0x)?[0-9A-Fa-f]+\)?\s*$)");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Usage lines and lines that are not vardeo's own messages are not held to the form.
        if (line.rfind("usage: ", 0) == 0 || line.rfind("vardeo: ", 0) != 0)
            continue;
        EXPECT_EQ(line.rfind("vardeo: " + command + ": ", 0), 0u) << line;
        EXPECT_FALSE(std::regex_search(line, bareCode)) << line;
        EXPECT_EQ(line.find("system error"), std::string::npos) << line;
    }
}

TEST(Cli, EveryCommandHelpsAndNamesAWrongOption) {
    TempHome home;
    std::vector<std::string> commands = Commands();
    for (const char* expected : {"print", "render", "spool", "sign", "setup", "paths", "jobs list",
                                 "jobs retry", "cert import", "settings list", "port delete"})
        EXPECT_NE(std::find(commands.begin(), commands.end(), expected), commands.end())
            << expected;
    for (const std::string& command : commands) {
        // Standard error is thrown away, so the text checked below is what help writes to standard
        // output.
        Outcome help =
            RunShellStdout(ShellQuote(VardeoProgram()) + " " + command + " --help 2>/dev/null");
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(help.output.rfind("usage: vardeo " + command, 0), 0u) << help.output;
        EXPECT_NE(help.output.find("-h, --help"), std::string::npos) << help.output;
        EXPECT_EQ(RunVardeo(command + " -h").output, help.output) << "help goes to stdout only";
        std::istringstream lines(help.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(Columns(line), 80u) << command << ": " << line;

        Outcome wrong = RunVardeo(command + " --no-such-option");
        // 2 is the exit status for a command line that is refused; the failures in the next test
        // exit with 1.
        EXPECT_EQ(wrong.status, 2) << command;
        EXPECT_EQ(wrong.output.rfind("vardeo: " + command +
                                         ": --no-such-option: unknown option\n"
                                         "usage: vardeo " +
                                         command,
                                     0),
                  0u)
            << wrong.output;
        // With standard error discarded nothing may remain, so a refusal prints nothing to
        // standard output.
        EXPECT_EQ(RunShellStdout(ShellQuote(VardeoProgram()) + " " + command +
                                 " --no-such-option 2>/dev/null")
                      .output,
                  "")
            << "refusals go to stderr only";
    }
    // The overall help is held to the same 80-column limit as each command's help.
    Outcome overview = RunShellStdout(ShellQuote(VardeoProgram()) + " --help");
    std::istringstream lines(overview.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(Columns(line), 80u) << line;
    EXPECT_EQ(RunVardeo("--version").output.rfind("vardeo ", 0), 0u);
    EXPECT_EQ(RunVardeo("frobnicate").status, 2);
    // An unknown command and an unknown subcommand are both refused as usage errors.
    EXPECT_EQ(RunVardeo("cert frobnicate").status, 2);
}

TEST(Cli, MissingFilesAndBadValuesAreNamedInWords) {
    TempHome home;
    // Quoted because the command line goes through a shell and the temporary path could hold
    // spaces.
    const std::string missing = ShellQuote(home.Path() + "/missing");
    struct Case {
        std::string command;
        std::string args;
        int status;
        std::string says;
    } cases[] = {
        {"print", missing + ".pdf", 1, "missing.pdf: cannot be read: No such file or directory"},
        {"render", missing + ".pdf out.pdf", 1, "No such file or directory"},
        {"spool", missing + ".pdf", 1, "missing.pdf: cannot be read: No such file or directory"},
        {"sign", "--cert Nobody " + missing + ".pdf", 1, "no certificate with a usable key"},
        {"cert import", missing + ".p12 --password-stdin </dev/null", 1,
         "missing.p12: cannot be read: No such file or directory"},
        {"settings set", "SaveDir " + missing, 1, "No such file or directory (--force stores it"},
        {"port config", "Vardeo9:", 1, "\"Vardeo9:\": no Vardeo port has that name"},
        {"jobs cancel", "4", 1, "job 4: not in the queue (see vardeo jobs)"},
        {"print", "--dpi 5 x.pdf", 2, "--dpi: wants a number from 10 to 2400, not \"5\""},
        {"print", "--paper b5 x.pdf", 2, "--paper: is a4 or letter"},
        {"render", "--band-rows=0 in.pdf out.pdf", 2, "--band-rows: wants a number from 1"},
        {"cert new", "X --days many", 2, "--days: wants a number from 1 to 36500"},
        {"settings set", "SendEmail 7", 2, "SendEmail is 0 or email"},
        {"settings get", "Colour", 2, "Colour: no such setting"},
        {"jobs retry", "x", 2, "x: is not a job id"},
        {"port add", "'a,b'", 2, "\"a,b\": a port name cannot hold"},
        {"sign", "x.pdf", 2, "--cert: names the certificate to sign with and is required"},
        {"setup", "extra", 2, "extra: unexpected argument"},
    };
    for (const Case& c : cases) {
        Outcome run = RunVardeo(c.command + " " + c.args);
        // Each case is checked for its status and for a fragment of its message. Only a fragment
        // is compared, since the full text holds the temporary path.
        EXPECT_EQ(run.status, c.status) << c.command << " " << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.command << " " << c.args << "\n"
                                                              << run.output;
        // The command here may be two words, such as "cert import", and each message must begin
        // with "vardeo: cert import: ".
        ExpectMessagesInForm(c.command, run.output);
    }
}

} // namespace
