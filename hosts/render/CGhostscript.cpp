/*
 * Runs Ghostscript as a child process and reads its page images through a pipe. Start checks the
 * resolution, finds the program, builds the argument vector, makes an image pipe and a report pipe
 * (both close-on-exec) and forks. The child redirects its output and runs the program, or writes
 * its errno to the report pipe. The parent reads that pipe, where end of file means the program
 * started. Read and Finish both respect one deadline and the stop signals. m_pid and m_fd are -1
 * when nothing runs. The expected order is Start, Read until it returns 0, then Finish; Stop, also
 * run by the destructor, kills the process group on any early end.
 */
#include "hosts/render/CGhostscript.h"

#include "hosts/render/CStopSignals.h"
#include "platform/CException.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The program's path: as given when it names a directory, else the first
// executable of that name in PATH. Found before the fork, since the child may
// only make async-signal-safe calls until it runs the program.
std::string FindProgram(const std::string& program) {
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    // Using <= tries the empty element after a trailing colon, so "/bin:" tries "/bin" and then
    // ".".
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(const char* path, char* const* argv, int devNull, int output, int report,
                           pid_t parent) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl, the death signal would never come, so the parent id is
    // checked once more afterwards.
    if (::getppid() != parent) // the parent is already gone
        ::_exit(127);
    // Signals the parent handles or ignores are Ghostscript's to take by
    // default: a closed pipe ends it, as a terminal's interrupt would.
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        ::signal(signal, SIG_DFL);
    // The signal mask survives exec, so it is cleared to let Ghostscript receive the signals
    // restored above.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0) {
        // Only the soft limit is lowered, never raised, and never above the hard limit; with a
        // hard limit below the wanted amount, the soft limit becomes that hard limit.
        rlim_t wanted = static_cast<rlim_t>(CGhostscript::kAddressSpaceBytes);
        if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
            wanted = limit.rlim_max;
        if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) {
            limit.rlim_cur = wanted;
            ::setrlimit(RLIMIT_AS, &limit);
        }
    }
    // The parent reads this errno from the report pipe in Start.
    if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(output, STDOUT_FILENO) < 0) {
        int error = errno;
        (void)!::write(report, &error, sizeof error);
        ::_exit(127);
    }
    ::execve(path, argv, environ);
    // execve returns only when it fails.
    int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

} // namespace

std::vector<std::string> CGhostscript::Arguments(const std::string& program,
                                                 const std::string& input, bool colour, LONG dpi) {
    std::string path = input;
    // For example "doc.pdf" becomes "./doc.pdf" and "-x.pdf" becomes "./-x.pdf", so neither can be
    // read as an option.
    if (path.empty() || path[0] != '/')
        path = "./" + path;
    return {program,
            "-q",
            "-dSAFER",
            "-dBATCH",
            "-dNOPAUSE",
            "-dNOPROMPT",
            colour ? "-sDEVICE=ppmraw" : "-sDEVICE=pbmraw",
            "-r" + std::to_string(dpi),
            "-sOutputFile=-",
            "-sstdout=%stderr",
            path};
}

CGhostscript::~CGhostscript() {
    Stop();
}

void CGhostscript::Start(const std::string& input, bool colour, LONG dpi, unsigned timeoutSeconds) {
    if (dpi < kMinDpi || dpi > kMaxDpi)
        throw CException("resolution " + std::to_string(dpi) + " dpi is outside " +
                         std::to_string(kMinDpi) + ".." + std::to_string(kMaxDpi));
    // Any earlier run is killed first, so one object never tracks two processes.
    Stop();
    const char* program = std::getenv("VARDEO_GS");
    const std::string name = program && *program ? program : kDefaultProgram;
    const std::string path = FindProgram(name);
    if (path.empty())
        throw CException("cannot run " + name + ": not found in PATH (install ghostscript)");
    std::vector<std::string> args = Arguments(name, input, colour, dpi);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    int reportFds[2];
    UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.Valid() || ::pipe2(pipeFds, O_CLOEXEC) < 0)
        throw CException(std::string("cannot make a pipe for Ghostscript: ") +
                         std::strerror(errno));
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    if (::pipe2(reportFds, O_CLOEXEC) < 0)
        throw CException(std::string("cannot make a pipe for Ghostscript: ") +
                         std::strerror(errno));
    UniqueFd reportRead(reportFds[0]);
    UniqueFd reportWrite(reportFds[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw CException(std::string("cannot start Ghostscript: ") + std::strerror(errno));
    if (pid == 0)
        RunChild(path.c_str(), argv.data(), devNull.Get(), writeEnd.Get(), reportWrite.Get(),
                 parent);
    ::setpgid(pid, pid); // as the child does: whichever runs first
    m_pid = pid;
    // The parent's write ends must close, or reads would never see end of file once the child's
    // copies close.
    writeEnd.Reset();
    reportWrite.Reset();
    int error = 0;
    ssize_t got;
    // Blocks until the child writes an errno or exec closes the report pipe; 0 bytes means the
    // program started.
    while ((got = ::read(reportRead.Get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof error)) {
        // Stop reaps the child, which has already exited with status 127.
        Stop();
        throw CException("cannot run " + path + ": " + std::strerror(error));
    }
    m_fd = readEnd.Release();
    m_timeoutSeconds = timeoutSeconds;
    // The deadline covers the whole run, Finish included, not each read.
    m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
}

void CGhostscript::TimedOut() {
    Stop();
    throw CException("Ghostscript did not finish within " + std::to_string(m_timeoutSeconds) +
                     " s (see --timeout)");
}

std::size_t CGhostscript::Read(BYTE* data, std::size_t n) {
    for (;;) {
        CStopSignals::Check();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            TimedOut();
        pollfd p{m_fd, POLLIN, 0};
        // The wait is capped at 60 s to fit poll's int milliseconds; with 90 s left it waits 60 s,
        // then recomputes the time left.
        const int wait = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno != EINTR)
            throw CException(std::string("cannot read the page images: ") + std::strerror(errno));
        if (ready <= 0)
            continue; // interrupted or no news: the signal and the time are looked at again
        const ssize_t got = ::read(m_fd, data, n);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR && errno != EAGAIN)
            throw CException(std::string("cannot read the page images: ") + std::strerror(errno));
    }
}

// Closing the pipe first lets a Ghostscript still writing get a broken pipe, which now ends it,
// instead of blocking forever.
void CGhostscript::Finish() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid < 0)
        return;
    int status = 0;
    for (;;) {
        // Polling with WNOHANG and 2 ms sleeps keeps the stop signals and the deadline checked
        // while waiting.
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid)
            break;
        if (done < 0 && errno != EINTR) {
            // The pid is cleared so that Stop does not try to kill or wait for a child it cannot
            // wait for.
            m_pid = -1;
            throw CException(std::string("cannot wait for Ghostscript: ") + std::strerror(errno));
        }
        CStopSignals::Check();
        if (std::chrono::steady_clock::now() >= m_deadline)
            TimedOut();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    m_pid = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    if (WIFEXITED(status))
        throw CException("Ghostscript ended with status " + std::to_string(WEXITSTATUS(status)));
    throw CException(std::string("Ghostscript was ended by ") + ::strsignal(WTERMSIG(status)));
}

void CGhostscript::Stop() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_pid > 0) {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
}
