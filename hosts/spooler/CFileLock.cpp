/*
 * Opens or creates the lock file without following symlinks and blocks on an exclusive flock,
 * retrying after signals; the lock lasts until the descriptor closes.
 */
#include "hosts/spooler/CFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CFileLock::CFileLock(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = errno;
        return;
    }
    while (::flock(fd, LOCK_EX) < 0) {
        if (errno != EINTR) {
            m_error = errno;
            ::close(fd);
            return;
        }
    }
    m_fd = fd;
}

CFileLock::~CFileLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}
