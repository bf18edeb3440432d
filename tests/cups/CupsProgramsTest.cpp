// The filter and the backend as programs, run as CUPS runs them (arguments
// and environment) but without a scheduler: what the filter makes of a
// raster, and what the backend stores of a job and what it refuses.
#include "hosts/spooler/CSpoolerQueue.h"
#include "tests/cups/RasterFile.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Filter() {
    return BuildDir() + "/lib/cups/filter/rastertovardeo";
}

std::string Backend() {
    return BuildDir() + "/lib/cups/backend/vardeo";
}

// Falls back to "root" when the effective uid has no passwd entry.
std::string CurrentUser() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? pw->pw_name : "root";
}

// The PDF with its dates and the /ID made from them taken out.
std::string WithoutDates(std::string pdf) {
    // Both outputs in the filter test go through this, so two PDFs written at different seconds
    // compare equal; a date in any other form stays in and makes them differ.
    pdf = std::regex_replace(pdf, std::regex(R"(\(D:[0-9]{14}Z\))"), "(D:)");
    return std::regex_replace(pdf, std::regex(R"(/ID \[<[0-9A-F]+> <[0-9A-F]+>\])"), "/ID []");
}

// The filter's PDF must equal, apart from dates, what "vardeo render" makes of the PNM of the same
// pages, once in black and white at 300 dpi and once in colour at 150 dpi.
TEST(CupsFilter, WritesWhatVardeoRenderMakesOfTheSamePages) {
    TempHome home;
    struct Case {
        bool colour;
        unsigned dpi;
    } cases[] = {{false, 300}, {true, 150}};
    for (const Case& c : cases) {
        std::vector<RasterPage> pages = {PatternPage(c.colour, 301, 130, c.dpi, 5),
                                         PatternPage(c.colour, 301, 70, c.dpi, 9)};
        const std::string raster = home.Path() + "/pages.ras";
        const std::string pnm = home.Path() + "/pages.pnm";
        WriteRaster(raster, pages);
        WriteFileBytes(pnm, PnmOf(pages));
        // The arguments follow the CUPS filter order: job id, user, title, copies, an empty
        // options string, then the file; standard error is dropped so only the PDF is captured.
        Outcome filtered = RunShellStdout(ShellQuote(Filter()) + " 12 alice title 1 '' " +
                                          ShellQuote(raster) + " 2>/dev/null");
        ASSERT_EQ(filtered.status, 0);
        // The render is given the dpi the raster pages carry, and --color only in the colour case.
        Outcome rendered =
            RunShellStdout(ShellQuote(VardeoProgram()) + " render --dpi " + std::to_string(c.dpi) +
                           (c.colour ? " --color " : " ") + ShellQuote(pnm) + " -");
        ASSERT_EQ(rendered.status, 0);
        EXPECT_EQ(WithoutDates(filtered.output), WithoutDates(rendered.output))
            << (c.colour ? "colour" : "black and white");
    }
}

