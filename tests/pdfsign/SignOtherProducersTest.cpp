// Signing documents as other programs leave them: encrypted, updated, signed
// already, with forms, annotations and permissions of their own, with deep
// page trees. After each signing the independent judges must find nothing
// damaged: qpdf checks the structure, MuPDF renders every page as before and
// counts the annotations and fields, pdfsig lists every signature as valid.
#include "pdfsign/CSignPDF.h"

#include "pdfsign/CPDFException.h"

#include "PdfFixture.h"
#include "PdfStreamFixture.h"
#include "SignatureChecks.h"
#include "tests/crypto/TestKeys.h"
#include "tests/support/RunShell.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

using pdffixture::BuildPdf;

// PostScript for two pages, each with "Page n" and a diagonal line. The loop runs n from 1 to 2,
// and Ghostscript turns the result into the base PDF.
constexpr const char* kDocument = R"(%!PS
/Helvetica findfont 24 scalefont setfont
1 1 2 { /n exch def 72 720 moveto (Page ) show n 3 string cvs show
  newpath 72 72 moveto 400 500 lineto stroke showpage } for
)";

// Adds a text note and a square to the first page in an incremental update.
constexpr const char* kAnnotateScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var note = page.createAnnotation("Text");
note.setContents("a note");
note.setRect([100, 100, 120, 120]);
note.update();
var square = page.createAnnotation("Square");
square.setRect([200, 200, 300, 300]);
square.update();
doc.save(scriptArgs[0], "incremental");
)";

// Prints the number of annotations on the first page and of the form's
// top-level fields.
constexpr const char* kCountScript = R"(var doc = new PDFDocument(scriptArgs[0]);
var annots = doc.findPage(0).get("Annots");
var form = doc.getTrailer().get("Root").get("AcroForm");
var fields = form && form.isDictionary() ? form.get("Fields") : null;
print((annots && annots.isArray() ? annots.length : 0) + " " +
      (fields && fields.isArray() ? fields.length : 0));
)";

// Before each test, SetUp puts one RSA certificate in the store and writes the PostScript and the
// two mutool scripts into the home. Inputs are made by the helpers or by external tools, then
// SignAndJudge compares the judges' verdicts before and after one signing.
class SignOtherProducers : public ::testing::Test {
public:
    // Sign asserts that exactly one certificate is listed, so the store must hold only this one.
    void SetUp() override {
        key = testkeys::MakeRsaKey();
        cert = testkeys::MakeCertificate(key.get(), "Signer");
        testkeys::AddToStore(cert.get(), key.get());
        WriteFileBytes(Path("doc.ps"), kDocument);
        WriteFileBytes(Path("annotate.js"), kAnnotateScript);
        WriteFileBytes(Path("count.js"), kCountScript);
    }

    std::string Path(const std::string& name) const { return home.Tmp() + "/" + name; }

    // A failed ASSERT only returns from Run, so callers check HasFatalFailure before going on.
    void Run(const std::string& command) {
        Outcome run = RunShell(command);
        ASSERT_EQ(0, run.status) << command << "\n" << run.output;
    }

