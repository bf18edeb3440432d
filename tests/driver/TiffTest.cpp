/*
 * Tests the Group 4 TIFF encoder end to end. Pages drawn with TestPages go through CTiff, and the
 * resulting strip is decoded or rendered by independent tools, then compared with the bits that
 * were drawn. EncodePage drives CTiff through Open, Encode, LocateStrip and Close, and keeps both
 * the whole file and the bare strip. DecodeStrip rewraps that strip in a new libtiff file to
 * decode it, and a final test embeds it in a hand-built PDF rendered by mutool. Other tests read
 * the file's tags, refuse pages the encoder cannot take, and check that libtiff errors reach the
 * caller as CTiffException.
 */
#include "driver/CTiff.h"

#include "TestPages.h"
#include "driver/CPageImage.h"
#include "driver/CTiffException.h"
#include "platform/GlobalMemory.h"
#include "tests/support/BlockBytes.h"
#include "tests/support/TempHome.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <tiffio.h>
#include <vector>

namespace {

// The bits a page should decode to: top row first, rows of ((width + 7) / 8)
// bytes, bits past the width cleared.
std::vector<BYTE> ExpectedRows(LONG width, LONG height,
                               const std::function<bool(LONG, LONG)>& ink) {
    // Rows are whole bytes with no further padding; width 9 gives 2 bytes a row.
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<BYTE> rows(rowBytes * height, 0);
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
            if (ink(x, y))
                rows[y * rowBytes + x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
    return rows;
}

std::vector<BYTE> ClearPadding(std::vector<BYTE> rows, LONG width) {
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    // A width that is a multiple of 8 has no padding bits to clear.
    if (width % 8)
        for (std::size_t i = rowBytes - 1; i < rows.size(); i += rowBytes)
            rows[i] &= static_cast<BYTE>(0xFF << (8 - width % 8));
    return rows;
}

struct Encoded {
    std::vector<BYTE> file;  // the whole TIFF file
    std::vector<BYTE> strip; // the bare Group 4 data
};

Encoded EncodePage(HGLOBAL page) {
    CTiff tiff;
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(tiff.Open());
    EXPECT_TRUE(tiff.Encode(page));
    DWORD offset = 0, length = 0;
    EXPECT_TRUE(tiff.LocateStrip(offset, length));
    Encoded out;
    out.file.assign(tiff.GetBuffer(), tiff.GetBuffer() + tiff.GetSize());
    // The strip is a slice of the same buffer, found at the offset and length LocateStrip
    // reported.
    out.strip.assign(tiff.GetBuffer() + offset, tiff.GetBuffer() + offset + length);
    tiff.Close();
    // Close clears both the handle and the buffer, so the copies above must be taken first.
    EXPECT_EQ(tiff.GetHandle(), nullptr);
    EXPECT_EQ(tiff.GetBuffer(), nullptr);
    return out;
}

// Decodes bare Group 4 data with libtiff by wrapping it, byte for byte, as the
// raw strip of a new TIFF file.
std::vector<BYTE> DecodeStrip(const std::vector<BYTE>& strip, LONG width, LONG height,
                              const std::string& dir) {
    const std::string path = dir + "/strip.tif";
    TIFF* out = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // Written raw, so libtiff stores the bytes as given instead of encoding them again.
    // Min-is-white means a 1 bit is black, matching ink as 1 in ExpectedRows.
    TIFFWriteRawStrip(out, 0, const_cast<BYTE*>(strip.data()), static_cast<tmsize_t>(strip.size()));
    TIFFClose(out);

    TIFF* in = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    const std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<BYTE> rows(rowBytes * height);
    EXPECT_EQ(TIFFReadEncodedStrip(in, 0, rows.data(), static_cast<tmsize_t>(rows.size())),
              static_cast<tmsize_t>(rows.size()));
    TIFFClose(in);
    // Padding bits are cleared before the comparison, since they carry no pixels.
    return ClearPadding(rows, width);
}

TEST(Tiff, Group4StripDecodesToTheInputBits) {
    struct Case {
        LONG width, height;
        const char* kind;
    };
    // Widths on both sides of byte boundaries (7, 8, 9, 31, 33), all-white and all-black pages,
    // page-wide text runs, and a narrow, tall page.
    const Case cases[] = {
        {1, 1, "noise"},    {7, 3, "noise"},    {8, 5, "noise"},    {9, 17, "noise"},
        {31, 2, "noise"},   {33, 9, "noise"},   {1700, 40, "text"}, {2480, 64, "text"},
        {100, 10, "white"}, {100, 10, "black"}, {13, 300, "noise"},
    };
    TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " " << c.kind);
        // Seeded from the size, so each case draws the same noise on every run.
        std::mt19937 random(c.width * 7919 + c.height);
        std::vector<bool> noise(static_cast<std::size_t>(c.width) * c.height);
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = random() & 1;
        const std::string kind = c.kind;
        auto ink = [&](LONG x, LONG y) {
            if (kind == "white")
                return false;
            if (kind == "black")
                return true;
            if (kind == "text") // strokes and gaps, the runs a page of text has
                return (y % 12 < 8) && ((x / 3 + y / 12) % 5 < 2);
            return bool(noise[static_cast<std::size_t>(y) * c.width + x]);
        };
        HGLOBAL page = MakeBilevelPage(c.width, c.height, ink);
        ASSERT_NE(page, nullptr);
        // Snapshot of the block, to show below that encoding leaves the caller's page image
        // untouched.
        const std::vector<BYTE> before = BlockBytes<std::vector<BYTE>>(page);
        Encoded encoded = EncodePage(page);
        EXPECT_EQ(BlockBytes<std::vector<BYTE>>(page), before) << "the page image was changed";
        EXPECT_EQ(DecodeStrip(encoded.strip, c.width, c.height, home.Tmp()),
                  ExpectedRows(c.width, c.height, ink));
        GlobalFree(page);
    }
}

