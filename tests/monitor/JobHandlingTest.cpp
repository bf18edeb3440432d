// The job handler of the monitor program, driven as the listener drives it:
// real job files in the job directory, the real settings store, certificate
// store, mail module and file system; only the desktop's mail program is a
// stand-in script.
#include "tests/monitor/JobFixture.h"

#include "monitor/CMonitorSettings.h"
#include "monitor/NumberedFile.h"
#include "platform/crypto/CertificateStore.h"
#include "tests/crypto/TestKeys.h"
#include "tests/pdfsign/TsaServer.h"
#include "tests/support/RunShell.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The handler's balloon title and text are compared exactly, so any change to the handler's
// wording must be made here too.
constexpr char kNotSignedTitle[] = "Document not signed";
constexpr char kNotSignedText[] = "The configured signature is not installed on your system.";
constexpr char kNotDeliveredTitle[] = "Document not delivered";

// Every TEST_F below builds a fresh JobFixture, so settings, files and the dialog of one test
// never reach another.
class JobHandling : public JobFixture {};

// Save directory contents before a job, and the name the job must get.
struct NumberingCase {
    // `what` labels the case in SCOPED_TRACE. `files` are filled with foreign bytes so the test
    // can check they are left untouched. `directories` are created empty. `expected` is the name
    // the job must be saved under.
    const char* what;
    std::vector<const char*> files;
    std::vector<const char*> directories;
    const char* expected;
};

// Each case saves into its own directory, out<job>, so the number chosen depends only on that
// case's entries. For example, 3.pdf and 10.pdf give 11.pdf, and 00000009.pdf counts as 9 and
// gives 10.pdf. With 10.pdf present and a directory named 11.pdf, 11 is taken, so the job becomes
// 12.pdf.
TEST_F(JobHandling, SavedDocumentTakesTheNextFreeNumber) {
    const std::vector<NumberingCase> cases = {
        {"largest plus one", {"3.pdf", "10.pdf"}, {}, "11.pdf"},
        {"empty directory", {}, {}, "1.pdf"},
        {"a copied job file counts by value", {"00000009.pdf"}, {}, "10.pdf"},
        {"a directory named 11.pdf is stepped over", {"10.pdf"}, {"11.pdf"}, "12.pdf"},
        {"names without a number or not PDF", {"notes.pdf", "40.txt", "7.pdf.bak"}, {}, "1.pdf"},
        {"extension in capitals", {"5.PDF"}, {}, "6.pdf"},
    };
    // The job number rises across cases, so each job file gets a distinct name. It also goes into
    // the PDF marker, so bytes from the wrong case would not compare equal.
    unsigned job = 1;
    for (const NumberingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = home.Path() + "/out" + std::to_string(job);
        fs::create_directories(dir);
        for (const char* name : c.files)
            WriteFileBytes(dir + "/" + name, "other program's file");
        for (const char* name : c.directories)
            fs::create_directories(dir + "/" + name);
        SaveToDisk(dir); // stored without a trailing '/'
        const std::string bytes = MinimalPdf("job " + std::to_string(job));
        const std::string path = MakeJob(job++, bytes);

        Handle(path);

        EXPECT_FALSE(fs::exists(path)) << "the job file was not deleted";
        ASSERT_TRUE(fs::is_regular_file(dir + "/" + c.expected));
        EXPECT_EQ(ReadFileBytes(dir + "/" + c.expected), bytes);
        for (const char* name : c.files)
            EXPECT_EQ(ReadFileBytes(dir + "/" + name), "other program's file");
        // The save directory holds exactly its earlier entries plus one, so the handler left no
        // other file behind there.
        EXPECT_EQ(Entries(dir).size(), c.files.size() + c.directories.size() + 1);
        // A successful save must put nothing into the kept folder. A kept folder that exists but
        // is empty is still allowed.
        EXPECT_FALSE(fs::exists(KeptDir()) && !Entries(KeptDir()).empty());
    }
    // The progress window is shown once per job: six cases give six shows, and nothing stays on
    // screen after the last one.
    EXPECT_EQ(progress.shown, int(cases.size()));
    EXPECT_FALSE(ProgressLeftOnScreen());
}

