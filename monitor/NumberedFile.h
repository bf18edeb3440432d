// Numbered documents in a directory: "1.pdf", "2.pdf", ...
//
// The next number follows the rule that job files follow as well
// (jobs/NumberedNames.h): 1 + the largest number read, as atoi reads it, at
// the start of the names ending in ".pdf" (any letter case) that are not
// directories; 1 when there is none. Names written with leading zeros (a job
// file "00000009.pdf") count with their value.
//
// Placing a document never replaces anything: the target is created
// exclusively, and when its name is taken (by a directory the scan skipped,
// or by a file that another program made meanwhile) the next number is tried.
#pragma once

#include "jobs/NumberedNames.h"
#include "platform/WinTypes.h"

#include <string>

namespace numbered {

// "<dir><n>.pdf"; `dir` ends with '/'.
std::string NameFor(const std::string& dir, ULONG n);

} // namespace numbered

// The number for the next document in `directory` (which ends with '/');
// 0 when the directory already holds kMaxNumber. A directory that cannot be
// read gives 1.
ULONG NextSaveNumber(const std::string& directory);

// Copies the regular file open as `sourceFd` (from its start, whatever the
// descriptor's position) into `directory` (ending with '/') as the next
// numbered document, mode 0600. Returns the new file's path. Throws
// CFileException when no copy could be made; a partial copy is removed.
std::string CopyToNumberedFile(int sourceFd, const std::string& directory);

// Moves `name` from the directory open as `fromDirFd` into the directory
// open as `toDirFd` (spelled `toDirectory`, ending with '/') as the next
// numbered document, without replacing anything. Within one file system the
// file is renamed; across file systems it is copied and then removed.
// Returns the new path; throws CFileException (the file stays where it was).
std::string MoveToNumberedFile(int fromDirFd, const std::string& name, int toDirFd,
                               const std::string& toDirectory);
