// The benchmark page, shared by the encoder and page benchmarks: an A4 page at
// 300 dpi rendered by Ghostscript, once bilevel and once in colour, both as
// the libraries want their input (top-down, unpadded 1-bit rows; top-down RGB
// rows) and as page images (bottom-up, padded, blue-green-red), plus the bare
// library calls that encode it the way the page encoders do.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

namespace benchmark {
class State;
}

struct Pnm {
    LONG width = 0, height = 0;
    std::vector<BYTE> pixels; // as in the file: top row first
};

struct BenchPages {
    Pnm bilevel, colour;
    // Page images of the same pixels at 300 dpi; they live as long as the process.
    HGLOBAL bilevelImage = nullptr, colourImage = nullptr;
};

// Read and converted once, on first use; throws std::runtime_error when the
// rendered files are missing or malformed.
const BenchPages& GetBenchPages();

// libtiff alone: a one-strip CCITT Group 4 TIFF of `page` in a growing memory
// buffer, with the tags the page encoder sets. Returns the TIFF's size.
std::size_t BareG4(const Pnm& page);

// libjpeg alone: baseline JPEG at quality 70 into jpeg_mem_dest from RGB rows;
// with `bottomUp` the rows are read last first (the picture comes out upside
// down), the memory order in which a page image must be read. Returns the
// JPEG's size.
std::size_t BareJpeg(const Pnm& page, bool bottomUp);

// The bare calls as benchmark bodies on the benchmark page, with the size
// they make as the counter "out_bytes": the baselines of every benchmark
// program.
void RunBareG4(benchmark::State& state);
void RunBareJpeg(benchmark::State& state, bool bottomUp);