// No certificate of exactly the configured name: the balloon, and the
// document goes out as it was printed.
TEST_F(JobHandling, WithoutTheConfiguredCertificateTheDocumentIsDeliveredUnsigned) {
    // A nullptr `configured` writes no certificate name at all. A nullptr `installed` leaves the
    // store empty.
    struct Case {
        const char* what;
        const char* configured;
        const char* installed;
    };
    // The second case shows the name match is case-sensitive: "sales seal" does not satisfy the
    // configured "Sales Seal".
    const std::vector<Case> cases = {
        {"no certificate name stored", nullptr, "Sales Seal"},
        {"installed name differs in letter case", "Sales Seal", "sales seal"},
        {"store holds nothing", "Sales Seal", nullptr},
    };
    unsigned job = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case runs under its own home, so the store in the third case is empty even though
        // the second case installed a certificate.
        TempHome caseHome;
        // saveDir was computed from the fixture's home and stays the same for all cases. Case k
        // therefore finds k-1 earlier documents and saves as k.pdf, which the expected name below
        // relies on.
        fs::create_directories(saveDir);
        SaveToDisk(saveDir);
        if (c.configured)
            SetCertificateName(c.configured);
        if (c.installed)
            InstallCertificate(c.installed);
        balloons.clear();
        const std::string bytes = MinimalPdf("unsigned");
        const std::string path = MakeJob(job, bytes);

        Handle(path);

        ASSERT_EQ(balloons.size(), 1u);
        EXPECT_EQ(balloons[0].first, kNotSignedTitle);
        EXPECT_EQ(balloons[0].second, kNotSignedText);
        // The handler must give this balloon a timeout of exactly 15000 in the notification's
        // uTimeout field.
        EXPECT_EQ(dlg->LastBalloon().uTimeout, 15000u);
        const std::string saved = saveDir + "/" + std::to_string(job) + ".pdf";
        ASSERT_TRUE(fs::exists(saved));
        EXPECT_EQ(ReadFileBytes(saved), bytes);
        EXPECT_FALSE(fs::exists(path));
        ++job;
    }
    EXPECT_FALSE(ProgressLeftOnScreen());
}

// With a timestamp server set, a document is saved signed and stamped when
// the server answers, and unsigned, with a "Document not signed" balloon
// that says why, when it does not: never held back, never half-signed.
TEST_F(JobHandling, ATimestampServerThatFailsLeavesTheDocumentDeliveredUnsigned) {
    InstallCertificate("Sales Seal");
    SetCertificateName("Sales Seal");
    SaveToDisk(saveDir);
    // A detached CAdES signature format is stored, so every case goes through the timestamped
    // signing path.
    ASSERT_TRUE(
        CMonitorSettings::WriteString(CMonitorSettings::kSignatureFormat, "ETSI.CAdES.detached"));
    struct Case {
        const char* mode; // the server's; nullptr: none listens
        const char* says;
    };
    // A nullptr `mode` starts no server and uses DownUrl. A nullptr `says` means signing must
    // succeed and no balloon is expected.
    const Case cases[] = {
        {"good", nullptr},
        {nullptr, "could not be asked"},
        {"rejection", "refused the timestamp"},
    };
    unsigned job = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "down");
        // The server lives only for this iteration, so each case's server is gone before the next
        // case starts.
        std::unique_ptr<TsaServer> tsa;
        std::string url = TsaServer::DownUrl();
        if (c.mode) {
            tsa = std::make_unique<TsaServer>(home.Path() + "/tsa-" + c.mode, c.mode);
            // An empty Why() means the server started; otherwise its text explains the failure.
            ASSERT_TRUE(tsa->Why().empty()) << tsa->Why();
            url = tsa->Url();
        }
        ASSERT_TRUE(CMonitorSettings::WriteString(CMonitorSettings::kTimestampUrl, url));
        balloons.clear();
        const std::string bytes = MinimalPdf("stamped " + std::to_string(job));
        const std::string path = MakeJob(job, bytes);

        Handle(path);

        EXPECT_FALSE(fs::exists(path));
        const std::string saved = saveDir + "/" + std::to_string(job++) + ".pdf";
        ASSERT_TRUE(fs::exists(saved));
        // On success the saved bytes differ from the printed ones, so they are not compared.
        // Instead pdfsig must call the signature valid and no balloon may appear.
        if (!c.says) {
            EXPECT_TRUE(balloons.empty());
            Outcome pdfsig = RunShell("pdfsig " + ShellQuote(saved));
            EXPECT_NE(std::string::npos, pdfsig.output.find("Signature is Valid."))
                << pdfsig.output;
            continue;
        }
        // On failure the saved file must be the printed bytes exactly, so no partly signed
        // document may reach the save directory.
        EXPECT_EQ(ReadFileBytes(saved), bytes);
        ASSERT_EQ(balloons.size(), 1u);
        EXPECT_EQ(balloons[0].first, kNotSignedTitle);
        // rfind with position 0 returns 0 only when the text begins with kNoTimestampText. The
        // next check then looks for the specific reason anywhere in it.
        EXPECT_EQ(0u, balloons[0].second.rfind(CMonitorDlg::kNoTimestampText, 0))
            << balloons[0].second;
        EXPECT_NE(std::string::npos, balloons[0].second.find(c.says)) << balloons[0].second;
    }
    EXPECT_FALSE(ProgressLeftOnScreen());
}

