// The cross-reference table and the trailer, written as updates appended to
// a document, so the bytes before the table are the caller's.
#include "pdfwriter/CPdfCreator.h"
#include "platform/CInvalidArgException.h"
#include "tests/pdfwriter/PdfTestSupport.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int kAuto = CPdfCreator::kAutomaticNumber;

struct TrailerRefs {
    std::int32_t root = 0;
    std::uint32_t info = 0;
    std::uint32_t prev = 0;
};

class XrefTest : public ::testing::Test {
protected:
    TempHome home;
    std::string path = home.Path() + "/update.pdf";
    // A document of 19 objects (/Size 20): 16 empty dictionaries, the catalog
    // 17, the page tree 18 and the Info dictionary 19.
    std::string base;
    std::uint32_t baseXref = 0;
    static constexpr int kBaseCatalog = 17;

    void SetUp() override {
        std::string basePath = home.Path() + "/base.pdf";
        CPdfCreator writer;
        writer.BeginDocument(basePath);
        for (int i = 0; i < 16; ++i) {
            writer.BeginObject();
            writer.WriteDictionary("");
            writer.EndObject();
        }
        writer.EndDocument();
        writer.Reset();
        base = ReadFileBytes(basePath);
        baseXref = static_cast<std::uint32_t>(ReadXref(base).offset);
    }

    // Updates end with a cross-reference stream instead of a table.
    bool xrefStream = false;

    // The refs of an update that qpdf can read on top of the base document.
    TrailerRefs ValidRefs() const { return {kBaseCatalog, 0, baseXref}; }

    // Appends `requested` objects (kAuto or an explicit number, each an empty
    // dictionary) to the base document as an update with `nBase`, with the
    // trailer references `refs`.
    std::string WriteUpdate(
        int nBase, const std::vector<int>& requested, TrailerRefs refs,
        std::vector<int>* numbers = nullptr,
        CPdfCreator::Clock clock = [] { return std::int64_t{42}; }) {
        WriteFileBytes(path, base);
        CFile file(path.c_str(), CFile::modeReadWrite);
        file.SeekToEnd();
        file.Write("\n", 1);
        CPdfCreator writer;
        writer.SetClock(clock);
        writer.BeginUpdate(&file, nBase);
        for (int n : requested) {
            int got = writer.BeginObject(n);
            writer.WriteDictionary("");
            writer.EndObject();
            if (numbers)
                numbers->push_back(got);
        }
        writer.m_nRootObject = refs.root;
        writer.m_nInfoObject = refs.info;
        writer.m_nPrevXref = refs.prev;
        writer.m_bXrefStream = xrefStream;
        writer.EndDocument();
        file.Close();
        return ReadFileBytes(path);
    }
};

struct SubsectionCase {
    const char* name;
    int base;
    std::vector<int> requested;
    std::vector<int> numbers;
    std::vector<std::string> headers;
    std::vector<std::string> freeEntries;
    int size;
};

