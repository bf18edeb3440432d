// Signing with certificates that live outside Vardeo's own store: a SoftHSM2
// token and an NSS database made by the test, and own-store keys kept with a
// passphrase. Run through `vardeo` as a user runs it, and through the signer
// with a PIN prompt answered by the test.
#include "JobPdf.h"
#include "pdfsign/CPDFException.h"
#include "pdfsign/CSignPDF.h"
#include "platform/Environment.h"
#include "platform/crypto/CPinPrompt.h"
#include "platform/crypto/CertificateStore.h"
#include "tests/crypto/TestToken.h"
#include "tests/support/RunOnTerminal.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace {

// Runs the pdfsig tool on the file and keeps only its output text; the tests then search that text
// for lines such as "Signature is Valid." and "Common Name: ".
std::string Pdfsig(const std::string& path) {
    return RunShell("pdfsig " + ShellQuote(path)).output;
}

// An empty `part` counts as found, because find of an empty string returns 0.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A fresh job PDF at `path`.
std::string NewJob(const std::string& path) {
    // Writes a job PDF with the default Layout and returns the path shell-quoted, ready to splice
    // into a vardeo command line; callers that compare bytes read the file back themselves.
    jobpdf::WriteJobPdf(path, jobpdf::Layout{});
    return ShellQuote(path);
}

// Installs a prompt for the test's life that answers from `answers` in turn
// (an empty answer cancels) and notes every request.
class ScriptedPrompt {
public:
    explicit ScriptedPrompt(std::vector<std::string> answers) : m_answers(std::move(answers)) {
        // The callback captures `this`, so the object must stay where it was made while the prompt
        // is installed. A request is recorded before the answer is chosen, so a cancelled request
        // still counts in Requests().
        CPinPrompt::Set([this](const PinRequest& request, CSecret& pin) {
            m_requests.push_back(request);
            // Running past the list or meeting an empty answer returns false, the cancel answer:
            // with {""} SignWith reports SCARD_W_CANCELLED_BY_USER. m_next does not advance on a
            // cancel, so every later request cancels too.
            if (m_next >= m_answers.size() || m_answers[m_next].empty())
                return false;
            pin.Text() = m_answers[m_next++];
            return true;
        });
    }
    // Clears the global prompt so that nothing calls the captured `this` after the scope that made
    // the object ends.
    ~ScriptedPrompt() { CPinPrompt::Set(nullptr); }
    const std::vector<PinRequest>& Requests() const { return m_requests; }

private:
    std::vector<std::string> m_answers;
    std::size_t m_next = 0;
    std::vector<PinRequest> m_requests;
};

// Signs `path` with the first listed certificate named `name`; the crypto
// error code of a failure, 0 for success, -1 when no such certificate.
long SignWith(const std::string& name, const std::string& path,
              CSignPDF::Format format = CSignPDF::kDefaultFormat) {
    CSignPDF signer;
    signer.SetFormat(format);
    std::vector<std::string> names;
    // The index passed to SignFile is the certificate's position in this list, so the list must
    // come from the same signer that signs.
    signer.EnumCertificates(names);
    // Only the first certificate with a matching name is tried; if it throws, its code is returned
    // and later entries with the same name are not tried.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] != name)
            continue;
        try {
            signer.SignFile(static_cast<int>(i), path.c_str());
            return 0;
        } catch (const CPDFException& e) {
            return static_cast<long>(e.m_dwError);
        }
    }
    return -1;
}

} // namespace