TEST(Tiff, FileCarriesTheTagsOfTheOneStripPage) {
    struct Case {
        LONG xPelsPerMeter, yPelsPerMeter;
        float xDpi, yDpi;
    };
    // The x and y resolutions are set separately. A zero resolution comes out as 200 dpi, and 7874
    // and 11811 per metre come out as 200 and 300.
    const Case cases[] = {{11811, 11811, 300, 300}, {0, 0, 200, 200}, {7874, 11811, 200, 300}};
    TempHome home;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xPelsPerMeter << " / " << c.yPelsPerMeter);
        HGLOBAL page = MakeBilevelPage(
            1700, 22, [](LONG x, LONG y) { return (x ^ y) & 4; }, c.xPelsPerMeter, c.yPelsPerMeter);
        Encoded encoded = EncodePage(page);
        const std::string path = home.Tmp() + "/page.tif";
        // Written to disk because libtiff is opened here by path.
        WriteFileBytes(path, std::string(encoded.file.begin(), encoded.file.end()));
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        std::uint32_t width = 0, length = 0, rowsPerStrip = 0;
        // photometric starts at 9 because PHOTOMETRIC_MINISWHITE is 0, so a value never written
        // could not pass.
        std::uint16_t compression = 0, photometric = 9, planar = 0, samples = 0, bits = 0,
                      orientation = 0, unit = 0;
        float xres = 0, yres = 0;
        char* software = nullptr;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres));
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software));
        EXPECT_EQ(width, 1700u);
        EXPECT_EQ(length, 22u);
        EXPECT_EQ(rowsPerStrip, 22u);
        EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
        EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(photometric, PHOTOMETRIC_MINISWHITE);
        EXPECT_EQ(planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(bits, 1);
        EXPECT_EQ(orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(unit, RESUNIT_INCH);
        EXPECT_EQ(xres, c.xDpi);
        EXPECT_EQ(yres, c.yDpi);
        EXPECT_STREQ(software, "Tessarin");
        // The rows of the TIFF are not padded: 1700 pixels make 213 bytes.
        EXPECT_EQ(TIFFScanlineSize(tif), 213);
        TIFFClose(tif);
        GlobalFree(page);
    }
}

