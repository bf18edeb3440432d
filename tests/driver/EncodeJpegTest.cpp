/*
 * Tests EncodeJpeg, which takes an HGLOBAL page image and returns an HGLOBAL holding a JPEG.
 * Decode reads a block back with libjpeg into RGB rows, top row first, along with header facts.
 * Scene produces the expected pixels, and Psnr measures the decoded image against Scene. The cases
 * cover odd sizes, orientation and channel order, output that crosses several growth steps, blocks
 * the encoder must refuse, and a libjpeg fatal error.
 */
#include "driver/EncodeJpeg.h"

#include "TestPages.h"
#include "driver/CPageImage.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"
#include "tests/support/BlockBytes.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <vector>

namespace {

struct Decoded {
    unsigned width = 0, height = 0;
    int components = 0;
    bool progressive = true;
    unsigned lumaDcQuant = 0;
    std::vector<BYTE> rgb; // top row first
};

Decoded Decode(const std::vector<BYTE>& jpeg) {
    Decoded out;
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    out.width = d.image_width;
    out.height = d.image_height;
    out.components = d.num_components;
    out.progressive = d.progressive_mode;
    // Table 0 is the luminance table in a standard baseline stream, and quantval[0] is its DC
    // step. A missing table reads as 0.
    out.lumaDcQuant = d.quant_tbl_ptrs[0] ? d.quant_tbl_ptrs[0]->quantval[0] : 0;
    // Output is requested as RGB, and each scanline is stored at output_scanline * width * 3, so
    // rgb is top row first whatever the stream holds.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(d.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return out;
}

// Something like a printed page: smooth shading, flat areas, a few edges.
std::array<BYTE, 3> Scene(LONG x, LONG y) {
    // Red squares sit on 40-pixel diagonals: the square at (0..39, 0..39) has (0 + 0) % 7 == 0.
    // Elsewhere red ramps across 700 pixels, green ramps down 500 pixels, and blue follows a sine
    // wave between 28 and 228. The % 256 wraps the ramps on wider pages, such as width 2481.
    if ((x / 40 + y / 40) % 7 == 0)
        return {200, 30, 40};
    return {static_cast<BYTE>(x * 255 / 700 % 256), static_cast<BYTE>(y * 255 / 500 % 256),
            static_cast<BYTE>(128 + 100 * std::sin((x + y) / 60.0))};
}

double Psnr(const Decoded& decoded, LONG width, LONG height) {
    double sum = 0;
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            auto expected = Scene(x, y);
            for (int c = 0; c < 3; ++c) {
                double d = double(decoded.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c]) -
                           expected[c];
                sum += d * d;
            }
        }
    double mse = sum / (3.0 * width * height);
    // PSNR is in dB. An exact match would need log of infinity, so it is reported as 99. An MSE of
    // 65 gives 10 * log10(65025 / 65), about 30 dB, which is the test's lower limit.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(EncodeJpeg, ColourPageDecodesCloseToTheInput) {
    struct Case {
        LONG width, height;
    };
    // The sizes include images smaller than one 8x8 block, widths and heights that are not
    // multiples of 8 or 16, and a single wide strip.
    const Case cases[] = {{1, 1}, {2, 3}, {3, 7}, {5, 17}, {17, 5}, {641, 480}, {2481, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        HGLOBAL page = MakeColourPage(c.width, c.height, Scene);
        ASSERT_NE(page, nullptr);
        const std::vector<BYTE> before = BlockBytes<std::vector<BYTE>>(page);
        HGLOBAL jpeg = EncodeJpeg(page);
        ASSERT_NE(jpeg, nullptr);
        // The caller's page image keeps blue, green, red.
        EXPECT_EQ(BlockBytes<std::vector<BYTE>>(page), before) << "the page image was changed";
        const std::vector<BYTE> bytes = BlockBytes<std::vector<BYTE>>(jpeg);
        ASSERT_GE(bytes.size(), 4u);
        // FF D8 is the start-of-image marker.
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        // The block ends exactly at the end-of-image marker.
        EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
        EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
        Decoded decoded = Decode(bytes);
        EXPECT_EQ(decoded.width, static_cast<unsigned>(c.width));
        EXPECT_EQ(decoded.height, static_cast<unsigned>(c.height));
        EXPECT_EQ(decoded.components, 3);
        EXPECT_FALSE(decoded.progressive);
        // Quality 70 scales the standard luminance DC step 16 to 10.
        EXPECT_EQ(decoded.lumaDcQuant, 10u);
        EXPECT_GE(Psnr(decoded, c.width, c.height), 30.0);
        GlobalFree(jpeg);
        GlobalFree(page);
    }
}

