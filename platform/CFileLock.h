// An exclusive advisory lock on a lock file (flock), held for the object's
// life. Locks of one file exclude each other across processes and across
// objects of one process alike, so never hold two that another path takes in
// the opposite order.
#pragma once

#include "platform/UniqueFd.h"

#include <string>

class CFileLock {
public:
    // Waits for the lock; creates the lock file (0600) when missing.
    explicit CFileLock(const std::string& path);

    // False when the lock file could not be opened or locked (errno kept in Error()).
    bool Held() const { return m_fd.Valid(); }
    int Error() const { return m_error; }

private:
    UniqueFd m_fd;
    int m_error = 0;
};
