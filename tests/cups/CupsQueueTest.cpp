// The queue "Vardeo" on a private CUPS scheduler set up by
// scripts/cups-setup.sh: documents printed with lp by users of the machine
// arrive signed in the printing user's save directory and nowhere else, in
// the colour, resolution and size asked for; what cannot be printed leaves
// nothing behind; a job waits for its user's monitor.
#include "platform/CUserAccount.h"
#include "tests/cups/CupsScheduler.h"
#include "tests/cups/RasterFile.h"
#include "tests/support/TempHome.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string PdfSig(const std::string& path) {
    // RunShell also captures standard error, as the filter test's "ERROR:" checks rely on, so
    // pdfsig's complaints end up in the verdict too.
    return RunShell("pdfsig " + ShellQuote(path)).output;
}

int Pages(const std::string& path) {
    Outcome n = RunShellStdout("qpdf --show-npages " + ShellQuote(path));
    // -1 when qpdf fails, so a missing or broken file never matches an expected page count.
    return n.status == 0 ? std::atoi(n.output.c_str()) : -1;
}

class CupsQueue : public ::testing::Test {
protected:
    void SetUp() override {
        // The test is skipped, not failed, when Why names a missing precondition, and the
        // scheduler is only built afterwards, since its constructor creates directories and
        // symlinks.
        if (std::string why = CupsScheduler::Why(); !why.empty())
            GTEST_SKIP() << why;
        m_cups = std::make_unique<CupsScheduler>();
        Outcome setup = m_cups->Setup();
        // The scheduler's error log is appended so a failed setup shows cupsd's own account of it.
        ASSERT_EQ(setup.status, 0) << setup.output << ReadLog();
    }

    std::string ReadLog() const {
        // Before cupsd has written anything the log may not exist; an empty string stands in so
        // failure messages still print.
        try {
            return ReadFileBytes(m_cups->ErrorLog());
        } catch (const std::exception&) {
            return {};
        }
    }

    // A user of the machine for this test, ready to sign what it prints.
    TestUser& User(char tag) {
        // A thrown exception instead of ASSERT, since ASSERT can only return from a void function
        // and this one returns a reference.
        TestUser& user = m_cups->AddUser(tag);
        if (!user.Made())
            throw std::runtime_error("cannot make the test user " + user.Name());
        user.SetUpSigning();
        return user;
    }

    // A one-page PostScript document every user may read.
    std::string Document(const std::string& name, bool colour) {
        // Written in the scheduler's 0755 directory and made 0644 so the printing user and the
        // filter running as lp can both read it.
        const std::string path = m_cups->Dir() + "/" + name;
        WriteFileBytes(path, std::string("%!PS\n") + (colour ? "1 0 0 setrgbcolor\n" : "") +
                                 "72 400 300 300 rectfill\n0 setgray\n/Helvetica findfont 24 "
                                 "scalefont setfont 72 720 moveto (Vardeo) show\nshowpage\n");
        fs::permissions(path, fs::perms(0644));
        return path;
    }

    std::unique_ptr<CupsScheduler> m_cups;
};

