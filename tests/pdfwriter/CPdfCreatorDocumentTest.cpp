// Whole documents and updates: exact bytes where they are the contract, and
// qpdf as an independent judge of every file written.
#include "pdfwriter/CPdfCreator.h"
#include "platform/CFileException.h"
#include "tests/pdfwriter/PdfTestSupport.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every clock in these tests starts here, so the dates in the info object and the file ID are the
// same on each run.
constexpr std::int64_t kDocumentTime = 1797123287; // 2026-12-13 00:54:47 UTC

// Each test gets its own TempHome, and Path joins a file name onto that directory, so tests never
// see each other's files.
class DocumentTest : public ::testing::Test {
protected:
    TempHome home;
    std::string Path(const char* name) { return home.Path() + "/" + name; }

    // The document time on the first read, five seconds later on every
    // further one, so the ID shows that it reads the clock again.
    static CPdfCreator::Clock SteppingClock() {
        // The counter sits in a shared_ptr, so every copy the writer makes of the lambda shares
        // one count of reads.
        auto reads = std::make_shared<int>(0);
        return [reads] { return kDocumentTime + ((*reads)++ == 0 ? 0 : 5); };
    }

    // Writes a 612 x 792 page and then a 595 x 842 page with the stepping clock, and returns the
    // finished file's bytes for byte checks.
    std::string WriteTwoPageDocument(const std::string& path) {
        CPdfCreator writer;
        writer.SetClock(SteppingClock());
        writer.BeginDocument(path);
        writer.BeginPage();
        AddTinyPageImage(writer, 612, 792);
        writer.BeginPage();
        AddTinyPageImage(writer, 595, 842);
        writer.EndDocument();
        return ReadFileBytes(path);
    }
};

// Offsets follow from the bytes: the 17-byte header puts object 1 at 17, its 51 bytes put object 2
// at 68, and startxref 234 is where "xref" begins; the ID is the second clock read, 1797123287 + 5
// = 1797123292, while both dates come from the first.
const std::string kPagelessDocument =
    "%PDF-1.4\r\n%\xE2\xE3\xE1\xD3\r\n"
    "1 0 obj\r\n<</Type /Catalog /Pages 2 0 R >>\r\nendobj\r\n"
    "2 0 obj\r\n<</Type /Pages /Kids [] /Count 0 >>\r\nendobj\r\n"
    "3 0 obj\r\n<</CreationDate(D:20261213005447Z) /ModDate(D:20261213005447Z)"
    " /Creator(Scrivo) /Producer()>>\r\nendobj\r\n"
    "xref\r\n"
    "0 4\r\n"
    "0000000000 65535 f\r\n"
    "0000000017 00000 n\r\n"
    "0000000068 00000 n\r\n"
    "0000000122 00000 n\r\n"
    "trailer\r\n"
    "<</Size 4 /Root 1 0 R /Info 3 0 R /ID [<" +
    Hex("TSN-SC1797123292") + "> <" + Hex("TSN-SC1797123292") +
    ">]>>\r\n"
    "startxref\r\n"
    "234\r\n"
    "%%EOF";

