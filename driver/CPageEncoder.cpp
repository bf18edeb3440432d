/*
 * Drives one page through one of two encoders, chosen once by the constructor from the depth: for
 * 1 bit m_pTiff holds a CTiff strip, otherwise m_pJpeg holds a VardJpeg stream, and every later
 * call branches on m_pTiff. WriteRows and WriteWhiteRows feed rows and count them in m_nRowsDone
 * against the height. Finish refuses until RowsLeft is 0, then hands the encoder's output to a new
 * CEncodedPage through TakeStrip or TakeJpeg. Each JPEG status other than VARD_JPEG_OK becomes an
 * exception through ThrowJpeg.
 */
#include "driver/CPageEncoder.h"

#include "driver/CTiff.h"
#include "driver/CTiffException.h"
#include "driver/EncodeJpeg.h"
#include "platform/CInvalidArgException.h"
#include "platform/CMemoryException.h"
#include "platform/LastError.h"

#include <string>

CPageEncoder::CPageEncoder(const Format& format) : m_format(format) {
    // Checked before RowBytes, which casts the width to size_t and would turn a negative width
    // into a huge row.
    if (format.width <= 0 || format.height <= 0)
        throw CInvalidArgException("a page of " + std::to_string(format.width) + " x " +
                                   std::to_string(format.height) + " pixels");
    // Used only to size the white row: a width of 1700 gives (1700 + 7) / 8 = 213 bytes at 1 bit,
    // 5100 at 24.
    m_nRowBytes = RowBytes(format.width, format.bitCount);
    if (format.bitCount == 1) {
        m_pTiff = std::make_unique<CTiff>();
        if (!m_pTiff->Open())
            throw CTiffException("memory.tif: the TIFF encoder did not start");
        if (!m_pTiff->BeginStrip(format.width, format.height, format.xPelsPerMeter,
                                 format.yPelsPerMeter))
            throw CInvalidArgException("the Group 4 encoder refused the page image");
        return;
    }
    if (format.bitCount != 24)
        throw CInvalidArgException("a page of " + std::to_string(format.bitCount) +
                                   " bits per pixel");
    const int status = VardJpegStart(static_cast<unsigned>(format.width),
                                     static_cast<unsigned>(format.height), kJpegQuality, &m_pJpeg);
    if (status != VARD_JPEG_OK)
        ThrowJpeg(status);
}

// Only the JPEG stream needs ending here, with no output block asked for; the CTiff goes with its
// unique_ptr.
CPageEncoder::~CPageEncoder() {
    if (m_pJpeg)
        VardJpegEnd(m_pJpeg, nullptr);
}

void CPageEncoder::ThrowJpeg(int status) {
    // An empty image would print as a blank page with nobody told.
    if (status == VARD_JPEG_NO_MEMORY)
        throw CMemoryException("no memory for the JPEG encoder");
    throw CInvalidArgException("the JPEG encoder refused the page image");
}

void CPageEncoder::WriteRows(const BYTE* top, std::ptrdiff_t stride, LONG rows, bool invert) {
    // Refused before any row is written, so the encoder stays where it was: with height 100 and 90
    // rows done, 20 more throw.
    if (rows < 0 || rows > RowsLeft())
        throw CInvalidArgException(std::to_string(rows) + " rows more for a page of " +
                                   std::to_string(m_format.height) + " rows with " +
                                   std::to_string(RowsLeft()) + " left");
    if (m_pTiff) {
        // The strip takes one row per call; `stride` may be 0 (WriteWhiteRows) or negative
        // (bottom-up PageRows).
        for (LONG r = 0; r < rows; ++r)
            m_pTiff->WriteRow(top + static_cast<std::ptrdiff_t>(r) * stride, invert);
    } else {
        const int status = VardJpegWriteRows(m_pJpeg, top, stride, static_cast<unsigned>(rows));
        if (status != VARD_JPEG_OK)
            ThrowJpeg(status);
    }
    // Counted only once the encoder took every row, so a throw leaves the count unchanged.
    m_nRowsDone += rows;
}

void CPageEncoder::WriteWhiteRows(LONG rows) {
    // Built on first use; 0x00 is white for a bilevel row read without invert, 0xFF is white in
    // each of blue, green and red.
    if (m_white.empty())
        m_white.assign(m_nRowBytes, m_pTiff ? 0x00 : 0xFF); // 1 is black in a bilevel row
    // A stride of 0 makes every row read the same buffer.
    WriteRows(m_white.data(), 0, rows, false);
}

std::unique_ptr<CEncodedPage> CPageEncoder::Finish() {
    if (RowsLeft() != 0)
        throw CInvalidArgException("the page has " + std::to_string(RowsLeft()) +
                                   " rows still to come");
    std::unique_ptr<CEncodedPage> page(new CEncodedPage(
        m_format.width, m_format.height, m_format.xPelsPerMeter, m_format.yPelsPerMeter));
    if (m_pTiff) {
        m_pTiff->EndStrip();
        // The CTiff moves into the page, leaving m_pTiff null.
        page->TakeStrip(std::move(m_pTiff), TRUE);
        return page;
    }
    void* block = nullptr;
    // std::exchange clears m_pJpeg before the call, so the destructor does not end the stream a
    // second time, even when ThrowJpeg throws.
    const int status = VardJpegEnd(std::exchange(m_pJpeg, nullptr), &block);
    if (status != VARD_JPEG_OK)
        ThrowJpeg(status);
    // TakeJpeg throws when the block is null.
    page->TakeJpeg(block);
    return page;
}
