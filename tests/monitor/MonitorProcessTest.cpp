// The vardmonitor program as started in a session: it serves its own user's
// and home's jobs only, a second copy ends quietly while the first keeps
// serving, and what waits or was cut off when it ended is delivered when it
// starts again.
#include "jobs/CJobDirectory.h"
#include "jobs/CJobPlaces.h"
#include "jobs/CMonitorEndpoint.h"
#include "monitor/CMonitorSettings.h"
#include "tests/monitor/FakeNotificationService.h"
#include "tests/monitor/JobFixture.h"
#include "tests/monitor/MonitorTestApp.h"
#include "tests/monitor/NotifyClient.h"
#include "tests/monitor/PrivateSessionBus.h"
#include "tests/support/OtherUser.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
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
        std::string program = BuildProgram("vardmonitor");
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
    // Ends it at once, as a crash or a kill would.
    void Kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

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

// Leaves the test's session without a display of any kind.
void LeaveDisplay() {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
}

// What the program answers before it needs a display: its usage and version,
// and a refusal with the usage and exit 2.
TEST(MonitorProcess, AnswersItsCommandLineWithoutADisplay) {
    TempHome home;
    LeaveDisplay();
    struct Case {
        const char* args;
        int status;
        const char* stdoutStarts;
        const char* stderrStarts;
    };
    const Case cases[] = {
        {"--help", 0, "usage: vardmonitor [-noicon]\n", ""},
        {"-h", 0, "usage: vardmonitor [-noicon]\n", ""},
        {"--version", 0, "vardmonitor 0.", ""},
        {"--frobnicate", 2, "", "vardmonitor: unknown option --frobnicate\nusage: vardmonitor"},
        {"-noicon stray", 2, "", "vardmonitor: unexpected argument stray\nusage: vardmonitor"},
        {"--settings", 1, "", "vardmonitor: --settings needs a display"},
    };
    const std::string program = BuildProgram("vardmonitor");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string err = home.Path() + "/stderr";
        Outcome out = RunShellStdout(program + " " + c.args + " 2>" + err);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.output.rfind(c.stdoutStarts, 0), 0u) << out.output;
        const std::string errors = ReadFileBytes(err);
        EXPECT_EQ(errors.rfind(c.stderrStarts, 0), 0u) << errors;
        if (c.status == 1) {
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << "one line";
        }
    }
}

// Started where there is no display (a service, ssh), the program says so in
// one line and serves jobs as with -noicon; each step of a job is a line of
// its log on stderr: taken, signed with which certificate, saved where, and
// kept why.
TEST(MonitorProcess, WithoutADisplayServesAsWithNoIconAndLogsEachStep) {
    namespace fs = std::filesystem;
    TempHome home;
    LeaveDisplay();
    const std::string runtimeDir = home.Path() + "/run";
    ::mkdir(runtimeDir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    const std::string saveDir = home.Path() + "/out";
    fs::create_directories(saveDir);
    ASSERT_TRUE(CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, 1));
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, saveDir));
    InstallCertificate("Log Signer");
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kCertificateName, "Log Signer"));

    const std::string output = home.Path() + "/monitor.out";
    MonitorProcess monitor({}, output);
    ASSERT_TRUE(monitor.Started());
    const std::string signedJob = PutJobFile(1, MinimalPdf("logged"));
    EXPECT_EQ(Notify(signedJob + '\0', 10s).reply, "OK\0"s);
    ASSERT_TRUE(WaitFor([&] { return fs::exists(saveDir + "/1.pdf"); }, 10s));

    // A save directory that is gone: the document is kept, and the log says
    // where and why.
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kCertificateName, "Nobody"));
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, saveDir + "/gone"));
    const std::string keptJob = PutJobFile(2, MinimalPdf("kept"));
    EXPECT_EQ(Notify(keptJob + '\0', 10s).reply, "OK\0"s);
    ASSERT_TRUE(
        WaitFor([&] { return ReadFileBytes(output).find(" kept as ") != std::string::npos; }, 10s));
    EXPECT_FALSE(monitor.WaitForExit(0ms).has_value()) << "the monitor ended";

    const std::string log = ReadFileBytes(output);
    const std::string keptDir = CJobPlaces::KeptDocumentsDir();
    for (const std::string& line :
         {"vardmonitor: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running without "
          "a tray icon, as with -noicon\n"s,
          "vardmonitor: job 00000001.pdf received\n"s,
          "vardmonitor: job 00000001.pdf signed with the certificate \"Log Signer\"\n"s,
          "vardmonitor: job 00000001.pdf saved as " + saveDir + "/1.pdf\n",
          "vardmonitor: job 00000002.pdf not signed: no certificate \"Nobody\" is installed\n"s,
          "vardmonitor: job 00000002.pdf kept as " + keptDir + "/1.pdf: It could not be saved in " +
              saveDir + "/gone/.\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << "no line: " << line << "in:\n" << log;
    }
}