TEST(CupsFilter, ReportsPagesOnStandardErrorAndFailsOnARasterItCannotPrint) {
    TempHome home;
    const std::string raster = home.Path() + "/pages.ras";
    WriteRaster(raster, {PatternPage(false, 64, 8, 300, 1), PatternPage(false, 64, 8, 300, 2)});
    // Here the raster arrives on standard input instead of as a sixth argument; "2>&1 >/dev/null"
    // captures the messages and discards the PDF.
    Outcome ok = RunShellStdout(ShellQuote(Filter()) + " 3 alice title 1 '' < " +
                                ShellQuote(raster) + " 2>&1 >/dev/null");
    EXPECT_EQ(ok.status, 0);
    // One "PAGE:" line per page in order, each with one copy, as CUPS reads page accounting from a
    // filter's standard error.
    EXPECT_NE(ok.output.find("PAGE: 1 1\nPAGE: 2 1\n"), std::string::npos) << ok.output;
    EXPECT_NE(ok.output.find("INFO: 2 pages written as PDF (black and white, 300 dpi)"),
              std::string::npos)
        << ok.output;

    // The first page is black and white and the second colour, which the filter refuses; the
    // partial PDF it leaves in out.pdf must lack "%%EOF" so nothing takes it for a whole document.
    WriteRaster(raster, {PatternPage(false, 64, 8, 300, 1), PatternPage(true, 64, 8, 300, 2)});
    const std::string pdf = home.Path() + "/out.pdf";
    Outcome mixed = RunShellStdout(ShellQuote(Filter()) + " 3 alice title 1 '' " +
                                   ShellQuote(raster) + " 2>&1 >" + ShellQuote(pdf));
    EXPECT_EQ(mixed.status, 1);
    EXPECT_NE(mixed.output.find("ERROR: page 2 is colour"), std::string::npos) << mixed.output;
    EXPECT_EQ(ReadFileBytes(pdf).find("%%EOF"), std::string::npos) << "no finished PDF";

    // /dev/null is empty and /etc/hostname is plain text, not raster; both must fail with an
    // "ERROR:" line.
    for (const char* input : {"/dev/null", "/etc/hostname"}) {
        Outcome none = RunShell(ShellQuote(Filter()) + " 3 alice title 1 '' " + input);
        EXPECT_EQ(none.status, 1) << input;
        EXPECT_NE(none.output.find("ERROR: "), std::string::npos) << none.output;
    }
}

// The backend run on a job of the current user, in a private VARDEO_HOME
// with the port "Vardeo1:".
class CupsBackend : public ::testing::Test {
protected:
    // Every test starts with the port Vardeo1: added and a whole one-page PDF rendered into m_pdf
    // as job data.
    void SetUp() override {
        ASSERT_EQ(RunVardeo("port add Vardeo1:").status, 0);
        m_pdf = m_home.Path() + "/job.pdf";
        ASSERT_EQ(RunVardeo("render " + ShellQuote(Pnm()) + " " + ShellQuote(m_pdf)).status, 0);
    }

    std::string Pnm() {
        const std::string path = m_home.Path() + "/page.pnm";
        WriteFileBytes(path, PnmOf({PatternPage(false, 100, 40, 300, 1)}));
        return path;
    }

    // Runs the backend on `input` (a shell redirection) for job `id`.
    Outcome Run(const std::string& input, const std::string& user, const std::string& uri,
                const std::string& origin = "localhost", int id = 7) {
        // The backend is called as CUPS calls it: DEVICE_URI and PRINTER in the environment, then
        // job id, user, title, copies and options; the options carry job-originating-host-name,
        // which decides the another-host case below.
        return RunShell("DEVICE_URI=" + ShellQuote(uri) + " PRINTER=Vardeo " +
                        ShellQuote(Backend()) + " " + std::to_string(id) + " " + ShellQuote(user) +
                        " title 1 " + ShellQuote("job-originating-host-name=" + origin) + " " +
                        input);
    }

    std::vector<std::string> JobFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        // With an error_code, a jobs directory that does not exist yet ends the loop with no
        // names, so an empty list means nothing was stored.
        for (const auto& entry : fs::directory_iterator(m_home.Path() + "/jobs", ec))
            names.push_back(entry.path().filename());
        return names;
    }

    TempHome m_home;
    std::string m_pdf;
};

TEST_F(CupsBackend, StoresAWholePdfAsTheUsersJobFile) {
    Outcome run = Run("< " + ShellQuote(m_pdf), CurrentUser(), "vardeo:/Vardeo1:");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("INFO: no monitor is running: the job waits in " + m_home.Path() +
                              "/jobs and is delivered when vardmonitor starts"),
              std::string::npos)
        << run.output;
    // The first job of a fresh home is stored as 00000001.pdf, its number padded to eight digits.
    ASSERT_EQ(JobFiles(), std::vector<std::string>{"00000001.pdf"});
    const std::string job = m_home.Path() + "/jobs/00000001.pdf";
    EXPECT_EQ(ReadFileBytes(job), ReadFileBytes(m_pdf));
    struct stat st {};
    ASSERT_EQ(::stat(job.c_str(), &st), 0);
    // The job file may be read and written by its owner only, and that owner is the user who
    // printed.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // A document CUPS names (printed without filters) is read from the file.
    ASSERT_EQ(Run(ShellQuote(m_pdf), CurrentUser(), "vardeo:/Vardeo1:").status, 0);
    EXPECT_EQ(JobFiles().size(), 2u);
}

