/*
 * Starts a session dbus-daemon of its own on a socket in a given directory, and stops it when the
 * object is destroyed. The constructor writes a bus configuration that lets any connection own any
 * name, then spawns the daemon in the foreground with its stdout on a pipe. It waits up to ten
 * seconds for the first printed line, which appears only once the daemon accepts connections. Only
 * then is the address set. Any failure leaves the address empty, while the destructor still
 * terminates and reaps any process that was spawned.
 */
#include "tests/monitor/PrivateSessionBus.h"

#include "tests/support/TempHome.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

PrivateSessionBus::PrivateSessionBus(const std::string& dir) {
    const std::string socket = dir + "/bus", config = dir + "/bus.conf";
    WriteFileBytes(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path=" +
                               socket +
                               "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n");
    // The daemon prints its address once it accepts connections; its socket
    // file alone appears at bind(), before listen(), and a client that comes
    // in between is refused.
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the daemon except the copy made onto its stdout by the
    // dup2 action.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    // --nofork keeps the daemon as the spawned process itself, so m_pid is the pid the destructor
    // signals; --print-address=1 sends the address line to descriptor 1, which is the pipe.
    std::string program = "dbus-daemon", configArg = "--config-file=" + config, noFork = "--nofork",
                print = "--print-address=1";
    std::vector<char*> argv{program.data(), configArg.data(), noFork.data(), print.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const int spawned =
        posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(out[0]);
        return;
    }
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop ends at the first newline, the deadline, a poll timeout or error, or end of file.
    // Partial reads accumulate until a whole line has arrived.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) <= 0)
            break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // Zero means the daemon's stdout closed, for example because it exited; this is seen only
        // because the parent closed its own write end right after spawning.
        if (n <= 0)
            break;
        line.append(buf, size_t(n));
    }
    ::close(out[0]);
    // The printed text is only a readiness signal; the address is built from the known socket
    // path.
    if (line.find('\n') != std::string::npos)
        m_address = "unix:path=" + socket;
}

// SIGTERM followed by a blocking waitpid, so the daemon has exited and been reaped before the
// destructor returns.
PrivateSessionBus::~PrivateSessionBus() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}
