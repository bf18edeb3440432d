// Start-up: the "-noicon" switch, the tray icon, the hidden main dialog, the
// settings key and the resource strings.
#include "jobs/CMonitorEndpoint.h"
#include "monitor/CMonitorCommandLine.h"
#include "monitor/Resources.h"
#include "tests/monitor/MonitorTestApp.h"
#include "tests/monitor/NotifyClient.h"
#include "tests/support/TempHome.h"

#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

using std::string_literals::operator""s;

namespace {

// Only the exact lowercase "-noicon" counts, and it may sit inside a longer word such as
// "x-noiconx". Other letter cases, a slash prefix or a split word do not count.
TEST(CommandLine, NoIconSwitchIsACaseSensitiveSubstringAnywhere) {
    struct Case {
        const char* cmdLine;
        bool noIcon;
    };
    const Case cases[] = {
        {"", false},        {"-noicon", true},  {"--verbose -noicon", true}, {"x-noiconx", true},
        {"-NOICON", false}, {"-noIcon", false}, {"/noicon", false},          {"-no icon", false},
    };
    for (const auto& c : cases) {
        // The trace tags each failure with its command line, so a failing row of the table can be
        // told apart.
        SCOPED_TRACE(c.cmdLine);
        EXPECT_EQ(CVardMonitorApp::HasNoIconSwitch(c.cmdLine), c.noIcon);
    }
}

// The program's own words are whole arguments; "-noicon" is found anywhere;
// anything else is refused, naming the first word refused.
TEST(CommandLine, WordsOfTheProgramAndWhatIsRefused) {
    using Action = CMonitorCommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        bool noIcon;
        const char* error;
    };
    // The rows pin precedence. Help beats "--version" and "--settings", and "--version" beats
    // "--settings". A refusal beats "--help". NoIcon is still reported when the line is refused,
    // as in the "file.pdf" row, whose error names that first refused word rather than the later
    // "-x".
    const Case cases[] = {
        {{}, Action::Run, false, ""},
        {{"-noicon"}, Action::Run, true, ""},
        {{"x-noicon-y"}, Action::Run, true, ""},
        {{"--settings"}, Action::Settings, false, ""},
        {{"--settings", "-noicon"}, Action::Settings, true, ""},
        {{"--version", "--settings"}, Action::Version, false, ""},
        {{"--settings", "-h", "--version"}, Action::Help, false, ""},
        {{"--help", "--bogus"}, Action::Refused, false, "unknown option --bogus"},
        {{"-NOICON"}, Action::Refused, false, "unknown option -NOICON"},
        {{"-noicon", "file.pdf", "-x"}, Action::Refused, true, "unexpected argument file.pdf"},
        {{"--help=1"}, Action::Refused, false, "unknown option --help=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        CMonitorCommandLine line(c.args);
        EXPECT_EQ(line.What(), c.action);
        EXPECT_EQ(line.NoIcon(), c.noIcon);
        EXPECT_EQ(line.Error(), c.error);
    }
}

TEST(CommandLine, IsTheArgumentsAfterTheProgramName) {
    char program[] = "vardmonitor", first[] = "-x", second[] = "a-noicon";
    char* argv[] = {program, first, second, nullptr};
    // CommandLineOf skips argv[0] and joins the remaining arguments with single spaces. With argc
    // 1 only the program name is left, so the result is empty.
    EXPECT_EQ(CVardMonitorApp::CommandLineOf(3, argv), "-x a-noicon");
    EXPECT_EQ(CVardMonitorApp::CommandLineOf(1, argv), "");
}

TEST(Resources, StringTableAndIcon) {
    OffscreenApplication();
    EXPECT_EQ(LoadResourceString(IDS_SOCKETS_INIT_FAILED),
              "Windows sockets initialization failed.");
    EXPECT_EQ(LoadResourceString(IDS_TRAY_TIP), "Vardeo Printer Driver");
    EXPECT_EQ(LoadResourceString(IDS_APP_TITLE), "Vardeo");
    // An id with no string-table entry gives an empty string rather than an error.
    EXPECT_EQ(LoadResourceString(1), "");
    QIcon icon = LoadResourceIcon(IDR_MAINFRAME);
    ASSERT_FALSE(icon.isNull());
    // The icon must not only exist but also render at 32x32.
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
}

// dialogVisible starts true, so the check that the dialog is hidden fails if the probe never runs.
struct ShownState {
    bool dialogVisible = true;
    bool hasTrayIcon = false;
    QString tip;
    bool iconImageNull = true;
};

// The parameter is the raw command line. Every test gets a fresh temporary home and job log, and
// SetUp creates the offscreen application before any app object.
class StartupTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { OffscreenApplication(); }

    TempHome m_home;
    JobLog m_log;
};

