#include "pdfsign/CPdfReader.h"

#include "platform/CInvalidArgException.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Reads past one further subsection of a table: its header and entries.
// FALSE on anything that is not one; nothing is kept or allocated.
bool SkipXrefSubsection(CPdfLex& lex) {
    if (lex.GetToken() != CPdfLex::tokInteger || lex.NextToken() != CPdfLex::tokInteger)
        return false;
    LONG count = CPdfLex::ParseLong(lex.GetTokenText());
    lex.NextToken();
    for (LONG i = 0; i < count; ++i) {
        if (lex.GetToken() != CPdfLex::tokInteger || lex.NextToken() != CPdfLex::tokInteger ||
            lex.NextToken() != CPdfLex::tokWord)
            return false;
        lex.NextToken();
    }
    return true;
}

} // namespace

BOOL CPdfReader::Open(const char* path, BOOL bWrite) {
    CPdfLex& lex = GetLex();
    if (!lex.Open(path, bWrite))
        return FALSE;

    // Each section is read once: a /Prev chain that comes back to a section
    // already read is refused instead of followed for ever.
    std::set<LONGLONG> visited{lex.GetStartXref()};
    for (;;) {
        if (!m_grammar.ParseXref(m_section))
            return FALSE;
        // An update lists its objects in subsections of their own (the
        // signer's does: its new objects, then the catalog and the page under
        // their numbers). Its entries are dropped when /Prev leads on, so
        // they are only read past; the section kept must be one subsection.
        bool moreSubsections = false;
        while (lex.GetToken() == CPdfLex::tokInteger) {
            if (!SkipXrefSubsection(lex))
                return FALSE;
            moreSubsections = true;
        }
        if (lex.GetToken() != CPdfLex::tokTrailer)
            return FALSE;
        lex.NextToken();
        if (!m_grammar.ParseDictionary(m_section.trailer)) {
            m_section.trailer.Clear();
            return FALSE;
        }
        if (lex.GetToken() != CPdfLex::tokStartXref)
            return FALSE;
        const PdfValue* prev = ::FindKey(m_section.trailer, "Prev");
        if (!prev) {
            // Its entries would be numbered wrongly: no trailer is kept, so
            // the signer refuses the file too.
            if (moreSubsections) {
                m_section.trailer.Clear();
                return FALSE;
            }
            break;
        }
        const double* number = prev->Number();
        if (!number || !(*number >= 0) || *number >= static_cast<double>(lex.GetFileLength()) ||
            *number > std::numeric_limits<LONG>::max())
            return FALSE;
        LONGLONG offset = static_cast<LONG>(*number);
        if (!visited.insert(offset).second)
            return FALSE;
        m_section.Clear();
        lex.SeekTo(offset);
    }

    const PdfValue* root = ::FindKey(m_section.trailer, "Root");
    const PdfDictionaryPayload* catalog = root ? ResolveDictionary(*root) : nullptr;
    if (!catalog || GetType(*catalog) != "CATALOG")
        return FALSE;
    const PdfValue* pagesValue = FindKey(*catalog, "Pages");
    const PdfDictionaryPayload* pages = pagesValue ? ResolveDictionary(*pagesValue) : nullptr;
    if (!pages || GetType(*pages) != "PAGES")
        return FALSE;
    const PdfValue* kidsValue = FindKey(*pages, "Kids");
    const PdfArrayPayload* kids = kidsValue ? kidsValue->Array() : nullptr;
    if (!kids)
        return FALSE;
    for (const PdfValue& kid : *kids) {
        const PdfRef* ref = kid.Reference();
        if (!ref)
            return FALSE;
        m_pages.push_back(ref);
    }
    return TRUE;
}

PdfObject* CPdfReader::GetObject(const PdfRef& ref) {
    if (ref.nObject < 0 || static_cast<std::size_t>(ref.nObject) >= m_section.entries.size())
        throw CInvalidArgException("object " + std::to_string(ref.nObject) +
                                   " is outside the cross-reference table of " +
                                   std::to_string(m_section.entries.size()) + " entries");
    const auto n = static_cast<std::size_t>(ref.nObject);
    const PdfXrefEntry& entry = m_section.entries[n];
    if (!entry.bInUse)
        return nullptr;
    if (n < m_section.objects.size() && m_section.objects[n])
        return m_section.objects[n].get();

    CPdfLex& lex = GetLex();
    if (entry.nOffset < 0 || static_cast<ULONGLONG>(entry.nOffset) >= lex.GetFileLength())
        return nullptr;
    auto object = std::make_unique<PdfObject>();
    lex.SeekTo(entry.nOffset);
    if (!m_grammar.ParseIndirectObject(*object))
        return nullptr;
    if (m_section.objects.size() <= n)
        m_section.objects.resize(n + 1);
    m_section.objects[n] = std::move(object);
    return m_section.objects[n].get();
}

