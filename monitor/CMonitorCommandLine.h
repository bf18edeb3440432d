// The monitor program's command line, read before anything needs a display.
//
// "-noicon" counts wherever it stands, also inside a longer argument (a
// case-sensitive substring, as the program has always looked for it).
// "--help" (or "-h"), "--version" and "--settings" are whole arguments; any
// other argument is refused, and the first one refused is named in Error().
// With several valid words, help wins over version, version over settings.
#pragma once

#include <string>
#include <vector>

class CMonitorCommandLine {
public:
    enum class Action { Run, Settings, Help, Version, Refused };

    // Exit codes: 0 done, 1 could not start, 2 wrong command line.
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;

    // `args` are the arguments after the program name.
    explicit CMonitorCommandLine(const std::vector<std::string>& args);

    Action What() const { return m_action; }
    bool NoIcon() const { return m_noIcon; }
    // What was refused ("unknown option --x"); empty unless Refused.
    const std::string& Error() const { return m_error; }

    // The text --help prints (and an error prints after its line).
    static std::string Usage();

private:
    Action m_action = Action::Run;
    bool m_noIcon = false;
    std::string m_error;
};
