// The pieces of the CUPS filter and backend: the device URI, the judgement
// of a whole PDF, and CUPS raster read as the render host reads PNM pages.
#include "hosts/cups/CDeviceUri.h"
#include "hosts/cups/CPdfEnds.h"
#include "hosts/cups/CRasterSource.h"
#include "platform/CException.h"
#include "platform/UniqueFd.h"
#include "tests/cups/RasterFile.h"
#include "tests/support/TempHome.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each case pairs a device URI with the port it must name, or null where Parse has to refuse it,
// and with whether jobs of other hosts are taken.
TEST(DeviceUri, NamesAPortAndWhetherRemoteJobsAreTaken) {
    struct Case {
        const char* uri;
        const char* port; // null: refused
        bool remote;
    } cases[] = {
        {"vardeo:/Vardeo1:", "Vardeo1:", false},
        {"vardeo:/Vardeo%201:?remote=yes", "Vardeo 1:", true},
        {"vardeo:/Vardeo2:?remote=no", "Vardeo2:", false},
        {"vardeo:/a%2Fb", nullptr, false}, // one registry key, never a path
        {"vardeo:/Vardeo1:?remote=maybe", nullptr, false},
        {"vardeo://host/Vardeo1:", nullptr, false}, // no host: the port is on this machine
        {"ipp://localhost/printers/x", nullptr, false},
        {"vardeo:/", nullptr, false},
    };
    for (const Case& c : cases) {
        std::optional<CDeviceUri> uri = CDeviceUri::Parse(c.uri);
        // ASSERT rather than EXPECT, because the Port and AcceptsRemoteJobs checks below only make
        // sense on a URI that parsed.
        ASSERT_EQ(uri.has_value(), c.port != nullptr) << c.uri;
        if (!uri)
            continue;
        EXPECT_EQ(uri->Port(), c.port) << c.uri;
        EXPECT_EQ(uri->AcceptsRemoteJobs(), c.remote) << c.uri;
    }
    // Round trip through Make and Parse: whatever Make escapes (a space, a quote, a percent sign)
    // must come back as the same port, just as "Vardeo%201:" in the table reads as "Vardeo 1:".
    for (const char* port : {"Vardeo1:", "Vardeo 7:", "Port \"x\" 100%"}) {
        std::optional<CDeviceUri> back = CDeviceUri::Parse(CDeviceUri::Make(port));
        ASSERT_TRUE(back) << CDeviceUri::Make(port);
        EXPECT_EQ(back->Port(), port);
    }
    // A port with nothing to escape goes straight after "vardeo:/" with no query, which the table
    // shows means remote jobs are refused.
    EXPECT_EQ(CDeviceUri::Make("Vardeo1:"), "vardeo:/Vardeo1:");
}

TEST(PdfEnds, AWholePdfStartsWithItsHeaderAndEndsWithItsMarker) {
    const std::string whole = "%PDF-1.4\r\n1 0 obj\r\n<<>>\r\nendobj\r\n%%EOF\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        const char* fault; // null: whole
    } cases[] = {
        {"whole", whole, nullptr},
        {"blank lines after the marker", whole + "\n\n", nullptr},
        {"empty", "", "empty"},
        {"not a PDF", "%!PS-Adobe-3.0\n%%EOF\n", "not a PDF"},
        {"cut off", whole.substr(0, whole.size() - 8), "before its end-of-file marker"},
        {"only a header", "%PDF-", "before its end-of-file marker"},
    };
    for (const Case& c : cases) {
        // Every case is fed in chunks of 1, 7 and 4096 bytes, so the header and the "%%EOF" marker
        // are split across Add calls in the small sizes and arrive in one call in the large one;
        // the verdict must not depend on where the cuts fall.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            CPdfEnds ends;
            for (std::size_t at = 0; at < c.bytes.size(); at += chunk)
                ends.Add(reinterpret_cast<const BYTE*>(c.bytes.data()) + at,
                         std::min(chunk, c.bytes.size() - at));
            // The "cut off" case drops the last 8 bytes of the whole PDF, "\n%%EOF\r\n", so the
            // marker is entirely gone while the header is intact.
            EXPECT_EQ(ends.Complete(), c.fault == nullptr) << c.name << ", chunks of " << chunk;
            if (c.fault) {
                // Only a fragment of the message is looked for, so the wording around it may
                // change without breaking the test.
                EXPECT_NE(ends.Fault().find(c.fault), std::string::npos) << ends.Fault();
            }
        }
    }
}

