#include "tests/monitor/NotifyClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

std::uint16_t PickFreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no free port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

NotifyResult Notify(std::uint16_t port, const std::string& request,
                    std::chrono::milliseconds connectFor, bool holdSilent) {
    NotifyResult result;
    const auto deadline = std::chrono::steady_clock::now() + connectFor;
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            break;
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.connected = true;
    result.connectedAt = std::chrono::steady_clock::now();
    // No read waits forever: a server that never answers fails the test.
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!request.empty())
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (!holdSilent)
        ::shutdown(fd, SHUT_WR);
    char buffer[512];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            if (result.reply.empty())
                result.firstByteAt = std::chrono::steady_clock::now();
            result.reply.append(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            result.timedOut = true;
        else if (n < 0)
            result.reset = true;
        break;
    }
    result.closedAt = std::chrono::steady_clock::now();
    if (result.reply.empty())
        result.firstByteAt = result.closedAt;
    ::close(fd);
    return result;
}
