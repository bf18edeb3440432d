/*
 * Places documents under the next free number in a directory. NextSaveNumber scans the directory
 * for the starting number. Both placing functions then try that name and its successors until one
 * is free, creating the file exclusively or renaming without replacement. MoveToNumberedFile falls
 * back to CopyToNumberedFile when a rename cannot be done, and both report failure by throwing
 * CFileException.
 */
#include "monitor/NumberedFile.h"

#include "platform/CFileException.h"
#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr char kExtension[] = ".pdf";
} // namespace

std::string numbered::NameFor(const std::string& dir, ULONG n) {
    // No separator is added: NameFor("/home/u/out/", 3) gives "/home/u/out/3.pdf".
    return dir + std::to_string(n) + kExtension;
}

ULONG NextSaveNumber(const std::string& directory) {
    UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        return 1;
    return numbered::NextNumber(dir.Get(), numbered::Counted::AllButDirectories);
}

std::string CopyToNumberedFile(int sourceFd, const std::string& directory) {
    ULONG n = NextSaveNumber(directory);
    for (int taken = 0;; ++taken) {
        // n is 0 when the number range is used up. The counter bounds how many names are tried, so
        // a directory that fills up concurrently cannot keep the loop going.
        if (n == 0 || taken > numbered::kMaxTakenNames)
            throw CFileException(CFileException::alreadyExists, EEXIST, directory);
        const std::string target = numbered::NameFor(directory, n);
        UniqueFd out(
            ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.Get() < 0) {
            if (errno != EEXIST)
                throw CFileException::FromErrno(errno, target, "create");
            n = numbered::After(n);
            continue;
        }
        // The file is synced and closed before its path is returned, so a write or close error is
        // still caught here.
        if (!vardeo::CopyFromStart(sourceFd, out.Get()) || ::fsync(out.Get()) != 0 ||
            !out.Close()) {
            // Kept before unlink, which may change errno.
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
        // A bare name, because the rename resolves it against toDirFd.
        const std::string target = std::to_string(n) + kExtension;
        if (::renameat2(fromDirFd, name.c_str(), toDirFd, target.c_str(), RENAME_NOREPLACE) == 0)
            return toDirectory + target;
        if (errno == EEXIST) {
            n = numbered::After(n);
            continue;
        }
        if (errno != EXDEV && errno != EINVAL)
            throw CFileException::FromErrno(errno, name, "move");
        // Another file system, or one that cannot rename without replacing:
        // copy, and remove the original only once the copy is complete.
        UniqueFd in(::openat(fromDirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (in.Get() < 0)
            throw CFileException::FromErrno(errno, name, "open");
        // The copy picks its number anew by scanning the target directory.
        std::string copy = CopyToNumberedFile(in.Get(), toDirectory);
        ::unlinkat(fromDirFd, name.c_str(), 0);
        return copy;
    }
}
