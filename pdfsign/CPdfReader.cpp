/*
 * Reads an existing PDF's cross-reference sections and objects, and writes values back as PDF
 * text. Open follows startxref and each /Prev into m_sections, newest first. It fills in trailer
 * keys that the newest trailer lacks, derives the object-number bound m_nSize, sets up decryption
 * when /Encrypt is present, and requires a catalog and a page tree whose /Kids are references.
 * GetObject then looks numbers up through the sections in that order, reading plain objects at
 * their offsets or compressed ones through cached object streams, and keeps every object it reads
 * in m_objects. The Append and Write helpers turn values into text for the appended update.
 */
#include "pdfsign/CPdfReader.h"

#include "pdfsign/CPDFException.h"
#include "pdfsign/CPdfStreamDecoder.h"
#include "pdfsign/CPdfXrefStream.h"
#include "platform/CInvalidArgException.h"
#include "platform/CMemoryException.h"
#include "platform/GlobalMemory.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Returned by Trailer before any section is read, so callers always get a reference.
const PdfValue kNoTrailer;

std::string OffsetText(LONGLONG offset) {
    return std::to_string(offset);
}

// Strings as a plain object numbered `nObject` stores them.
void EncryptStrings(PdfValue& value, const CPdfSecurity& security, LONG nObject) {
    // Recurses through arrays and dictionaries and encrypts each string with generation 0; names,
    // numbers and references stay as they are.
    if (const std::string* text = value.String()) {
        value.SetString(security.EncryptString(*text, nObject, 0));
    } else if (PdfArrayPayload* array = value.Array()) {
        for (PdfValue& element : *array)
            EncryptStrings(element, security, nObject);
    } else if (PdfDictionaryPayload* dictionary = value.Dictionary()) {
        for (PdfDictEntry& entry : *dictionary)
            EncryptStrings(entry.value, security, nObject);
    }
}

} // namespace

CPdfReader::CPdfReader() = default;
CPdfReader::~CPdfReader() = default;

bool CPdfReader::ReadSection(PdfSection& section, LONGLONG offset) {
    CPdfLex& lex = GetLex();
    section.nOffset = offset;
    // A section starts either with the keyword xref (a table) or with an integer, the object
    // number in a cross-reference stream's "n g obj".
    const int token = lex.SeekTo(offset);
    if (token == CPdfLex::tokInteger)
        return ReadXrefStream(section, offset, false);
    if (token != CPdfLex::tokXref) {
        m_strError = "there is no cross-reference section at offset " + OffsetText(offset);
        return false;
    }
    // ParseXref must stop on trailer; the comma expression steps past that keyword before the
    // dictionary is parsed, and startxref must follow the dictionary.
    if (!m_grammar.ParseXref(section) || lex.GetToken() != CPdfLex::tokTrailer ||
        (lex.NextToken(), !m_grammar.ParseDictionary(section.trailer)) ||
        lex.GetToken() != CPdfLex::tokStartXref) {
        m_strError =
            "the cross-reference table at offset " + OffsetText(offset) + " cannot be read";
        return false;
    }
    // A hybrid file: the objects that only readers of cross-reference
    // streams are to see are listed in the stream /XRefStm names.
    const PdfValue* hidden = ::FindKey(section.trailer, "XRefStm");
    if (!hidden)
        return true;
    const double* at = hidden->Number();
    // The offset must be a whole number inside the file before anything is read there.
    if (!at || *at < 0 || *at >= static_cast<double>(lex.GetFileLength()) ||
        *at != std::floor(*at)) {
        m_strError = "the /XRefStm of the cross-reference table at offset " + OffsetText(offset) +
                     " points outside the file";
        return false;
    }
    // With bHybrid the stream's entries join this section, while the table's trailer stays the
    // section's trailer.
    return ReadXrefStream(section, static_cast<LONGLONG>(*at), true);
}

