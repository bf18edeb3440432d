/*
 * Drives CPdfReader over PDFs assembled by the pdffixture helpers and written to a temporary home.
 * BuildPdf makes bodies[i] object i+1 and writes a table and trailer, and AppendUpdate adds an
 * incremental update. Tests check what Open accepts and the pages it collects from the page-tree
 * root. They also check how sections chained by /Prev decide which version GetObject returns, its
 * cache and table checks, FindFirstPage, writing through the shared file, and AppendValue's text.
 * Several tests edit the built bytes directly, relying on table entries of 20 bytes with a
 * 10-digit offset first.
 */
#include "pdfsign/CPdfReader.h"
#include "pdfsign/CPDFException.h"

#include "PdfFixture.h"
#include "PdfTestFiles.h"
#include "platform/CFileException.h"
#include "platform/CInvalidArgException.h"

#include <gtest/gtest.h>

namespace {

using pdffixture::AppendUpdate;
using pdffixture::BuildPdf;
using pdffixture::SimpleDocument;

// Writes the bytes to a file in the fixture's home and keeps the path so a test can read or
// rewrite the file afterwards.
class PdfReaderTest : public ::testing::Test {
protected:
    BOOL Open(const std::string& bytes, BOOL bWrite = FALSE) {
        m_path = WriteTestPdf(m_home, bytes);
        return m_reader.Open(m_path.c_str(), bWrite);
    }