TEST_F(XrefTest, SubsectionsFollowTheWritingOrder) {
    const SubsectionCase cases[] = {
        {"update on base 20 with explicit 1 and 5",
         20,
         {kAuto, kAuto, kAuto, 1, 5},
         {21, 22, 23, 1, 5},
         {"20 4", "1 1", "5 1"},
         {"20"},
         24},
        {"explicit 1 and 2 in a row", 20, {kAuto, 1, 2}, {21, 1, 2}, {"20 2", "1 2"}, {"20"}, 22},
        {"automatic numbers count explicit objects",
         20,
         {kAuto, 7, kAuto},
         {21, 7, 23},
         {"20 2", "7 1", "23 1"},
         {"20"},
         24},
        // An update of existing objects only keeps the document's size.
        {"only existing objects", 20, {1, 5}, {1, 5}, {"0 2", "5 1"}, {"0"}, 20},
        {"explicit 1 first in an update", 20, {1, kAuto}, {1, 22}, {"0 2", "22 1"}, {"0"}, 23},
        // The number below an existing object may be in use: it is never
        // listed as free, object 0 is.
        {"explicit 5 first in an update",
         20,
         {5, kAuto, 6},
         {5, 22, 6},
         {"0 1", "5 1", "22 1", "6 1"},
         {"0"},
         23},
    };
    for (const SubsectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> numbers;
        std::string bytes = WriteUpdate(c.base, c.requested, ValidRefs(), &numbers);
        EXPECT_EQ(numbers, c.numbers);
        XrefSection xref = ReadXref(bytes);
        ASSERT_TRUE(xref.faults.empty()) << xref.faults.front();
        EXPECT_EQ(xref.headers, c.headers);
        EXPECT_EQ(xref.freeEntries, c.freeEntries);
        EXPECT_EQ(xref.inUse, std::vector<std::int64_t>(c.numbers.begin(), c.numbers.end()));
        EXPECT_EQ(xref.trailer.rfind("<</Size " + std::to_string(c.size) + " ", 0), 0u)
            << xref.trailer;
        // startxref counts the caller's bytes before the update.
        EXPECT_EQ(bytes.compare(xref.offset, 6, "xref\r\n"), 0);
        EXPECT_GT(xref.offset, base.size());
        ToolResult check = QpdfCheck(path);
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

TEST_F(XrefTest, TrailerCarriesOnlyTheReferencesThatAreSet) {
    const std::string id = Hex("TSN-SC00000042");
    struct Case {
        std::int32_t root;
        std::uint32_t info;
        std::uint32_t prev;
        std::string trailer;
    };
    const Case cases[] = {
        {0, 0, 0, "<</Size 2 /ID [<" + id + "> <" + id + ">]>>"},
        {5, 0, 0, "<</Size 2 /Root 5 0 R /ID [<" + id + "> <" + id + ">]>>"},
        {0, 9, 0, "<</Size 2 /Info 9 0 R /ID [<" + id + "> <" + id + ">]>>"},
        {5, 9, 0, "<</Size 2 /Root 5 0 R /Info 9 0 R /ID [<" + id + "> <" + id + ">]>>"},
        {5, 0, 1234, "<</Size 2 /Root 5 0 R /Prev 1234 >>"},
        {0, 0, 4000000000u, "<</Size 2 /Prev 4000000000 >>"},
    };
    for (const Case& c : cases) {
        XrefSection xref = ReadXref(WriteUpdate(0, {kAuto}, {c.root, c.info, c.prev}));
        EXPECT_EQ(xref.trailer, c.trailer);
    }
}

// An existing object written again keeps its generation in its header, its
// table entry and the trailer's /Root; entries the caller carries forward
// close the trailer.
TEST_F(XrefTest, ObjectsWrittenAgainKeepTheirGeneration) {
    WriteFileBytes(path, base);
    CFile file(path.c_str(), CFile::modeReadWrite);
    file.SeekToEnd();
    file.Write("\n", 1);
    CPdfCreator writer;
    writer.BeginUpdate(&file, 20);
    writer.m_strTrailerEntries = "/Info 3 0 R ";
    EXPECT_THROW(writer.BeginObject(CPdfCreator::kAutomaticNumber, true, 1), CInvalidArgException);
    EXPECT_THROW(writer.BeginObject(7, true, CPdfCreator::kMaxGeneration + 1),
                 CInvalidArgException);
    writer.m_nRootObject = writer.BeginObject(7, true, 2);
    writer.WriteDictionary("");
    writer.EndObject();
    writer.m_nPrevXref = baseXref;
    writer.EndDocument();
    file.Close();
    const std::string bytes = ReadFileBytes(path);
    EXPECT_NE(bytes.find("\n7 2 obj\r\n"), std::string::npos);
    XrefSection xref = ReadXref(bytes);
    EXPECT_NE(bytes.find("7 1\r\n"), std::string::npos);
    EXPECT_NE(bytes.find(" 00002 n\r\n"), std::string::npos);
    EXPECT_EQ(xref.trailer,
              "<</Size 20 /Root 7 2 R /Prev " + std::to_string(baseXref) + " /Info 3 0 R >>");
}

// The cross-reference stream of an update: an object after every other,
// entries sorted by number with an object written twice listed once at its
// last place, itself listed, the trailer's entries in its dictionary, and
// "startxref" at it.
TEST_F(XrefTest, AnUpdateCanEndWithACrossReferenceStream) {
    xrefStream = true;
    std::vector<int> numbers;
    const std::string bytes =
        WriteUpdate(20, {kAuto, 7, kAuto, 7, 3}, ValidRefs(), &numbers, [] { return 42; });
    EXPECT_EQ(numbers, (std::vector<int>{21, 7, 23, 7, 3}));
    const std::size_t at = bytes.rfind("\n24 0 obj\r\n<<") + 1;
    ASSERT_NE(at, 0u);
    EXPECT_EQ(std::to_string(at), bytes.substr(bytes.rfind("startxref\r\n") + 11,
                                               bytes.size() - bytes.rfind("startxref\r\n") - 18));
    const std::size_t open = at + 10, close = bytes.find(">>\r\nstream\r\n", at);
    EXPECT_EQ(bytes.substr(open, close + 2 - open),
              "<</Type /XRef /Size 25 /Root 17 0 R /Prev " + std::to_string(baseXref) +
                  " /W [1 4 2] /Index [3 1 7 1 21 1 23 2] /Length 35>>");
    const std::string data = bytes.substr(close + 12, 35);
    EXPECT_EQ(bytes.substr(close + 47, 26), "\r\nendstream\r\nendobj\r\nstart");
    const int expected[] = {3, 7, 21, 23, 24};
    for (std::size_t row = 0; row < 5; ++row) {
        const auto* e = reinterpret_cast<const unsigned char*>(data.data() + 7 * row);
        EXPECT_EQ(e[0], 1);
        const std::size_t offset =
            (std::size_t{e[1]} << 24) | (std::size_t{e[2]} << 16) | (std::size_t{e[3]} << 8) | e[4];
        // The last object written under the number.
        EXPECT_EQ(offset, bytes.rfind("\n" + std::to_string(expected[row]) + " 0 obj\r\n") + 1)
            << row;
        EXPECT_EQ(e[5] | e[6], 0);
    }
    ToolResult check = QpdfCheck(path);
    EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(XrefTest, DocumentIdIsTheLow32BitsOfTheClockReadAtTheEnd) {
    struct Case {
        std::int64_t clock;
        const char* text;
    };
    const Case cases[] = {
        {42, "TSN-SC00000042"},
        {1797123287, "TSN-SC1797123287"},
        {(std::int64_t{1} << 32) + 42, "TSN-SC00000042"},
        {4294967295, "TSN-SC4294967295"},
    };
    for (const Case& c : cases) {
        // The update begins at a time of its own; only the clock at the end counts.
        auto reads = std::make_shared<int>(0);
        auto clock = [reads, &c] { return (*reads)++ == 0 ? std::int64_t{7} : c.clock; };
        std::string hex = Hex(c.text);
        EXPECT_EQ(ReadXref(WriteUpdate(0, {kAuto}, {}, nullptr, clock)).trailer,
                  "<</Size 2 /ID [<" + hex + "> <" + hex + ">]>>")
            << c.text;
    }
}

TEST(FormatTimeTest, BreaksTheTimeDownInUtc) {
    // The local zone must not move the digits: they are followed by "Z".
    const char* oldTz = std::getenv("TZ");
    std::string saved = oldTz ? oldTz : "";
    ::setenv("TZ", "TST-14", 1); // 14 hours ahead of UTC, without tzdata
    ::tzset();
    struct Case {
        std::string pattern;
        std::int64_t time;
        std::string text;
    };
    const Case cases[] = {
        {"%Y%m%d%H%M%S", 0, "19700101000000"},
        {"%Y%m%d%H%M%S", 1797123287, "20261213005447"},
        {"%Y%m%d%H%M%S", -1, "19691231235959"},
        {"%H", 1797123287, "00"},
        // A time that cannot be broken down, and a text longer than 127 characters.
        {"%Y%m%d%H%M%S", INT64_MAX, ""},
        {std::string(127, 'a'), 0, std::string(127, 'a')},
        {std::string(128, 'a'), 0, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CPdfCreator::FormatTime(c.pattern.c_str(), c.time), c.text)
            << c.pattern << " " << c.time;
    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
