// The in-memory form of PDF values, indirect objects and cross-reference
// entries as the grammar reads them.
//
// Every value owns its payload: a PdfValue's destructor (or FreeValue)
// releases strings, arrays and dictionaries recursively. Dictionaries keep
// their entries in file order, a repeated key as a second entry. Pointers
// into a value (an array element, an entry's value) stay valid until the
// value itself is changed or destroyed.
//
// The keyword null is a value of its own (pdfNull), distinct from pdfEmpty,
// which stands for no value at all.
#pragma once

#include "platform/WinTypes.h"

#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

enum PdfKind : UINT {
    pdfEmpty = 0,
    pdfNumber = 1,
    pdfString = 2,
    pdfBoolean = 3,
    pdfName = 4,
    pdfArray = 5,
    pdfDictionary = 6,
    pdfReference = 8,
    pdfNull = 9,
};

struct PdfRef {
    LONG nObject = 0;
    LONG nGeneration = 0;
};

class PdfValue;
struct PdfDictEntry;
using PdfArrayPayload = std::vector<PdfValue>;
using PdfDictionaryPayload = std::vector<PdfDictEntry>;

class PdfValue {
public:
    PdfValue();
    ~PdfValue();
    PdfValue(PdfValue&& other) noexcept;
    PdfValue& operator=(PdfValue&& other) noexcept;
    // A deep copy.
    PdfValue(const PdfValue& other);
    PdfValue& operator=(const PdfValue& other);

    UINT Kind() const { return m_kind; }
    bool IsEmpty() const { return m_kind == pdfEmpty; }
    bool IsNull() const { return m_kind == pdfNull; }

    // Typed views: null when the value is of another kind.
    const double* Number() const;
    const std::string* String() const;
    const std::string* Name() const;
    const BYTE* Boolean() const;
    const PdfArrayPayload* Array() const;
    PdfArrayPayload* Array();
    const PdfDictionaryPayload* Dictionary() const;
    PdfDictionaryPayload* Dictionary();
    const PdfRef* Reference() const;

    // Each replaces what the value held.
    void SetNumber(double number);
    void SetString(std::string bytes);
    void SetName(std::string text);
    void SetBoolean(bool value);
    PdfArrayPayload& SetArray();
    PdfDictionaryPayload& SetDictionary();
    void SetReference(PdfRef ref);
    void SetNull();

    // Releases the payload recursively; the value is then pdfEmpty.
    void Clear();

private:
    // Arrays and dictionaries live on the heap, owned by the value.
    using Payload =
        std::variant<std::monostate, double, std::string, BYTE, std::unique_ptr<PdfArrayPayload>,
                     std::unique_ptr<PdfDictionaryPayload>, PdfRef>;
    static Payload CopyPayload(const PdfValue& other);

    UINT m_kind = pdfEmpty;
    Payload m_payload;
};

struct PdfDictEntry {
    std::string key; // the name text without '/'
    PdfValue value;
};

// Releases the payload recursively and leaves the value pdfEmpty.
void FreeValue(PdfValue& value);

// The value of the first entry whose key equals `key` exactly, in file order;
// null when `value` is no dictionary or has no such key. Lends, never owns.
const PdfValue* FindKey(const PdfValue& value, const std::string& key);
const PdfValue* FindKey(const PdfDictionaryPayload& dictionary, const std::string& key);

// Frees a GlobalAlloc block when its owner goes.
struct GlobalFreeDeleter {
    void operator()(void* block) const;
};
using OwnedGlobalBlock = std::unique_ptr<void, GlobalFreeDeleter>;

// An indirect object read from the file.
struct PdfObject {
    LONG nObject = 0;
    LONG nGeneration = 0;
    PdfValue value;
    OwnedGlobalBlock streamData; // the stream's bytes, or null without a stream
};

struct PdfXrefEntry {
    LONG nOffset = 0;
    LONG nGeneration = 0;
    BOOL bInUse = FALSE; // the entry's type word is exactly "n"
    // An object inside an object stream (listed only by a cross-reference
    // stream): the stream's object number and the object's index in it, with
    // nOffset and nGeneration 0. 0 for an object of its own: object 0 is
    // never an object stream.
    LONG nStreamObject = 0;
    LONG nStreamIndex = 0;
};

// One cross-reference section: the entries it lists, by object number, and
// its trailer. A file's sections form a chain through /Prev; an object's
// current entry is the one of the newest section that lists it. A
// cross-reference stream fills the same record, with the stream's
// dictionary as the trailer; a classic table with /XRefStm (a hybrid file)
// holds the entries of that stream too.
struct PdfSection {
    // Where the section begins in the file: "xref", or the stream's object.
    LONGLONG nOffset = 0;
    // A cross-reference stream rather than a classic table.
    bool bXrefStream = false;
    std::map<LONG, PdfXrefEntry> entries;
    PdfValue trailer;

    // The entry for `nObject`, or null when this section does not list it.
    const PdfXrefEntry* Find(LONG nObject) const;
    void Clear();
};
