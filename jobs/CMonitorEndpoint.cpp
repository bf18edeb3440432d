/*
 * Connects to and serves the monitor's AF_UNIX socket, using flock on the lock file to decide
 * which process serves. Listen takes the lock before it removes and binds the socket, and the
 * caller must keep the returned lock descriptor open while serving. IsServed probes the same lock
 * from outside. Connect and Listen share AddressOf, so a long directory path resolves the same way
 * on both sides.
 */
#include "jobs/CMonitorEndpoint.h"

#include "platform/PrivateDirectory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The address of the socket `name` in `dir`. When the whole path does not fit
// an address, the directory is opened into `dirFd` and reached through it.
bool AddressOf(const std::string& dir, const char* name, sockaddr_un& address, UniqueFd& dirFd) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::string path = dir + "/" + name;
    // sun_path must also hold the terminating NUL, so a path as long as the array does not fit.
    if (path.size() >= sizeof address.sun_path) {
        // O_PATH only names the directory. The caller must keep dirFd open while the address is in
        // use, because the /proc path refers to this descriptor.
        dirFd.Reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd.Valid())
            return false;
        path = "/proc/self/fd/" + std::to_string(dirFd.Get()) + "/" + name;
        if (path.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

UniqueFd CMonitorEndpoint::Connect() const {
    sockaddr_un address{};
    UniqueFd dirFd;
    if (!AddressOf(m_places.MonitorDir(), CJobPlaces::kSocketName, address, dirFd))
        return UniqueFd();
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid())
        return UniqueFd();
    int rc;
    do {
        rc = ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 ? std::move(socket) : UniqueFd();
}

CMonitorEndpoint::Listening CMonitorEndpoint::Listen(int backlog, UniqueFd& socket, UniqueFd& lock,
                                                     std::string& why) const {
    const std::string dir = m_places.MonitorDir();
    UniqueFd dirFd = vardeo::OpenPrivateDirectory(dir, true, why);
    if (!dirFd.Valid())
        return Listening::Failed;

    UniqueFd held(::openat(dirFd.Get(), CJobPlaces::kLockName,
                           O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!held.Valid()) {
        why = Errno(m_places.MonitorLock());
        return Listening::Failed;
    }
    // The lock is non-blocking: EWOULDBLOCK means another monitor holds it, and any other error is
    // a failure.
    if (::flock(held.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Listening::AlreadyServed;
        why = Errno(m_places.MonitorLock());
        return Listening::Failed;
    }

    // The lock is ours, so a socket still there was left by a monitor that ended.
    if (::unlinkat(dirFd.Get(), CJobPlaces::kSocketName, 0) != 0 && errno != ENOENT) {
        why = Errno("cannot remove " + m_places.MonitorSocket());
        return Listening::Failed;
    }
    sockaddr_un address{};
    UniqueFd pathFd;
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid() || !AddressOf(dir, CJobPlaces::kSocketName, address, pathFd) ||
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), backlog) != 0) {
        why = Errno("cannot listen on " + m_places.MonitorSocket());
        // On every failure `held` closes on return, which frees the lock for another monitor.
        return Listening::Failed;
    }
    socket = std::move(listener);
    // Handing out the lock descriptor keeps the flock held as long as the caller keeps the
    // descriptor open.
    lock = std::move(held);
    return Listening::Yes;
}

bool CMonitorEndpoint::IsServed() const {
    UniqueFd lock(::open(m_places.MonitorLock().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A shared lock is refused with EWOULDBLOCK only while someone holds the exclusive one. A
    // granted lock is released when `lock` closes, and a missing lock file gives false.
    return lock.Valid() && ::flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool CMonitorEndpoint::PeerMayNotify(int fd, uid_t& peer) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED gives the credentials the peer had when it connected.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        peer = static_cast<uid_t>(-1);
        return false;
    }
    peer = credentials.uid;
    // Root may notify as well as this user.
    return peer == ::geteuid() || peer == 0;
}
