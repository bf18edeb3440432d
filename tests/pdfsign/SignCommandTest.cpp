// `vardeo sign` run as a user runs it, with certificates made by
// `vardeo cert new` and by the tests.
#include "JobPdf.h"
#include "pdfsign/CSignPDF.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

namespace {

// Runs poppler's pdfsig on the file and returns only the text RunShell reports. The exit status is
// dropped, so every check that uses this helper rests on finding phrases in that report.
std::string Pdfsig(const std::string& path) {
    return RunShell("pdfsig " + ShellQuote(path)).output;
}

} // namespace

// One home holds three certificates. "Test Signer" comes from `cert new`. Two more, made here,
// share one RSA key and the store name "Twin" but carry different common names. The common name
// pdfsig reports therefore shows which certificate signed.
TEST(SignCommand, SignsWithTheFirstCertificateOfExactlyThatName) {
    TempHome home;
    // This name is matched exactly by the steps below, so case and a trailing space both matter.
    Outcome run = RunVardeo("cert new 'Test Signer'");
    ASSERT_EQ(0, run.status) << run.output;
    // Two more under one friendly name; the first of them signs.
    auto key = testkeys::MakeRsaKey();
    auto first = testkeys::MakeCertificate(key.get(), "First Twin");
    auto second = testkeys::MakeCertificate(key.get(), "Second Twin");
    // Both twins are stored under "Twin" in this order. Signing by that name is expected to pick
    // the one stored first, "First Twin".
    testkeys::AddToStore(first.get(), key.get(), "Twin");
    testkeys::AddToStore(second.get(), key.get(), "Twin");

    const std::string path = home.Tmp() + "/job.pdf";
    jobpdf::WriteJobPdf(path, jobpdf::Layout{});
    // These are the bytes before any refused run. They are compared after the loop to show that no
    // refusal wrote to the file.
    const std::string before = ReadFileBytes(path);
    // The path is quoted once, so every command line below passes it to the shell as a single
    // word.
    const std::string file = ShellQuote(path);

    struct Step {
        std::string args;
        int status;
        std::string output; // expected part of the output
    };
    // Names that differ from a stored name only in case ('test signer', twin) or by a trailing
    // space are lookups that fail, with status 1. A missing --cert, a missing file, an empty name
    // or a repeated --cert is a usage error, with status 2.
    const Step refused[] = {
        {"sign --cert 'test signer' " + file, 1, "no certificate with a usable key"},
        {"sign --cert 'Test Signer ' " + file, 1, "no certificate with a usable key"},
        {"sign --cert twin " + file, 1, "no certificate with a usable key"},
        {"sign " + file, 2, "usage"},
        {"sign --cert 'Test Signer'", 2, "usage"},
        {"sign --cert '' " + file, 2, "usage"},
        {"sign --cert A --cert B " + file, 2, "usage"},
    };
    // Each row checks both the status and a part of the message. On failure it prints the
    // arguments and the whole output, so the failing row can be told apart.
    for (const Step& step : refused) {
        run = RunVardeo(step.args);
        EXPECT_EQ(step.status, run.status) << step.args << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find(step.output)) << step.args << "\n"
                                                                   << run.output;
    }
    EXPECT_EQ(before, ReadFileBytes(path));

    // The first successful signing. pdfsig must name this signer's common name and call the
    // signature valid.
    run = RunVardeo("sign --cert 'Test Signer' " + file);
    EXPECT_EQ(0, run.status) << run.output;
    std::string out = Pdfsig(path);
    EXPECT_NE(std::string::npos, out.find("Signer Certificate Common Name: Test Signer")) << out;
    EXPECT_NE(std::string::npos, out.find("Signature is Valid.")) << out;

    // Each signing appends another signature to the same file. pdfsig then lists them all, so the
    // find succeeds if any entry names "First Twin".
    run = RunVardeo("sign --cert Twin " + file);
    EXPECT_EQ(0, run.status) << run.output;
    out = Pdfsig(path);
    EXPECT_NE(std::string::npos, out.find("Signer Certificate Common Name: First Twin")) << out;

    // The second twin by the fingerprint `cert list` shows for it.
    Outcome list = RunVardeo("cert list");
    // The inner find locates the first "Twin\t" line. Searching again from one byte past it
    // reaches the second, which the test expects to be the Second Twin.
    const std::size_t line = list.output.find("Twin\t", list.output.find("Twin\t") + 1);
    // The fingerprint column is looked for from that line onward, starting at its "sha256:"
    // prefix.
    const std::size_t at = list.output.find("sha256:", line);
    ASSERT_NE(std::string::npos, at) << list.output;
    // The fingerprint is 7 characters of prefix plus 64 hex digits: a SHA-256 digest is 32 bytes,
    // and each byte takes 2 hex digits.
    std::string fingerprint = list.output.substr(at, 7 + 64);
    // Upper-casing the copy shows that `sign --cert` accepts the hex digits in either case.
    for (char& c : fingerprint)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Only the prefix is put back in lower case, so the hex digits alone differ from the listing.
    fingerprint.replace(0, 7, "sha256:");
    run = RunVardeo("sign --cert " + fingerprint + " " + file);
    EXPECT_EQ(0, run.status) << run.output;
    out = Pdfsig(path);
    EXPECT_NE(std::string::npos, out.find("Signer Certificate Common Name: Second Twin")) << out;
    // A fingerprint far too short to name any certificate is refused with status 1.
    EXPECT_EQ(1, RunVardeo("sign --cert sha256:00 " + file).status);
    // These two checks read `out` from the Second Twin signing, not from the refused run just
    // before.
    EXPECT_NE(std::string::npos, out.find("Signature is Valid.")) << out;
    // pdfsig prints this when the newest signature's byte range covers the whole file.
    EXPECT_NE(std::string::npos, out.find("Total document signed")) << out;
}

