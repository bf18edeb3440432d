/*
 * Builds small test pages and writes them out in two forms. PatternPage fills a RasterPage's rows
 * with a fixed, banded pattern. WriteRaster passes each page through libcups as a compressed CUPS
 * raster stream, with one version-2 header per page. PnmOf puts the same rows behind P4 or P6
 * headers. Rows are packed as 3 bytes per pixel for colour and 1 bit per pixel for black, so a
 * page without overrides gives matching raster and PNM pixels.
 */
#include "tests/cups/RasterFile.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

RasterPage PatternPage(bool colour, unsigned width, unsigned height, unsigned dpi, int seed) {
    RasterPage page;
    page.colour = colour;
    page.width = width;
    page.height = height;
    page.dpi = dpi;
    // For example, width 10 gives 30 bytes per row in colour and (10 + 7) / 8 = 2 bytes in black.
    const unsigned rowBytes = colour ? width * 3 : (width + 7) / 8;
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < rowBytes; ++x)
            page.rows.push_back(static_cast<char>((x * 7 + y * 13 + static_cast<unsigned>(seed)) %
                                                  251 * ((y / 4) % 2)));
    return page;
}

void WriteRaster(const std::string& path, const std::vector<RasterPage>& pages) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path);
    cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE_COMPRESSED);
    for (const RasterPage& page : pages) {
        cups_page_header2_t header{};
        header.HWResolution[0] = header.HWResolution[1] = page.dpi;
        // PageSize is in points, so 2550 pixels at 300 dpi gives 2550 * 72 / 300 = 612. Integer
        // division drops any fraction.
        header.PageSize[0] = page.width * 72 / page.dpi;
        header.PageSize[1] = page.height * 72 / page.dpi;
        header.cupsWidth = page.width;
        header.cupsHeight = page.height;
        header.cupsColorOrder = CUPS_ORDER_CHUNKED;
        // A non-negative colourSpace replaces the colour space that would follow from `colour`, so
        // a test can write a page the filter must refuse.
        header.cupsColorSpace = page.colourSpace >= 0 ? static_cast<cups_cspace_t>(page.colourSpace)
                                : page.colour         ? CUPS_CSPACE_RGB
                                                      : CUPS_CSPACE_K;
        header.cupsBitsPerColor = page.bitsPerColor ? page.bitsPerColor : page.colour ? 8 : 1;
        header.cupsBitsPerPixel =
            page.colour ? header.cupsBitsPerColor * 3 : header.cupsBitsPerColor;
        header.cupsNumColors = page.colour ? 3 : 1;
        // Bytes per line are rounded up to whole bytes: width 10 at 1 bit gives 2, and width 10 at
        // 24 bits gives 30. These match PatternPage's row sizes.
        header.cupsBytesPerLine = (page.width * header.cupsBitsPerPixel + 7) / 8;
        cupsRasterWriteHeader2(raster, &header);
        const std::size_t rowBytes = header.cupsBytesPerLine;
        for (unsigned y = 0; y < page.height; ++y) {
            // Row y starts at y * rowBytes in `rows`. A row that is past the end, or only partly
            // present, is padded with zero bytes, so `rows` may be shorter than the header needs.
            std::string row =
                y * rowBytes < page.rows.size() ? page.rows.substr(y * rowBytes, rowBytes) : "";
            row.resize(rowBytes, '\0');
            cupsRasterWritePixels(raster, reinterpret_cast<unsigned char*>(row.data()),
                                  static_cast<unsigned>(rowBytes));
        }
    }
    // cupsRasterClose flushes the stream but leaves the descriptor open, so the descriptor is
    // closed after it.
    cupsRasterClose(raster);
    ::close(fd);
}

std::string PnmOf(const std::vector<RasterPage>& pages) {
    std::string pnm;
    for (const RasterPage& page : pages) {
        // P4 has no maxval line and takes 1-bit rows where 1 is black, as the CUPS K raster does.
        // P6 takes 8-bit RGB with maxval 255. The colourSpace and bitsPerColor overrides play no
        // part here.
        pnm += std::string(page.colour ? "P6\n" : "P4\n") + std::to_string(page.width) + " " +
               std::to_string(page.height) + (page.colour ? "\n255\n" : "\n");
        pnm += page.rows;
    }
    return pnm;
}
