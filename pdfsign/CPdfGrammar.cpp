/*
 * Parses PDF syntax by recursive descent over the tokens of its CPdfLex. ParseValue tries each
 * value parser in turn, dictionaries and arrays call back into ParseValue for their members, and
 * ParseIndirectObject wraps one value and an optional stream. Backtracking uses the lexer's single
 * mark, which any nested parser overwrites, so each parser restores only before it descends. The
 * depth counter and the exceeded flag are shared by all parsers: NestingScope counts levels, and
 * once the flag is set every enclosing array or dictionary fails instead of reading the rest as
 * something else.
 */
#include "pdfsign/CPdfGrammar.h"

#include <charconv>
#include <cmath>
#include <limits>

// The flag is cleared only on entering the outermost level, so it stays set while the failure
// unwinds, and the next top-level parse starts clean. With kMaxNestingDepth 256, the 257th nested
// '[' sets it, and every scope opened after that is refused too.
CPdfGrammar::NestingScope::NestingScope(CPdfGrammar& grammar) : m_grammar(grammar) {
    if (m_grammar.m_nDepth == 0)
        m_grammar.m_bNestingExceeded = false;
    ++m_grammar.m_nDepth;
    if (m_grammar.m_nDepth > kMaxNestingDepth)
        m_grammar.m_bNestingExceeded = true;
    m_bAllowed = !m_grammar.m_bNestingExceeded;
}

BOOL CPdfGrammar::ParseValue(PdfValue& value) {
    using Parser = BOOL (CPdfGrammar::*)(PdfValue&);
    static constexpr Parser kAlternatives[] = {
        &CPdfGrammar::ParseReference, &CPdfGrammar::ParseNumber,  &CPdfGrammar::ParseDictionary,
        &CPdfGrammar::ParseString,    &CPdfGrammar::ParseBoolean, &CPdfGrammar::ParseNull,
        &CPdfGrammar::ParseName,      &CPdfGrammar::ParseArray,
    };
    // A top-level call starts with a cleared flag, so an earlier too-deep parse cannot fail this
    // one.
    if (m_nDepth == 0)
        m_bNestingExceeded = false;
    // The order matters. Reference comes before number because "1 0 R" starts with an integer, and
    // dictionary comes before string because both start with '<'.
    for (Parser parser : kAlternatives) {
        if ((this->*parser)(value))
            return TRUE;
        // Too deep: the rest of the input is not to be read as anything else.
        if (m_bNestingExceeded) {
            value.Clear();
            return FALSE;
        }
    }
    return FALSE;
}

// Needs exactly three tokens: an integer, another integer and the word R. For example, "12 0 R"
// gives PdfRef{12, 0}. Any other shape restores the mark so that ParseNumber can read the first
// integer.
BOOL CPdfGrammar::ParseReference(PdfValue& value) {
    m_lex.SaveState();
    if (m_lex.GetToken() == CPdfLex::tokInteger) {
        LONG n = CPdfLex::ParseLong(m_lex.GetTokenText());
        if (m_lex.NextToken() == CPdfLex::tokInteger) {
            LONG g = CPdfLex::ParseLong(m_lex.GetTokenText());
            if (m_lex.NextToken() == CPdfLex::tokWord && m_lex.GetTokenText() == "R") {
                m_lex.NextToken();
                value.SetReference(PdfRef{n, g});
                return TRUE;
            }
        }
    }
    m_lex.RestoreState();
    return FALSE;
}

