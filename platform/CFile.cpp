/*
 * Implements CFile on a POSIX descriptor: Open maps flag bits to open(2) flags, Read serves from a
 * lazily allocated 64 KiB buffer or reads directly, and Write and Seek reset that buffer first.
 * m_readPos and m_readLen mark the unread buffered bytes; the descriptor sits that many bytes
 * ahead of the logical position. System-call failures become CFileException through ThrowErrno.
 */
#include "platform/CFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr std::size_t kReadBufferBytes = 64 * 1024;
}

CFile::CFile() = default;

CFile::CFile(const char* path, UINT openFlags) {
    CFileException error;
    if (!Open(path, openFlags, &error))
        throw error;
}

CFile::~CFile() {
    Abort();
}

BOOL CFile::Open(const char* path, UINT openFlags, CFileException* error) {
    // Reopening drops the old descriptor without reporting close errors; the new name and an empty
    // buffer are set before the open can fail.
    if (IsOpen())
        Abort();
    m_strFileName = path ? path : "";
    m_readPos = m_readLen = 0;

    int flags = O_CLOEXEC;
    // The low two bits select access; the value 3, which no flag names, opens read-only.
    switch (openFlags & 3) {
    case modeWrite:
        flags |= O_WRONLY;
        break;
    case modeReadWrite:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    mode_t mode = 0666;
    // Exclusive creation takes precedence over modeCreate, so modeNoTruncate has no effect with
    // it.
    if (openFlags & modeCreateExclusive) {
        flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
        mode = 0600;
    } else if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate))
            flags |= O_TRUNC;
    }

    int fd = -1;
    if (path && *path) {
        // Retried while a signal interrupts the call; an empty or null path fails as ENOENT
        // without calling open.
        do {
            fd = ::open(path, flags, mode);
        } while (fd < 0 && errno == EINTR);
    } else {
        errno = ENOENT;
    }
    if (fd < 0) {
        if (error)
            *error = CFileException::FromErrno(errno, m_strFileName, "cannot open");
        return FALSE;
    }
    struct stat st {};
    // A directory can be opened read-only, so it is refused here as EISDIR.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = CFileException::FromErrno(EISDIR, m_strFileName, "cannot open");
        return FALSE;
    }
    m_hFile = fd;
    m_bBufferReads = (openFlags & 3) != modeWrite;
    return TRUE;
}

void CFile::ThrowErrno(int osError, const char* action) const {
    throw CFileException::FromErrno(osError, m_strFileName, action);
}

void CFile::RequireOpen(const char* action) const {
    if (!IsOpen()) {
        CFileException e(CFileException::invalidFile, 0, m_strFileName);
        e.m_strAction = action;
        throw e;
    }
}

void CFile::DropReadBuffer() const {
    if (m_readPos < m_readLen && IsOpen()) {
        // Example: 65536 bytes buffered with 100 consumed moves the descriptor back 65436 bytes,
        // to where the caller has read.
        auto back = static_cast<off_t>(m_readLen - m_readPos);
        if (::lseek(m_hFile, -back, SEEK_CUR) < 0)
            ThrowErrno(errno, "cannot seek");
    }
    m_readPos = m_readLen = 0;
}

UINT CFile::Read(void* buffer, UINT count) {
    RequireOpen("cannot read");
    auto* out = static_cast<char*>(buffer);
    UINT done = 0;
    while (done < count) {
        if (m_readPos < m_readLen) {
            std::size_t n = std::min<std::size_t>(m_readLen - m_readPos, count - done);
            std::memcpy(out + done, m_readBuffer.get() + m_readPos, n);
            m_readPos += n;
            done += static_cast<UINT>(n);
            continue;
        }
        std::size_t want = count - done;
        // Requests of 64 KiB or more, and unbuffered files, bypass the buffer and read straight
        // into the caller's memory.
        bool direct = !m_bBufferReads || want >= kReadBufferBytes;
        if (!direct && !m_readBuffer)
            m_readBuffer.reset(new char[kReadBufferBytes]);
        ssize_t got = direct ? ::read(m_hFile, out + done, want)
                             : ::read(m_hFile, m_readBuffer.get(), kReadBufferBytes);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, "cannot read");
        }
        if (got == 0)
            break;
        if (direct) {
            done += static_cast<UINT>(got);
        } else {
            m_readPos = 0;
            m_readLen = static_cast<std::size_t>(got);
        }
    }
    return done;
}

void CFile::Write(const void* buffer, UINT count) {
    RequireOpen("cannot write");
    // Without this the write would land past the read-ahead instead of at the logical position.
    DropReadBuffer();
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t put = ::write(m_hFile, in + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, "cannot write");
        }
        // A zero-byte write would loop forever, so it is reported as a full disk.
        if (put == 0)
            ThrowErrno(ENOSPC, "cannot write");
        done += static_cast<std::size_t>(put);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    RequireOpen("cannot seek");
    DropReadBuffer();
    int whence = from == current ? SEEK_CUR : from == end ? SEEK_END : SEEK_SET;
    off_t pos = ::lseek(m_hFile, static_cast<off_t>(offset), whence);
    if (pos < 0)
        ThrowErrno(errno, "cannot seek");
    return static_cast<ULONGLONG>(pos);
}

ULONGLONG CFile::GetPosition() const {
    RequireOpen("cannot tell position");
    off_t pos = ::lseek(m_hFile, 0, SEEK_CUR);
    if (pos < 0)
        ThrowErrno(errno, "cannot tell position");
    // Subtracts buffered but unread bytes so the result is the caller's position, not the
    // descriptor's.
    return static_cast<ULONGLONG>(pos) - (m_readLen - m_readPos);
}

ULONGLONG CFile::GetLength() const {
    RequireOpen("cannot tell length");
    struct stat st {};
    if (::fstat(m_hFile, &st) < 0)
        ThrowErrno(errno, "cannot tell length");
    return static_cast<ULONGLONG>(st.st_size);
}

void CFile::Flush() {
    RequireOpen("cannot flush");
    // EINVAL and EROFS mean the file cannot be synced at all, and are not treated as failures.
    if (::fsync(m_hFile) < 0 && errno != EINVAL && errno != EROFS)
        ThrowErrno(errno, "cannot flush");
}

void CFile::Close() {
    if (!IsOpen())
        return;
    int fd = m_hFile;
    // The handle is cleared before close so a throw still leaves the object closed; EINTR counts
    // as closed.
    m_hFile = hFileNull;
    m_readPos = m_readLen = 0;
    if (::close(fd) < 0 && errno != EINTR)
        ThrowErrno(errno, "cannot close");
}

void CFile::Abort() {
    if (IsOpen())
        ::close(m_hFile);
    m_hFile = hFileNull;
    m_readPos = m_readLen = 0;
}

std::string CFile::GetFileName() const {
    auto slash = m_strFileName.find_last_of('/');
    return slash == std::string::npos ? m_strFileName : m_strFileName.substr(slash + 1);
}