    // Ghostscript's two pages, with classic cross-reference tables.
    std::string Base() {
        // The base PDF is made on first use and reused for the rest of the test; the access check
        // skips Ghostscript once the file exists.
        const std::string base = Path("base.pdf");
        if (::access(base.c_str(), F_OK) != 0)
            Run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -sOutputFile=" +
                ShellQuote(base) + " " + ShellQuote(Path("doc.ps")));
        return base;
    }

    // A document signed by poppler's pdfsig with a key of its own NSS
    // database.
    void SignWithPdfsig(const std::string& in, const std::string& out) {
        // Makes an NSS database with an empty password, a self-signed "Other" certificate, and a
        // PKCS #12 file imported under the nickname "other". pdfsig then signs with it into a new
        // field named Other.
        const std::string nss = Path("nss");
        Run("mkdir -p " + ShellQuote(nss) + " && certutil -N -d sql:" + ShellQuote(nss) +
            " --empty-password && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=Other "
            "-days 2 -keyout " +
            ShellQuote(Path("other.key")) + " -out " + ShellQuote(Path("other.crt")) +
            " 2>/dev/null && openssl pkcs12 -export -passout pass: -name other -inkey " +
            ShellQuote(Path("other.key")) + " -in " + ShellQuote(Path("other.crt")) + " -out " +
            ShellQuote(Path("other.p12")) + " && pk12util -W '' -d sql:" + ShellQuote(nss) +
            " -i " + ShellQuote(Path("other.p12")));
        Run("pdfsig -nssdir sql:" + ShellQuote(nss) +
            " -nick other -add-signature -new-signature-field-name Other " + ShellQuote(in) + " " +
            ShellQuote(out));
    }

    // Index 0 is the fixture's certificate, since exactly one must be listed.
    void Sign(const std::string& path) {
        CSignPDF sign;
        std::vector<std::string> names;
        sign.EnumCertificates(names);
        ASSERT_EQ(1u, names.size());
        sign.SignFile(0, path.c_str());
    }

    // Each page rendered small, as bytes.
    std::vector<std::string> Render(const std::string& path, const std::string& tag) {
        // mutool writes one gray PGM per page at 20 dpi, numbered through %d. The loop reads pages
        // from 1 until a number is missing, and deletes each file so the next render under the
        // same tag cannot pick up stale pages.
        std::vector<std::string> pages;
        Run("mutool draw -q -r 20 -c gray -o " + ShellQuote(Path(tag + "-%d.pgm")) + " " +
            ShellQuote(path) + " 2>/dev/null");
        for (int n = 1;; ++n) {
            const std::string page = Path(tag + "-" + std::to_string(n) + ".pgm");
            if (::access(page.c_str(), F_OK) != 0)
                break;
            std::string bytes = ReadFileBytes(page);
            ::unlink(page.c_str());
            pages.push_back(std::move(bytes));
        }
        return pages;
    }

    // What the judges say about a file before it is signed.
    struct Judgement {
        // qpdf's exit status is compared between before and after rather than required to be 0.
        int check = 0; // qpdf --check's exit status
        std::vector<std::string> pages;
        int annots = 0, fields = 0; // on the first page, in the form
        std::string bytes;
    };

    Judgement Judge(const std::string& path) {
        Judgement j;
        j.check = RunShell("qpdf --check " + ShellQuote(path)).status;
        j.pages = Render(path, "judged");
        const std::string counts = RunShell("mutool run " + ShellQuote(Path("count.js")) + " " +
                                            ShellQuote(path) + " 2>/dev/null")
                                       .output;
        // count.js prints "annotations fields", and both numbers must be read.
        EXPECT_EQ(2, std::sscanf(counts.c_str(), "%d %d", &j.annots, &j.fields)) << counts;
        j.bytes = ReadFileBytes(path);
        return j;
    }

    // Signs `path` and expects of the judges: the bytes before kept, qpdf as
    // content as before, every page drawn as before, one annotation and one
    // field more, and pdfsig calling all `signatures` valid, the newest one
    // in `fieldName`, over the whole file. Returns the update.
    std::string SignAndJudge(const std::string& path, std::size_t signatures,
                             const std::string& fieldName) {
        // The verdicts on the unsigned file, including its bytes, are taken first.
        const Judgement before = Judge(path);
        Sign(path);
        // An ASSERT failing inside Sign only returns from Sign. This stops judging a file that was
        // not signed.
        if (::testing::Test::HasFatalFailure())
            return {};
        const Judgement after = Judge(path);
        // An incremental update keeps every earlier byte as a prefix of the new file.
        EXPECT_EQ(before.bytes, after.bytes.substr(0, before.bytes.size()));
        EXPECT_EQ(before.check, after.check) << RunShell("qpdf --check " + ShellQuote(path)).output;
        EXPECT_EQ(before.pages, after.pages);
        // The new signature's widget is expected on the first page, and its field among the form's
        // top-level fields.
        EXPECT_EQ(before.annots + 1, after.annots);
        EXPECT_EQ(before.fields + 1, after.fields);
        const std::string report = RunShell("pdfsig " + ShellQuote(path)).output;
        // Every earlier signature must still be listed and valid alongside the new one.
        EXPECT_EQ(signatures, signcheck::Count(report, "Signature #")) << report;
        EXPECT_EQ(signatures, signcheck::Count(report, "Signature is Valid.")) << report;
        EXPECT_NE(std::string::npos, report.rfind("Total document signed")) << report;
        // The trailing newline makes the match exact, so ASSINATURA does not match a line naming
        // ASSINATURA2.
        EXPECT_NE(std::string::npos, report.find("Signature Field Name: " + fieldName + "\n"))
            << report;
        // Returns only the appended update. The min keeps substr in range if the file somehow
        // shrank, a case the prefix check has already failed.
        return after.bytes.substr(std::min(before.bytes.size(), after.bytes.size()));
    }

    TempHome home;
    testkeys::Key key;
    testkeys::Cert cert;
};

