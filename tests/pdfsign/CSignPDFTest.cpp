// Signing files in place: the bytes appended, the judgement of independent
// tools (poppler's pdfsig, qpdf, OpenSSL), signing twice, and every refusal
// leaving the file exactly as it was.
#include "pdfsign/CSignPDF.h"

#include "JobPdf.h"
#include "PdfFixture.h"
#include "PdfStreamFixture.h"
#include "SignatureChecks.h"
#include "pdfsign/CPDFException.h"
#include "platform/CInvalidArgException.h"
#include "platform/Environment.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using signcheck::ByteRange;
using signcheck::NewestByteRange;
using signcheck::Sha1OfRanges;
using signcheck::SignatureDer;

constexpr const char* kProvider = "Vardeo Software Key Store";

class SignPdf : public ::testing::Test {
protected:
    void SetUp() override {
        key = testkeys::MakeRsaKey();
        cert = testkeys::MakeCertificate(key.get(), "Signer");
        storeId = testkeys::AddToStore(cert.get(), key.get());
    }

    std::string Path(const std::string& name) const { return home.Tmp() + "/" + name; }

    // A one-page job file; returns its path.
    std::string JobFile(const std::string& name = "job.pdf") const {
        std::string path = Path(name);
        jobpdf::WriteJobPdf(path, jobpdf::Layout{});
        return path;
    }

    // Lists, then signs with the first certificate.
    void Sign(const std::string& path) {
        CSignPDF sign;
        std::vector<std::string> names;
        sign.EnumCertificates(names);
        ASSERT_FALSE(names.empty());
        sign.SignFile(0, path.c_str());
    }

    // What the independent judges say about a signed file.
    void ExpectValid(const std::string& path) {
        const std::string bytes = ReadFileBytes(path);
        const ByteRange r = NewestByteRange(bytes);
        EXPECT_EQ(r.start + CSignPDF::kPlaceholderDigits + 2, r.end);
        EXPECT_EQ(bytes.size(), r.end + r.tail);

        Outcome run = RunShell("pdfsig " + ShellQuote(path));
        EXPECT_NE(std::string::npos, run.output.find("Signature is Valid.")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Total document signed")) << run.output;
        run = RunShell("qpdf --check " + ShellQuote(path));
        EXPECT_EQ(0, run.status) << run.output;

        const std::string der = SignatureDer(bytes, r);
        ASSERT_FALSE(der.empty());
        WriteFileBytes(Path("sig.der"), der);
        run = RunShell("openssl cms -verify -noverify -binary -inform DER -in " +
                       ShellQuote(Path("sig.der")) + " -out " + ShellQuote(Path("content.bin")));
        EXPECT_EQ(0, run.status) << run.output;
        EXPECT_EQ(Sha1OfRanges(bytes, r), ReadFileBytes(Path("content.bin")));
    }

    TempHome home;
    testkeys::Key key;
    testkeys::Cert cert;
    std::string storeId;
};

std::time_t UtcNow() {
    return std::time(nullptr);
}

std::string UtcDigits(std::time_t t) {
    std::tm fields{};
    gmtime_r(&t, &fields);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &fields);
    return text;
}

} // namespace