    TempHome m_home;
    std::string m_path;
    CPdfReader m_reader;
};

TEST_F(PdfReaderTest, OnePassFileOpensWithTheRootsKids) {
    ASSERT_TRUE(Open(BuildPdf(SimpleDocument(2))));
    // SimpleDocument(2) yields a table of 7 entries with pages at objects 3 and 5 and a stream at
    // 4; GetType gives the /Type name in upper case.
    EXPECT_EQ(m_reader.GetSize(), 7);
    ASSERT_EQ(m_reader.m_pages.size(), 2u);
    EXPECT_EQ(m_reader.m_pages[0]->nObject, 3);
    EXPECT_EQ(m_reader.m_pages[1]->nObject, 5);
    PdfObject* page = m_reader.GetObject(*m_reader.m_pages[0]);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(m_reader.GetType(*page->value.Dictionary()), "PAGE");
    PdfObject* contents = m_reader.GetObject(PdfRef{4, 0});
    ASSERT_NE(contents, nullptr);
    EXPECT_TRUE(contents->streamData);
}

// Objects are read through the newest section that lists them: what an
// update replaced, added or freed is seen as it is now.
TEST_F(PdfReaderTest, PrevChainServesTheNewestVersionOfEachObject) {
    std::string base = BuildPdf(SimpleDocument(2));
    std::string updated =
        AppendUpdate(base, {{1, "<< /Type /Catalog /Pages 2 0 R /Updated true >>"}, {8, "(new)"}});
    // A second update frees the second page's contents, listing only that
    // object, in a table of two subsections.
    const std::string prev = updated.substr(updated.rfind("startxref") + 11);
    const std::size_t xref = updated.size();
    updated += "xref\r\n0 1\r\n" + pdffixture::XrefLine(0, 65535, 'f') + "6 1\r\n" +
               pdffixture::XrefLine(0, 1, 'f') + "trailer\r\n<< /Size 9 /Root 1 0 R /Prev " +
               prev.substr(0, prev.find('\r')) + " >>\r\nstartxref\r\n" + std::to_string(xref) +
               "\r\n%%EOF\r\n";
    ASSERT_TRUE(Open(updated));
    // Sections lists the newest section first. /Size comes from the newest trailer, so object 9
    // lies outside the table and throws, while freed object 6 gives null.
    ASSERT_EQ(m_reader.Sections().size(), 3u);
    EXPECT_EQ(m_reader.Sections()[0].nOffset, static_cast<LONGLONG>(xref));
    EXPECT_EQ(m_reader.GetSize(), 9);
    PdfObject* catalog = m_reader.GetObject(PdfRef{1, 0});
    ASSERT_NE(catalog, nullptr);
    EXPECT_NE(FindKey(catalog->value, "Updated"), nullptr);
    PdfObject* added = m_reader.GetObject(PdfRef{8, 0});
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(*added->value.String(), "new");
    EXPECT_NE(m_reader.GetObject(PdfRef{3, 0}), nullptr); // from the first revision
    EXPECT_EQ(m_reader.GetObject(PdfRef{6, 0}), nullptr); // freed by the newest
    EXPECT_THROW(m_reader.GetObject(PdfRef{9, 0}), CInvalidArgException);
    EXPECT_EQ(m_reader.GetStartXref(), static_cast<LONG>(xref));
}

// Subsections start anywhere and come in any order; each entry is the
// object its subsection numbers it.
TEST_F(PdfReaderTest, SubsectionsNumberTheirEntries) {
    std::string bytes = BuildPdf(SimpleDocument(1));
    const std::size_t table = bytes.find("xref\r\n");
    const std::size_t entries = bytes.find("\r\n", table + 6) + 2;
    std::string lines = bytes.substr(entries, 5 * 20);
    // Entries are 20 bytes, so substr(60, 40) is entries 3 and 4 and substr(0, 60) is entries 0 to
    // 2; the table is rewritten as subsection "3 2" before "0 3".
    std::string split = "xref\r\n3 2\r\n" + lines.substr(60, 40) + "0 3\r\n" + lines.substr(0, 60);
    bytes.replace(table, entries + 5 * 20 - table, split);
    ASSERT_TRUE(Open(bytes));
    EXPECT_EQ(m_reader.GetSize(), 5);
    PdfObject* contents = m_reader.GetObject(PdfRef{4, 0});
    ASSERT_NE(contents, nullptr);
    EXPECT_TRUE(contents->streamData);
    EXPECT_EQ(m_reader.GetObject(PdfRef{0, 0}), nullptr);
}

TEST_F(PdfReaderTest, GetObjectCachesAndChecksTheTable) {
    std::vector<std::string> bodies = SimpleDocument(1);
    bodies.push_back("");
    ASSERT_TRUE(Open(BuildPdf(bodies)));
    PdfObject* page = m_reader.GetObject(PdfRef{3, 0});
    ASSERT_NE(page, nullptr);
    // Change the file under the reader: the cached object is served as read.
    std::string bytes = ReadFileBytes(m_path);
    std::size_t at = bytes.find("/Type /Page ");
    bytes.replace(at, 12, "/Type /Gone ");
    WriteFileBytes(m_path, bytes);
    // A cached object comes back as the same pointer even for generation 7, and even though the
    // file now says /Gone; the file is not read again.
    EXPECT_EQ(m_reader.GetObject(PdfRef{3, 7}), page);
    EXPECT_EQ(m_reader.GetType(*page->value.Dictionary()), "PAGE");

    EXPECT_EQ(m_reader.GetObject(PdfRef{0, 0}), nullptr); // entry f
    EXPECT_EQ(m_reader.GetObject(PdfRef{5, 0}), nullptr); // entry f
    EXPECT_THROW(m_reader.GetObject(PdfRef{6, 0}), CInvalidArgException);
    EXPECT_THROW(m_reader.GetObject(PdfRef{-1, 0}), CInvalidArgException);
}

TEST_F(PdfReaderTest, ObjectsThatDoNotParseGiveNull) {
    std::vector<std::string> bodies = SimpleDocument(1);
    bodies[3] = "<< /Length 5 >>\r\nstream\r\nno end";
    std::string bytes = BuildPdf(bodies);
    // Entry 4 is the stream without "endstream"; point entry 3 past the end.
    std::size_t table = bytes.find("\r\n", bytes.find("xref\r\n") + 6) + 2;
    std::string offset = std::to_string(bytes.size() + 10);
    // The new offset is zero-padded to the entry's 10 digits so the table keeps its 20-byte lines.
    bytes.replace(table + 20 * 3, 10, std::string(10 - offset.size(), '0') + offset);
    // Open reads the page tree's root, not its kids.
    ASSERT_TRUE(Open(bytes));
    // An offset past the end and a stream without "endstream" both give null rather than throwing.
    EXPECT_EQ(m_reader.GetObject(PdfRef{3, 0}), nullptr);
    EXPECT_EQ(m_reader.GetObject(PdfRef{4, 0}), nullptr);
}

TEST_F(PdfReaderTest, WritesThroughTheFileAreSeenByTheNextSeek) {
    std::string bytes = BuildPdf(SimpleDocument(1));
    ASSERT_TRUE(Open(bytes, TRUE));
    CPdfLex& lex = m_reader.GetLex();
    const auto at = static_cast<LONGLONG>(bytes.find("1 0 obj"));
    // The lexer reads the same file that GetFile writes, and SeekTo picks up the byte written
    // after its previous read.
    ASSERT_EQ(lex.SeekTo(at), CPdfLex::tokInteger);
    CFile& file = m_reader.GetFile();
    file.Seek(at, CFile::begin);
    file.Write("9", 1);
    EXPECT_EQ(lex.SeekTo(at), CPdfLex::tokInteger);
    EXPECT_EQ(lex.GetTokenText(), "9");
}

struct RefusalCase {
    const char* what;
    std::string bytes;
};

// Replaces the first occurrence only. A pattern that is not found fails the test, so a case cannot
// pass on unchanged bytes.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        s.replace(at, from.size(), to);
    return s;
}

