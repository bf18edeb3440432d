// The objects of one object stream (/Type /ObjStm, PDF 1.5), read from its
// decoded bytes: /N pairs of object number and offset (from /First) before
// /First, then the objects' values, without "obj" and "endobj" around them.
//
// Load checks the header before any object is read: /N and /First must be
// whole numbers, /N at most kMaxObjects, /First inside the bytes, every pair
// two integers before /First and every offset inside the bytes. ReadObject
// then parses one value with the grammar's own rules (nesting bounded) from
// the bytes in memory. Both report malformed input by FALSE with the reason
// in words; they throw only CMemoryException.
#pragma once

#include "pdfsign/CPdfGrammar.h"
#include "pdfsign/PdfObjectModel.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class CPdfObjectStream {
public:
    // Objects one stream may hold; writers put a hundred or so in each.
    static constexpr LONG kMaxObjects = 1 << 20;

    CPdfObjectStream() = default;
    CPdfObjectStream(const CPdfObjectStream&) = delete;
    CPdfObjectStream& operator=(const CPdfObjectStream&) = delete;

    // Takes the decoded bytes of the stream whose dictionary is `dictionary`
    // and reads its header.
    bool Load(const PdfDictionaryPayload& dictionary, std::string bytes, std::string& error);

    // The value of the object at `nIndex`, which must be object `nObject`,
    // into `object` (number `nObject`, generation 0, no stream).
    bool ReadObject(LONG nIndex, LONG nObject, PdfObject& object, std::string& error);

    // The number of objects the header lists.
    std::size_t Count() const { return m_objects.size(); }

private:
    CPdfGrammar m_grammar; // reads the decoded bytes
    // Object number and offset from the start of the bytes, by index.
    std::vector<std::pair<LONG, ULONGLONG>> m_objects;
};