TEST_F(SignPdf, AppendsTheUpdateToAJobFileAndTheJudgesAccept) {
    const std::string path = JobFile();
    const std::string before = ReadFileBytes(path);
    const int b = jobpdf::EntryCount(1);
    const int catalog = jobpdf::CatalogNumber(1);
    const int page = jobpdf::FirstPageNumber(1);
    const std::size_t oldStartXref = std::stoul(before.substr(before.rfind("startxref") + 11));

    const std::string from = UtcDigits(UtcNow());
    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names);
    sign.SignFile(0, path.c_str());
    const std::string until = UtcDigits(UtcNow());

    const std::string bytes = ReadFileBytes(path);
    ASSERT_EQ(before, bytes.substr(0, before.size()));
    const std::string update = bytes.substr(before.size());
    const std::string n1 = std::to_string(b + 1);

    // The appended bytes, in order.
    EXPECT_EQ("\n" + n1 + " 0 obj\r\n<</Contents <", update.substr(0, n1.size() + 22));
    EXPECT_EQ(before.size() + n1.size() + 21, sign.ContentsStart());
    EXPECT_EQ(sign.ContentsStart() + 6002, sign.ContentsEnd());
    EXPECT_EQ('>', bytes[sign.ContentsEnd() - 1]);
    const ByteRange r = NewestByteRange(bytes);
    EXPECT_EQ(sign.ContentsStart(), r.start);
    EXPECT_EQ(sign.ContentsEnd(), r.end);
    char byteRange[64];
    std::snprintf(byteRange, sizeof byteRange, "/ByteRange [0000000000 %010lu %010lu %010lu]",
                  r.start, r.end, r.tail);
    EXPECT_EQ(byteRange, bytes.substr(sign.ContentsEnd() + 1, std::strlen(byteRange)));

    // Lower-case digits, the placeholder's zeros after them.
    const std::string hex = bytes.substr(r.start + 1, 6000);
    EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]+")));
    EXPECT_NE(std::string::npos, hex.find_first_of("abcdef"));
    const std::size_t digits = 2 * SignatureDer(bytes, r).size();
    EXPECT_LT(1000u, digits);
    EXPECT_EQ(std::string::npos, hex.find_first_not_of('0', digits));

    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        update, m,
        std::regex(" /Location \\(PT\\) /Name \\((.*?)\\) /Reason \\(Document Seal\\) /M "
                   "\\(D:(\\d{14})-00'00'\\) /SubFilter /adbe.pkcs7.sha1 /Filter /Adobe.PPKMS "
                   "/Type /Sig /Reference \\[<</Type /SigRef /TransformMethod /DocMDP "
                   "/TransformParams <</Type /TransformParams /P 2 /V /1.2>>>>\\] "
                   ">>\nendobj\r\n")));
    EXPECT_EQ(kProvider, m[1].str());
    EXPECT_LE(from, m[2].str());
    EXPECT_GE(until, m[2].str());

    const std::string s1 = std::to_string(b + 2), s2 = std::to_string(b + 3);
    EXPECT_NE(std::string::npos,
              update.find(s1 + " 0 obj\r\n<</Fields [" + s2 + " 0 R] /SigFlags 3>>\r\nendobj\r\n"));
    EXPECT_NE(std::string::npos,
              update.find(s2 + " 0 obj\r\n<</FT /Sig /Type /Annot /Subtype /Widget /V " + n1 +
                          " 0 R /T (ASSINATURA) /Rect [0 0 0 0] /H /N /P " + std::to_string(page) +
                          " 0 R>>\r\nendobj\r\n"));
    EXPECT_NE(std::string::npos,
              update.find(std::to_string(catalog) + " 0 obj\r\n<</Type /Catalog /Pages " +
                          std::to_string(catalog + 1) + " 0 R /Perms <</DocMDP " + n1 +
                          " 0 R>> /AcroForm " + s1 + " 0 R>>\r\nendobj\r\n"));
    EXPECT_TRUE(std::regex_search(update, std::regex(std::to_string(page) +
                                                     " 0 obj\r\n<</Type /Page .*/Annots \\[" + s2 +
                                                     " 0 R\\]>>\r\nendobj\r\n")));
    // Table and trailer: the new objects after the free entry b, then the
    // catalog and the page under their own numbers; /Prev, and the
    // document's /Info and /ID carried forward.
    EXPECT_NE(std::string::npos, update.find("xref\r\n" + std::to_string(b) + " 4\r\n"));
    std::string id = before.substr(before.rfind("/ID [") + 5);
    id = id.substr(0, id.find(']'));
    EXPECT_NE(std::string::npos,
              update.find("trailer\r\n<</Size " + std::to_string(b + 4) + " /Root " +
                          std::to_string(catalog) + " 0 R /Prev " + std::to_string(oldStartXref) +
                          " /Info " + std::to_string(b - 1) + " 0 R /ID [" + id +
                          " ] >>\r\nstartxref\r\n"));
    EXPECT_EQ("%%EOF", bytes.substr(bytes.size() - 5));

    ExpectValid(path);
}

