/*
 * Opens a connection to the current user's monitor endpoint, retrying every 10 ms until
 * `connectFor` runs out. It then sends the request, half-closes unless told to stay silent, and
 * gathers the whole reply with timestamps, so a test can check what the server said and when.
 * Reading ends when the server closes, after 30 seconds without data, or on any error other than
 * EINTR.
 */
#include "tests/monitor/NotifyClient.h"

#include "jobs/CMonitorEndpoint.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

NotifyResult Notify(const std::string& request, std::chrono::milliseconds connectFor,
                    bool holdSilent) {
    NotifyResult result;
    const auto deadline = std::chrono::steady_clock::now() + connectFor;
    const CMonitorEndpoint monitor(CJobPlaces::ForCurrentUser());
    int fd = -1;
    for (;;) {
        fd = monitor.Connect().Release();
        if (fd >= 0)
            break;
        // The deadline is checked only after a failed attempt, so a zero `connectFor` still tries
        // once. When it gives up, `connected` stays false and no time point is set.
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
    // Closing only the sending side tells the server the request is complete, while its reply can
    // still be read; with `holdSilent` the server sees neither data nor end-of-file.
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
        // With the receive limit set, EAGAIN or EWOULDBLOCK means 30 seconds passed without data.
        // Any other error counts as a reset. A return of zero, an orderly close, sets neither
        // flag.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            result.timedOut = true;
        else if (n < 0)
            result.reset = true;
        break;
    }
    result.closedAt = std::chrono::steady_clock::now();
    // With no reply, firstByteAt equals closedAt, so a difference taken from it still measures
    // time to the close.
    if (result.reply.empty())
        result.firstByteAt = result.closedAt;
    ::close(fd);
    return result;
}
