/*
 * Implements PdfValue as a kind tag beside a variant payload. Arrays and dictionaries sit behind
 * unique_ptr, so moves are defaulted while copies go through CopyPayload to clone them deeply.
 * Typed views check the tag before reading the variant, and setters store the payload and then the
 * tag. FindKey searches dictionary entries in order, and PdfSection looks up cross-reference
 * entries by object number.
 */
#include "pdfsign/PdfObjectModel.h"

#include "platform/GlobalMemory.h"

#include <type_traits>

PdfValue::PdfValue() = default;
PdfValue::~PdfValue() = default;
PdfValue::PdfValue(PdfValue&& other) noexcept = default;
PdfValue& PdfValue::operator=(PdfValue&& other) noexcept = default;

// Cloning the pointed-to vector copies each element through PdfValue's copy constructor, so nested
// arrays and dictionaries are copied all the way down; every other alternative is copied as it is.
PdfValue::Payload PdfValue::CopyPayload(const PdfValue& other) {
    return std::visit(
        [](const auto& payload) -> Payload {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::unique_ptr<PdfArrayPayload>>)
                return std::make_unique<PdfArrayPayload>(*payload);
            else if constexpr (std::is_same_v<T, std::unique_ptr<PdfDictionaryPayload>>)
                return std::make_unique<PdfDictionaryPayload>(*payload);
            else
                return payload;
        },
        other.m_payload);
}

PdfValue::PdfValue(const PdfValue& other) : m_kind(other.m_kind), m_payload(CopyPayload(other)) {}

PdfValue& PdfValue::operator=(const PdfValue& other) {
    // Copied first: `other` may live inside this value's payload.
    Payload copy = CopyPayload(other);
    // CopyPayload has already succeeded here, so a throw (such as bad_alloc) leaves both the tag
    // and the payload of this value unchanged.
    m_kind = other.m_kind;
    m_payload = std::move(copy);
    return *this;
}

namespace {
template <class T, class V> auto* Get(V& payload) {
    return std::get_if<T>(&payload);
}
} // namespace

const double* PdfValue::Number() const {
    return m_kind == pdfNumber ? Get<double>(m_payload) : nullptr;
}
// String and Name share the std::string alternative, so only the tag tells a string from a name.
const std::string* PdfValue::String() const {
    return m_kind == pdfString ? Get<std::string>(m_payload) : nullptr;
}
const std::string* PdfValue::Name() const {
    return m_kind == pdfName ? Get<std::string>(m_payload) : nullptr;
}
// The byte is 1 or 0, as SetBoolean stores it.
const BYTE* PdfValue::Boolean() const {
    return m_kind == pdfBoolean ? Get<BYTE>(m_payload) : nullptr;
}
const PdfArrayPayload* PdfValue::Array() const {
    // Dereferences the get_if result without a check, relying on SetArray storing the array
    // alternative whenever the tag is pdfArray.
    return m_kind == pdfArray ? Get<std::unique_ptr<PdfArrayPayload>>(m_payload)->get() : nullptr;
}
PdfArrayPayload* PdfValue::Array() {
    return m_kind == pdfArray ? Get<std::unique_ptr<PdfArrayPayload>>(m_payload)->get() : nullptr;
}
const PdfDictionaryPayload* PdfValue::Dictionary() const {
    return m_kind == pdfDictionary ? Get<std::unique_ptr<PdfDictionaryPayload>>(m_payload)->get()
                                   : nullptr;
}
PdfDictionaryPayload* PdfValue::Dictionary() {
    return m_kind == pdfDictionary ? Get<std::unique_ptr<PdfDictionaryPayload>>(m_payload)->get()
                                   : nullptr;
}
const PdfRef* PdfValue::Reference() const {
    return m_kind == pdfReference ? Get<PdfRef>(m_payload) : nullptr;
}

void PdfValue::SetNumber(double number) {
    m_payload = number;
    m_kind = pdfNumber;
}
void PdfValue::SetString(std::string bytes) {
    m_payload = std::move(bytes);
    m_kind = pdfString;
}
void PdfValue::SetName(std::string text) {
    m_payload = std::move(text);
    m_kind = pdfName;
}
void PdfValue::SetBoolean(bool value) {
    m_payload = static_cast<BYTE>(value ? 1 : 0);
    m_kind = pdfBoolean;
}
PdfArrayPayload& PdfValue::SetArray() {
    auto array = std::make_unique<PdfArrayPayload>();
    // The reference points at the heap array, which stays put when the unique_ptr moves into the
    // variant, so the caller can fill it afterwards.
    PdfArrayPayload& result = *array;
    m_payload = std::move(array);
    m_kind = pdfArray;
    return result;
}
PdfDictionaryPayload& PdfValue::SetDictionary() {
    auto dictionary = std::make_unique<PdfDictionaryPayload>();
    PdfDictionaryPayload& result = *dictionary;
    m_payload = std::move(dictionary);
    m_kind = pdfDictionary;
    return result;
}
void PdfValue::SetReference(PdfRef ref) {
    m_payload = ref;
    m_kind = pdfReference;
}

void PdfValue::SetNull() {
    m_payload = std::monostate();
    m_kind = pdfNull;
}

// Holds the same monostate as SetNull; only the tag differs (pdfEmpty rather than pdfNull).
void PdfValue::Clear() {
    m_payload = std::monostate();
    m_kind = pdfEmpty;
}

void FreeValue(PdfValue& value) {
    value.Clear();
}

const PdfValue* FindKey(const PdfDictionaryPayload& dictionary, const std::string& key) {
    // A linear scan, so the first match wins: with entries /A 1 then /A 2, FindKey returns the
    // value 1.
    for (const PdfDictEntry& entry : dictionary) {
        if (entry.key == key)
            return &entry.value;
    }
    return nullptr;
}

const PdfValue* FindKey(const PdfValue& value, const std::string& key) {
    const PdfDictionaryPayload* dictionary = value.Dictionary();
    return dictionary ? FindKey(*dictionary, key) : nullptr;
}

void GlobalFreeDeleter::operator()(void* block) const {
    if (block)
        GlobalFree(block);
}

const PdfXrefEntry* PdfSection::Find(LONG nObject) const {
    auto it = entries.find(nObject);
    return it == entries.end() ? nullptr : &it->second;
}

void PdfSection::Clear() {
    nOffset = 0;
    bXrefStream = false;
    entries.clear();
    // Leaves the trailer pdfEmpty, not pdfNull.
    trailer.Clear();
}