// A second signature goes beside the first: new numbers after the first
// update's, the form's own objects written again with both fields, and an
// approval signature, as the document is certified already.
TEST_F(SignPdf, SigningTwiceAddsASecondFieldBesideTheFirst) {
    const std::string path = JobFile();
    Sign(path);
    const std::string once = ReadFileBytes(path);
    Sign(path);
    const std::string twice = ReadFileBytes(path);
    ASSERT_EQ(once, twice.substr(0, once.size()));
    const std::string second = twice.substr(once.size());
    const int b = jobpdf::EntryCount(1);
    // The first update's size is b + 4; b + 4 is listed free, as b was.
    const std::string first = std::to_string(b + 3), widget = std::to_string(b + 6);
    EXPECT_EQ(0u, second.find("\n" + std::to_string(b + 5) + " 0 obj\r\n"));
    EXPECT_EQ(std::string::npos, second.find("/Reference"));
    EXPECT_NE(std::string::npos, second.find("/T (ASSINATURA2)"));
    EXPECT_NE(std::string::npos, second.find(std::to_string(b + 2) + " 0 obj\r\n<</Fields [" +
                                             first + " 0 R " + widget + " 0 R] /SigFlags 3 >>"));
    EXPECT_NE(std::string::npos, second.find("/Annots [" + first + " 0 R " + widget + " 0 R] >>"));
    // The catalog keeps one /Perms and one /AcroForm.
    std::size_t catalogAt = second.find(std::to_string(jobpdf::CatalogNumber(1)) + " 0 obj");
    std::string catalog = second.substr(catalogAt, second.find("endobj", catalogAt) - catalogAt);
    EXPECT_EQ(catalog.find("/AcroForm"), catalog.rfind("/AcroForm"));
    EXPECT_EQ(catalog.find("/Perms"), catalog.rfind("/Perms"));
    // /Prev points at the first update's table.
    std::size_t firstXref = std::stoul(once.substr(once.rfind("startxref") + 11));
    EXPECT_NE(std::string::npos, second.find("/Prev " + std::to_string(firstXref) + " "));
    ExpectValid(path);
    const std::string report = RunShell("pdfsig " + ShellQuote(path)).output;
    EXPECT_EQ(2u, signcheck::Count(report, "Signature is Valid.")) << report;
}

namespace {

// What signing appends to a job file, with what changes from run to run
// made constant: the signature's digits, the time of signing and the job's
// document ID.
std::string StableUpdate(const std::string& update) {
    std::string out = std::regex_replace(update, std::regex("<[0-9a-f]{6000}>"),
                                         "<" + std::string(6000, '0') + ">");
    out = std::regex_replace(out, std::regex("\\(D:[0-9]{14}-00'00'\\)"),
                             "(D:00000000000000-00'00')");
    return std::regex_replace(out, std::regex("/ID \\[<[0-9A-F]+> <[0-9A-F]+> \\]"),
                              "/ID [<> <> ]");
}

} // namespace

// Job files keep a classic table, and what signing appends to one, twice,
// stays exactly what it was when the signer knew no other kind of file.
TEST_F(SignPdf, AJobFileSignsByteForByteAsBefore) {
    const std::string path = JobFile();
    const std::string before = ReadFileBytes(path);
    Sign(path);
    Sign(path);
    const std::string update = StableUpdate(ReadFileBytes(path).substr(before.size()));
    const std::string golden = ReadFileBytes(VARDEO_PDFSIGN_DATA "/job-signed-twice.update");
    if (update != golden)
        WriteFileBytes(Path("job-signed-twice.update"), update);
    EXPECT_TRUE(update == golden) << "the update differs; it is in "
                                  << Path("job-signed-twice.update");
    ExpectValid(path);
}