// Two certificates are installed, so picking the wrong one would show in pdfsig's signer name.
// 3.pdf already exists, so the document must become 4.pdf; job number 7 plays no part in the saved
// name.
TEST_F(JobHandling, WithTheConfiguredCertificateTheSavedDocumentIsSigned) {
    InstallCertificate("Other Seal");
    InstallCertificate("Sales Seal");
    SetCertificateName("Sales Seal");
    SaveToDisk(saveDir);
    WriteFileBytes(saveDir + "/3.pdf", "earlier");
    const std::string original = MinimalPdf("to sign");
    const std::string path = MakeJob(7, original);

    Handle(path);

    EXPECT_TRUE(balloons.empty());
    EXPECT_FALSE(fs::exists(path));
    const std::string saved = saveDir + "/4.pdf";
    ASSERT_TRUE(fs::exists(saved));
    const std::string signedBytes = ReadFileBytes(saved);
    // The original bytes must come back unchanged as a prefix, because the signature is appended
    // as an incremental update rather than rewriting the file.
    EXPECT_EQ(signedBytes.substr(0, original.size()), original) << "not an incremental update";
    const std::string report = RunShell("pdfsig " + ShellQuote(saved)).output;
    EXPECT_NE(report.find("Signature is Valid"), std::string::npos) << report;
    EXPECT_NE(report.find("Sales Seal"), std::string::npos) << report;
    EXPECT_FALSE(ProgressLeftOnScreen());
}

// E-mail is the default: the mail program gets a lasting private copy named
// attach.pdf, and only then is the job file deleted.
TEST_F(JobHandling, WithSendEmailAbsentTheDocumentGoesToTheMailProgram) {
    InstallMailProgram(0);
    const std::string bytes = MinimalPdf("mail me");
    const std::string path = MakeJob(1, bytes);

    Handle(path);

    const std::vector<std::string> args = MailArgs();
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[0], "--attach");
    EXPECT_EQ(fs::path(args[1]).filename(), "attach.pdf");
    EXPECT_FALSE(fs::exists(path)) << "the job file was not deleted";
    // The attachment must still exist after the job file is deleted, so it cannot be the job file
    // itself.
    ASSERT_TRUE(fs::exists(args[1])) << "the attachment went with the job file";
    EXPECT_EQ(ReadFileBytes(args[1]), bytes);
    EXPECT_EQ(ReadFileBytes(home.Path() + "/mailed.pdf"), bytes);
    // The mail route saves nothing to the save directory.
    EXPECT_TRUE(Entries(saveDir).empty());
    EXPECT_EQ(progress.shown, 1);
    EXPECT_FALSE(ProgressLeftOnScreen());
}

