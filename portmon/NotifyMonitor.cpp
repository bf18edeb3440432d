#include "portmon/NotifyMonitor.h"

#include "platform/Environment.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

BOOL NotifyMonitor(const char* path) {
    if (!path)
        return FALSE;
    Socket socket;
    if (socket.Fd() < 0)
        return FALSE;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(vardeo::NotificationPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return FALSE;

    // A peer that went away must not end the spooler with SIGPIPE.
    std::size_t length = std::strlen(path) + 1;
    ssize_t sent;
    do {
        sent = ::send(socket.Fd(), path, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 || static_cast<std::size_t>(sent) != length)
        return FALSE;
    ::shutdown(socket.Fd(), SHUT_WR);

    char reply[kNotifyReplyBytes + 1] = {};
    ssize_t received;
    do {
        received = ::recv(socket.Fd(), reply, kNotifyReplyBytes, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return FALSE;
    return std::strcmp(reply, "OK") == 0 ? TRUE : FALSE;
}
