#include "pdfsign/CPdfReader.h"

#include "platform/CInvalidArgException.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace {

const PdfValue kNoTrailer;

} // namespace

bool CPdfReader::ReadSection(PdfSection& section) {
    CPdfLex& lex = GetLex();
    if (!m_grammar.ParseXref(section))
        return false;
    if (lex.GetToken() != CPdfLex::tokTrailer)
        return false;
    lex.NextToken();
    if (!m_grammar.ParseDictionary(section.trailer))
        return false;
    return lex.GetToken() == CPdfLex::tokStartXref;
}

bool CPdfReader::ReadSections() {
    CPdfLex& lex = GetLex();
    LONGLONG offset = lex.GetStartXref();
    // Each section is read once: a /Prev chain that comes back to a section
    // already read is refused instead of followed for ever.
    std::set<LONGLONG> visited;
    for (;;) {
        if (offset < 0 || static_cast<ULONGLONG>(offset) >= lex.GetFileLength() ||
            !visited.insert(offset).second)
            return false;
        PdfSection& section = m_sections.emplace_back();
        section.nOffset = offset;
        lex.SeekTo(offset);
        if (!ReadSection(section))
            return false;
        const PdfValue* prev = ::FindKey(section.trailer, "Prev");
        if (!prev)
            return true;
        const double* number = prev->Number();
        if (!number || *number < 0 || *number > std::numeric_limits<LONG>::max() ||
            *number != std::floor(*number))
            return false;
        offset = static_cast<LONGLONG>(*number);
    }
}

