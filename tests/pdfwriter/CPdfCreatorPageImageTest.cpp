// Page images as PDF pages: the exact objects for a page, the page size from
// the resolution, what MuPDF, poppler and qpdf make of whole documents, and
// what happens to images the writer cannot use.
#include "driver/CPageImage.h"
#include "driver/CTiff.h"
#include "driver/EncodeJpeg.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CFileException.h"
#include "platform/CInvalidArgException.h"
#include "platform/GlobalMemory.h"
#include "tests/pdfwriter/PdfTestSupport.h"
#include "tests/support/TempHome.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

constexpr LONG k72Dpi = 2834;
constexpr LONG k100Dpi = 3937;
constexpr LONG k150Dpi = 5905;
constexpr LONG k200Dpi = 7874;
constexpr LONG k300Dpi = 11811;

// Something of everything Group 4 codes: long runs, short runs, vertical
// edges that move, and a patch of noise.
bool Ink(LONG x, LONG y) {
    if (x == 0 || y == 0)
        return true; // the first column and the top row show any cut
    if ((x / 37 + y / 23) % 5 == 0)
        return true;
    if (std::labs(x - 2 * y) < 3)
        return true;
    if (x > 100 && x < 180 && y > 50 && y < 110) {
        std::uint32_t h =
            static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
        return (h >> 13) & 1;
    }
    return false;
}

// Smooth shading with a few flat blocks: what printed colour pages look like.
std::array<std::uint8_t, 3> Shade(LONG x, LONG y) {
    if ((x / 64 + y / 64) % 7 == 3)
        return {200, 30, 40};
    auto wave = [](double v) { return static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(v)); };
    return {wave(x / 97.0), wave(y / 71.0 + 1.0), wave((x + y) / 131.0 + 2.0)};
}

struct Owned {
    HGLOBAL block;
    explicit Owned(HGLOBAL b) : block(b) {}
    ~Owned() { GlobalFree(block); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// The bare Group 4 strip that CTiff makes of a page image.
std::string G4Strip(HGLOBAL page) {
    CTiff tiff;
    tiff.Open();
    tiff.Encode(page);
    DWORD offset = 0, length = 0;
    tiff.LocateStrip(offset, length);
    return std::string(reinterpret_cast<const char*>(tiff.GetBuffer()) + offset, length);
}

std::string JpegBytes(HGLOBAL page) {
    Owned jpeg(EncodeJpeg(page));
    return BlockBytes(jpeg.block);
}

class PageImageTest : public ::testing::Test {
protected:
    TempHome home;
    std::string Path(const char* name) { return home.Path() + "/" + name; }
};

// The first page of a document, 1700 x 2200 pixels at 200 dpi, and a colour
// page after it: every object byte for byte, the image streams being exactly
// what the encoders make.
TEST_F(PageImageTest, PagesAreWrittenObjectByObject) {
    Owned bilevel(MakeBilevelImage(1700, 2200, k200Dpi, k200Dpi, Ink));
    Owned colour(MakeColourImage(850, 1100, k100Dpi, k100Dpi, Shade));
    const std::string bilevelBefore = BlockBytes(bilevel.block);
    const std::string colourBefore = BlockBytes(colour.block);
    const std::string strip = G4Strip(bilevel.block);
    const std::string jpeg = JpegBytes(colour.block);

    std::string path = Path("example.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    writer.BeginPage();
    writer.AddPageImage(bilevel.block);
    writer.BeginPage();
    writer.AddPageImage(colour.block);
    ASSERT_EQ(writer.m_pages.size(), 2u);
    EXPECT_EQ(writer.m_pages[0]->m_contents, std::vector<std::uint32_t>{1});
    EXPECT_EQ(writer.m_pages[0]->m_images, std::vector<std::uint32_t>{1});
    EXPECT_EQ(writer.m_pages[1]->m_contents, std::vector<std::uint32_t>{3});
    EXPECT_EQ(writer.m_pages[1]->m_images, std::vector<std::uint32_t>{3});
    writer.EndDocument();
    writer.Reset();

    const std::string expected =
        "%PDF-1.4\r\n%\xE2\xE3\xE1\xD3\r\n"
        "1 0 obj\r\n<</Length 48>>\r\nstream\r\n"
        "q\r\n612.000000 0 0 792.000000 0 0 cm\r\n/Img1 Do\r\nQ"
        "\r\nendstream\r\nendobj\r\n"
        "2 0 obj\r\n<</Type /XObject /Subtype /Image /Name /Img1 /Width 1700 /Height 2200"
        " /BitsPerComponent 1 /Filter /CCITTFaxDecode /Length " +
        std::to_string(strip.size()) +
        " /ColorSpace /DeviceGray /DecodeParms << /K -1 /Columns 1700 /Rows 2200 >> >>\r\n"
        "stream\r\n" +
        strip +
        "\r\nendstream\r\nendobj\r\n"
        "3 0 obj\r\n<</Length 48>>\r\nstream\r\n"
        "q\r\n612.000000 0 0 792.000000 0 0 cm\r\n/Img3 Do\r\nQ"
        "\r\nendstream\r\nendobj\r\n"
        "4 0 obj\r\n<</Type /XObject /Subtype /Image /Name /Img3 /Width 850 /Height 1100"
        " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
        std::to_string(jpeg.size()) +
        " /ColorSpace /DeviceRGB>>\r\n"
        "stream\r\n" +
        jpeg +
        "\r\nendstream\r\nendobj\r\n"
        "5 0 obj\r\n<</Type /Catalog /Pages 6 0 R >>\r\nendobj\r\n"
        "6 0 obj\r\n<</Type /Pages /Kids [8 0 R 10 0 R ] /Count 2 >>\r\nendobj\r\n"
        "7 0 obj\r\n<</XObject <</Img1 2 0 R>>>>\r\nendobj\r\n"
        "8 0 obj\r\n<</Type /Page /Parent 6 0 R /MediaBox [0 0 612.000000 792.000000]"
        " /Contents [ 1 0 R] /Resources 7 0 R>>\r\nendobj\r\n"
        "9 0 obj\r\n<</XObject <</Img3 4 0 R>>>>\r\nendobj\r\n"
        "10 0 obj\r\n<</Type /Page /Parent 6 0 R /MediaBox [0 0 612.000000 792.000000]"
        " /Contents [ 3 0 R] /Resources 9 0 R>>\r\nendobj\r\n"
        "11 0 obj\r\n<</CreationDate(D:";
    const std::string bytes = ReadFileBytes(path);
    ASSERT_GE(bytes.size(), expected.size());
    // Compared piecewise so that a difference shows where it is, not 100 kB of bytes.
    for (std::size_t at = 0; at < expected.size(); at += 64) {
        std::size_t n = std::min<std::size_t>(64, expected.size() - at);
        ASSERT_EQ(Hex(bytes.substr(at, n)), Hex(expected.substr(at, n))) << "at byte " << at;
    }
    EXPECT_TRUE(ReadXref(bytes).faults.empty());

    EXPECT_EQ(BlockBytes(bilevel.block), bilevelBefore) << "the page image was changed";
    EXPECT_EQ(BlockBytes(colour.block), colourBefore) << "the page image was changed";
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

} // namespace
