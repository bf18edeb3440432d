// Printing end to end: render host and plug-in, spooler and port monitor,
// the tray program's signing and delivery, with the real programs.
#include "tests/e2e/ChainFixture.h"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <thread>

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

TEST_F(Chain, WithoutTheMonitorTheJobFileStaysAndTheQueueEmpties) {
    chain.SetUpSigning();
    ProcessResult print = chain.Vardeo({"print", chain.SamplePath()});
    ASSERT_EQ(print.exitCode, 0) << print.output;
    auto jobs = ChainFixture::PdfFiles(chain.JobDir());
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(fs::path(jobs[0]).filename(), "00000001.pdf");
    EXPECT_EQ(PageCount(jobs[0]), 3); // the whole document, unsigned, where it was stored
    EXPECT_TRUE(chain.WaitForSaved(1, std::chrono::seconds(1)).empty());

    // A job printed later, with the monitor running, is numbered after it.
    ASSERT_TRUE(chain.StartMonitor());
    ASSERT_EQ(chain.Vardeo({"print", chain.SamplePath()}).exitCode, 0);
    ASSERT_EQ(chain.WaitForSaved(1).size(), 1u);
    EXPECT_TRUE(fs::exists(jobs[0]));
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
