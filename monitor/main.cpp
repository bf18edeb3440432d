// vardmonitor: the tray program that receives finished print jobs.
#include "monitor/CMonitorCommandLine.h"
#include "monitor/CMonitorLog.h"
#include "monitor/CVardMonitorApp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {

// Set means present and not empty, so a variable set to nothing, such as DISPLAY=, counts as
// unset.
bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Qt would end the program when it finds no display; the user's choice of
// platform (QT_QPA_PLATFORM) counts as one.
bool HasDisplay() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv) {
    // The parser never sees argv[0], the program name.
    const CMonitorCommandLine commandLine(std::vector<std::string>(argv + 1, argv + argc));
    // Help, version and refused arguments are handled here, before any Qt object exists, so they
    // work without a display.
    switch (commandLine.What()) {
    case CMonitorCommandLine::Action::Help:
        std::fputs(CMonitorCommandLine::Usage().c_str(), stdout);
        return CMonitorCommandLine::kExitOk;
    case CMonitorCommandLine::Action::Version:
        std::printf("vardmonitor %s\n", VARDEO_VERSION);
        return CMonitorCommandLine::kExitOk;
    case CMonitorCommandLine::Action::Refused:
        std::fprintf(stderr, "vardmonitor: %s\n%s", commandLine.Error().c_str(),
                     CMonitorCommandLine::Usage().c_str());
        return CMonitorCommandLine::kExitUsage;
    case CMonitorCommandLine::Action::Settings:
    case CMonitorCommandLine::Action::Run:
        break;
    }

    // A separate string is kept so that -noicon can be added below without changing argv.
    std::string cmdLine = CVardMonitorApp::CommandLineOf(argc, argv);
    const bool settingsOnly = commandLine.What() == CMonitorCommandLine::Action::Settings;
    const bool withoutDisplay = !HasDisplay();
    // Without a display, a settings run cannot show its dialog and fails. A normal run switches Qt
    // to its offscreen platform and goes on serving jobs.
    if (withoutDisplay) {
        if (settingsOnly) {
            CMonitorLog::Line("--settings needs a display: neither DISPLAY nor WAYLAND_DISPLAY "
                              "is set (vardeo settings changes them without one)");
            return CMonitorCommandLine::kExitFailed;
        }
        // Started by a service or over ssh: jobs are still served, with
        // nothing to show.
        CMonitorLog::Line("no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running "
                          "without a tray icon, as with -noicon");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // Added only when the user did not already give it, so the option appears once.
        if (!commandLine.NoIcon())
            cmdLine += " -noicon";
    }

    try {
        // QApplication must exist before CVardMonitorApp, which is built from the possibly
        // extended cmdLine rather than from argv.
        QApplication application(argc, argv);
        CVardMonitorApp app(cmdLine);
        // A settings run never needs SetWithoutDisplay, because without a display it has already
        // returned above.
        if (settingsOnly)
            return app.RunSettingsOnly() ? CMonitorCommandLine::kExitOk
                                         : CMonitorCommandLine::kExitFailed;
        app.SetWithoutDisplay(withoutDisplay);
        return app.InitInstance() ? CMonitorCommandLine::kExitOk : CMonitorCommandLine::kExitFailed;
    } catch (const std::exception&) {
        return CMonitorCommandLine::kExitFailed;
    }
}