TEST_F(CupsQueue, EachUsersDocumentArrivesSignedInThatUsersSaveDirectoryOnly) {
    TestUser& alice = User('a');
    TestUser& bob = User('b');
    ASSERT_TRUE(alice.StartMonitor());
    ASSERT_TRUE(bob.StartMonitor());
    const std::string page = Document("page.ps", false);
    // Both print at the same time.
    int aliceJob = alice.Print(ShellQuote(VARDEO_SAMPLES "/sample.ps"));
    int bobJob = bob.Print(ShellQuote(page));
    ASSERT_NE(aliceJob, 0);
    ASSERT_NE(bobJob, 0);

    std::vector<std::string> aliceSaved = alice.WaitForSaved(1);
    std::vector<std::string> bobSaved = bob.WaitForSaved(1);
    // Exactly one file per user; anything missing or extra fails with that job's log.
    ASSERT_EQ(aliceSaved.size(), 1u) << m_cups->JobLog(aliceJob);
    ASSERT_EQ(bobSaved.size(), 1u) << m_cups->JobLog(bobJob);
    EXPECT_EQ(Pages(aliceSaved[0]), 3);
    EXPECT_EQ(Pages(bobSaved[0]), 1);
    for (const std::string& saved : {aliceSaved[0], bobSaved[0]}) {
        std::string verdict = PdfSig(saved);
        EXPECT_NE(verdict.find("Signature is Valid"), std::string::npos) << verdict;
    }
    // Each signature must name its own user's signer, so a document signed with the other user's
    // key fails here.
    EXPECT_NE(PdfSig(aliceSaved[0]).find(alice.Name() + " Signer"), std::string::npos);
    EXPECT_NE(PdfSig(bobSaved[0]).find(bob.Name() + " Signer"), std::string::npos);

    // Nobody prints in another user's name.
    std::string refused;
    // Printing with "-U" as another user must be refused: no job number, and the refusal text in
    // refused.
    EXPECT_EQ(alice.Print("-U " + bob.Name() + " " + ShellQuote(page), &refused), 0);
    EXPECT_NE(refused.find("Unauthorized"), std::string::npos) << refused;
    // The pause gives a wrongly accepted job time to arrive before the counts are taken.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(alice.Saved().size(), 1u);
    EXPECT_EQ(bob.Saved().size(), 1u);
}

TEST_F(CupsQueue, PagesComeOutInTheColourResolutionAndSizeAsked) {
    TestUser& alice = User('a');
    ASSERT_TRUE(alice.StartMonitor());
    struct Case {
        const char* options;
        bool colour;
        const char* image; // what pdfimages -list says of the page's picture
        const char* size;  // the paper pdfinfo finds the page to be
    } cases[] = {
        // Copies are the printer's: two copies make one document.
        {"-o print-color-mode=monochrome -o Resolution=600dpi -o media=Letter -n 2", false,
         "5100  6600  gray    1   1  ccitt", "pts (letter)"},
        {"-o ColorModel=RGB -o Resolution=300dpi -o media=A4", true,
         "2479  3508  rgb     3   8  jpeg", "pts (A4)"},
    };
    // The save directory keeps earlier results, so each case waits for one more file than before
    // and checks the newest.
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        int job =
            alice.Print(std::string(c.options) + " " + ShellQuote(Document("page.ps", c.colour)));
        ASSERT_NE(job, 0) << c.options;
        std::vector<std::string> saved = alice.WaitForSaved(++delivered);
        ASSERT_EQ(saved.size(), delivered) << c.options << m_cups->JobLog(job);
        EXPECT_EQ(Pages(saved.back()), 1) << c.options;
        std::string images = RunShell("pdfimages -list " + ShellQuote(saved.back())).output;
        // Image sizes follow the paper in points: Letter is 612 by 792 pt, so 612/72*600 = 5100
        // and 792/72*600 = 6600; A4 is 595 by 842 pt, so 595/72*300 = 2479.2 and 842/72*300 =
        // 3508.3, giving 2479 by 3508.
        EXPECT_NE(images.find(c.image), std::string::npos) << c.options << "\n" << images;
        std::string info = RunShell("pdfinfo " + ShellQuote(saved.back())).output;
        EXPECT_NE(info.find(c.size), std::string::npos) << c.options << "\n" << info;
    }
}

