// Signing files in place: the bytes appended, the judgement of independent
// tools (poppler's pdfsig, qpdf, OpenSSL), signing twice, and every refusal
// leaving the file exactly as it was.
#include "pdfsign/CSignPDF.h"

#include "JobPdf.h"
#include "PdfFixture.h"
#include "pdfsign/CPDFException.h"
#include "platform/CInvalidArgException.h"
#include "platform/Environment.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kProvider = "Vardeo Software Key Store";

struct ByteRange {
    unsigned long start = 0, end = 0, tail = 0;
};

// The /ByteRange of the newest signature dictionary.
ByteRange NewestByteRange(const std::string& bytes) {
    ByteRange range;
    std::size_t at = bytes.rfind("/ByteRange [");
    if (at == std::string::npos)
        return range;
    unsigned long zero = 1;
    if (std::sscanf(bytes.c_str() + at, "/ByteRange [%lu %lu %lu %lu]", &zero, &range.start,
                    &range.end, &range.tail) != 4 ||
        zero != 0)
        return ByteRange{};
    return range;
}

std::string Sha1OfRanges(const std::string& bytes, const ByteRange& r) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), r.start);
    EVP_DigestUpdate(ctx, bytes.data() + r.end, r.tail);
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// The DER message in /Contents: the hexadecimal digits decoded, cut to the
// length its outer header states (the placeholder's zeros follow it).
std::string SignatureDer(const std::string& bytes, const ByteRange& r) {
    std::string hex = bytes.substr(r.start + 1, r.end - r.start - 2);
    std::string der;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    if (der.size() < 4 || static_cast<unsigned char>(der[0]) != 0x30)
        return {};
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(der[i]); };
    std::size_t length = 0, header = 2;
    if (b(1) < 0x80) {
        length = b(1);
    } else {
        header = 2 + (b(1) & 0x7F);
        for (std::size_t i = 2; i < header; ++i)
            length = (length << 8) | b(i);
    }
    return der.substr(0, header + length);
}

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
                   "/Type /Sig >>\nendobj\r\n")));
    EXPECT_EQ(kProvider, m[1].str());
    EXPECT_LE(from, m[2].str());
    EXPECT_GE(until, m[2].str());

    const std::string s1 = std::to_string(b + 2), s2 = std::to_string(b + 3);
    EXPECT_NE(std::string::npos,
              update.find(s1 + " 0 obj\r\n<</Fields [" + s2 + " 0 R] /SigFlags 3>>\r\nendobj\r\n"));
    EXPECT_NE(std::string::npos,
              update.find(s2 + " 0 obj\r\n<</FT /Sig /Type /Annot /Subtype /Widget /V " + n1 +
                          " 0 R /T (ASSINATURA) /Rect [0 0 0 0] /H /N>>\r\nendobj\r\n"));
    EXPECT_NE(std::string::npos,
              update.find(std::to_string(catalog) + " 0 obj\r\n<</Type /Catalog /Pages " +
                          std::to_string(catalog + 1) + " 0 R /Perms <</DocMDP " + n1 +
                          " 0 R>> /AcroForm " + s1 + " 0 R>>\r\nendobj\r\n"));
    EXPECT_TRUE(std::regex_search(update, std::regex(std::to_string(page) +
                                                     " 0 obj\r\n<</Type /Page .*/Annots \\[" + s2 +
                                                     " 0 R\\]>>\r\nendobj\r\n")));
    // Table and trailer: the new objects after the free entry b, then the
    // catalog and the page under their own numbers; /Prev instead of /ID.
    EXPECT_NE(std::string::npos, update.find("xref\r\n" + std::to_string(b) + " 4\r\n"));
    EXPECT_NE(std::string::npos,
              update.find("trailer\r\n<</Size " + std::to_string(b + 4) + " /Root " +
                          std::to_string(catalog) + " 0 R /Prev " + std::to_string(oldStartXref) +
                          " >>\r\nstartxref\r\n"));
    EXPECT_EQ(std::string::npos, update.find("/ID"));
    EXPECT_EQ("%%EOF", bytes.substr(bytes.size() - 5));

    ExpectValid(path);
}

TEST_F(SignPdf, SigningTwiceReusesTheNumbersAndVerifiesAgain) {
    const std::string path = JobFile();
    Sign(path);
    const std::string once = ReadFileBytes(path);
    Sign(path);
    const std::string twice = ReadFileBytes(path);
    ASSERT_EQ(once, twice.substr(0, once.size()));
    const std::string second = twice.substr(once.size());
    const int b = jobpdf::EntryCount(1);
    EXPECT_EQ(0u, second.find("\n" + std::to_string(b + 1) + " 0 obj\r\n"));
    EXPECT_NE(std::string::npos, second.find("xref\r\n" + std::to_string(b) + " 4\r\n"));
    // The catalog and page are written again from their first versions: one
    // /AcroForm and one /Annots each, not two.
    std::size_t catalogAt = second.find(std::to_string(jobpdf::CatalogNumber(1)) + " 0 obj");
    std::string catalog = second.substr(catalogAt, second.find("endobj", catalogAt) - catalogAt);
    EXPECT_EQ(catalog.find("/AcroForm"), catalog.rfind("/AcroForm"));
    // /Prev points at the first update's table.
    std::size_t firstXref = std::stoul(once.substr(once.rfind("startxref") + 11));
    EXPECT_NE(std::string::npos, second.find("/Prev " + std::to_string(firstXref) + " "));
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

TEST_F(SignPdf, RefusesDocumentsWithoutTheNeededStructureUnchanged) {
    using pdffixture::BuildPdf;
    struct Case {
        const char* name;
        std::string bytes;
        bool invalidArg; // the reader's exception instead of "Unrecognized PDF file!"
    };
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
        {"two subsections in the first table",
         [] {
             std::string bytes = BuildPdf(pdffixture::SimpleDocument(1));
             bytes.replace(bytes.find("trailer"), 0, "7 1\r\n0000000009 00000 n\r\n");
             return bytes;
         }(),
         false},
        {"not a PDF", "%!PS-Adobe-3.0\nshowpage\n", false},
        {"no trailer", "%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n9\n%%EOF\n", false},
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
                EXPECT_EQ("Unrecognized PDF file!", e.GetMessage());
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
         "80092004"},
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
            EXPECT_TRUE(std::regex_match(e.GetMessage(), std::regex("[0-9A-F]+")))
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
        {"over 3000 bytes", 12, "7A"},
        {"over the 4096-byte buffer", 30, "EA"},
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
