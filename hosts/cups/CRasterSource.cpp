/*
 * Turns a CUPS raster stream into one continuous binary PNM byte stream, one image a page.
 * NextPage reads and checks a page header, fixes the kind and resolution from the first page, and
 * queues the PNM header text for that page. Read hands out bytes in a fixed order: pending header
 * text, then what is left of the current row, then a freshly read raster row, and once a page has
 * no rows left it calls NextPage. Open must run first, so that Colour and Dpi are known before any
 * Read.
 */
#include "hosts/cups/CRasterSource.h"

#include "hosts/render/CPnmReader.h"
#include "platform/CException.h"

#include <algorithm>
#include <cstring>
#include <cups/raster.h>

namespace {

std::string PageText(unsigned page) {
    return "page " + std::to_string(page);
}

} // namespace

// A null handle means the stream cannot be read; throwing here means the destructor never runs
// with a null m_raster.
CRasterSource::CRasterSource(int fd) : m_raster(cupsRasterOpen(fd, CUPS_RASTER_READ)) {
    if (!m_raster)
        throw CException("cannot read the raster stream");
}

CRasterSource::~CRasterSource() {
    cupsRasterClose(m_raster);
}

bool CRasterSource::Open() {
    return NextPage();
}

bool CRasterSource::NextPage() {
    cups_page_header2_t header{};
    if (!cupsRasterReadHeader2(m_raster, &header))
        return false;
    // The page is counted before the checks, so each message names the page that failed, starting
    // with page 1.
    ++m_nPage;
    const std::string page = PageText(m_nPage);
    bool colour;
    // Only two layouts pass, each matching a PNM row layout byte for byte, so rows can be copied
    // without conversion.
    if (header.cupsColorSpace == CUPS_CSPACE_K && header.cupsBitsPerColor == 1 &&
        header.cupsBitsPerPixel == 1)
        colour = false;
    else if ((header.cupsColorSpace == CUPS_CSPACE_RGB ||
              header.cupsColorSpace == CUPS_CSPACE_SRGB) &&
             header.cupsBitsPerColor == 8 && header.cupsBitsPerPixel == 24 &&
             header.cupsColorOrder == CUPS_ORDER_CHUNKED)
        colour = true;
    else
        throw CException(page + ": colour space " + std::to_string(header.cupsColorSpace) +
                         " with " + std::to_string(header.cupsBitsPerPixel) +
                         " bits a pixel is neither 1-bit black nor 8-bit RGB");
    if (header.HWResolution[0] != header.HWResolution[1])
        throw CException(page + ": resolution " + std::to_string(header.HWResolution[0]) + "x" +
                         std::to_string(header.HWResolution[1]) +
                         " dpi is not the same across and down");
    const unsigned dpi = header.HWResolution[0];
    if (dpi < kMinDpi || dpi > kMaxDpi)
        throw CException(page + ": resolution " + std::to_string(dpi) + " dpi is outside " +
                         std::to_string(kMinDpi) + ".." + std::to_string(kMaxDpi));
    // The first page fixes what Colour and Dpi report, and every later page is held to it.
    if (m_nPage == 1) {
        m_bColour = colour;
        m_nDpi = dpi;
    } else if (colour != m_bColour || dpi != m_nDpi) {
        throw CException(page + " is " + (colour ? "colour" : "black and white") + " at " +
                         std::to_string(dpi) + " dpi, unlike the first page (" +
                         (m_bColour ? "colour" : "black and white") + " at " +
                         std::to_string(m_nDpi) + " dpi)");
    }
    const auto limit = static_cast<unsigned>(kMaxPnmDimension);
    if (header.cupsWidth < 1 || header.cupsWidth > limit || header.cupsHeight < 1 ||
        header.cupsHeight > limit)
        throw CException(page + ": " + std::to_string(header.cupsWidth) + " x " +
                         std::to_string(header.cupsHeight) + " pixels is outside 1.." +
                         std::to_string(limit) + " a side");
    // For example, 100 pixels take 300 bytes in colour, or (100+7)/8 = 13 bytes in black, whose
    // last byte holds 4 padding bits.
    const std::size_t rowBytes =
        colour ? std::size_t{header.cupsWidth} * 3 : (std::size_t{header.cupsWidth} + 7) / 8;
    // A header whose own row length differs from the computed one contradicts itself, and copying
    // its rows unchanged would give a broken image.
    if (header.cupsBytesPerLine != rowBytes)
        throw CException(page + ": " + std::to_string(header.cupsBytesPerLine) +
                         " bytes a row do not fit " + std::to_string(header.cupsWidth) + " pixels");
    // For example, a black page 100 wide and 50 high gives "P4\n100 50\n"; a colour page adds the
    // maximum "255\n".
    m_strPending = std::string(colour ? "P6\n" : "P4\n") + std::to_string(header.cupsWidth) + " " +
                   std::to_string(header.cupsHeight) + (colour ? "\n255\n" : "\n");
    m_row.resize(rowBytes);
    // Marking the row buffer as used up makes the next Read fetch a fresh raster row after the
    // header text.
    m_nRowPos = rowBytes;
    m_nRowsLeft = header.cupsHeight;
    return true;
}

std::size_t CRasterSource::Read(BYTE* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (!m_strPending.empty()) {
            std::size_t take = std::min(n - done, m_strPending.size());
            std::memcpy(data + done, m_strPending.data(), take);
            m_strPending.erase(0, take);
            done += take;
            continue;
        }
        if (m_nRowPos < m_row.size()) {
            std::size_t take = std::min(n - done, m_row.size() - m_nRowPos);
            std::memcpy(data + done, m_row.data() + m_nRowPos, take);
            m_nRowPos += take;
            done += take;
            continue;
        }
        if (m_nRowsLeft > 0) {
            const auto size = static_cast<unsigned>(m_row.size());
            // A short read means the raster ended partway through the page.
            if (cupsRasterReadPixels(m_raster, m_row.data(), size) != size)
                throw CException(PageText(m_nPage) + " is cut off: " + std::to_string(m_nRowsLeft) +
                                 " rows are missing");
            --m_nRowsLeft;
            m_nRowPos = 0;
            continue;
        }
        // Returns fewer than n bytes only here, at the end of the raster; a bad later page throws
        // from NextPage.
        if (!NextPage())
            break;
    }
    return done;
}
