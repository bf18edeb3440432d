// Recursive-descent parser of PDF values, indirect objects and one
// cross-reference subsection, on the tokens of its own CPdfLex.
//
// Every parser starts on the first token of its construct (the lexer's
// current token) and, on success, leaves the lexer on the first token after
// it. Malformed input is reported by FALSE, never thrown. After a failure the
// lexer is back on the starting token only for ParseReference, ParseNumber and
// a single '<' in ParseDictionary (they backtrack with the lexer's one mark);
// the other parsers may have consumed tokens.
//
// The keyword null is read as a value (office suites write /OpenAction
// [3 0 R /XYZ null null 0]); a cross-reference section is read with all its
// subsections, each entry under the object number its subsection gives it.
//
// Arrays and dictionaries nest at most kMaxNestingDepth deep; deeper input
// fails the outermost construct, so hostile files cannot exhaust the stack.
#pragma once

#include "pdfsign/CPdfLex.h"
#include "pdfsign/PdfObjectModel.h"

class CPdfGrammar {
public:
    // Real files nest a handful of levels; this is far beyond them and far
    // below what the stack bears.
    static constexpr int kMaxNestingDepth = 256;

    CPdfGrammar() = default;
    CPdfGrammar(const CPdfGrammar&) = delete;
    CPdfGrammar& operator=(const CPdfGrammar&) = delete;
    virtual ~CPdfGrammar() = default;

    CPdfLex& GetLex() { return m_lex; }
    const CPdfLex& GetLex() const { return m_lex; }

    // Tries reference, number, dictionary, string, boolean, null, name and
    // array in this order; the first that succeeds gives the value.
    BOOL ParseValue(PdfValue& value);
    BOOL ParseReference(PdfValue& value);
    BOOL ParseNumber(PdfValue& value);
    BOOL ParseDictionary(PdfValue& value);
    BOOL ParseString(PdfValue& value);
    BOOL ParseBoolean(PdfValue& value);
    // The keyword null.
    BOOL ParseNull(PdfValue& value);
    BOOL ParseName(PdfValue& value);
    BOOL ParseArray(PdfValue& value);

    // "n g obj", a value, an optional stream, "endobj".
    BOOL ParseIndirectObject(PdfObject& object);
    // The optional stream part; FALSE (no error) when there is none.
    BOOL ParseStream(PdfObject& object);
    // "xref" and every subsection after it (header and entries), into the
    // section's entries by object number; an object listed twice keeps its
    // first entry. Stops on the first token that begins no subsection
    // (normally "trailer"); FALSE, with the entries read so far kept, when a
    // subsection is cut short or its numbers leave the 32-bit range.
    BOOL ParseXref(PdfSection& section);

    // TRUE when the last outermost array or dictionary was cut off at
    // kMaxNestingDepth.
    bool NestingExceeded() const { return m_bNestingExceeded; }

private:
    // Counts one level of array or dictionary nesting for its scope.
    class NestingScope {
    public:
        explicit NestingScope(CPdfGrammar& grammar);
        ~NestingScope() { --m_grammar.m_nDepth; }
        bool Allowed() const { return m_bAllowed; }

    private:
        CPdfGrammar& m_grammar;
        bool m_bAllowed;
    };

    CPdfLex m_lex;
    int m_nDepth = 0;
    bool m_bNestingExceeded = false;
};
