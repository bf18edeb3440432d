/*
 * Opens or creates the lock file, then blocks in flock until an exclusive lock is granted; a
 * failure records errno and releases the descriptor.
 */
#include "platform/CFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

CFileLock::CFileLock(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!m_fd.Valid()) {
        m_error = errno;
        return;
    }
    while (::flock(m_fd.Get(), LOCK_EX) < 0) {
        if (errno != EINTR) {
            m_error = errno;
            m_fd.Reset();
            return;
        }
    }
}
