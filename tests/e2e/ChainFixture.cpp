/*
 * Runs the real programs for the end-to-end tests. RunProgram spawns a program with its standard
 * output and error joined in one pipe, reads to end of file, then reaps the child. The fixture's
 * commands, PdfSig and PageCount all go through it. The fixture's only state of its own is the pid
 * of a spawned vardmonitor: StartMonitor sets it, StopMonitor clears it and the destructor calls
 * StopMonitor, so a monitor left running is ended with the test. SetUpSigning runs several vardeo
 * commands in a fixed order and does not check their results.
 */
#include "tests/e2e/ChainFixture.h"

#include "jobs/CMonitorEndpoint.h"
#include "tests/support/RunShell.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to every spawn so children inherit the test's environment, including QT_QPA_PLATFORM set
// in the constructor.
extern char** environ;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

ProcessResult RunProgram(const std::vector<std::string>& argv) {
    int pipeFds[2];
    ProcessResult result;
    // If the pipe cannot be made, the result keeps exitCode -1 and empty output; the same holds
    // when the spawn fails.
    if (::pipe(pipeFds) < 0)
        return result;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both streams go to the one write end, so output holds them interleaved in the order the
    // child wrote them.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid = -1;
    // The p variant searches PATH, which lets PdfSig and PageCount name pdfsig and qpdf without a
    // directory.
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The parent closed its write end just above; otherwise read would never return 0. Reading
    // everything before waitpid keeps a child with more output than the pipe holds from blocking
    // forever.
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            result.output.append(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child killed by a signal maps to 128 plus the signal number, as shells report it:
        // SIGKILL (9) gives 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::close(pipeFds[0]);
    return result;
}

// Qt programs started from here need no display, and the save directory exists before any setting
// points at it.
ChainFixture::ChainFixture() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    fs::create_directories(SavedDir());
}

ChainFixture::~ChainFixture() {
    StopMonitor();
}

ProcessResult ChainFixture::Vardeo(const std::vector<std::string>& args) {
    std::vector<std::string> argv{VardeoProgram()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

bool ChainFixture::StartMonitor() {
    std::string program = BuildProgram("vardmonitor");
    std::string log = m_home.Path() + "/vardmonitor.log";
    char* args[] = {program.data(), const_cast<char*>("-noicon"), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened in the child, truncated on each start and readable only by the user;
    // standard error is then joined to it.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = ::posix_spawn(&m_monitor, program.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // Reset so StopMonitor and the destructor do not signal a process that was never started.
        m_monitor = -1;
        return false;
    }
    const CMonitorEndpoint monitor(CJobPlaces::ForCurrentUser());
    // Polls 200 times, 50 ms apart, about ten seconds. On timeout it returns false but keeps
    // m_monitor, so StopMonitor still ends the process.
    for (int i = 0; i < 200; ++i) {
        if (monitor.IsServed())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

void ChainFixture::StopMonitor() {
    // The test for a positive pid keeps kill away from 0 and -1, which would signal a whole
    // process group. Waiting reaps the child so no zombie is left.
    if (m_monitor > 0) {
        ::kill(m_monitor, SIGTERM);
        ::waitpid(m_monitor, nullptr, 0);
        m_monitor = -1;
    }
}

void ChainFixture::SetUpSigning(const std::string& certificate) {
    Vardeo({"setup"});
    if (!certificate.empty())
        Vardeo({"cert", "new", certificate});
    // Without a certificate of its own the chain names one that is not there.
    Vardeo({"settings", "set", "--force", "CertificateName",
            certificate.empty() ? "E2E Signer" : certificate});
    Vardeo({"settings", "set", "SendEmail", "1"});
    // Points delivery at the directory the constructor created.
    Vardeo({"settings", "set", "SaveDir", SavedDir()});
}

std::vector<std::string> ChainFixture::PdfFiles(const std::string& dir) {
    return PdfFilesByNumber(dir);
}

std::vector<std::string> ChainFixture::WaitForSaved(std::size_t count, std::chrono::seconds limit) {
    return WaitForPdfFiles(SavedDir(), count, limit);
}

std::string ChainFixture::JobDir() const {
    return CJobPlaces::ForCurrentUser().JobDir();
}

std::string ChainFixture::KeptDir() const {
    return CJobPlaces::KeptDocumentsDir();
}

std::string ChainFixture::SamplePath() const {
    return VARDEO_SAMPLE;
}

std::string PdfSig(const std::string& path) {
    return RunProgram({"pdfsig", path}).output;
}

int PageCount(const std::string& path) {
    ProcessResult r = RunProgram({"qpdf", "--show-npages", path});
    // The output's leading digits are the count; a failing qpdf gives -1 rather than atoi's 0.
    return r.exitCode == 0 ? std::atoi(r.output.c_str()) : -1;
}
