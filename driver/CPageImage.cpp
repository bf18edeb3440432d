/*
 * Computes the sizes and header fields of BMP page images, creates them in global memory and reads
 * them back through a locked view. Each size goes through the 64-bit RowBytes and comes back as 0
 * when it would not fit a 32-bit field, so callers test for 0 rather than a wrapped value. Create
 * sizes and allocates a block, then WriteHeaders fills its headers. A CPageImage locks a block on
 * construction and unlocks it on destruction; its accessors read fields byte by byte,
 * little-endian, so the unaligned offsets 2 and 10 read the same on any host. IsValid is the check
 * to pass before PageRows or CapturedRows point into the pixels.
 */
#include "driver/CPageImage.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The largest value a 32-bit header field holds.
constexpr std::uint64_t kMaxField = std::numeric_limits<DWORD>::max();

// Bytes of one padded row in 64 bits, 0 for a depth other than 1 or 24.
std::uint64_t RowBytes(LONG width, WORD bitCount) {
    // A width that is not positive gives 0, the same answer as a bad depth, so callers test a
    // single value.
    if (width <= 0)
        return 0;
    auto w = static_cast<std::uint64_t>(width);
    switch (bitCount) {
    case 1:
        // Whole 32-bit units of 4 bytes: a width of 1700 gives (1700 + 31) / 32 = 53 units, 212
        // bytes.
        return (w + 31) / 32 * 4;
    case 24:
        // Three bytes a pixel rounded up to 4: 1700 pixels give 5100 bytes, 1701 give 5103, padded
        // to 5104.
        return (w * 3 + 3) / 4 * 4;
    default:
        return 0;
    }
}

} // namespace

DWORD CPageImage::PaletteEntries(WORD bitCount) {
    return bitCount == 1 ? 2 : 0;
}

DWORD CPageImage::RowSize(LONG width, WORD bitCount) {
    std::uint64_t row = RowBytes(width, bitCount);
    return row > kMaxField ? 0 : static_cast<DWORD>(row);
}

DWORD CPageImage::ImageSize(LONG width, LONG height, WORD bitCount) {
    std::uint64_t row = RowBytes(width, bitCount);
    if (row == 0 || height <= 0)
        return 0;
    // row < 2^33 and height < 2^31, so the product cannot wrap 64 bits.
    std::uint64_t bytes = row * static_cast<std::uint64_t>(height);
    // bfSize holds the rows plus the headers: 1700 x 2200 at 1 bit gives 212 * 2200 = 466400
    // bytes, bfSize 466462.
    if (bytes + PixelOffset(bitCount) > kMaxField)
        return 0;
    return static_cast<DWORD>(bytes);
}

LONG CPageImage::PelsPerMeterFromDpi(LONG dpi) {
    // Truncated: 300 dpi gives 11811.02, stored as 11811.
    return static_cast<LONG>(static_cast<double>(dpi) * 100.0 / 2.54);
}

LONG CPageImage::DpiFromPelsPerMeter(LONG pelsPerMeter) {
    if (pelsPerMeter == 0)
        return kDefaultDpi;
    // Rounded, not truncated after adding 0.01: the pixels per metre were
    // truncated on the way in, which can lose up to 0.0254 dpi, so truncation
    // would read 72, 75, 96 or 150 dpi back as one less (11811 and 7874 give
    // 300 and 200 either way).
    return static_cast<LONG>(std::lround(static_cast<double>(pelsPerMeter) * 2.54 / 100.0));
}

WORD CPageImage::ReadWord(const BYTE* p, SIZE_T offset) {
    // Assembled little-endian regardless of the host's byte order or alignment.
    return static_cast<WORD>(p[offset] | (p[offset + 1] << 8));
}

DWORD CPageImage::ReadDword(const BYTE* p, SIZE_T offset) {
    return static_cast<DWORD>(p[offset]) | (static_cast<DWORD>(p[offset + 1]) << 8) |
           (static_cast<DWORD>(p[offset + 2]) << 16) | (static_cast<DWORD>(p[offset + 3]) << 24);
}

void CPageImage::WriteWord(BYTE* p, SIZE_T offset, WORD value) {
    p[offset] = static_cast<BYTE>(value);
    p[offset + 1] = static_cast<BYTE>(value >> 8);
}

