// Encodes one page as its rows come, top row first, so that no page needs to
// be held whole: CCITT Group 4 through CTiff for 1 bit per pixel, a baseline
// JPEG at quality 70 for 24 bits per pixel (blue-green-red rows). The result
// is the page's CEncodedPage, with the bytes an encoder of the whole page
// makes: how the rows are split into calls does not matter.
//
// Keeps no shared state: pages may be encoded on several threads at once, one
// encoder per thread at a time.
#pragma once

#include "driver/CEncodedPage.h"
#include "driver/JpegCompress.h"

#include <memory>
#include <utility>
#include <vector>

class CTiff;

class CPageEncoder {
public:
    struct Format {
        LONG width = 0;
        LONG height = 0;
        WORD bitCount = 0; // 1 or 24
        LONG xPelsPerMeter = 0;
        LONG yPelsPerMeter = 0;
    };

    // Starts the page. Throws CInvalidArgException for a depth other than 1
    // or 24 bits, a size that is not positive or that an encoder refuses,
    // CMemoryException and CTiffException as the encoders do.
    explicit CPageEncoder(const Format& format);
    // Abandons a page not finished.
    ~CPageEncoder();
    CPageEncoder(const CPageEncoder&) = delete;
    CPageEncoder& operator=(const CPageEncoder&) = delete;

    // Bytes of a row the encoders read, unpadded: 3 a pixel, or 1 bit a pixel.
    static std::size_t RowBytes(LONG width, WORD bitCount) {
        const auto w = static_cast<std::size_t>(width);
        return bitCount == 1 ? (w + 7) / 8 : w * 3;
    }

    const Format& PageFormat() const { return m_format; }
    LONG RowsLeft() const { return m_format.height - m_nRowsDone; }

    // The next `rows` rows: the first at `top`, each next `stride` bytes on.
    // Bilevel rows read 1 for black, or 0 with `invert` (the host's sense).
    // Throws CInvalidArgException for more rows than are left, and the
    // encoders' exceptions.
    void WriteRows(const BYTE* top, std::ptrdiff_t stride, LONG rows, bool invert);
    // The next `rows` rows white.
    void WriteWhiteRows(LONG rows);
    // The encoded page, once every row is written; throws as WriteRows.
    std::unique_ptr<CEncodedPage> Finish();

private:
    void ThrowJpeg(int status);

    Format m_format;
    std::size_t m_nRowBytes = 0;
    LONG m_nRowsDone = 0;
    std::unique_ptr<CTiff> m_pTiff;
    VardJpegStream* m_pJpeg = nullptr;
    std::vector<BYTE> m_white;
};
