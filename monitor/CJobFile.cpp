/*
 * Takes a job file by checking its name, type, owner and link count with no-follow calls relative
 * to the job directory's descriptor, then keeps the descriptor it opened. Open handles a path from
 * outside and OpenIn a name in an already open directory; both end in Take. Open first checks that
 * the path's directory is the job directory, by device and inode. Later, Delete and RestoreLength
 * act only while the device and inode they find still match those recorded when the file was
 * taken. The shared CJobDirectory stays open as long as any CJobFile holds it.
 */
#include "monitor/CJobFile.h"

#include "jobs/CJobDirectory.h"
#include "jobs/CJobPlaces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An existing file (of any type) of this user at `path`, not through a link.
bool IsFileOfUser(const std::string& path) {
    struct stat st {};
    // lstat judges a link as itself, so fileOfUser is true for an existing non-directory owned by
    // the effective user, including a link.
    return ::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Returns null so that callers can return it directly; the refusal carries the reason.
std::unique_ptr<CJobFile> Refuse(CJobFile::Refusal& refusal, const std::string& path,
                                 const std::string& why) {
    refusal.why = path + ": " + why;
    refusal.fileOfUser = IsFileOfUser(path);
    return nullptr;
}

} // namespace

std::unique_ptr<CJobFile> CJobFile::Open(const char* receivedPath, Refusal& refusal) {
    // Cleared first, so flags from an earlier refusal do not carry over.
    refusal = Refusal{};
    const std::string received = receivedPath ? receivedPath : "";
    if (received.empty() || received[0] != '/')
        return Refuse(refusal, "\"" + received + "\"", "not an absolute path");
    const std::size_t slash = received.find_last_of('/');
    // For "/home/u/jobs/00000012.pdf" the name is "00000012.pdf". A trailing slash leaves an empty
    // name, which Take refuses.
    const std::string name = received.substr(slash + 1);

    const std::string jobDir = CJobPlaces::ForCurrentUser().JobDir();
    std::string why;
    std::shared_ptr<const CJobDirectory> jobs = CJobDirectory::Open(jobDir, false, why);
    if (!jobs)
        return Refuse(refusal, received, "the job directory cannot be used: " + why);

    // The received directory must be the job directory itself, by identity,
    // not by spelling; its text is not used again.
    struct stat ownDir {
    }, namedDir{};
    // For "/00000012.pdf" the slash is at 0, so the directory is "/".
    const std::string receivedDir = slash == 0 ? "/" : received.substr(0, slash);
    // stat follows links, so any spelling that resolves to the same device and inode as the open
    // job directory passes.
    if (::fstat(jobs->Fd(), &ownDir) != 0 || ::stat(receivedDir.c_str(), &namedDir) != 0 ||
        ownDir.st_dev != namedDir.st_dev || ownDir.st_ino != namedDir.st_ino)
        return Refuse(refusal, received, "not in the job directory " + jobDir);
    return Take(std::move(jobs), name, received, refusal);
}

std::unique_ptr<CJobFile> CJobFile::OpenIn(std::shared_ptr<const CJobDirectory> jobs,
                                           const std::string& name, Refusal& refusal) {
    refusal = Refusal{};
    const std::string path = jobs->Path() + "/" + name;
    return Take(std::move(jobs), name, path, refusal);
}

std::unique_ptr<CJobFile> CJobFile::Take(std::shared_ptr<const CJobDirectory> jobs,
                                         const std::string& name, const std::string& path,
                                         Refusal& refusal) {
    if (!CJobDirectory::IsJobFileName(name))
        return Refuse(refusal, path, "not a job file name");
    struct stat st {};
    // A missing file sets only gone, not fileOfUser, so RefuseJob says nothing about it.
    if (::fstatat(jobs->Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        refusal.why = path + ": no such job file";
        refusal.gone = true;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode))
        return Refuse(refusal, path, "not a regular file");
    if (st.st_uid != ::geteuid())
        return Refuse(refusal, path, "belongs to another user");
    // A second hard link would let the same file be reached, and changed, through a name outside
    // these checks.
    if (st.st_nlink != 1)
        return Refuse(refusal, path, "has other names as well");

    UniqueFd fd = jobs->OpenOwnFile(name, O_RDONLY);
    struct stat opened {};
    // The name may have been replaced between the fstatat and the open, so the link count is
    // checked again on what was actually opened.
    if (!fd.Valid() || ::fstat(fd.Get(), &opened) != 0 || opened.st_nlink != 1)
        return Refuse(refusal, path, "changed while it was being taken");
    std::unique_ptr<CJobFile> job(new CJobFile);
    job->m_strDirectory = jobs->Path() + "/";
    job->m_strName = name;
    job->m_jobs = std::move(jobs);
    job->m_device = opened.st_dev;
    job->m_inode = opened.st_ino;
    // This is the length at the time of taking; MarkSigning records it and RestoreLength cuts back
    // to it.
    job->m_nLength = opened.st_size;
    // The descriptor now belongs to the CJobFile, and the destructor closes it.
    job->m_fd = fd.Release();
    return job;
}

CJobFile::~CJobFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int CJobFile::DirectoryFd() const {
    return m_jobs->Fd();
}

std::string CJobFile::DescriptorPath() const {
    // The path is valid only while m_fd is open, that is, for the life of this object.
    return "/proc/self/fd/" + std::to_string(m_fd);
}

bool CJobFile::IsStillOurs() const {
    struct stat st {};
    return ::fstatat(DirectoryFd(), m_strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode;
}

bool CJobFile::MarkSigning() const {
    return m_jobs->MarkSigning(m_strName, m_nLength);
}

bool CJobFile::RestoreLength() const {
    // Through the descriptor's path: the very file taken, whatever its name holds.
    int fd = ::open(DescriptorPath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // The identity is checked on the reopened descriptor before anything is cut. ftruncate runs
    // only when the length differs: a file taken at 1000 bytes that the signer grew to 1300 is cut
    // back to 1000.
    bool ok = ::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode &&
              (st.st_size == m_nLength || ::ftruncate(fd, m_nLength) == 0);
    ::close(fd);
    return ok;
}

bool CJobFile::Delete() const {
    // Forget runs even when the name no longer holds this file or the unlink fails, so the signing
    // mark is always dropped.
    bool deleted = IsStillOurs() && ::unlinkat(DirectoryFd(), m_strName.c_str(), 0) == 0;
    Forget();
    return deleted;
}

void CJobFile::Forget() const {
    m_jobs->UnmarkSigning(m_strName);
}