TEST(PdfReaderChecks, CatalogAndPageTreeTypes) {
    // The catalog's /Type name matches in any case but must be a name, and a /Type key given twice
    // with /Cat first is refused. /Pages must lead to a page-tree dictionary: a reference back to
    // the catalog or past the table refuses the file, while a direct dictionary is accepted.
    const std::pair<const char*, BOOL> catalogs[] = {
        {"<< /Type /Catalog /Pages 2 0 R >>", TRUE},
        {"<< /Type /catalog /Pages 2 0 R >>", TRUE},
        {"<< /Type /CATALOG /Pages 2 0 R >>", TRUE},
        {"<< /Pages 2 0 R >>", FALSE},
        {"<< /Type (Catalog) /Pages 2 0 R >>", FALSE},
        {"<< /Type /Cat /Type /Catalog /Pages 2 0 R >>", FALSE},
        {"<< /Type /Catalog /Pages 1 0 R >>", FALSE},
        {"<< /Type /Catalog /Pages 99 0 R >>", FALSE},
        {"<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] >> >>", TRUE},
        {"[/Type /Catalog]", FALSE},
    };
    for (const auto& [catalog, opens] : catalogs) {
        TempHome home;
        std::vector<std::string> bodies = SimpleDocument(1);
        bodies[0] = catalog;
        CPdfReader reader;
        EXPECT_EQ(reader.Open(WriteTestPdf(home, BuildPdf(bodies)).c_str(), FALSE), opens)
            << catalog;
    }
}

TEST(PdfReaderChecks, RefusedStructures) {
    const std::string good = BuildPdf(SimpleDocument(2));
    const std::size_t xref = good.find("xref");
    // /Prev names the table's own offset, so the chain loops.
    std::string selfPrev =
        Replace(good, "/Root 1 0 R", "/Root 1 0 R /Prev " + std::to_string(xref));
    // A cross-reference stream in place of the table.
    std::string xrefStream = good.substr(0, xref) +
                             "8 0 obj\r\n<< /Type /XRef /Size 9 /W [1 4 2] /Root 1 0 R /Length 0 "
                             ">>\r\nstream\r\n\r\nendstream\r\nendobj\r\nstartxref\r\n" +
                             std::to_string(xref) + "\r\n%%EOF\r\n";
    // Each case changes one thing in a good two-page file, and each change must make Open return
    // FALSE. The changes cover page-tree shapes, a missing or bad /Root, a cross-reference stream,
    // a /Prev that cannot be followed, and a trailer or startxref out of place.
    const RefusalCase cases[] = {
        {"direct kid", Replace(good, "/Kids [3 0 R ", "/Kids [<< /Type /Page >> ")},
        {"kids not an array", Replace(good, "/Kids [3 0 R 5 0 R ]", "/Kids 3 0 R")},
        {"no kids", Replace(good, "/Kids", "/Kinder")},
        {"pages without type", Replace(good, "/Type /Pages ", "")},
        {"no root", Replace(good, "/Root 1 0 R", "")},
        {"root outside the table", Replace(good, "/Root 1 0 R", "/Root 70 0 R")},
        {"root not a reference", Replace(good, "/Root 1 0 R", "/Root 1")},
        {"cross-reference stream", xrefStream},
        {"prev loops to itself", selfPrev},
        {"prev outside the file", Replace(good, "/Root 1 0 R", "/Root 1 0 R /Prev 99999999")},
        {"prev negative", Replace(good, "/Root 1 0 R", "/Root 1 0 R /Prev -5")},
        {"prev not a number", Replace(good, "/Root 1 0 R", "/Root 1 0 R /Prev /X")},
        {"no trailer keyword", Replace(good, "trailer", "trailor")},
        {"trailer not a dictionary", Replace(good, "trailer\r\n<<", "trailer\r\n[<<")},
        {"startxref not after trailer", Replace(good, ">>\r\nstartxref", ">> 1\r\nstartxref")},
        {"startxref offset wrong", Replace(good, "startxref\r\n" + std::to_string(xref),
                                           "startxref\r\n" + std::to_string(xref + 1))},
    };
    for (const RefusalCase& c : cases) {
        TempHome home;
        CPdfReader reader;
        EXPECT_FALSE(reader.Open(WriteTestPdf(home, c.bytes).c_str(), FALSE)) << c.what;
    }
}