TEST_F(SignPdf, SignsGhostscriptFiles) {
    const std::string ps = Path("doc.ps");
    WriteFileBytes(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                       "1 1 2 { 72 720 moveto (Page) show showpage } for\n");
    for (const char* level : {"1.4", "1.7"}) {
        SCOPED_TRACE(level);
        const std::string pdf = Path(std::string("gs-") + level + ".pdf");
        Outcome run = RunShell(std::string("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite "
                                           "-dCompatibilityLevel=") +
                               level + " -sOutputFile=" + ShellQuote(pdf) + " " + ShellQuote(ps));
        ASSERT_EQ(0, run.status) << run.output;
        Sign(pdf);
        ExpectValid(pdf);
        run = RunShell("qpdf --show-npages " + ShellQuote(pdf));
        int pages = std::atoi(run.output.c_str());
        EXPECT_EQ(2, pages);
    }
}

namespace {

// A document with one update whose /Prev is `prev`.
std::string WithPrev(const std::string& prev) {
    const std::string base = pdffixture::BuildPdf(pdffixture::SimpleDocument(1));
    std::string bytes = pdffixture::AppendUpdate(base, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}});
    const std::size_t at = bytes.rfind("/Prev ") + 6;
    return bytes.replace(at, bytes.find(' ', at) - at, prev);
}

// A one-page document with a cross-reference stream of plain rows whose
// dictionary entries and data `edit` changes; objects in `packed` go into
// object stream 6.
std::string XrefStream(const std::function<void(std::string&, std::string&)>& edit,
                       std::set<int> packed = {}) {
    pdfstreams::Layout layout;
    layout.predictor = 1;
    layout.compress = false;
    layout.packed = std::move(packed);
    layout.editXrefStream = edit;
    return pdfstreams::BuildXrefStreamPdf(pdffixture::SimpleDocument(1), layout);
}

// What the reader says of the cross-reference stream `bytes` ends with.
std::string AtStream(const std::string& bytes, const std::string& what) {
    return "the cross-reference stream at offset " +
           std::to_string(std::stoul(bytes.substr(bytes.rfind("startxref") + 10))) + ": " + what;
}

} // namespace