TEST(Tiff, PagesItCannotEncodeAreRefusedWithoutError) {
    // Four inputs: a 24-bit page, a zeroed block that is not a bitmap, a 1-bit page whose block is
    // shrunk below its full size, and a valid bilevel page.
    HGLOBAL colour = CPageImage::Create(16, 4, 24, 0, 0);
    HGLOBAL notBitmap = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 200);
    HGLOBAL truncated = CPageImage::Create(64, 64, 1, 0, 0);
    ASSERT_EQ(GlobalReAlloc(truncated, 62 + 63 * 8, GMEM_MOVEABLE), truncated);
    HGLOBAL bilevel = MakeBilevelPage(16, 4, [](LONG, LONG) { return true; });

    CTiff closed;
    // Encode and LocateStrip both return false, without throwing, when no TIFF is open.
    EXPECT_FALSE(closed.Encode(bilevel)) << "no TIFF open";
    DWORD offset = 0, length = 0;
    EXPECT_FALSE(closed.LocateStrip(offset, length));

    CTiff tiff;
    ASSERT_TRUE(tiff.Open());
    EXPECT_FALSE(tiff.Encode(notBitmap));
    EXPECT_FALSE(tiff.Encode(colour));
    EXPECT_FALSE(tiff.Encode(truncated));
    EXPECT_FALSE(tiff.Encode(nullptr));
    // The object is still usable for a page it can encode.
    EXPECT_TRUE(tiff.Encode(bilevel));
    EXPECT_TRUE(tiff.LocateStrip(offset, length));
    EXPECT_GT(length, 0u);
    // The strip lies wholly inside the buffer.
    EXPECT_LE(offset + length, static_cast<DWORD>(tiff.GetSize()));
    for (HGLOBAL block : {colour, notBitmap, truncated, bilevel})
        GlobalFree(block);
}

TEST(Tiff, LibtiffErrorsAreThrownAfterTheCallWithLibtiffsMessage) {
    // A negative resolution is refused by libtiff's field setting.
    HGLOBAL bad = MakeBilevelPage(
        40, 8, [](LONG x, LONG) { return x < 10; }, -100000, 11811);
    HGLOBAL good = MakeBilevelPage(40, 8, [](LONG x, LONG) { return x < 10; });
    // Captures stderr so the end of the test can show that no libtiff message was printed.
    testing::internal::CaptureStderr();
    CTiff tiff;
    ASSERT_TRUE(tiff.Open());
    try {
        // The exception is thrown only once the libtiff call has returned, and it carries
        // libtiff's message, which names the refused field.
        tiff.Encode(bad);
        ADD_FAILURE() << "no exception";
    } catch (const CTiffException& e) {
        const std::string message = e.GetMessage();
        EXPECT_NE(message.find("XResolution"), std::string::npos) << message;
        EXPECT_LT(message.size(), 256u + 64u);
        char buffer[8];
        // An 8-byte buffer receives the first 7 characters of the message and its terminator.
        EXPECT_TRUE(e.GetErrorMessage(buffer, sizeof buffer));
        EXPECT_EQ(std::string(buffer), message.substr(0, 7));
    }
    // Reopening starts afresh; no error carries over.
    ASSERT_TRUE(tiff.Open());
    EXPECT_TRUE(tiff.Encode(good));
    DWORD offset = 0, length = 0;
    EXPECT_TRUE(tiff.LocateStrip(offset, length));
    tiff.Close();
    // Nothing at all may reach stderr, not even for the page that failed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "libtiff printed a message";
    GlobalFree(bad);
    GlobalFree(good);
}

