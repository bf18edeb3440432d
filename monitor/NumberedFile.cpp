#include "monitor/NumberedFile.h"

#include "platform/CFileException.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kExtension[] = ".pdf";
constexpr std::size_t kExtensionLength = sizeof kExtension - 1;

bool HasPdfExtension(const char* name) {
    std::size_t length = std::strlen(name);
    return length >= kExtensionLength &&
           ::strcasecmp(name + length - kExtensionLength, kExtension) == 0;
}

} // namespace

namespace numbered {

ULONG LeadingNumber(const char* name) {
    while (std::isspace(static_cast<unsigned char>(*name)))
        ++name;
    bool negative = false;
    if (*name == '+' || *name == '-')
        negative = *name++ == '-';
    unsigned long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*name)); ++name) {
        value = value * 10 + static_cast<unsigned>(*name - '0');
        if (value > kMaxNumber)
            value = kMaxNumber; // stays put: more digits only make it larger
    }
    if (negative)
        return 0;
    return static_cast<ULONG>(value);
}

std::string NameFor(const std::string& dir, ULONG n) {
    return dir + std::to_string(n) + kExtension;
}

} // namespace numbered

ULONG NextSaveNumber(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return 1;
    ULONG largest = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!HasPdfExtension(entry->d_name))
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat st {};
            isDirectory =
                ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDirectory)
            continue;
        ULONG n = numbered::LeadingNumber(entry->d_name);
        if (n > largest)
            largest = n;
    }
    ::closedir(dir);
    return largest == numbered::kMaxNumber ? 0 : largest + 1;
}

std::string CopyToNumberedFile(int sourceFd, const std::string& directory) {
    ULONG n = NextSaveNumber(directory);
    for (int taken = 0;; ++taken) {
        if (n == 0 || taken > numbered::kMaxTakenNames)
            throw CFileException(CFileException::alreadyExists, EEXIST, directory);
        const std::string target = numbered::NameFor(directory, n);
        UniqueFd out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0) {
            if (errno != EEXIST)
                throw CFileException::FromErrno(errno, target, "create");
            n = n == numbered::kMaxNumber ? 0 : n + 1;
            continue;
        }
        if (!vardeo::CopyFromStart(sourceFd, out.Get()) || ::fsync(out.Get()) != 0 ||
            !out.Close()) {
            int error = errno;
            ::unlink(target.c_str());
            throw CFileException::FromErrno(error, target, "write");
        }
        return target;
    }
}

std::string MoveToNumberedFile(int fromDirFd, const std::string& name, int toDirFd,
                               const std::string& toDirectory) {
    ULONG n = NextSaveNumber(toDirectory);
    for (int taken = 0;; ++taken) {
        if (n == 0 || taken > numbered::kMaxTakenNames)
            throw CFileException(CFileException::alreadyExists, EEXIST, toDirectory);
        const std::string target = std::to_string(n) + kExtension;
        if (::renameat2(fromDirFd, name.c_str(), toDirFd, target.c_str(), RENAME_NOREPLACE) == 0)
            return toDirectory + target;
        if (errno == EEXIST) {
            n = n == numbered::kMaxNumber ? 0 : n + 1;
            continue;
        }
        if (errno != EXDEV && errno != EINVAL)
            throw CFileException::FromErrno(errno, name, "move");
        // Another file system, or one that cannot rename without replacing:
        // copy, and remove the original only once the copy is complete.
        UniqueFd in(::openat(fromDirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.Get() < 0)
            throw CFileException::FromErrno(errno, name, "open");
        std::string copy = CopyToNumberedFile(in.Get(), toDirectory);
        ::unlinkat(fromDirFd, name.c_str(), 0);
        return copy;
    }
}