TEST_F(CupsQueue, AFailingFilterLeavesNoJobFileAndNoDelivery) {
    TestUser& alice = User('a');
    ASSERT_TRUE(alice.StartMonitor());
    // Raster goes straight to the filter, which takes no 8-bit grey.
    RasterPage grey = PatternPage(false, 64, 64, 300, 1);
    grey.colourSpace = 0;
    grey.bitsPerColor = 8;
    const std::string raster = m_cups->Dir() + "/grey.ras";
    WriteRaster(raster, {grey});
    fs::permissions(raster, fs::perms(0644));
    int job = alice.Print(ShellQuote(raster));
    ASSERT_NE(job, 0);
    // WaitForJob returns once the job leaves the not-completed list, so the log below holds the
    // filter's complete output.
    m_cups->WaitForJob(job);
    std::string log = m_cups->JobLog(job);
    EXPECT_NE(log.find("page 1: colour space 0 with 8 bits"), std::string::npos) << log;
    // The pause gives a monitor time to deliver anything wrongly stored before the save directory
    // is checked.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(alice.Saved().empty());
    std::error_code ec;
    // With an error_code, is_empty does not throw on a missing directory; an absent or empty job
    // directory both pass.
    EXPECT_TRUE(fs::is_empty(alice.JobDir(), ec) || !fs::exists(alice.JobDir()));
}

TEST_F(CupsQueue, AJobWaitsInTheJobDirectoryUntilTheUsersMonitorStarts) {
    TestUser& alice = User('a');
    // No monitor was started, so the backend must store the job and report that it waits.
    int job = alice.Print(ShellQuote(Document("page.ps", false)));
    ASSERT_NE(job, 0);
    m_cups->WaitForJob(job);
    const std::string jobFile = alice.JobDir() + "/00000001.pdf";
    ASSERT_TRUE(fs::exists(jobFile)) << m_cups->JobLog(job);
    struct stat st {};
    ASSERT_EQ(::stat(jobFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The backend runs as root (its 0700 mode makes CUPS run it so), yet the job file must belong
    // to the printing user.
    EXPECT_EQ(st.st_uid, CUserAccount::Find(alice.Name())->Uid());
    EXPECT_NE(m_cups->JobLog(job).find("no monitor is running: the job waits in " + alice.JobDir()),
              std::string::npos);

    ASSERT_TRUE(alice.StartMonitor());
    std::vector<std::string> saved = alice.WaitForSaved(1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(PdfSig(saved[0]).find("Signature is Valid"), std::string::npos);
    // Once delivered, the job file is gone from the job directory.
    EXPECT_FALSE(fs::exists(jobFile));
}

TEST_F(CupsQueue, SetupRunsAgainWithoutChangeAndUninstallTakesItAway) {
    const std::string conf = m_cups->ServerRoot() + "/cupsd.conf";
    const std::string before = ReadFileBytes(conf);
    Outcome again = m_cups->Setup();
    ASSERT_EQ(again.status, 0) << again.output;
    // Running setup again must leave cupsd.conf byte for byte the same and must not reload the
    // scheduler.
    EXPECT_EQ(ReadFileBytes(conf), before);
    EXPECT_EQ(again.output.find("reloading"), std::string::npos) << again.output;
    const std::string client = m_cups->ClientEnv();
    std::string attributes = m_cups->PrinterAttributes("printer-op-policy,printer-error-policy");
    // ipptool prints the two requested attributes in columns, so this fragment matches op-policy
    // "vardeo" beside error-policy "abort-job".
    EXPECT_NE(attributes.find("vardeo            abort-job"), std::string::npos) << attributes;

    Outcome removed = m_cups->Setup("--uninstall");
    ASSERT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(ReadFileBytes(conf).find("Policy vardeo"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(conf).find("# BEGIN vardeo"), std::string::npos);
    // After uninstalling, the printer is unknown to lpstat and the port Vardeo1: no longer exists
    // in the scheduler's machine directory.
    EXPECT_NE(RunShell(client + "lpstat -p Vardeo").status, 0);
    EXPECT_NE(RunShell("VARDEO_MACHINE_DIR=" + ShellQuote(m_cups->Dir() + "/machine") + " " +
                       ShellQuote(VardeoProgram()) + " port exists Vardeo1:")
                  .status,
              0);
    // The scheduler still runs on what was there before.
    EXPECT_EQ(RunShell(client + "lpstat -r").status, 0);
}

} // namespace
