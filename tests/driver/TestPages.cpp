/*
 * Builds page images for the encoder tests. MakePage allocates a block through CPageImage, fills
 * every row with a padding byte, then lets a callback draw it. The callback's y counts from the
 * top, while the stored rows run bottom first.
 */
#include "TestPages.h"

#include "driver/CPageImage.h"

#include <cstring>

namespace {

// A page image whose rows, top first, are set to `padding` and then drawn by
// fill(row, y).
HGLOBAL MakePage(LONG width, LONG height, WORD bitCount, LONG xPelsPerMeter, LONG yPelsPerMeter,
                 BYTE padding, const std::function<void(BYTE*, LONG)>& fill) {
    HGLOBAL block = CPageImage::Create(width, height, bitCount, xPelsPerMeter, yPelsPerMeter);
    if (!block)
        return nullptr;
    CPageImage image(block);
    const DWORD rowSize = image.RowSize();
    for (LONG y = 0; y < height; ++y) {
        // Stored rows run bottom first: with height 4, y = 0 is stored row 3.
        BYTE* row = image.Row(static_cast<DWORD>(height - 1 - y), rowSize);
        std::memset(row, padding, rowSize);
        fill(row, y);
    }
    return block;
}

} // namespace

HGLOBAL MakeBilevelPage(LONG width, LONG height, const std::function<bool(LONG, LONG)>& ink,
                        LONG xPelsPerMeter, LONG yPelsPerMeter) {
    // Starts from all ones and clears each pixel without ink. For example, x = 10 clears bit 0x20
    // of byte 1. Bits past the width stay 1.
    return MakePage(width, height, 1, xPelsPerMeter, yPelsPerMeter, 0xFF, [&](BYTE* row, LONG y) {
        for (LONG x = 0; x < width; ++x)
            if (!ink(x, y))
                row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
    });
}

HGLOBAL MakeColourPage(LONG width, LONG height,
                       const std::function<std::array<BYTE, 3>(LONG, LONG)>& colour,
                       LONG xPelsPerMeter, LONG yPelsPerMeter) {
    return MakePage(width, height, 24, xPelsPerMeter, yPelsPerMeter, 0xA5, [&](BYTE* row, LONG y) {
        for (LONG x = 0; x < width; ++x) {
            auto rgb = colour(x, y);
            // Stored in blue, green, red order, while colour() returns red, green, blue.
            row[3 * x] = rgb[2];
            row[3 * x + 1] = rgb[1];
            row[3 * x + 2] = rgb[0];
        }
    });
}
