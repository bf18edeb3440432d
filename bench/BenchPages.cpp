/*
 * Loads the benchmark page from the two Ghostscript files and keeps it in two forms: raw top-down
 * rows for the bare library calls, and bottom-up page images for the encoders. GetBenchPages
 * caches the loaded pages in a function-local static, so the files are read on first use and every
 * later caller shares them. BareG4 drives libtiff through callbacks over a MemoryFile that grows
 * as libtiff writes into it. BareJpeg compresses into a jpeg_mem_dest buffer and frees it before
 * returning the size. RunBareG4 and RunBareJpeg loop these calls for the benchmark and report the
 * last size as out_bytes.
 */
#include "bench/BenchPages.h"

#include "driver/CPageImage.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <stdexcept>
#include <string>
#include <tiffio.h>

namespace {

// Reads a binary PBM (P4) or PPM (P6, maxval 255) as Ghostscript writes it.
Pnm ReadPnm(const std::string& path, const char* magic) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    // Skips white space and whole '#' comment lines until neither is left, then returns the run of
    // bytes up to the next white space. At the end of the data it returns an empty string, which
    // fails the magic check or makes std::stol throw.
    auto token = [&] {
        for (;;) {
            while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos])))
                ++pos;
            if (pos < bytes.size() && bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            else
                break;
        }
        std::size_t start = pos;
        while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        return bytes.substr(start, pos - start);
    };
    if (token() != magic)
        throw std::runtime_error(path + ": not a " + magic + " file");
    Pnm pnm;
    pnm.width = std::stol(token());
    pnm.height = std::stol(token());
    const bool colour = std::string(magic) == "P6";
    if (colour && token() != "255")
        throw std::runtime_error(path + ": maxval is not 255");
    // Only one byte is skipped here, because a raster byte may itself have a white-space value and
    // skipping more would eat pixels.
    ++pos; // the single white space before the pixels
    // For a width of 2480 this gives 7440 bytes for a colour row and (2480+7)/8 = 310 bytes for a
    // bilevel row.
    const std::size_t rowBytes = colour ? static_cast<std::size_t>(pnm.width) * 3
                                        : (static_cast<std::size_t>(pnm.width) + 7) / 8;
    const std::size_t size = rowBytes * pnm.height;
    // The length is checked before copying, so a short file throws instead of reading past the end
    // of bytes.
    if (bytes.size() < pos + size)
        throw std::runtime_error(path + ": truncated");
    pnm.pixels.assign(bytes.begin() + pos, bytes.begin() + pos + size);
    return pnm;
}

BenchPages LoadPages() {
    BenchPages pages;
    Pnm& bilevel = pages.bilevel;
    Pnm& colour = pages.colour;
    bilevel = ReadPnm(VARDEO_BENCH_DATA "/page.pbm", "P4");
    colour = ReadPnm(VARDEO_BENCH_DATA "/page.ppm", "P6");
    const LONG ppm = CPageImage::PelsPerMeterFromDpi(300);

    pages.bilevelImage = CPageImage::Create(bilevel.width, bilevel.height, 1, ppm, ppm);
    {
        CPageImage image(pages.bilevelImage);
        const std::size_t rowBytes = (static_cast<std::size_t>(bilevel.width) + 7) / 8;
        // File row y goes to image row height-1-y, so with a height of 3508, file row 0 lands in
        // image row 3507. Only rowBytes are copied, so any row padding keeps whatever Create left
        // in it.
        for (LONG y = 0; y < bilevel.height; ++y) // PBM 1 is black, as in the page image
            std::memcpy(image.Row(bilevel.height - 1 - y, image.RowSize()),
                        &bilevel.pixels[y * rowBytes], rowBytes);
    }
    pages.colourImage = CPageImage::Create(colour.width, colour.height, 24, ppm, ppm);
    {
        CPageImage image(pages.colourImage);
        for (LONG y = 0; y < colour.height; ++y) {
            BYTE* row = image.Row(colour.height - 1 - y, image.RowSize());
            const BYTE* rgb = &colour.pixels[static_cast<std::size_t>(y) * colour.width * 3];
            for (LONG x = 0; x < colour.width; ++x) {
                // Each pixel's red and blue bytes are exchanged, because the page image stores its
                // pixels as blue, green, red.
                row[3 * x] = rgb[3 * x + 2];
                row[3 * x + 1] = rgb[3 * x + 1];
                row[3 * x + 2] = rgb[3 * x];
            }
        }
    }
    return pages;
}

