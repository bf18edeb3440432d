// The render host: PNM parsing and row conversion, the Ghostscript command
// line, and `vardeo render` end to end, judged by qpdf, MuPDF and Ghostscript.
#include "hosts/render/CGhostscript.h"
#include "hosts/render/CPnmReader.h"
#include "hosts/render/CRowConverter.h"
#include "hosts/render/RenderDocument.h"
#include "platform/CException.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Feeds the reader from an in-memory string: each call copies up to n bytes from the current
// position and returns how many, 0 once the string is used up. The position lives behind a
// shared_ptr, so every copy of the callable advances the same cursor.
CPnmReader::Source StringSource(const std::string& bytes) {
    auto pos = std::make_shared<std::size_t>(0);
    return [bytes, pos](BYTE* data, std::size_t n) {
        std::size_t take = std::min(n, bytes.size() - *pos);
        std::memcpy(data, bytes.data() + *pos, take);
        *pos += take;
        return take;
    };
}

// The raster of a P4 file, without its header (which may carry a comment).
std::string PbmRaster(const std::string& path) {
    std::string bytes = ReadFileBytes(path);
    CPnmReader reader(StringSource(bytes));
    PnmHeader header;
    // No image at all, or one that is not a binary bitmap, gives an empty raster; a malformed
    // header throws instead of returning.
    if (!reader.ReadHeader(header) || header.format != '4')
        return {};
    // RowBytes times height bytes; a 10-pixel bitmap row takes 2 of them.
    std::string raster(header.RowBytes() * header.height, '\0');
    for (LONG y = 0; y < header.height; ++y)
        reader.ReadRow(reinterpret_cast<BYTE*>(raster.data()) + y * header.RowBytes());
    return raster;
}

TEST(PnmReader, HeadersAreCheckedAgainstTheirLimits) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error; // null: accepted
        // Checked only for accepted cases; a bitmap reports a maximum value of 1.
        LONG width, height;
        DWORD maxValue;
    } cases[] = {
        {"bitmap", "P4\n16 2\n" + std::string(4, '\0'), nullptr, 16, 2, 1},
        {"graymap with comments", "P5 # made by hand\n# more\n3 1\n255\nabc", nullptr, 3, 1, 255},
        {"pixmap", "P6\n1 1\n15\nabc", nullptr, 1, 1, 15},
        {"plain bitmap", "P1\n1 1\n1", "not a binary", 0, 0, 0},
        {"no magic", "XX\n1 1\n", "not a binary", 0, 0, 0},
        {"zero width", "P4\n0 1\n", "width 0 is outside", 0, 0, 0},
        {"width above the limit", "P4\n65537 1\n", "width 65537 is outside", 0, 0, 0},
        {"endless number", "P4\n123456789012 1\n", "more than 10 digits", 0, 0, 0},
        {"negative height", "P4\n1 -1\n", "height is not a number", 0, 0, 0},
        {"sixteen-bit samples", "P5\n1 1\n65535\n", "maximum value 65535", 0, 0, 0},
        {"no white space after magic", "P41 1\n", "no white space", 0, 0, 0},
        {"header cut short", "P6\n1 1", "ends early", 0, 0, 0},
        {"endless comment", "P4\n#" + std::string(70000, 'x'), "longer than the limit", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPnmReader reader(StringSource(c.bytes));
        PnmHeader header;
        if (!c.error) {
            ASSERT_TRUE(reader.ReadHeader(header));
            EXPECT_EQ(header.width, c.width);
            EXPECT_EQ(header.height, c.height);
            EXPECT_EQ(header.maxValue, c.maxValue);
            continue;
        }
        // A rejected header throws CException rather than returning false, which is kept for an
        // input that has ended; the message must name the limit broken, such as the 10-digit cap
        // that "123456789012" exceeds.
        try {
            reader.ReadHeader(header);
            ADD_FAILURE() << "accepted";
        } catch (const CException& e) {
            EXPECT_NE(e.GetMessage().find(c.error), std::string::npos) << e.GetMessage();
        }
    }
}