TEST_F(SignPdf, RefusesDocumentsWithoutTheNeededStructureUnchanged) {
    using pdffixture::BuildPdf;
    struct Case {
        const char* name;
        std::string bytes;
        bool invalidArg; // the reader's exception instead of a message
        // What the reader found, where it can say more than the refusal.
        std::string message = "Unrecognized PDF file!";
    };
    const std::string bomb = XrefStream([](std::string& dict, std::string& data) {
        dict += " /Filter /FlateDecode";
        data = pdfstreams::Deflate(std::string(65 << 20, '\0'));
    });
    const std::string wide = XrefStream(pdfstreams::InDict("/W [1 4 2]", "/W [1 20 2]"));
    const std::string pastSize =
        XrefStream(pdfstreams::InDict("/W [1 4 2]", "/W [1 4 2] /Index [0 9]"));
    const std::string itself = XrefStream(
        [](std::string&, std::string& data) { data.replace(7, 7, pdfstreams::Row(2, 1, 0)); });
    // The object stream 5 (catalog and page tree) said to be in the
    // cross-reference stream 6.
    const std::string nested = XrefStream(
        [](std::string&, std::string& data) { data.replace(5 * 7, 7, pdfstreams::Row(2, 6, 0)); },
        {1, 2});
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>";
    const Case cases[] = {
        {"no /Root", BuildPdf(pdffixture::SimpleDocument(1), "/Info 1 0 R"), false},
        {"/Root not a reference", BuildPdf(pdffixture::SimpleDocument(1), "/Root 1"), false},
        {"/Root a free entry", BuildPdf({"", "<< /Type /Pages /Kids [3 0 R] >>", page}), false},
        {"catalog without /Pages", BuildPdf({"<< /Type /Catalog >>"}), false},
        {"catalog not a dictionary", BuildPdf({"[/Type /Catalog]"}), false},
        {"/Pages to a free entry", BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", ""}), false},
        {"/Kids missing",
         BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 0 >>"}), false},
        {"/Kids not an array",
         BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids 3 0 R >>", page}),
         false},
        {"first kid not a reference",
         BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [<< >>] >>"}),
         false},
        {"first kid a free entry",
         BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", ""}),
         false},
        {"first kid not a dictionary",
         BuildPdf(
             {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", "[1 2 3]"}),
         false},
        {"a /Prev past the end of the file", WithPrev("99999999"), false,
         "/Prev 99999999 points outside the file"},
        {"a negative /Prev", WithPrev("-5"), false, "/Prev -5 points outside the file"},
        {"a /Prev into an object", WithPrev("15"), false,
         "object 1 at offset 15 is no cross-reference stream"},
        {"not a PDF", "%!PS-Adobe-3.0\nshowpage\n", false},
        {"no trailer", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n9\n%%EOF\n", false,
         "object 1 at offset 9 is no cross-reference stream"},
        {"a cross-reference stream that inflates too far", bomb, false,
         AtStream(bomb, "it inflates to more than 67108864 bytes")},
        {"a cross-reference stream with fields of 20 bytes", wide, false,
         AtStream(wide, "/W [1 20 2] is not three field widths of 0 to 8 bytes with at least one "
                        "byte in all")},
        {"a cross-reference stream listing objects past its /Size", pastSize, false,
         AtStream(pastSize, "/Index lists objects 0 to 8, past its /Size 6")},
        {"the catalog in an object stream of its own number", itself, false,
         AtStream(itself, "object 1 is listed inside an object stream of its own number")},
        {"the catalog in an object stream listed inside another", nested, false,
         "object stream 5: it is listed inside object stream 6"},
        {"empty /Kids",
         BuildPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] >>"}), true},
        {"/Root outside the table", BuildPdf(pdffixture::SimpleDocument(1), "/Root 99 0 R"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("bad.pdf");
        WriteFileBytes(path, c.bytes);
        CSignPDF sign;
        std::vector<std::string> names;
        sign.EnumCertificates(names);
        if (c.invalidArg) {
            EXPECT_THROW(sign.SignFile(0, path.c_str()), CInvalidArgException);
        } else {
            try {
                sign.SignFile(0, path.c_str());
                ADD_FAILURE() << "signed";
            } catch (const CPDFException& e) {
                EXPECT_EQ(c.message, e.GetMessage());
            }
        }
        EXPECT_EQ(c.bytes, ReadFileBytes(path));
    }
}

TEST_F(SignPdf, IndexOutsideTheListTouchesNothing) {
    const std::string path = JobFile();
    const std::string before = ReadFileBytes(path);
    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names);
    ASSERT_EQ(1u, names.size());
    for (int index : {-1, 1, 1000}) {
        EXPECT_NO_THROW(sign.SignFile(index, path.c_str()));
        EXPECT_NO_THROW(sign.SignFile(index, Path("missing.pdf").c_str()));
    }
    EXPECT_EQ(before, ReadFileBytes(path));
    CSignPDF empty;
    EXPECT_NO_THROW(empty.SignFile(0, path.c_str()));
    EXPECT_EQ(before, ReadFileBytes(path));
}

TEST_F(SignPdf, FileThatCannotBeOpenedThrowsTheFileException) {
    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names);
    EXPECT_THROW(sign.SignFile(0, Path("missing.pdf").c_str()), CFileException);
}

// The store changes between listing and signing, so the provider fails for
// real; the update already appended is cut off again.
TEST_F(SignPdf, ProviderFailuresGiveTheCodeAndLeaveTheFileUnchanged) {
    const std::string dir = vardeo::CertificateStoreDir() + "/";
    struct Case {
        const char* name;
        void (*change)(const std::string& entry);
        const char* message;
    };
    const Case cases[] = {
        {"key file removed", [](const std::string& e) { ::unlink((e + ".key").c_str()); }, nullptr},
        {"key file corrupted",
         [](const std::string& e) { WriteFileBytes(e + ".key", "-----BEGIN PRIVATE KEY-----\n"); },
         nullptr},
        {"certificate removed", [](const std::string& e) { ::unlink((e + ".crt").c_str()); },
         "the certificate is no longer in the store (error 80092004)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string keyBytes = ReadFileBytes(dir + storeId + ".key");
        const std::string certBytes = ReadFileBytes(dir + storeId + ".crt");
        const std::string path = JobFile();
        const std::string before = ReadFileBytes(path);
        CSignPDF sign;
        std::vector<std::string> names;
        sign.EnumCertificates(names);
        ASSERT_EQ(1u, names.size());
        c.change(dir + storeId);
        try {
            sign.SignFile(0, path.c_str());
            ADD_FAILURE() << "signed";
        } catch (const CPDFException& e) {
            EXPECT_TRUE(
                std::regex_match(e.GetMessage(), std::regex("[a-z' ]+ \\(error [0-9A-F]+\\)")))
                << e.GetMessage();
            if (c.message) {
                EXPECT_EQ(c.message, e.GetMessage());
            }
        }
        EXPECT_EQ(before, ReadFileBytes(path));
        WriteFileBytes(dir + storeId + ".key", keyBytes);
        WriteFileBytes(dir + storeId + ".crt", certBytes);
        ::chmod((dir + storeId + ".key").c_str(), 0600);
        ::chmod((dir + storeId + ".crt").c_str(), 0600);
    }
}

// A certificate with a long subject makes a message that does not fit the
// placeholder; nothing is written past it and the file is restored.
TEST_F(SignPdf, SignatureLargerThanThePlaceholderIsRefused) {
    struct Case {
        const char* name;
        std::size_t units; // organisational units of 60 letters in the subject
        const char* message;
    };
    // The subject goes into the message three times (as subject and issuer
    // of the certificate, and as the signer's issuer), beside about 900 bytes
    // of key, signatures and structure.
    const Case cases[] = {
        {"over 3000 bytes", 12,
         "the signature is larger than the space reserved for it (error 7A)"},
        {"over the 4096-byte buffer", 30,
         "the signature is larger than the space reserved for it (error EA)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome own;
        std::vector<std::pair<std::string, std::string>> subject = {{"CN", "Large"}};
        for (std::size_t i = 0; i < c.units; ++i)
            subject.emplace_back("OU", std::string(60, static_cast<char>('a' + i % 26)));
        auto big = testkeys::MakeCertificate(key.get(), subject);
        testkeys::AddToStore(big.get(), key.get());
        const std::string path = own.Tmp() + "/job.pdf";
        jobpdf::WriteJobPdf(path, jobpdf::Layout{});
        const std::string before = ReadFileBytes(path);
        CSignPDF sign;
        std::vector<std::string> names;
        sign.EnumCertificates(names);
        ASSERT_EQ(1u, names.size());
        try {
            sign.SignFile(0, path.c_str());
            ADD_FAILURE() << "signed";
        } catch (const CPDFException& e) {
            EXPECT_EQ(c.message, e.GetMessage());
        }
        EXPECT_EQ(before, ReadFileBytes(path));
    }
}

TEST_F(SignPdf, AFileBeingSignedElsewhereIsLeftAlone) {
    const std::string path = JobFile();
    const std::string before = ReadFileBytes(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, ::flock(fd, LOCK_EX));
    CSignPDF sign;
    std::vector<std::string> names;
    sign.EnumCertificates(names);
    EXPECT_THROW(sign.SignFile(0, path.c_str()), CFileException);
    ::close(fd);
    EXPECT_EQ(before, ReadFileBytes(path));
    sign.SignFile(0, path.c_str());
    ExpectValid(path);
}

// A disk that fills up in the middle of the update: the write fails, and what
// was appended is cut off again. A file size limit in a child process stands
// in for the full disk.
TEST_F(SignPdf, AnAppendCutShortIsCutOffAgain) {
    const std::string path = JobFile();
    const std::string before = ReadFileBytes(path);
    for (rlim_t room : {rlim_t{0}, rlim_t{1}, rlim_t{3000}, rlim_t{6100}, rlim_t{6400}}) {
        SCOPED_TRACE(room);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{before.size() + room, before.size() + room};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            CSignPDF sign;
            std::vector<std::string> names;
            sign.EnumCertificates(names);
            try {
                sign.SignFile(0, path.c_str());
            } catch (const CFileException&) {
                ::_exit(0);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status));
        EXPECT_EQ(before, ReadFileBytes(path));
    }
}

// Someone else appends to the file while it is being signed. Whatever the
// moment, the file ends as it was (perhaps with their bytes after it), or
// signed with a digest that matches what the signature covers: never
// "signed" with a digest that does not.
TEST_F(SignPdf, AFileAppendedToWhileItIsSignedIsNeverSignedWrongly) {
    const std::string original = [&] {
        jobpdf::WriteJobPdf(Path("original.pdf"), jobpdf::LayoutForSize(4u << 20));
        return ReadFileBytes(Path("original.pdf"));
    }();
    const std::string chunk = "% appended\n";
    int signedRounds = 0, changedRounds = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string path = Path("race.pdf");
        WriteFileBytes(path, original);
        pid_t appender = ::fork();
        ASSERT_GE(appender, 0);
        if (appender == 0) {
            int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ::usleep(static_cast<useconds_t>(1000 * round));
            for (int i = 0; fd >= 0 && i < 20000; ++i) {
                if (::write(fd, chunk.data(), chunk.size()) < 0)
                    break;
                ::usleep(100);
            }
            ::_exit(0);
        }
        std::string message;
        try {
            Sign(path);
        } catch (const CException& e) {
            message = e.GetMessage();
        }
        ::kill(appender, SIGKILL);
        ::waitpid(appender, nullptr, 0);

        const std::string bytes = ReadFileBytes(path);
        ASSERT_EQ(original, bytes.substr(0, original.size()));
        if (message.empty()) {
            ++signedRounds;
            const ByteRange r = NewestByteRange(bytes);
            ASSERT_LE(r.end + r.tail, bytes.size());
            const std::string der = SignatureDer(bytes, r);
            WriteFileBytes(Path("race.der"), der);
            Outcome run =
                RunShell("openssl cms -verify -noverify -binary -inform DER -in " +
                         ShellQuote(Path("race.der")) + " -out " + ShellQuote(Path("race.bin")));
            ASSERT_EQ(0, run.status) << run.output;
            EXPECT_EQ(Sha1OfRanges(bytes, r), ReadFileBytes(Path("race.bin")));
        } else {
            // Refused: nothing of the update is left, only whole chunks of
            // the other writer after the document.
            if (message == "the file changed while it was being signed")
                ++changedRounds;
            else
                EXPECT_EQ("Unrecognized PDF file!", message);
            std::string rest = bytes.substr(original.size());
            EXPECT_EQ(0u, rest.size() % chunk.size());
            for (std::size_t at = 0; at < rest.size(); at += chunk.size())
                ASSERT_EQ(chunk, rest.substr(at, chunk.size()));
        }
    }
    std::cout << "[          ] " << signedRounds << " signed, " << changedRounds
              << " refused as changed\n";
}

// A FIFO, a device or a directory is refused at once, before anything
// waits on it; a symbolic link is followed.
TEST_F(SignPdf, OnlyRegularFilesAreSigned) {
    const std::string fifo = Path("fifo.pdf");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string directory = Path("dir.pdf");
    ASSERT_EQ(0, ::mkdir(directory.c_str(), 0700));
    for (const std::string& path : {fifo, directory, std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        // In a child, so that a signer that waits cannot stop the test.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(10);
            CSignPDF sign;
            std::vector<std::string> names;
            sign.EnumCertificates(names);
            try {
                sign.SignFile(0, path.c_str());
            } catch (const CPDFException& e) {
                ::_exit(e.GetMessage() == "it is not a regular file; only regular files are signed"
                            ? 0
                            : 3);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(1);
        }
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status)) << "the signer waited on it";
        EXPECT_EQ(0, WEXITSTATUS(status));
    }

    const std::string target = JobFile();
    const std::string link = Path("link.pdf");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    Sign(link);
    ExpectValid(target);
    struct stat st {};
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}
