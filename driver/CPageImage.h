// The page image: one printed page as a complete BMP file image (file header,
// BITMAPINFOHEADER, palette, rows) in a movable global memory block, so that the
// same bytes could be written to disk as a .bmp file unchanged.
//
// Layout (little-endian): "BM" at 0, bfSize at 2, bfOffBits at 10, the 40-byte
// info header at 14, then for 1 bit per pixel the two palette entries (white,
// black), then the rows. A finished page image is bottom-up (first row in memory
// is the bottom of the page); each row is padded to a multiple of 4 bytes. In a
// bilevel image bit 0 is white and 1 black, most significant bit leftmost;
// colour pixels are blue, green, red.
//
// The static helpers create page images and compute their sizes; every size is
// computed in 64 bits and refused when it does not fit the 32-bit header fields.
// An object of the class locks a block for reading or changing its bytes and
// unlocks it when it goes; it never frees the block (the creator owns it).
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CPageImage {
public:
    // The rows of a page as the encoders read them: `top` is the top row of
    // the page and each row below it lies `stride` bytes further (negative
    // for a bottom-up image), every row padded to RowSize(width, bitCount).
    struct Rows {
        const BYTE* top = nullptr;
        std::ptrdiff_t stride = 0;
        LONG width = 0;
        LONG height = 0;
        WORD bitCount = 0;
        LONG xPelsPerMeter = 0;
        LONG yPelsPerMeter = 0;
    };

    // Byte offsets of the header fields from the start of the block.
    static constexpr SIZE_T kBfType = 0;
    static constexpr SIZE_T kBfSize = 2;
    static constexpr SIZE_T kBfOffBits = 10;
    static constexpr SIZE_T kBiSize = 14;
    static constexpr SIZE_T kBiWidth = 18;
    static constexpr SIZE_T kBiHeight = 22;
    static constexpr SIZE_T kBiPlanes = 26;
    static constexpr SIZE_T kBiBitCount = 28;
    static constexpr SIZE_T kBiSizeImage = 34;
    static constexpr SIZE_T kBiXPelsPerMeter = 38;
    static constexpr SIZE_T kBiYPelsPerMeter = 42;
    static constexpr SIZE_T kBiClrUsed = 46;
    static constexpr SIZE_T kPalette = 54;

    static constexpr WORD kSignature = 0x4D42; // "BM"
    static constexpr SIZE_T kFileHeaderSize = 14;
    static constexpr DWORD kInfoHeaderSize = 40;
    static constexpr SIZE_T kHeadersSize = kFileHeaderSize + kInfoHeaderSize; // 54
    static constexpr DWORD kPaletteEntrySize = 4;
    // Readers use this resolution when a pixels-per-metre field is 0.
    static constexpr LONG kDefaultDpi = 200;

    // The largest page the plug-in takes: pixels a side (the most a JPEG
    // can hold, for bilevel pages too, so that no page is refused only once
    // it has been captured) and bytes of pixel rows a page.
    static constexpr LONG kMaxPageSide = 65500;
    static constexpr std::uint64_t kMaxPageBytes = std::uint64_t(1) << 30;
    // Empty when a page of `width` x `height` pixels of `bitCount` bits fits
    // those limits; otherwise why not, naming the page's size, its
    // resolution (`xDpi` x `yDpi` dots per inch) and the limits.
    static std::string CheckPageLimits(LONG width, LONG height, WORD bitCount, LONG xDpi,
                                       LONG yDpi);

    // Palette entries for a depth (2 for 1 bit, 0 for 24), 0 for other depths.
    static DWORD PaletteEntries(WORD bitCount);
    // bfOffBits for a depth: 62 for 1 bit, 54 for 24.
    static DWORD PixelOffset(WORD bitCount) {
        return static_cast<DWORD>(kHeadersSize) + kPaletteEntrySize * PaletteEntries(bitCount);
    }
    // Bytes in one padded row, or 0 when the depth is not 1 or 24, the width is
    // not positive, or the row would not fit 32 bits.
    static DWORD RowSize(LONG width, WORD bitCount);
    // Bytes of all rows (biSizeImage), or 0 when any part is out of range or the
    // whole image (bfOffBits + rows) would not fit the 32-bit bfSize.
    static DWORD ImageSize(LONG width, LONG height, WORD bitCount);

    // Resolution conversions. Pixels per metre = truncate(dpi * 100 / 2.54);
    // back: round(ppm * 2.54 / 100), with 0 read as 200 dpi, so that every
    // whole dpi comes back as it went in (300 -> 11811 -> 300).
    static LONG PelsPerMeterFromDpi(LONG dpi);
    static LONG DpiFromPelsPerMeter(LONG pelsPerMeter);

    // Writes the headers (and the palette for 1 bit) for an image of this size
    // at the start of `block`, which must hold at least PixelOffset(bitCount)
    // bytes. FALSE, writing nothing, when the size is out of range.
    static BOOL WriteHeaders(BYTE* block, SIZE_T blockSize, LONG width, LONG height, WORD bitCount,
                             LONG xPelsPerMeter, LONG yPelsPerMeter);
    // A new movable page image with zeroed pixels (white for 1 bit, black for
    // 24), owned by the caller; null when the size is out of range or memory
    // cannot be had (last error ERROR_INVALID_PARAMETER or ERROR_NOT_ENOUGH_MEMORY).
    static HGLOBAL Create(LONG width, LONG height, WORD bitCount, LONG xPelsPerMeter,
                          LONG yPelsPerMeter);

    static WORD ReadWord(const BYTE* p, SIZE_T offset);
    static DWORD ReadDword(const BYTE* p, SIZE_T offset);
    static void WriteWord(BYTE* p, SIZE_T offset, WORD value);
    static void WriteDword(BYTE* p, SIZE_T offset, DWORD value);

    // Locks `block` (null or an invalid handle leaves the object empty).
    explicit CPageImage(HGLOBAL block);
    ~CPageImage();
    CPageImage(const CPageImage&) = delete;
    CPageImage& operator=(const CPageImage&) = delete;

    BYTE* Data() const { return m_pData; }
    SIZE_T BlockSize() const { return m_nBlockSize; }

    // The block starts with "BM".
    BOOL IsBitmap() const;
    // The headers describe a page image that lies wholly inside the block:
    // "BM", depth 1 or 24 with one plane, positive width and height, bfOffBits
    // past the headers and palette, biSizeImage at least height rows of the
    // padded row size, and bfOffBits + biSizeImage within the block. Readers
    // check this before touching a pixel.
    BOOL IsValid() const;

    LONG Width() const { return static_cast<LONG>(ReadDword(m_pData, kBiWidth)); }
    LONG Height() const { return static_cast<LONG>(ReadDword(m_pData, kBiHeight)); }
    WORD Planes() const { return ReadWord(m_pData, kBiPlanes); }
    WORD BitCount() const { return ReadWord(m_pData, kBiBitCount); }
    DWORD SizeImage() const { return ReadDword(m_pData, kBiSizeImage); }
    DWORD OffBits() const { return ReadDword(m_pData, kBfOffBits); }
    LONG XPelsPerMeter() const { return static_cast<LONG>(ReadDword(m_pData, kBiXPelsPerMeter)); }
    LONG YPelsPerMeter() const { return static_cast<LONG>(ReadDword(m_pData, kBiYPelsPerMeter)); }
    // Padded row size of this image's width and depth.
    DWORD RowSize() const { return RowSize(Width(), BitCount()); }
    // Row `index` in memory order (0 is the bottom row of a finished page),
    // `stride` bytes apart; only for a valid image and index < Height().
    BYTE* Row(DWORD index, DWORD stride) const {
        return m_pData + OffBits() + static_cast<SIZE_T>(index) * stride;
    }
    // The rows of a finished page image (bottom-up); only for a valid image.
    Rows PageRows() const;
    // The rows of a page being captured, which are stored top row first; only
    // for a valid image.
    Rows CapturedRows() const;

private:
    HGLOBAL m_hBlock = nullptr;
    BYTE* m_pData = nullptr;
    SIZE_T m_nBlockSize = 0;
};