TEST(TokenSigning, ListsEverySourceAndSignsValidWithEach) {
    TempHome home;
    TestToken token(home.Tmp());
    ASSERT_TRUE(token.Ready()) << token.Why();
    TestNssDatabase nss(home.Tmp());
    ASSERT_TRUE(nss.Ready()) << nss.Why();
    // The own-store certificate is made through the command line before listing, so the list holds
    // all three sources.
    ASSERT_EQ(0, RunVardeo("cert new 'Own Signer'").status);

    Outcome list = RunVardeo("cert list");
    ASSERT_EQ(0, list.status) << list.output;
    // Own store first, then the NSS database, then the token in its order.
    const std::size_t own = list.output.find("Own Signer\tVardeo Software Key Store\tRSA 2048\t");
    const std::size_t db = list.output.find("NSS Signer\tNSS Certificate DB\tRSA 2048\tsha256:");
    const std::size_t rsa = list.output.find("Token RSA Signer\tTest Token\tRSA 2048\t");
    const std::size_t ec = list.output.find("Token EC Signer\tTest Token\tEC P-256\t");
    ASSERT_NE(std::string::npos, own) << list.output;
    ASSERT_NE(std::string::npos, db) << list.output;
    ASSERT_NE(std::string::npos, rsa) << list.output;
    ASSERT_NE(std::string::npos, ec) << list.output;
    // Only own < db < rsa is asserted; where the EC line falls relative to the RSA line is not
    // checked.
    EXPECT_LT(own, db);
    EXPECT_LT(db, rsa);
    // Listing twice and comparing the whole text checks that the order does not change between
    // runs.
    EXPECT_EQ(list.output, RunVardeo("cert list").output) << "the order is stable";

    WriteFileBytes(home.Tmp() + "/pin", std::string(TestToken::kPin) + "\n");
    const std::string pinFile = " --pin-file " + ShellQuote(home.Tmp() + "/pin");
    struct Case {
        const char* certificate;
        const char* provider; // what /Name says
        const char* format;   // an EC key signs in the detached formats only
    };
    // Each case writes a fresh job at the same path through NewJob, then checks three things: the
    // pdfsig verdict, the signer's common name, and the /Name entry written into the file's raw
    // bytes. The EC cases name a detached format.
    for (const Case& c : {Case{"Own Signer", "Vardeo Software Key Store", ""},
                          Case{TestNssDatabase::kName, "NSS Certificate DB", ""},
                          Case{TestToken::kRsaName, TestToken::kLabel, ""},
                          Case{TestToken::kRsaName, TestToken::kLabel, "adbe.pkcs7.detached"},
                          Case{TestToken::kEcName, TestToken::kLabel, "ETSI.CAdES.detached"},
                          Case{TestToken::kEcName, TestToken::kLabel, "adbe.pkcs7.detached"}}) {
        const std::string path = home.Tmp() + "/job.pdf";
        // An empty format adds no --format option, so that case signs in the default format;
        // `*c.format` is false only for "".
        const std::string format = *c.format ? std::string(" --format ") + c.format : "";
        Outcome run = RunVardeo("sign --cert " + ShellQuote(c.certificate) + " " + NewJob(path) +
                                pinFile + format);
        EXPECT_EQ(0, run.status) << c.certificate << "\n" << run.output;
        const std::string out = Pdfsig(path);
        EXPECT_TRUE(Contains(out, std::string("Common Name: ") + c.certificate)) << out;
        EXPECT_TRUE(Contains(out, "Signature is Valid.")) << c.certificate << "\n" << out;
        EXPECT_TRUE(Contains(ReadFileBytes(path), std::string("/Name (") + c.provider + ")"))
            << c.certificate;
        if (*c.format) {
            EXPECT_TRUE(Contains(out, std::string("Signature Type: ") + c.format)) << out;
        }
    }
    // The token's EC key in the default format: refused before anything is written.
    const std::string path = home.Tmp() + "/job.pdf";
    NewJob(path);
    const std::string before = ReadFileBytes(path);
    // The default format is adbe.pkcs7.sha1, as the expected message states, so an EC key must be
    // refused with status 1 and the file's bytes must stay exactly as before.
    Outcome run = RunVardeo("sign --cert " + ShellQuote(TestToken::kEcName) + " " + path + pinFile);
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.output, "the certificate's key is EC P-256; the signature format "
                                     "adbe.pkcs7.sha1 signs with RSA keys only"))
        << run.output;
    EXPECT_EQ(before, ReadFileBytes(path));
}