const PdfValue* CPdfReader::FindKey(const PdfDictionaryPayload& dictionary,
                                    const std::string& key) const {
    return ::FindKey(dictionary, key);
}

const PdfDictionaryPayload* CPdfReader::ResolveDictionary(const PdfValue& value) {
    if (const PdfDictionaryPayload* dictionary = value.Dictionary())
        return dictionary;
    const PdfRef* ref = value.Reference();
    if (!ref || ref->nObject < 0 ||
        static_cast<std::size_t>(ref->nObject) >= m_section.entries.size())
        return nullptr;
    PdfObject* object = GetObject(*ref);
    return object ? object->value.Dictionary() : nullptr;
}

std::string CPdfReader::GetType(const PdfDictionaryPayload& dictionary) const {
    const PdfValue* type = FindKey(dictionary, "Type");
    const std::string* name = type ? type->Name() : nullptr;
    return name ? CPdfLex::ToUpperAscii(*name) : std::string();
}

namespace {

void AppendNumber(std::string& out, double number) {
    char buffer[400];
    if (!std::isfinite(number)) {
        out += '0';
        return;
    }
    if (number >= std::numeric_limits<LONG>::min() && number <= std::numeric_limits<LONG>::max()) {
        auto whole = static_cast<LONG>(number);
        if (static_cast<double>(whole) == number) {
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, whole);
            out.append(buffer, end);
            return;
        }
    }
    // Six decimals, as printf's %f writes them, in any locale.
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 6);
    if (error == std::errc())
        out.append(buffer, end);
    else
        out += '0';
}

// Literal string bytes that read back unchanged: backslash and both
// parentheses are escaped, and so is every control byte, since a reader
// turns a raw end of line into LF and other tools stop at a raw NUL.
void AppendString(std::string& out, const std::string& bytes) {
    out += '(';
    for (char c : bytes) {
        switch (c) {
        case '\\':
        case '(':
        case ')':
            out += '\\';
            out += c;
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                out += '\\';
                out += static_cast<char>('0' + ((u >> 6) & 7));
                out += static_cast<char>('0' + ((u >> 3) & 7));
                out += static_cast<char>('0' + (u & 7));
            } else {
                out += c;
            }
            break;
        }
        }
    }
    out += ')';
}

void AppendEntries(std::string& out, const PdfDictionaryPayload& dictionary) {
    for (const PdfDictEntry& entry : dictionary) {
        out += '/';
        out += entry.key;
        out += ' ';
        CPdfReader::AppendValue(out, entry.value);
        out += ' ';
    }
}

} // namespace

void CPdfReader::AppendValue(std::string& out, const PdfValue& value) {
    switch (value.Kind()) {
    case pdfNumber:
        AppendNumber(out, *value.Number());
        break;
    case pdfString:
        AppendString(out, *value.String());
        break;
    case pdfBoolean:
        out += *value.Boolean() ? "true" : "false";
        break;
    case pdfName:
        out += '/';
        out += *value.Name();
        break;
    case pdfArray:
        out += '[';
        for (const PdfValue& element : *value.Array()) {
            AppendValue(out, element);
            out += ' ';
        }
        out += ']';
        break;
    case pdfDictionary:
        out += "<<";
        AppendEntries(out, *value.Dictionary());
        out += ">>";
        break;
    case pdfReference: {
        const PdfRef& ref = *value.Reference();
        out += std::to_string(static_cast<UINT>(ref.nObject));
        out += ' ';
        out += std::to_string(static_cast<UINT>(ref.nGeneration));
        out += " R";
        break;
    }
    default:
        break;
    }
}

void CPdfReader::WriteValue(CFile& file, const PdfValue& value) {
    std::string text;
    AppendValue(text, value);
    if (!text.empty())
        file.Write(text.data(), static_cast<UINT>(text.size()));
}

void CPdfReader::WriteExtendedDictionary(CFile& file, const PdfValue& value,
                                         const std::string& extra) {
    const PdfDictionaryPayload* dictionary = value.Dictionary();
    if (!dictionary)
        return;
    std::string text = "<<";
    AppendEntries(text, *dictionary);
    text += extra;
    text += ">>";
    file.Write(text.data(), static_cast<UINT>(text.size()));
}