TEST_P(StartupTest, ShowsTheTrayIconUnlessNoIconAndReceivesJobsEitherWay) {
    const std::string cmdLine = GetParam();
    // The expectation uses the same switch test as the app, so "--session x-noicon-y" counts as
    // no-icon while "-NOICON" does not.
    const bool noIcon = CVardMonitorApp::HasNoIconSwitch(cmdLine);
    MonitorTestApp app(cmdLine, m_log);
    // The lambda passed to OnProgramThread captures this shared_ptr by value, so it holds its own
    // reference to the state.
    auto state = std::make_shared<ShownState>();
    NotifyResult result;
    int rc = RunWithClient(app, [&] {
        // The ""s suffix keeps the trailing NUL in the std::string; converting a plain literal
        // would stop at it.
        result = Notify("/tmp/job.pdf\0"s);
        // The widgets are inspected while the app still runs, because MainWnd() is null once
        // RunWithClient returns, as checked at the end.
        OnProgramThread([&app, state] {
            state->dialogVisible = app.MainWnd()->isVisible();
            QSystemTrayIcon* tray = app.MainWnd()->TrayIcon();
            state->hasTrayIcon = tray != nullptr;
            if (tray)
                state->tip = tray->toolTip();
            state->iconImageNull = app.TrayIconImage().isNull();
        });
    });
    ASSERT_EQ(rc, TRUE);
    // The reply also ends in a NUL, and the one job is logged whether or not the icon is shown.
    EXPECT_EQ(result.reply, "OK\0"s);
    EXPECT_EQ(m_log.Paths(), std::vector<std::string>{"/tmp/job.pdf"});
    EXPECT_FALSE(state->dialogVisible);
    EXPECT_EQ(state->hasTrayIcon, !noIcon);
    EXPECT_EQ(state->iconImageNull, noIcon);
    if (!noIcon) {
        EXPECT_EQ(state->tip.toStdString(), "Vardeo Printer Driver");
    }
    // The dialog lives only as long as InitInstance.
    EXPECT_EQ(app.MainWnd(), nullptr);
}

// A listener opened first on the same per-user endpoint stands in for another running monitor.
// InitInstance must then return TRUE, write nothing to stderr, and create neither an icon nor a
// dialog.
TEST_F(StartupTest, EndsQuietlyWithoutIconWhenAnotherMonitorOfTheUserServes) {
    UniqueFd socket, lock;
    std::string why;
    ASSERT_EQ(CMonitorEndpoint(CJobPlaces::ForCurrentUser()).Listen(5, socket, lock, why),
              CMonitorEndpoint::Listening::Yes)
        << why;

    MonitorTestApp app("", m_log);
    testing::internal::CaptureStderr();
    EXPECT_EQ(app.InitInstance(), TRUE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(app.TrayIconImage().isNull());
    EXPECT_EQ(app.MainWnd(), nullptr);
}

// --settings: the dialog alone, shown at once, until "Save" or Esc hides it;
// no socket is served meanwhile (a running monitor keeps its jobs).
TEST_F(StartupTest, SettingsAloneShowTheDialogUntilSavedOrDismissed) {
    // The test runs once for each way out: Esc first, then Save.
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "Save" : "Esc");
        MonitorTestApp app("--settings", m_log);
        bool shown = false;
        NotifyResult served;
        // A zero-delay timer fires only once the event loop inside RunSettingsOnly is running, so
        // the dialog can be inspected and dismissed from inside it.
        QTimer::singleShot(0, [&] {
            CMonitorDlg* dlg = app.MainWnd();
            shown = dlg && dlg->isVisible();
            // A zero timeout only records whether a connection is accepted, without waiting for
            // one.
            served = Notify("/tmp/job.pdf\0"s, std::chrono::milliseconds(0));
            // Without a dialog the loop is ended with code 1 so the test cannot hang; shown then
            // stays false and fails.
            if (!dlg)
                QCoreApplication::exit(1);
            else if (save)
                QTest::mouseClick(dlg->GetDlgItem(IDOK), Qt::LeftButton);
            else
                QTest::keyClick(dlg, Qt::Key_Escape);
        });
        EXPECT_EQ(app.RunSettingsOnly(), TRUE);
        EXPECT_TRUE(shown);
        EXPECT_FALSE(served.connected) << "the settings dialog alone served the socket";
        EXPECT_EQ(app.MainWnd(), nullptr);
        EXPECT_TRUE(m_log.Paths().empty());
    }
}

TEST_F(StartupTest, EndsWithAMessageAndFailureWhenItCannotListen) {
    struct Case {
        const char* what;
        std::string inTheWay; // a file where a directory must be
        const char* said;
    };
    // Each case puts a plain file where a directory must be created, so that step fails.
    const std::vector<Case> cases = {
        {"monitor directory", CJobPlaces::ForCurrentUser().MonitorDir(), "monitor"},
        {"job directory", CJobPlaces::ForCurrentUser().JobDir(), "job directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the monitor tree first clears whatever an earlier case left behind.
        std::filesystem::remove_all(m_home.Path() + "/monitor");
        WriteFileBytes(c.inTheWay, "in the way");
        MonitorTestApp app("", m_log);
        testing::internal::CaptureStderr();
        EXPECT_EQ(app.InitInstance(), FALSE);
        const std::string said = testing::internal::GetCapturedStderr();
        // rfind at position 0 tests a prefix. The message must start with "vardmonitor: ", name
        // the case's failure, and be exactly one line.
        EXPECT_EQ(said.rfind("vardmonitor: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_TRUE(app.TrayIconImage().isNull());
        // The blocking file is removed so the next case starts with only its own obstacle.
        std::filesystem::remove(c.inTheWay);
    }
}

// The last two parameters check substring matching and letter case: "x-noicon-y" hides the icon,
// while "-NOICON" does not.
INSTANTIATE_TEST_SUITE_P(CommandLines, StartupTest,
                         ::testing::Values("", "-noicon", "--session x-noicon-y", "-NOICON"));

} // namespace
