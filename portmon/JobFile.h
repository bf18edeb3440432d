// The port monitor's side of a job file (see jobs/CJobDirectory.h): started
// unfinished in the user's private job directory, filled by WritePort, and
// given its job file name "%08lu.pdf" (the next number) only once the job has
// ended and its bytes are on disk.
#pragma once

#include "platform/WinTypes.h"

#include <memory>

class CFile;

// Creates an unfinished job file in `directory` (the job directory, ending
// in '/'), made private to this user when missing, after clearing away what
// writers that were cut off left there. Its path goes to `path` (at most
// `pathBytes` bytes with its NUL). Null with `error` set on failure.
std::unique_ptr<CFile> StartJobFile(const char* directory, char* path, std::size_t pathBytes,
                                    DWORD& error);

// Flushes the unfinished job file `file` at `path` to disk and gives it its
// job file name, which replaces `path`; the file is then closed. FALSE with
// `error` set when the file could not be finished (it is then removed).
BOOL FinishJobFile(CFile& file, char* path, std::size_t pathBytes, DWORD& error);