// The lexer splits a number into a sign, a digit run, '.' and a digit run; this joins the parts
// back. "-.5" gives integer "", fraction "5", text "0.5" and the value -0.5, while "3" becomes
// "3.0".
BOOL CPdfGrammar::ParseNumber(PdfValue& value) {
    m_lex.SaveState();
    bool negative = false;
    if (m_lex.GetToken() == CPdfLex::tokPlus || m_lex.GetToken() == CPdfLex::tokMinus) {
        negative = m_lex.GetToken() == CPdfLex::tokMinus;
        m_lex.NextToken();
    }
    std::string integer;
    std::string fraction;
    bool haveInteger = false;
    if (m_lex.GetToken() == CPdfLex::tokInteger) {
        integer = m_lex.GetTokenText();
        haveInteger = true;
        m_lex.NextToken();
    }
    bool haveDot = false;
    if (m_lex.GetToken() == CPdfLex::tokDot) {
        // A dot must be followed by digits, or the whole number is refused and the lexer is
        // restored to the mark.
        if (m_lex.NextToken() != CPdfLex::tokInteger) {
            m_lex.RestoreState();
            return FALSE;
        }
        haveDot = true;
        fraction = m_lex.GetTokenText();
        m_lex.NextToken();
    }
    // A sign alone, with no digits, is not a number.
    if (!haveDot && !haveInteger) {
        m_lex.RestoreState();
        return FALSE;
    }
    // Built from digits only, so the conversion is the same in every locale.
    std::string text =
        (integer.empty() ? "0" : integer) + "." + (fraction.empty() ? "0" : fraction);
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // A number too large for a double is no number this reader can write back.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
        m_lex.RestoreState();
        return FALSE;
    }
    value.SetNumber(negative ? -number : number);
    return TRUE;
}

// The first '<' is checked without a mark. The mark covers only the second token, so a single '<'
// is restored for ParseString to read as a hex string.
BOOL CPdfGrammar::ParseDictionary(PdfValue& value) {
    if (m_lex.GetToken() != CPdfLex::tokLess)
        return FALSE;
    m_lex.SaveState();
    if (m_lex.NextToken() != CPdfLex::tokLess) {
        m_lex.RestoreState();
        return FALSE;
    }
    // The scope starts after both '<' are consumed, and its destructor lowers the depth on every
    // return path.
    NestingScope scope(*this);
    if (!scope.Allowed())
        return FALSE;
    m_lex.NextToken();
    PdfDictionaryPayload& dictionary = value.SetDictionary();
    // Each entry is a name key followed by a value. A key that is not a name, including at the end
    // of input, fails the dictionary.
    while (m_lex.GetToken() != CPdfLex::tokGreater) {
        PdfValue key;
        if (!ParseName(key))
            return FALSE;
        PdfDictEntry entry;
        entry.key = *key.Name();
        // A value that fails for any reason other than depth still keeps its entry, with a cleared
        // value.
        if (!ParseValue(entry.value)) {
            if (m_bNestingExceeded)
                return FALSE;
            entry.value.Clear();
        }
        dictionary.push_back(std::move(entry));
    }
    // The dictionary must close with two '>' tokens; a '>' followed by anything else fails it.
    if (m_lex.NextToken() != CPdfLex::tokGreater)
        return FALSE;
    m_lex.NextToken();
    return TRUE;
}

// NextToken has already read one byte past the '(' or '<', so the string reader starts on the
// string's first byte.
BOOL CPdfGrammar::ParseString(PdfValue& value) {
    if (m_lex.GetToken() == CPdfLex::tokOpenParen)
        m_lex.ReadLiteralString();
    else if (m_lex.GetToken() == CPdfLex::tokLess)
        m_lex.ReadHexString();
    else
        return FALSE;
    value.SetString(m_lex.GetTokenText());
    m_lex.NextToken();
    return TRUE;
}

// Keywords are matched regardless of case, so "True" is also read as true.
BOOL CPdfGrammar::ParseBoolean(PdfValue& value) {
    int token = m_lex.GetToken();
    if (token != CPdfLex::tokTrue && token != CPdfLex::tokFalse)
        return FALSE;
    m_lex.NextToken();
    value.SetBoolean(token == CPdfLex::tokTrue);
    return TRUE;
}

BOOL CPdfGrammar::ParseNull(PdfValue& value) {
    // Unlike true and false, null is compared case-sensitively: "NULL" is an ordinary word and not
    // a null.
    if (m_lex.GetToken() != CPdfLex::tokWord || m_lex.GetTokenText() != "null")
        return FALSE;
    m_lex.NextToken();
    value.SetNull();
    return TRUE;
}

BOOL CPdfGrammar::ParseName(PdfValue& value) {
    if (m_lex.GetToken() != CPdfLex::tokSlash)
        return FALSE;
    // The name is read without skipping white space, so "/ x" gives an empty name.
    m_lex.NextToken(TRUE);
    value.SetName(m_lex.GetTokenText());
    m_lex.NextToken();
    return TRUE;
}