TEST_F(DocumentTest, PagelessDocumentIsByteExactAndValid) {
    std::string path = Path("empty.pdf");
    CPdfCreator writer;
    writer.SetClock(SteppingClock());
    writer.BeginDocument(path);
    writer.EndDocument();
    // After EndDocument the catalog is object 1 and the info object is 3, because the pages object
    // takes 2 between them.
    EXPECT_EQ(writer.m_nRootObject, 1);
    EXPECT_EQ(writer.m_nInfoObject, 3u);
    EXPECT_EQ(writer.m_strFileName, path);
    writer.Reset();

    // Reset runs before the bytes are read and compared against the whole expected file.
    EXPECT_EQ(ReadFileBytes(path), kPagelessDocument);
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(DocumentTest, TwoPageDocumentNumbersItsObjectsInWritingOrder) {
    std::string path = Path("two.pdf");
    std::string bytes = WriteTwoPageDocument(path);

    // The two pages' content and image streams take objects 1 to 4, so the catalog and pages tree
    // come after them; each resources object sits just before its page, and each image is named
    // for its page's content stream, as Img1 names object 2.
    for (const char* expected : {
             "5 0 obj\r\n<</Type /Catalog /Pages 6 0 R >>\r\nendobj\r\n",
             "6 0 obj\r\n<</Type /Pages /Kids [8 0 R 10 0 R ] /Count 2 >>\r\nendobj\r\n",
             "7 0 obj\r\n<</XObject <</Img1 2 0 R>>>>\r\nendobj\r\n",
             "8 0 obj\r\n<</Type /Page /Parent 6 0 R /MediaBox [0 0 612.000000 792.000000]"
             " /Contents [ 1 0 R] /Resources 7 0 R>>\r\nendobj\r\n",
             "9 0 obj\r\n<</XObject <</Img3 4 0 R>>>>\r\nendobj\r\n",
             "10 0 obj\r\n<</Type /Page /Parent 6 0 R /MediaBox [0 0 595.000000 842.000000]"
             " /Contents [ 3 0 R] /Resources 9 0 R>>\r\nendobj\r\n",
             "11 0 obj\r\n<</CreationDate(D:",
         })
        EXPECT_NE(bytes.find(expected), std::string::npos) << expected;

    XrefSection xref = ReadXref(bytes);
    EXPECT_TRUE(xref.faults.empty()) << xref.faults.front();
    // One subsection holds the free entry 0 and the eleven objects, and each of 1 to 11 is listed
    // in use.
    EXPECT_EQ(xref.headers, std::vector<std::string>{"0 12"});
    EXPECT_EQ(xref.inUse, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(xref.trailer.rfind("<</Size 12 /Root 5 0 R /Info 11 0 R /ID [<", 0), 0u);

    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    ToolResult pages = RunTool({"qpdf", "--show-npages", path});
    EXPECT_EQ(pages.output, "2\n");
}

TEST_F(DocumentTest, ReusedWriterStartsAFreshDocument) {
    std::string first = Path("first.pdf");
    std::string second = Path("second.pdf");
    std::string update = Path("update.pdf");
    // The update's base file holds a single byte, so the update has something to append after.
    WriteFileBytes(update, "x");

    CPdfCreator writer;
    writer.SetClock(SteppingClock());
    writer.BeginDocument(first);
    writer.BeginPage();
    AddTinyPageImage(writer, 100, 100);
    writer.EndDocument();
    // An update in between leaves /Prev and /Root behind in the writer.
    CFile file(update.c_str(), CFile::modeReadWrite);
    file.SeekToEnd();
    // The update leaves its /Prev and /Root in the writer; the second document must still match
    // the pageless bytes exactly, so BeginDocument has to clear them.
    writer.BeginUpdate(&file, 20);
    writer.m_nPrevXref = 1;
    writer.m_nRootObject = 7;
    writer.BeginObject();
    writer.EndObject();
    writer.EndDocument();

    // A fresh clock makes the dates and ID read the same values as in kPagelessDocument.
    writer.SetClock(SteppingClock());
    writer.BeginDocument(second);
    EXPECT_TRUE(writer.m_pages.empty());
    writer.EndDocument();
    writer.Reset();
    EXPECT_EQ(ReadFileBytes(second), kPagelessDocument);
    EXPECT_TRUE(file.IsOpen()) << "the caller's file is the caller's to close";
}

TEST_F(DocumentTest, UpdateAppendedToADocumentIsReadByQpdf) {
    std::string path = Path("signed.pdf");
    std::string original = WriteTwoPageDocument(path);
    XrefSection base = ReadXref(original);

    CFile file(path.c_str(), CFile::modeReadWrite);
    file.SeekToEnd();
    // The first document ends with "%%EOF" and no line end, so this newline puts the update on a
    // line of its own.
    file.Write("\n", 1);
    CPdfCreator writer;
    writer.SetClock(SteppingClock());
    writer.BeginUpdate(&file, 12); // the document's table has 12 entries
    // /Prev must point at the table already in the file, and the trailer check below expects this
    // same offset.
    writer.m_nPrevXref = static_cast<std::uint32_t>(base.offset);
    int note = writer.BeginObject();
    writer.WriteDictionary("/Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (added)");
    writer.EndObject();
    // Writing object 5 again replaces the catalog, and making it the root keeps /Root 5 in the new
    // trailer.
    writer.m_nRootObject = writer.BeginObject(5);
    writer.WriteDictionary("/Type /Catalog /Pages 6 0 R /PageMode /UseNone ");
    writer.EndObject();
    writer.BeginObject(8);
    writer.WriteDictionary("/Type /Page /Parent 6 0 R /MediaBox [0 0 612 792] /Contents [ 1 0 R]"
                           " /Resources 7 0 R /Annots [" +
                           std::to_string(note) + " 0 R]");
    writer.EndObject();
    writer.EndDocument();
    // The writer records only the base name of the file it was handed.
    EXPECT_EQ(writer.m_strFileName, "signed.pdf");
    file.Close();

    std::string bytes = ReadFileBytes(path);
    // ASSERT stops here: if the original bytes changed, the checks on the appended table would be
    // judging the wrong file.
    ASSERT_EQ(bytes.compare(0, original.size(), original), 0) << "the update only appends";
    XrefSection xref = ReadXref(bytes);
    EXPECT_TRUE(xref.faults.empty()) << xref.faults.front();
    EXPECT_GT(xref.offset, original.size());
    // The new objects come first, then one entry each for the rewritten 5 and 8, and /Size grows
    // to 14.
    EXPECT_EQ(xref.headers, (std::vector<std::string>{"12 2", "5 1", "8 1"}));
    EXPECT_EQ(xref.trailer, "<</Size 14 /Root 5 0 R /Prev " + std::to_string(base.offset) + " >>");

    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    ToolResult catalog = RunTool({"qpdf", "--show-object=5", path});
    EXPECT_NE(catalog.output.find("/PageMode /UseNone"), std::string::npos) << catalog.output;
    ToolResult page = RunTool({"qpdf", "--show-object=8", path});
    EXPECT_NE(page.output.find("/Annots [ 13 0 R ]"), std::string::npos) << page.output;
}

// 70000 empty objects push the page's own numbers past 65535, so a 16-bit store would show a wrong
// reference here.
TEST_F(DocumentTest, PagesReferToObjectsBeyondSixteenBits) {
    std::string path = Path("many.pdf");
    CPdfCreator writer;
    writer.BeginDocument(path);
    for (int i = 0; i < 70000; ++i) {
        writer.BeginObject();
        writer.WriteDictionary("");
        writer.EndObject();
    }
    writer.BeginPage();
    // The content stream is object 70001, and the image after it is 70002.
    EXPECT_EQ(AddTinyPageImage(writer, 200, 300), 70001);
    writer.EndDocument();
    writer.Reset();

    std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("/XObject <</Img70001 70002 0 R>>"), std::string::npos);
    EXPECT_NE(bytes.find("/Contents [ 70001 0 R]"), std::string::npos);
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

// The plug-in's temporary file lives in a directory others can write to.
TEST_F(DocumentTest, ExclusiveCreationNeverReusesWhatIsThere) {
    std::string existing = Path("existing.tmp");
    std::string target = Path("target");
    std::string link = Path("link.tmp");
    WriteFileBytes(existing, "keep me");
    WriteFileBytes(target, "keep me too");
    // A link to another file must be refused as well, or opening it would overwrite the target.
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    struct Case {
        std::string path;
        CFileException::Cause cause;
    };
    for (const Case& c : {Case{existing, CFileException::alreadyExists},
                          Case{link, CFileException::alreadyExists}}) {
        CPdfCreator writer;
        try {
            writer.BeginDocument(c.path, true);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.m_cause, c.cause) << c.path << ": " << e.GetMessage();
        }
        // A refused open leaves no file name behind in the writer.
        EXPECT_TRUE(writer.m_strFileName.empty());
    }
    // Both files keep their bytes, so neither was opened for writing.
    EXPECT_EQ(ReadFileBytes(existing), "keep me");
    EXPECT_EQ(ReadFileBytes(target), "keep me too");

    std::string fresh = Path("fresh.tmp");
    CPdfCreator writer;
    writer.BeginDocument(fresh, true);
    struct stat st {};
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    // Only the permission bits are compared: the new file is readable and writable by its owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without the flag an existing file is truncated and rewritten.
    CPdfCreator plain;
    plain.BeginDocument(existing);
    plain.EndDocument();
    plain.Reset();
    // Without exclusive creation the old "keep me" bytes are gone, and the file starts with a PDF
    // header.
    EXPECT_EQ(ReadFileBytes(existing).rfind("%PDF-1.4\r\n", 0), 0u);
}

} // namespace
