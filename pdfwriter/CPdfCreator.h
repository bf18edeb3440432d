// A one-pass PDF writer.
//
// CPdfCreator writes a PDF file front to back, one object after another, and
// ends it with a classic cross-reference table and a trailer. It never reads
// back, seeks or buffers: each fragment of text is one CFile::Write, and the
// offset of every object is the file's position when BeginObject is called.
//
// An update may end with a cross-reference stream (PDF 1.5) instead of the
// table and trailer (m_bXrefStream): the update of a document whose newest
// section is a stream, so that readers that took the document's stream take
// the update's too. The stream is an object of its own after the others,
// uncompressed, listing every object of the update and itself, with the
// trailer's entries in its dictionary; "startxref" gives its offset.
//
// Two uses:
// - a whole document in a file of its own: BeginDocument, then per page
//   BeginPage and AddPageImage (or the page's own objects), then EndDocument,
//   which adds the catalog, the page tree, each page's resources and page
//   objects and the information dictionary before the table;
// - an incremental update appended to a file the caller has opened and
//   positioned: BeginUpdate, objects under automatic numbers (after the base)
//   or under their existing numbers, m_nRootObject and m_nPrevXref set by the
//   caller, then EndDocument, which writes only the table and the trailer.
// EndDocument does not close the file; "%%EOF" is the last byte written.
//
// Failures are thrown by value: CFileException from the file (open, write,
// position; also when an offset no longer fits the table's signed 32-bit
// field), CInvalidArgException for a table with no object, a page without an
// image, an object number out of range or a picture that cannot be written,
// and CMemoryException when memory runs out. The output stays as far as it
// was written, and the tables keep every object begun. Nothing is caught
// inside.
//
// The writer knows PDF only: pictures come to it already encoded (the
// printer plug-in's encoders make them from its page images).
//
// One thread at a time; no locks.
#pragma once

