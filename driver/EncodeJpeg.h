// Encodes a colour page as a baseline JPEG: three components, quality 70, the
// top of the page first.
//
// Both forms return a new movable global memory block holding exactly the
// JPEG data, which the caller frees with GlobalFree; null when libjpeg fails
// (its fatal errors never end the process; last error ERROR_INVALID_PARAMETER)
// or when memory cannot be had (ERROR_NOT_ENOUGH_MEMORY). Nothing is left
// allocated on failure. The pixels are only read: they stay as they were.
// Keeps no state, so pages may be encoded on several threads at once.
#pragma once

#include "driver/CPageImage.h"

constexpr int kJpegQuality = 70;

// A page image (see CPageImage); null also when the block does not start with
// "BM" or is not a complete 24-bit page image.
HGLOBAL EncodeJpeg(HGLOBAL hPageImage);
// 24-bit rows, blue-green-red (see CPageImage::Rows).
HGLOBAL EncodeJpegRows(const CPageImage::Rows& rows);
