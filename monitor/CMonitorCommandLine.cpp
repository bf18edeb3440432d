/*
 * Reads the arguments once in the constructor into an action, the -noicon flag and the first
 * refused argument; Usage returns the fixed help text.
 */
#include "monitor/CMonitorCommandLine.h"

#include "monitor/CVardMonitorApp.h"

CMonitorCommandLine::CMonitorCommandLine(const std::vector<std::string>& args) {
    bool help = false, version = false, settings = false;
    // The -noicon test comes first, so an argument containing it, such as "--x-noicon", is taken
    // as that switch and never refused. Only the first unrecognised argument is named: "--x foo"
    // gives "unknown option --x".
    for (const std::string& arg : args) {
        if (CVardMonitorApp::HasNoIconSwitch(arg))
            m_noIcon = true;
        else if (arg == "--help" || arg == "-h")
            help = true;
        else if (arg == "--version")
            version = true;
        else if (arg == "--settings")
            settings = true;
        else if (m_error.empty())
            m_error =
                (!arg.empty() && arg[0] == '-' ? "unknown option " : "unexpected argument ") + arg;
    }
    // A refusal outranks every valid word. With no words at all, the action stays Run.
    if (!m_error.empty())
        m_action = Action::Refused;
    else if (help)
        m_action = Action::Help;
    else if (version)
        m_action = Action::Version;
    else if (settings)
        m_action = Action::Settings;
}

std::string CMonitorCommandLine::Usage() {
    return "usage: vardmonitor [-noicon]\n"
           "       vardmonitor --settings\n"
           "       vardmonitor --help | --version\n"
           "Receives the documents printed to Vardeo, signs them and saves or mails them.\n"
           "  -noicon     run without a tray icon (what it does anyway without a display)\n"
           "  --settings  open the settings dialog only, without a tray icon or jobs\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "What it does and refuses is written to standard error (the journal, when the\n"
           "user unit runs it). See vardmonitor(1).\n";
}
