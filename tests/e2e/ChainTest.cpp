// Printing end to end: render host and plug-in, spooler and port monitor,
// the tray program's signing and delivery, with the real programs.
#include "tests/e2e/ChainFixture.h"

#include "hosts/spooler/CSpooler.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr const char* kValid = "Signature is Valid.";
constexpr const char* kTotal = "Total document signed";
} // namespace

class Chain : public ::testing::Test {
protected:
    ChainFixture chain;
};

TEST_F(Chain, BilevelAndColourDocumentsArriveSignedUnderTheNextNumbers) {
    chain.SetUpSigning();
    ASSERT_TRUE(chain.StartMonitor());
    struct Case {
        std::vector<std::string> options;
        const char* filter; // how the image is stored
    } cases[] = {{{}, "/CCITTFaxDecode"}, {{"--color", "--dpi", "150"}, "/DCTDecode"}};
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args{"print"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(chain.SamplePath());
        ProcessResult print = chain.Vardeo(args);
        ASSERT_EQ(print.exitCode, 0) << print.output;
        EXPECT_NE(print.output.find("job"), std::string::npos) << print.output;

        auto saved = chain.WaitForSaved(++delivered);
        ASSERT_EQ(saved.size(), delivered);
        const std::string& doc = saved.back();
        EXPECT_EQ(fs::path(doc).filename(), std::to_string(delivered) + ".pdf");
        std::string verdict = PdfSig(doc);
        EXPECT_NE(verdict.find(kValid), std::string::npos) << verdict;
        EXPECT_NE(verdict.find(kTotal), std::string::npos) << verdict;
        EXPECT_EQ(PageCount(doc), 3);
        EXPECT_NE(ReadFileBytes(doc).find(c.filter), std::string::npos);
    }
    EXPECT_TRUE(ChainFixture::PdfFiles(chain.JobDir()).empty()); // job files handed on and gone
}

TEST_F(Chain, SeveralJobsInARowAndTwoPrintersAtOnceAreAllDelivered) {
    chain.SetUpSigning();
    ASSERT_EQ(chain.Vardeo({"setup", "--printer", "Second", "--port", "Vardeo2:"}).exitCode, 0);
    ASSERT_TRUE(chain.StartMonitor());

    ProcessResult row = chain.Vardeo({"print", chain.SamplePath(), chain.SamplePath()});
    ASSERT_EQ(row.exitCode, 0) << row.output;

    auto first = std::async(std::launch::async, [&] {
        return chain.Vardeo({"print", "--printer", "Vardeo", chain.SamplePath()});
    });
    auto second = std::async(std::launch::async, [&] {
        return chain.Vardeo({"print", "--printer", "Second", chain.SamplePath()});
    });
    ProcessResult a = first.get(), b = second.get();
    ASSERT_EQ(a.exitCode, 0) << a.output;
    ASSERT_EQ(b.exitCode, 0) << b.output;

    auto saved = chain.WaitForSaved(4);
    ASSERT_EQ(saved.size(), 4u);
    for (const std::string& doc : saved)
        EXPECT_NE(PdfSig(doc).find(kValid), std::string::npos) << doc;
    EXPECT_TRUE(ChainFixture::PdfFiles(chain.JobDir()).empty());
}