BOOL CPdfReader::Open(const char* path, BOOL bWrite) {
    CPdfLex& lex = GetLex();
    if (!lex.Open(path, bWrite))
        return FALSE;
    if (!ReadSections()) {
        m_sections.clear();
        return FALSE;
    }

    // Numbers listed by any section count, whatever /Size says, so that new
    // objects never take the number of one that exists.
    LONGLONG size = 0;
    if (const PdfValue* sizeValue = ::FindKey(Trailer(), "Size")) {
        const double* number = sizeValue->Number();
        if (number && *number > 0 && *number <= std::numeric_limits<LONG>::max())
            size = static_cast<LONGLONG>(*number);
    }
    for (const PdfSection& section : m_sections) {
        if (!section.entries.empty())
            size = std::max<LONGLONG>(size, section.entries.rbegin()->first + 1LL);
    }
    m_nSize = static_cast<LONG>(std::min<LONGLONG>(size, std::numeric_limits<LONG>::max()));

    const PdfValue* root = ::FindKey(Trailer(), "Root");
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

const PdfValue& CPdfReader::Trailer() const {
    return m_sections.empty() ? kNoTrailer : m_sections.front().trailer;
}

PdfObject* CPdfReader::GetObject(const PdfRef& ref) {
    if (ref.nObject < 0 || ref.nObject >= m_nSize)
        throw CInvalidArgException("object " + std::to_string(ref.nObject) +
                                   " is outside the document's " + std::to_string(m_nSize) +
                                   " object numbers");
    auto cached = m_objects.find(ref.nObject);
    if (cached != m_objects.end())
        return cached->second.get();

    const PdfXrefEntry* entry = nullptr;
    for (const PdfSection& section : m_sections) {
        if ((entry = section.Find(ref.nObject)) != nullptr)
            break;
    }
    if (!entry || !entry->bInUse)
        return nullptr;
    CPdfLex& lex = GetLex();
    if (entry->nOffset < 0 || static_cast<ULONGLONG>(entry->nOffset) >= lex.GetFileLength())
        return nullptr;
    auto object = std::make_unique<PdfObject>();
    lex.SeekTo(entry->nOffset);
    // An object found under another number is not this one: written back
    // under this number it would replace the wrong object.
    if (!m_grammar.ParseIndirectObject(*object) || object->nObject != ref.nObject)
        return nullptr;
    PdfObject* result = object.get();
    m_objects.emplace(ref.nObject, std::move(object));
    return result;
}

const PdfValue* CPdfReader::FindKey(const PdfDictionaryPayload& dictionary,
                                    const std::string& key) const {
    return ::FindKey(dictionary, key);
}

const PdfValue* CPdfReader::Resolve(const PdfValue& value) {
    const PdfRef* ref = value.Reference();
    if (!ref)
        return &value;
    if (ref->nObject < 0 || ref->nObject >= m_nSize)
        return nullptr;
    PdfObject* object = GetObject(*ref);
    return object ? &object->value : nullptr;
}

const PdfDictionaryPayload* CPdfReader::ResolveDictionary(const PdfValue& value) {
    const PdfValue* resolved = Resolve(value);
    return resolved ? resolved->Dictionary() : nullptr;
}

const PdfArrayPayload* CPdfReader::ResolveArray(const PdfValue& value) {
    const PdfValue* resolved = Resolve(value);
    return resolved ? resolved->Array() : nullptr;
}

BOOL CPdfReader::FindFirstPage(const PdfDictionaryPayload& pages, PdfRef& page, bool& bFound) {
    bFound = false;
    // The path from the root: each node's kids and the next kid to visit.
    struct Level {
        const PdfArrayPayload* kids;
        std::size_t next;
        LONG nObject;
    };
    const PdfValue* rootKids = FindKey(pages, "Kids");
    const PdfArrayPayload* kids = rootKids ? ResolveArray(*rootKids) : nullptr;
    if (!kids)
        return FALSE;
    std::vector<Level> path{{kids, 0, -1}};
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next >= level.kids->size()) {
            path.pop_back();
            continue;
        }
        const PdfRef* ref = (*level.kids)[level.next++].Reference();
        if (!ref)
            return FALSE;
        for (const Level& above : path) {
            if (above.nObject == ref->nObject)
                return FALSE;
        }
        const PdfDictionaryPayload* node = ResolveDictionary((*level.kids)[level.next - 1]);
        if (!node)
            return FALSE;
        const PdfValue* nodeKids = FindKey(*node, "Kids");
        if (!nodeKids) {
            page = *ref;
            bFound = true;
            return TRUE;
        }
        const PdfArrayPayload* below = ResolveArray(*nodeKids);
        if (!below || path.size() >= static_cast<std::size_t>(kMaxPageTreeDepth))
            return FALSE;
        path.push_back(Level{below, 0, ref->nObject});
    }
    return TRUE;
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
    // Six decimals, as printf's %f writes them, in any locale; as many as it
    // takes when six would change the number (a page box of 595.2755905 must
    // stay where it was).
    std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed, 6);
    double back = 0;
    if (result.ec == std::errc() && std::from_chars(buffer, result.ptr, back).ec == std::errc() &&
        back != number)
        result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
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
        // A key whose value could not be read has no value to write.
        if (entry.value.IsEmpty())
            continue;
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
    case pdfNull:
        out += "null";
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

void CPdfReader::AppendChangedDictionary(
    std::string& out, const PdfDictionaryPayload& dictionary,
    const std::vector<std::pair<std::string, std::string>>& changes) {
    std::vector<bool> written(changes.size(), false);
    out += "<<";
    for (const PdfDictEntry& entry : dictionary) {
        std::size_t k = 0;
        while (k < changes.size() && changes[k].first != entry.key)
            ++k;
        if (k == changes.size()) {
            if (entry.value.IsEmpty())
                continue;
            out += '/' + entry.key + ' ';
            AppendValue(out, entry.value);
            out += ' ';
        } else if (!written[k]) {
            out += '/' + entry.key + ' ' + changes[k].second + ' ';
            written[k] = true;
        }
    }
    bool first = true;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        if (written[k])
            continue;
        if (!first)
            out += ' ';
        out += '/' + changes[k].first + ' ' + changes[k].second;
        first = false;
    }
    out += ">>";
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