// ---- a growing memory file for bare libtiff

struct MemoryFile {
    std::vector<BYTE> data;
    toff_t position = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // At or past the end it returns 0, which libtiff takes as no more data.
    if (f->position >= f->data.size())
        return 0;
    tmsize_t count = std::min<tmsize_t>(n, static_cast<tmsize_t>(f->data.size() - f->position));
    std::memcpy(buf, f->data.data() + f->position, count);
    f->position += count;
    return count;
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    // A write past the end grows the vector first, and resize zero-fills any gap left by a seek
    // beyond the end.
    if (f->position + n > f->data.size())
        f->data.resize(f->position + n);
    std::memcpy(f->data.data() + f->position, buf, n);
    f->position += n;
    return n;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    if (whence == SEEK_SET)
        f->position = offset;
    else if (whence == SEEK_CUR)
        f->position += offset;
    else
        f->position = f->data.size() + offset;
    return f->position;
}
int MemClose(thandle_t) {
    // Nothing is released here, because the MemoryFile is BareG4's local and its data is still
    // read after TIFFClose.
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data.size();
}
int MemMap(thandle_t, void**, toff_t*) {
    // Returning 0 refuses mapping, so libtiff falls back to reading through MemRead.
    return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}

} // namespace

const BenchPages& GetBenchPages() {
    // This is initialised once. If LoadPages throws, the exception reaches the caller and the next
    // call tries again.
    static const BenchPages pages = LoadPages();
    return pages;
}

std::size_t BareG4(const Pnm& page) {
    MemoryFile file;
    TIFF* tif = TIFFClientOpen("bare.tif", "w", &file, MemRead, MemWrite, MemSeek, MemClose,
                               MemSize, MemMap, MemUnmap);
    if (!tif)
        throw std::runtime_error("libtiff: cannot open the memory file");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    // The whole page goes in as the single strip that ROWSPERSTRIP = height declares. Its rows are
    // unpadded and top-down, and with MINISWHITE a 1 bit is black.
    TIFFWriteEncodedStrip(tif, 0, const_cast<BYTE*>(page.pixels.data()),
                          static_cast<tmsize_t>(page.pixels.size()));
    // The directory is written before the size is taken, so the size covers the complete TIFF.
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
    return file.data.size();
}

std::size_t BareJpeg(const Pnm& page, bool bottomUp) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(page.width);
    c.image_height = static_cast<JDIMENSION>(page.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 70, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // With bottomUp the rows are taken last first: next_scanline 0 reads row image_height-1.
        std::size_t k = bottomUp ? c.image_height - 1 - c.next_scanline : c.next_scanline;
        JSAMPROW row = const_cast<BYTE*>(&page.pixels[k * page.width * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // The size was set by jpeg_finish_compress. The buffer was allocated through jpeg_mem_dest and
    // is released with free.
    std::free(out);
    return size;
}

void RunBareG4(benchmark::State& state) {
    const Pnm& page = GetBenchPages().bilevel;
    std::size_t bytes = 0;
    // bytes keeps only the last iteration's size, which is the value reported as out_bytes.
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = BareG4(page));
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

void RunBareJpeg(benchmark::State& state, bool bottomUp) {
    const Pnm& page = GetBenchPages().colour;
    std::size_t bytes = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(bytes = BareJpeg(page, bottomUp));
    state.counters["out_bytes"] = static_cast<double>(bytes);
}
