// The page encoders against the bare library calls on the same pixels: an A4
// page at 300 dpi rendered by Ghostscript, once bilevel (Group 4 through CTiff
// vs libtiff alone) and once in colour (EncodeJpeg vs libjpeg alone).
//
// The bare runs start from what the libraries want (top-down, unpadded 1-bit
// rows; top-down RGB rows) and write into a growing memory buffer; the
// encoders start from the bottom-up page image. Their difference is the cost
// of the page image path.
#include "bench/BenchPages.h"
#include "driver/CPageImage.h"
#include "driver/CTiff.h"
#include "driver/EncodeJpeg.h"
#include "platform/GlobalMemory.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <jpeglib.h>
#include <vector>

namespace {

// ---- bare libtiff: a growing memory file, the same tags, one strip.

void BM_G4_BareLibtiff(benchmark::State& state) {
    RunBareG4(state);
}

void BM_G4_CTiff(benchmark::State& state) {
    HGLOBAL page = GetBenchPages().bilevelImage;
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
    RunBareJpeg(state, state.range(0) != 0);
}

// The bare calls reading the page image's own rows (blue, green, red,
// bottom-up) as blue-green-red input, or with swap_rows set, swapped into a
// red-green-blue row buffer first; against EncodeJpeg this shows what the
// destination costs, and what keeping the page image unchanged would cost by
// swapping instead of reading blue-green-red directly.
void BM_Jpeg_BareLibjpegPageRows(benchmark::State& state) {
    HGLOBAL block = GetBenchPages().colourImage;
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
    HGLOBAL page = GetBenchPages().colourImage;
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