// Printed while no monitor runs, a job waits in the job directory, the user
// is told so, and it is delivered as soon as a monitor starts.
TEST_F(Chain, AJobPrintedWithoutAMonitorWaitsAndIsDeliveredWhenOneStarts) {
    chain.SetUpSigning();
    ProcessResult print = chain.Vardeo({"print", chain.SamplePath()});
    ASSERT_EQ(print.exitCode, 0) << print.output;
    EXPECT_NE(print.output.find(": job 1: no monitor is running: the job waits in " +
                                chain.JobDir() + " and is delivered when vardmonitor starts\n"),
              std::string::npos)
        << print.output;
    EXPECT_EQ(print.output.rfind("vardeo: print: warning: ", 0), std::string::npos)
        << "the job's id comes first";
    EXPECT_NE(print.output.find("\nvardeo: print: warning: "), std::string::npos) << print.output;
    auto jobs = ChainFixture::PdfFiles(chain.JobDir());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(fs::path(jobs[0]).filename(), "00000001.pdf");
    EXPECT_EQ(PageCount(jobs[0]), 3); // the whole document, unsigned, where it was stored
    EXPECT_TRUE(chain.WaitForSaved(1, std::chrono::seconds(1)).empty());

    ASSERT_TRUE(chain.StartMonitor());
    auto saved = chain.WaitForSaved(1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NE(PdfSig(saved[0]).find(kValid), std::string::npos);
    EXPECT_FALSE(fs::exists(jobs[0]));

    // With the monitor running, print says so.
    print = chain.Vardeo({"print", chain.SamplePath()});
    ASSERT_EQ(print.exitCode, 0) << print.output;
    EXPECT_NE(print.output.find(": job 2: delivered to the monitor\n"), std::string::npos)
        << print.output;
    EXPECT_EQ(chain.WaitForSaved(2).size(), 2u);
}

// A spooler killed while it writes a job leaves no job file behind, only an
// unfinished file; the next spooler prints the job again, and it arrives once,
// complete and validly signed.
TEST_F(Chain, AJobWhoseSpoolerWasKilledIsPrintedAgainAndDeliveredOnce) {
    chain.SetUpSigning();
    ASSERT_TRUE(chain.StartMonitor());
    const std::string document = chain.Home().Path() + "/document.pdf";
    ASSERT_EQ(chain.Vardeo({"render", chain.SamplePath(), document}).exitCode, 0);
    const std::string bytes = ReadFileBytes(document);

    // The job as its submitter spools it: the first half of its bytes so far.
    CSpoolerQueue queue;
    DWORD id = queue.CreateJob("Vardeo", "document.pdf");
    ASSERT_NE(id, 0u);
    WriteFileBytes(queue.DataPath(id), bytes.substr(0, bytes.size() / 2));

    // A spooler takes it and writes what there is into the port, then waits
    // for the rest: it is killed there.
    pid_t spooler = ::fork();
    if (spooler == 0) {
        std::string error;
        CSpooler().PrintPort("Vardeo1:", error);
        ::_exit(0);
    }
    std::string unfinished;
    for (int i = 0; i < 2000 && unfinished.empty(); ++i) {
        for (const auto& entry : fs::directory_iterator(chain.JobDir()))
            if (entry.path().filename().string().rfind(".job-", 0) == 0 &&
                entry.file_size() == bytes.size() / 2)
                unfinished = entry.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(spooler, SIGKILL);
    ::waitpid(spooler, nullptr, 0);
    ASSERT_FALSE(unfinished.empty()) << "the spooler never wrote the first half";
    EXPECT_TRUE(ChainFixture::PdfFiles(chain.JobDir()).empty()) << "an unfinished job was named";

    // The rest arrives; the next spooler prints the job again.
    std::ofstream(queue.DataPath(id), std::ios::app | std::ios::binary)
        << bytes.substr(bytes.size() / 2);
    ASSERT_TRUE(queue.CompleteJob(id, bytes.size()));
    std::string error;
    ASSERT_TRUE(CSpooler().PrintPort("Vardeo1:", error)) << error;

    auto saved = chain.WaitForSaved(1);
    ASSERT_EQ(saved.size(), 1u);
    const std::string delivered = ReadFileBytes(saved[0]);
    EXPECT_EQ(delivered.compare(0, bytes.size(), bytes), 0) << "not the whole document";
    EXPECT_NE(PdfSig(saved[0]).find(kValid), std::string::npos);
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_TRUE(queue.Jobs().empty());
    EXPECT_TRUE(chain.WaitForSaved(2, std::chrono::seconds(2)).size() == 1) << "delivered twice";
}

// A monitor of another setup on the machine (a second checkout's demo)
// neither takes this setup's jobs nor keeps them from their own monitor.
TEST_F(Chain, AMonitorOfAnotherSetupDoesNotDisturbThisOne) {
    const std::string mine = chain.Home().Path();
    ChainFixture other; // its own home from here on
    other.SetUpSigning("Other Signer");
    ASSERT_TRUE(other.StartMonitor());
    ::setenv("VARDEO_HOME", mine.c_str(), 1);

    chain.SetUpSigning();
    ASSERT_TRUE(chain.StartMonitor());
    ProcessResult print = chain.Vardeo({"print", chain.SamplePath()});
    ASSERT_EQ(print.exitCode, 0) << print.output;
    auto saved = chain.WaitForSaved(1);
    ASSERT_EQ(saved.size(), 1u);
    const std::string verdict = PdfSig(saved[0]);
    EXPECT_NE(verdict.find(kValid), std::string::npos) << verdict;
    EXPECT_NE(verdict.find("E2E Signer"), std::string::npos) << verdict;
    EXPECT_TRUE(ChainFixture::PdfFiles(other.SavedDir()).empty());
}

TEST_F(Chain, WithoutTheConfiguredCertificateTheDocumentIsDeliveredUnsigned) {
    chain.SetUpSigning("");
    ASSERT_EQ(chain.Vardeo({"settings", "set", "--force", "CertificateName", "Nobody Installed"})
                  .exitCode,
              0);
    ASSERT_TRUE(chain.StartMonitor());
    ASSERT_EQ(chain.Vardeo({"print", chain.SamplePath()}).exitCode, 0);
    auto saved = chain.WaitForSaved(1);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(PdfSig(saved[0]).find(kValid), std::string::npos);
    EXPECT_EQ(PageCount(saved[0]), 3);
}

TEST_F(Chain, AnUndeliverableDocumentIsKept) {
    chain.SetUpSigning();
    ASSERT_EQ(
        chain.Vardeo({"settings", "set", "--force", "SaveDir", chain.Home().Path() + "/missing"})
            .exitCode,
        0);
    ASSERT_TRUE(chain.StartMonitor());
    ASSERT_EQ(chain.Vardeo({"print", chain.SamplePath()}).exitCode, 0);
    std::vector<std::string> kept;
    for (int i = 0; i < 600 && kept.empty(); ++i) {
        kept = ChainFixture::PdfFiles(chain.KeptDir());
        if (kept.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(PageCount(kept[0]), 3);
    EXPECT_TRUE(ChainFixture::PdfFiles(chain.JobDir()).empty());
}