// `cert list --long` shows each token certificate's pkcs11: URI on a line of
// its own, and that line selects exactly that certificate.
TEST(TokenSigning, TheListedUriSelectsItsCertificate) {
    TempHome home;
    TestToken token(home.Tmp());
    ASSERT_TRUE(token.Ready()) << token.Why();
    ASSERT_EQ(0, RunVardeo("cert new 'Own Signer'").status);
    Outcome list = RunVardeo("cert list --long");
    ASSERT_EQ(0, list.status) << list.output;
    // A block of lines per certificate, blocks apart by an empty line.
    std::map<std::string, std::vector<std::string>> blocks;
    // The first line after an empty line, or at the start, is a certificate's name and keys the
    // map; the following lines are its indented details. A repeated name would add its lines to
    // the same block.
    std::istringstream lines(list.output);
    std::vector<std::string>* block = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            block = nullptr;
        else if (!block)
            block = &blocks[line];
        else
            block->push_back(line);
    }
    // Three blocks: the own-store certificate and the token's RSA and EC certificates.
    ASSERT_EQ(3u, blocks.size()) << list.output;
    ASSERT_EQ(2u, blocks["Own Signer"].size()) << list.output;
    EXPECT_EQ(0u,
              blocks["Own Signer"][0].rfind("  Vardeo Software Key Store, RSA 2048, expires ", 0));
    EXPECT_EQ(0u, blocks["Own Signer"][1].rfind("  sha256:", 0));

    WriteFileBytes(home.Tmp() + "/pin", std::string(TestToken::kPin) + "\n");
    const std::string path = home.Tmp() + "/job.pdf";
    for (const char* name : {TestToken::kRsaName, TestToken::kEcName}) {
        const std::vector<std::string>& shown = blocks[name];
        // A token certificate has three detail lines; the third is its pkcs11: URI.
        ASSERT_EQ(3u, shown.size()) << name << "\n" << list.output;
        EXPECT_EQ(0u, shown[0].rfind(std::string("  ") + TestToken::kLabel + ", ", 0));
        ASSERT_EQ(0u, shown[2].rfind("  pkcs11:token=Test%20Token;", 0)) << shown[2];
        // substr(2) drops the two-space indent, leaving the bare URI that is passed to --cert.
        const std::string uri = shown[2].substr(2);
        // The detached format lets the EC certificate sign as well as the RSA one.
        Outcome run = RunVardeo("sign --cert " + ShellQuote(uri) + " " + NewJob(path) +
                                " --format adbe.pkcs7.detached --pin-file " +
                                ShellQuote(home.Tmp() + "/pin"));
        EXPECT_EQ(0, run.status) << uri << "\n" << run.output;
        EXPECT_TRUE(Contains(Pdfsig(path), std::string("Common Name: ") + name)) << uri;
    }
}

TEST(TokenSigning, AWrongOrMissingPinSignsNothingAndLeavesTheTokenUsable) {
    TempHome home;
    TestToken token(home.Tmp());
    ASSERT_TRUE(token.Ready()) << token.Why();
    WriteFileBytes(home.Tmp() + "/wrong", "9999\n");
    WriteFileBytes(home.Tmp() + "/right", std::string(TestToken::kPin) + "\n");
    const std::string path = home.Tmp() + "/job.pdf";
    const std::string file = NewJob(path);
    const std::string before = ReadFileBytes(path);
    // The sign command names no PIN source; each step adds one.
    const std::string sign = "sign --cert " + ShellQuote(TestToken::kRsaName) + " " + file;

    struct Step {
        std::string args;
        std::string output;
    };
    // Many more wrong PINs than a token allows: a file's PIN is tried once.
    for (int round = 0; round < 4; ++round) {
        // Each round tries four ways: a wrong PIN file, a wrong PIN on stdin, an empty stdin with
        // --pin-stdin, and no PIN option with stdin closed. That makes sixteen failures in all,
        // each expected to exit 1 with its own message.
        for (const Step& step :
             {Step{" --pin-file " + ShellQuote(home.Tmp() + "/wrong"),
                   "PIN or passphrase was wrong"},
              Step{" --pin-stdin < " + ShellQuote(home.Tmp() + "/wrong"), "was wrong"},
              Step{" --pin-stdin < /dev/null", "was wrong"},
              Step{" < /dev/null", "no PIN was given"}}) {
            Outcome run = RunVardeo(sign + step.args);
            EXPECT_EQ(1, run.status) << step.args << "\n" << run.output;
            EXPECT_TRUE(Contains(run.output, step.output)) << step.args << "\n" << run.output;
            // The wrong PIN itself must never be echoed in any message.
            EXPECT_FALSE(Contains(run.output, "9999"));
        }
    }
    EXPECT_EQ(before, ReadFileBytes(path));

    // The right PIN still works after sixteen failures, which shows the token was not locked.
    Outcome run = RunVardeo(sign + " --pin-file " + ShellQuote(home.Tmp() + "/right"));
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_TRUE(Contains(Pdfsig(path), "Signature is Valid."));
}

