/*
 * Exercises CPdfLex over small PDFs that WriteTestPdf puts in a temporary home. Most are built by
 * pdffixture::WrapFragment, so the fragment's first token is current after Open and the wrapper's
 * tail follows the fragment. Tests read with GetToken and GetTokenText and advance with NextToken.
 * They switch to name mode with NextToken(TRUE) after a slash, and call ReadLiteralString,
 * ReadHexString or ReadStreamData only on the token that opens that body. Other tests cover what
 * Open accepts as header and tail, where SeekTo lands, a missing file and ReadTokenBackward.
 */
#include "pdfsign/CPdfLex.h"

#include "PdfFixture.h"
#include "PdfTestFiles.h"
#include "platform/CFileException.h"
#include "platform/GlobalMemory.h"
#include "tests/support/BlockBytes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using Tok = std::pair<int, std::string>;

// Members are destroyed in reverse order, so m_lex goes before the temporary home that holds its
// file.
class PdfLexTest : public ::testing::Test {
protected:
    // Opens a valid file whose first token is the fragment's.
    CPdfLex& LexFragment(const std::string& fragment) {
        std::string path = WriteTestPdf(m_home, pdffixture::WrapFragment(fragment));
        EXPECT_TRUE(m_lex.Open(path.c_str(), FALSE));
        return m_lex;
    }

    TempHome m_home;
    CPdfLex m_lex;
};

struct TokenCase {
    std::string fragment;
    std::vector<Tok> tokens;
};

TEST_F(PdfLexTest, NormalModeTokens) {
    // Codes are raw integers; the named constants in the name-mode test fix 1 as tokWord and 15 as
    // tokSlash. Keywords match in any case ("XRef", "xref" and "XREF" all give 6), while
    // endstream, null and R are plain words here. A number splits at '.', '+' and '-' ("0.5" gives
    // three tokens), and digits followed by letters make one word. Bytes above 0x7F, braces and
    // form feed are word bytes, while NUL, tab, CR and LF separate tokens.
    const TokenCase cases[] = {
        {"XRef xref XREF", {{CPdfLex::tokXref, "XRef"}, {6, "xref"}, {6, "XREF"}}},
        {"trailer startxref obj endobj True FALSE stream PDF eof endofstream",
         {{7, "trailer"},
          {8, "startxref"},
          {9, "obj"},
          {10, "endobj"},
          {11, "True"},
          {12, "FALSE"},
          {13, "stream"},
          {4, "PDF"},
          {0, "eof"},
          {14, "endofstream"}}},
        {"endstream null R n f", {{1, "endstream"}, {1, "null"}, {1, "R"}, {1, "n"}, {1, "f"}}},
        {"0.5 +7 -3", {{3, "0"}, {18, ""}, {3, "5"}, {16, ""}, {3, "7"}, {17, ""}, {3, "3"}}},
        {"/Type/Page", {{15, ""}, {1, "Type"}, {15, ""}, {1, "Page"}}},
        {"<<>>[]()",
         {{19, ""}, {19, ""}, {20, ""}, {20, ""}, {21, ""}, {22, ""}, {23, ""}, {24, ""}}},
        {"0 R 12abc", {{3, "0"}, {1, "R"}, {1, "12abc"}}},
        {"\xE9t\xE9 {x} \f", {{1, "\xE9t\xE9"}, {1, "{x}"}, {1, "\f"}}},
        // Comments run to the end of the line and separate tokens.
        {"1%comment 2 3\r4 % another\n5", {{3, "1"}, {3, "4"}, {3, "5"}}},
        {std::string("\0\t12\r\n", 6), {{3, "12"}}},
    };
    for (const TokenCase& c : cases) {
        TempHome home;
        CPdfLex lex;
        std::string path = WriteTestPdf(home, pdffixture::WrapFragment(c.fragment));
        ASSERT_TRUE(lex.Open(path.c_str(), FALSE)) << c.fragment;
        std::vector<Tok> got;
        // Reads exactly as many tokens as the case lists, recording each before advancing, so the
        // lexer then sits on the first token after the fragment.
        for (std::size_t i = 0; i < c.tokens.size(); ++i) {
            got.emplace_back(lex.GetToken(), lex.GetTokenText());
            lex.NextToken();
        }
        EXPECT_EQ(got, c.tokens) << c.fragment;
        // The wrapper's tail follows the fragment.
        EXPECT_EQ(lex.GetToken(), CPdfLex::tokStartXref) << c.fragment;
    }
}

