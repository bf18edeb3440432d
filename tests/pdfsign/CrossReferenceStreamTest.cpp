// Files of PDF 1.5 and later through the reader: cross-reference streams in
// every row encoding writers use, objects packed into object streams, hybrid
// files, linearized chains, and hostile streams, each refused with what was
// found and no section kept.
#include "pdfsign/CPdfReader.h"

#include "PdfFixture.h"
#include "PdfStreamFixture.h"
#include "PdfTestFiles.h"
#include "platform/CInvalidArgException.h"

#include <gtest/gtest.h>

namespace {

using pdfstreams::BuildXrefStreamPdf;
using pdfstreams::InDict;
using pdfstreams::Layout;

// Catalog 1, page tree 2, page 3 with its contents 4, and an information
// dictionary 5 with a string.
std::vector<std::string> Document() {
    return {"<< /Type /Catalog /Pages 2 0 R /Lang (de) >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
            "<< /Length 8 >>\nstream\n0 0 m S\n\nendstream", "<< /Title (A \\(title\\)) >>"};
}

Layout Packed(std::set<int> packed = {1, 2, 3, 5}) {
    Layout layout;
    layout.packed = std::move(packed);
    layout.trailer = "/Root 1 0 R /Info 5 0 R";
    return layout;
}

class XrefStreamReader : public ::testing::Test {
protected:
    BOOL Open(const std::string& bytes) {
        m_reader = std::make_unique<CPdfReader>();
        return m_reader->Open(WriteTestPdf(m_home, bytes).c_str(), FALSE);
    }

    // The document's objects as the reader serves them, written back.
    void ExpectDocument() {
        ASSERT_EQ(m_reader->m_pages.size(), 1u);
        for (int n = 1; n <= 5; ++n) {
            PdfObject* object = m_reader->GetObject(PdfRef{n, 0});
            ASSERT_NE(object, nullptr) << n << ": " << m_reader->GetError();
            EXPECT_EQ(object->nObject, n);
        }
        std::string text;
        CPdfReader::AppendValue(text, m_reader->GetObject(PdfRef{1, 0})->value);
        EXPECT_EQ(text, "<</Type /Catalog /Pages 2 0 R /Lang (de) >>");
        text.clear();
        CPdfReader::AppendValue(text, m_reader->GetObject(PdfRef{5, 0})->value);
        EXPECT_EQ(text, "<</Title (A \\(title\\)) >>");
        EXPECT_TRUE(m_reader->GetObject(PdfRef{4, 0})->streamData);
    }