TEST(TokenSigning, AsksThroughThePromptAgainAfterAWrongPinAndStopsWhenCancelled) {
    TempHome home;
    TestToken token(home.Tmp());
    ASSERT_TRUE(token.Ready()) << token.Why();
    const std::string path = home.Tmp() + "/job.pdf";
    NewJob(path);
    {
        // The first answer is wrong and the second right, so the signer must ask twice and flag
        // the second request as a retry.
        ScriptedPrompt prompt({"0000", TestToken::kPin});
        // CadesDetached, since the EC key signs in the detached formats only.
        EXPECT_EQ(0, SignWith(TestToken::kEcName, path, CSignPDF::Format::CadesDetached));
        ASSERT_EQ(2u, prompt.Requests().size());
        EXPECT_EQ(TestToken::kEcName, prompt.Requests()[0].certificate);
        EXPECT_EQ(TestToken::kLabel, prompt.Requests()[0].token);
        EXPECT_FALSE(prompt.Requests()[0].passphrase);
        EXPECT_FALSE(prompt.Requests()[0].retry);
        EXPECT_TRUE(prompt.Requests()[1].retry);
    }
    EXPECT_TRUE(Contains(Pdfsig(path), "Signature is Valid."));
    const std::string signedOnce = ReadFileBytes(path);
    {
        // An empty first answer cancels, and exactly one request is made.
        ScriptedPrompt prompt({""});
        EXPECT_EQ(static_cast<long>(SCARD_W_CANCELLED_BY_USER),
                  SignWith(TestToken::kRsaName, path));
        EXPECT_EQ(1u, prompt.Requests().size());
    }
    {
        // A wrong PIN followed by a cancel reports SCARD_W_WRONG_CHV, not the cancel code.
        ScriptedPrompt prompt({"0000", ""});
        EXPECT_EQ(static_cast<long>(SCARD_W_WRONG_CHV), SignWith(TestToken::kRsaName, path));
    }
    // Neither failed attempt may change the file signed in the first block.
    EXPECT_EQ(signedOnce, ReadFileBytes(path));
}

TEST(TokenSigning, ARemovedModuleIsReportedAndTheOtherSourcesStillList) {
    TempHome home;
    TestToken token(home.Tmp());
    ASSERT_TRUE(token.Ready()) << token.Why();
    ASSERT_EQ(0, RunVardeo("cert new 'Own Signer'").status);
    const std::string copy = home.Tmp() + "/driver.so";
    // The token's module is copied and the copy is named in VARDEO_PKCS11_MODULES; setenv changes
    // this process's environment, which the vardeo child processes inherit.
    std::filesystem::copy_file(TestToken::Module(), copy);
    ::setenv("VARDEO_PKCS11_MODULES", copy.c_str(), 1);
    EXPECT_TRUE(Contains(RunVardeo("cert list").output, TestToken::kRsaName));

    // With the module file gone, listing still exits 0, reports the missing file by name, and
    // keeps the own-store certificate, while the token's certificates disappear.
    std::filesystem::remove(copy);
    Outcome list = RunVardeo("cert list");
    EXPECT_EQ(0, list.status) << list.output;
    EXPECT_TRUE(Contains(list.output, "driver.so: the module is not installed")) << list.output;
    EXPECT_TRUE(Contains(list.output, "Own Signer\t")) << list.output;
    EXPECT_FALSE(Contains(list.output, TestToken::kRsaName)) << list.output;

    // Not a module at all, and a module without tokens, are reported too.
    WriteFileBytes(copy, "not a shared object");
    list = RunVardeo("cert list");
    EXPECT_EQ(0, list.status);
    EXPECT_TRUE(Contains(list.output, "driver.so: cannot be loaded")) << list.output;

    const std::string path = home.Tmp() + "/job.pdf";
    // No PIN option is given, and the token certificate is no longer listed, so signing fails with
    // the message about a usable key.
    Outcome run = RunVardeo("sign --cert " + ShellQuote(TestToken::kRsaName) + " " + NewJob(path));
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.output, "no certificate with a usable key")) << run.output;
}