// Every way delivery can fail keeps the document, as printed, in the kept
// folder and says where.
TEST_F(JobHandling, UndeliveredDocumentIsKeptAndTheUserToldWhere) {
    // `arrange` sets up the failure. `reason` is a fragment the final balloon must contain. `pdf`
    // set to false sends bytes that are not a PDF.
    struct Case {
        const char* what;
        std::function<void(JobFixture&)> arrange;
        const char* reason;
        bool pdf = true;
    };
    const std::vector<Case> cases = {
        {"save directory not set",
         [](JobFixture& f) {
             // The value 1 is stored with no save directory. The expected reason, "No save
             // directory is set.", shows this value selects the save route.
             ASSERT_TRUE(CMonitorSettings::WriteNumber(CMonitorSettings::kSendEmail, 1));
             (void)f;
         },
         "No save directory is set."},
        {"save directory missing", [](JobFixture& f) { f.SaveToDisk(f.home.Path() + "/gone"); },
         "could not be saved"},
        {"save directory is a file",
         [](JobFixture& f) {
             WriteFileBytes(f.home.Path() + "/plain", "x");
             f.SaveToDisk(f.home.Path() + "/plain");
         },
         "could not be saved"},
        {"no number left",
         [](JobFixture& f) {
             f.SaveToDisk(f.saveDir);
             // 4294967295 is the largest 32-bit unsigned value, so no higher number is left for
             // the new document.
             WriteFileBytes(f.saveDir + "/4294967295.pdf", "x");
         },
         "could not be saved"},
        {"no mail program", [](JobFixture& f) { f.RemoveMailProgram(); },
         "mail program could not take"},
        {"mail program fails", [](JobFixture& f) { f.InstallMailProgram(3); },
         "mail program could not take"},
        {"mail module missing",
         [](JobFixture& f) {
             f.InstallMailProgram(0);
             // This module name cannot be loaded at all.
             f.dlg->SetMailModule("libvardeo-no-such-module.so");
         },
         "mail program could not take"},
        {"mail module lacks the functions",
         [](JobFixture& f) {
             f.InstallMailProgram(0);
             // This library can be loaded but lacks the mail functions.
             f.dlg->SetMailModule("libvardplatform.so");
         },
         "mail program could not take"},
        {"signing fails on a document that is not a PDF",
         [](JobFixture& f) {
             // The save route with the configured certificate installed makes the non-PDF bytes
             // reach the signer, which then fails.
             InstallCertificate("Sales Seal");
             f.SetCertificateName("Sales Seal");
             f.SaveToDisk(f.saveDir);
         },
         "could not be signed", false},
        {"signature too large for its place in the document",
         [](JobFixture& f) {
             // A certificate this large makes the signed message overflow
             // the 3000 bytes reserved for it, after the update was written.
             testkeys::Key key = testkeys::MakeRsaKey();
             // Sixty OU values of sixty letters each add 3600 bytes to the subject. That alone
             // exceeds the 3000 bytes reserved for the signature.
             std::vector<std::pair<std::string, std::string>> subject = {{"CN", "Big Seal"}};
             for (int i = 0; i < 60; ++i)
                 subject.emplace_back("OU", std::string(60, char('a' + i % 26)));
             testkeys::Cert cert = testkeys::MakeCertificate(key.get(), subject);
             testkeys::AddToStore(cert.get(), key.get(), "Big Seal");
             f.SetCertificateName("Big Seal");
             f.SaveToDisk(f.saveDir);
         },
         "could not be signed"},
    };
    unsigned job = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh home, so the kept folder, settings and certificates of earlier
        // cases do not carry over.
        TempHome caseHome;
        fs::create_directories(saveDir);
        balloons.clear();
        // The dialog outlives the cases, and some arrangements replace the mail module or PATH.
        // Each case therefore starts from the same module name and PATH.
        dlg->SetMailModule("mapi32.dll");
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        c.arrange(*this);
        // One document is kept already: the next takes the next number.
        fs::create_directories(KeptDir());
        WriteFileBytes(KeptDir() + "/1.pdf", "kept before");
        const std::string bytes = c.pdf ? MinimalPdf("keep me") : "not a PDF at all\n";
        const std::string path = MakeJob(job++, bytes);

        Handle(path);

        // 1.pdf is already kept, so the new document must be kept as 2.pdf.
        const std::string kept = KeptDir() + "/2.pdf";
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_EQ(ReadFileBytes(kept), bytes);
        EXPECT_EQ(ReadFileBytes(KeptDir() + "/1.pdf"), "kept before");
        // The kept folder must be private: owner read, write and execute, and nothing for group or
        // others.
        EXPECT_EQ(fs::status(KeptDir()).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_FALSE(fs::exists(path));
        // back() is used because other balloons, such as a not-signed one, may come before the
        // not-delivered balloon.
        ASSERT_FALSE(balloons.empty());
        EXPECT_EQ(balloons.back().first, kNotDeliveredTitle);
        EXPECT_NE(balloons.back().second.find(c.reason), std::string::npos)
            << balloons.back().second;
        EXPECT_NE(balloons.back().second.find(kept), std::string::npos) << balloons.back().second;
        EXPECT_FALSE(ProgressLeftOnScreen());
        // Every show of the progress window must be matched by a hide on every failure path.
        EXPECT_EQ(progress.shown, progress.hidden);
    }
}

