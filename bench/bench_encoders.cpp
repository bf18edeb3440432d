// The page encoders against the bare library calls on the same pixels: an A4
// page at 300 dpi rendered by Ghostscript, once bilevel (Group 4 through CTiff
// vs libtiff alone) and once in colour (EncodeJpeg vs libjpeg alone).
//
// The bare runs start from what the libraries want (top-down, unpadded 1-bit
// rows; top-down RGB rows) and write into a growing memory buffer; the
// encoders start from the bottom-up page image. Their difference is the cost
// of the page image path.
#include "driver/CPageImage.h"
#include "driver/CTiff.h"
#include "driver/EncodeJpeg.h"
#include "platform/GlobalMemory.h"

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
#include <vector>

namespace {

struct Pnm {
    LONG width = 0, height = 0;
    std::vector<BYTE> pixels; // as in the file: top row first
};

// Reads a binary PBM (P4) or PPM (P6, maxval 255) as Ghostscript writes it.
Pnm ReadPnm(const std::string& path, const char* magic) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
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
    ++pos; // the single white space before the pixels
    const std::size_t rowBytes = colour ? static_cast<std::size_t>(pnm.width) * 3
                                        : (static_cast<std::size_t>(pnm.width) + 7) / 8;
    const std::size_t size = rowBytes * pnm.height;
    if (bytes.size() < pos + size)
        throw std::runtime_error(path + ": truncated");
    pnm.pixels.assign(bytes.begin() + pos, bytes.begin() + pos + size);
    return pnm;
}

struct Pages {
    Pnm bilevel, colour;
    HGLOBAL bilevelImage = nullptr, colourImage = nullptr;

    Pages() {
        bilevel = ReadPnm(VARDEO_BENCH_DATA "/page.pbm", "P4");
        colour = ReadPnm(VARDEO_BENCH_DATA "/page.ppm", "P6");
        const LONG ppm = CPageImage::PelsPerMeterFromDpi(300);

        bilevelImage = CPageImage::Create(bilevel.width, bilevel.height, 1, ppm, ppm);
        {
            CPageImage image(bilevelImage);
            const std::size_t rowBytes = (static_cast<std::size_t>(bilevel.width) + 7) / 8;
            for (LONG y = 0; y < bilevel.height; ++y) // PBM 1 is black, as in the page image
                std::memcpy(image.Row(bilevel.height - 1 - y, image.RowSize()),
                            &bilevel.pixels[y * rowBytes], rowBytes);
        }
        colourImage = CPageImage::Create(colour.width, colour.height, 24, ppm, ppm);
        {
            CPageImage image(colourImage);
            for (LONG y = 0; y < colour.height; ++y) {
                BYTE* row = image.Row(colour.height - 1 - y, image.RowSize());
                const BYTE* rgb = &colour.pixels[static_cast<std::size_t>(y) * colour.width * 3];
                for (LONG x = 0; x < colour.width; ++x) {
                    row[3 * x] = rgb[3 * x + 2];
                    row[3 * x + 1] = rgb[3 * x + 1];
                    row[3 * x + 2] = rgb[3 * x];
                }
            }
        }
    }
};

const Pages& GetPages() {
    static const Pages pages;
    return pages;
}

// ---- bare libtiff: a growing memory file, the same tags, one strip.

struct MemoryFile {
    std::vector<BYTE> data;
    toff_t position = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (f->position >= f->data.size())
        return 0;
    tmsize_t count = std::min<tmsize_t>(n, static_cast<tmsize_t>(f->data.size() - f->position));
    std::memcpy(buf, f->data.data() + f->position, count);
    f->position += count;
    return count;
}
tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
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
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data.size();
}
int MemMap(thandle_t, void**, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, void*, toff_t) {}