bool CPdfReader::ReadXrefStream(PdfSection& section, LONGLONG offset, bool bHybrid) {
    CPdfLex& lex = GetLex();
    if (lex.SeekTo(offset) != CPdfLex::tokInteger) {
        m_strError = "there is no cross-reference stream at offset " + OffsetText(offset);
        return false;
    }
    PdfObject object;
    if (!m_grammar.ParseIndirectObject(object)) {
        m_strError = "the object at offset " + OffsetText(offset) + " cannot be read";
        return false;
    }
    const PdfDictionaryPayload* dictionary = object.value.Dictionary();
    // GetType upper-cases the name, so /XRef matches in any letter case.
    if (!dictionary || GetType(*dictionary) != "XREF" || !object.streamData) {
        m_strError = "object " + std::to_string(object.nObject) + " at offset " +
                     OffsetText(offset) + " is no cross-reference stream";
        return false;
    }
    const std::string what = "the cross-reference stream at offset " + OffsetText(offset) + ": ";
    // A cross-reference stream is never encrypted, and its entries must be
    // direct: nothing can be looked up before it is read.
    std::string decoded;
    std::string why;
    // The output is bounded by kMaxStreamBytes, and any failure reason from decoding or from the
    // entries goes into the message.
    if (!CPdfStreamDecoder::Decode(::FindKey(*dictionary, "Filter"),
                                   ::FindKey(*dictionary, "DecodeParms"), StreamBytes(object),
                                   kMaxStreamBytes, decoded, why) ||
        !CPdfXrefStream::ReadEntries(*dictionary, decoded, section, why)) {
        m_strError = what + why;
        return false;
    }
    // Only a stand-alone stream's dictionary becomes the section's trailer.
    if (!bHybrid) {
        section.trailer = std::move(object.value);
        section.bXrefStream = true;
    }
    return true;
}

bool CPdfReader::ReadSections() {
    CPdfLex& lex = GetLex();
    LONGLONG offset = lex.GetStartXref();
    // Each section is read once: a /Prev chain that comes back to a section
    // already read is refused instead of followed for ever.
    std::set<LONGLONG> visited;
    for (;;) {
        // Each offset is checked against the file's length, the first one from startxref included.
        if (offset < 0 || static_cast<ULONGLONG>(offset) >= lex.GetFileLength()) {
            m_strError = "startxref " + OffsetText(offset) + " points outside the file";
            return false;
        }
        if (!visited.insert(offset).second) {
            m_strError =
                "the /Prev chain comes back to the section at offset " + OffsetText(offset);
            return false;
        }
        // The section is added before it is read; when reading fails, Open clears all of them.
        PdfSection& section = m_sections.emplace_back();
        if (!ReadSection(section, offset))
            return false;
        const PdfValue* prev = ::FindKey(section.trailer, "Prev");
        if (!prev)
            return true;
        const double* number = prev->Number();
        // /Prev must be a whole number, and then an offset inside the file; 1.5 or -1 stops the
        // chain with an error.
        if (!number || *number != std::floor(*number)) {
            m_strError =
                "the /Prev of the section at offset " + OffsetText(offset) + " is not an offset";
            return false;
        }
        if (*number < 0 || *number >= static_cast<double>(lex.GetFileLength())) {
            std::string text;
            AppendValue(text, *prev);
            m_strError = "/Prev " + text + " points outside the file";
            return false;
        }
        offset = static_cast<LONGLONG>(*number);
    }
}

void CPdfReader::MergeTrailers() {
    // Starts from the newest trailer. For each of the four keys it lacks, the value comes from the
    // first older section that has it.
    m_trailer = m_sections.front().trailer;
    PdfDictionaryPayload* merged = m_trailer.Dictionary();
    // A newest trailer that is no dictionary gets nothing merged.
    if (!merged)
        return;
    // A linearized file's first-page section may leave these to the main
    // section; an update repeats them.
    for (const char* key : {"Root", "Info", "Encrypt", "ID"}) {
        if (::FindKey(*merged, key))
            continue;
        for (std::size_t i = 1; i < m_sections.size(); ++i) {
            if (const PdfValue* value = ::FindKey(m_sections[i].trailer, key)) {
                merged->push_back(PdfDictEntry{key, *value});
                break;
            }
        }
    }
}

