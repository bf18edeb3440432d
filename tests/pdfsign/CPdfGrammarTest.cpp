/*
 * Checks the PDF grammar on small fragments. Each fragment is wrapped into a test PDF in a
 * temporary home, and the grammar's lexer opens that file positioned on the fragment's first
 * token. The tests call ParseValue, ParseIndirectObject or ParseXref, then compare the result as
 * text written by CPdfReader::AppendValue, along with the token the lexer is left on. The nesting
 * tests also check that a deep failure sets NestingExceeded and that a parse after a seek starts
 * with it cleared.
 */
#include "pdfsign/CPdfGrammar.h"
#include "pdfsign/CPdfReader.h"

#include "PdfFixture.h"
#include "PdfTestFiles.h"
#include "platform/GlobalMemory.h"

#include <gtest/gtest.h>

namespace {

// A grammar whose lexer sits on the first token of a fragment.
class FragmentGrammar {
public:
    explicit FragmentGrammar(const std::string& fragment) {
        std::string path = WriteTestPdf(m_home, pdffixture::WrapFragment(fragment));
        // The result is kept so each test can assert the file opened before parsing.
        m_bOpened = m_grammar.GetLex().Open(path.c_str(), FALSE);
    }
    CPdfGrammar& operator*() { return m_grammar; }
    CPdfGrammar* operator->() { return &m_grammar; }
    bool Opened() const { return m_bOpened; }

private:
    // m_home is declared before m_grammar, so the grammar and its open file are destroyed before
    // the temporary home is removed.
    TempHome m_home;
    CPdfGrammar m_grammar;
    bool m_bOpened = false;
};

std::string Text(const PdfValue& value) {
    std::string out;
    CPdfReader::AppendValue(out, value);
    return out;
}

struct ValueCase {
    std::string fragment;
    BOOL parses;
    std::string written; // the value as WriteValue writes it
    std::string next;    // the token text the lexer is left on
};

TEST(PdfGrammar, ValuesParseAndWriteBack) {
    // "nullx" is one token, not null. Sign and point may stand apart, so "5 . 25" gives 5.25 and
    // "- 5" gives -5, but "5." fails. Without R, "12 0" yields only 12. Whole reals are written
    // without decimals ("3.0" becomes "3"); others get six. Keywords ignore case, so "FALSE" is
    // false. In the last row, "startxref" comes from the fixture's wrapping.
    const ValueCase cases[] = {
        {"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 595 842] >> x", TRUE,
         "<</Type /Page /Parent 3 0 R /MediaBox [0 0 595 842 ] >>", "x"},
        {"[1 2 null 3] x", TRUE, "[1 2 null 3 ]", "x"},
        {"<< /A null >> x", TRUE, "<</A null >>", "x"},
        {"[3 0 R /XYZ null null 0] x", TRUE, "[3 0 R /XYZ null null 0 ]", "x"},
        {"nullx x", FALSE, "", "nullx"},
        {"0.05 x", TRUE, "0.050000", "x"},
        {"-.5 x", TRUE, "-0.500000", "x"},
        {"+7 x", TRUE, "7", "x"},
        {"7 x", TRUE, "7", "x"},
        {"5 . 25 x", TRUE, "5.250000", "x"},
        {"- 5 x", TRUE, "-5", "x"},
        {"5. x", FALSE, "", "5"},
        {"-x", FALSE, "", ""},
        {"2.25 x", TRUE, "2.250000", "x"},
        {"3.0 x", TRUE, "3", "x"},
        {"12 0 R x", TRUE, "12 0 R", "x"},
        {"12 0 x", TRUE, "12", "0"},
        {"<<>> x", TRUE, "<<>>", "x"},
        {"[ ] x", TRUE, "[]", "x"},
        {"[[1] [2 [3]]] x", TRUE, "[[1 ] [2 [3 ] ] ]", "x"},
        {"<48656C6C6F> x", TRUE, "(Hello)", "x"},
        {"(a(b)c) x", TRUE, "(a\\(b\\)c)", "x"},
        {"true false", TRUE, "true", "false"},
        {"FALSE x", TRUE, "false", "x"},
        {"/Name x", TRUE, "/Name", "x"},
        {"<< /A << /B 1 >> /C [/D] >> x", TRUE, "<</A <</B 1 >> /C [/D ] >>", "x"},
        // A value that fails inside a dictionary leaves its entry empty, and
        // a key without a value is not written back.
        {"<< /A 1 /C >> x", TRUE, "<</A 1 >>", "x"},
        {"<< /A 1 > x", FALSE, "", "x"},
        {"<< 1 2 >>", FALSE, "", "1"},
        {"] x", FALSE, "", ""},
        {"null", TRUE, "null", "startxref"},
    };
    for (const ValueCase& c : cases) {
        FragmentGrammar grammar(c.fragment);
        ASSERT_TRUE(grammar.Opened()) << c.fragment;
        PdfValue value;
        EXPECT_EQ(grammar->ParseValue(value), c.parses) << c.fragment;
        if (c.parses) {
            EXPECT_EQ(Text(value), c.written) << c.fragment;
        }
        // An empty next means the lexer position is not checked for that row.
        if (!c.next.empty()) {
            EXPECT_EQ(grammar->GetLex().GetTokenText(), c.next) << c.fragment;
        }
    }
}

TEST(PdfGrammar, NumbersKeepTheirValue) {
    const std::pair<const char*, double> cases[] = {
        {"0.05", 0.05}, {"-.5", -0.5}, {"7", 7.0}, {"-0.0", 0.0}, {"123456789012", 123456789012.0},
    };
    // "-0.0" equals 0.0 under EXPECT_DOUBLE_EQ, and 123456789012, beyond 32-bit range, must be
    // kept exactly.
    for (const auto& [fragment, expected] : cases) {
        FragmentGrammar grammar(fragment);
        PdfValue value;
        ASSERT_TRUE(grammar->ParseValue(value)) << fragment;
        ASSERT_EQ(value.Kind(), pdfNumber);
        EXPECT_DOUBLE_EQ(*value.Number(), expected) << fragment;
    }
    // A number a double cannot hold is no value.
    FragmentGrammar huge(std::string(400, '9'));
    PdfValue value;
    EXPECT_FALSE(huge->ParseValue(value));
}

// Keys match case-sensitively and duplicates are not merged. After FreeValue the value is empty
// and lookups find nothing.
TEST(PdfGrammar, RepeatedKeyKeepsBothEntriesAndFindKeyReturnsTheFirst) {
    FragmentGrammar grammar("<< /Type /A /type /C /Type /B >>");
    PdfValue value;
    ASSERT_TRUE(grammar->ParseValue(value));
    ASSERT_EQ(value.Dictionary()->size(), 3u);
    ASSERT_NE(FindKey(value, "Type"), nullptr);
    EXPECT_EQ(*FindKey(value, "Type")->Name(), "A");
    EXPECT_EQ(*FindKey(value, "type")->Name(), "C");
    EXPECT_EQ(FindKey(value, "TYPE"), nullptr);
    FreeValue(value);
    EXPECT_EQ(value.Kind(), pdfEmpty);
    EXPECT_EQ(FindKey(value, "Type"), nullptr);
}

TEST(PdfGrammar, NestingIsBoundedAndDeepInputFailsWhole) {
    const int limit = CPdfGrammar::kMaxNestingDepth;
    // Builds depth opens, a 1, depth closes and " x"; for example, nested("[", "]", 2) gives
    // "[[1]] x".
    auto nested = [](const std::string& open, const std::string& close, int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += open;
        s += "1";
        for (int i = 0; i < depth; ++i)
            s += close;
        return s + " x";
    };
    {
        FragmentGrammar grammar(nested("[", "]", limit));
        PdfValue value;
        EXPECT_TRUE(grammar->ParseValue(value));
        EXPECT_EQ(grammar->GetLex().GetTokenText(), "x");
    }
    // Each fragment goes past the limit in some form. Mixed "[<</K " adds two levels per step, so
    // limit steps make 2*limit levels. A too-deep value inside a dictionary fails the whole
    // dictionary.
    const std::string deep[] = {
        nested("[", "]", limit + 1),
        nested("<</K ", ">>", limit + 1),
        nested("[<</K ", ">>]", limit),
        nested("[", "]", 100000),
        "<< /A " + nested("[", "]", limit + 1) + " /B 1 >>",
    };
    std::string hexInside;
    for (int i = 0; i < limit; ++i)
        hexInside += "<</K ";
    // Past the limit the second '<' must not be read as a hex string.
    hexInside += "<<00>>";
    for (int i = 0; i < limit; ++i)
        hexInside += ">>";
    std::vector<std::string> fragments(std::begin(deep), std::end(deep));
    fragments.push_back(hexInside);
    for (const std::string& fragment : fragments) {
        // A " [1]" is appended as a second value to parse after the failure.
        FragmentGrammar grammar(fragment + " [1]");
        PdfValue value;
        EXPECT_FALSE(grammar->ParseValue(value)) << fragment.substr(0, 40);
        EXPECT_TRUE(grammar->NestingExceeded());
        // The next parse starts afresh.
        grammar->GetLex().SeekTo(static_cast<LONGLONG>(9 + fragment.size() + 1));
        EXPECT_TRUE(grammar->ParseValue(value));
        EXPECT_FALSE(grammar->NestingExceeded());
        EXPECT_EQ(Text(value), "[1 ]");
    }
}

std::string StreamBytes(const PdfObject& object) {
    HGLOBAL block = object.streamData.get();
    // The block is copied while locked and unlocked afterwards.
    std::string bytes(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
}

TEST(PdfGrammar, IndirectObjects) {
    {
        // The stored stream is "abc\r\n", everything from after the stream line's end up to
        // endstream, not cut to /Length 3.
        FragmentGrammar grammar("7 1 obj << /Length 3 >> stream\r\nabc\r\nendstream endobj x");
        PdfObject object;
        ASSERT_TRUE(grammar->ParseIndirectObject(object));
        EXPECT_EQ(object.nObject, 7);
        EXPECT_EQ(object.nGeneration, 1);
        EXPECT_EQ(Text(object.value), "<</Length 3 >>");
        ASSERT_TRUE(object.streamData);
        EXPECT_EQ(StreamBytes(object), "abc\r\n");
        EXPECT_EQ(grammar->GetLex().GetTokenText(), "x");
    }
    {
        // obj and endobj are matched regardless of letter case.
        FragmentGrammar grammar("3 0 OBJ [1] ENDOBJ");
        PdfObject object;
        ASSERT_TRUE(grammar->ParseIndirectObject(object));
        EXPECT_FALSE(object.streamData);
    }
    // The broken rows lack obj, lack a generation, have no value, have no endobj, leave a stream
    // unterminated, or start with a non-number.
    const char* broken[] = {
        "3 0 [1] endobj",
        "3 obj [1] endobj",
        "3 0 obj endobj",
        "3 0 obj [1] 4",
        "3 0 obj << >> stream\nno end",
        "R 0 obj 1 endobj",
    };
    for (const char* fragment : broken) {
        FragmentGrammar grammar(fragment);
        PdfObject object;
        EXPECT_FALSE(grammar->ParseIndirectObject(object)) << fragment;
    }
}

TEST(PdfGrammar, XrefSubsection) {
    // Each entry has a 10-digit offset, a 5-digit generation and a flag, where f marks the entry
    // as free.
    FragmentGrammar grammar("xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n"
                            "0000000074 00002 n \ntrailer");
    PdfSection section;
    ASSERT_TRUE(grammar->ParseXref(section));
    ASSERT_EQ(section.entries.size(), 3u);
    EXPECT_FALSE(section.entries[0].bInUse);
    EXPECT_EQ(section.entries[0].nGeneration, 65535);
    EXPECT_TRUE(section.entries[1].bInUse);
    EXPECT_EQ(section.entries[1].nOffset, 15);
    EXPECT_EQ(section.entries[2].nOffset, 74);
    EXPECT_EQ(section.entries[2].nGeneration, 2);
    EXPECT_EQ(grammar->GetLex().GetToken(), CPdfLex::tokTrailer);

    // The broken rows miss a count, give a non-number count, run short of entries, use a bad flag,
    // lack the xref keyword, or give a count far beyond the entries present.
    const char* broken[] = {
        "xref 0",         "xref 0 x", "xref\n0 2\n0000000000 65535 f\n",
        "xref 0 1 0 0 1", "trailer",  "xref 0 99999999999 0 0 n",
    };
    for (const char* fragment : broken) {
        FragmentGrammar g(fragment);
        PdfSection s;
        EXPECT_FALSE(g->ParseXref(s)) << fragment;
    }
}

TEST(PdfGrammar, StringsWriteBackAsTheSameBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // The samples cover every byte, unbalanced parentheses, a lone or trailing backslash, CRLF,
    // and text that looks like an octal escape. The NUL-then-digit samples check that the escape
    // written for a NUL does not absorb the digit after it.
    const std::string samples[] = {
        all,
        "(",
        ")",
        "\\",
        "a\\)b(",
        "\r\n",
        "\\101",
        "1\\",
        std::string("\0"
                    "7",
                    2),
        std::string("\0\0012", 3),
    };
    for (const std::string& bytes : samples) {
        PdfValue value;
        value.SetString(bytes);
        // Each value is written, reparsed from a file, and must give back the same bytes with the
        // lexer left on "x".
        FragmentGrammar grammar(Text(value) + " x");
        PdfValue back;
        ASSERT_TRUE(grammar->ParseValue(back));
        ASSERT_EQ(back.Kind(), pdfString);
        EXPECT_EQ(*back.String(), bytes);
        EXPECT_EQ(grammar->GetLex().GetTokenText(), "x");
    }
}

} // namespace