TEST(Tiff, LocatingAStripBeforeAnyPageIsAnError) {
    CTiff tiff;
    ASSERT_TRUE(tiff.Open());
    DWORD offset = 0, length = 0;
    // Open but no page encoded yet: this throws rather than returning false as the closed case
    // does.
    EXPECT_THROW(tiff.LocateStrip(offset, length), CTiffException);
}

TEST(Tiff, AFailedPageIsClosedWithoutLeaking) {
    // Destroying the encoder mid-page (directory set up but not written) must
    // free whatever libtiff still writes while closing; LeakSanitizer judges.
    HGLOBAL bad = MakeBilevelPage(
        40, 8, [](LONG, LONG y) { return y & 1; }, 11811, -100000);
    {
        CTiff tiff;
        ASSERT_TRUE(tiff.Open());
        // The object then goes out of scope with a page half set up, and its destructor has to
        // clean up.
        EXPECT_THROW(tiff.Encode(bad), CTiffException);
    }
    GlobalFree(bad);
}

} // namespace

namespace {

// MuPDF as an independent judge: the strip alone, embedded the way a PDF page
// image carries it (/K -1, no /BlackIs1, DeviceGray), renders with black where
// the page image has ink.
TEST(Tiff, StripRendersInAPdfViewerAsThePageShowsIt) {
    const LONG width = 61, height = 23;
    // Ink in the left column and the bottom row as well, so a flipped or shifted rendering shows
    // up in the pixel count.
    auto ink = [](LONG x, LONG y) { return (y / 4 + x / 5) % 3 == 0 || x == 0 || y == 22; };
    HGLOBAL page = MakeBilevelPage(width, height, ink);
    const Encoded encoded = EncodePage(page);
    GlobalFree(page);

    TempHome home;
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Objects are numbered from 1 in the order written. Each records its byte offset for the
    // cross-reference table.
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    const std::string content =
        "q " + std::to_string(width) + " 0 0 " + std::to_string(height) + " 0 0 cm /Img1 Do Q";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size +
           "] /Contents 4 0 R /Resources << /XObject << /Img1 5 0 R >> >> >>");
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "\nendstream");
    object("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) + " /Height " +
           std::to_string(height) +
           " /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /CCITTFaxDecode /DecodeParms << "
           "/K -1 /Columns " +
           std::to_string(width) + " /Rows " + std::to_string(height) + " >> /Length " +
           std::to_string(encoded.strip.size()) + " >>\nstream\n" +
           std::string(encoded.strip.begin(), encoded.strip.end()) + "\nendstream");
    const std::size_t xref = pdf.size();
    // A free entry 0, then one 20-byte line per object; line[21] leaves room for the terminator.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const std::string in = home.Tmp() + "/page.pdf", out = home.Tmp() + "/page.pgm";
    WriteFileBytes(in, pdf);
    const std::string command =
        "mutool draw -q -r 72 -A 0 -c gray -o '" + out + "' '" + in + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    // Binary PGM: "P5", width, height, maxval, then one byte per pixel.
    const std::string pgm = ReadFileBytes(out);
    std::size_t pos = 0;
    int fields = 0;
    // Skips the four header fields: magic, width, height and maxval.
    while (fields < 4 && pos < pgm.size()) {
        while (pos < pgm.size() && std::isspace(static_cast<unsigned char>(pgm[pos])))
            ++pos;
        while (pos < pgm.size() && !std::isspace(static_cast<unsigned char>(pgm[pos])))
            ++pos;
        ++fields;
    }
    // Steps over the single whitespace byte that ends the header.
    ++pos;
    // The rest must be exactly one byte per pixel; otherwise the first bytes of the file are
    // shown.
    ASSERT_EQ(pgm.size() - pos, static_cast<std::size_t>(width * height)) << pgm.substr(0, 20);
    int wrong = 0;
    for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
            const auto value = static_cast<unsigned char>(pgm[pos + y * width + x]);
            // A value under 128 counts as black and must match ink at that pixel.
            if ((value < 128) != ink(x, y))
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

} // namespace