// `make` writes the input document, `earlierSignatures` counts the signatures it already holds,
// and `fieldName` is the field the new signature is expected to take.
struct Producer {
    const char* name;
    // Writes the input document to the path given.
    std::function<void(SignOtherProducers&, const std::string&)> make;
    int earlierSignatures;
    const char* fieldName; // the new signature's field
};

// Hand-made documents: catalog 1, page tree 2, the first page 3 with its
// contents 4, and what each case adds from 5 on.
std::string HandMade(const std::vector<std::string>& bodies,
                     const std::string& trailer = "/Root 1 0 R") {
    // Bodies are numbered in order from 1, so the first body is the catalog that the default
    // trailer's /Root points to.
    return BuildPdf(bodies, trailer);
}

// Left unclosed, so each case appends its own keys and the closing ">>".
const std::string kPage = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R";
// The shared contents stream, which every hand-made page references as object 4.
const std::string kContents = "<< /Length 16 >>\r\nstream\r\n0 0 m 150 150 l S\r\nendstream";

// Documents from many producers are each signed once more and judged. Six external tools are
// needed; if any is missing, the test is skipped.
TEST_F(SignOtherProducers, EveryRevisionSignatureAndPageSurvives) {
    for (const char* tool : {"gs", "qpdf", "mutool", "pdfsig", "certutil", "pk12util"}) {
        if (RunShell(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed";
    }
    // Returns a maker that encrypts the base PDF with an empty user password and the owner
    // password "owner", with object streams disabled. `options` selects the key length and cipher.
    auto encrypted = [](const char* options) {
        return [options](SignOtherProducers& t, const std::string& out) {
            t.Run(std::string("qpdf --allow-weak-crypto --object-streams=disable --encrypt '' "
                              "owner ") +
                  options + " -- " + ShellQuote(t.Base()) + " " + ShellQuote(out));
        };
    };
    // The bytes are captured by value, so each maker owns its document.
    auto handMade = [](std::string bytes) {
        return [bytes](SignOtherProducers&, const std::string& out) { WriteFileBytes(out, bytes); };
    };
    // Field names: a document already holding ASSINATURA, signed by us or as a hand-made text
    // field, expects ASSINATURA2. pdfsig's field is Other and the other hand-made field is Name,
    // so those inputs expect ASSINATURA.
    const Producer producers[] = {
        {"ghostscript",
         [](SignOtherProducers& t, const std::string& out) {
             t.Run("cp " + ShellQuote(t.Base()) + " " + ShellQuote(out));
         },
         0, "ASSINATURA"},
        {"RC4 40 bits", encrypted("40"), 0, "ASSINATURA"},
        {"RC4 128 bits", encrypted("128 --use-aes=n"), 0, "ASSINATURA"},
        {"AES 128 bits", encrypted("128 --use-aes=y"), 0, "ASSINATURA"},
        {"AES 256 bits", encrypted("256"), 0, "ASSINATURA"},
        {"annotations added in an update by mutool",
         [](SignOtherProducers& t, const std::string& out) {
             t.Run("cp " + ShellQuote(t.Base()) + " " + ShellQuote(out) + " && mutool run " +
                   ShellQuote(t.Path("annotate.js")) + " " + ShellQuote(out));
         },
         0, "ASSINATURA"},
        {"signed by pdfsig",
         [](SignOtherProducers& t, const std::string& out) { t.SignWithPdfsig(t.Base(), out); }, 1,
         "ASSINATURA"},
        {"signed by us",
         [](SignOtherProducers& t, const std::string& out) {
             t.Run("cp " + ShellQuote(t.Base()) + " " + ShellQuote(out));
             t.Sign(out);
         },
         1, "ASSINATURA2"},
        {"encrypted, then signed by us",
         [encrypted](SignOtherProducers& t, const std::string& out) {
             // AES-128 encryption, then a signature of ours, before the loop signs it once more.
             encrypted("128 --use-aes=y")(t, out);
             t.Sign(out);
         },
         1, "ASSINATURA2"},
        {"direct /AcroForm, /Annots and /Perms",
         handMade(HandMade({"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA "
                            "(/Helv 0 Tf 0 g) /SigFlags 1 >> /Perms << >> >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            kPage + " /Annots [5 0 R 6 0 R] >>", kContents,
                            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (ASSINATURA) /V (x) "
                            "/Rect [10 10 90 30] /P 3 0 R >>",
                            "<< /Type /Annot /Subtype /Link /Rect [10 50 90 70] /Border [0 0 0] "
                            "/A << /S /URI /URI (https://example.org/) >> >>"})),
         0, "ASSINATURA2"},
        {"/AcroForm, /Fields, /Annots and /Perms as objects of their own",
         handMade(
             HandMade({"<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R /Perms 9 0 R >>",
                       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage + " /Annots 7 0 R >>",
                       kContents, "<< /Fields 6 0 R /DA (/Helv 0 Tf 0 g) >>", "[8 0 R]", "[8 0 R]",
                       "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Name) /Rect [10 10 90 "
                       "30] /P 3 0 R >>",
                       "<< >>"})),
         0, "ASSINATURA"},
        {"a page tree with intermediate nodes",
         handMade(HandMade({"<< /Type /Catalog /Pages 2 0 R >>",
                            "<< /Type /Pages /Kids [5 0 R 6 0 R] /Count 2 >>",
                            "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                            ">>",
                            kContents, "<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R] /Count 1 >>",
                            "<< /Type /Page /Parent 6 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
                            ">>"})),
         0, "ASSINATURA"},
        {"null values",
         handMade(HandMade({"<< /Type /Catalog /Pages 2 0 R /OpenAction [3 0 R /XYZ null null 0] "
                            "/PageLabels null >>",
                            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            kPage + " /Rotate 0 /Thumb null >>", kContents})),
         0, "ASSINATURA"},
    };
    // Each producer writes in.pdf afresh. It is unlinked first so the previous case's file cannot
    // stand in for one that was not made.
    for (const Producer& p : producers) {
        SCOPED_TRACE(p.name);
        const std::string path = Path("in.pdf");
        ::unlink(path.c_str());
        p.make(*this, path);
        // A fatal failure while making an input stops the whole test.
        if (HasFatalFailure())
            return;
        // The earlier signatures plus the one about to be added.
        SignAndJudge(path, static_cast<std::size_t>(p.earlierSignatures) + 1, p.fieldName);
    }
}

// What today's programs write, with cross-reference and object streams,
// linearized or hybrid: each is signed, and signed again, and the judges
// find every page, field and signature as they should be. After a
// cross-reference stream the update's cross-reference is a stream too.
TEST_F(SignOtherProducers, TodaysWritersSignTwice) {
    // img2pdf is needed in addition to the tools shared with the test above.
    for (const char* tool : {"gs", "qpdf", "mutool", "pdfsig", "img2pdf"}) {
        if (RunShell(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is not installed";
    }
    struct Writer {
        const char* name;
        std::string command; // %in and %out stand for the paths; %base for Ghostscript's PDF
        bool streamUpdate;   // the newest section is a cross-reference stream
    };
    // A hybrid file built from a catalog, page tree, page and contents, used by the last writer
    // through %hybrid.
    const std::string hybrid = Path("hybrid.pdf");
    WriteFileBytes(hybrid, pdfstreams::BuildHybridPdf(
                               {"<< /Type /Catalog /Pages 2 0 R /Lang (en) >>",
                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", kPage + " >>",
                                "<< /Length 16 >>\nstream\n0 0 m 150 150 l S\nendstream"},
                               {1, 2}));
    const Writer writers[] = {
        {"qpdf with object streams", "qpdf --object-streams=generate %base %out", true},
        {"qpdf linearized", "qpdf --linearize %base %out", false},
        {"qpdf linearized with object streams",
         "qpdf --linearize --object-streams=generate %base %out", true},
        {"qpdf QDF", "qpdf --qdf %base %out", false},
        {"qpdf AES-256 with object streams",
         "qpdf --object-streams=generate --encrypt '' owner 256 -- %base %out", true},
        {"qpdf RC4-128 with object streams",
         "qpdf --allow-weak-crypto --object-streams=generate --encrypt '' owner 128 "
         "--use-aes=n -- %base %out",
         true},
        {"Ghostscript PDF 1.5",
         "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=1.5 "
         "-sOutputFile=%out %ps",
         false},
        {"Ghostscript PDF 2.0",
         "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -dCompatibilityLevel=2.0 "
         "-sOutputFile=%out %ps 2>/dev/null",
         false},
        {"img2pdf",
         "gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=png16m -r30 -dLastPage=1 -sOutputFile=%out.png "
         "%ps && img2pdf -o %out %out.png",
         false},
        {"mutool clean -z", "mutool clean -z %base %out", false},
        {"a hybrid file", "cp %hybrid %out", false},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const std::string path = Path("in.pdf");
        ::unlink(path.c_str());
        std::string command = w.command;
        // Base() is evaluated on every pass, building the base PDF on first use. Each placeholder
        // becomes a quoted path, so "%out.png" turns into the quoted path followed by .png, which
        // the shell joins into one word.
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"%base", Base()},
                                         {"%out", path},
                                         {"%ps", Path("doc.ps")},
                                         {"%hybrid", hybrid}}) {
            // Replaces every occurrence, since the img2pdf command names %out three times.
            for (std::size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), ShellQuote(value));
        }
        Run(command);
        if (HasFatalFailure())
            return;
        // The first signing of this writer's output.
        const std::string first = SignAndJudge(path, 1, "ASSINATURA");
        // The update's cross-reference follows the newest section: a stream for writers marked
        // streamUpdate, otherwise a classic table with a CRLF-framed trailer.
        EXPECT_EQ(w.streamUpdate, first.find("/Type /XRef") != std::string::npos);
        EXPECT_EQ(!w.streamUpdate, first.find("\r\ntrailer\r\n") != std::string::npos);
        // Signing again over our own update must keep the same cross-reference form and leave both
        // signatures valid.
        const std::string second = SignAndJudge(path, 2, "ASSINATURA2");
        EXPECT_EQ(w.streamUpdate, second.find("/Type /XRef") != std::string::npos);
    }
}

