// Document and page capture through the plug-in's hooks and ImageProcessing,
// as a printer driver host calls them: how bands become one page image, how
// pages and documents reach the spool stream, and what is left behind.
#include "PluginTestHost.h"

#include "driver/CPageImage.h"
#include "driver/DocumentHooks.h"
#include "platform/LastError.h"
#include "platform/SystemInfo.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr DWORD kBilevel = 1;
constexpr DWORD kColour = 2;

DWORD Field(const std::vector<BYTE>& page, SIZE_T offset) {
    return CPageImage::ReadDword(page.data(), offset);
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

class PageCapture : public ::testing::Test {
protected:
    void SetUp() override {
        plugin = module.Create();
        ASSERT_NE(plugin, nullptr);
    }
    void TearDown() override {
        if (plugin) {
            EXPECT_EQ(plugin->Release(), 0u);
        }
        EXPECT_EQ(module.CanUnloadNow(), S_OK);
    }

    // The spool bytes as a file, checked by qpdf; returns its page count.
    int CheckPdf(const std::string& spool) {
        std::string path = home.Path() + "/spool.pdf";
        WriteFileBytes(path, spool);
        Outcome check = RunShell("qpdf --check " + ShellQuote(path));
        EXPECT_EQ(check.status, 0) << "qpdf rejects it\n" << check.output;
        return std::stoi(RunShellStdout("qpdf --show-npages " + ShellQuote(path)).output);
    }

    TempHome home;
    PluginModule module;
    IPrintOemUni2* plugin = nullptr;
};

TEST_F(PageCapture, BandsGrowOnePageImageAndItsHeaders) {
    struct Case {
        const char* name;
        DWORD callback;
        LONG width;
        LONG rows;
        LONG dpi;
        DWORD rowSize;
        DWORD offBits;
        DWORD pelsPerMeter;
    } cases[] = {
        {"bilevel A4 width", kBilevel, 2480, 64, 300, 312, 62, 11811},
        {"bilevel odd width", kBilevel, 33, 5, 200, 8, 62, 7874},
        {"colour width not a multiple of 4", kColour, 2481, 16, 300, 7444, 54, 11811},
        {"colour one pixel", kColour, 1, 3, 72, 4, 54, 2834},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device(plugin, c.callback == kColour ? 24 : 1);
        ASSERT_TRUE(device.StartDoc(1));
        ASSERT_TRUE(device.StartPage());
        std::vector<BYTE> band(static_cast<std::size_t>(c.rowSize) * c.rows, 0xFF);
        PBYTE result = nullptr;
        ASSERT_EQ(device.Band(c.callback, c.width, c.rows, band, false, &result, c.dpi), S_OK);
        EXPECT_EQ(result, reinterpret_cast<PBYTE>(1));
        for (LONG bands = 1; bands <= 2; ++bands) {
            std::vector<BYTE> page = device.PendingPageBytes();
            const DWORD sizeImage = c.rowSize * c.rows * bands;
            EXPECT_EQ(page[0], 'B');
            EXPECT_EQ(page[1], 'M');
            EXPECT_EQ(Field(page, CPageImage::kBfOffBits), c.offBits);
            EXPECT_EQ(Field(page, CPageImage::kBiHeight), static_cast<DWORD>(c.rows * bands));
            EXPECT_EQ(Field(page, CPageImage::kBiWidth), static_cast<DWORD>(c.width));
            EXPECT_EQ(Field(page, CPageImage::kBiSizeImage), sizeImage);
            EXPECT_EQ(Field(page, CPageImage::kBfSize), c.offBits + sizeImage);
            EXPECT_EQ(Field(page, CPageImage::kBiXPelsPerMeter), c.pelsPerMeter);
            EXPECT_EQ(Field(page, CPageImage::kBiYPelsPerMeter), c.pelsPerMeter);
            EXPECT_EQ(Field(page, CPageImage::kBiClrUsed), c.callback == kBilevel ? 2u : 0u);
            if (c.callback == kBilevel) {
                const std::vector<BYTE> palette{255, 255, 255, 0, 0, 0, 0, 0};
                EXPECT_EQ(std::vector<BYTE>(page.begin() + 54, page.begin() + 62), palette);
            }
            EXPECT_GE(page.size(), c.offBits + sizeImage);
            if (bands == 1) {
                ASSERT_EQ(device.Band(c.callback, c.width, c.rows, band, false, nullptr, c.dpi),
                          S_OK);
            }
        }
        ASSERT_TRUE(device.EndDoc());
        EXPECT_EQ(CheckPdf(device.m_spool), 1);
    }
}

TEST_F(PageCapture, BandBytesAreStoredInTheDriversSense) {
    struct Case {
        const char* name;
        DWORD callback;
        LONG width;
        BYTE sent;
        bool blank;
        BYTE stored;
    } cases[] = {
        {"bilevel complemented", kBilevel, 32, 0x0F, false, 0xF0},
        {"bilevel black", kBilevel, 32, 0x00, false, 0xFF},
        {"bilevel blank whatever it holds", kBilevel, 32, 0x5A, true, 0x00},
        {"colour as it comes", kColour, 4, 0x3C, false, 0x3C},
        {"colour blank whatever it holds", kColour, 4, 0x5A, true, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device(plugin, c.callback == kColour ? 24 : 1);
        ASSERT_TRUE(device.StartDoc(1));
        const DWORD rowSize = c.callback == kColour ? 12 : 4;
        std::vector<BYTE> band(rowSize * 2, c.sent);
        ASSERT_EQ(device.Band(c.callback, c.width, 2, band, c.blank), S_OK);
        std::vector<BYTE> page = device.PendingPageBytes();
        const DWORD offBits = Field(page, CPageImage::kBfOffBits);
        for (DWORD i = 0; i < rowSize * 2; ++i)
            ASSERT_EQ(page[offBits + i], c.stored) << "byte " << i;
    }
}

TEST_F(PageCapture, BandsThatCannotBeKeptAreRefusedAndThePageKept) {
    TestDevice device(plugin, 1);
    ASSERT_TRUE(device.StartDoc(1));
    std::vector<BYTE> band(4 * 8, 0xFF);
    ASSERT_EQ(device.Band(kBilevel, 32, 8, band), S_OK);
    const std::vector<BYTE> before = device.PendingPageBytes();
    std::vector<BYTE> wide(8 * 8, 0x00);
    struct Case {
        const char* name;
        DWORD callback;
        LONG width;
        LONG rows;
        const std::vector<BYTE>* bits;
        HRESULT expected;
    } cases[] = {
        {"callback 0", 0, 32, 8, &band, E_INVALIDARG},
        {"callback 3", 3, 32, 8, &band, E_INVALIDARG},
        {"no rows", kBilevel, 32, 0, &band, E_INVALIDARG},
        {"negative height", kBilevel, 32, -8, &band, E_INVALIDARG},
        {"another width", kBilevel, 64, 8, &wide, E_INVALIDARG},
        {"bit count of the other kind", kColour, 32, 8, &band, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PBYTE result = reinterpret_cast<PBYTE>(1);
        SetLastError(0);
        // The band header claims no more bytes than the buffer holds.
        EXPECT_EQ(device.Band(c.callback, c.width, c.rows, *c.bits, false, &result), c.expected);
        EXPECT_EQ(result, nullptr);
        EXPECT_NE(GetLastError(), 0u);
        EXPECT_EQ(device.PendingPageBytes(), before);
    }
    // A first band whose page would not fit the 32-bit size fields (2^20 x
    // 2^15 pixels is 4 GiB) is refused before anything is allocated.
    TestDevice huge(plugin, 1);
    ASSERT_TRUE(huge.StartDoc(1));
    PBYTE result = reinterpret_cast<PBYTE>(1);
    EXPECT_EQ(huge.Band(kBilevel, 1 << 20, 1 << 15, band, false, &result), E_OUTOFMEMORY);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(huge.PendingPage(), nullptr);
}

// A page beyond the page limits is refused at its first band, before any
// memory is taken for it, with words that name its size, its resolution and
// the limits: as the host announced it at the start of the page, or as wide
// as its first band alone makes it.
TEST_F(PageCapture, APageBeyondTheLimitsIsRefusedAtItsFirstBand) {
    struct Case {
        const char* name;
        DWORD callback;
        LONG width;
        SIZEL announced;
        const char* words;
    } cases[] = {
        {"announced colour page of 1.1 GiB",
         kColour,
         20000,
         {20000, 20000},
         "a page of 20000 x 20000 pixels at 300 x 300 dpi (1144 MiB)"},
        {"colour band wider than a JPEG", kColour, 65501, {0, 0}, "65501 x 1 pixels"},
        {"bilevel band as wide", kBilevel, 65504, {0, 0}, "65504 x 1 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device(plugin, c.callback == kColour ? 24 : 1);
        device.m_pageSize = c.announced;
        ASSERT_TRUE(device.StartDoc(1));
        ASSERT_TRUE(device.StartPage());
        const DWORD rowSize = CPageImage::RowSize(c.width, c.callback == kColour ? 24 : 1);
        PBYTE result = reinterpret_cast<PBYTE>(1);
        SetLastError(0);
        EXPECT_EQ(
            device.Band(c.callback, c.width, 1, std::vector<BYTE>(rowSize, 0xFF), false, &result),
            E_OUTOFMEMORY);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
        const std::string words = GetLastErrorMessage();
        EXPECT_NE(words.find(c.words), std::string::npos) << words;
        EXPECT_NE(words.find("limit of 65500 pixels a side and 1024 MiB a page"), std::string::npos)
            << words;
        EXPECT_EQ(device.PendingPage(), nullptr);
    }
}

// A page whose size the host announced is encoded band by band as it comes,
// on the host's thread or the page pipeline's worker, never held whole: the
// document's bytes are those of pages captured whole. Pages of both kinds,
// bands of different heights, blank bands and a band of short rows.
TEST_F(PageCapture, AnnouncedPagesGiveTheBytesOfPagesCapturedWhole) {
    ::setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
    struct Page {
        DWORD callback;
        LONG width;
    };
    const Page pages[] = {{kColour, 37}, {kBilevel, 70}, {kColour, 301}, {kBilevel, 9}};
    const LONG bandRows[] = {3, 5, 8, 1, 13}; // 30 rows a page
    auto print = [&](bool announce, const char* pipeline) {
        ::setenv("VARDEO_PAGE_PIPELINE", pipeline, 1);
        TestDevice device(plugin, 24);
        EXPECT_TRUE(device.StartDoc(1));
        for (const Page& page : pages) {
            const DWORD rowSize =
                CPageImage::RowSize(page.width, page.callback == kColour ? 24 : 1);
            device.m_pageSize = announce ? SIZEL{page.width, 30} : SIZEL{0, 0};
            EXPECT_TRUE(device.StartPage());
            LONG top = 0;
            for (LONG rows : bandRows) {
                std::vector<BYTE> bits(static_cast<std::size_t>(rowSize) * rows);
                for (std::size_t i = 0; i < bits.size(); ++i)
                    bits[i] = static_cast<BYTE>((i * 131 + top * 17 + page.width) >> 2);
                // The last band's rows are a byte short: the rest comes out white.
                if (rows == 13)
                    bits.resize(bits.size() - rows);
                EXPECT_EQ(device.Band(page.callback, page.width, rows, bits, rows == 5), S_OK);
                top += rows;
            }
        }
        EXPECT_TRUE(device.EndDoc());
        return device.m_spool;
    };
    const std::string whole = print(false, "0");
    EXPECT_EQ(CheckPdf(whole), 4);
    for (const char* pipeline : {"0", "1"}) {
        SCOPED_TRACE(std::string("pipeline ") + pipeline);
        EXPECT_TRUE(print(true, pipeline) == whole) << "announced pages differ";
        EXPECT_TRUE(print(false, pipeline) == whole) << "pages captured whole differ";
    }
    ::unsetenv("VARDEO_PAGE_PIPELINE");
    ::unsetenv("SOURCE_DATE_EPOCH");
}

// The host's announcement is what an announced page is: fewer rows leave the
// rest of it white, a band beyond it is refused in words and the page kept.
TEST_F(PageCapture, AnAnnouncedPageHasTheRowsAnnounced) {
    TestDevice device(plugin, 1);
    device.m_pageSize = {32, 10};
    ASSERT_TRUE(device.StartDoc(1));
    ASSERT_TRUE(device.StartPage());
    const std::vector<BYTE> black(4 * 8, 0x00);
    ASSERT_EQ(device.Band(kBilevel, 32, 8, black, false, nullptr, 72), S_OK);
    PBYTE result = reinterpret_cast<PBYTE>(1);
    EXPECT_EQ(device.Band(kBilevel, 32, 8, black, false, &result, 72), E_INVALIDARG);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(GetLastErrorMessage(),
              "a band of 8 rows beyond the page of 10 rows the host announced");
    ASSERT_TRUE(device.EndDoc());
    ASSERT_EQ(CheckPdf(device.m_spool), 1);
    EXPECT_NE(device.m_spool.find("/Width 32 /Height 10 "), std::string::npos);
    // Rendered back: eight black rows, then two white ones.
    std::string pbm = home.Path() + "/page.pbm";
    ASSERT_EQ(RunShell("mutool draw -q -r 72 -o " + ShellQuote(pbm) + " " +
                       ShellQuote(home.Path() + "/spool.pdf") + " 1")
                  .status,
              0);
    const std::string image = ReadFileBytes(pbm);
    ASSERT_GE(image.size(), 40u);
    EXPECT_EQ(image.substr(image.size() - 40), std::string(32, '\xFF') + std::string(8, '\0'));
}

// Bands of 3, 5 and 8 rows, each row naming its place on the page; rendered
// back from the PDF, row 0 must be at the top.
TEST_F(PageCapture, BandsOfDifferentHeightsAreFlippedIntoPageOrder) {
    TestDevice device(plugin, 1);
    ASSERT_TRUE(device.StartDoc(1));
    ASSERT_TRUE(device.StartPage());
    const LONG width = 32; // one 4-byte row; 32 x 16 pixels at 72 dpi is 32 x 16 points
    LONG top = 0;
    for (LONG rows : {3, 5, 8}) {
        std::vector<BYTE> band;
        for (LONG r = 0; r < rows; ++r) {
            // The driver's sense: 0 is black. Row y has black pixels 0..y.
            std::uint32_t ink = ~0u >> (top + r + 1);
            band.push_back(static_cast<BYTE>(ink >> 24));
            band.push_back(static_cast<BYTE>(ink >> 16));
            band.push_back(static_cast<BYTE>(ink >> 8));
            band.push_back(static_cast<BYTE>(ink));
        }
        ASSERT_EQ(device.Band(kBilevel, width, rows, band, false, nullptr, 72), S_OK);
        top += rows;
    }
    ASSERT_EQ(Field(device.PendingPageBytes(), CPageImage::kBiHeight), 16u);
    ASSERT_TRUE(device.EndDoc());
    ASSERT_EQ(CheckPdf(device.m_spool), 1);
    std::string pbm = home.Path() + "/page.pbm";
    ASSERT_EQ(RunShell("mutool draw -q -r 72 -o " + ShellQuote(pbm) + " " +
                       ShellQuote(home.Path() + "/spool.pdf") + " 1")
                  .status,
              0);
    std::string image = ReadFileBytes(pbm);
    // P4 rows of 4 bytes: the last 64 bytes are the raster.
    ASSERT_GE(image.size(), 64u);
    std::string raster = image.substr(image.size() - 64);
    for (LONG y = 0; y < 16; ++y) {
        std::uint32_t expected = ~(~0u >> (y + 1));
        std::uint32_t got = 0;
        for (int i = 0; i < 4; ++i)
            got = got << 8 | static_cast<BYTE>(raster[y * 4 + i]);
        EXPECT_EQ(got, expected) << "row " << y;
    }
}

TEST_F(PageCapture, DocumentsAndPagesReachTheSpoolStream) {
    const std::vector<BYTE> band(4 * 4, 0x00);
    struct Case {
        const char* name;
        // s: start of document (job 1), z: start of document with job 0,
        // p: start of page, b: a band, e: end of document
        const char* calls;
        int pdfs;  // "%PDF-" headers in the spool stream
        int pages; // pages of the PDF, when there is one
    } cases[] = {
        {"two pages", "spbpbe", 1, 2},
        {"job id 0 between pages keeps the pending page", "spbzpbe", 1, 2},
        {"job id 0 before any document", "zspbe", 1, 1},
        {"a second start of document drops the first", "spbpbspbe", 1, 1},
        {"start of page without bands adds no page", "spppbppe", 1, 1},
        {"a document without pages", "sppe", 0, 0},
        {"a document without pages after a dropped one", "spbspe", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device(plugin, 1);
        for (const char* call = c.calls; *call; ++call) {
            switch (*call) {
            case 's':
                ASSERT_TRUE(device.StartDoc(1));
                break;
            case 'z':
                ASSERT_TRUE(device.StartDoc(0));
                break;
            case 'p':
                ASSERT_TRUE(device.StartPage());
                break;
            case 'b':
                ASSERT_EQ(device.Band(kBilevel, 32, 4, band), S_OK);
                break;
            case 'e':
                ASSERT_TRUE(device.EndDoc());
                break;
            }
        }
        EXPECT_EQ(static_cast<int>(Count(device.m_spool, "%PDF-")), c.pdfs);
        if (c.pdfs)
            EXPECT_EQ(CheckPdf(device.m_spool), c.pages);
        else
            EXPECT_TRUE(device.m_spool.empty());
        // Every temporary file is gone at the end of the document.
        EXPECT_TRUE(FilesIn(home.Tmp()).empty());
        // The host's own entry ran for every hook call.
        EXPECT_EQ(device.m_hostCalls.size(),
                  std::string(c.calls).find('b') == std::string::npos
                      ? std::string(c.calls).size()
                      : std::string(c.calls).size() - Count(c.calls, "b"));
    }
}

TEST_F(PageCapture, EndOfDocumentPassesTheHostsResultAndFlag) {
    TestDevice device(plugin, 1);
    ASSERT_TRUE(device.StartDoc(1));
    device.m_hostResult = FALSE;
    EXPECT_FALSE(device.EndDoc(ED_ABORTDOC));
    EXPECT_EQ(device.m_hostCalls.back(), "EndDoc 1");
    EXPECT_TRUE(device.m_spool.empty());
}

TEST_F(PageCapture, TheTemporaryFileIsPrivateAndNeverFollowsALink) {
    TestDevice device(plugin, 1);
    // The names of the next ticks are taken, more of them than names are
    // tried, some by links to a file that must stay as it is: names that can
    // be foreseen would all be taken.
    const std::string victim = home.Path() + "/victim";
    WriteFileBytes(victim, "keep");
    const DWORD now = GetTickCount();
    for (DWORD t = now; t < now + 2 * kMaxTempFileAttempts; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "/vrd_%08x.tmp", static_cast<unsigned>(t));
        std::string path = home.Tmp() + name;
        if (t % 2)
            ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
        else
            WriteFileBytes(path, "other");
    }
    const std::size_t taken = FilesIn(home.Tmp()).size();
    ASSERT_TRUE(device.StartDoc(1));
    std::vector<std::string> files = FilesIn(home.Tmp());
    ASSERT_EQ(files.size(), taken + 1);
    std::string ours;
    for (const std::string& f : files) {
        struct stat st {};
        ASSERT_EQ(::lstat((home.Tmp() + "/" + f).c_str(), &st), 0);
        if (S_ISREG(st.st_mode) && st.st_size > 0 &&
            ReadFileBytes(home.Tmp() + "/" + f).rfind("%PDF-", 0) == 0) {
            ours = f;
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(ours.size(), std::string("vrd_00000000.tmp").size());
    EXPECT_EQ(ours.rfind("vrd_", 0), 0u);
    ASSERT_EQ(device.Band(kBilevel, 32, 1, std::vector<BYTE>(4, 0)), S_OK);
    ASSERT_TRUE(device.EndDoc());
    EXPECT_EQ(CheckPdf(device.m_spool), 1);
    EXPECT_EQ(ReadFileBytes(victim), "keep");
    EXPECT_EQ(FilesIn(home.Tmp()).size(), taken);
}

TEST_F(PageCapture, AWriterThatCannotStartAbandonsTheDocument) {
    struct Case {
        const char* name;
        std::string tmpDir;
        DWORD error;
        const char* words;
    } cases[] = {
        {"missing directory", home.Path() + "/missing", ERROR_PATH_NOT_FOUND,
         "No such file or directory"},
        {"directory too long for a name", "/" + std::string(300, 'd'), ERROR_BAD_PATHNAME,
         "the temporary directory: 302 characters long, at most 259"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice device(plugin, 1);
        ::setenv("TMPDIR", c.tmpDir.c_str(), 1);
        SetLastError(0);
        EXPECT_FALSE(device.StartDoc(1));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_NE(GetLastErrorMessage().find(c.words), std::string::npos) << GetLastErrorMessage();
        // The host's start of document is not run for a document that failed.
        EXPECT_TRUE(device.m_hostCalls.empty());
        // The host may carry on; nothing reaches the spool stream.
        EXPECT_TRUE(device.StartPage());
        EXPECT_EQ(device.Band(kBilevel, 32, 1, std::vector<BYTE>(4, 0)), S_OK);
        EXPECT_TRUE(device.StartPage());
        EXPECT_TRUE(device.EndDoc());
        EXPECT_TRUE(device.m_spool.empty());
    }
}

// The disk fills up under the writer: its temporary file's descriptor is
// pointed at /dev/full, so the page's objects cannot be written.
void FailTheDisk(const std::string& tmpDir) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec || target.parent_path() != fs::path(tmpDir))
            continue;
        int full = ::open("/dev/full", O_WRONLY);
        ASSERT_GE(full, 0);
        ASSERT_GE(::dup2(full, std::stoi(entry.path().filename().string())), 0);
        ::close(full);
        return;
    }
    FAIL() << "the temporary file is not open";
}

TEST_F(PageCapture, AFailingDiskAbandonsTheDocument) {
    struct Case {
        const char* name;
        const char* pipeline; // VARDEO_PAGE_PIPELINE
        bool atEndOfDocument; // else at the next start of page
    } cases[] = {{"start of page", "0", false},
                 {"end of document", "0", true},
                 // The second page goes to the worker at the start of the
                 // next page; its failure is known when the document ends.
                 {"page encoded on the worker", "1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool worker = std::string(c.pipeline) == "1";
        ::setenv("VARDEO_PAGE_PIPELINE", c.pipeline, 1);
        TestDevice device(plugin, 1);
        ASSERT_TRUE(device.StartDoc(1));
        ASSERT_EQ(device.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
        if (worker) { // the first page is written at once, the second goes to the worker
            ASSERT_TRUE(device.StartPage());
            ASSERT_EQ(device.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
        }
        FailTheDisk(home.Tmp());
        SetLastError(0);
        if (c.atEndOfDocument) {
            if (worker) {
                EXPECT_TRUE(device.StartPage());
            }
            EXPECT_FALSE(device.EndDoc());
            EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
            EXPECT_NE(GetLastErrorMessage().find("No space left on device"), std::string::npos)
                << GetLastErrorMessage();
            // The host still finishes its side of the job.
            EXPECT_EQ(device.m_hostCalls.back(), "EndDoc 0");
        } else {
            EXPECT_FALSE(device.StartPage());
            EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
            EXPECT_EQ(device.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
            EXPECT_TRUE(device.EndDoc()); // nothing left to end
        }
        EXPECT_TRUE(device.m_spool.empty());
        EXPECT_TRUE(FilesIn(home.Tmp()).empty());
    }
    ::unsetenv("VARDEO_PAGE_PIPELINE");
}

TEST_F(PageCapture, ASpoolThatTakesLessStopsTheCopyAndStillCleansUp) {
    TestDevice device(plugin, 1);
    device.m_spoolLimit = 100;
    ASSERT_TRUE(device.StartDoc(1));
    ASSERT_EQ(device.Band(kBilevel, 32, 1, std::vector<BYTE>(4, 0)), S_OK);
    EXPECT_TRUE(device.EndDoc());
    EXPECT_EQ(device.m_spool.size(), 100u);
    EXPECT_EQ(device.m_abortCalls, 1);
    EXPECT_TRUE(FilesIn(home.Tmp()).empty());
    EXPECT_EQ(device.m_hostCalls.back(), "EndDoc 0");
}

TEST_F(PageCapture, TheSpoolStreamGetsBlocksOf1024Bytes) {
    TestDevice device(plugin, 1);
    device.m_spoolLimit = 1024; // any larger block would be cut and abort the copy
    ASSERT_TRUE(device.StartDoc(1));
    ASSERT_EQ(device.Band(kBilevel, 2480, 64, std::vector<BYTE>(312 * 64, 0x33)), S_OK);
    ASSERT_TRUE(device.EndDoc());
    EXPECT_EQ(device.m_abortCalls, 0);
    EXPECT_GT(device.m_spool.size(), 1024u);
    EXPECT_EQ(CheckPdf(device.m_spool), 1);
}

TEST_F(PageCapture, DisablingTheDeviceReleasesThePageTheDocumentAndItsFile) {
    TestDevice device(plugin, 1);
    ASSERT_TRUE(device.StartDoc(1));
    ASSERT_EQ(device.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
    ASSERT_TRUE(device.StartPage());
    ASSERT_EQ(device.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
    ASSERT_EQ(FilesIn(home.Tmp()).size(), 1u);
    EXPECT_EQ(device.Disable(), S_OK);
    EXPECT_TRUE(FilesIn(home.Tmp()).empty());
    EXPECT_TRUE(device.m_spool.empty());
    // (The leak checker of the sanitizer build sees the page image and writer.)
}

TEST_F(PageCapture, ResetPdevMovesTheDocumentToTheNewDevice) {
    TestDevice before(plugin, 1);
    TestDevice after(plugin, 1);
    ASSERT_TRUE(before.StartDoc(1));
    ASSERT_EQ(before.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
    ASSERT_TRUE(before.StartPage());
    ASSERT_EQ(before.Band(kBilevel, 32, 2, std::vector<BYTE>(8, 0)), S_OK);
    ASSERT_EQ(plugin->ResetPDEV(&before.m_devobj, &after.m_devobj), S_OK);
    EXPECT_EQ(before.PendingPage(), nullptr);
    ASSERT_NE(after.PendingPage(), nullptr);
    // The old device goes; the document stays with the new one.
    ASSERT_EQ(before.Disable(), S_OK);
    ASSERT_EQ(FilesIn(home.Tmp()).size(), 1u);
    ASSERT_TRUE(after.EndDoc());
    EXPECT_EQ(CheckPdf(after.m_spool), 2);
}

} // namespace