// A file that is not a PDF and a path that does not exist each end with status 1 and a message
// that names the file.
TEST(SignCommand, ReportsWhyAFileWasNotSigned) {
    TempHome home;
    ASSERT_EQ(0, RunVardeo("cert new Signer").status);
    const std::string notPdf = home.Tmp() + "/notes.pdf";
    WriteFileBytes(notPdf, "plain text\n");
    Outcome run = RunVardeo("sign --cert Signer " + ShellQuote(notPdf));
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.output.find("notes.pdf: Unrecognized PDF file!"))
        << run.output;
    // The refused text file must still hold exactly what was written.
    EXPECT_EQ("plain text\n", ReadFileBytes(notPdf));

    run = RunVardeo("sign --cert Signer " + ShellQuote(home.Tmp() + "/missing.pdf"));
    EXPECT_EQ(1, run.status);
    // Only the file's name is required in the message; the reason's wording is not checked here.
    EXPECT_NE(std::string::npos, run.output.find("missing.pdf")) << run.output;
}

// A name longer than the signer keeps is listed as the signer sees it, so
// the name `cert list` shows is the one `sign --cert` takes.
TEST(SignCommand, ListedNamesAreTheNamesThatSign) {
    TempHome home;
    // These are 300 single-byte characters, which the checks below expect to be cut to fit
    // kMaxNameChars.
    const std::string ascii(300, 'n');
    std::string accented;
    // This makes 300 bytes of two-byte characters. With the leading "a", character boundaries fall
    // at odd byte offsets, so cutting at a fixed byte count lands inside a character on every
    // other count.
    while (accented.size() < 300)
        accented += "\xC3\xA9"; // é: a cut must not split it
    const std::string path = home.Tmp() + "/job.pdf";
    for (const std::string& name : {ascii, "a" + accented}) {
        // Each pass gets a TempHome of its own, so the first line of `cert list` is expected to be
        // the certificate just made.
        TempHome own;
        ASSERT_EQ(0, RunVardeo("cert new " + ShellQuote(name)).status);
        Outcome list = RunVardeo("cert list");
        ASSERT_EQ(0, list.status) << list.output;
        // The name is the first of the tab-separated columns.
        const std::size_t tab = list.output.find('\t');
        ASSERT_NE(std::string::npos, tab) << list.output;
        const std::string shown = list.output.substr(0, tab);
        // The two checks bound the shown length in bytes to kMaxNameChars - 1 or kMaxNameChars. At
        // most one byte is dropped below the limit, as when a cut steps back to the start of a
        // two-byte character.
        EXPECT_GE(CSignPDF::kMaxNameChars, shown.size());
        EXPECT_LT(CSignPDF::kMaxNameChars - 2, shown.size());
        // A find result of 0 means the shown name is a prefix of the full name, so the cut kept
        // its start.
        EXPECT_EQ(0u, name.find(shown));

        // The job PDF is rewritten on each pass, so each signing starts from an unsigned document.
        jobpdf::WriteJobPdf(path, jobpdf::Layout{});
        // Signing by the shortened, listed name shows that the shortened name is the one the
        // signer matches.
        Outcome run = RunVardeo("sign --cert " + ShellQuote(shown) + " " + ShellQuote(path));
        EXPECT_EQ(0, run.status) << run.output;
    }
}
