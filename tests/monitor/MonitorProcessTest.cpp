// The vardmonitor program as started in a session: it serves jobs, and a
// second copy (port taken) ends quietly while the first keeps serving.
#include "monitor/CMonitorSettings.h"
#include "tests/monitor/JobFixture.h"
#include "tests/monitor/ListenPort.h"
#include "tests/monitor/NotifyClient.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
using std::string_literals::operator""s;

namespace {

// A started vardmonitor; killed and reaped if the test leaves it running.
class MonitorProcess {
public:
    MonitorProcess(const std::vector<std::string>& args, const std::string& outputFile) {
        std::string program = std::string(std::getenv("VARDEO_BUILD_DIR")) + "/bin/vardmonitor";
        std::vector<char*> argv{program.data()};
        std::vector<std::string> copies(args);
        for (auto& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MonitorProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool Started() const { return m_pid > 0; }

    // The exit status, or nothing when it still runs after `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_pid > 0) {
            int status = 0;
            pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
};

// The session a started monitor sees besides its port: the offscreen
// platform and a runtime directory in the test's home (Qt complains on stderr
// when the session has none).
void EnterSession(const TempHome& home) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string runtimeDir = home.Path() + "/run";
    ::mkdir(runtimeDir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
}

TEST(MonitorProcess, SecondCopyEndsQuietlyWhileTheFirstKeepsServing) {
    TempHome home;
    ListenPort listen;
    const std::uint16_t port = listen.Number();
    EnterSession(home);

    MonitorProcess first({"-noicon"}, home.Path() + "/first.out");
    ASSERT_TRUE(first.Started());
    EXPECT_EQ(Notify(port, "/tmp/one.pdf\0"s, 10s).reply, "OK\0"s);

    const std::string secondOutput = home.Path() + "/second.out";
    {
        MonitorProcess second({}, secondOutput);
        ASSERT_TRUE(second.Started());
        std::optional<int> status = second.WaitForExit(10s);
        ASSERT_TRUE(status.has_value()) << "the second copy kept running";
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
    EXPECT_EQ(ReadFileBytes(secondOutput), "");

    EXPECT_EQ(Notify(port, "/tmp/two.pdf\0"s, 2s).reply, "OK\0"s);
    EXPECT_FALSE(first.WaitForExit(0ms).has_value()) << "the first copy ended";
}

// Waits until `done` holds, up to `limit`.
template <typename Done> bool WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The program as started in a session delivers each job as the settings say
// at the time it arrives: first by e-mail (the default), then to disk.
TEST(MonitorProcess, DeliversJobsByMailAndToDisk) {
    namespace fs = std::filesystem;
    TempHome home;
    ListenPort listen;
    const std::uint16_t port = listen.Number();
    EnterSession(home);
    const std::string bin = home.Path() + "/bin", log = home.Path() + "/mail.log";
    fs::create_directories(bin);
    WriteFileBytes(bin + "/xdg-email",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + log + "'\n");
    fs::permissions(bin + "/xdg-email", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

    MonitorProcess monitor({"-noicon"}, home.Path() + "/monitor.out");
    ASSERT_TRUE(monitor.Started());

    const std::string mailed = home.Tmp() + "/00000001.pdf";
    WriteFileBytes(mailed, MinimalPdf("by mail"));
    EXPECT_EQ(Notify(port, mailed + '\0', 10s).reply, "OK\0"s);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(mailed); }, 10s));
    ASSERT_TRUE(fs::exists(log));
    const std::string args = ReadFileBytes(log);
    ASSERT_EQ(args.rfind("--attach\n", 0), 0u) << args;
    const std::string attachment = args.substr(9, args.size() - 10);
    EXPECT_EQ(fs::path(attachment).filename(), "attach.pdf");
    EXPECT_EQ(ReadFileBytes(attachment), MinimalPdf("by mail"));

    const std::string saveDir = home.Path() + "/out";
    fs::create_directories(saveDir);
    ASSERT_TRUE(CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, 1));
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, saveDir));
    const std::string saved = home.Tmp() + "/00000002.pdf";
    WriteFileBytes(saved, MinimalPdf("to disk"));
    EXPECT_EQ(Notify(port, saved + '\0', 10s).reply, "OK\0"s);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(saved); }, 10s));
    EXPECT_EQ(ReadFileBytes(saveDir + "/1.pdf"), MinimalPdf("to disk"));

    EXPECT_FALSE(monitor.WaitForExit(0ms).has_value()) << "the monitor ended";
    ::setenv("PATH", oldPath.c_str(), 1);
}

} // namespace
