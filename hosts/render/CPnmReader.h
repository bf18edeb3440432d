// Reads a stream of binary PNM images (P4 bitmap, P5 graymap, P6 pixmap), one
// after another as Ghostscript writes the pages of a document, row by row, so
// that no page is ever held whole.
//
// Headers are parsed defensively: width and height are limited to
// kMaxPnmDimension, the maximum value to 1..255, numbers to kMaxNumberDigits
// digits and the whole header, comments included, to kMaxHeaderBytes. Every
// violation, a truncated raster or a failing source throws CException naming
// what tripped.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <functional>
#include <memory>

constexpr LONG kMaxPnmDimension = 1 << 16;
constexpr DWORD kMaxPnmValue = 255;
constexpr std::size_t kMaxNumberDigits = 10;
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct PnmHeader {
    char format = 0; // '4', '5' or '6'
    LONG width = 0;
    LONG height = 0;
    DWORD maxValue = 1;
    // Bytes of one raster row as the file holds it.
    std::size_t RowBytes() const;
};

class CPnmReader {
public:
    // Reads up to `n` bytes into `data`; 0 at the end of the stream. Throws on
    // a read error.
    using Source = std::function<std::size_t(BYTE* data, std::size_t n)>;

    explicit CPnmReader(Source source);

    // The next image's header; FALSE at a clean end of the stream (no byte
    // left). The rows of the image must be read before the next header.
    BOOL ReadHeader(PnmHeader& header);
    // One raster row of the current image, header.RowBytes() bytes.
    void ReadRow(BYTE* row);
    // The next `count` raster rows, each to the start of its own `stride`
    // bytes (at least header.RowBytes()); rows that lie back to back are read
    // in one go.
    void ReadRows(BYTE* rows, LONG count, std::size_t stride);

private:
    int GetByte(); // -1 at the end of the stream
    DWORD ReadNumber(const char* what, DWORD limit);
    void SkipSpaceAndComments();
    void ReadExact(BYTE* data, std::size_t n);

    Source m_source;
    std::unique_ptr<BYTE[]> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_len = 0;
    std::size_t m_headerBytes = 0;
    PnmHeader m_header;
    LONG m_rowsLeft = 0;
};
