// Movable memory blocks referred to by handle.
//
// A handle stays the same for the block's life while the memory behind it may
// move on GlobalReAlloc; callers reach the bytes between GlobalLock and
// GlobalUnlock. Handles are checked against a table: an unknown or freed
// handle is reported with ERROR_INVALID_HANDLE and never dereferenced.
#pragma once

#include "platform/WinTypes.h"

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

extern "C" {
// A new block of `bytes` bytes, or null (last error ERROR_NOT_ENOUGH_MEMORY).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Resizes the block. With GMEM_MOVEABLE the block may move even while locked;
// without it a locked block can only shrink. Bytes added are zeroed with
// GMEM_ZEROINIT. Returns the same handle, or null on failure (the block is kept).
HGLOBAL GlobalReAlloc(HGLOBAL block, SIZE_T bytes, UINT flags);
// Pointer to the bytes, counting one more lock; null for an invalid handle.
LPVOID GlobalLock(HGLOBAL block);
// Counts one lock less; TRUE while the block is still locked.
BOOL GlobalUnlock(HGLOBAL block);
// The block's size in bytes; 0 for an invalid handle.
SIZE_T GlobalSize(HGLOBAL block);
// Frees the block: null on success, the handle itself on failure.
HGLOBAL GlobalFree(HGLOBAL block);
// The handle of the live block whose bytes start at `memory` (a pointer that
// GlobalLock gave out); null with ERROR_INVALID_HANDLE when there is none.
HGLOBAL GlobalHandle(LPCVOID memory);
}