    TempHome m_home;
    std::unique_ptr<CPdfReader> m_reader;
};

TEST_F(XrefStreamReader, EveryRowEncodingAndPackingOpens) {
    struct Case {
        const char* what;
        int predictor;
        int pngType;
        bool compress;
        std::set<int> packed;
    };
    const Case cases[] = {
        {"plain rows", 1, 0, false, {}},
        {"compressed rows", 1, 0, true, {}},
        {"TIFF predictor", 2, 0, true, {}},
        {"PNG, no filter", 10, 0, true, {}},
        {"PNG Sub", 11, 1, true, {}},
        {"PNG Up", 12, 2, true, {1, 2, 3, 5}},
        {"PNG Average", 13, 3, true, {1}},
        {"PNG Paeth", 14, 4, true, {2, 3}},
        {"PNG optimum", 15, 4, true, {1, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout = Packed(c.packed);
        layout.predictor = c.predictor;
        layout.pngType = c.pngType;
        layout.compress = c.compress;
        ASSERT_TRUE(Open(BuildXrefStreamPdf(Document(), layout))) << m_reader->GetError();
        ASSERT_EQ(m_reader->Sections().size(), 1u);
        EXPECT_TRUE(m_reader->Sections()[0].bXrefStream);
        const int objects = c.packed.empty() ? 7 : 8;
        EXPECT_EQ(m_reader->GetSize(), objects);
        ExpectDocument();
        const PdfXrefEntry* catalog = m_reader->Sections()[0].Find(1);
        ASSERT_NE(catalog, nullptr);
        EXPECT_EQ(catalog->nStreamObject, c.packed.count(1) ? 6 : 0);
        // The stream's dictionary is the trailer.
        EXPECT_NE(FindKey(m_reader->Trailer(), "W"), nullptr);
        EXPECT_NE(FindKey(m_reader->Trailer(), "Info"), nullptr);
    }
}

// Old readers see the table of a hybrid file, in which the packed objects
// are free; this reader sees them through /XRefStm.
TEST_F(XrefStreamReader, HybridFileSeesTheObjectsBehindXRefStm) {
    // The packed objects left out of the table, or listed there as free.
    for (bool listedFree : {false, true}) {
        SCOPED_TRACE(listedFree);
        const std::string bytes =
            pdfstreams::BuildHybridPdf(Document(), {1, 2, 5}, "/Root 1 0 R", listedFree);
        ASSERT_TRUE(Open(bytes)) << m_reader->GetError();
        ASSERT_EQ(m_reader->Sections().size(), 1u);
        EXPECT_FALSE(m_reader->Sections()[0].bXrefStream);
        ExpectDocument();
        EXPECT_EQ(m_reader->Sections()[0].Find(1)->nStreamObject, 6);
        EXPECT_EQ(m_reader->Sections()[0].Find(3)->nStreamObject, 0);
    }
}

// A linearized file's first section may leave /Root to the main section at
// the end of the chain; updates on a stream may be tables and back.
TEST_F(XrefStreamReader, ChainsOfStreamsAndTables) {
    const std::string base = BuildXrefStreamPdf(Document(), Packed());
    std::string updated = pdffixture::AppendUpdate(
        base, {{1, "<< /Type /Catalog /Pages 2 0 R /Lang (fr) >>"}}, "/Info 5 0 R");
    ASSERT_TRUE(Open(updated)) << m_reader->GetError();
    ASSERT_EQ(m_reader->Sections().size(), 2u);
    EXPECT_FALSE(m_reader->Sections()[0].bXrefStream);
    EXPECT_TRUE(m_reader->Sections()[1].bXrefStream);
    const PdfValue* root = FindKey(m_reader->Trailer(), "Root");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Reference()->nObject, 1);
    std::string text;
    CPdfReader::AppendValue(text, *FindKey(m_reader->GetObject(PdfRef{1, 0})->value, "Lang"));
    EXPECT_EQ(text, "(fr)");
    // The packed objects the update did not replace come from the stream.
    EXPECT_NE(m_reader->GetObject(PdfRef{5, 0}), nullptr);
}

// The cross-reference stream replaced by one that `edit` changes; the
// stream is the file's last object, so nothing before it moves.
std::string EditedStream(const std::function<void(std::string&, std::string&)>& edit,
                         Layout layout = Packed()) {
    layout.editXrefStream = edit;
    return BuildXrefStreamPdf(Document(), layout);
}

struct Hostile {
    const char* what;
    std::string bytes;
    const char* found; // what GetError must say
};

TEST(XrefStreamRefusals, HostileCrossReferenceStreamsKeepNoSection) {
    Layout plain = Packed();
    plain.predictor = 1;
    plain.compress = false;
    Layout unpredicted = Packed();
    unpredicted.predictor = 1;
    const std::string good = BuildXrefStreamPdf(Document(), Packed());
    // A table whose /Prev leads to the stream, whose /Prev leads back.
    Layout looped = Packed();
    looped.trailer += " /Prev 0000000000";
    std::string loop = pdffixture::AppendUpdate(BuildXrefStreamPdf(Document(), looped), {});
    const std::string table = std::to_string(loop.rfind("\nxref\r\n") + 1);
    loop.replace(loop.find("/Prev 0000000000") + 6, 10,
                 std::string(10 - table.size(), '0') + table);

    const Hostile cases[] = {
        {"an inflate bomb",
         EditedStream(
             [](std::string&, std::string& data) {
                 data = pdfstreams::Deflate(std::string(65 << 20, '\0'));
             },
             unpredicted),
         "inflates to more than 67108864 bytes"},
        {"/W of zero bytes", EditedStream(InDict("/W [1 4 2]", "/W [0 0 0]")),
         "/W [0 0 0] is not three field widths"},
        {"/W of 20 bytes", EditedStream(InDict("/W [1 4 2]", "/W [1 20 2]")),
         "/W [1 20 2] is not three field widths"},
        {"/W of two fields", EditedStream(InDict("/W [1 4 2]", "/W [1 4]")),
         "/W [1 4] is not three"},
        {"/Index past /Size", EditedStream(InDict("/W [1 4 2]", "/W [1 4 2] /Index [0 5 6 4]")),
         "/Index lists objects 6 to 9, past its /Size 8"},
        {"/Index of odd length", EditedStream(InDict("/W [1 4 2]", "/W [1 4 2] /Index [0]")),
         "/Index [0] is not pairs"},
        {"no /Size", EditedStream(InDict("/Size 8", "/Sise 8")), "its /Size is missing"},
        {"too few rows", EditedStream(InDict("/Size 8", "/Size 9"), plain),
         "it lists 9 objects of 7 bytes but holds 56 bytes"},
        {"a predictor nobody writes", EditedStream(InDict("/Predictor 12", "/Predictor 3")),
         "predictor 3 is not supported"},
        {"a filter not supported", EditedStream(InDict("/FlateDecode", "/LZWDecode")),
         "the filter /LZWDecode is not supported"},
        {"two filters", EditedStream(InDict("/FlateDecode", "[/ASCIIHexDecode /FlateDecode]")),
         "the filters [/ASCIIHexDecode /FlateDecode] in a row are not supported"},
        {"damaged compressed data",
         EditedStream([](std::string&, std::string& data) { data[0] = '\0'; }),
         "its compressed data is damaged"},
        {"compressed data cut short",
         EditedStream([](std::string&, std::string& data) { data.resize(data.size() / 2); }),
         "its compressed data ends early"},
        {"a PNG filter type that does not exist", EditedStream([](std::string&, std::string& data) {
             std::string rows = std::string(1, '\x07') + std::string(7, '\0');
             data = pdfstreams::Deflate(rows);
         }),
         "the PNG filter type 7"},
        {"rows that end mid-way", EditedStream([](std::string&, std::string& data) {
             data = pdfstreams::Deflate(std::string(9, '\0'));
         }),
         "ends in the middle of a row"},
        {"an object inside an object stream of its own number",
         EditedStream(
             [](std::string&, std::string& data) {
                 // Object 1 listed at index 0 of object stream 1.
                 data.replace(7, 7, pdfstreams::Row(2, 1, 0));
             },
             plain),
         "object 1 is listed inside an object stream of its own number"},
        {"a loop of /Prev between stream and table", loop,
         "the /Prev chain comes back to the section at offset"},
        {"startxref at an object that is no stream",
         pdffixture::WrapFragment("1 0 obj\n<< /Type /Catalog >>\nendobj"),
         "object 1 at offset 9 is no cross-reference stream"},
        {"startxref at a stream of another type",
         EditedStream(InDict("/Type /XRef", "/Type /XObject")), "is no cross-reference stream"},
    };
    ASSERT_NE(good.find("/Predictor 12"), std::string::npos);
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        CPdfReader reader;
        EXPECT_FALSE(reader.Open(WriteTestPdf(home, c.bytes).c_str(), FALSE));
        EXPECT_NE(reader.GetError().find(c.found), std::string::npos) << reader.GetError();
        EXPECT_TRUE(reader.Sections().empty());
        EXPECT_TRUE(reader.Trailer().IsEmpty());
    }
}

// Object streams that cannot be read: the object is not served, and the
// reader says why.
TEST(XrefStreamRefusals, BrokenObjectStreamsServeNothing) {
    auto editObjects = [](std::function<void(std::string&, std::string&)> edit) {
        Layout layout = Packed();
        layout.editObjectStream = std::move(edit);
        return BuildXrefStreamPdf(Document(), layout);
    };
    auto replace = [](std::string from, std::string to) {
        return [from, to](std::string& dict, std::string& contents) {
            std::string& where = dict.find(from) != std::string::npos ? dict : contents;
            const std::size_t at = where.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            where.replace(at, from.size(), to);
        };
    };
    // Object stream 6 listed inside object stream 6's neighbour: a second
    // stream 7 holding nothing, and 6 said to be inside it.
    Layout nested = Packed();
    nested.predictor = 1;
    nested.compress = false;
    nested.editXrefStream = [](std::string&, std::string& data) {
        data.replace(6 * 7, 7, pdfstreams::Row(2, 7, 0));
    };
    const Hostile cases[] = {
        {"/N beyond its header", editObjects(replace("/N 4", "/N 5")),
         "object stream 6: its header before /First"},
        {"/N beyond the limit", editObjects(replace("/N 4", "/N 9999999")), "its /N is missing"},
        {"/First past its end", editObjects(replace("/First ", "/First 9")),
         "its /First is missing or not an offset"},
        {"another object at the index", editObjects(replace("1 0 ", "7 0 ")),
         "index 0 holds object 7, not 1"},
        {"an offset past its end", editObjects([](std::string& dict, std::string& contents) {
             contents.replace(0, 4, "1 99999 ");
             const std::size_t at = dict.find("/First ") + 7;
             dict.replace(at, std::string::npos, std::to_string(std::stoi(dict.substr(at)) + 4));
         }),
         "object 1 is at offset 99999 after /First, past its end"},
        {"no object stream", editObjects(replace("/Type /ObjStm", "/Type /ObjStn")),
         "object stream 6: it is no object stream"},
        {"an object stream inside another", BuildXrefStreamPdf(Document(), nested),
         "object stream 6: it is listed inside object stream 7"},
        {"an object stream that inflates too far",
         editObjects(
             [](std::string&, std::string& contents) { contents += std::string(65 << 20, ' '); }),
         "object stream 6: it inflates to more than 67108864 bytes"},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        CPdfReader reader;
        EXPECT_FALSE(reader.Open(WriteTestPdf(home, c.bytes).c_str(), FALSE));
        ASSERT_EQ(reader.Sections().size(), 1u) << reader.GetError();
        EXPECT_EQ(reader.GetObject(PdfRef{1, 0}), nullptr);
        EXPECT_NE(reader.GetError().find(c.found), std::string::npos) << reader.GetError();
        // Objects of their own are still served.
        EXPECT_NE(reader.GetObject(PdfRef{4, 0}), nullptr);
    }
}

} // namespace