// There is no mail program, and a plain file blocks the kept folder. The default route fails and
// the document cannot be kept, so only the job file still holds it.
TEST_F(JobHandling, WhenNothingCanKeepItTheJobFileStaysWhereItIs) {
    RemoveMailProgram();
    WriteFileBytes(home.Path() + "/kept", "a file where the kept folder should be");
    const std::string bytes = MinimalPdf("stay");
    const std::string path = MakeJob(5, bytes);

    Handle(path);

    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(ReadFileBytes(path), bytes);
    ASSERT_FALSE(balloons.empty());
    EXPECT_EQ(balloons.back().first, kNotDeliveredTitle);
    // The balloon must name the job file's own path, since that is where the document now is.
    EXPECT_NE(balloons.back().second.find(path), std::string::npos) << balloons.back().second;
    EXPECT_FALSE(ProgressLeftOnScreen());
    // It is not tried again, with a balloon each time, while this run lasts.
    const std::size_t raised = balloons.size();
    // A later scan must not retry the held-back file, raise a new balloon or remove it.
    dlg->DeliverWaitingJobs();
    EXPECT_EQ(balloons.size(), raised);
    EXPECT_TRUE(fs::exists(path));
}

// Job files that wait in the job directory (printed while no monitor ran)
// go out oldest first, each once; files still being written stay.
TEST_F(JobHandling, WaitingJobFilesAreDeliveredOldestFirst) {
    SaveToDisk(saveDir);
    // The files get write times 10, 9 and 8 minutes ago, in list order. Delivery therefore goes in
    // the order 30, 10, 20, not by number, so "first" becomes 1.pdf and "third" becomes 3.pdf.
    const auto now = fs::file_time_type::clock::now();
    const std::vector<std::pair<unsigned, const char*>> written = {
        {30, "first"}, {10, "second"}, {20, "third"}};
    for (std::size_t i = 0; i < written.size(); ++i) {
        const std::string path = MakeJob(written[i].first, MinimalPdf(written[i].second));
        fs::last_write_time(path, now - std::chrono::minutes(10 - i));
    }
    // A name with the ".job-" prefix, like a file still being written aside, must stay in place
    // and must not be delivered.
    WriteFileBytes(JobDir() + "/.job-00c0ffee", "%PDF-1.4 still being written");

    dlg->DeliverWaitingJobs();

    for (std::size_t i = 0; i < written.size(); ++i)
        EXPECT_EQ(ReadFileBytes(saveDir + "/" + std::to_string(i + 1) + ".pdf"),
                  MinimalPdf(written[i].second));
    EXPECT_EQ(Entries(saveDir).size(), written.size());
    EXPECT_EQ(Entries(JobDir()), std::vector<std::string>{".job-00c0ffee"});
    // A second scan finds nothing new to deliver, so each file went out exactly once.
    dlg->DeliverWaitingJobs();
    EXPECT_EQ(Entries(saveDir).size(), written.size());
    EXPECT_FALSE(ProgressLeftOnScreen());
}