BOOL CPdfReader::Open(const char* path, BOOL bWrite) {
    CPdfLex& lex = GetLex();
    m_strError.clear();
    if (!lex.Open(path, bWrite))
        return FALSE;
    if (!ReadSections()) {
        // With no sections, Trailer gives the empty value.
        m_sections.clear();
        return FALSE;
    }
    MergeTrailers();

    // Numbers listed by any section count, whatever /Size says, so that new
    // objects never take the number of one that exists.
    LONGLONG size = 0;
    if (const PdfValue* sizeValue = ::FindKey(Trailer(), "Size")) {
        const double* number = sizeValue->Number();
        // A /Size outside 1 to LONG max is ignored. A fraction is cut off by the cast: 10.7 gives
        // 10.
        if (number && *number > 0 && *number <= std::numeric_limits<LONG>::max())
            size = static_cast<LONGLONG>(*number);
    }
    for (const PdfSection& section : m_sections) {
        if (!section.entries.empty())
            size = std::max<LONGLONG>(size, section.entries.rbegin()->first + 1LL);
    }
    m_nSize = static_cast<LONG>(std::min<LONGLONG>(size, std::numeric_limits<LONG>::max()));

    // A failure to build the security handler is kept, not thrown. m_security stays empty, and
    // FindObjectStream later reports the kept message.
    if (::FindKey(Trailer(), "Encrypt")) {
        m_bEncrypted = true;
        try {
            m_security = CPdfSecurity::Make(*this);
        } catch (const CPDFException& e) {
            m_strSecurityError = e.GetMessage();
        }
    }

    const PdfValue* root = ::FindKey(Trailer(), "Root");
    const PdfDictionaryPayload* catalog = root ? ResolveDictionary(*root) : nullptr;
    // The catalog and the page tree are both required; a missing or mistyped one makes Open return
    // FALSE while the sections stay read.
    if (!catalog || GetType(*catalog) != "CATALOG")
        return FALSE;
    const PdfValue* pagesValue = FindKey(*catalog, "Pages");
    const PdfDictionaryPayload* pages = pagesValue ? ResolveDictionary(*pagesValue) : nullptr;
    if (!pages || GetType(*pages) != "PAGES")
        return FALSE;
    const PdfValue* kidsValue = FindKey(*pages, "Kids");
    // Here /Kids must be a direct array and each kid a reference; only the root's kids are
    // recorded, not the leaf pages below them.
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
    return m_sections.empty() ? kNoTrailer : m_trailer;
}

const PdfXrefEntry* CPdfReader::FindEntry(LONG nObject) const {
    // The newest section comes first, so the latest entry for an updated object wins.
    for (const PdfSection& section : m_sections) {
        if (const PdfXrefEntry* entry = section.Find(nObject))
            return entry;
    }
    return nullptr;
}

std::string CPdfReader::StreamBytes(const PdfObject& object) {
    if (!object.streamData)
        return {};
    HGLOBAL block = object.streamData.get();
    // The lexer's block runs up to "endstream". Example: a 1002-byte block with /Length 1000 gives
    // 1000 bytes; with /Length 2000, a fraction or an indirect /Length, all 1002 bytes are kept.
    std::size_t size = GlobalSize(block);
    // The lexer takes a stream up to "endstream", with the line end before
    // it; /Length, when it is a number within that, is exact.
    const PdfValue* length = ::FindKey(object.value, "Length");
    const double* number = length ? length->Number() : nullptr;
    if (number && *number >= 0 && *number <= static_cast<double>(size) &&
        *number == std::floor(*number))
        size = static_cast<std::size_t>(*number);
    const void* data = GlobalLock(block);
    if (!data)
        throw CMemoryException("cannot lock a stream block");
    // The bytes are copied before unlocking, so the block does not need to stay locked.
    std::string bytes(static_cast<const char*>(data), size);
    GlobalUnlock(block);
    return bytes;
}

PdfObject* CPdfReader::GetObject(const PdfRef& ref) {
    m_strError.clear();
    // An out-of-range number throws here, while Resolve returns null for the same number.
    if (ref.nObject < 0 || ref.nObject >= m_nSize)
        throw CInvalidArgException("object " + std::to_string(ref.nObject) +
                                   " is outside the document's " + std::to_string(m_nSize) +
                                   " object numbers");
    auto cached = m_objects.find(ref.nObject);
    // A cached object is owned by m_objects, so the returned pointer stays valid while the reader
    // lives; failures are not cached and are read again on the next call.
    if (cached != m_objects.end())
        return cached->second.get();

    const PdfXrefEntry* entry = FindEntry(ref.nObject);
    if (!entry || !entry->bInUse)
        return nullptr;
    std::unique_ptr<PdfObject> object;
    // A nonzero nStreamObject marks an object compressed inside an object stream.
    if (entry->nStreamObject != 0) {
        object = ReadCompressed(ref.nObject, *entry);
        if (!object)
            return nullptr;
    } else {
        CPdfLex& lex = GetLex();
        // An offset outside the file gives null without seeking.
        if (entry->nOffset < 0 || static_cast<ULONGLONG>(entry->nOffset) >= lex.GetFileLength())
            return nullptr;
        object = std::make_unique<PdfObject>();
        lex.SeekTo(entry->nOffset);
        // An object found under another number is not this one: written back
        // under this number it would replace the wrong object.
        if (!m_grammar.ParseIndirectObject(*object) || object->nObject != ref.nObject)
            return nullptr;
    }
    PdfObject* result = object.get();
    m_objects.emplace(ref.nObject, std::move(object));
    return result;
}