// Encryption the signer cannot continue: the file is refused as it was,
// with the reason.
TEST_F(SignOtherProducers, EncryptionThatCannotBeContinuedIsRefusedUnchanged) {
    // Both qpdf and Ghostscript are needed, for the encrypted inputs and for the base PDF they
    // start from.
    if (RunShell("command -v qpdf").status != 0 || RunShell("command -v gs").status != 0)
        GTEST_SKIP() << "qpdf or Ghostscript is not installed";
    const std::string password = Path("password.pdf");
    // A non-empty user password, which the signer must refuse to open.
    Run("qpdf --encrypt user owner 256 -- " + ShellQuote(Base()) + " " + ShellQuote(password));
    // The catalog inside an object stream, which only the key opens.
    const std::string packed = Path("password-packed.pdf");
    Run("qpdf --object-streams=generate --encrypt user owner 256 -- " + ShellQuote(Base()) + " " +
        ShellQuote(packed));
    // The encryption dictionary is appended after the simple document's bodies; the trailer refers
    // to it as object 5.
    std::vector<std::string> bodies = pdffixture::SimpleDocument(1);
    // A public-key security handler, not the standard password handler, so the signer must refuse
    // it for that reason.
    bodies.push_back("<< /Filter /Adobe.PubSec /V 4 /R 4 /Recipients [<00>] >>");
    const std::string pubSec = Path("pubsec.pdf");
    WriteFileBytes(pubSec, BuildPdf(bodies, "/Root 1 0 R /Encrypt 5 0 R /ID [<01> <01>]"));
    // Both password cases expect the same message whether or not the catalog is packed in an
    // object stream.
    const std::pair<std::string, std::string> cases[] = {
        {password, "the document is protected by a password and cannot be signed"},
        {packed, "the document is protected by a password and cannot be signed"},
        {pubSec,
         "the document's encryption is not supported: it is not the standard password handler"},
    };
    for (const auto& [path, message] : cases) {
        SCOPED_TRACE(path);
        const std::string before = ReadFileBytes(path);
        try {
            Sign(path);
            ADD_FAILURE() << "signed";
        } catch (const CPDFException& e) {
            // The whole message must match, not just a part of it.
            EXPECT_EQ(message, e.GetMessage());
        }
        // A refused file must keep every byte it had.
        EXPECT_EQ(before, ReadFileBytes(path));
    }
}

} // namespace
