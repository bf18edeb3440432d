/*
 * Manages job files through the directory descriptor held by CJobDirectory, resolving every name
 * with the *at calls relative to that open directory. A writer calls CreateUnfinished, writes
 * through the locked CFile, then calls Finish, which renames the file into the numbered names
 * without replacing any. RemoveAbandoned and CreateUnfinished both rely on the exclusive flock a
 * live writer holds, and CreateUnfinished compares inodes to notice a name removed meanwhile.
 * MarkSigning, UnmarkSigning and RestoreInterrupted keep a length mark beside a job file across
 * signing.
 */
#include "jobs/CJobDirectory.h"

#include "jobs/NumberedNames.h"

#include "platform/CFile.h"
#include "platform/FdIo.h"
#include "platform/PrivateDirectory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr char kJobExtension[] = ".pdf";
// sizeof counts the terminating NUL, so this is 4 for ".pdf".
constexpr std::size_t kJobExtensionLength = sizeof kJobExtension - 1;
// Hidden names tried before giving up (another writer holds each one).
constexpr int kUnfinishedAttempts = 100;
// The longest mark text read back; a 64-bit length plus its newline needs at most 21 bytes.
constexpr std::size_t kMarkBytes = 32;

bool EndsWith(const std::string& text, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string NameOf(const std::string& path) {
    // npos + 1 wraps to 0, so a path with no '/' comes back whole: "d/12.pdf" gives "12.pdf", and
    // "12.pdf" gives "12.pdf".
    return path.substr(path.find_last_of('/') + 1);
}

// The entries of the directory open as `dirFd`, without "." and "..".
std::vector<std::string> List(int dirFd) {
    std::vector<std::string> names;
    // A second descriptor for the same directory is needed because closedir closes the descriptor
    // given to fdopendir, and m_fd must stay open; it also reads the directory from its start.
    int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0)
            ::close(own);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// A regular file of this user under `name`, not through a link.
bool IsOwnRegularFile(int dirFd, const std::string& name, struct stat& st) {
    // AT_SYMLINK_NOFOLLOW examines a link itself, so a symbolic link is never taken for its
    // target; ownership is compared with the effective user id.
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == ::geteuid();
}

UniqueFd OpenOwnRegularFile(int dirFd, const std::string& name, int flags) {
    struct stat before {
    }, after{};
    if (!IsOwnRegularFile(dirFd, name, before))
        return UniqueFd();
    UniqueFd fd(
        ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // The device and inode must match the earlier check; otherwise the name changed between stat
    // and open, and the descriptor is dropped.
    if (!fd.Valid() || ::fstat(fd.Get(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino)
        return UniqueFd();
    return fd;
}

std::string RandomHex() {
    // One generator per thread, seeded once, so concurrent callers need no lock.
    static thread_local std::mt19937 generator{std::random_device{}()};
    char text[9];
    // Always eight zero-padded digits: 0x1a2b gives "00001a2b". text has room for them plus the
    // NUL.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
    return text;
}

} // namespace

std::unique_ptr<CJobDirectory> CJobDirectory::Open(const std::string& path, bool create,
                                                   std::string& why) {
    UniqueFd fd = vardeo::OpenPrivateDirectory(path, create, why);
    if (!fd.Valid())
        return nullptr;
    return std::unique_ptr<CJobDirectory>(new CJobDirectory(path, std::move(fd)));
}

UniqueFd CJobDirectory::OpenOwnFile(const std::string& name, int flags) const {
    return OpenOwnRegularFile(m_fd.Get(), name, flags);
}

bool CJobDirectory::IsJobFileName(const std::string& name) {
    // "00000012.pdf" passes. ".pdf" is too short to hold a digit, and a 25-character name would
    // have 21 digits.
    if (name.size() <= kJobExtensionLength || name.size() > kMaxNameDigits + kJobExtensionLength ||
        !EndsWith(name, kJobExtension))
        return false;
    return std::all_of(name.begin(), name.end() - kJobExtensionLength,
                       [](char c) { return c >= '0' && c <= '9'; });
}

std::unique_ptr<CFile> CJobDirectory::CreateUnfinished(std::string& path) const {
    for (int attempt = 0; attempt < kUnfinishedAttempts; ++attempt) {
        const std::string name = kUnfinishedPrefix + RandomHex();
        path = m_strPath + "/" + name;
        auto file = std::make_unique<CFile>();
        CFileException failure;
        if (!file->Open(path.c_str(),
                        CFile::modeWrite | CFile::typeBinary | CFile::modeCreateExclusive,
                        &failure)) {
            // EEXIST from an exclusive create means the name is taken, so another random name is
            // tried; any other error ends the search with its errno.
            if (failure.m_lOsError == EEXIST)
                continue;
            errno = failure.m_lOsError;
            path.clear();
            return nullptr;
        }
        // Between creating and locking, a start-up clean-up may have taken
        // the file for an abandoned one; then the name is no longer ours.
        struct stat mine {
        }, named{};
        // The open file must still be what the name refers to; if locking fails or the identities
        // differ, the loop moves on to a new name.
        if (::flock(file->m_hFile, LOCK_EX) == 0 && ::fstat(file->m_hFile, &mine) == 0 &&
            ::fstatat(m_fd.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
            return file;
    }
    // Every attempt met a taken name or lost its file, so the failure is reported as EEXIST.
    errno = EEXIST;
    path.clear();
    return nullptr;
}

std::string CJobDirectory::Finish(const std::string& unfinishedPath) const {
    const std::string from = NameOf(unfinishedPath);
    ULONG n = numbered::NextNumber(m_fd.Get(), numbered::Counted::OwnRegularFiles);
    // At most kMaxTakenNames + 1 numbers are tried, and a 0 from NextNumber or After stops the
    // loop, which then ends in EEXIST.
    for (int taken = 0; n != 0 && taken <= numbered::kMaxTakenNames; ++taken) {
        char name[32];
        // At least eight digits: n = 12 gives "00000012.pdf".
        std::snprintf(name, sizeof name, "%08lu%s", static_cast<unsigned long>(n), kJobExtension);
        // RENAME_NOREPLACE fails with EEXIST rather than overwrite a job file another writer
        // finished under this number.
        int rc = ::renameat2(m_fd.Get(), from.c_str(), m_fd.Get(), name, RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system that cannot rename without replacing: a second
            // name never replaces either.
            rc = ::linkat(m_fd.Get(), from.c_str(), m_fd.Get(), name, 0);
            if (rc == 0)
                ::unlinkat(m_fd.Get(), from.c_str(), 0);
        }
        if (rc == 0)
            return m_strPath + "/" + name;
        // Only a taken name moves on to the next number; any other failure returns empty, keeping
        // that errno.
        if (errno != EEXIST)
            return {};
        n = numbered::After(n);
    }
    errno = EEXIST;
    return {};
}

std::vector<std::string> CJobDirectory::FinishedJobs() const {
    struct Job {
        std::string name;
        timespec written;
        ULONG number;
    };
    std::vector<Job> jobs;
    // Hidden ".job-" files and ".signing" marks fail IsJobFileName, so only finished job files of
    // this user are listed.
    for (std::string& name : List(m_fd.Get())) {
        struct stat st {};
        if (IsJobFileName(name) && IsOwnRegularFile(m_fd.Get(), name, st))
            jobs.push_back({std::move(name), st.st_mtim, numbered::LeadingNumber(name.c_str())});
    }
    std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
        return std::tie(a.written.tv_sec, a.written.tv_nsec, a.number) <
               std::tie(b.written.tv_sec, b.written.tv_nsec, b.number);
    });
    std::vector<std::string> names;
    for (Job& job : jobs)
        names.push_back(std::move(job.name));
    return names;
}

int CJobDirectory::RemoveAbandoned() const {
    int removed = 0;
    for (const std::string& name : List(m_fd.Get())) {
        // rfind at position 0 is a prefix test, so only names starting with ".job-" are
        // considered.
        if (name.rfind(kUnfinishedPrefix, 0) != 0)
            continue;
        // Opened read-only just to test the lock; the lock taken here ends when fd closes at the
        // end of the iteration.
        UniqueFd fd = OpenOwnRegularFile(m_fd.Get(), name, O_RDONLY);
        // A writer that is still at work holds the lock.
        if (fd.Valid() && ::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0 &&
            ::unlinkat(m_fd.Get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

bool CJobDirectory::MarkSigning(const std::string& name, long long length) const {
    const std::string mark = name + kSigningSuffix;
    UniqueFd fd(::openat(m_fd.Get(), mark.c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string text = std::to_string(length) + "\n";
    // Close is checked too, so a write error reported only on close also fails the mark.
    return fd.Valid() && vardeo::WriteAll(fd.Get(), text.data(), text.size()) && fd.Close();
}

void CJobDirectory::UnmarkSigning(const std::string& name) const {
    ::unlinkat(m_fd.Get(), (name + kSigningSuffix).c_str(), 0);
}

int CJobDirectory::RestoreInterrupted() const {
    int restored = 0;
    for (const std::string& mark : List(m_fd.Get())) {
        if (!EndsWith(mark, kSigningSuffix))
            continue;
        const std::string name = mark.substr(0, mark.size() - std::strlen(kSigningSuffix));
        // One byte larger than what is read, and zeroed, so strtoll always meets a terminator.
        char text[kMarkBytes + 1] = {};
        UniqueFd markFd = OpenOwnRegularFile(m_fd.Get(), mark, O_RDONLY);
        ssize_t got = markFd.Valid() ? vardeo::ReadSome(markFd.Get(), text, kMarkBytes) : -1;
        char* end = nullptr;
        errno = 0;
        const long long length = got > 0 ? std::strtoll(text, &end, 10) : -1;
        // The mark must be digits then a newline: "4096" and a newline gives 4096, and errno
        // catches an out-of-range value. The mark is removed afterwards in every case, even when
        // it was unreadable.
        if (IsJobFileName(name) && length >= 0 && errno == 0 && end && *end == '\n') {
            UniqueFd job = OpenOwnRegularFile(m_fd.Get(), name, O_WRONLY);
            struct stat st {};
            // With a mark of 4096, a 5000-byte job file is cut to 4096, a file already 4096 bytes
            // counts as restored untouched, and a shorter one is left alone.
            if (job.Valid() && ::fstat(job.Get(), &st) == 0 && st.st_size >= length &&
                (st.st_size == length || ::ftruncate(job.Get(), length) == 0))
                ++restored;
        }
        ::unlinkat(m_fd.Get(), mark.c_str(), 0);
    }
    return restored;
}
