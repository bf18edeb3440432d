// Start-up: the "-noicon" switch, the tray icon, the hidden main dialog, the
// settings key and the resource strings.
#include "monitor/Resources.h"
#include "tests/monitor/ListenPort.h"
#include "tests/monitor/MonitorTestApp.h"
#include "tests/monitor/NotifyClient.h"
#include "tests/support/TempHome.h"

#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using std::string_literals::operator""s;

namespace {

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
        SCOPED_TRACE(c.cmdLine);
        EXPECT_EQ(CVardMonitorApp::HasNoIconSwitch(c.cmdLine), c.noIcon);
    }
}

TEST(CommandLine, IsTheArgumentsAfterTheProgramName) {
    char program[] = "vardmonitor", first[] = "-x", second[] = "a-noicon";
    char* argv[] = {program, first, second, nullptr};
    EXPECT_EQ(CVardMonitorApp::CommandLineOf(3, argv), "-x a-noicon");
    EXPECT_EQ(CVardMonitorApp::CommandLineOf(1, argv), "");
}

TEST(Resources, StringTableAndIcon) {
    OffscreenApplication();
    EXPECT_EQ(LoadResourceString(IDS_SOCKETS_INIT_FAILED),
              "Windows sockets initialization failed.");
    EXPECT_EQ(LoadResourceString(IDS_TRAY_TIP), "Vardeo Printer Driver");
    EXPECT_EQ(LoadResourceString(IDS_APP_TITLE), "Vardeo");
    EXPECT_EQ(LoadResourceString(1), "");
    QIcon icon = LoadResourceIcon(IDR_MAINFRAME);
    ASSERT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.pixmap(32, 32).isNull());
}

struct ShownState {
    bool dialogVisible = true;
    bool hasTrayIcon = false;
    QString tip;
    bool iconImageNull = true;
};

class StartupTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { OffscreenApplication(); }

    TempHome m_home;
    ListenPort m_listen;
    const std::uint16_t m_port = m_listen.Number();
    JobLog m_log;
};

TEST_P(StartupTest, ShowsTheTrayIconUnlessNoIconAndReceivesJobsEitherWay) {
    const std::string cmdLine = GetParam();
    const bool noIcon = CVardMonitorApp::HasNoIconSwitch(cmdLine);
    MonitorTestApp app(cmdLine, m_log);
    auto state = std::make_shared<ShownState>();
    NotifyResult result;
    int rc = RunWithClient(app, [&] {
        result = Notify(m_port, "/tmp/job.pdf\0"s);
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
    EXPECT_EQ(result.reply, "OK\0"s);
    EXPECT_EQ(m_log.Paths(), std::vector<std::string>{"/tmp/job.pdf"});
    EXPECT_FALSE(state->dialogVisible);
    EXPECT_EQ(state->hasTrayIcon, !noIcon);
    EXPECT_EQ(state->iconImageNull, noIcon);
    if (!noIcon) {
        EXPECT_EQ(state->tip.toStdString(), "Vardeo Printer Driver");
    }
    EXPECT_EQ(app.SettingsKey(), "software\\Vardeo");
    // The dialog lives only as long as InitInstance.
    EXPECT_EQ(app.MainWnd(), nullptr);
}

TEST_F(StartupTest, EndsAtOnceWithoutIconWhenThePortIsTaken) {
    // Another program already serves the port.
    int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 5), 0);

    MonitorTestApp app("", m_log);
    EXPECT_EQ(app.InitInstance(), TRUE);
    EXPECT_TRUE(app.TrayIconImage().isNull());
    EXPECT_EQ(app.MainWnd(), nullptr);
    ::close(taken);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, StartupTest,
                         ::testing::Values("", "-noicon", "--session x-noicon-y", "-NOICON"));

} // namespace
