// Page images as PDF pages, encoded as the plug-in encodes them: the exact
// objects for a page, the page size from the resolution, what MuPDF, poppler
// and qpdf make of whole documents, and what happens to images the writer
// cannot use.
#include "driver/CEncodedPage.h"
#include "driver/CPageImage.h"
#include "driver/CTiff.h"
#include "driver/EncodeJpeg.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/CFileException.h"
#include "platform/CInvalidArgException.h"
#include "platform/GlobalMemory.h"
#include "tests/driver/TestPages.h"
#include "tests/pdfwriter/PdfTestSupport.h"
#include "tests/support/BlockBytes.h"
#include "tests/support/TempHome.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// What the plug-in does with a finished page image: encode it and write it as
// the open page's image.
void AddPageImage(CPdfCreator& writer, HGLOBAL page) {
    CEncodedPage::Encode(page)->WriteTo(writer);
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
    Owned bilevel(MakeBilevelPage(1700, 2200, Ink, k200Dpi, k200Dpi));
    Owned colour(MakeColourPage(850, 1100, Shade, k100Dpi, k100Dpi));
    const std::string bilevelBefore = BlockBytes(bilevel.block);
    const std::string colourBefore = BlockBytes(colour.block);
    const std::string strip = G4Strip(bilevel.block);
    const std::string jpeg = JpegBytes(colour.block);

    std::string path = Path("example.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    writer.BeginPage();
    AddPageImage(writer, bilevel.block);
    writer.BeginPage();
    AddPageImage(writer, colour.block);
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

// A document of pages of every kind, judged by qpdf (structure), poppler
// (page sizes) and MuPDF (pixels). MuPDF draws an image at its own
// resolution pixel for pixel, so a bilevel page comes back exactly; a colour
// page comes back as close as JPEG at quality 70 allows. Where the page is not
// a whole number of points, the page ends at the whole point below and the
// image runs on beyond its right and top edges: what is shown is still the
// image, pixel for pixel, from its left and bottom edges.
TEST_F(PageImageTest, DocumentOfPageImagesRendersAsTheImages) {
    struct Case {
        const char* what;
        bool colour;
        LONG width, height, xPelsPerMeter, yPelsPerMeter;
        int pageWidth, pageHeight; // whole points, as poppler reports them
    };
    const Case cases[] = {
        {"letter at 200 dpi", false, 1700, 2200, k200Dpi, k200Dpi, 612, 792},
        {"no resolution", false, 600, 400, 0, 0, 216, 144},
        {"300 x 200 dpi", false, 900, 400, k300Dpi, k200Dpi, 216, 144},
        {"not whole points", false, 1001, 1003, k300Dpi, k300Dpi, 240, 240},
        {"letter at 72 dpi", false, 612, 792, k72Dpi, k72Dpi, 612, 792},
        {"colour letter at 100 dpi", true, 850, 1100, k100Dpi, k100Dpi, 612, 792},
        {"colour at 150 x 72 dpi", true, 500, 300, k150Dpi, k72Dpi, 240, 300},
        {"colour not whole points", true, 503, 253, k300Dpi, k300Dpi, 120, 60},
    };
    std::string path = Path("pages.pdf");
    {
        CPdfCreator writer;
        writer.BeginDocument(path);
        for (const Case& c : cases) {
            Owned page(
                c.colour
                    ? MakeColourPage(c.width, c.height, Shade, c.xPelsPerMeter, c.yPelsPerMeter)
                    : MakeBilevelPage(c.width, c.height, Ink, c.xPelsPerMeter, c.yPelsPerMeter));
            writer.BeginPage();
            AddPageImage(writer, page.block);
        }
        writer.EndDocument();
    }
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;

    ToolResult info = RunTool({"pdfinfo", "-f", "1", "-l", std::to_string(std::size(cases)), path});
    std::vector<std::string> sizes;
    for (std::size_t at = info.output.find("size: "); at != std::string::npos;
         at = info.output.find("size: ", at + 1)) {
        double w = 0, h = 0;
        if (std::sscanf(info.output.c_str() + at, "size: %lf x %lf pts", &w, &h) == 2)
            sizes.push_back(std::to_string(static_cast<int>(w)) + " x " +
                            std::to_string(static_cast<int>(h)));
    }
    ASSERT_EQ(sizes.size(), std::size(cases)) << info.output;

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sizes[i], std::to_string(c.pageWidth) + " x " + std::to_string(c.pageHeight));

        // The page at the image's own resolution.
        const double xDpi = CPageImage::DpiFromPelsPerMeter(c.xPelsPerMeter);
        const double yDpi = CPageImage::DpiFromPelsPerMeter(c.yPelsPerMeter);
        const double w = c.pageWidth * xDpi / 72, h = c.pageHeight * yDpi / 72;
        ASSERT_EQ(w, std::floor(w)) << "the case must fill whole pixels";
        ASSERT_EQ(h, std::floor(h)) << "the case must fill whole pixels";
        Raster raster = RenderPage(path, static_cast<int>(i + 1), static_cast<int>(w),
                                   static_cast<int>(h), c.colour);
        ASSERT_TRUE(raster.error.empty()) << raster.error;
        ASSERT_EQ(raster.width, static_cast<int>(w));
        ASSERT_EQ(raster.height, static_cast<int>(h));
        // Rows cut off at the top of the page.
        const LONG top = c.height - raster.height;

        if (!c.colour) {
            long wrong = 0;
            for (int y = 0; y < raster.height; ++y)
                for (int x = 0; x < raster.width; ++x)
                    wrong += (raster.At(x, y) < 128) != Ink(x, y + top);
            EXPECT_EQ(wrong, 0);
            continue;
        }
        double squares = 0;
        for (int y = 0; y < raster.height; ++y)
            for (int x = 0; x < raster.width; ++x) {
                auto rgb = Shade(x, y + top);
                for (int k = 0; k < 3; ++k) {
                    double d = static_cast<double>(raster.At(x, y, k)) - rgb[k];
                    squares += d * d;
                }
            }
        const double mse = squares / (3.0 * raster.width * raster.height);
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(mse, 1e-9));
        EXPECT_GE(psnr, 30.0);
    }
}

