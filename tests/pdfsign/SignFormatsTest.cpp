// The detached signature formats and their timestamps, judged by poppler's
// pdfsig and OpenSSL: each format with RSA and EC keys, the chain a PKCS #12
// file brings, and a private timestamp server that answers well or badly.
#include "pdfsign/CSignPDF.h"

#include "JobPdf.h"
#include "SignatureChecks.h"
#include "pdfsign/CPDFException.h"
#include "tests/crypto/TestKeys.h"
#include "tests/pdfsign/TsaServer.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <openssl/cms.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace {

using signcheck::NewestByteRange;
using signcheck::SignatureDer;

// Substring test used by every check on pdfsig, openssl and exception text in this file.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A deleter so a unique_ptr releases a parsed CMS structure with OpenSSL's own free function.
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};

// Gives each test one TempHome whose certificate store the Sign helper reads. JobFile makes a
// fresh unsigned document, Sign signs it through CSignPDF in-process, and Split cuts the newest
// signature into the .data and .p7s files that CmsVerify hands to openssl.
class SignFormats : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return home.Tmp() + "/" + name; }

    // Writes a default-layout job PDF, overwriting any earlier file of that name.
    std::string JobFile(const std::string& name = "job.pdf") const {
        const std::string path = Path(name);
        jobpdf::WriteJobPdf(path, jobpdf::Layout{});
        return path;
    }

    // Lists, then signs with the first certificate in `format`.
    void Sign(const std::string& path, CSignPDF::Format format, const std::string& tsa = "") {
        // EnumCertificates fills the list that index 0 in SignFile refers to, so it must run
        // before signing. An empty store fails the test at the ASSERT, and SignFile is never
        // reached.
        CSignPDF sign;
        std::vector<std::string> names;
        sign.EnumCertificates(names);
        ASSERT_FALSE(names.empty());
        // Format and timestamp URL are set before SignFile. The default empty URL is passed when
        // no timestamp is wanted.
        sign.SetFormat(format);
        sign.SetTimestampUrl(tsa);
        sign.SignFile(0, path.c_str());
    }

    // Writes the signed bytes and the message of the newest signature to
    // files beside `path`; returns the message.
    std::string Split(const std::string& path) const {
        const std::string bytes = ReadFileBytes(path);
        // The signed bytes are [0, start) and the tail bytes from end on, with the signature's hex
        // placed in the gap. For example, start 1000, end 9194 and tail 500 sign bytes 0–999 and
        // 9194–9693.
        const signcheck::ByteRange r = NewestByteRange(bytes);
        // The two signed ranges are joined into the detached content that openssl verifies the
        // signature over.
        WriteFileBytes(path + ".data", bytes.substr(0, r.start) + bytes.substr(r.end, r.tail));
        // SignatureDer takes the DER message out of the gap; it is written beside the PDF as .p7s.
        const std::string der = SignatureDer(bytes, r);
        WriteFileBytes(path + ".p7s", der);
        return der;
    }

    // d2i advances the pointer it is given, so a local copy of the data pointer is passed. A parse
    // failure yields an empty pointer, which each caller asserts against.
    static std::unique_ptr<CMS_ContentInfo, CmsFree> ParseCms(const std::string& der) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        return std::unique_ptr<CMS_ContentInfo, CmsFree>(
            d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    }

    // `openssl cms -verify` over the signed bytes; `trust` names the
    // certificate to trust, else the signer's certificate is not judged.
    static Outcome CmsVerify(const std::string& path, const std::string& trust = "") {
        // Without `trust`, -noverify checks the signature over .data but not the certificate. With
        // `trust`, -purpose any lets a certificate that names no signing purpose still pass chain
        // checks up to the given file.
        return RunShell(
            "openssl cms -verify -binary -inform DER -in " + ShellQuote(path + ".p7s") +
            " -content " + ShellQuote(path + ".data") +
            (trust.empty() ? " -noverify" : " -purpose any -CAfile " + ShellQuote(trust)) +
            " -out /dev/null");
    }

    // This test's home. The Sign helper signs with the first certificate of whichever store is
    // current when it runs.
    TempHome home;
};

