#include "portmon/NotifyMonitor.h"

#include "tests/portmon/TestListener.h"
#include "tests/support/TempHome.h"

#include <cstdlib>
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
        std::string path = home.Tmp() + "/00000001.pdf";
        EXPECT_EQ(NotifyMonitor(path.c_str()), c.accepted) << "reply of " << c.reply.size();
        ASSERT_TRUE(listener.WaitFor(1));
        EXPECT_EQ(listener.Requests().at(0), path + std::string(1, '\0'));
    }
}

TEST(NotifyMonitor, NobodyListeningFailsAtOnce) {
    ::setenv("VARDEO_PORT", std::to_string(TestListener::UnusedPort()).c_str(), 1);
    EXPECT_FALSE(NotifyMonitor("/tmp/00000001.pdf"));
    EXPECT_FALSE(NotifyMonitor(nullptr));
}

TEST(NotifyMonitor, WaitsForAMonitorThatAnswersLate) {
    // The monitor answers once the job in hand is done; the client keeps no
    // time limit of its own.
    TestListener listener(std::string("OK\0", 3), std::chrono::milliseconds(1500));
    EXPECT_TRUE(NotifyMonitor("/tmp/00000001.pdf"));
}