TEST_F(PdfLexTest, NameModeKeepsSignsDotsAndDigits) {
    // NextToken(TRUE) keeps '.', '-', '+' and digits inside a name and leaves "#20" undecoded, yet
    // still stops at '('; the string after it is consumed before going on. A '/' before a comment
    // reads like one before white space.
    CPdfLex& lex = LexFragment("/A.b-c+1(x) /\xC3\xA9#20 / x /%c\n");
    ASSERT_EQ(lex.GetToken(), CPdfLex::tokSlash);
    EXPECT_EQ(lex.NextToken(TRUE), CPdfLex::tokWord);
    EXPECT_EQ(lex.GetTokenText(), "A.b-c+1");
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokOpenParen);
    lex.ReadLiteralString();
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokSlash);
    lex.NextToken(TRUE);
    EXPECT_EQ(lex.GetTokenText(), "\xC3\xA9#20");
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokSlash);
    // An empty name: the white space after '/' is the token.
    EXPECT_EQ(lex.NextToken(TRUE), CPdfLex::tokSpace);
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokWord);
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokSlash);
    EXPECT_EQ(lex.NextToken(TRUE), CPdfLex::tokSpace);
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokStartXref);
}

struct StringCase {
    const char* fragment;
    std::string bytes;
};

TEST_F(PdfLexTest, StringBodiesDecode) {
    // An unknown escape keeps just the character ("\q" gives "q"), and octal takes at most three
    // digits ("\0612" is '1' then '2'). A backslash before a line end joins the lines, and a bare
    // CR LF, CR or LF becomes LF. Hex strings skip white space, take either case and pad an odd
    // last digit with 0: "<414>" gives 0x41 0x40, "A@".
    const StringCase cases[] = {
        {"(a(b)c)", "a(b)c"},
        {"(x\\)y)", "x)y"},
        {"(1\\t2\\n\\r\\b\\f)", "1\t2\n\r\b\f"},
        {"(\\\\ \\( \\q)", "\\ ( q"},
        {"(\\101\\0612\\7\\1234)", std::string("A12\x07S4")},
        {"(\\0)", std::string(1, '\0')},
        {"(a\\\r\nb\\\nc)", "abc"},
        {"(a\r\nb\rc\nd)", "a\nb\nc\nd"},
        {"()", ""},
        {"<48656C6C6F>", "Hello"},
        {"<414>", "A@"},
        {"<>", ""},
        {"<48 65\r\n6c 6C\t6f>", "Hello"},
        {"<7f80FF00>", std::string("\x7F\x80\xFF\0", 4)},
    };
    for (const StringCase& c : cases) {
        TempHome home;
        CPdfLex lex;
        // The trailing " 5" checks that the lexer resumes right after the closing delimiter.
        std::string path =
            WriteTestPdf(home, pdffixture::WrapFragment(std::string(c.fragment) + " 5"));
        ASSERT_TRUE(lex.Open(path.c_str(), FALSE));
        if (lex.GetToken() == CPdfLex::tokOpenParen)
            lex.ReadLiteralString();
        else
            lex.ReadHexString();
        EXPECT_EQ(lex.GetTokenText(), c.bytes) << c.fragment;
        EXPECT_EQ(lex.NextToken(), CPdfLex::tokInteger) << c.fragment;
        EXPECT_EQ(lex.GetTokenText(), "5") << c.fragment;
    }
}

TEST_F(PdfLexTest, StreamDataRunsToEndstreamWithItsLineEnd) {
    // Data begins after the single line end that follows "stream" and runs to the first
    // "endstream" spelled in exactly that case, keeping the line end before it. So a second CR LF,
    // a partial "endstr" and "ENDSTREAM" all stay in the data.
    const StringCase cases[] = {
        {"stream\r\nABC\r\nendstream\r\nendobj", "ABC\r\n"},
        {"stream\nA\rB\nendstream endobj", "A\rB\n"},
        {"stream\nendstream endobj", ""},
        {"stream\r\n\r\nxendstrendstream endobj", "\r\nxendstr"},
        {"stream\nENDSTREAM endstream endobj", "ENDSTREAM "},
    };
    for (const StringCase& c : cases) {
        // From a file, and from the same bytes in memory (an object stream's).
        for (bool memory : {false, true}) {
            TempHome home;
            CPdfLex lex;
            if (memory) {
                lex.OpenMemory(std::string(c.fragment) + " ");
                // Places the lexer on the first token of the memory bytes before GetToken is
                // checked.
                lex.SeekTo(0);
            } else {
                std::string path = WriteTestPdf(home, pdffixture::WrapFragment(c.fragment));
                ASSERT_TRUE(lex.Open(path.c_str(), FALSE));
            }
            ASSERT_EQ(lex.GetToken(), CPdfLex::tokStream);
            // The caller owns the returned block and frees it with GlobalFree.
            HGLOBAL block = lex.ReadStreamData();
            ASSERT_NE(block, nullptr) << c.fragment;
            EXPECT_EQ(BlockBytes(block), c.bytes) << c.fragment;
            GlobalFree(block);
            EXPECT_EQ(lex.NextToken(), CPdfLex::tokEndObj) << c.fragment;
        }
    }
}

