// Job files: "%s%08lu.pdf" in the job directory, numbered 1 + the largest
// number that atoi reads at the start of the "*.pdf" names there (directories
// skipped), 1 when there is none.
//
// Several ports may start jobs at the same moment and compute the same number.
// A job file is therefore created exclusively (a new file only, no link
// followed, mode 0600); when the name is taken the next number is tried, so two
// jobs never share a file and numbers keep rising.
#pragma once

#include "platform/WinTypes.h"

#include <memory>
#include <string>

class CFile;

// Largest number a job file gets; beyond it no job file is made.
constexpr unsigned long long kMaxJobNumber = 0xFFFFFFFFull;
// Names tried after the scan before giving up (others keep taking them).
constexpr int kJobFileAttempts = 1000;

// 1 + the largest leading number of the "*.pdf" entries in `directory` that
// are not directories; 1 when there is none (or the directory cannot be read).
unsigned long long NextJobNumber(const std::string& directory);

// The atoi reading of `name`: optional blanks and sign, then digits; no digits
// reads 0. Saturates instead of overflowing.
long long LeadingNumber(const char* name);

// The system error code for an errno value of a job file operation.
DWORD ErrorFromErrno(int err);

// Creates the next job file in `directory` (which ends in '/'); the path is
// written to `path` (at most `pathBytes` bytes with its NUL). On failure
// returns null with `error` set to a system error code.
std::unique_ptr<CFile> CreateJobFile(const std::string& directory, char* path,
                                     std::size_t pathBytes, DWORD& error);
