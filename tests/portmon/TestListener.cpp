#include "tests/portmon/TestListener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int BindLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0)
        throw std::runtime_error("bind");
    port = ntohs(address.sin_port);
    return fd;
}
} // namespace

TestListener::TestListener(std::string reply, std::chrono::milliseconds delay)
    : m_reply(std::move(reply)), m_delay(delay) {
    m_fd = BindLoopback(m_port);
    if (::listen(m_fd, 64) < 0)
        throw std::runtime_error("listen");
    ::setenv("VARDEO_PORT", std::to_string(m_port).c_str(), 1);
    m_thread = std::thread([this] { Serve(); });
}

TestListener::~TestListener() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_thread.join();
    ::close(m_fd);
}

std::uint16_t TestListener::UnusedPort() {
    std::uint16_t port = 0;
    ::close(BindLoopback(port));
    return port;
}

void TestListener::Serve() {
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int conn = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0)
            continue;
        std::string request;
        char buf[512];
        ssize_t n;
        while ((n = ::recv(conn, buf, sizeof buf, 0)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(m_delay);
        if (!m_reply.empty())
            ::send(conn, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        ::close(conn);
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_changed.notify_all();
    }
}

std::vector<std::string> TestListener::Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool TestListener::WaitFor(std::size_t count, int seconds) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(seconds),
                              [&] { return m_requests.size() >= count; });
}
