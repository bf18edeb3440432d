// The `vardeo cert` commands, run as a user runs them.
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunOnTerminal.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <csignal>
#include <gtest/gtest.h>
#include <openssl/pkcs12.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A PKCS #12 file at `path` with a new key of the given kind and its certificate.
void WriteP12(const std::string& path, testkeys::Key key, const char* password,
              const char* friendlyName) {
    auto cert = testkeys::MakeCertificate(key.get(), friendlyName);
    // Zero for the ciphers, iteration counts and key type selects OpenSSL's defaults; friendlyName
    // becomes the bag's friendly name, which the import then shows.
    PKCS12* p12 =
        PKCS12_create(password, friendlyName, key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0);
    ASSERT_NE(nullptr, p12);
    unsigned char* der = nullptr;
    // With der null, i2d_PKCS12 allocates the buffer itself; it is freed with OPENSSL_free after
    // being copied into the file.
    int len = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    WriteFileBytes(path, std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(len)));
    OPENSSL_free(der);
}

} // namespace

TEST(CertCommand, CreatesImportsListsAndDeletes) {
    TempHome home;
    std::string p12Path = home.Tmp() + "/id.p12";
    WriteP12(p12Path, testkeys::MakeRsaKey(), "pass word", "From file");
    // The password file ends in a newline, yet the import that reads it must succeed.
    WriteFileBytes(home.Tmp() + "/pw", "pass word\n");
    // Both EC files have empty passwords, so they import without any password option.
    WriteP12(home.Tmp() + "/ec.p12", testkeys::MakeEcKey(), "", "Elliptic");
    WriteP12(home.Tmp() + "/k1.p12",
             testkeys::Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp256k1")), "", "Koblitz");

    struct Step {
        std::string args;
        int status;
        std::string output; // expected part of the output
    };
    const std::string p12Arg = ShellQuote(p12Path);
    // The steps run in order against one store, so the expected ids depend on what came before:
    // the two imports of id.p12 are 00000002 and 00000003, and deleting "From file" removes
    // 00000002, leaving "Renamed". Status 0 means done, 1 means refused, and 2 means a usage
    // error.
    const Step steps[] = {
        {"cert new 'Test User' --days 5", 0, "created 00000001"},
        {"cert import " + p12Arg + " --password-file " + ShellQuote(home.Tmp() + "/pw"), 0,
         "imported 00000002"},
        {"cert import " + p12Arg + " --name Renamed --password-stdin < " +
             ShellQuote(home.Tmp() + "/pw"),
         0, "imported 00000003"},
        {"cert import " + p12Arg + " --password-stdin < /dev/null", 1, "wrong password"},
        // An EC key signs in the detached formats only; the default is not one.
        {"cert import " + ShellQuote(home.Tmp() + "/ec.p12"), 0,
         "ec.p12: its EC key signs only in the formats adbe.pkcs7.detached and "
         "ETSI.CAdES.detached"},
        {"cert import " + ShellQuote(home.Tmp() + "/k1.p12"), 1,
         "k1.p12: not imported: its key is EC secp256k1; only RSA keys and EC keys on P-256, "
         "P-384 or P-521 can sign here"},
        {"cert list", 0, "Elliptic\tVardeo Software Key Store\tEC P-256\tsha256:"},
        {"cert import " + ShellQuote(home.Tmp() + "/missing.p12"), 1,
         "missing.p12: cannot be read: No such file or directory"},
        {"cert list", 0, "Test User\tVardeo Software Key Store\tRSA 2048\tsha256:"},
        {"cert list", 0, "From file\tVardeo Software Key Store\tRSA 2048\t"},
        {"cert new 'Test User'", 1, "already in the store"},
        {"cert delete 'From file'", 0, "deleted 00000002"},
        {"cert delete 'From file'", 1, "no certificate has that name"},
        {"cert list", 0, "Renamed\tVardeo Software Key Store\tRSA 2048\t"},
        {"cert new X --days 0", 2, "--days"},
        {"cert import", 2, "usage"},
        {"cert create X", 2, "no such verb"},
        {"cert import " + p12Arg + " --password-stdin --password-file x", 2, "usage"},
    };
    for (const Step& step : steps) {
        Outcome run = RunVardeo(step.args);
        const std::string& out = run.output;
        EXPECT_EQ(step.status, run.status) << step.args << "\n" << out;
        // The expected text only has to appear somewhere in the output, so ids, fingerprints after
        // "sha256:" and other lines need not be predicted.
        EXPECT_NE(std::string::npos, out.find(step.output)) << step.args << "\n" << out;
        // No step may echo the password of id.p12 in its output.
        EXPECT_EQ(std::string::npos, out.find("pass word")) << step.args;
    }
}

// At a terminal the password is asked for and not echoed; elsewhere nothing
// waits for a terminal that is not there.
TEST(CertCommand, AsksForThePasswordAtATerminalWithoutEcho) {
    TempHome home;
    const std::string path = home.Tmp() + "/asked.p12";
    WriteP12(path, testkeys::MakeRsaKey(), "s3cret pw", "Asked");

    // The command runs on a terminal of its own; the password is typed once
    // the prompt shows, as a person would.
    const std::string prompt = "Password for " + path + ": ";
    // RunOnTerminal types the password only once the prompt has appeared on the command's own
    // terminal.
    Outcome asked = RunOnTerminal({VardeoProgram(), "cert", "import", path}, prompt, "s3cret pw\n");
    EXPECT_EQ(asked.status, 0) << asked.output;
    // An rfind at position 0 returning 0 means the output begins with the prompt.
    EXPECT_EQ(asked.output.rfind(prompt, 0), 0u) << asked.output;
    EXPECT_NE(asked.output.find("imported 00000001"), std::string::npos) << asked.output;
    // The typed password must not appear in the terminal's output, which shows that echo was off
    // while it was read.
    EXPECT_EQ(asked.output.find("s3cret"), std::string::npos) << asked.output;

    // With stdin from /dev/null there is no terminal; the command must fail at once, with a hint
    // naming the two password options, instead of waiting.
    Outcome notTerminal = RunVardeo("cert import " + ShellQuote(path) + " < /dev/null");
    EXPECT_EQ(notTerminal.status, 1);
    EXPECT_NE(notTerminal.output.find("wrong password"), std::string::npos) << notTerminal.output;
    EXPECT_NE(notTerminal.output.find("(give it with --password-file or --password-stdin)"),
              std::string::npos)
        << notTerminal.output;
}