// Every format with every key type must be accepted by pdfsig, which must report the SubFilter
// name and the hash. OpenSSL then verifies the detached CMS and inspects its signed attributes.
TEST_F(SignFormats, EachFormatIsValidAndNamesItsTypeAndHash) {
    struct Case {
        CSignPDF::Format format;
        const char* key; // "rsa", or the EC curve
        const char* hash;
    };
    // The expected hash follows the format and key: SHA1 for the SHA-1 format, SHA-256 for RSA and
    // P-256 in the detached formats, and SHA-384 for P-384.
    const Case cases[] = {
        {CSignPDF::Format::Pkcs7Sha1, "rsa", "SHA1"},
        {CSignPDF::Format::Pkcs7Detached, "rsa", "SHA-256"},
        {CSignPDF::Format::CadesDetached, "rsa", "SHA-256"},
        {CSignPDF::Format::Pkcs7Detached, "P-256", "SHA-256"},
        {CSignPDF::Format::CadesDetached, "P-256", "SHA-256"},
        {CSignPDF::Format::CadesDetached, "P-384", "SHA-384"},
    };
    for (const Case& c : cases) {
        const std::string name = CSignPDF::FormatName(c.format);
        SCOPED_TRACE(name + " " + c.key);
        // Each case gets its own TempHome, so the certificate Sign takes at index 0 is the one
        // made in this case.
        TempHome caseHome;
        // "rsa" selects the helper's RSA key. Any other string is passed to OpenSSL as an EC curve
        // name.
        testkeys::Key key(std::string(c.key) == "rsa"
                              ? testkeys::MakeRsaKey().release()
                              : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", c.key));
        ASSERT_TRUE(key);
        testkeys::Cert cert = testkeys::MakeCertificate(key.get(), "Signer");
        testkeys::AddToStore(cert.get(), key.get());
        const std::string path = JobFile();
        Sign(path, c.format);

        const std::string bytes = ReadFileBytes(path);
        // The SubFilter written into the file is the same string FormatName gives and pdfsig
        // reports as the type.
        EXPECT_TRUE(Contains(bytes, "/SubFilter /" + name)) << name;
        const Outcome pdfsig = RunShell("pdfsig " + ShellQuote(path));
        EXPECT_TRUE(Contains(pdfsig.output, "Signature is Valid.")) << pdfsig.output;
        EXPECT_TRUE(Contains(pdfsig.output, "Signature Type: " + name)) << pdfsig.output;
        EXPECT_TRUE(Contains(pdfsig.output, std::string("Signing Hash Algorithm: ") + c.hash))
            << pdfsig.output;
        EXPECT_TRUE(Contains(pdfsig.output, "Total document signed")) << pdfsig.output;
        // The SHA-1 format is judged by pdfsig alone; the .data/.p7s detached check below is not
        // run for it.
        if (c.format == CSignPDF::Format::Pkcs7Sha1)
            continue;

        Split(path);
        const Outcome verify = CmsVerify(path);
        EXPECT_EQ(0, verify.status) << verify.output;
        const Outcome print =
            RunShell("openssl cms -cmsout -print -inform DER -in " + ShellQuote(path + ".p7s"));
        // CAdES must carry signingCertificateV2 and no signingTime, while PKCS #7 detached is the
        // reverse. Both must carry messageDigest and contentType.
        const bool cades = c.format == CSignPDF::Format::CadesDetached;
        EXPECT_EQ(cades, Contains(print.output, "id-smime-aa-signingCertificateV2"))
            << print.output;
        EXPECT_EQ(!cades, Contains(print.output, "object: signingTime")) << print.output;
        EXPECT_TRUE(Contains(print.output, "object: messageDigest")) << print.output;
        EXPECT_TRUE(Contains(print.output, "object: contentType")) << print.output;
    }
}

// An EC key cannot make the default format's SHA-1 RSA signature: refused
// before the file is touched.
TEST_F(SignFormats, TheDefaultFormatRefusesAnEcKeyAndLeavesTheFile) {
    // The key from MakeEcKey is expected to be P-256, as the message checked below names it.
    testkeys::Key key = testkeys::MakeEcKey();
    testkeys::Cert cert = testkeys::MakeCertificate(key.get(), "Eve EC");
    testkeys::AddToStore(cert.get(), key.get());
    const std::string path = JobFile();
    const std::string before = ReadFileBytes(path);
    // Sign must throw. Reaching ADD_FAILURE means the file was signed.
    try {
        Sign(path, CSignPDF::Format::Pkcs7Sha1);
        ADD_FAILURE() << "signed";
    } catch (const CPDFException& e) {
        EXPECT_TRUE(Contains(e.GetMessage(), "the certificate's key is EC P-256; the signature "
                                             "format adbe.pkcs7.sha1 signs with RSA keys only"))
            << e.GetMessage();
    }
    // The refusal comes before any write, so the file's bytes must be unchanged.
    EXPECT_EQ(before, ReadFileBytes(path));
}

// The issuers a PKCS #12 file brings are kept with the certificate and go
// into every detached signature, so a validator that trusts the root alone
// accepts it.
TEST_F(SignFormats, TheChainOfAnImportedFileIsCarried) {
    // Builds root, issuing CA and an EC user certificate, each signed by the one above. The user's
    // key and certificate are then packed with both issuers into a PKCS #12 file with an empty
    // password.
    const std::string q = ShellQuote(home.Tmp());
    Outcome made = RunShell(
        "cd " + q +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2"
        " -subj '/CN=Test Root' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign"
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
        " -subj '/CN=Test Issuing CA' -CA root.pem -CAkey root.key"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
        " -keyout user.key -out user.pem -days 2 -subj '/CN=Chained Signer' -CA ca.pem"
        " -CAkey ca.key -addext keyUsage=critical,digitalSignature"
        " && cat ca.pem root.pem > issuers.pem"
        " && openssl pkcs12 -export -inkey user.key -in user.pem -certfile issuers.pem"
        " -passout pass: -out user.p12");
    ASSERT_EQ(0, made.status) << made.output;
    // Empty stdin supplies the empty password the file was exported with.
    Outcome imported = RunVardeo("cert import " + ShellQuote(home.Tmp() + "/user.p12") +
                                 " --password-stdin < /dev/null");
    ASSERT_EQ(0, imported.status) << imported.output;

    // Both detached formats are signed through the command line with the imported certificate.
    for (const char* format : {"adbe.pkcs7.detached", "ETSI.CAdES.detached"}) {
        SCOPED_TRACE(format);
        const std::string path = JobFile();
        Outcome run = RunVardeo("sign --cert 'Chained Signer' --format " + std::string(format) +
                                " " + ShellQuote(path));
        ASSERT_EQ(0, run.status) << run.output;
        auto cms = ParseCms(Split(path));
        ASSERT_TRUE(cms);
        STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
        // Three certificates (signer, issuing CA and root) show that the issuers came in with the
        // import and went into the signature.
        EXPECT_EQ(3, sk_X509_num(certs));
        sk_X509_pop_free(certs, X509_free);
        // Only root.pem is trusted, so verification passes only if the issuing CA travels inside
        // the signature.
        const Outcome verify = CmsVerify(path, home.Tmp() + "/root.pem");
        EXPECT_EQ(0, verify.status) << verify.output;
    }
}

TEST_F(SignFormats, TheTimestampTokenVerifiesAgainstTheSignatureValue) {
    // Starts a timestamp server in "good" mode. An empty Why() means it came up.
    TsaServer tsa(Path("tsa"), "good");
    ASSERT_TRUE(tsa.Why().empty()) << tsa.Why();
    testkeys::Key key = testkeys::MakeEcKey();
    testkeys::Cert cert = testkeys::MakeCertificate(key.get(), "Stamped");
    testkeys::AddToStore(cert.get(), key.get());
    for (auto format : {CSignPDF::Format::Pkcs7Detached, CSignPDF::Format::CadesDetached}) {
        SCOPED_TRACE(CSignPDF::FormatName(format));
        const std::string path = JobFile();
        Sign(path, format, tsa.Url());
        const Outcome pdfsig = RunShell("pdfsig " + ShellQuote(path));
        EXPECT_TRUE(Contains(pdfsig.output, "Signature is Valid.")) << pdfsig.output;

        auto cms = ParseCms(Split(path));
        ASSERT_TRUE(cms);
        // The token is looked for on the first SignerInfo, as an unsigned attribute.
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
        ASSERT_TRUE(si);
        // Starting from -1 searches from the first attribute; a negative result means there is no
        // token.
        const int at = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
        ASSERT_GE(at, 0);
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, at), 0);
        ASSERT_TRUE(value && value->type == V_ASN1_SEQUENCE);
        // The token is a DER SEQUENCE, and its encoded bytes are written raw for openssl ts.
        WriteFileBytes(path + ".tst",
                       std::string(reinterpret_cast<const char*>(value->value.sequence->data),
                                   value->value.sequence->length));
        // The token stamps the signature value, so those bytes are the data whose imprint openssl
        // ts checks against the token.
        const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
        WriteFileBytes(path + ".sig", std::string(reinterpret_cast<const char*>(signature->data),
                                                  signature->length));
        const Outcome verify =
            RunShell("openssl ts -verify -token_in -in " + ShellQuote(path + ".tst") + " -data " +
                     ShellQuote(path + ".sig") + " -CAfile " + ShellQuote(tsa.Certificate()));
        EXPECT_TRUE(Contains(verify.output, "Verification: OK")) << verify.output;
        // Adding the unsigned token must leave the CMS signature itself verifiable.
        EXPECT_EQ(0, CmsVerify(path).status);
    }
    // The server's log must show at least one request with the timestamp-query content type.
    EXPECT_TRUE(Contains(tsa.Requests(), "application/timestamp-query")) << tsa.Requests();
}

