// Temporary directory and tick count.
#pragma once

#include "platform/WinTypes.h"

extern "C" {
// Writes $TMPDIR (or /tmp/), always ending in '/', into `buffer` of `size`
// bytes. Returns its length without the NUL; when the buffer is too small,
// writes nothing and returns the size needed including the NUL.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
// Milliseconds since an arbitrary start, wrapping at 2^32.
DWORD GetTickCount();
}