// Three images in one stream: an 8 x 2 bitmap of one byte a row, a 2 x 1 graymap of two bytes, and
// a 2 x 2 pixmap that needs 12 raster bytes but has only "abc".
TEST(PnmReader, ReadsImagesOneAfterAnotherAndNoticesATruncatedRaster) {
    CPnmReader reader(StringSource("P4\n8 2\n\x01\x02P5\n2 1\n255\n\x10\x20"
                                   "P6\n2 2\n255\nabc"));
    PnmHeader header;
    // Six bytes, the largest row here: two pixels of three samples.
    BYTE row[6];
    ASSERT_TRUE(reader.ReadHeader(header));
    reader.ReadRow(row);
    EXPECT_EQ(row[0], 1);
    reader.ReadRow(row);
    EXPECT_EQ(row[0], 2);
    ASSERT_TRUE(reader.ReadHeader(header));
    EXPECT_EQ(header.format, '5');
    reader.ReadRow(row);
    EXPECT_EQ(row[1], 0x20);
    ASSERT_TRUE(reader.ReadHeader(header));
    // The pixmap's first row needs 6 bytes and only 3 remain, so reading it throws.
    EXPECT_THROW(reader.ReadRow(row), CException);

    CPnmReader empty(StringSource(""));
    // An input with no bytes is a clean end: false, not an exception.
    EXPECT_FALSE(empty.ReadHeader(header));
}

