// The job notification's local endpoint: a stream socket (AF_UNIX) at
// CJobPlaces::MonitorSocket(), in a directory that only the user (and root)
// may enter, so no other user can connect, listen in the monitor's place or
// swap the socket. The monitor also checks every peer's credentials
// (PeerMayNotify) before it reads.
//
// One monitor per user serves the socket: it holds an exclusive lock on
// MonitorLock() for as long as it runs, which tells a second copy to end and
// tells `vardeo print` whether a monitor is running (IsServed).
//
// A socket path longer than an AF_UNIX address holds (107 bytes) is reached
// through the open directory (/proc/self/fd/N/vardmonitor.socket), so a long
// VARDEO_HOME still works on both sides.
#pragma once

#include "jobs/CJobPlaces.h"
#include "platform/UniqueFd.h"

#include <string>
#include <sys/types.h>

class CMonitorEndpoint {
public:
    enum class Listening { Yes, AlreadyServed, Failed };

    explicit CMonitorEndpoint(CJobPlaces places) : m_places(std::move(places)) {}
    const CJobPlaces& Places() const { return m_places; }

    // The client side: a connected, blocking stream socket; invalid with
    // errno set when no monitor listens (ENOENT, ECONNREFUSED) or it cannot
    // be reached.
    UniqueFd Connect() const;

    // The server side: makes the monitor directory (private), takes the lock,
    // replaces a socket left by a monitor that ended, binds and listens with
    // `backlog`, non-blocking. AlreadyServed when another monitor of this
    // user holds the lock; Failed with `why` for any other reason.
    Listening Listen(int backlog, UniqueFd& socket, UniqueFd& lock, std::string& why) const;

    // True while a monitor of this user serves the socket.
    bool IsServed() const;

    // True when the peer of the connected socket `fd` is this user or root;
    // its user id in `peer` (or -1 when it cannot be read).
    static bool PeerMayNotify(int fd, uid_t& peer);

private:
    CJobPlaces m_places;
};
