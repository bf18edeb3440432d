// One user's job directory (CJobPlaces::JobDir), open, and the life of the
// job files in it.
//
// A job file is written under a hidden name of its own (".job-" and eight
// random hexadecimal digits, mode 0600) while its writer holds an exclusive
// lock on it. Only when the job is complete does Finish give it its job file
// name "%08lu.pdf", with the next number (numbered::NextNumber over this
// user's own regular files) and never replacing a file: a later number is
// taken when the name exists. So a reader never finds a job file that is still
// being written, and a writer that was cut off leaves only an unfinished file
// that nobody holds locked, which RemoveAbandoned clears away (the spooler
// still holds that job and prints it again).
//
// Beside a job file being signed the monitor keeps "<job file>.signing",
// holding the job file's length before signing: a signing that was cut off is
// undone from it at the next start (RestoreInterrupted).
#pragma once

#include "platform/UniqueFd.h"

#include <memory>
#include <string>
#include <vector>

class CFile;

class CJobDirectory {
public:
    static constexpr char kUnfinishedPrefix[] = ".job-";
    static constexpr char kSigningSuffix[] = ".signing";
    // A job file's name: 1 to kMaxNameDigits digits, then ".pdf".
    static constexpr std::size_t kMaxNameDigits = 20;

    // The job directory at `path` (no trailing '/'), made when missing if
    // `create` is set. It must be private to this user (OpenPrivateDirectory);
    // null otherwise, with `why` naming what is wrong.
    static std::unique_ptr<CJobDirectory> Open(const std::string& path, bool create,
                                               std::string& why);

    int Fd() const { return m_fd.Get(); }
    const std::string& Path() const { return m_strPath; }

    static bool IsJobFileName(const std::string& name);

    // Opens `name` with `flags` (O_RDONLY, O_WRONLY, ...) only once it is
    // known to be a regular file of this user, not through a link, and only
    // if the file opened is still that one: a FIFO or device is never opened.
    UniqueFd OpenOwnFile(const std::string& name, int flags) const;

    // A new unfinished job file, open for writing and locked; its full path in
    // `path`. Null with errno set when none can be made.
    std::unique_ptr<CFile> CreateUnfinished(std::string& path) const;
    // Gives the unfinished file `unfinishedPath` (made by CreateUnfinished,
    // still open and locked) its job file name. Returns the new full path, or
    // an empty string with errno set (EEXIST when no number is left).
    std::string Finish(const std::string& unfinishedPath) const;

    // The names of this user's finished job files, oldest first (by time of
    // the last write, then by number).
    std::vector<std::string> FinishedJobs() const;
    // Removes the unfinished files whose writer has gone; returns how many.
    int RemoveAbandoned() const;

    // Records `length` as the length of job file `name` before signing.
    bool MarkSigning(const std::string& name, long long length) const;
    // Removes the mark of job file `name`.
    void UnmarkSigning(const std::string& name) const;
    // Cuts every marked job file back to its recorded length and removes the
    // marks; returns the number of job files restored.
    int RestoreInterrupted() const;

private:
    CJobDirectory(std::string path, UniqueFd fd)
        : m_strPath(std::move(path)), m_fd(std::move(fd)) {}

    std::string m_strPath;
    UniqueFd m_fd;
};
