// The calling thread's last-error code, as entry points report it to their host,
// and the words that may go with it.
#pragma once

#include "platform/WinTypes.h"

#include <string>

extern "C" {
void SetLastError(DWORD code);
DWORD GetLastError();
}

// Sets the last error together with a message that says in words what failed
// (a page size, a library's own text), for a host that shows failures to a
// user: the code alone cannot carry them. Any later SetLastError clears the
// message, so it never outlives the failure it describes.
void SetLastErrorMessage(DWORD code, std::string message);
// The message set with the current last error; empty when there is none.
std::string GetLastErrorMessage();

// The system error code for an errno value, as a file or directory operation
// reports it. A missing file or directory (ENOENT) is ERROR_PATH_NOT_FOUND:
// every caller meets it for a directory that is not there (a job, temporary
// or key directory); a name the system must report as absent, such as a
// missing registry key, is answered before any call that sets errno.
DWORD ErrorFromErrno(int err);

// Sets the last error and returns FALSE: how a failing entry point ends.
inline BOOL FailWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}

// The same with the words that say why.
inline BOOL FailWith(DWORD code, std::string message) {
    SetLastErrorMessage(code, std::move(message));
    return FALSE;
}
