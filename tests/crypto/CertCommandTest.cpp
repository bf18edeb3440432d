// The `vardeo cert` commands, run as a user runs them.
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/pkcs12.h>

TEST(CertCommand, CreatesImportsListsAndDeletes) {
    TempHome home;
    auto key = testkeys::MakeRsaKey();
    auto cert = testkeys::MakeCertificate(key.get(), "Imported");
    PKCS12* p12 =
        PKCS12_create("pass word", "From file", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(nullptr, p12);
    unsigned char* der = nullptr;
    int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string p12Path = home.Tmp() + "/id.p12";
    WriteFileBytes(p12Path,
                   std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)));
    OPENSSL_free(der);
    WriteFileBytes(home.Tmp() + "/pw", "pass word\n");
    auto ec = testkeys::MakeEcKey();
    auto ecCert = testkeys::MakeCertificate(ec.get(), "Elliptic");
    p12 = PKCS12_create("", "Elliptic", ec.get(), ecCert.get(), nullptr, 0, 0, 0, 0, 0);
    der = nullptr;
    len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    WriteFileBytes(home.Tmp() + "/ec.p12",
                   std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)));
    OPENSSL_free(der);

    struct Step {
        std::string args;
        int status;
        std::string output; // expected part of the output
    };
    const std::string p12Arg = ShellQuote(p12Path);
    const Step steps[] = {
        {"cert new 'Test User' --days 5", 0, "created 00000001"},
        {"cert import " + p12Arg + " --password-file " + ShellQuote(home.Tmp() + "/pw"), 0,
         "imported 00000002"},
        {"cert import " + p12Arg + " --name Renamed --password-stdin < " +
             ShellQuote(home.Tmp() + "/pw"),
         0, "imported 00000003"},
        {"cert import " + p12Arg + " --password-stdin < /dev/null", 1, "wrong password"},
        {"cert import " + ShellQuote(home.Tmp() + "/ec.p12"), 0, "imported 00000004"},
        {"cert list", 0, "Test User\tVardeo Software Key Store\tRSA 2048\tsha256:"},
        {"cert list", 0, "From file\tVardeo Software Key Store\tRSA 2048\t"},
        {"cert list", 0, "Elliptic\tVardeo Software Key Store\tno key\t"},
        {"cert new 'Test User'", 1, "already in the store"},
        {"cert delete 'From file'", 0, "deleted 00000002"},
        {"cert delete 'From file'", 1, "no certificate named"},
        {"cert list", 0, "Renamed\tVardeo Software Key Store\tRSA 2048\t"},
        {"cert new X --days 0", 1, "--days"},
        {"cert import", 2, "usage"},
        {"cert create X", 2, "usage"},
        {"cert import " + p12Arg + " --password-stdin --password-file x", 2, "usage"},
    };
    for (const Step& step : steps) {
        Outcome run = RunVardeo(step.args);
        const std::string& out = run.output;
        EXPECT_EQ(step.status, run.status) << step.args << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(step.output)) << step.args << "\n" << out;
        EXPECT_EQ(std::string::npos, out.find("pass word")) << step.args;
    }
}
