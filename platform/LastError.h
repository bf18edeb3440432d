// The calling thread's last-error code, as entry points report it to their host.
#pragma once

#include "platform/WinTypes.h"

extern "C" {
void SetLastError(DWORD code);
DWORD GetLastError();
}

// Sets the last error and returns FALSE: how a failing entry point ends.
inline BOOL FailWith(DWORD code) {
    SetLastError(code);
    return FALSE;
}
