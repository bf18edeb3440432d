// The next-number rule that job files ("00000012.pdf") and saved documents
// ("12.pdf") share: 1 + the largest number that atoi reads at the start of
// the names ending in ".pdf" in a directory, skipping directories; 1 when
// there is none.
//
// - The extension is matched in any letter case, as the "*.pdf" search of
//   the system this rule comes from matches it: "50.PDF" counts.
// - A link counts unless it leads to a directory, as a directory link is a
//   directory to that search.
// - Numbers are 32-bit unsigned, as the "%lu" names are: a longer number
//   counts as kMaxNumber, a negative one as 0.
// - A job directory counts only this user's own regular files (no link, no
//   FIFO, no device), so nothing but a job file of the user's own can move
//   or block the numbering of the user's jobs.
#pragma once

#include "platform/WinTypes.h"

namespace numbered {

// The largest number a file is given.
constexpr ULONG kMaxNumber = 0xFFFFFFFFu;
// How many taken names are stepped over before giving up.
constexpr int kMaxTakenNames = 1000;

enum class Counted {
    AllButDirectories, // saved documents: whatever else a directory holds
    OwnRegularFiles,   // job files: regular files of the effective user, links not followed
};

// Reads a name's leading number as atoi does (blanks, a sign, digits); 0
// when it has none. Saturates at kMaxNumber; negative numbers read as 0.
ULONG LeadingNumber(const char* name);

// True when `name` ends in ".pdf", in any letter case.
bool HasPdfExtension(const char* name);

// The number for the next file in the directory open as `dirFd`; 0 when the
// directory already holds kMaxNumber. A directory that cannot be read gives 1.
ULONG NextNumber(int dirFd, Counted which);

// The number to try after `n` was taken; 0 once there is none.
inline ULONG After(ULONG n) {
    return n == kMaxNumber ? 0 : n + 1;
}

} // namespace numbered