// A chain that cannot be followed to its end keeps no section: the newest
// trailer alone must not pass for the document.
TEST(PdfReaderChecks, BrokenPrevChainKeepsNoTrailer) {
    const std::string base = BuildPdf(SimpleDocument(1));
    const std::string updated = AppendUpdate(base, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}});
    // The update's trailer points /Prev at the base table; each case swaps that for a /Prev that
    // cannot be followed.
    const std::string prev = "/Prev " + std::to_string(base.find("xref"));
    const std::pair<const char*, std::string> cases[] = {
        {"negative", "/Prev -5"},
        {"past the end", "/Prev 99999999"},
        {"into an object", "/Prev 9"},
        {"back to itself", "/Prev " + std::to_string(base.size())},
    };
    for (const auto& [what, replacement] : cases) {
        TempHome home;
        CPdfReader reader;
        EXPECT_FALSE(
            reader.Open(WriteTestPdf(home, Replace(updated, prev, replacement)).c_str(), FALSE))
            << what;
        EXPECT_TRUE(reader.Sections().empty()) << what;
        EXPECT_TRUE(reader.Trailer().IsEmpty()) << what;
    }
}

TEST(PdfReaderChecks, FirstPageIsTheFirstLeafOfThePageTree) {
    struct Case {
        const char* what;
        std::vector<std::string> bodies; // catalog 1, page-tree root 2
        BOOL ok;
        LONG page; // 0: the tree has no leaf
    };
    const std::string leaf = "<< /Type /Page /Parent 2 0 R >>";
    // The walk goes depth first and returns the first /Type /Page leaf, passing over an empty
    // /Kids array. Finding no leaf is success with found cleared, while a loop, a direct
    // dictionary kid or a kid that reads as nothing returns FALSE.
    const Case cases[] = {
        {"flat",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", leaf},
         TRUE,
         3},
        {"under intermediate nodes",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] >>",
          "<< /Type /Pages /Kids [4 0 R] >>", "<< /Type /Pages /Kids [5 0 R] >>", leaf, leaf},
         TRUE,
         5},
        {"past an empty node",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
          "<< /Type /Pages /Kids [] >>", leaf},
         TRUE,
         4},
        {"no leaf",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
          "<< /Type /Pages /Kids [] >>"},
         TRUE,
         0},
        {"a loop",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
          "<< /Type /Pages /Kids [3 0 R] >>"},
         FALSE,
         0},
        {"a direct kid",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>",
          "<< /Type /Pages /Kids [<< /Type /Page >>] >>"},
         FALSE,
         0},
        {"a kid to nothing",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] >>", ""},
         FALSE,
         0},
    };
    for (const Case& c : cases) {
        TempHome home;
        CPdfReader reader;
        // Open's result is ignored: some cases are refused by Open, yet object 2 is still read
        // through GetObject.
        reader.Open(WriteTestPdf(home, BuildPdf(c.bodies)).c_str(), FALSE);
        PdfObject* tree = reader.GetObject(PdfRef{2, 0});
        ASSERT_NE(tree, nullptr) << c.what;
        PdfRef page{0, 0};
        // Starts true so the case with no leaf proves that FindFirstPage clears it.
        bool found = true;
        EXPECT_EQ(reader.FindFirstPage(*tree->value.Dictionary(), page, found), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(found, c.page != 0) << c.what;
            if (found) {
                EXPECT_EQ(page.nObject, c.page) << c.what;
            }
        }
    }
}

TEST(PdfReaderChecks, AnObjectFoundUnderAnotherNumberIsNotServed) {
    TempHome home;
    std::string bytes = BuildPdf(SimpleDocument(1));
    // Entry 3 points at object 4.
    const std::size_t entries = bytes.find("\r\n", bytes.find("xref\r\n") + 6) + 2;
    // Copies entry 4's offset over entry 3's, so GetObject(3) finds "4 0 obj" there and gives
    // null, while object 4 is still served.
    bytes.replace(entries + 3 * 20, 10, bytes.substr(entries + 4 * 20, 10));
    CPdfReader reader;
    reader.Open(WriteTestPdf(home, bytes).c_str(), FALSE);
    EXPECT_EQ(reader.GetObject(PdfRef{3, 0}), nullptr);
    EXPECT_NE(reader.GetObject(PdfRef{4, 0}), nullptr);
}

