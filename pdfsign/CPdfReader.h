// An existing PDF file as the signer needs it: the cross-reference table and
// trailer reached through "startxref", the catalog and the root of the page
// tree, and single objects served by reference.
//
// Open reads the newest section and follows /Prev back to the first section
// of the file, which is the one kept: objects added or replaced by later
// updates are not seen. Only classic cross-reference tables are understood,
// and the section kept must be one subsection starting at object 0 (newer
// sections may have several, as their entries are not kept); a
// cross-reference stream, a second subsection in the section kept (then
// without a trailer) or anything else refuses the file with FALSE (the file
// stays open). Open throws CFileException when the file cannot be opened.
//
// GetObject reads an object at its offset on first use and caches it; the
// object belongs to the reader. It throws CInvalidArgException for an object
// number outside the table and gives null for a free entry or an object that
// does not parse. Pointers handed out (objects, values, m_pages) stay valid
// until the reader is destroyed.
#pragma once

#include "pdfsign/CPdfGrammar.h"
#include "pdfsign/PdfObjectModel.h"
#include "platform/CFile.h"

#include <string>
#include <vector>

class CPdfReader {
public:
    CPdfReader() = default;
    CPdfReader(const CPdfReader&) = delete;
    CPdfReader& operator=(const CPdfReader&) = delete;
    virtual ~CPdfReader() = default;

    // TRUE when the document passed every check; bWrite opens read/write.
    BOOL Open(const char* path, BOOL bWrite);

    PdfObject* GetObject(const PdfRef& ref);
    const PdfValue* FindKey(const PdfDictionaryPayload& dictionary, const std::string& key) const;
    // The dictionary itself, or the dictionary of the object a reference
    // names; null for anything else (an object number outside the table too).
    const PdfDictionaryPayload* ResolveDictionary(const PdfValue& value);
    // The first /Type entry's name, upper-cased; empty when there is none.
    std::string GetType(const PdfDictionaryPayload& dictionary) const;

    // Writes a value as PDF text, without line breaks. Strings are written so
    // that they read back as the same bytes.
    static void WriteValue(CFile& file, const PdfValue& value);
    // A dictionary with `extra` placed verbatim before its closing ">>";
    // nothing for any other kind of value.
    static void WriteExtendedDictionary(CFile& file, const PdfValue& value,
                                        const std::string& extra);
    // The text WriteValue writes.
    static void AppendValue(std::string& out, const PdfValue& value);

    CPdfGrammar& GetGrammar() { return m_grammar; }
    CPdfLex& GetLex() { return m_grammar.GetLex(); }
    // The open file, shared with the lexer.
    CFile& GetFile() { return m_grammar.GetLex().GetFile(); }
    LONG GetStartXref() const { return m_grammar.GetLex().GetStartXref(); }
    std::size_t GetEntryCount() const { return m_section.entries.size(); }

private:
    // Declared first so that it goes last: the section's objects are freed
    // before the lexer closes the file.
    CPdfGrammar m_grammar;

public:
    // The section in use: its trailer, entries and cached objects.
    PdfSection m_section;
    // The references in the page-tree root's /Kids, in order; they point
    // into that array and are not owned.
    std::vector<const PdfRef*> m_pages;
};
