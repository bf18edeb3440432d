#include "tests/monitor/PrivateSessionBus.h"

#include "tests/support/TempHome.h"

#include <chrono>
#include <csignal>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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
    std::string program = "dbus-daemon", configArg = "--config-file=" + config, noFork = "--nofork";
    std::vector<char*> argv{program.data(), configArg.data(), noFork.data(), nullptr};
    if (posix_spawnp(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
        return;
    }
    // The daemon is ready once its socket is there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    while (::stat(socket.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() >= deadline || ::waitpid(m_pid, nullptr, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_address = "unix:path=" + socket;
}

PrivateSessionBus::~PrivateSessionBus() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}
