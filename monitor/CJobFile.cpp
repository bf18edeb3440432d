#include "monitor/CJobFile.h"

#include "platform/SystemInfo.h"

#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kJobExtension[] = ".pdf";
constexpr std::size_t kJobExtensionLength = sizeof kJobExtension - 1;

bool IsJobFileName(const std::string& name) {
    if (name.size() <= kJobExtensionLength ||
        name.size() > CJobFile::kMaxNameDigits + kJobExtensionLength ||
        name.compare(name.size() - kJobExtensionLength, kJobExtensionLength, kJobExtension) != 0)
        return false;
    for (std::size_t i = 0; i < name.size() - kJobExtensionLength; ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string JobDirectory() {
    // Asked for its size first: TMPDIR may be longer than MAX_PATH here.
    DWORD needed = GetTempPathA(0, nullptr);
    std::string buffer(needed, '\0');
    DWORD length = GetTempPathA(needed, buffer.data());
    if (length == 0 || length >= needed)
        return {};
    buffer.resize(length);
    return buffer;
}

} // namespace

std::unique_ptr<CJobFile> CJobFile::Open(const char* receivedPath) {
    if (!receivedPath || receivedPath[0] != '/')
        return nullptr;
    const std::string received = receivedPath;
    const std::size_t slash = received.find_last_of('/');
    const std::string name = received.substr(slash + 1);
    if (!IsJobFileName(name))
        return nullptr;

    std::unique_ptr<CJobFile> job(new CJobFile);
    job->m_strDirectory = JobDirectory();
    if (job->m_strDirectory.empty())
        return nullptr;
    job->m_dirFd = ::open(job->m_strDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (job->m_dirFd < 0)
        return nullptr;

    // The received directory must be the job directory itself, by identity,
    // not by spelling; its text is not used again.
    struct stat ownDir {
    }, namedDir{};
    const std::string receivedDir = slash == 0 ? "/" : received.substr(0, slash);
    if (::fstat(job->m_dirFd, &ownDir) != 0 || ::stat(receivedDir.c_str(), &namedDir) != 0 ||
        ownDir.st_dev != namedDir.st_dev || ownDir.st_ino != namedDir.st_ino)
        return nullptr;

    // O_NONBLOCK: a FIFO planted under a job name must not hang the program.
    job->m_fd = ::openat(job->m_dirFd, name.c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (job->m_fd < 0)
        return nullptr;
    struct stat st {};
    if (::fstat(job->m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_nlink != 1)
        return nullptr;
    job->m_strName = name;
    job->m_device = st.st_dev;
    job->m_inode = st.st_ino;
    job->m_nLength = st.st_size;
    return job;
}

CJobFile::~CJobFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}

bool CJobFile::IsStillOurs() const {
    struct stat st {};
    return ::fstatat(m_dirFd, m_strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && st.st_dev == m_device && st.st_ino == m_inode;
}

bool CJobFile::RestoreLength() const {
    int fd = ::openat(m_dirFd, m_strName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode &&
              (st.st_size == m_nLength || ::ftruncate(fd, m_nLength) == 0);
    ::close(fd);
    return ok;
}

bool CJobFile::Delete() const {
    return IsStillOurs() && ::unlinkat(m_dirFd, m_strName.c_str(), 0) == 0;
}