TEST(RowConverter, RowsComeOutInTheDriversSense) {
    struct Case {
        const char* name;
        PnmHeader header;
        std::vector<BYTE> source;
        bool colour;
        // Samples come out in reverse order (1, 2, 3 becomes 3, 2, 1) and are scaled by value ×
        // 255 / maximum, so 5 of 15 becomes 85; in bilevel 200 counts as white and 127 as black;
        // rows are padded to a multiple of 4 bytes with 0xFF, so 10 bitmap pixels give 4 bytes and
        // two colour pixels give 8.
        std::vector<BYTE> device;
    } cases[] = {
        // PBM 1 is black; the driver's 0 is black; bits past the width white.
        {"bitmap to bilevel", {'4', 10, 1, 1}, {0x80, 0x40}, false, {0x7F, 0xBF, 0xFF, 0xFF}},
        {"graymap to bilevel", {'5', 3, 1, 255}, {0, 200, 127}, false, {0x5F, 0xFF, 0xFF, 0xFF}},
        {"pixmap to bilevel",
         {'6', 2, 1, 255},
         {255, 255, 255, 10, 10, 10},
         false,
         {0xBF, 0xFF, 0xFF, 0xFF}},
        {"pixmap to colour", {'6', 1, 1, 255}, {1, 2, 3}, true, {3, 2, 1, 0xFF}},
        {"pixmap with a small maximum", {'6', 1, 1, 15}, {15, 0, 5}, true, {85, 0, 255, 0xFF}},
        {"bitmap to colour", {'4', 2, 1, 1}, {0x80}, true, {0, 0, 0, 255, 255, 255, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRowConverter converter(c.header, c.colour);
        ASSERT_EQ(converter.DeviceRowSize(), c.device.size());
        // Filled with 0x11 first, so any byte Convert leaves unwritten, padding included, shows as
        // a mismatch.
        std::vector<BYTE> device(c.device.size(), 0x11);
        converter.Convert(c.source.data(), device.data());
        EXPECT_EQ(device, c.device);
    }
}

// Ghostscript's own kinds are converted in place, many pixels at a time:
// every width comes out as pixel by pixel, and a row is reported white only
// when every bit of it is set.
TEST(RowConverter, RowsOfEveryWidthInPlaceAndTheirWhiteness) {
    // Widths sit on and either side of 16, 32 and 48, besides 1, 5, 100 and a page-wide 2481, so
    // rows ending on and just off those boundaries are both covered.
    for (bool colour : {true, false}) {
        for (LONG width : {1, 5, 15, 16, 17, 31, 33, 47, 48, 49, 100, 2481}) {
            for (int white : {0, 1, 2}) { // 0: ink, 1: all white, 2: one dark pixel at the end
                SCOPED_TRACE((colour ? "colour, width " : "bilevel, width ") +
                             std::to_string(width) + ", case " + std::to_string(white));
                PnmHeader header{colour ? '6' : '4', width, 1, colour ? 255u : 1u};
                std::vector<BYTE> source(header.RowBytes());
                for (std::size_t i = 0; i < source.size(); ++i)
                    source[i] = white ? (colour ? 0xFF : 0x00) : static_cast<BYTE>(i * 37 + 0x8B);
                // One dark pixel at the very end: for width 17 a bitmap gets bit 0x80 of byte 2, a
                // pixmap gets 0xFE as the green of pixel 16, so the whiteness check must reach the
                // last pixel.
                if (white == 2) {
                    if (colour)
                        source[3 * (width - 1) + 1] = 0xFE; // green of the last pixel
                    else
                        source[(width - 1) / 8] |= static_cast<BYTE>(0x80 >> ((width - 1) % 8));
                }
                // Pixel by pixel: the driver's sense, padding white.
                CRowConverter converter(header, colour);
                ASSERT_TRUE(converter.InPlace());
                std::vector<BYTE> expected(converter.DeviceRowSize(), 0xFF);
                // Reference result built pixel by pixel: colour samples reversed, each set PBM bit
                // clearing the matching device bit, padding left at 0xFF.
                for (LONG x = 0; x < width; ++x) {
                    if (colour) {
                        for (int k = 0; k < 3; ++k)
                            expected[3 * x + k] = source[3 * x + 2 - k];
                    } else if ((source[x / 8] >> (7 - x % 8)) & 1) {
                        expected[x / 8] &= static_cast<BYTE>(~(0x80 >> (x % 8)));
                    }
                }
                std::vector<BYTE> apart(converter.DeviceRowSize(), 0x11);
                // Both buffers start as 0x11; the in-place one gets the source over its first
                // RowBytes, as the device row can be longer.
                std::vector<BYTE> inPlace(converter.DeviceRowSize(), 0x11);
                std::copy(source.begin(), source.end(), inPlace.begin());
                const bool allWhite =
                    std::all_of(expected.begin(), expected.end(), [](BYTE b) { return b == 0xFF; });
                // Guards the cases themselves: only case 1 may expect an all-white row.
                EXPECT_EQ(allWhite, white == 1);
                // Convert returns whether the row came out all white, and must do so alike with
                // separate buffers and with one buffer as source and destination.
                EXPECT_EQ(converter.Convert(source.data(), apart.data()), allWhite);
                EXPECT_EQ(converter.Convert(inPlace.data(), inPlace.data()), allWhite);
                EXPECT_EQ(apart, expected);
                EXPECT_EQ(inPlace, expected);
            }
        }
    }
}

// A leading "./" keeps a relative name from being read as a switch such as -dNOSAFER or as
// Ghostscript's %pipe% device; an absolute path already starts with '/' and passes as it is.
// -dSAFER and the -r resolution are in every case.
TEST(Ghostscript, TheInputCannotBeReadAsAnOptionOrADevice) {
    struct Case {
        const char* input;
        const char* passed;
    } cases[] = {
        {"-dNOSAFER.pdf", "./-dNOSAFER.pdf"},
        {"%pipe%ls", "./%pipe%ls"},
        {"doc.pdf", "./doc.pdf"},
        {"/abs/doc.pdf", "/abs/doc.pdf"},
    };
    for (const Case& c : cases) {
        auto args = CGhostscript::Arguments("gs", c.input, false, 300);
        EXPECT_EQ(args.back(), c.passed);
        EXPECT_NE(std::find(args.begin(), args.end(), "-dSAFER"), args.end());
        EXPECT_NE(std::find(args.begin(), args.end(), "-r300"), args.end());
    }
    // With the colour flag the device is ppmraw.
    EXPECT_NE(std::find_if(CGhostscript::Arguments("gs", "x", true, 150).begin(),
                           CGhostscript::Arguments("gs", "x", true, 150).end(),
                           [](const std::string& a) { return a == "-sDEVICE=ppmraw"; }),
              CGhostscript::Arguments("gs", "x", true, 150).end());
}

// Only the leading bytes decide; the plain PNM form P3, a GIF header and an empty input are all
// Unknown.
TEST(InputKind, FirstBytesTellTheKind) {
    struct Case {
        const char* head;
        InputKind kind;
    } cases[] = {{"%PDF-1.7", InputKind::Pdf},   {"%!PS-Adobe", InputKind::PostScript},
                 {"P6\n", InputKind::Pnm},       {"P3\n", InputKind::Unknown},
                 {"GIF89a", InputKind::Unknown}, {"", InputKind::Unknown}};
    for (const Case& c : cases)
        EXPECT_EQ(DetectInputKind(reinterpret_cast<const BYTE*>(c.head), std::strlen(c.head)),
                  c.kind)
            << c.head;
}

// Two US Letter pages (612 x 792 points: whole points at any resolution) with
// text, lines and a grey disc.
const char* kLetterPs = R"(%!PS
<< /PageSize [612 792] >> setpagedevice
/Helvetica findfont 36 scalefont setfont
1 1 2 {
  /n exch def
  72 700 moveto (Page ) show n 3 string cvs show
  newpath 100 100 moveto 500 600 lineto 3 setlinewidth stroke
  0.5 setgray 300 300 n 60 mul 0 360 arc fill 0 setgray
  showpage
} for
)";

class Render : public ::testing::Test {
protected:
    void SetUp() override {
        input = home.Path() + "/letter.ps";
        WriteFileBytes(input, kLetterPs);
    }
    // Runs `vardeo render` with args and returns its exit status, copying its output into out when
    // given.
    int Run(const std::string& args, std::string* out = nullptr) {
        Outcome run = RunVardeo("render " + args);
        if (out)
            *out = run.output;
        return run.status;
    }
    // The PDF must pass qpdf's structural check; the count is then parsed with atoi, which yields
    // 0 for output it cannot read.
    int Pages(const std::string& pdf) {
        EXPECT_EQ(std::system(("qpdf --check '" + pdf + "' >/dev/null").c_str()), 0);
        return std::atoi(RunShellStdout("qpdf --show-npages '" + pdf + "'").output.c_str());
    }
    TempHome home;
    std::string input;
};

TEST_F(Render, BilevelPagesAreTheSamePixelsGhostscriptDraws) {
    // The same two pages as a PDF, made by Ghostscript's PDF writer.
    const std::string sourcePdf = home.Path() + "/letter.pdf";
    // Ghostscript writes the PostScript as a PDF, so the PDF input path is compared against the
    // same pixels.
    ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile='" +
                           sourcePdf + "' '" + input + "'")
                              .c_str()),
              0);
    struct Case {
        std::string source;
        const char* options;
        int dpi;
    } cases[] = {{input, "", 300},
                 {input, "--dpi 150 --band-rows 7", 150},
                 {input, "--band-rows 1000", 300},
                 {sourcePdf, "", 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " " + c.options);
        std::string pdf = home.Path() + "/out.pdf";
        std::string log;
        ASSERT_EQ(Run(std::string(c.options) + " '" + c.source + "' '" + pdf + "'", &log), 0)
            << log;
        ASSERT_EQ(Pages(pdf), 2);
        const std::string r = std::to_string(c.dpi);
        // MuPDF rasterises the rendered PDF at the case's resolution into m1.pbm and m2.pbm.
        ASSERT_EQ(std::system(("mutool draw -q -r " + r + " -o '" + home.Path() + "/m%d.pbm' '" +
                               pdf + "' 2>/dev/null")
                                  .c_str()),
                  0);
        // Ghostscript rasterises the source straight to g1.pbm and g2.pbm at that resolution, the
        // reference.
        ASSERT_EQ(std::system(("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r" + r +
                               " -sOutputFile='" + home.Path() + "/g%d.pbm' '" + c.source + "'")
                                  .c_str()),
                  0);
        for (int page = 1; page <= 2; ++page) {
            // Headers are stripped because a header may carry a comment that differs between the
            // tools; only rasters are compared.
            std::string ours = PbmRaster(home.Path() + "/m" + std::to_string(page) + ".pbm");
            std::string theirs = PbmRaster(home.Path() + "/g" + std::to_string(page) + ".pbm");
            // An unreadable reference would give two empty strings that compare equal, so it must
            // not be empty.
            ASSERT_FALSE(theirs.empty());
            EXPECT_TRUE(ours == theirs) << "page " << page << " differs";
        }
        EXPECT_TRUE(fs::is_empty(home.Tmp())); // no temporary file left
    }
}

