// Encodes a colour page image (see CPageImage) as a baseline JPEG: three
// components, quality 70, the top of the page first.
//
// Returns a new movable global memory block holding exactly the JPEG data,
// which the caller frees with GlobalFree; null when the block does not start
// with "BM", is not a complete 24-bit page image, when libjpeg fails (its fatal
// errors never end the process) or when memory cannot be had. Nothing is left
// allocated on failure. The page image is only read: its bytes stay as they were.
// Keeps no state, so pages may be encoded on several threads at once.
#pragma once

#include "platform/WinTypes.h"

constexpr int kJpegQuality = 70;

HGLOBAL EncodeJpeg(HGLOBAL hPageImage);
