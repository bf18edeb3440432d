// Whole reads and writes on file descriptors, retried after signals, and the
// replace-a-file-atomically pattern every store of the system uses.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace vardeo {

// read(2), retried after EINTR.
ssize_t ReadSome(int fd, void* buffer, std::size_t size);

// Writes all `size` bytes; false with errno set otherwise (ENOSPC when the
// file takes no more).
bool WriteAll(int fd, const void* data, std::size_t size);

// Copies the whole of `in`, from its first byte whatever its position, to
// `out`; false with errno set on failure.
bool CopyFromStart(int in, int out);

// Reads the whole regular file at `path`, not through a link, when it holds
// at most `limit` bytes; false otherwise.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes);

// Replaces the file at `path` with `size` bytes: written to a fresh file
// beside it (mode `mode`), flushed to disk and renamed over, so a reader
// sees the old or the new contents, never a torn file. false with errno set
// on failure; the fresh file is then removed.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size,
                           mode_t mode);

} // namespace vardeo
