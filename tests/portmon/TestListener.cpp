/*
 * A listener that the test starts on its own thread. It takes the monitor's socket and lock
 * through CMonitorEndpoint, then accepts one connection at a time and reads it until the client
 * stops sending. After the configured delay it replies, closes the connection and records the
 * request. The destructor sets a stop flag that the serving loop checks between polls; Requests
 * and WaitFor read the recorded list under the same mutex.
 */
#include "tests/portmon/TestListener.h"

#include "jobs/CMonitorEndpoint.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

TestListener::TestListener(std::string reply, std::chrono::milliseconds delay)
    : m_reply(std::move(reply)), m_delay(delay) {
    std::string why;
    // If listening fails, construction throws with the reason, so the test fails at once instead
    // of waiting for requests.
    if (CMonitorEndpoint(CJobPlaces::ForCurrentUser()).Listen(64, m_socket, m_lock, why) !=
        CMonitorEndpoint::Listening::Yes)
        throw std::runtime_error("cannot listen: " + why);
    // The thread starts last, once the socket is ready. It captures this, so the destructor must
    // join it before members go away.
    m_thread = std::thread([this] { Serve(); });
}

TestListener::~TestListener() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the mutex and read at the top of each loop. The 50 ms poll timeout
        // bounds how long join waits, apart from a connection already being served.
        m_stop = true;
    }
    m_thread.join();
}

void TestListener::Serve() {
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        pollfd p{m_socket.Get(), POLLIN, 0};
        // A timeout or poll error loops back to recheck the stop flag.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        UniqueFd conn(::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!conn.Valid())
            continue;
        std::string request;
        char buf[512];
        ssize_t n;
        // recv returning 0 means the client has shut down its sending side. EINTR is retried, and
        // any other error stops reading but still replies and records what arrived.
        while ((n = ::recv(conn.Get(), buf, sizeof buf, 0)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        std::this_thread::sleep_for(m_delay);
        // An empty reply sends nothing and only closes the connection. MSG_NOSIGNAL keeps a peer
        // that has already gone from raising SIGPIPE.
        if (!m_reply.empty())
            ::send(conn.Get(), m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        // The connection is closed before the request is recorded, so a WaitFor that succeeds sees
        // clients that already have their reply.
        conn.Reset();
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        m_changed.notify_all();
    }
}

std::vector<std::string> TestListener::Requests() {
    std::lock_guard lock(m_mutex);
    // Returns a copy taken under the lock, safe from the serving thread appending.
    return m_requests;
}

bool TestListener::WaitFor(std::size_t count, int seconds) {
    std::unique_lock lock(m_mutex);
    // The predicate form ignores spurious wakeups and returns true at once if count has already
    // been reached.
    return m_changed.wait_for(lock, std::chrono::seconds(seconds),
                              [&] { return m_requests.size() >= count; });
}
