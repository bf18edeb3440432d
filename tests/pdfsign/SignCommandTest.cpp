// `vardeo sign` run as a user runs it, with certificates made by
// `vardeo cert new` and by the tests.
#include "JobPdf.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string Vardeo() {
    const char* build = std::getenv("VARDEO_BUILD_DIR");
    return testkeys::Quote(std::string(build ? build : ".") + "/bin/vardeo");
}

std::string RunVardeo(const std::string& args, int& status) {
    return testkeys::Run(Vardeo() + " " + args + " 2>&1", status);
}

std::string Pdfsig(const std::string& path) {
    int status = -1;
    return testkeys::Run("pdfsig " + testkeys::Quote(path) + " 2>&1", status);
}

} // namespace

TEST(SignCommand, SignsWithTheFirstCertificateOfExactlyThatName) {
    TempHome home;
    int status = -1;
    std::string out = RunVardeo("cert new 'Test Signer'", status);
    ASSERT_EQ(0, status) << out;
    // Two more under one friendly name; the first of them signs.
    auto key = testkeys::MakeRsaKey();
    auto first = testkeys::MakeCertificate(key.get(), "First Twin");
    auto second = testkeys::MakeCertificate(key.get(), "Second Twin");
    testkeys::AddToStore(first.get(), key.get(), "Twin");
    testkeys::AddToStore(second.get(), key.get(), "Twin");

    const std::string path = home.Tmp() + "/job.pdf";
    jobpdf::WriteJobPdf(path, jobpdf::Layout{});
    const std::string before = ReadFileBytes(path);
    const std::string file = testkeys::Quote(path);

    struct Step {
        std::string args;
        int status;
        std::string output; // expected part of the output
    };
    const Step refused[] = {
        {"sign --cert 'test signer' " + file, 1, "no certificate with a usable key"},
        {"sign --cert 'Test Signer ' " + file, 1, "no certificate with a usable key"},
        {"sign --cert twin " + file, 1, "no certificate with a usable key"},
        {"sign " + file, 2, "usage"},
        {"sign --cert 'Test Signer'", 2, "usage"},
        {"sign --cert '' " + file, 2, "usage"},
        {"sign --cert A --cert B " + file, 2, "usage"},
    };
    for (const Step& step : refused) {
        out = RunVardeo(step.args, status);
        EXPECT_EQ(step.status, status) << step.args << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(step.output)) << step.args << "\n" << out;
    }
    EXPECT_EQ(before, ReadFileBytes(path));

    out = RunVardeo("sign --cert 'Test Signer' " + file, status);
    EXPECT_EQ(0, status) << out;
    out = Pdfsig(path);
    EXPECT_NE(std::string::npos, out.find("Signer Certificate Common Name: Test Signer")) << out;
    EXPECT_NE(std::string::npos, out.find("Signature is Valid.")) << out;

    out = RunVardeo("sign --cert Twin " + file, status);
    EXPECT_EQ(0, status) << out;
    out = Pdfsig(path);
    EXPECT_NE(std::string::npos, out.find("Signer Certificate Common Name: First Twin")) << out;
    EXPECT_NE(std::string::npos, out.find("Signature is Valid.")) << out;
    EXPECT_NE(std::string::npos, out.find("Total document signed")) << out;
}

TEST(SignCommand, ReportsWhyAFileWasNotSigned) {
    TempHome home;
    int status = -1;
    ASSERT_EQ(0, (RunVardeo("cert new Signer", status), status));
    const std::string notPdf = home.Tmp() + "/notes.pdf";
    WriteFileBytes(notPdf, "plain text\n");
    std::string out = RunVardeo("sign --cert Signer " + testkeys::Quote(notPdf), status);
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, out.find("notes.pdf: Unrecognized PDF file!")) << out;
    EXPECT_EQ("plain text\n", ReadFileBytes(notPdf));

    out = RunVardeo("sign --cert Signer " + testkeys::Quote(home.Tmp() + "/missing.pdf"), status);
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, out.find("missing.pdf")) << out;
}
