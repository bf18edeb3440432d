#include "portmon/NotifyMonitor.h"

#include "jobs/CJobPlaces.h"
#include "platform/SocketStartup.h"
#include "tests/portmon/TestListener.h"
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

TEST(NotifyMonitor, SendsPathWithNulAndAcceptsOnlyOk) {
    struct Case {
        std::string reply;
        BOOL accepted;
    } cases[] = {
        {std::string("OK\0", 3), TRUE},
        {"OK", TRUE},
        {std::string("OKX\0", 4), FALSE},
        {std::string("NO\0", 3), FALSE},
        {"", FALSE},
        {std::string("ok\0", 3), FALSE},
        {std::string("O\0K", 3), FALSE},
        {std::string("\0OK", 3), FALSE},
    };
    TempHome home;
    for (const Case& c : cases) {
        TestListener listener(c.reply);
        std::string path = CJobPlaces::ForCurrentUser().JobDir() + "/00000001.pdf";
        EXPECT_EQ(NotifyMonitor(path.c_str()), c.accepted) << "reply of " << c.reply.size();
        ASSERT_TRUE(listener.WaitFor(1));
        EXPECT_EQ(listener.Requests().at(0), path + std::string(1, '\0'));
    }
}

TEST(NotifyMonitor, NobodyListeningFailsAtOnce) {
    TempHome home;
    EXPECT_FALSE(NotifyMonitor("/tmp/00000001.pdf"));
    EXPECT_FALSE(NotifyMonitor(nullptr));
    // A socket left behind by a monitor that ended refuses as well.
    { TestListener gone; }
    EXPECT_TRUE(std::filesystem::exists(CJobPlaces::ForCurrentUser().MonitorSocket()));
    EXPECT_FALSE(NotifyMonitor("/tmp/00000001.pdf"));
    // Every start of the socket layer was matched by its clean-up.
    EXPECT_EQ(WSACleanup(), WSANOTINITIALISED);
}

TEST(NotifyMonitor, WaitsForAMonitorThatAnswersLate) {
    // The monitor answers once the job in hand is done; the client keeps no
    // time limit of its own.
    TempHome home;
    TestListener listener(std::string("OK\0", 3), std::chrono::milliseconds(1500));
    EXPECT_TRUE(NotifyMonitor("/tmp/00000001.pdf"));
}

// A home deeper than a socket address holds still has its monitor reached.
TEST(NotifyMonitor, ReachesAMonitorWhoseSocketPathIsLongerThanAnAddress) {
    TempHome home;
    const std::string deep = home.Path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    std::filesystem::create_directories(deep);
    ::setenv("VARDEO_HOME", deep.c_str(), 1);
    ASSERT_GT(CJobPlaces::ForCurrentUser().MonitorSocket().size(), 108u);
    TestListener listener;
    EXPECT_TRUE(NotifyMonitor("/tmp/00000001.pdf"));
    ASSERT_TRUE(listener.WaitFor(1));
    EXPECT_TRUE(std::filesystem::is_socket(CJobPlaces::ForCurrentUser().MonitorSocket()));
}