// A path from a notification that is not a job file of this user in the job
// directory is not touched and starts no job. The refusal is reported on
// stderr, and the user is told when the path names a file of theirs.
TEST_F(JobHandling, ReceivedPathThatIsNotAJobFileIsLeftAloneAndReported) {
    SaveToDisk(saveDir);
    const std::string elsewhere = home.Path() + "/private";
    fs::create_directories(elsewhere);
    const std::string precious = elsewhere + "/00000001.pdf";
    WriteFileBytes(precious, MinimalPdf("precious"));
    // Writing a placeholder job creates the job directory. Removing it leaves the directory empty
    // for the cases.
    PutJobFile(99, "placeholder"); // the job directory exists
    fs::remove(JobDir() + "/00000099.pdf");
    const std::string jobs = JobDir();

    struct Case {
        const char* what;
        std::function<std::string()> make; // returns the path to send
        bool told;                         // a balloon for a file of the user
    };
    // `told` is false for the directory, the relative path and the empty path. For these only
    // stderr reports the refusal.
    const std::vector<Case> cases = {
        {"file outside the job directory", [&] { return precious; }, true},
        {"link in the job directory",
         [&] {
             fs::create_symlink(precious, jobs + "/00000002.pdf");
             return jobs + "/00000002.pdf";
         },
         true},
        {"dot-dot out of the job directory", [&] { return jobs + "/../private/00000001.pdf"; },
         true},
        {"name not digits",
         [&] {
             WriteFileBytes(jobs + "/report.pdf", MinimalPdf());
             return jobs + "/report.pdf";
         },
         true},
        {"not .pdf",
         [&] {
             WriteFileBytes(jobs + "/00000003.txt", MinimalPdf());
             return jobs + "/00000003.txt";
         },
         true},
        {"file still being written",
         [&] {
             WriteFileBytes(jobs + "/.job-0a1b2c3d", "%PDF-1.4 half");
             return jobs + "/.job-0a1b2c3d";
         },
         true},
        {"directory with a job name",
         [&] {
             fs::create_directories(jobs + "/00000004.pdf");
             return jobs + "/00000004.pdf";
         },
         false},
        {"named pipe",
         [&] {
             ::mkfifo((jobs + "/00000005.pdf").c_str(), 0600);
             return jobs + "/00000005.pdf";
         },
         true},
        {"second name of another file",
         [&] {
             fs::create_hard_link(precious, jobs + "/00000006.pdf");
             return jobs + "/00000006.pdf";
         },
         true},
        {"relative path", [&] { return std::string("00000007.pdf"); }, false},
        {"empty", [&] { return std::string(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sent = c.make();
        // Files made by earlier cases stay in the job directory, so each case compares against its
        // own snapshot. Nothing may be added or removed.
        const auto before = Entries(jobs);
        balloons.clear();
        testing::internal::CaptureStderr();
        Handle(sent);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Entries(jobs), before);
        // stderr must carry exactly one line, starting with this fixed prefix.
        EXPECT_EQ(said.rfind("vardmonitor: refused a notification: ", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        ASSERT_EQ(balloons.size(), c.told ? 1u : 0u);
        if (c.told) {
            EXPECT_EQ(balloons[0].first, "Print job refused");
            EXPECT_NE(balloons[0].second.find(sent), std::string::npos) << balloons[0].second;
        }
    }
    {
        // No job file 00000008.pdf exists yet. A well-formed job name that is missing is treated
        // as already delivered, and nothing is reported.
        SCOPED_TRACE("job file delivered already: nothing to say");
        balloons.clear();
        testing::internal::CaptureStderr();
        Handle(jobs + "/00000008.pdf");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(balloons.empty());
    }
    // Only root can give a file to another owner, so this case runs only as root.
    if (::geteuid() == 0) {
        SCOPED_TRACE("file of another user");
        const std::string path = MakeJob(8, MinimalPdf("theirs"));
        // Hands the job file to a different user and group id, so it is no longer the current
        // user's.
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        balloons.clear();
        testing::internal::CaptureStderr();
        Handle(path);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("another user"), std::string::npos);
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(balloons.empty());
    }
    // None of the cases may have changed the private file, saved anything, created a kept folder
    // or shown the progress window.
    EXPECT_EQ(ReadFileBytes(precious), MinimalPdf("precious"));
    EXPECT_TRUE(Entries(saveDir).empty());
    EXPECT_FALSE(fs::exists(KeptDir()));
    EXPECT_EQ(progress.shown, 0) << "a refused path started a job";
}

// The job directory may be named another way; the job is still taken.
TEST_F(JobHandling, JobDirectorySpelledAnotherWayIsStillTheJobDirectory) {
    SaveToDisk(saveDir);
    const std::string bytes = MinimalPdf("spelling");
    const std::string path = MakeJob(9, bytes);
    // A doubled slash and a "." component must still resolve to the job directory, so the job is
    // delivered and its file removed.
    Handle(JobDir() + "//./00000009.pdf");
    EXPECT_EQ(ReadFileBytes(saveDir + "/1.pdf"), bytes);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(JobHandling, ProgressWindowShowsBitmap130Centred) {
    // The progress bitmap must be 480 by 128 pixels at 24 bits per pixel, with a black top-left
    // pixel.
    const QImage& bitmap = dlg->ProgressWnd().Bitmap();
    EXPECT_EQ(bitmap.width(), 480);
    EXPECT_EQ(bitmap.height(), 128);
    EXPECT_EQ(bitmap.depth(), 24);
    EXPECT_EQ(bitmap.pixelColor(0, 0), QColor(Qt::black));
    // Create must succeed before the geometry is read. The window's centre must match the primary
    // screen's centre, at the bitmap's size.
    ASSERT_TRUE(dlg->ProgressWnd().Create());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(dlg->ProgressWnd().geometry().center(), screen.center());
    EXPECT_EQ(dlg->ProgressWnd().size(), QSize(480, 128));
    // DestroyWindow must report success and leave the window hidden.
    EXPECT_TRUE(dlg->ProgressWnd().DestroyWindow());
    EXPECT_FALSE(dlg->ProgressWnd().isVisible());
}

} // namespace
