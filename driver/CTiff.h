// Encodes a bilevel page image (see CPageImage) as CCITT Group 4 data by writing
// a one-page TIFF file into a memory buffer through libtiff's client I/O.
//
// Use: Open(); Encode(page image); LocateStrip() to find the bare Group 4 data
// of the whole page (top row first) in GetBuffer(); Close() or destruction.
//
// Errors: libtiff's errors are collected on this object's own handle (no
// process-wide handler, so several CTiff objects may work on different threads)
// and thrown as CTiffException once the libtiff call has returned; nothing is
// ever thrown through libtiff's frames. Warnings are dropped. Memory that
// cannot be had (the TIFF buffer, the row) is thrown as CMemoryException.
#pragma once

#include "driver/CPageImage.h"

#include <memory>
#include <string>
#include <tiffio.h>

class CTiff {
public:
    // The TIFF file in memory is refused beyond this size (its end is a 32-bit
    // signed offset).
    static constexpr std::uint64_t kMaxTiffBytes = 0x7FFFFFFF;
    static constexpr const char* kSoftware = "Tessarin";
    // libtiff's buffer for compressed output; full buffers are appended to the
    // strip as the rows are encoded.
    static constexpr std::size_t kOutputBufferBytes = 64 * 1024;

    CTiff() = default;
    virtual ~CTiff();
    CTiff(const CTiff&) = delete;
    CTiff& operator=(const CTiff&) = delete;

    // Starts an empty TIFF file in memory (closing one that is open). TRUE when
    // libtiff gave a handle; throws CTiffException or CMemoryException.
    BOOL Open();
    // Appends one directory holding the page image as one Group 4 strip.
    // FALSE, encoding nothing, when the block does not start with "BM" or is not
    // a complete 1-bit page image. The page image's bytes are not changed.
    // Throws CTiffException or CMemoryException.
    BOOL Encode(HGLOBAL hPageImage);
    // The same for 1-bit rows (see CPageImage::Rows); FALSE when they are
    // not 1-bit rows or no TIFF is open.
    BOOL Encode(const CPageImage::Rows& rows);

    // The same row by row, as the rows come: BeginStrip starts the directory
    // of a page of `width` x `height` pixels at the given resolution (pixels
    // per metre), WriteRow takes the next row, top row first (the first
    // (width + 7) / 8 bytes of `row`; 1 is black, or 0 with `invert`), and
    // EndStrip writes the directory once every row is there. FALSE from
    // BeginStrip when no TIFF is open or the size is not positive. Throw as
    // Encode; CTiffException also for a row more or less than `height`.
    BOOL BeginStrip(LONG width, LONG height, LONG xPelsPerMeter, LONG yPelsPerMeter);
    void WriteRow(const BYTE* row, bool invert);
    void EndStrip();
    // Frees the buffer and closes the handle; never throws.
    void Close();

    // Selects directory 0 again and reports where strip 0 lies in the buffer.
    // FALSE when no TIFF is open; throws CTiffException when libtiff cannot read
    // the directory or the strip lies outside the buffer.
    BOOL LocateStrip(DWORD& offset, DWORD& byteCount);

    TIFF* GetHandle() const { return m_pTiff; }
    const BYTE* GetBuffer() const { return m_pBuffer; }
    LONG GetSize() const { return m_nSize; }

private:
    static tmsize_t ReadProc(thandle_t client, void* data, tmsize_t n);
    static tmsize_t WriteProc(thandle_t client, void* data, tmsize_t n);
    static toff_t SeekProc(thandle_t client, toff_t offset, int whence);
    static int CloseProc(thandle_t client);
    static toff_t SizeProc(thandle_t client);
    static int MapProc(thandle_t client, void** base, toff_t* length);
    static void UnmapProc(thandle_t client, void* base, toff_t length);
    static int ErrorHandler(TIFF* tif, void* client, const char* module, const char* format,
                            va_list args);
    static int WarningHandler(TIFF* tif, void* client, const char* module, const char* format,
                              va_list args);

    // Throws what libtiff or the client procedures reported during the last
    // call, or `fallback` when `failed` is set and nothing was reported.
    void ThrowPending(bool failed, const char* fallback);

    TIFF* m_pTiff = nullptr;
    BYTE* m_pBuffer = nullptr;
    LONG m_nSize = 0;
    std::uint64_t m_nPosition = 0;
    // The first error reported since the last check, and whether a buffer
    // could not grow.
    std::string m_strError;
    bool m_bOutOfMemory = false;
    // The strip being written: one row of scratch (libtiff may use the row
    // it is given as such), the rows written and expected.
    std::unique_ptr<BYTE[]> m_row;
    std::size_t m_nRowBytes = 0;
    std::uint32_t m_nRowsWritten = 0;
    std::uint32_t m_nRows = 0;
};