// Started with -noicon in a session whose bus has a notification service,
// the program announces what it delivers there.
TEST(MonitorProcess, AnnouncesSavedDocumentsOnTheSessionBus) {
    TempHome home;
    EnterSession(home);
    OffscreenApplication();
    PrivateSessionBus bus(home.Path());
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    FakeNotificationService service(QString::fromStdString(bus.Address()), "service");
    ASSERT_TRUE(service.Registered());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    const std::string saveDir = home.Path() + "/out";
    std::filesystem::create_directories(saveDir);
    ASSERT_TRUE(CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, 1));
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, saveDir));

    MonitorProcess monitor({"-noicon"}, home.Path() + "/monitor.out");
    ASSERT_TRUE(monitor.Started());
    PutJobFile(1, MinimalPdf("announced"));
    EXPECT_EQ(Notify(CJobPlaces::ForCurrentUser().JobDir() + "/00000001.pdf\0"s, 10s).reply,
              "OK\0"s);
    // Two notices: "Document not signed" (no certificate chosen), then the save.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.Received().size() >= 2; }, 10000))
        << ReadFileBytes(home.Path() + "/monitor.out");
    EXPECT_EQ(service.Received()[0].summary, "Document not signed");
    EXPECT_EQ(service.Received()[1].summary, "Document saved");
    EXPECT_EQ(service.Received()[1].body.toStdString(),
              "Saved as " + saveDir + "/1.pdf, unsigned.");
    monitor.Kill();
}

TEST(MonitorProcess, SecondCopyEndsQuietlyWhileTheFirstKeepsServing) {
    TempHome home;
    EnterSession(home);

    MonitorProcess first({"-noicon"}, home.Path() + "/first.out");
    ASSERT_TRUE(first.Started());
    EXPECT_EQ(Notify("/tmp/one.pdf\0"s, 10s).reply, "OK\0"s);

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

    EXPECT_EQ(Notify("/tmp/two.pdf\0"s, 2s).reply, "OK\0"s);
    EXPECT_FALSE(first.WaitForExit(0ms).has_value()) << "the first copy ended";
}

// The program as started in a session delivers each job as the settings say
// at the time it arrives: first by e-mail (the default), then to disk.
TEST(MonitorProcess, DeliversJobsByMailAndToDisk) {
    namespace fs = std::filesystem;
    TempHome home;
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

    const std::string mailed = PutJobFile(1, MinimalPdf("by mail"));
    EXPECT_EQ(Notify(mailed + '\0', 10s).reply, "OK\0"s);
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
    const std::string saved = PutJobFile(2, MinimalPdf("to disk"));
    EXPECT_EQ(Notify(saved + '\0', 10s).reply, "OK\0"s);
    EXPECT_TRUE(WaitFor([&] { return !fs::exists(saved); }, 10s));
    EXPECT_EQ(ReadFileBytes(saveDir + "/1.pdf"), MinimalPdf("to disk"));

    EXPECT_FALSE(monitor.WaitForExit(0ms).has_value()) << "the monitor ended";
    ::setenv("PATH", oldPath.c_str(), 1);
}

// Saves to `dir` and, when `certificate` is given, signs with a new
// self-signed certificate of that name, in the home set now.
void SaveSigned(const std::string& dir, const std::string& certificate = "") {
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, 1));
    ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kSaveDir, dir));
    if (!certificate.empty()) {
        InstallCertificate(certificate);
        ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kCertificateName, certificate));
    }
}

std::vector<std::string> PdfsIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const std::string& name : Entries(dir))
        if (std::filesystem::path(name).extension() == ".pdf")
            names.push_back(name);
    return names;
}

