// A session bus of a test's own: a dbus-daemon on a socket in a temporary
// directory, with a configuration that lets every connection of the user own
// any name. Stopped by its process id when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

class PrivateSessionBus {
public:
    // Starts the daemon in `dir` (which must exist); Address() is empty when
    // it could not be started.
    explicit PrivateSessionBus(const std::string& dir);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
};
