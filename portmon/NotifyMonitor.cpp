#include "portmon/NotifyMonitor.h"

#include "platform/Environment.h"
#include "platform/SocketStartup.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket layer, started for one exchange and cleaned up on every path,
// also after a failed start.
class SocketLayer {
public:
    SocketLayer() : m_started(WSAStartup(MAKEWORD(2, 2)) == 0) {}
    ~SocketLayer() { WSACleanup(); }
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
    bool Started() const { return m_started; }

private:
    bool m_started;
};

BOOL Exchange(const char* path) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    if (socket.Get() < 0)
        return FALSE;

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(vardeo::NotificationPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return FALSE;

    // A peer that went away must not end the spooler with SIGPIPE.
    std::size_t length = std::strlen(path) + 1;
    ssize_t sent;
    do {
        sent = ::send(socket.Get(), path, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0 || static_cast<std::size_t>(sent) != length)
        return FALSE;
    ::shutdown(socket.Get(), SHUT_WR);

    char reply[kNotifyReplyBytes + 1] = {};
    ssize_t received;
    do {
        received = ::recv(socket.Get(), reply, kNotifyReplyBytes, 0);
    } while (received < 0 && errno == EINTR);
    if (received <= 0)
        return FALSE;
    return std::strcmp(reply, "OK") == 0 ? TRUE : FALSE;
}

} // namespace

BOOL NotifyMonitor(const char* path) {
    if (!path)
        return FALSE;
    SocketLayer sockets;
    if (!sockets.Started())
        return FALSE;
    return Exchange(path);
}