TEST_F(Render, ColourPagesAndOtherInputs) {
    // A three-image PPM stream: three pages.
    std::string ppm;
    // Three 8 x 4 images of 96 bytes each, filled with the values 0, 40 and 80.
    for (int i = 0; i < 3; ++i)
        ppm += "P6\n8 4\n255\n" + std::string(8 * 4 * 3, static_cast<char>(40 * i));
    WriteFileBytes(home.Path() + "/pages.ppm", ppm);
    // A name that starts with '-' reaches Ghostscript as a file, not an option.
    WriteFileBytes(home.Path() + "/-dNOSAFER.ps", kLetterPs);
    struct Case {
        const char* name;
        std::string args;
        int pages;
        const char* mediaBox;
    } cases[] = {
        {"colour PostScript", "--color '" + input + "'", 2, "[0 0 612.000000 792.000000]"},
        // 595 x 842 points come out as 2479 x 3508 pixels at 300 dpi: 594.96 x
        // 841.92 points, truncated in the MediaBox.
        {"colour A4 PostScript sample", "--color '" VARDEO_SAMPLES "/sample.ps'", 3,
         "[0 0 594.000000 841.000000]"},
        {"colour PPM at 72 dpi", "--color --dpi 72 pages.ppm", 3, "[0 0 8.000000 4.000000]"},
        {"bilevel PPM", "--dpi 72 pages.ppm", 3, "[0 0 8.000000 4.000000]"},
        {"name like an option", "-- -dNOSAFER.ps", 2, "[0 0 612.000000 792.000000]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string pdf = home.Path() + "/out.pdf";
        // Run from the home, so relative names such as pages.ppm and out.pdf resolve there; `--`
        // makes -dNOSAFER.ps an operand.
        ASSERT_EQ(std::system(("cd '" + home.Path() + "' && " + ShellQuote(VardeoProgram()) +
                               " render " + c.args + " out.pdf")
                                  .c_str()),
                  0);
        EXPECT_EQ(Pages(pdf), c.pages);
        // The MediaBox is looked for as text in the PDF's bytes; at 72 dpi one pixel is one point,
        // so the 8 x 4 images give an 8 x 4 box.
        EXPECT_NE(ReadFileBytes(pdf).find(c.mediaBox), std::string::npos);
    }
}

TEST_F(Render, StandardOutputAndFailures) {
    std::string out;
    ASSERT_EQ(Run("'" + input + "' -", &out), 0);
    EXPECT_EQ(out.rfind("%PDF-1.4", 0), 0u);
    // The stream ends exactly on %%EOF, with nothing after it.
    EXPECT_EQ(out.substr(out.size() - 5), "%%EOF");

    struct Case {
        const char* name;
        std::string args;
        // 1 for a failing document, 2 for a usage error.
        int status;
        const char* message;
    } cases[] = {
        {"missing input", "'" + home.Path() + "/none.pdf' out.pdf", 1, "none.pdf"},
        {"not a document", "'" + home.Path() + "/junk' out.pdf", 1, "neither PDF"},
        {"truncated PNM", "'" + home.Path() + "/short.pbm' out.pdf", 1, "truncated"},
        {"no output", "'" + input + "'", 2, "usage"},
        {"bad resolution", "--dpi 0 '" + input + "' out.pdf", 2, "--dpi"},
        {"bad band height", "--band-rows 99999 '" + input + "' out.pdf", 2, "--band-rows"},
        {"unknown option", "--fast '" + input + "' out.pdf", 2, "usage"},
    };
    WriteFileBytes(home.Path() + "/junk", "GIF89a");
    // An 8 x 8 bitmap needs 8 raster bytes; only one is given, so the raster is truncated.
    WriteFileBytes(home.Path() + "/short.pbm", "P4\n8 8\n\x01");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        // std::system returns a wait status whose second byte holds the exit code, so >> 8 takes
        // it.
        EXPECT_EQ(std::system(("cd '" + home.Path() + "' && " + ShellQuote(VardeoProgram()) +
                               " render " + c.args + " >log 2>&1")
                                  .c_str()) >>
                      8,
                  c.status);
        log = ReadFileBytes(home.Path() + "/log");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // A failed render leaves no output behind, and no temporary file.
        EXPECT_FALSE(fs::exists(home.Path() + "/out.pdf"));
        EXPECT_TRUE(fs::is_empty(home.Tmp()));
    }
}

} // namespace