void CPageImage::WriteDword(BYTE* p, SIZE_T offset, DWORD value) {
    for (int i = 0; i < 4; ++i)
        p[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

BOOL CPageImage::WriteHeaders(BYTE* block, SIZE_T blockSize, LONG width, LONG height, WORD bitCount,
                              LONG xPelsPerMeter, LONG yPelsPerMeter) {
    DWORD sizeImage = ImageSize(width, height, bitCount);
    DWORD offBits = PixelOffset(bitCount);
    // Only the headers are written, so the block need not hold the pixels; on FALSE no byte has
    // been touched.
    if (!block || sizeImage == 0 || blockSize < offBits)
        return FALSE;
    // Zeroed first so the fields not written below (compression and the rest) read 0.
    std::memset(block, 0, offBits);
    WriteWord(block, kBfType, kSignature);
    WriteDword(block, kBfSize, offBits + sizeImage);
    WriteDword(block, kBfOffBits, offBits);
    WriteDword(block, kBiSize, kInfoHeaderSize);
    WriteDword(block, kBiWidth, static_cast<DWORD>(width));
    // A positive height marks the image bottom-up in BMP.
    WriteDword(block, kBiHeight, static_cast<DWORD>(height));
    WriteWord(block, kBiPlanes, 1);
    WriteWord(block, kBiBitCount, bitCount);
    WriteDword(block, kBiSizeImage, sizeImage);
    WriteDword(block, kBiXPelsPerMeter, static_cast<DWORD>(xPelsPerMeter));
    WriteDword(block, kBiYPelsPerMeter, static_cast<DWORD>(yPelsPerMeter));
    if (bitCount == 1) {
        WriteDword(block, kBiClrUsed, 2);
        // Entry 0 white, entry 1 black, as blue, green, red, reserved; a 0 bit is white.
        static constexpr BYTE kPaletteBytes[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        std::memcpy(block + kPalette, kPaletteBytes, sizeof kPaletteBytes);
    }
    return TRUE;
}

HGLOBAL CPageImage::Create(LONG width, LONG height, WORD bitCount, LONG xPelsPerMeter,
                           LONG yPelsPerMeter) {
    DWORD sizeImage = ImageSize(width, height, bitCount);
    // Only this failure sets the last error here; a failed GlobalAlloc leaves its own.
    if (sizeImage == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // ImageSize already kept offset plus rows within 32 bits.
    SIZE_T total = static_cast<SIZE_T>(PixelOffset(bitCount)) + sizeImage;
    // GMEM_ZEROINIT zeroes the pixels: palette index 0 (white) at 1 bit, black at 24.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
    if (!block)
        return nullptr;
    auto* data = static_cast<BYTE*>(GlobalLock(block));
    WriteHeaders(data, total, width, height, bitCount, xPelsPerMeter, yPelsPerMeter);
    // Handed back unlocked; the caller locks it through a CPageImage.
    GlobalUnlock(block);
    return block;
}

CPageImage::CPageImage(HGLOBAL block) {
    if (!block)
        return;
    // When the lock fails m_hBlock stays null, so the destructor unlocks nothing and IsBitmap
    // reads FALSE.
    m_pData = static_cast<BYTE*>(GlobalLock(block));
    if (m_pData) {
        m_hBlock = block;
        // GlobalSize may be more than was asked for; IsValid measures against this size.
        m_nBlockSize = GlobalSize(block);
    }
}

CPageImage::~CPageImage() {
    if (m_hBlock)
        GlobalUnlock(m_hBlock);
}

std::string CPageImage::CheckPageLimits(LONG width, LONG height, WORD bitCount, LONG xDpi,
                                        LONG yDpi) {
    // A negative height counts as no rows; a bad depth gives 0 bytes, so only the sides are
    // checked then.
    const std::uint64_t bytes =
        RowBytes(width, bitCount) * static_cast<std::uint64_t>(height > 0 ? height : 0);
    // A 24-bit page of 10000 x 14000 pixels needs 30000 * 14000 = 420000000 bytes, under the 1 GiB
    // limit.
    if (width <= kMaxPageSide && height <= kMaxPageSide && bytes <= kMaxPageBytes)
        return {};
    constexpr double kMiB = 1024.0 * 1024.0;
    char text[256];
    // Text longer than the buffer is cut short by snprintf.
    std::snprintf(text, sizeof text,
                  "a page of %ld x %ld pixels at %ld x %ld dpi (%.0f MiB) is larger than the "
                  "limit of %ld pixels a side and %.0f MiB a page",
                  static_cast<long>(width), static_cast<long>(height), static_cast<long>(xDpi),
                  static_cast<long>(yDpi), static_cast<double>(bytes) / kMiB,
                  static_cast<long>(kMaxPageSide), static_cast<double>(kMaxPageBytes) / kMiB);
    return text;
}

BOOL CPageImage::IsBitmap() const {
    // The block must hold 2 bytes before the signature is read.
    return m_pData && m_nBlockSize >= 2 && ReadWord(m_pData, kBfType) == kSignature;
}

BOOL CPageImage::IsValid() const {
    // The 54 header bytes must be present before any field is read.
    if (!IsBitmap() || m_nBlockSize < kHeadersSize)
        return FALSE;
    WORD bitCount = BitCount();
    DWORD sizeImage = ImageSize(Width(), Height(), bitCount);
    // ImageSize gives 0 for a bad depth and for a height or width that is not positive, so a
    // top-down image (negative height) is refused here.
    if (Planes() != 1 || sizeImage == 0)
        return FALSE;
    DWORD offBits = OffBits();
    // A larger biSizeImage or a bfOffBits past the palette is accepted; the test below then bounds
    // both by the block.
    if (offBits < PixelOffset(bitCount) || SizeImage() < sizeImage)
        return FALSE;
    // Summed in 64 bits so a large biSizeImage cannot wrap past the block's end.
    return static_cast<std::uint64_t>(offBits) + SizeImage() <= m_nBlockSize;
}

CPageImage::Rows CPageImage::PageRows() const {
    Rows rows = CapturedRows();
    // Bottom-up: the top of the page is the last row in memory.
    rows.top += (rows.height - 1) * rows.stride;
    rows.stride = -rows.stride;
    return rows;
}

CPageImage::Rows CPageImage::CapturedRows() const {
    Rows rows;
    rows.width = Width();
    rows.height = Height();
    rows.bitCount = BitCount();
    rows.xPelsPerMeter = XPelsPerMeter();
    rows.yPelsPerMeter = YPelsPerMeter();
    // The stride comes from the width and depth, not from biSizeImage, so bytes past the last row
    // are ignored.
    rows.stride = static_cast<std::ptrdiff_t>(RowSize());
    rows.top = m_pData + OffBits();
    return rows;
}