// The text between "N 0 obj" and its "endobj".
std::string ObjectText(const std::string& bytes, int number) {
    const std::string start = "\n" + std::to_string(number) + " 0 obj\r\n";
    std::size_t at = bytes.find(start);
    if (at == std::string::npos)
        return {};
    at += start.size();
    return bytes.substr(at, bytes.find("endobj", at) - at);
}

// The page size in points is the pixel size over the resolution, each way on
// its own; whole dots per inch read back from pixels per metre come out as
// they went in (72 dpi is stored as 2834 pixels per metre, 71.98 dpi).
TEST_F(PageImageTest, PageSizeFollowsTheResolution) {
    struct Case {
        LONG xPelsPerMeter, yPelsPerMeter, width, height;
        bool colour;
        const char* matrix;        // as the content stream draws the image
        int pageWidth, pageHeight; // the page record: truncated to whole points
    };
    const Case cases[] = {
        {0, 0, 200, 100, false, "72.000000 0 0 36.000000", 72, 36},
        {k72Dpi, k72Dpi, 612, 792, false, "612.000000 0 0 792.000000", 612, 792},
        {3779, 3779, 816, 1056, false, "612.000000 0 0 792.000000", 612, 792}, // 96 dpi
        {k150Dpi, k150Dpi, 1275, 1650, false, "612.000000 0 0 792.000000", 612, 792},
        {k300Dpi, k200Dpi, 300, 200, false, "72.000000 0 0 72.000000", 72, 72},
        {k300Dpi, k300Dpi, 1001, 1003, false, "240.240000 0 0 240.720000", 240, 240},
        {k300Dpi, k300Dpi, 7, 3, false, "1.680000 0 0 0.720000", 1, 0},
        // No usable resolution is no resolution: 200 dpi, never a division
        // by zero or a page turned inside out. (The TIFF encoder refuses a
        // negative resolution, so this page is in colour.)
        {-k300Dpi, 19, 200, 100, true, "72.000000 0 0 36.000000", 72, 36},
    };
    std::string path = Path("sizes.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    for (const Case& c : cases) {
        Owned page(c.colour
                       ? MakeColourPage(c.width, c.height, Shade, c.xPelsPerMeter, c.yPelsPerMeter)
                       : MakeBilevelPage(c.width, c.height, Ink, c.xPelsPerMeter, c.yPelsPerMeter));
        writer.BeginPage();
        AddPageImage(writer, page.block);
    }
    std::vector<std::pair<int, int>> records;
    for (const auto& page : writer.m_pages)
        records.emplace_back(page->m_nWidth, page->m_nHeight);
    writer.EndDocument();
    writer.Reset();
    const std::string bytes = ReadFileBytes(path);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.matrix);
        const int n = static_cast<int>(2 * i + 1);
        const std::string text =
            std::string("q\r\n") + c.matrix + " 0 0 cm\r\n/Img" + std::to_string(n) + " Do\r\nQ";
        EXPECT_EQ(ObjectText(bytes, n), "<</Length " + std::to_string(text.size()) +
                                            ">>\r\nstream\r\n" + text + "\r\nendstream\r\n");
        EXPECT_EQ(records[i], std::make_pair(c.pageWidth, c.pageHeight));
    }
}