TEST_F(CupsBackend, RefusesWhatMustNotBeStoredAndKeepsWhatCannotBeStoredYet) {
    const std::string cut = m_home.Path() + "/cut.pdf";
    std::string bytes = ReadFileBytes(m_pdf);
    WriteFileBytes(cut, bytes.substr(0, bytes.size() / 2));
    struct Case {
        const char* name;
        std::string input, user, uri, origin;
        int status; // 5 cancel, 4 stop, 3 hold
        const char* error;
    } cases[] = {
        {"empty document", "< /dev/null", CurrentUser(), "vardeo:/Vardeo1:", "localhost", 5,
         "ERROR: the document is empty (0 bytes): nothing was stored"},
        {"cut-off document", "< " + cut, CurrentUser(), "vardeo:/Vardeo1:", "localhost", 5,
         "ERROR: the document ends before its end-of-file marker"},
        {"unknown user", "< " + m_pdf, "no-such-user-vardeo", "vardeo:/Vardeo1:", "localhost", 5,
         "ERROR: the job's user \"no-such-user-vardeo\" is not known here"},
        {"another host", "< " + m_pdf, CurrentUser(), "vardeo:/Vardeo1:", "pc7.example", 5,
         "ERROR: job 7 comes from pc7.example; this queue takes jobs of this machine only"},
        {"no port in the URI", "< " + m_pdf, CurrentUser(), "vardeo:/a%2Fb", "localhost", 4,
         "ERROR: device URI \"vardeo:/a%2Fb\" names no port"},
        {"port missing", "< " + m_pdf, CurrentUser(), "vardeo:/Vardeo9:", "localhost", 3,
         "ERROR: port Vardeo9: cannot store the job"},
    };
    for (const Case& c : cases) {
        Outcome run = Run(c.input, c.user, c.uri, c.origin);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.output;
        EXPECT_NE(run.output.find(c.error), std::string::npos) << c.name << ": " << run.output;
        // The cases run one after another in the same home, so a file stored by any one of them
        // would show up in every later check.
        EXPECT_EQ(JobFiles(), std::vector<std::string>{}) << c.name;
    }
    // A queue whose URI says so takes jobs of other hosts.
    Outcome remote = Run("< " + m_pdf, CurrentUser(), "vardeo:/Vardeo1:?remote=yes", "pc7.example");
    EXPECT_EQ(remote.status, 0) << remote.output;
    EXPECT_EQ(JobFiles(), std::vector<std::string>{"00000001.pdf"});
}

TEST_F(CupsBackend, LeavesTheStandInSpoolersQueueAlone) {
    // The port ends every job by cancelling it in the spooler's queue; under
    // CUPS that must never reach a job of the stand-in spooler with the same
    // id and printer name.
    ASSERT_EQ(RunVardeo("setup").status, 0);
    CSpoolerQueue queue;
    DWORD id = queue.CreateJob("Vardeo", "kept");
    ASSERT_NE(id, 0u);
    Outcome run = Run("< " + ShellQuote(m_pdf), CurrentUser(), "vardeo:/Vardeo1:", "localhost",
                      static_cast<int>(id));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(queue.FindJob(id));
}

TEST_F(CupsBackend, ListsThePortMonitorsPortsAsDevices) {
    // Root lists them as an account without rights, which must reach the ports.
    if (::geteuid() == 0)
        fs::permissions(m_home.Path(), fs::perms(0755));
    ASSERT_EQ(RunVardeo("port add 'Vardeo 2:'").status, 0);
    // A process that gave up root cannot look for its leaks at its end.
    Outcome list = RunShellStdout("ASAN_OPTIONS=detect_leaks=0 " + ShellQuote(Backend()));
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("direct vardeo:/Vardeo1: \"Vardeo\" \"Vardeo (Vardeo1:)\""),
              std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("direct vardeo:/Vardeo%202: \"Vardeo\" \"Vardeo (Vardeo 2:)\""),
              std::string::npos)
        << list.output;
}

} // namespace