std::unique_ptr<PdfObject> CPdfReader::ReadCompressed(LONG nObject, const PdfXrefEntry& entry) {
    CPdfObjectStream* stream = FindObjectStream(entry.nStreamObject);
    if (!stream)
        return nullptr;
    auto object = std::make_unique<PdfObject>();
    std::string why;
    if (!stream->ReadObject(entry.nStreamIndex, nObject, *object, why)) {
        m_strError = "object stream " + std::to_string(entry.nStreamObject) + ": " + why;
        return nullptr;
    }
    // Object streams are decrypted as a whole, so their strings come out plain. Encrypting them
    // again gives them the form that a plain object's strings have in the file.
    if (m_security)
        EncryptStrings(object->value, *m_security, nObject);
    return object;
}

CPdfObjectStream* CPdfReader::FindObjectStream(LONG nStream) {
    auto it = m_objectStreams.find(nStream);
    if (it == m_objectStreams.end()) {
        // Until the key is known, object streams cannot be read, and that is
        // no lasting property of the stream.
        if (m_bEncrypted && !m_security) {
            m_strError = m_strSecurityError.empty()
                             ? "object stream " + std::to_string(nStream) +
                                   " is needed before the document's key is known"
                             : m_strSecurityError;
            return nullptr;
        }
        LoadedObjectStream loaded;
        std::string why;
        loaded.stream = LoadObjectStream(nStream, why);
        if (!loaded.stream)
            loaded.error = "object stream " + std::to_string(nStream) + ": " + why;
        // Failures are cached too, with their message, so a broken stream is read only once and
        // every lookup repeats its reason.
        it = m_objectStreams.insert_or_assign(nStream, std::move(loaded)).first;
    }
    if (!it->second.stream)
        m_strError = it->second.error;
    return it->second.stream.get();
}

std::unique_ptr<CPdfObjectStream> CPdfReader::LoadObjectStream(LONG nStream, std::string& error) {
    // The range check comes first so that FindEntry is asked only about numbers below m_nSize.
    const PdfXrefEntry* entry = nStream > 0 && nStream < m_nSize ? FindEntry(nStream) : nullptr;
    if (!entry || !entry->bInUse) {
        error = "it is not an object of the document";
        return nullptr;
    }
    // So no object stream is ever read from another one: a chain of them
    // could go round or as deep as the file is long.
    if (entry->nStreamObject != 0) {
        error = "it is listed inside object stream " + std::to_string(entry->nStreamObject);
        return nullptr;
    }
    // The number is in range, so GetObject does not throw here, and the entry is a plain one, so
    // it reads from the file.
    PdfObject* object = GetObject(PdfRef{nStream, 0});
    const PdfDictionaryPayload* dictionary = object ? object->value.Dictionary() : nullptr;
    if (!dictionary || GetType(*dictionary) != "OBJSTM" || !object->streamData) {
        error = "it is no object stream";
        return nullptr;
    }
    std::string bytes = StreamBytes(*object);
    // Decrypted in place, with the object's own number and generation.
    if (m_security && !m_security->DecryptStream(bytes, nStream, object->nGeneration, bytes)) {
        error = "it does not decrypt";
        return nullptr;
    }
    // Filter parameters may be objects of their own, but not ones inside
    // object streams: reading those could need this stream, and so no
    // reading ever comes back to a stream being read.
    bool inStream = false;
    // Direct values come back as they are, and references to plain objects come back resolved. A
    // reference into an object stream sets inStream and gives null.
    auto direct = [&](const char* key) -> const PdfValue* {
        const PdfValue* value = ::FindKey(*dictionary, key);
        const PdfRef* ref = value ? value->Reference() : nullptr;
        if (!ref)
            return value;
        const PdfXrefEntry* target =
            ref->nObject > 0 && ref->nObject < m_nSize ? FindEntry(ref->nObject) : nullptr;
        if (target && target->nStreamObject != 0)
            inStream = true;
        PdfObject* resolved = target && !inStream ? GetObject(*ref) : nullptr;
        return resolved ? &resolved->value : nullptr;
    };
    const PdfValue* filter = direct("Filter");
    const PdfValue* parms = direct("DecodeParms");
    // Both keys are looked up first. Once inStream is set, the lookup for /DecodeParms reads no
    // object.
    if (inStream) {
        error = "its /Filter or /DecodeParms lies inside an object stream";
        return nullptr;
    }
    std::string decoded;
    auto stream = std::make_unique<CPdfObjectStream>();
    // Decoding is bounded by kMaxStreamBytes, and Load checks the header of the decoded bytes.
    if (!CPdfStreamDecoder::Decode(filter, parms, bytes, kMaxStreamBytes, decoded, error) ||
        !stream->Load(*dictionary, std::move(decoded), error))
        return nullptr;
    return stream;
}