TEST_F(PdfLexTest, StreamWithoutEndstreamStopsAtEndOfFile) {
    TempHome home;
    CPdfLex lex;
    // The tail is valid, so the lexer opens; the stream never ends.
    std::string path = WriteTestPdf(home, "%PDF-1.4\nstream\nabc endstrea\nstartxref\n9\n%%EOF");
    ASSERT_TRUE(lex.Open(path.c_str(), FALSE));
    ASSERT_EQ(lex.GetToken(), CPdfLex::tokStream);
    // With no "endstream" before the end, no block comes back and the lexer is left at the end of
    // the file.
    EXPECT_EQ(lex.ReadStreamData(), nullptr);
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokEof);
}

struct TailCase {
    std::string bytes;
    BOOL opens;
    LONG startxref;
};

TEST(PdfLexTail, HeaderAndTail) {
    // Open needs "%PDF-" first, a lowercase "startxref" and an exact "%%EOF" followed only by
    // white space, however long. A 0x1A or "-junk" after "%%EOF" refuses the file. A non-numeric
    // offset opens as 0, and one too large for LONG is clamped to 2147483647.
    const TailCase cases[] = {
        {"%PDF-1.4\nstartxref\n1234\n%%EOF\r\n", TRUE, 1234},
        {"%PDF-1.7 x startxref 9 %%EOF  \r\n\t\n  ", TRUE, 9},
        {"%PDF-\nstartxref\n1234\n%%EOF\r\n\x1A", FALSE, 0},
        {"%PDF-\nstartxref\n1234\n%%EOF-junk\n", FALSE, 0},
        {"%PDF-\nSTARTXREF\n1234\n%%EOF\n", FALSE, 0},
        {"%PDF-\nstartxref\n1234\n%%eof\n", FALSE, 0},
        {"%PDF1.4\nstartxref\n1234\n%%EOF\n", FALSE, 0},
        {"%PDF", FALSE, 0},
        {"", FALSE, 0},
        {"%PDF-\nstartxref\nabc\n%%EOF\n", TRUE, 0},
        {"%PDF-\nstartxref\n99999999999999999999\n%%EOF\n", TRUE, 2147483647},
        {"%PDF-1.0 startxref 5 %%EOF", TRUE, 5},
        {std::string("%PDF-1.0 startxref 5 %%EOF") + std::string(100000, ' '), TRUE, 5},
        {"%PDF-1.4\n" + std::string(5000, 'x') + "\n5\n%%EOF", FALSE, 0},
    };
    for (const TailCase& c : cases) {
        TempHome home;
        CPdfLex lex;
        std::string path = WriteTestPdf(home, c.bytes);
        EXPECT_EQ(lex.Open(path.c_str(), FALSE), c.opens) << c.bytes.substr(0, 60);
        if (c.opens) {
            EXPECT_EQ(lex.GetStartXref(), c.startxref) << c.bytes.substr(0, 60);
        }
    }
}

TEST(PdfLexTail, StartxrefPositionsOnFirstTokenThere) {
    TempHome home;
    CPdfLex lex;
    std::string bytes = "%PDF-1.4\n1 0 obj\nxref\n0 1\nstartxref\n17\n%%EOF\n";
    std::string path = WriteTestPdf(home, bytes);
    ASSERT_TRUE(lex.Open(path.c_str(), FALSE));
    // Open lands on the token at the startxref offset: 17 is the length of "%PDF-1.4\n1 0 obj\n".
    // Offset 9 is just past the header line, on "1 0 obj".
    EXPECT_EQ(lex.GetToken(), CPdfLex::tokXref);
    // Offsets outside the file read as the end.
    EXPECT_EQ(lex.SeekTo(-1), CPdfLex::tokEof);
    EXPECT_EQ(lex.SeekTo(static_cast<LONGLONG>(bytes.size())), CPdfLex::tokEof);
    EXPECT_EQ(lex.SeekTo(9), CPdfLex::tokInteger);
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokInteger);
    EXPECT_EQ(lex.NextToken(), CPdfLex::tokObj);
}

TEST(PdfLexTail, MissingFileThrowsTheOpenError) {
    TempHome home;
    CPdfLex lex;
    std::string path = home.Tmp() + "/missing.pdf";
    // A missing file is thrown as CFileException with cause fileNotFound, not returned as FALSE.
    try {
        lex.Open(path.c_str(), FALSE);
        FAIL() << "no exception";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
    }
}

TEST(PdfLexBackward, ReadsWhiteSpaceDelimitedTokensTowardsTheStart) {
    TempHome home;
    CPdfLex lex;
    // Not a PDF: Open stops after the five header bytes, just after "cd".
    std::string path = WriteTestPdf(home, "ab cd (e) f");
    EXPECT_FALSE(lex.Open(path.c_str(), FALSE));
    // Reading backward from offset 5 returns "cd" and leaves the position at 2, the space before
    // it. Reading "ab" leaves 0, and at the start an empty string comes back.
    EXPECT_EQ(lex.ReadTokenBackward(), "cd");
    EXPECT_EQ(lex.GetPosition(), 2u);
    EXPECT_EQ(lex.ReadTokenBackward(), "ab");
    EXPECT_EQ(lex.GetPosition(), 0u);
    EXPECT_EQ(lex.ReadTokenBackward(), "");
}

} // namespace
