/*
 * Checks CPageImage, which lays out a BMP file (file header, 40-byte info header, a two-entry
 * palette for 1-bit images, then padded rows) in a global-memory block. The static helpers
 * RowSize, PixelOffset and ImageSize give the layout that Create allocates and fills. An instance
 * wraps a block without owning it, so each test frees the block itself after the wrapper's scope
 * closes. IsBitmap only looks for a readable "BM" block, while IsValid also checks that every
 * header field stays inside the block.
 */
#include "driver/CPageImage.h"

#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// One width and bit count with the row stride and pixel offset they must give.
struct SizeCase {
    LONG width;
    WORD bitCount;
    DWORD rowSize;
    DWORD offBits;
};

TEST(PageImage, RowSizesArePaddedToFourBytes) {
    // Rows round up to whole 4-byte words: 2480 one-bit pixels are 310 bytes, so 312, and 2481
    // colour pixels are 7443 bytes, so 7444. The offset is 54 header bytes, plus 8 palette bytes
    // for bilevel.
    const SizeCase cases[] = {
        {2480, 1, 312, 62},   {1700, 1, 216, 62}, {1, 1, 4, 62},   {32, 1, 4, 62},  {33, 1, 8, 62},
        {2481, 24, 7444, 54}, {1, 24, 4, 54},     {4, 24, 12, 54}, {5, 24, 16, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.bitCount);
        EXPECT_EQ(CPageImage::RowSize(c.width, c.bitCount), c.rowSize);
        EXPECT_EQ(CPageImage::PixelOffset(c.bitCount), c.offBits);
    }
}

TEST(PageImage, CreateWritesBilevelHeadersAndPalette) {
    HGLOBAL block = CPageImage::Create(2480, 128, 1, CPageImage::PelsPerMeterFromDpi(300),
                                       CPageImage::PelsPerMeterFromDpi(300));
    ASSERT_NE(block, nullptr);
    // The block holds exactly the headers, the palette and 128 rows of 312 bytes, with no slack.
    ASSERT_EQ(GlobalSize(block), 62u + 128u * 312u);
    {
        CPageImage image(block);
        const BYTE* p = image.Data();
        EXPECT_EQ(std::memcmp(p, "BM", 2), 0);
        EXPECT_EQ(CPageImage::ReadDword(p, 2), 62u + 128u * 312u);
        EXPECT_EQ(CPageImage::ReadDword(p, 10), 62u);
        EXPECT_EQ(CPageImage::ReadDword(p, 14), 40u);
        EXPECT_EQ(CPageImage::ReadDword(p, 18), 2480u);
        EXPECT_EQ(CPageImage::ReadDword(p, 22), 128u);
        EXPECT_EQ(CPageImage::ReadWord(p, 26), 1u);
        EXPECT_EQ(CPageImage::ReadWord(p, 28), 1u);
        EXPECT_EQ(CPageImage::ReadDword(p, 30), 0u);
        EXPECT_EQ(CPageImage::ReadDword(p, 34), 128u * 312u);
        EXPECT_EQ(CPageImage::ReadDword(p, 38), 11811u);
        EXPECT_EQ(CPageImage::ReadDword(p, 42), 11811u);
        // Two colours used, matching the white-then-black palette checked next.
        EXPECT_EQ(CPageImage::ReadDword(p, 46), 2u);
        const BYTE palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(p + 54, palette, 8), 0);
        EXPECT_TRUE(image.IsValid());
        // Row 0 starts right at bfOffBits.
        EXPECT_EQ(image.Row(0, 312), p + 62);
    }
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(PageImage, CreateColourHasNoPalette) {
    // Zero resolutions are accepted by Create.
    HGLOBAL block = CPageImage::Create(2481, 3, 24, 0, 0);
    ASSERT_NE(block, nullptr);
    {
        CPageImage image(block);
        EXPECT_EQ(image.OffBits(), 54u);
        EXPECT_EQ(image.SizeImage(), 3u * 7444u);
        EXPECT_EQ(CPageImage::ReadDword(image.Data(), CPageImage::kBiClrUsed), 0u);
        EXPECT_EQ(GlobalSize(block), 54u + 3u * 7444u);
        EXPECT_TRUE(image.IsValid());
    }
    GlobalFree(block);
}