// Images the writer cannot use. A depth other than 1 or 24 bits is passed
// over: nothing is written, the page stays without image and the document
// cannot be finished. Anything else is refused with an exception before a
// byte of the page is written, so no page ever comes out blank or cut
// without the caller knowing.
TEST_F(PageImageTest, UnusableImagesWriteNothing) {
    auto patched = [](HGLOBAL block, SIZE_T offset, DWORD value, bool word) {
        auto* data = static_cast<BYTE*>(GlobalLock(block));
        if (word)
            CPageImage::WriteWord(data, offset, static_cast<WORD>(value));
        else
            CPageImage::WriteDword(data, offset, value);
        GlobalUnlock(block);
        return block;
    };
    auto bilevel = [] { return MakeBilevelPage(64, 16, Ink, k300Dpi, k300Dpi); };
    auto colour = [] { return MakeColourPage(64, 16, Shade, k300Dpi, k300Dpi); };
    struct Case {
        const char* what;
        std::function<HGLOBAL()> make;
        bool throws;
    };
    const Case cases[] = {
        {"8 bits per pixel", [&] { return patched(colour(), CPageImage::kBiBitCount, 8, true); },
         false},
        {"32 bits per pixel", [&] { return patched(colour(), CPageImage::kBiBitCount, 32, true); },
         false},
        {"no block", [] { return HGLOBAL(nullptr); }, true},
        {"freed block",
         [] {
             HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100);
             GlobalFree(block);
             return block;
         },
         true},
        {"shorter than the headers",
         [] {
             HGLOBAL block = GlobalAlloc(GHND, 30);
             std::memcpy(GlobalLock(block), "BM", 2);
             GlobalUnlock(block);
             return block;
         },
         true},
        {"not a bitmap", [&] { return patched(colour(), CPageImage::kBfType, 0x4D43, true); },
         true},
        {"rows cut short",
         [&] {
             HGLOBAL block = bilevel();
             return GlobalReAlloc(block, GlobalSize(block) - 1, GMEM_MOVEABLE);
         },
         true},
        {"top-down rows",
         [&] { return patched(colour(), CPageImage::kBiHeight, DWORD(-16), false); }, true},
        {"two planes of 12 bits",
         [&] {
             HGLOBAL block = patched(colour(), CPageImage::kBiPlanes, 2, true);
             return patched(block, CPageImage::kBiBitCount, 12, true);
         },
         true},
        // Beyond libjpeg's largest dimension: the encoder returns no block.
        {"too wide for JPEG", [] { return MakeColourPage(65501, 1, Shade, k300Dpi, k300Dpi); },
         true},
        // At 1 dpi, 30 million pixels are more points than a page record holds.
        {"page larger than a page record",
         [] {
             return MakeBilevelPage(
                 30000000, 1, [](LONG, LONG) { return false; }, 39, 39);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = Path("unusable.pdf");
        HGLOBAL block = c.make();
        CPdfCreator writer;
        writer.BeginDocument(path);
        writer.BeginPage();
        if (c.throws)
            EXPECT_THROW(AddPageImage(writer, block), CInvalidArgException);
        else
            EXPECT_NO_THROW(AddPageImage(writer, block));
        EXPECT_EQ(ReadFileBytes(path).size(), 17u) << "only the header";
        EXPECT_TRUE(writer.m_pages.back()->m_contents.empty());
        EXPECT_TRUE(writer.m_pages.back()->m_images.empty());
        EXPECT_EQ(writer.m_pages.back()->m_nWidth, 0);
        EXPECT_THROW(writer.EndDocument(), CInvalidArgException);
        GlobalFree(block);
    }
}

TEST_F(PageImageTest, ImageWithoutAnOpenPageBelongsToNoPage) {
    Owned first(MakeBilevelPage(200, 100, Ink, 0, 0));
    Owned second(MakeColourPage(200, 100, Shade, 0, 0));
    std::string path = Path("loose.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    AddPageImage(writer, first.block);
    EXPECT_TRUE(writer.m_pages.empty());
    writer.BeginPage();
    AddPageImage(writer, second.block);
    EXPECT_EQ(writer.m_pages.back()->m_contents, std::vector<std::uint32_t>{3});
    writer.EndDocument();
    writer.Reset();
    const std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("/Contents [ 3 0 R] /Resources"), std::string::npos);
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(RunTool({"qpdf", "--show-npages", path}).output, "1\n");
}

// A disk that fills up while a page is written: the file's exception reaches
// the caller, and the encoders' memory is released on the way (the
// sanitizer build reports a leak otherwise).
TEST_F(PageImageTest, FileFailureReachesTheCaller) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    Owned bilevel(MakeBilevelPage(300, 200, Ink, 0, 0));
    Owned colour(MakeColourPage(300, 200, Shade, 0, 0));
    for (HGLOBAL page : {bilevel.block, colour.block}) {
        CFile full("/dev/full", CFile::modeWrite);
        CPdfCreator writer;
        writer.BeginUpdate(&full, 0);
        writer.BeginPage();
        try {
            AddPageImage(writer, page);
            ADD_FAILURE() << "a page was written to /dev/full";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, CFileException::diskFull) << e.GetMessage();
        }
    }
}

// A host that has set a locale with a decimal comma (as Qt programs do) must
// still get PDF numbers: "612.000000", never "612,000000".
TEST_F(PageImageTest, PageSizesIgnoreTheProcessLocale) {
    const std::string locales = home.Path() + "/locales";
    ::mkdir(locales.c_str(), 0700);
    ToolResult made =
        RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", locales + "/de_DE.UTF-8"});
    // Back to the C locale whatever happens, for the tests after this one.
    struct Restore {
        ~Restore() {
            std::setlocale(LC_NUMERIC, "C");
            ::unsetenv("LOCPATH");
        }
    } restore;
    ::setenv("LOCPATH", locales.c_str(), 1);
    if (made.exitCode != 0 || !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale: " << made.output;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5") << "the locale is not in force";

    Owned page(MakeColourPage(1001, 100, Shade, k300Dpi, k300Dpi));
    std::string path = Path("locale.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    writer.BeginPage();
    AddPageImage(writer, page.block);
    writer.EndDocument();
    writer.Reset();

    const std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("q\r\n240.240000 0 0 24.000000 0 0 cm\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("/MediaBox [0 0 240.000000 24.000000]"), std::string::npos);
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

} // namespace
