/*
 * Writes each monitor message as one line to stderr and, when stderr is not a terminal, appends
 * the same line to this user's monitor log.
 */
#include "monitor/CMonitorLog.h"

#include "jobs/CJobPlaces.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void CMonitorLog::Line(const std::string& text) {
    const std::string line = "vardmonitor: " + text + "\n";
    vardeo::WriteAll(STDERR_FILENO, line.data(), line.size());
    if (::isatty(STDERR_FILENO))
        return;
    // The monitor directory is private to this user; the log is made in it only.
    UniqueFd log(::open(CJobPlaces::ForCurrentUser().MonitorLog().c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat logged {
    }, error{};
    // Stops when the log cannot be opened or is the same file as stderr (same device and inode),
    // since the line is already written there.
    if (!log.Valid() || ::fstat(log.Get(), &logged) != 0 ||
        (::fstat(STDERR_FILENO, &error) == 0 && error.st_dev == logged.st_dev &&
         error.st_ino == logged.st_ino))
        return;
    vardeo::WriteAll(log.Get(), line.data(), line.size());
}