// Writes pages to a raster file in a temporary home, reads them back through CRasterSource, and
// keeps the colour and resolution the source reported.
class RasterSource : public ::testing::Test {
protected:
    // The PNM stream the source makes of `pages`, or the error it throws.
    std::string Read(const std::vector<RasterPage>& pages, std::string& error,
                     std::size_t cut = 0) {
        const std::string path = m_home.Path() + "/pages.ras";
        WriteRaster(path, pages);
        // A non-zero cut removes that many bytes from the end of the written file, so the last
        // page ends short; the "cut off" case below removes 100.
        if (cut)
            ::truncate(path.c_str(), static_cast<off_t>(ReadFileBytes(path).size() - cut));
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        std::string out;
        try {
            CRasterSource source(fd.Get());
            // A source that does not open yields an empty stream and leaves error untouched.
            if (!source.Open())
                return out;
            m_colour = source.Colour();
            m_dpi = source.Dpi();
            // Reads therefore end part-way through rows, and the concatenated output must still
            // match PnmOf byte for byte.
            BYTE buffer[333]; // not a multiple of any row
            // Read returns how many bytes it put in buffer; 0 ends the loop.
            while (std::size_t n = source.Read(buffer, sizeof buffer))
                out.append(reinterpret_cast<const char*>(buffer), n);
        } catch (const CException& e) {
            error = e.GetMessage();
        }
        return out;
    }

    TempHome m_home;
    bool m_colour = false;
    LONG m_dpi = 0;
};

TEST_F(RasterSource, PagesBecomePnmImagesRowForRow) {
    for (bool colour : {false, true}) {
        // Two pages of the same width but different heights, so the stream must carry a separate
        // PNM image for each page.
        std::vector<RasterPage> pages = {PatternPage(colour, 37, 9, 150, 1),
                                         PatternPage(colour, 37, 5, 150, 2)};
        std::string error;
        EXPECT_EQ(Read(pages, error), PnmOf(pages)) << error;
        EXPECT_EQ(m_colour, colour);
        EXPECT_EQ(m_dpi, 150);
    }
    std::string error;
    // No pages at all gives an empty stream and no exception.
    EXPECT_EQ(Read({}, error), "");
    EXPECT_EQ(error, "");
}

// The messages name the page and, where pages disagree, both pages' colour and resolution, so each
// case looks for a distinguishing fragment.
TEST_F(RasterSource, RefusesPagesThePluginCannotTakeNamingThem) {
    RasterPage grey = PatternPage(false, 8, 2, 300, 0);
    grey.colourSpace = 0; // luminance, 8 bits
    grey.bitsPerColor = 8;
    struct Case {
        const char* name;
        std::vector<RasterPage> pages;
        const char* error;
        std::size_t cut = 0;
    } cases[] = {
        {"grey", {grey}, "page 1: colour space 0 with 8 bits"},
        {"colour after black",
         {PatternPage(false, 8, 2, 300, 0), PatternPage(true, 8, 2, 300, 0)},
         "page 2 is colour at 300 dpi, unlike the first page (black and white at 300 dpi)"},
        {"another resolution",
         {PatternPage(false, 8, 2, 300, 0), PatternPage(false, 8, 2, 600, 0)},
         "unlike the first page"},
        {"resolution out of range", {PatternPage(false, 8, 2, 5, 0)}, "5 dpi is outside"},
        {"cut off", {PatternPage(true, 64, 64, 300, 3)}, "page 1 is cut off", 100},
    };
    for (const Case& c : cases) {
        std::string error;
        // The stream is ignored here; only the error matters.
        Read(c.pages, error, c.cut);
        // If nothing is thrown, error stays empty and find fails, so a page that slips through
        // fails its case.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
}

} // namespace