// Two setups on one machine (two checkouts' demos, two users): each monitor
// serves its own home, takes its own jobs and refuses the other's.
TEST(MonitorProcess, TwoPrivateHomesEachDeliverOnlyTheirOwnJobs) {
    namespace fs = std::filesystem;
    TempHome first;
    EnterSession(first);
    SaveSigned(first.Path() + "/out");
    const std::string firstJob = PutJobFile(1, MinimalPdf("first home"));
    MonitorProcess firstMonitor({"-noicon"}, first.Path() + "/monitor.out");
    ASSERT_TRUE(firstMonitor.Started());
    ASSERT_TRUE(WaitFor([&] { return PdfsIn(first.Path() + "/out").size() == 1; }, 10s));

    TempHome second; // VARDEO_HOME now names the second home
    SaveSigned(second.Path() + "/out");
    MonitorProcess secondMonitor({"-noicon"}, second.Path() + "/monitor.out");
    ASSERT_TRUE(secondMonitor.Started());
    const std::string secondJob = PutJobFile(1, MinimalPdf("second home"));
    EXPECT_EQ(Notify(secondJob + '\0', 10s).reply, "OK\0"s);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(secondJob); }, 10s));
    EXPECT_EQ(ReadFileBytes(second.Path() + "/out/1.pdf"), MinimalPdf("second home"));

    // A job file of the first home, named to the second home's monitor, is
    // not its to take.
    ::setenv("VARDEO_HOME", first.Path().c_str(), 1);
    const std::string stray = PutJobFile(2, MinimalPdf("first home again"));
    ::setenv("VARDEO_HOME", second.Path().c_str(), 1);
    EXPECT_EQ(Notify(stray + '\0', 10s).reply, "OK\0"s);
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadFileBytes(second.Path() + "/monitor.out").find(stray) != std::string::npos;
        },
        10s));
    // Started without a terminal, it keeps what it refused in its log as well.
    EXPECT_NE(ReadFileBytes(CJobPlaces::ForCurrentUser().MonitorLog()).find(stray),
              std::string::npos);
    EXPECT_TRUE(fs::exists(stray));
    EXPECT_EQ(PdfsIn(second.Path() + "/out").size(), 1u);

    // Its own monitor takes it.
    ::setenv("VARDEO_HOME", first.Path().c_str(), 1);
    EXPECT_EQ(Notify(stray + '\0', 10s).reply, "OK\0"s);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(stray); }, 10s));
    EXPECT_EQ(ReadFileBytes(first.Path() + "/out/1.pdf"), MinimalPdf("first home"));
    EXPECT_EQ(ReadFileBytes(first.Path() + "/out/2.pdf"), MinimalPdf("first home again"));
    EXPECT_FALSE(firstMonitor.WaitForExit(0ms).has_value());
    EXPECT_FALSE(secondMonitor.WaitForExit(0ms).has_value());
}

