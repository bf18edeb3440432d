// The entries of one cross-reference stream (/Type /XRef, PDF 1.5): its
// decoded data read as its dictionary's /W, /Index and /Size lay it out.
//
// Every entry is /W[0] + /W[1] + /W[2] bytes, big-endian fields: the type
// (1 when /W[0] is 0), then for type 0 (free) the next free number and the
// generation, for type 1 the object's offset and generation, for type 2 the
// number of the object stream that holds the object and its index there.
// Other types stand for the null object, so they are free entries here.
//
// Nothing is taken on trust: /Size and /Index stay within kMaxObjectNumber
// and list no object at or past /Size, each field is at most kMaxFieldBytes
// wide and an entry at least one byte, the stream lists at most kMaxEntries
// objects and holds the bytes for all of them (bytes after them are
// ignored), offsets fit 32 bits and no object lies in an object stream of
// its own number. A stream that breaks any of these is refused whole:
// ReadEntries returns FALSE with the reason in words and `section` as it
// was. It throws only CMemoryException.
#pragma once

#include "pdfsign/PdfObjectModel.h"

#include <cstddef>
#include <string>
#include <string_view>

class CPdfXrefStream {
public:
    // The largest object number the format allows.
    static constexpr LONG kMaxObjectNumber = 8388607;
    // Objects one stream may list: far beyond the documents people print,
    // and a bound on the memory a hostile stream can ask for.
    static constexpr std::size_t kMaxEntries = std::size_t{1} << 21;
    static constexpr int kMaxFieldBytes = 8;

    // Adds the entries of the decoded `data`, laid out as `dictionary` says,
    // to `section`. An object the section lists in use already keeps that
    // entry: in a hybrid file the table's own entries come first, and its
    // free entries give way to the stream's.
    static bool ReadEntries(const PdfDictionaryPayload& dictionary, std::string_view data,
                            PdfSection& section, std::string& error);
};
