// The calling thread's last-error code, as entry points report it to their host.
#pragma once

#include "platform/WinTypes.h"

extern "C" {
void SetLastError(DWORD code);
DWORD GetLastError();
}
