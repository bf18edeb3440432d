// Small CUPS raster streams for the tests, written with libcups as
// gstoraster writes them, and the same pages as binary PNM images.
#pragma once

#include <string>
#include <vector>

struct RasterPage {
    bool colour = false; // 8-bit RGB, else 1-bit black
    unsigned width = 0;
    unsigned height = 0;
    unsigned dpi = 300;
    std::string rows; // the raster rows, as the page holds them
    // Overrides for pages the filter must refuse.
    int colourSpace = -1;
    unsigned bitsPerColor = 0;
};

// A page with a pattern that is neither blank nor uniform.
RasterPage PatternPage(bool colour, unsigned width, unsigned height, unsigned dpi, int seed);

// Writes the pages as a CUPS raster file at `path`.
void WriteRaster(const std::string& path, const std::vector<RasterPage>& pages);
// The same pages as a stream of binary PNM images (P4 or P6).
std::string PnmOf(const std::vector<RasterPage>& pages);
