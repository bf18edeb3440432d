/*
 * Writes a rendered document either to standard output or to a temporary file that replaces the
 * target only on Commit. Open resolves the target, refuses non-regular files and the input itself,
 * picks the final mode and creates the temporary; Write collects bytes that Flush writes out;
 * Commit flushes, sets the mode, closes and renames. The first write error is kept, after which
 * Write and Flush do nothing, and the destructor unlinks an uncommitted temporary.
 */
#include "hosts/cli/CRenderOutput.h"

#include "platform/FdIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

CRenderOutput::~CRenderOutput() {
    if (!m_committed && !m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

void CRenderOutput::Failed(int error) {
    m_error = std::string("cannot be written: ") + std::strerror(error);
}

bool CRenderOutput::Open(const std::string& output, const std::string& input) {
    m_buffer.reserve(kBufferBytes);
    if (output == "-") {
        m_shownName = "standard output";
        m_out = STDOUT_FILENO;
        return true;
    }
    m_shownName = output;
    std::error_code ec;
    fs::path target = fs::weakly_canonical(fs::absolute(output, ec), ec);
    if (ec) {
        Failed(ec.value());
        return false;
    }
    struct stat targetStat {};
    const bool exists = ::stat(target.c_str(), &targetStat) == 0;
    if (!exists && errno != ENOENT) {
        Failed(errno);
        return false;
    }
    if (exists && !S_ISREG(targetStat.st_mode)) {
        m_error = "is not a regular file (\"-\" writes to standard output)";
        return false;
    }
    struct stat inputStat {};
    if (exists && ::stat(input.c_str(), &inputStat) == 0 && inputStat.st_dev == targetStat.st_dev &&
        inputStat.st_ino == targetStat.st_ino) {
        m_error = "is the input file";
        return false;
    }
    if (exists) {
        m_mode = targetStat.st_mode & 07777;
    } else {
        // umask can only be read by setting it, so it is set to 0 and at once restored.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        m_mode = 0666 & ~mask;
    }
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp makes the file 0600 beside the target, so the rename stays within one file system.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        Failed(errno);
        return false;
    }
    m_fd.Reset(fd);
    m_temporary = pattern;
    m_target = target.string();
    m_out = fd;
    return true;
}

bool CRenderOutput::Flush() {
    if (m_writeError)
        return false;
    if (!m_buffer.empty() && !vardeo::WriteAll(m_out, m_buffer.data(), m_buffer.size())) {
        m_writeError = errno;
        Failed(m_writeError);
        return false;
    }
    m_buffer.clear();
    return true;
}

DWORD CRenderOutput::Write(const BYTE* data, DWORD size) {
    if (m_writeError)
        return 0;
    // A block that would overflow the buffer flushes it first: with 60 KiB held, 8 more flush the
    // 60 and then buffer the 8.
    if (m_buffer.size() + size > kBufferBytes && !Flush())
        return 0;
    // Blocks of kBufferBytes or more go straight out after that flush, so byte order holds.
    if (size >= kBufferBytes) {
        if (!vardeo::WriteAll(m_out, data, size)) {
            m_writeError = errno;
            Failed(m_writeError);
            return 0;
        }
        return size;
    }
    m_buffer.insert(m_buffer.end(), data, data + size);
    return size;
}

bool CRenderOutput::Commit() {
    if (!Flush())
        return false;
    if (m_target.empty())
        return true;
    // The mode is set while the descriptor is still open, then the close is checked before the
    // rename.
    if (::fchmod(m_fd.Get(), m_mode) < 0 || !m_fd.Close()) {
        Failed(errno);
        return false;
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) < 0) {
        Failed(errno);
        return false;
    }
    m_committed = true;
    return true;
}