#include "pdfwriter/PdfImage.h"
#include "pdfwriter/PdfPage.h"
#include "platform/CFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CPdfCreator {
public:
    // Seconds since 1970-01-01 00:00 UTC.
    using Clock = std::function<std::int64_t()>;

    // BeginObject's number argument that asks for the next automatic number.
    static constexpr int kAutomaticNumber = -1;
    // The largest generation a table entry's five digits hold.
    static constexpr int kMaxGeneration = 65535;

    CPdfCreator();
    CPdfCreator(const CPdfCreator&) = delete;
    CPdfCreator& operator=(const CPdfCreator&) = delete;
    // Reset: an owned file object is closed and deleted, a caller's is left open.
    virtual ~CPdfCreator();

    // Starts a new document in a file of its own at `path`: resets the writer,
    // takes the document time from the clock, creates the file (or, without
    // `bCreateExclusive`, truncates an existing one) and writes the 17-byte
    // header. With `bCreateExclusive` the file must not exist yet, a link is
    // never followed and the file gets mode 0600. Throws the CFileException of
    // the failed open; m_pFile then points at the unopened file object and
    // m_strFileName is empty.
    void BeginDocument(const std::string& path, bool bCreateExclusive = false);

    // Starts an incremental update on `pFile`, which the caller has opened and
    // positioned where the update begins, and which stays the caller's: the
    // writer never closes or deletes it. Automatic numbers start at
    // `nBaseObject` + 1. Writes nothing. Clears m_nRootObject, m_nInfoObject,
    // m_nPrevXref and m_strTrailerEntries; the caller sets the ones it needs afterwards.
    void BeginUpdate(CFile* pFile, int nBaseObject);

    // Opens a new page record; objects begun on-page from now on until the next
    // BeginPage or EndDocument are the page's content streams.
    void BeginPage();

    // Writes "N G obj" and returns N: the next automatic number (the base +
    // the number of objects written so far + 1) or `nObject` when given (an
    // existing object written again). Numbers other than kAutomaticNumber must
    // be at least 1. G is `nGeneration`, which only an existing object written
    // again may have other than 0 (its own, so that references to it and
    // strings encrypted under it stay right); the table lists it too. With a
    // page open and `bOnPage`, N joins the page's contents list.
    int BeginObject(int nObject = kAutomaticNumber, bool bOnPage = true, int nGeneration = 0);

    // Writes an encoded picture as the open page's image: a content stream n
    // that draws it over the whole page, then image object n + 1 named
    // Img<n>, a /CCITTFaxDecode image of 1 bit per pixel or a /DCTDecode image
    // of 8 bits per component. The page is the picture's pixel size at its
    // resolution, in points; the last page record gets n in its image list
    // and that size truncated to whole points. Without an open page the
    // objects are written but no page refers to them. Throws, having written
    // nothing for this page, CInvalidArgException when the resolution is not
    // positive, the page would not fit a page record or the picture has no
    // bytes; exceptions from the file pass through as they happen.
    void AddPageImage(const PdfImage& image);
    void EndObject();
    // "<<", `body`, ">>", CR LF.
    void WriteDictionary(std::string_view body);
    // "stream" CR LF, the `length` bytes at `data`, CR LF, "endstream" CR LF.
    void WriteStream(const void* data, std::uint32_t length);

    // Without a file: does nothing. Otherwise closes the open page, writes the
    // document-level objects unless the file is the caller's, then the
    // cross-reference table and the trailer (or the cross-reference stream),
    // "startxref", the table's (or stream's) offset and "%%EOF" with no line
    // end after it.
    void EndDocument();

    // Forgets every object and page; deletes an owned file object (closing it).
    // Leaves m_nRootObject, m_nPrevXref, m_nInfoObject, m_nBaseObject and
    // m_bExternalFile as they are.
    void Reset();

    // `time` broken down in UTC and formatted with the strftime `pattern`;
    // empty when the time cannot be broken down or the text would exceed 127
    // characters.
    static std::string FormatTime(const char* pattern, std::int64_t time);

    // Replaces the system clock, read for the document time and for the
    // document ID. An empty clock restores the system clock.
    void SetClock(Clock clock);

    // Trailer /Root; 0 leaves it out. Set by EndDocument for an own document,
    // by the caller for an update.
    std::int32_t m_nRootObject = 0;
    // Trailer /Prev; 0 leaves it out and writes an /ID instead.
    std::uint32_t m_nPrevXref = 0;
    // The document's path (BeginDocument) or the update file's name without
    // its directory (BeginUpdate).
    std::string m_strFileName;
    // The output file, or null. Owned after BeginDocument, the caller's after
    // BeginUpdate.
    CFile* m_pFile = nullptr;
    // One record per BeginPage, in order.
    std::vector<std::unique_ptr<PdfPage>> m_pages;
    // Trailer /Info; 0 leaves it out.
    std::uint32_t m_nInfoObject = 0;
    // Further trailer entries, written verbatim at the trailer's end: an
    // update carries the document's /Encrypt, /ID and /Info forward here.
    // BeginDocument and BeginUpdate clear it.
    std::string m_strTrailerEntries;
    // The output file belongs to the caller; EndDocument writes no
    // document-level objects.
    bool m_bExternalFile = false;
    // EndDocument writes a cross-reference stream instead of the table and
    // trailer. BeginDocument and BeginUpdate clear it.
    bool m_bXrefStream = false;

private:
    void WriteCatalog();
    void WritePageObjects(const PdfPage& page, std::size_t index, int nPageTree);
    void WriteInfo();
    // The content stream that draws image Img<n> over `width` x `height`
    // points, n being its own number; records the image on the open page.
    int WritePageContents(double width, double height);
    void WriteXref();
    void WriteTrailer();
    void WriteXrefStream();
    // The trailer's entries, from /Size on, for the objects written so far.
    std::string TrailerBody();
    // The generation the newest object written under `nObject` has; 0 for
    // one not written here.
    unsigned GenerationOf(std::int32_t nObject) const;
    std::string DocumentId();

    // One Write of `text`; a line end is a Write of its own.
    void Write(std::string_view text);
    void WriteLineEnd();
    // The file position as a table offset.
    std::uint32_t CurrentOffset() const;
    CFile& File() const;
    std::int64_t Now() const;

    // The document time (seconds since 1970), read when a document or update begins.
    std::int64_t m_time = 0;
    // Offset and number of each object written since the last Reset, in order.
    std::vector<std::uint32_t> m_offsets;
    std::vector<std::int32_t> m_objectNumbers;
    std::vector<std::uint16_t> m_generations;
    // Offset of the keyword "xref", or of the cross-reference stream.
    std::int32_t m_nXrefOffset = 0;
    // Automatic numbers start at m_nBaseObject + 1.
    std::int32_t m_nBaseObject = 0;
    // While set, objects begun on-page belong to the last page record.
    bool m_bPageOpen = false;
    // Holds the file object that BeginDocument made; m_pFile points to it.
    std::unique_ptr<CFile> m_pOwnedFile;
    Clock m_clock;
};
