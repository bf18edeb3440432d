#include "pdfsign/PdfObjectModel.h"

#include "platform/GlobalMemory.h"

void FreeValue(PdfValue& value) {
    value.Clear();
}

const PdfValue* FindKey(const PdfDictionaryPayload& dictionary, const std::string& key) {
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

void PdfSection::Clear() {
    objects.clear();
    trailer.Clear();
    entries.clear();
}
