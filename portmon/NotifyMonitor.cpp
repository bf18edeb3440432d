#include "portmon/NotifyMonitor.h"

#include "jobs/CMonitorEndpoint.h"

#include "platform/SocketStartup.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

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
    UniqueFd socket = CMonitorEndpoint(CJobPlaces::ForCurrentUser()).Connect();
    if (!socket.Valid())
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