// A server that is down, too slow, or answers wrongly: no signature at all,
// the file as it was, and a message that says what the server did.
TEST_F(SignFormats, AServerWithoutAUsableTimestampLeavesTheFileUnsigned) {
    // One RSA certificate in the fixture's home serves every case below.
    testkeys::Key key = testkeys::MakeRsaKey();
    testkeys::Cert cert = testkeys::MakeCertificate(key.get(), "Signer");
    testkeys::AddToStore(cert.get(), key.get());
    ::setenv("VARDEO_TSA_TIMEOUT", "2", 1);
    // `mode` picks the server's misbehaviour, and `says` is the part of the message expected for
    // it. The "slow" message quotes the 2-second timeout set in the environment just above.
    struct Case {
        const char* mode; // nullptr: no server at all
        const char* says;
    };
    // Cases: no server, a reply later than the timeout, a token for another imprint, a status-2
    // rejection, and an HTTP 500.
    const Case cases[] = {
        {nullptr, "could not be asked"},
        {"slow", "did not answer within 2 seconds"},
        {"imprint", "does not match the request"},
        {"rejection", "refused the timestamp: status 2 (rejection)"},
        {"http500", "answered with HTTP status 500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "down");
        std::unique_ptr<TsaServer> tsa;
        // The URL with no server behind it is used only when no mode is given.
        std::string url = TsaServer::DownUrl();
        if (c.mode) {
            // Each server gets its own directory, named after its mode.
            tsa = std::make_unique<TsaServer>(Path(std::string("tsa-") + c.mode), c.mode);
            ASSERT_TRUE(tsa->Why().empty()) << tsa->Why();
            url = tsa->Url();
        }
        const std::string path = JobFile();
        const std::string before = ReadFileBytes(path);
        try {
            Sign(path, CSignPDF::Format::CadesDetached, url);
            ADD_FAILURE() << "signed";
        } catch (const CPDFException& e) {
            // Every timestamp failure carries TRUST_E_TIME_STAMP and names the server's URL in the
            // message.
            EXPECT_EQ(TRUST_E_TIME_STAMP, e.m_dwError);
            EXPECT_TRUE(Contains(e.GetMessage(), "the timestamp server " + url)) << e.GetMessage();
            EXPECT_TRUE(Contains(e.GetMessage(), c.says)) << e.GetMessage();
        }
        // A failed timestamp stops signing before the file changes.
        EXPECT_EQ(before, ReadFileBytes(path));
    }
    ::unsetenv("VARDEO_TSA_TIMEOUT");
}

} // namespace