// An element that fails ends the array early without an error unless the depth was exceeded. The
// token that stopped it, whether ']' or something else, is then consumed.
BOOL CPdfGrammar::ParseArray(PdfValue& value) {
    if (m_lex.GetToken() != CPdfLex::tokOpenBracket)
        return FALSE;
    NestingScope scope(*this);
    if (!scope.Allowed())
        return FALSE;
    m_lex.NextToken();
    PdfArrayPayload& array = value.SetArray();
    while (m_lex.GetToken() != CPdfLex::tokCloseBracket) {
        PdfValue element;
        if (!ParseValue(element)) {
            if (m_bNestingExceeded)
                return FALSE;
            break;
        }
        array.push_back(std::move(element));
    }
    m_lex.NextToken();
    return TRUE;
}

// There is no backtracking here: after a failure the lexer may already be past the object and
// generation numbers.
BOOL CPdfGrammar::ParseIndirectObject(PdfObject& object) {
    if (m_lex.GetToken() != CPdfLex::tokInteger)
        return FALSE;
    LONG n = CPdfLex::ParseLong(m_lex.GetTokenText());
    if (m_lex.NextToken() != CPdfLex::tokInteger)
        return FALSE;
    LONG g = CPdfLex::ParseLong(m_lex.GetTokenText());
    if (m_lex.NextToken() != CPdfLex::tokObj)
        return FALSE;
    m_lex.NextToken();
    object.nObject = n;
    object.nGeneration = g;
    if (!ParseValue(object.value))
        return FALSE;
    // The result is ignored because an object without a stream goes straight on to the endobj
    // check.
    ParseStream(object);
    if (m_lex.GetToken() != CPdfLex::tokEndObj)
        return FALSE;
    m_lex.NextToken();
    return TRUE;
}

BOOL CPdfGrammar::ParseStream(PdfObject& object) {
    if (m_lex.GetToken() != CPdfLex::tokStream)
        return FALSE;
    OwnedGlobalBlock data(m_lex.ReadStreamData());
    // Without its "endstream" the stream is left unread and the lexer stays
    // on the keyword, so the object fails at its endobj check.
    if (!data)
        return FALSE;
    object.streamData = std::move(data);
    // The current byte is already the one after "endstream", so this reads the next token,
    // normally endobj.
    m_lex.NextToken();
    return TRUE;
}

BOOL CPdfGrammar::ParseXref(PdfSection& section) {
    if (m_lex.GetToken() != CPdfLex::tokXref)
        return FALSE;
    m_lex.NextToken();
    // Each entry needs at least six bytes of the file: a count beyond what
    // the file can hold is cut by the token checks below, never allocated.
    while (m_lex.GetToken() == CPdfLex::tokInteger) {
        const LONG first = CPdfLex::ParseLong(m_lex.GetTokenText());
        if (m_lex.NextToken() != CPdfLex::tokInteger)
            return FALSE;
        const LONG count = CPdfLex::ParseLong(m_lex.GetTokenText());
        // The sum is checked in 64 bits so that it cannot overflow. For example, first 2147483600
        // with count 100 would give object numbers past LONG's maximum and is refused.
        if (static_cast<LONGLONG>(first) + count > std::numeric_limits<LONG>::max())
            return FALSE;
        m_lex.NextToken();
        for (LONG i = 0; i < count; ++i) {
            if (m_lex.GetToken() != CPdfLex::tokInteger)
                return FALSE;
            PdfXrefEntry entry;
            entry.nOffset = CPdfLex::ParseLong(m_lex.GetTokenText());
            if (m_lex.NextToken() != CPdfLex::tokInteger)
                return FALSE;
            entry.nGeneration = CPdfLex::ParseLong(m_lex.GetTokenText());
            if (m_lex.NextToken() != CPdfLex::tokWord)
                return FALSE;
            // Any word other than "n", normally "f", marks the entry as free.
            entry.bInUse = m_lex.GetTokenText() == "n";
            section.entries.emplace(first + i, entry);
            m_lex.NextToken();
        }
    }
    // The loop stops at the first token that is not an integer, which is left current for the
    // caller.
    return TRUE;
}
