// An existing PDF file as the signer needs it: the chain of cross-reference
// sections reached through "startxref" and /Prev, the catalog and the root of
// the page tree of the newest revision, and single objects served by
// reference.
//
// Open reads every section of the chain, newest first, and keeps them all:
// an object is read through the newest section that lists it, so objects
// added, replaced or freed by later updates are seen as they are now. A
// section is a classic cross-reference table (any number of subsections;
// with /XRefStm, a hybrid file, the entries of that stream join the
// table's) or a cross-reference stream (CPdfXrefStream); a linearized file
// is a chain like any other. The trailer is the newest section's, with
// /Root, /Info, /Encrypt and /ID taken from the newest older one that has
// them where it lacks them. A chain that cannot be read to its end (a
// section that is not one, a stream that cannot be decoded, a /Prev that is
// not a number, negative, past the end of the file or back to a section
// already read) refuses the file: Open returns FALSE, no section, so no
// trailer, is kept, and GetError says what was found. Other refusals
// (catalog, page tree) return FALSE with the sections kept. The file stays
// open either way. Open throws CFileException when the file cannot be
// opened.
//
// An encrypted document's key is made once the chain is read (CPdfSecurity);
// GetSecurityError says why when it cannot be. Objects inside object
// streams (CPdfObjectStream) are read from the stream's decoded, decrypted
// bytes; as they were never encrypted on their own, their strings are
// handed out encrypted under their own number, as a plain object of that
// number would store them, so every object's strings are in one form and
// can be written back under its number.
//
// GetObject reads an object at its offset, or from its object stream, on
// first use and caches it; the object belongs to the reader. It throws
// CInvalidArgException for an object number outside the document
// (negative, or not below GetSize) and gives null for a free entry, an
// object no section lists, or an object that does not parse or whose
// "n g obj" (or place in its object stream) names another object; GetError
// then says why when it can. Decoded cross-reference and object streams may
// not exceed kMaxStreamBytes. Pointers handed out (objects, values, m_pages)
// stay valid until the reader is destroyed.
#pragma once

#include "pdfsign/CPdfGrammar.h"
#include "pdfsign/CPdfObjectStream.h"
#include "pdfsign/CPdfSecurity.h"
#include "pdfsign/PdfObjectModel.h"
#include "platform/CFile.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class CPdfReader {
public:
    // Page-tree levels followed below the root; real trees have a handful.
    static constexpr int kMaxPageTreeDepth = 256;
    // The largest a cross-reference or object stream may be once decoded.
    static constexpr std::size_t kMaxStreamBytes = std::size_t{64} << 20;

    CPdfReader();
    CPdfReader(const CPdfReader&) = delete;
    CPdfReader& operator=(const CPdfReader&) = delete;
    virtual ~CPdfReader();

    // TRUE when the document passed every check; bWrite opens read/write.
    BOOL Open(const char* path, BOOL bWrite);

    PdfObject* GetObject(const PdfRef& ref);
    const PdfValue* FindKey(const PdfDictionaryPayload& dictionary, const std::string& key) const;
    // The dictionary itself, or the dictionary of the object a reference
    // names; null for anything else (an object number outside the document
    // too).
    const PdfDictionaryPayload* ResolveDictionary(const PdfValue& value);
    // The same for an array.
    const PdfArrayPayload* ResolveArray(const PdfValue& value);
    // The value itself, or the value of the object a reference names; null
    // for a reference to nothing or outside the document.
    const PdfValue* Resolve(const PdfValue& value);
    // The first /Type entry's name, upper-cased; empty when there is none.
    std::string GetType(const PdfDictionaryPayload& dictionary) const;

    // The first page of the document: the first leaf of the page tree under
    // `pages`, depth first in /Kids order; a node with a /Kids entry is an
    // intermediate node, anything else a leaf. Intermediate nodes without
    // kids are passed over. FALSE when a kid is not a reference to a
    // dictionary, a /Kids is not an array, the tree goes deeper than
    // kMaxPageTreeDepth or comes back to a node on its path; TRUE with
    // `page` set, or TRUE with `bFound` false when the tree has no leaf.
    BOOL FindFirstPage(const PdfDictionaryPayload& pages, PdfRef& page, bool& bFound);

    // Writes a value as PDF text, without line breaks. Strings are written so
    // that they read back as the same bytes.
    static void WriteValue(CFile& file, const PdfValue& value);
    // A dictionary with `extra` placed verbatim before its closing ">>";
    // nothing for any other kind of value.
    static void WriteExtendedDictionary(CFile& file, const PdfValue& value,
                                        const std::string& extra);
    // The text WriteValue writes.
    static void AppendValue(std::string& out, const PdfValue& value);
    // The text of `dictionary` with some entries changed: an entry whose key
    // `changes` names is written with the change's text as its value (later
    // entries with that key are left out), and changes whose key the
    // dictionary lacks follow its entries, in order, separated by spaces.
    static void
    AppendChangedDictionary(std::string& out, const PdfDictionaryPayload& dictionary,
                            const std::vector<std::pair<std::string, std::string>>& changes);

    CPdfGrammar& GetGrammar() { return m_grammar; }
    CPdfLex& GetLex() { return m_grammar.GetLex(); }
    // The open file, shared with the lexer.
    CFile& GetFile() { return m_grammar.GetLex().GetFile(); }
    LONG GetStartXref() const { return m_grammar.GetLex().GetStartXref(); }
    // The trailer (see above); empty when the chain was not read.
    const PdfValue& Trailer() const;
    // What the last Open that failed to read the chain, or the last
    // GetObject (or Resolve) that gave null, found, in words; empty when it
    // has nothing to say beyond the result.
    const std::string& GetError() const { return m_strError; }
    // Whether the trailer has /Encrypt; the key, or null with the reason
    // when the encryption cannot be used.
    bool IsEncrypted() const { return m_bEncrypted; }
    const CPdfSecurity* GetSecurity() const { return m_security.get(); }
    const std::string& GetSecurityError() const { return m_strSecurityError; }
    // The sections read, newest first.
    const std::vector<PdfSection>& Sections() const { return m_sections; }
    // One more than the largest object number in the document: the newest
    // trailer's /Size, or more when a section lists a larger number. New
    // objects take numbers from here on.
    LONG GetSize() const { return m_nSize; }