TEST(PageImage, ResolutionConvertsBothWays) {
    // 300 dpi is 300 / 0.0254 ≈ 11811.02, kept as 11811 pixels a metre.
    EXPECT_EQ(CPageImage::PelsPerMeterFromDpi(300), 11811);
    EXPECT_EQ(CPageImage::PelsPerMeterFromDpi(200), 7874);
    EXPECT_EQ(CPageImage::DpiFromPelsPerMeter(11811), 300);
    EXPECT_EQ(CPageImage::DpiFromPelsPerMeter(7874), 200);
    // A zero resolution reads back as 200 dpi rather than 0.
    EXPECT_EQ(CPageImage::DpiFromPelsPerMeter(0), 200);
    for (LONG dpi : {72, 75, 96, 100, 150, 240, 360, 600, 720, 1200, 2400})
        EXPECT_EQ(CPageImage::DpiFromPelsPerMeter(CPageImage::PelsPerMeterFromDpi(dpi)), dpi)
            << dpi;
}

TEST(PageImage, SizesThatDoNotFitAreRefused) {
    struct Case {
        LONG width, height;
        WORD bitCount;
    };
    // Zero or negative sides, bit counts other than 1 or 24, and sizes whose bytes overflow 32
    // bits. The last case has rows of 8192 bytes and 524288 rows, exactly 4 GiB.
    const Case cases[] = {
        {0, 1, 1},
        {1, 0, 1},
        {-5, 10, 24},
        {10, -5, 1},
        {10, 10, 8},
        {10, 10, 32},
        {INT_MAX, INT_MAX, 24},
        {INT_MAX, 2, 24},
        {100000, 100000, 24},
        {65536, 65536 * 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.bitCount);
        EXPECT_EQ(CPageImage::ImageSize(c.width, c.height, c.bitCount), 0u);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CPageImage::Create(c.width, c.height, c.bitCount, 0, 0), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The largest image whose bfSize still fits 32 bits is accepted by the size check.
    const LONG rows = static_cast<LONG>((0xFFFFFFFFull - 62) / 8192);
    EXPECT_EQ(CPageImage::ImageSize(65536, rows, 1), static_cast<DWORD>(rows) * 8192u);
    EXPECT_EQ(CPageImage::ImageSize(65536, rows + 1, 1), 0u);
}

// A valid bilevel image with one header field broken at a time.
TEST(PageImage, IsValidRefusesHeadersThatReachOutsideTheBlock) {
    struct Case {
        const char* name;
        SIZE_T offset;
        DWORD value;
        bool word;
    };
    // For the 40 x 16 image the stride is 8 bytes and sizeImage is 128. So 17 rows, a sizeImage of
    // 120 and an offset of 58 (inside the palette at 54 to 61) each fail IsValid.
    const Case cases[] = {
        {"signature", CPageImage::kBfType, 0x4D43, true},
        {"bit count", CPageImage::kBiBitCount, 8, true},
        {"24 bits in a 1-bit block", CPageImage::kBiBitCount, 24, true},
        {"planes", CPageImage::kBiPlanes, 2, true},
        {"width 0", CPageImage::kBiWidth, 0, false},
        {"negative height", CPageImage::kBiHeight, static_cast<DWORD>(-16), false},
        {"height beyond the block", CPageImage::kBiHeight, 17, false},
        {"size image too small", CPageImage::kBiSizeImage, 15 * 8, false},
        {"offset into the palette", CPageImage::kBfOffBits, 58, false},
        {"offset beyond the block", CPageImage::kBfOffBits, 0xFFFFFFF0u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh block for each case, so only one field is broken at a time.
        HGLOBAL block = CPageImage::Create(40, 16, 1, 0, 0);
        ASSERT_NE(block, nullptr);
        {
            CPageImage image(block);
            EXPECT_TRUE(image.IsValid());
            if (c.word)
                CPageImage::WriteWord(image.Data(), c.offset, static_cast<WORD>(c.value));
            else
                CPageImage::WriteDword(image.Data(), c.offset, c.value);
            EXPECT_FALSE(image.IsValid());
        }
        GlobalFree(block);
    }
}

TEST(PageImage, ShortOrMissingBlocksAreNotBitmaps) {
    HGLOBAL tiny = GlobalAlloc(GMEM_MOVEABLE, 1);
    HGLOBAL header = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20);
    std::memcpy(GlobalLock(header), "BM", 2);
    GlobalUnlock(header);
    {
        // A null handle and a 1-byte block are not bitmaps. A 20-byte block starting with "BM"
        // passes IsBitmap but is too short for IsValid.
        CPageImage none(nullptr), small(tiny), headerOnly(header);
        EXPECT_FALSE(none.IsBitmap());
        EXPECT_FALSE(small.IsBitmap());
        EXPECT_TRUE(headerOnly.IsBitmap());
        EXPECT_FALSE(headerOnly.IsValid());
    }
    GlobalFree(tiny);
    GlobalFree(header);
    // A handle that has already been freed must read as no bitmap.
    HGLOBAL freed = GlobalAlloc(GMEM_MOVEABLE, 100);
    GlobalFree(freed);
    CPageImage stale(freed);
    EXPECT_FALSE(stale.IsBitmap());
}

} // namespace
