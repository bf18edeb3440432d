// `vardeo print` of what a print system takes: images and text are converted
// by Debian's converters, anything else is refused naming what it is.
#include "hosts/spooler/CSpooler.h"
#include "jobs/CJobPlaces.h"
#include "tests/support/RunOnTerminal.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Every test gets a set-up spooler and a fresh temporary home holding a 400 x 300 colour picture
// and a greyscale mask of the same size.
class PrintCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error, report;
        // A failed setup stops the test here, with the spooler's error, before any input is
        // written.
        ASSERT_TRUE(CSpooler().Setup(error, report)) << error;
        // A 400 x 300 colour picture and a mask that makes its left half transparent.
        std::string ppm = "P6\n400 300\n255\n", mask = "P5\n400 300\n255\n";
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                // Red rises with x and green with y, each scaled into 0..255 by integer division,
                // and blue is one fixed byte; at x = 200, y = 150 red and green are both 127.
                ppm += {static_cast<char>(x * 255 / 400), static_cast<char>(y * 255 / 300), 'x'};
                // Exactly the left 200 of the 400 columns get 0, the other 200 get 255.
                mask += static_cast<char>(x < 200 ? 0 : 255);
            }
        WriteFileBytes(In("picture.ppm"), ppm);
        WriteFileBytes(In("mask.pgm"), mask);
    }

    std::string In(const std::string& name) const { return m_home.Path() + "/" + name; }

    // Makes `name` with a shell command line run in the input directory.
    void Make(const std::string& name, const std::string& command) {
        // Only standard output goes into the file; what the tool says goes to the test.
        Outcome made = RunShell("cd " + ShellQuote(m_home.Path()) + " && { " + command + " > " +
                                ShellQuote(name) + "; }");
        ASSERT_EQ(made.status, 0) << command << "\n" << made.output;
    }

    static std::string PdfInfo(const std::string& path) {
        return RunShellStdout("pdfinfo " + ShellQuote(path)).output;
    }

    TempHome m_home;
};

} // namespace

TEST_F(PrintCommand, ImagesAndTextBecomePages) {
    // pnmtopng takes the mask as the PNG's alpha channel.
    Make("picture.png", "pnmtopng -alpha=mask.pgm picture.ppm");
    Make("picture.jpg", "pnmtojpeg picture.ppm");
    Make("picture.tif", "pnmtotiff picture.ppm");
    Make("plain.ppm", "pnmtoplainpnm picture.ppm");
    // 130 lines of UTF-8 with non-ASCII letters; expecting 3 pages means a page holds between 44
    // and 64 of them, since 2 × 64 < 130 ≤ 3 × 44.
    Make("long.txt", "for i in $(seq 1 130); do echo \"Zeile $i: Grüße aus Köln ✓\"; done");
    // printf writes the octal escapes as single raw bytes, so this text is not UTF-8.
    Make("latin1.txt", "printf 'caf\\351 cr\\350me\\n'");
    struct Case {
        const char* file;
        const char* options;
        const char* pages;
        // pages and size are substrings of pdfinfo's output, spacing included; the default paper
        // shows as 594 x 840 pts, letter as 612 x 792.
        const char* size;
    } cases[] = {
        {"picture.png", "--color", "Pages:           1", "594 x 840 pts"},
        {"picture.jpg", "", "Pages:           1", "594 x 840 pts"},
        {"picture.tif", "--paper letter", "Pages:           1", "612 x 792 pts"},
        {"plain.ppm", "", "Pages:           1", "594 x 840 pts"},
        {"long.txt", "", "Pages:           3", "594 x 840 pts"},
        {"latin1.txt", "--paper=letter", "Pages:           1", "612 x 792 pts"},
    };
    // Each successful print here is expected to become the next job, counting from 1 in the fresh
    // home.
    int job = 0;
    for (const Case& c : cases) {
        Outcome printed =
            RunVardeo(std::string("print ") + c.options + " " + ShellQuote(In(c.file)));
        ASSERT_EQ(printed.status, 0) << c.file << "\n" << printed.output;
        EXPECT_EQ(printed.output.find("rendered"), std::string::npos)
            << "no progress off a terminal";
        char jobFile[32];
        // Eight zero-padded digits: the third print is looked up as "/00000003.pdf", 13
        // characters.
        std::snprintf(jobFile, sizeof jobFile, "/%08d.pdf", ++job);
        std::string info = PdfInfo(CJobPlaces::ForCurrentUser().JobDir() + jobFile);
        EXPECT_NE(info.find(c.pages), std::string::npos) << c.file << "\n" << info;
        EXPECT_NE(info.find(c.size), std::string::npos) << c.file << "\n" << info;
    }
}

TEST_F(PrintCommand, RefusesWhatItCannotPrintNamingIt) {
    Make("notes.gz", "echo hello | gzip -c");
    Make("empty.txt", "true");
    ASSERT_EQ(::mkdir(In("folder").c_str(), 0700), 0);
    struct Case {
        std::string args;
        // 1 for an input that cannot be printed, 2 for a bad option value.
        int status;
        std::string says;
    } cases[] = {
        {In("notes.gz"), 1,
         "notes.gz: cannot be printed: it is gzip compressed data (application/gzip); vardeo "
         "prints PDF, PostScript, PNM, PNG, JPEG, TIFF and plain text\n"},
        {In("empty.txt"), 1, "empty.txt: is empty\n"},
        {In("folder"), 1, "folder: is a directory\n"},
        {In("missing.png"), 1, "missing.png: cannot be read: No such file or directory\n"},
        {"--paper b5 " + In("picture.ppm"), 2, "--paper: is a4 or letter, not \"b5\""},
    };
    for (const Case& c : cases) {
        Outcome run = RunVardeo("print " + c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << "\n" << run.output;
        // The file is named once.
        std::string name = c.args.substr(c.args.rfind('/') + 1);
        EXPECT_EQ(run.output.find(name), run.output.rfind(name)) << run.output;
    }
    EXPECT_TRUE(fs::is_empty(m_home.Tmp())) << "nothing printed, nothing left behind";
    const std::string jobs = CJobPlaces::ForCurrentUser().JobDir();
    // The job directory may not exist when nothing was ever printed; if it does, it must hold no
    // job.
    EXPECT_TRUE(!fs::exists(jobs) || fs::is_empty(jobs));
}

// On a terminal the pages rendered so far are shown on one line.
TEST_F(PrintCommand, ShowsPagesRenderedOnATerminal) {
    Outcome shown = RunOnTerminal({VardeoProgram(), "print", VARDEO_SAMPLES "/sample.ps"});
    EXPECT_EQ(shown.status, 0) << shown.output;
    const std::string& screen = shown.output;
    // \033[K is the ANSI sequence that erases to the end of the line, clearing the progress before
    // the job line.
    for (const char* shown : {"sample.ps: 1 page rendered", "sample.ps: 3 pages rendered",
                              "\033[K" VARDEO_SAMPLES "/sample.ps: job 1 on printer"})
        EXPECT_NE(screen.find(shown), std::string::npos) << shown << "\n" << screen;
}
