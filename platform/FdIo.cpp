/*
 * Wraps read, write and pread so that interrupted or partial transfers are retried until they
 * finish or a real error occurs. On top of these it builds a bounded whole-file read and an atomic
 * replace through a hidden temporary file beside the target. Errors are left in errno for the
 * caller.
 */
#include "platform/FdIo.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace vardeo {

namespace {
constexpr std::size_t kCopyBlock = 64 * 1024;
}

ssize_t ReadSome(int fd, void* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = ::read(fd, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero bytes would loop forever, so it is reported as ENOSPC.
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool CopyFromStart(int in, int out) {
    std::unique_ptr<char[]> buffer(new char[kCopyBlock]);
    off_t offset = 0;
    for (;;) {
        // pread at an explicit offset starts from byte 0 and neither uses nor moves the input's
        // file position; output goes at out's current position.
        ssize_t got = ::pread(in, buffer.get(), kCopyBlock, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!WriteAll(out, buffer.get(), static_cast<std::size_t>(got)))
            return false;
        offset += got;
    }
}

bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > limit)
        return false;
    // The size comes from fstat on the opened descriptor: a file that shrinks while being read
    // ends with n == 0 and false, and one that grows is read only up to that size.
    bytes.assign(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ReadSome(fd.Get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           mode_t mode) {
    // Hidden, so that nobody listing the directory takes it for the file.
    std::string::size_type slash = path.find_last_of('/');
    // Example: /s/printers gets /s/.printers.XXXXXX, and mkstemp replaces the X's in place.
    std::string temp = slash == std::string::npos
                           ? "." + path + ".XXXXXX"
                           : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    UniqueFd fd(::mkstemp(temp.data())); // O_EXCL, mode 0600
    if (!fd.Valid())
        return false;
    if ((mode != 0600 && ::fchmod(fd.Get(), mode) != 0) || !WriteAll(fd.Get(), data, size) ||
        ::fsync(fd.Get()) != 0 || !fd.Close() || ::rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved across unlink so the caller sees why the write, sync, close or rename
        // failed.
        int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return true;
}

} // namespace vardeo