void BM_G4_BareLibtiff(benchmark::State& state) {
    const Pnm& page = GetPages().bilevel;
    std::size_t bytes = 0;
    for (auto _ : state) {
        MemoryFile file;
        TIFF* tif = TIFFClientOpen("bare.tif", "w", &file, MemRead, MemWrite, MemSeek, MemClose,
                                   MemSize, MemMap, MemUnmap);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page.height));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page.height));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFWriteEncodedStrip(tif, 0, const_cast<BYTE*>(page.pixels.data()),
                              static_cast<tmsize_t>(page.pixels.size()));
        TIFFWriteDirectory(tif);
        TIFFClose(tif);
        bytes = file.data.size();
        benchmark::DoNotOptimize(file.data.data());
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_G4_CTiff(benchmark::State& state) {
    HGLOBAL page = GetPages().bilevelImage;
    DWORD length = 0;
    for (auto _ : state) {
        CTiff tiff;
        tiff.Open();
        tiff.Encode(page);
        DWORD offset = 0;
        tiff.LocateStrip(offset, length);
        benchmark::DoNotOptimize(tiff.GetBuffer() + offset);
        tiff.Close();
    }
    state.counters["out_bytes"] = static_cast<double>(length);
}

// ---- bare libjpeg: jpeg_mem_dest, RGB rows, quality 70. With bottom_up set
// the rows are read last first (the picture comes out upside down), the
// memory order in which a page image must be read.

void BM_Jpeg_BareLibjpeg(benchmark::State& state) {
    const Pnm& page = GetPages().colour;
    unsigned long bytes = 0;
    for (auto _ : state) {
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
            std::size_t k = state.range(0) ? c.image_height - 1 - c.next_scanline : c.next_scanline;
            JSAMPROW row = const_cast<BYTE*>(&page.pixels[k * page.width * 3]);
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        bytes = size;
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

// The bare calls reading the page image's own rows (blue, green, red,
// bottom-up) as blue-green-red input, or with swap_rows set, swapped into a
// red-green-blue row buffer first; against EncodeJpeg this shows what the
// destination costs, and what keeping the page image unchanged would cost by
// swapping instead of reading blue-green-red directly.
void BM_Jpeg_BareLibjpegPageRows(benchmark::State& state) {
    HGLOBAL block = GetPages().colourImage;
    unsigned long bytes = 0;
    for (auto _ : state) {
        CPageImage image(block);
        const DWORD rowSize = image.RowSize();
        jpeg_compress_struct c{};
        jpeg_error_mgr err{};
        c.err = jpeg_std_error(&err);
        jpeg_create_compress(&c);
        unsigned char* out = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &out, &size);
        c.image_width = static_cast<JDIMENSION>(image.Width());
        c.image_height = static_cast<JDIMENSION>(image.Height());
        c.input_components = 3;
        c.in_color_space = state.range(0) ? JCS_RGB : JCS_EXT_BGR;
        std::vector<BYTE> swapped(rowSize);
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 70, TRUE);
        jpeg_start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = image.Row(c.image_height - 1 - c.next_scanline, rowSize);
            if (state.range(0)) {
                for (DWORD x = 0; x < 3 * c.image_width; x += 3) {
                    swapped[x] = row[x + 2];
                    swapped[x + 1] = row[x + 1];
                    swapped[x + 2] = row[x];
                }
                row = swapped.data();
            }
            jpeg_write_scanlines(&c, &row, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        bytes = size;
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

void BM_Jpeg_EncodeJpeg(benchmark::State& state) {
    HGLOBAL page = GetPages().colourImage;
    SIZE_T bytes = 0;
    for (auto _ : state) {
        HGLOBAL jpeg = EncodeJpeg(page);
        bytes = GlobalSize(jpeg);
        GlobalFree(jpeg);
    }
    state.counters["out_bytes"] = static_cast<double>(bytes);
}

BENCHMARK(BM_G4_BareLibtiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G4_CTiff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_BareLibjpeg)->ArgName("bottom_up")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_BareLibjpegPageRows)
    ->ArgName("swap_rows")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_EncodeJpeg)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