private:
    // Reads the chain from the startxref offset; FALSE (and no section kept)
    // when it cannot be read to its end.
    bool ReadSections();
    // Reads the section at `offset`: a table (the keyword xref, the
    // subsections, the trailer and the startxref keyword after it, and the
    // entries of its /XRefStm) or a cross-reference stream.
    bool ReadSection(PdfSection& section, LONGLONG offset);
    // The entries of the cross-reference stream at `offset` into `section`,
    // and, unless `bHybrid`, its dictionary as the section's trailer.
    bool ReadXrefStream(PdfSection& section, LONGLONG offset, bool bHybrid);
    // The newest trailer with what older ones add (see above).
    void MergeTrailers();
    const PdfXrefEntry* FindEntry(LONG nObject) const;
    // The bytes of a stream as the file holds them: up to its /Length when
    // that is a number within them.
    static std::string StreamBytes(const PdfObject& object);
    // Object `nObject` from its object stream.
    std::unique_ptr<PdfObject> ReadCompressed(LONG nObject, const PdfXrefEntry& entry);
    // The object stream `nStream`, loaded on first use; null, with
    // m_strError set, when it cannot be read.
    CPdfObjectStream* FindObjectStream(LONG nStream);
    std::unique_ptr<CPdfObjectStream> LoadObjectStream(LONG nStream, std::string& error);

    // Declared first so that it goes last: the objects are freed before the
    // lexer closes the file.
    CPdfGrammar m_grammar;
    std::vector<PdfSection> m_sections;
    std::unordered_map<LONG, std::unique_ptr<PdfObject>> m_objects;
    // Object streams read so far; a failed one keeps its reason.
    struct LoadedObjectStream {
        std::unique_ptr<CPdfObjectStream> stream;
        std::string error;
    };
    std::unordered_map<LONG, LoadedObjectStream> m_objectStreams;
    PdfValue m_trailer;
    LONG m_nSize = 0;
    std::string m_strError;
    bool m_bEncrypted = false;
    std::unique_ptr<CPdfSecurity> m_security;
    std::string m_strSecurityError;

public:
    // The references in the page-tree root's /Kids, in order; they point
    // into that array and are not owned.
    std::vector<const PdfRef*> m_pages;
};