// Killed in the middle of signing a job, the monitor leaves the job file
// with part of a signature update; started again, it cuts the file back to
// its printed bytes and delivers it once, validly signed.
TEST(MonitorProcess, KilledWhileSigningDeliversTheJobOnceValidlySignedWhenStartedAgain) {
    namespace fs = std::filesystem;
    TempHome home;
    EnterSession(home);
    const std::string out = home.Path() + "/out";
    SaveSigned(out, "Restart Seal");
    // Large enough that signing takes a while.
    const std::string printed = MinimalPdf("cut off", 64 << 20);
    const std::string job = CJobPlaces::ForCurrentUser().JobDir() + "/00000001.pdf";
    const std::string mark = job + CJobDirectory::kSigningSuffix;
    {
        MonitorProcess monitor({"-noicon"}, home.Path() + "/first.out");
        ASSERT_TRUE(monitor.Started());
        const CMonitorEndpoint endpoint(CJobPlaces::ForCurrentUser());
        ASSERT_TRUE(WaitFor([&] { return endpoint.IsServed(); }, 10s));
        PutJobFile(1, printed);
        // The client is answered at once but held until the job is handled.
        NotifyResult notified;
        std::thread client([&] { notified = Notify(job + '\0', 10s); });
        // The signature update is appended (its /Contents still zeros) before
        // the whole file is hashed: that is when the monitor ends.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::error_code ec;
        while (fs::file_size(job, ec) <= printed.size() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        monitor.Kill();
        client.join();
        EXPECT_EQ(notified.reply, "OK\0"s);
        ASSERT_GT(fs::file_size(job, ec), printed.size()) << "no signature update was begun";
        ASSERT_TRUE(fs::exists(mark));
    }
    ASSERT_TRUE(fs::exists(job)) << "delivered before it could be cut off";
    EXPECT_TRUE(PdfsIn(out).empty());

    MonitorProcess again({"-noicon"}, home.Path() + "/again.out");
    ASSERT_TRUE(again.Started());
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(job); }, 60s));
    ASSERT_EQ(PdfsIn(out), std::vector<std::string>{"1.pdf"});
    const std::string delivered = ReadFileBytes(out + "/1.pdf");
    EXPECT_EQ(delivered.compare(0, printed.size(), printed), 0) << "not the printed bytes";
    EXPECT_EQ(delivered.find("/ByteRange", printed.size()), delivered.rfind("/ByteRange"))
        << "signed more than once";
    const std::string verdict = RunShell("pdfsig " + ShellQuote(out + "/1.pdf")).output;
    EXPECT_NE(verdict.find("Signature is Valid"), std::string::npos) << verdict;
    EXPECT_FALSE(fs::exists(mark));
}

// Another user reaches neither the monitor nor its jobs: the monitor's
// directory and the job directory are closed to them, and the monitor itself
// refuses a peer that is neither its user nor root.
TEST(MonitorProcess, AnotherUserCannotReachTheMonitorOrItsJobs) {
    if (std::string why = WhyNoOtherUser(); !why.empty())
        GTEST_SKIP() << why;
    namespace fs = std::filesystem;
    TempHome home;
    EnterSession(home);
    fs::permissions(home.Path(), fs::perms(0755)); // others may pass the home itself
    SaveSigned(home.Path() + "/out");
    MonitorProcess monitor({"-noicon"}, home.Path() + "/monitor.out");
    ASSERT_TRUE(monitor.Started());
    ASSERT_EQ(Notify("/tmp/nothing.pdf\0"s, 10s).reply, "OK\0"s);
    const CJobPlaces places = CJobPlaces::ForCurrentUser();
    // A job still being written: the monitor itself leaves it alone.
    const std::string job = places.JobDir() + "/.job-0badc0de";
    WriteFileBytes(job, MinimalPdf("mine"));

    const int denied = AsOtherUser([&] {
        int failures = 0;
        // Connect to the socket.
        if (CMonitorEndpoint(places).Connect().Valid())
            failures |= 1;
        // List the job directory, add to it, read a job file.
        if (::opendir(places.JobDir().c_str()) != nullptr)
            failures |= 2;
        if (::open((places.JobDir() + "/00000002.pdf").c_str(), O_WRONLY | O_CREAT, 0644) >= 0)
            failures |= 4;
        if (::open(job.c_str(), O_RDONLY) >= 0)
            failures |= 8;
        return failures;
    });
    EXPECT_EQ(denied, 0) << "bit 1 connect, 2 list, 4 add, 8 read";

    // Even with its directory opened up, the monitor answers no other user.
    fs::permissions(places.MonitorDir(), fs::perms(0755));
    fs::permissions(places.MonitorSocket(), fs::perms(0777));
    const int answered = AsOtherUser([&] {
        UniqueFd socket = CMonitorEndpoint(places).Connect();
        if (!socket.Valid())
            return 2;
        const std::string request = job + '\0';
        ::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL);
        ::shutdown(socket.Get(), SHUT_WR);
        char reply[8];
        return ::recv(socket.Get(), reply, sizeof reply, 0) > 0 ? 1 : 0;
    });
    EXPECT_EQ(answered, 0) << "1: the monitor answered, 2: could not connect";
    ASSERT_TRUE(WaitFor(
        [&] {
            return ReadFileBytes(home.Path() + "/monitor.out")
                       .find("refused a notification from "
                             "user 65534") != std::string::npos;
        },
        10s));
    EXPECT_EQ(ReadFileBytes(job), MinimalPdf("mine"));
}

} // namespace
