// The pages of a CUPS raster stream, as the render host reads the pages of a
// document: a stream of binary PNM images, one a page, each row as the raster
// holds it. The two kinds of page the queue's PPD asks for have PNM's own row
// layout, so they pass unchanged:
//   1-bit black (cupsColorSpace K): P4, 1 for black, the leftmost pixel in
//     the high bit, rows padded to a byte;
//   8-bit RGB (cupsColorSpace RGB or sRGB, chunky): P6 with maximum 255.
// A page then prints exactly as the same PNM image does with `vardeo render`.
//
// Every page must be of the first page's kind and resolution (the plug-in's
// device is made once per job) and have one resolution across and down. A
// page that breaks a rule, a raster header that contradicts itself and a
// raster cut short throw CException naming the page and what tripped.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>
#include <vector>

struct _cups_raster_s;

class CRasterSource {
public:
    // Resolutions a page may have, in dots per inch.
    static constexpr unsigned kMinDpi = 10;
    static constexpr unsigned kMaxDpi = 2400;

    // Reads the raster from `fd`, which stays the caller's.
    explicit CRasterSource(int fd);
    ~CRasterSource();
    CRasterSource(const CRasterSource&) = delete;
    CRasterSource& operator=(const CRasterSource&) = delete;

    // Reads the first page's header; false when the stream holds no page.
    bool Open();
    // The first page's kind and resolution, once Open returned true.
    bool Colour() const { return m_bColour; }
    LONG Dpi() const { return static_cast<LONG>(m_nDpi); }

    // Up to `n` bytes of the PNM stream into `data`; 0 at its end.
    std::size_t Read(BYTE* data, std::size_t n);

private:
    // Reads and checks the next page's header; false at the end of the raster.
    bool NextPage();

    _cups_raster_s* m_raster;
    bool m_bColour = false;
    unsigned m_nDpi = 0;
    unsigned m_nPage = 0;
    unsigned m_nRowsLeft = 0;
    std::string m_strPending; // PNM text of the page's header, not read yet
    std::vector<BYTE> m_row;
    std::size_t m_nRowPos = 0; // bytes of m_row already read
};
