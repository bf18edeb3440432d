// The job listener over the user's real monitor socket: the reply bytes, what
// reaches the job handler, what is refused, one connection at a time, and
// dropping silent clients.
#include "tests/monitor/MonitorTestApp.h"
#include "tests/monitor/NotifyClient.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using std::string_literals::operator""s;

namespace {

const std::string kOk("OK\0"s);

class JobListenerTest : public ::testing::Test {
protected:
    void SetUp() override { OffscreenApplication(); }

    TempHome m_home;
    JobLog m_log;
};

TEST_F(JobListenerTest, AnswersOkAtOnceAndHandsThePathUpToTheNulToTheHandler) {
    struct Case {
        const char* name;
        std::string request;
        std::string path;
    };
    const std::vector<Case> cases{
        {"job file path", "/var/spool/vardeo/00000001.pdf\0"s, "/var/spool/vardeo/00000001.pdf"},
        {"bytes after the NUL are ignored", "/tmp/a.pdf\0/tmp/b.pdf\0"s, "/tmp/a.pdf"},
        {"longest path that fits: 259 bytes and its NUL", std::string(259, 'p') + '\0',
         std::string(259, 'p')},
        {"UTF-8 path", "/tmp/r\xC3\xA9sum\xC3\xA9.pdf\0"s, "/tmp/r\xC3\xA9sum\xC3\xA9.pdf"},
        {"empty path", "\0"s, ""},
    };
    MonitorTestApp app("-noicon", m_log);
    std::vector<NotifyResult> results;
    int rc = RunWithClient(app, [&] {
        for (const auto& c : cases)
            results.push_back(Notify(c.request));
    });
    ASSERT_EQ(rc, TRUE);
    ASSERT_EQ(results.size(), cases.size());
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].connected);
        EXPECT_EQ(results[i].reply, kOk);
        EXPECT_FALSE(results[i].reset);
        expected.push_back(cases[i].path);
    }
    EXPECT_EQ(m_log.Paths(), expected);
}

TEST_F(JobListenerTest, RefusesRequestsWithoutAPathAndGoesOnServing) {
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases{
        {"connects and closes without sending", ""},
        {"text without its NUL", "/tmp/a.pdf"},
        {"260 bytes without a NUL", std::string(260, 'a')},
        {"NUL only after the first 260 bytes", std::string(300, 'a') + '\0'},
    };
    MonitorTestApp app("-noicon", m_log);
    std::vector<NotifyResult> results;
    NotifyResult after;
    int rc = RunWithClient(app, [&] {
        for (const auto& c : cases)
            results.push_back(Notify(c.request));
        after = Notify("/tmp/next.pdf\0"s);
    });
    ASSERT_EQ(rc, TRUE);
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_TRUE(results[i].connected);
        EXPECT_EQ(results[i].reply, "");
        EXPECT_FALSE(results[i].timedOut);
    }
    EXPECT_EQ(after.reply, kOk);
    EXPECT_EQ(m_log.Paths(), std::vector<std::string>{"/tmp/next.pdf"});
}

TEST_F(JobListenerTest, NotificationsDuringASlowJobAreServedAfterwardsInArrivalOrder) {
    m_log.slowPath = "/tmp/slow.pdf";
    m_log.slowFor = 1500ms;
    MonitorTestApp app("-noicon", m_log);
    NotifyResult slow, second, third;
    int rc = RunWithClient(app, [&] {
        std::thread first([&] { slow = Notify("/tmp/slow.pdf\0"s); });
        for (int i = 0; i < 500 && m_log.startedJobs.load() == 0; ++i)
            std::this_thread::sleep_for(10ms);
        // Both wait in the backlog while the slow job runs; the second
        // connects well before the third.
        std::thread next([&] { second = Notify("/tmp/second.pdf\0"s); });
        std::this_thread::sleep_for(200ms);
        std::thread last([&] { third = Notify("/tmp/third.pdf\0"s); });
        first.join();
        next.join();
        last.join();
    });
    ASSERT_EQ(rc, TRUE);
    EXPECT_EQ(slow.reply, kOk);
    EXPECT_EQ(second.reply, kOk);
    EXPECT_EQ(third.reply, kOk);
    ASSERT_EQ(m_log.Paths(),
              (std::vector<std::string>{"/tmp/slow.pdf", "/tmp/second.pdf", "/tmp/third.pdf"}));
    const auto& slowJob = m_log.jobs[0];
    // The reply releases the client before its job is handled ...
    EXPECT_LT(slow.firstByteAt, slowJob.finished);
    // ... and the queued clients were connected during the slow job but
    // answered only after it.
    EXPECT_LT(second.connectedAt, slowJob.finished);
    EXPECT_LT(third.connectedAt, slowJob.finished);
    EXPECT_GT(second.firstByteAt, slowJob.finished);
    EXPECT_GT(third.firstByteAt, slowJob.finished);
}

// The port monitor sends at once; a client that stays silent holds the next
// job up for about a second, while window events keep flowing.
TEST_F(JobListenerTest, DropsASilentClientAfterASecondWhileWindowEventsFlow) {
    MonitorTestApp app("-noicon", m_log);
    NotifyResult silent, after;
    auto eventServedAt = std::make_shared<std::chrono::steady_clock::time_point>();
    int rc = RunWithClient(app, [&] {
        std::thread quiet([&] { silent = Notify("", 5s, /*holdSilent=*/true); });
        std::this_thread::sleep_for(200ms);
        // The next job arrives while the silent client holds the connection.
        std::thread next([&] { after = Notify("/tmp/after.pdf\0"s); });
        // An event posted while the connection waits is served at once, not
        // after the connection ends.
        OnProgramThread([eventServedAt] { *eventServedAt = std::chrono::steady_clock::now(); });
        quiet.join();
        next.join();
    });
    ASSERT_EQ(rc, TRUE);
    EXPECT_TRUE(silent.connected);
    EXPECT_EQ(silent.reply, "");
    EXPECT_FALSE(silent.timedOut);
    const auto heldFor = silent.closedAt - silent.connectedAt;
    EXPECT_GE(heldFor, CVardMonitorApp::kDefaultReceiveTimeout);
    EXPECT_LT(heldFor, 3s);
    EXPECT_LT(*eventServedAt, silent.closedAt);
    EXPECT_EQ(after.reply, kOk);
    EXPECT_LT(after.firstByteAt - silent.connectedAt, 3s);
    EXPECT_EQ(m_log.Paths(), std::vector<std::string>{"/tmp/after.pdf"});
}

} // namespace