TEST_F(PdfReaderTest, RefusedDirectKidKeepsTheReferencesBeforeIt) {
    // Open stops at the direct kid, but m_pages keeps the reference read before it.
    std::string bytes = Replace(BuildPdf(SimpleDocument(2)), "5 0 R ]", "<< >> ]");
    EXPECT_FALSE(Open(bytes));
    ASSERT_EQ(m_reader.m_pages.size(), 1u);
    EXPECT_EQ(m_reader.m_pages[0]->nObject, 3);
}

TEST_F(PdfReaderTest, EncryptedTrailerReadsLikeAnyOther) {
    std::vector<std::string> bodies = SimpleDocument(1);
    bodies.push_back("<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
    // An /Encrypt entry does not stop Open, and it stays in Trailer.
    ASSERT_TRUE(Open(BuildPdf(bodies, "/Root 1 0 R /Encrypt 7 0 R /ID [<01> <01>]")));
    EXPECT_NE(FindKey(m_reader.Trailer(), "Encrypt"), nullptr);
}

TEST_F(PdfReaderTest, OpenForWritingSharesTheFile) {
    ASSERT_TRUE(Open(BuildPdf(SimpleDocument(1)), TRUE));
    CFile& file = m_reader.GetFile();
    ULONGLONG end = file.SeekToEnd();
    PdfObject* catalog = m_reader.GetObject(PdfRef{1, 0});
    ASSERT_NE(catalog, nullptr);
    // Reading the catalog can move the file position, so the file is sent to the end again before
    // writing.
    file.SeekToEnd();
    // Writes the dictionary's own entries, each as "/Key value ", then the extra text, all inside
    // << >>; a default PdfValue writes nothing, as the compared bytes show.
    CPdfReader::WriteExtendedDictionary(file, catalog->value, "/Extra 1 ");
    CPdfReader::WriteExtendedDictionary(file, PdfValue(), "/Never 1 ");
    EXPECT_EQ(ReadFileBytes(m_path).substr(end), "<</Type /Catalog /Pages 2 0 R /Extra 1 >>");
}

TEST_F(PdfReaderTest, MissingFileThrows) {
    EXPECT_THROW(m_reader.Open((m_home.Tmp() + "/none.pdf").c_str(), FALSE), CFileException);
}

TEST(PdfReaderWrite, ValuesAsText) {
    CPdfReader reader;
    PdfValue number;
    number.SetNumber(3.0);
    PdfValue fraction;
    fraction.SetNumber(2.25);
    PdfValue negative;
    negative.SetNumber(-0.5);
    PdfValue large;
    large.SetNumber(1e10);
    PdfValue ref;
    ref.SetReference(PdfRef{12, 0});
    PdfValue array;
    array.SetArray().resize(2);
    (*array.Array())[0].SetNumber(1);
    (*array.Array())[1].SetNumber(2);
    PdfValue name;
    name.SetName("A#20b");
    PdfValue boolean;
    boolean.SetBoolean(false);
    PdfValue dictionary;
    dictionary.SetDictionary().push_back(PdfDictEntry{"K", ref});
    // Whole numbers print without a fraction and others with six decimals, 1e10 in full. Names are
    // written as stored, with "#20" untouched. Arrays and dictionaries put a space after each
    // element or value, before the closing bracket.
    const std::pair<const PdfValue*, const char*> cases[] = {
        {&number, "3"},
        {&fraction, "2.250000"},
        {&negative, "-0.500000"},
        {&large, "10000000000.000000"},
        {&ref, "12 0 R"},
        {&array, "[1 2 ]"},
        {&name, "/A#20b"},
        {&boolean, "false"},
        {&dictionary, "<</K 12 0 R >>"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        CPdfReader::AppendValue(out, *value);
        EXPECT_EQ(out, text);
    }
}

TEST(PdfException, MessageIsCutToTheBuffer) {
    // GetErrorMessage copies at most the buffer size minus one characters plus a terminator
    // ("Unrecog" in 8 bytes) and leaves the context value as it was. With no message it returns
    // FALSE and an empty string. what(), called through the CException base, gives the text as
    // constructed.
    CPDFException e("Unrecognized PDF file!");
    char buffer[8];
    UINT context = 77;
    EXPECT_TRUE(e.GetErrorMessage(buffer, sizeof buffer, &context));
    EXPECT_STREQ(buffer, "Unrecog");
    EXPECT_EQ(context, 77u);
    EXPECT_FALSE(CPDFException().GetErrorMessage(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    try {
        throw CPDFException("80090016");
    } catch (const CException& caught) {
        EXPECT_STREQ(caught.what(), "80090016");
    }
}

} // namespace