// A red/blue swap would turn top-half red into blue, and a bottom-up row order would put blue at
// the top. The green strip on the left checks that the image is not mirrored left to right.
TEST(EncodeJpeg, TopOfThePageComesFirstInTrueColours) {
    // Top half red, bottom half blue, left quarter green.
    auto colour = [](LONG x, LONG y) -> std::array<BYTE, 3> {
        if (x < 16)
            return {0, 255, 0};
        return y < 32 ? std::array<BYTE, 3>{255, 0, 0} : std::array<BYTE, 3>{0, 0, 255};
    };
    HGLOBAL page = MakeColourPage(64, 64, colour);
    HGLOBAL jpeg = EncodeJpeg(page);
    ASSERT_NE(jpeg, nullptr);
    Decoded d = Decode(BlockBytes<std::vector<BYTE>>(jpeg));
    auto pixel = [&](LONG x, LONG y) {
        const BYTE* p = &d.rgb[(static_cast<std::size_t>(y) * 64 + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    // A tolerance of 24 per channel allows for JPEG loss. The points sampled lie away from the
    // colour edges.
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int c = 0; c < 3; ++c)
            if (std::abs(got[c] - want[c]) > 24)
                return false;
        return true;
    };
    EXPECT_TRUE(near(pixel(48, 4), {255, 0, 0}));
    EXPECT_TRUE(near(pixel(48, 60), {0, 0, 255}));
    EXPECT_TRUE(near(pixel(4, 30), {0, 255, 0}));
    GlobalFree(jpeg);
    GlobalFree(page);
}

TEST(EncodeJpeg, OutputLargerThanOneStepEndsAtTheLastByte) {
    // Noise compresses badly, so the output crosses several 16384-byte steps.
    std::vector<BYTE> noise(400 * 300 * 3);
    unsigned seed = 1;
    for (auto& b : noise)
        b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    HGLOBAL page = MakeColourPage(400, 300, [&](LONG x, LONG y) {
        const BYTE* p = &noise[(static_cast<std::size_t>(y) * 400 + x) * 3];
        return std::array<BYTE, 3>{p[0], p[1], p[2]};
    });
    HGLOBAL jpeg = EncodeJpeg(page);
    ASSERT_NE(jpeg, nullptr);
    const std::vector<BYTE> bytes = BlockBytes<std::vector<BYTE>>(jpeg);
    EXPECT_GT(bytes.size(), 4u * 16384u);
    // A size that is an exact multiple of 16384 would look like an untrimmed buffer. Together with
    // the FF D9 ending, this shows the block is cut to the encoded data.
    EXPECT_NE(bytes.size() % 16384u, 0u);
    EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
    EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
    EXPECT_EQ(Decode(bytes).height, 300u);
    GlobalFree(jpeg);
    GlobalFree(page);
}

TEST(EncodeJpeg, PagesItCannotEncodeGiveNoBlock) {
    // A zero-filled block that is not a page image at all.
    HGLOBAL notBitmap = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 200);
    HGLOBAL bilevel = CPageImage::Create(16, 4, 1, 0, 0);
    HGLOBAL truncated = CPageImage::Create(64, 64, 24, 0, 0);
    // Shrinks the block to 54 bytes plus 63 rows of 192 bytes (64 pixels * 3), so it holds one row
    // fewer than the header declares. The handle must stay the same so the later loops free the
    // right block.
    ASSERT_EQ(GlobalReAlloc(truncated, 54 + 63 * 192, GMEM_MOVEABLE), truncated);
    for (HGLOBAL block : {notBitmap, bilevel, truncated, static_cast<HGLOBAL>(nullptr)}) {
        // The last error is cleared before each call, so the check sees only the code set by
        // EncodeJpeg.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(EncodeJpeg(block), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    for (HGLOBAL block : {notBitmap, bilevel, truncated})
        GlobalFree(block);
}

TEST(EncodeJpeg, LibjpegFatalErrorReturnsNoBlockAndTheProcessGoesOn) {
    // Wider than JPEG allows: libjpeg stops with a fatal error in start_compress.
    testing::internal::CaptureStderr();
    // Two rows keep the page small while the width alone goes past libjpeg's limit.
    HGLOBAL page = CPageImage::Create(JPEG_MAX_DIMENSION + 1, 2, 24, 0, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(EncodeJpeg(page), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Empty stderr shows that libjpeg's message went nowhere. Reaching this line shows its fatal
    // error did not end the process.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    GlobalFree(page);
    // The next page is encoded as usual.
    HGLOBAL small = MakeColourPage(8, 8, Scene);
    HGLOBAL jpeg = EncodeJpeg(small);
    EXPECT_NE(jpeg, nullptr);
    GlobalFree(jpeg);
    GlobalFree(small);
}

} // namespace