const PdfValue* CPdfReader::FindKey(const PdfDictionaryPayload& dictionary,
                                    const std::string& key) const {
    return ::FindKey(dictionary, key);
}

const PdfValue* CPdfReader::Resolve(const PdfValue& value) {
    m_strError.clear();
    // A direct value is its own result.
    const PdfRef* ref = value.Reference();
    if (!ref)
        return &value;
    // Out-of-range references give null here instead of the exception GetObject throws.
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
    // The root's own number is not known, so -1 stands for it on the path.
    std::vector<Level> path{{kids, 0, -1}};
    while (!path.empty()) {
        Level& level = path.back();
        if (level.next >= level.kids->size()) {
            path.pop_back();
            continue;
        }
        // next is advanced first, so the node read below is the kid at next - 1.
        const PdfRef* ref = (*level.kids)[level.next++].Reference();
        if (!ref)
            return FALSE;
        // A kid whose number is already on the path would loop for ever, so it fails the search.
        for (const Level& above : path) {
            if (above.nObject == ref->nObject)
                return FALSE;
        }
        const PdfDictionaryPayload* node = ResolveDictionary((*level.kids)[level.next - 1]);
        if (!node)
            return FALSE;
        const PdfValue* nodeKids = FindKey(*node, "Kids");
        // A node with no /Kids is taken as the page, whatever its /Type; the first one found
        // depth-first is the leftmost.
        if (!nodeKids) {
            page = *ref;
            bFound = true;
            return TRUE;
        }
        const PdfArrayPayload* below = ResolveArray(*nodeKids);
        if (!below || path.size() >= static_cast<std::size_t>(kMaxPageTreeDepth))
            return FALSE;
        // `level` is not used after this, and push_back may move the vector's elements.
        path.push_back(Level{below, 0, ref->nObject});
    }
    // The tree was walked to the end without a leaf (every /Kids empty): TRUE with bFound false.
    return TRUE;
}

std::string CPdfReader::GetType(const PdfDictionaryPayload& dictionary) const {
    const PdfValue* type = FindKey(dictionary, "Type");
    const std::string* name = type ? type->Name() : nullptr;
    // Upper-cased so comparisons ignore letter case. A missing or non-name /Type gives the empty
    // string.
    return name ? CPdfLex::ToUpperAscii(*name) : std::string();
}

namespace {

void AppendNumber(std::string& out, double number) {
    char buffer[400];
    // NaN and infinities are written as 0.
    if (!std::isfinite(number)) {
        out += '0';
        return;
    }
    if (number >= std::numeric_limits<LONG>::min() && number <= std::numeric_limits<LONG>::max()) {
        auto whole = static_cast<LONG>(number);
        // Whole numbers in LONG range are written with no point: 612.0 gives "612".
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
            // Other control bytes become three octal digits: 0x01 gives \001 and 0x7F gives \177.
            // Bytes from 0x80 up are written raw.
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
    // Each entry is followed by a space, so text appended after the entries is always separated
    // from them.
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
        // Through AppendNumber, whole numbers have no point and fractions round-trip.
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
        // Each element is followed by a space: [1 2 ].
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
    // An empty value writes nothing, so WriteValue writes no bytes for it.
    default:
        break;
    }
}

void CPdfReader::AppendChangedDictionary(
    std::string& out, const PdfDictionaryPayload& dictionary,
    const std::vector<std::pair<std::string, std::string>>& changes) {
    // Each change replaces the value of the first entry with its key, in place; later entries with
    // that key are dropped. Changes whose key is absent go at the end. Example: << /A 1 /B 2 >>
    // with B to 5 and C to (x) gives <</A 1 /B 5 /C (x)>>.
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
            // The change's text is inserted as it stands, so it must already be PDF syntax.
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
    // Nothing is written for a value whose text is empty.
    if (!text.empty())
        file.Write(text.data(), static_cast<UINT>(text.size()));
}

void CPdfReader::WriteExtendedDictionary(CFile& file, const PdfValue& value,
                                         const std::string& extra) {
    const PdfDictionaryPayload* dictionary = value.Dictionary();
    // A value that is no dictionary writes nothing.
    if (!dictionary)
        return;
    std::string text = "<<";
    AppendEntries(text, *dictionary);
    // `extra` is raw PDF text. It follows the space after the last entry.
    text += extra;
    text += ">>";
    file.Write(text.data(), static_cast<UINT>(text.size()));
}
