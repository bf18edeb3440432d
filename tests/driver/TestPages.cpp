#include "TestPages.h"

#include "driver/CPageImage.h"
#include "platform/GlobalMemory.h"

#include <cstring>

HGLOBAL MakeBilevelPage(LONG width, LONG height, const std::function<bool(LONG, LONG)>& ink,
                        LONG xPelsPerMeter, LONG yPelsPerMeter) {
    HGLOBAL block = CPageImage::Create(width, height, 1, xPelsPerMeter, yPelsPerMeter);
    if (!block)
        return nullptr;
    CPageImage image(block);
    const DWORD rowSize = image.RowSize();
    for (LONG y = 0; y < height; ++y) {
        BYTE* row = image.Row(static_cast<DWORD>(height - 1 - y), rowSize);
        std::memset(row, 0xFF, rowSize);
        for (LONG x = 0; x < width; ++x)
            if (!ink(x, y))
                row[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
    }
    return block;
}

HGLOBAL MakeColourPage(LONG width, LONG height,
                       const std::function<std::array<BYTE, 3>(LONG, LONG)>& colour) {
    HGLOBAL block = CPageImage::Create(width, height, 24, 11811, 11811);
    if (!block)
        return nullptr;
    CPageImage image(block);
    const DWORD rowSize = image.RowSize();
    for (LONG y = 0; y < height; ++y) {
        BYTE* row = image.Row(static_cast<DWORD>(height - 1 - y), rowSize);
        std::memset(row, 0xA5, rowSize); // padding that must not show
        for (LONG x = 0; x < width; ++x) {
            auto rgb = colour(x, y);
            row[3 * x] = rgb[2];
            row[3 * x + 1] = rgb[1];
            row[3 * x + 2] = rgb[0];
        }
    }
    return block;
}

std::vector<BYTE> BlockBytes(HGLOBAL block) {
    std::vector<BYTE> bytes(GlobalSize(block));
    std::memcpy(bytes.data(), GlobalLock(block), bytes.size());
    GlobalUnlock(block);
    return bytes;
}