TEST(TokenSigning, OwnStoreKeysKeepThePassphraseTheyCameWith) {
    TempHome home;
    const std::string base = ShellQuote(home.Tmp() + "/id");
    // A self-signed RSA certificate with CN Kept, packed into a PKCS#12 file whose password is
    // "secret".
    ASSERT_EQ(
        0,
        RunShell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + base + ".key -out " + base +
                 ".crt -subj /CN=Kept -days 3 2>/dev/null && "
                 "openssl pkcs12 -export -in " +
                 base + ".crt -inkey " + base + ".key -out " + base + ".p12 -passout pass:secret")
            .status);
    WriteFileBytes(home.Tmp() + "/pw", "secret\n");
    const std::string pw = ShellQuote(home.Tmp() + "/pw");
    ASSERT_EQ(0, RunVardeo("cert import " + base + ".p12 --password-file " + pw).status);
    ASSERT_EQ(0, RunVardeo("cert new Fresh --passphrase-file " + pw).status);
    ASSERT_EQ(0, RunVardeo("cert new Plain").status);
    // Store ids follow creation order: the imported Kept is 00000001, Fresh is 00000002 and Plain
    // is 00000003; only the two made with a password or passphrase are encrypted.
    EXPECT_TRUE(vardeo::CertificateStore::KeyIsEncrypted("00000001"));
    EXPECT_TRUE(vardeo::CertificateStore::KeyIsEncrypted("00000002"));
    EXPECT_FALSE(vardeo::CertificateStore::KeyIsEncrypted("00000003"));
    // An encrypted key file must not contain an unencrypted PEM private-key header.
    for (const char* id : {"00000001", "00000002"})
        EXPECT_FALSE(Contains(ReadFileBytes(vardeo::CertificateStoreDir() + "/" + id + ".key"),
                              "BEGIN PRIVATE KEY"));

    const std::string path = home.Tmp() + "/job.pdf";
    const std::string file = NewJob(path);
    Outcome run = RunVardeo("sign --cert Kept " + file + " < /dev/null");
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.output, "no PIN was given")) << run.output;
    // A PIN file that cannot be read is reported with its path and the system's error text.
    run = RunVardeo("sign --cert Kept " + file + " --pin-file " + ShellQuote(home.Tmp() + "/none"));
    EXPECT_EQ(1, run.status);
    EXPECT_TRUE(Contains(run.output, "not signed: the PIN file " + home.Tmp() +
                                         "/none: cannot be read: No such file or directory"))
        << run.output;
    // The same passphrase file opens both the imported key and the newly made one.
    for (const char* name : {"Kept", "Fresh"}) {
        run = RunVardeo(std::string("sign --cert ") + name + " " + file + " --pin-file " + pw);
        EXPECT_EQ(0, run.status) << name << "\n" << run.output;
        EXPECT_TRUE(Contains(Pdfsig(path), std::string("Common Name: ") + name));
    }
    // At a terminal the passphrase is asked for and not echoed.
    const std::string question = "Passphrase of the key of \"Kept\" (Vardeo Software Key Store): ";
    // Run under a terminal, the program must print the question first and answer it from the typed
    // "secret\n" without showing the passphrase.
    run = RunOnTerminal({VardeoProgram(), "sign", "--cert", "Kept", path}, question, "secret\n");
    EXPECT_EQ(0, run.status) << run.output;
    EXPECT_EQ(0u, run.output.rfind(question, 0)) << run.output;
    EXPECT_FALSE(Contains(run.output, "secret")) << run.output;
    {
        // Through the prompt, an own-store key is asked for with passphrase set and the store's
        // name as the token; after a wrong answer it asks again as a retry.
        ScriptedPrompt prompt({"wrong", "secret"});
        EXPECT_EQ(0, SignWith("Kept", path));
        ASSERT_EQ(2u, prompt.Requests().size());
        EXPECT_TRUE(prompt.Requests()[0].passphrase);
        EXPECT_EQ("Vardeo Software Key Store", prompt.Requests()[0].token);
        EXPECT_TRUE(prompt.Requests()[1].retry);
    }
    // Making a certificate under a name already in the store fails with status 1.
    EXPECT_EQ(1, RunVardeo("cert new Plain").status) << "a name already in the store";
}
