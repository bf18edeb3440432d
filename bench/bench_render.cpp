// A 10-page A4 document at 300 dpi, bilevel and colour, rendered from PNM
// pages in memory through the render host and the plug-in (band capture, page
// image, encoder, PDF writer, temporary file, spool copy) against the page
// encoders alone on the same pages.
//
// The PNM page is the host's own buffer: one page held in memory and served
// ten times. Counters: pages per second, and the peak resident memory that one
// whole job adds beyond what was resident before it (after returning free heap
// memory to the system), as a multiple of one page bitmap.
#include "driver/CPageImage.h"
#include "driver/CTiff.h"
#include "driver/EncodeJpeg.h"
#include "hosts/render/CPnmReader.h"
#include "hosts/render/RenderDocument.h"
#include "platform/GlobalMemory.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <stdexcept>
#include <string>

namespace {

constexpr int kPages = 10;
constexpr LONG kDpi = 300;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty())
        throw std::runtime_error(path + ": missing");
    return bytes;
}

const std::string& PageFile(bool colour) {
    static const std::string bilevel = ReadAll(VARDEO_BENCH_DATA "/page.pbm");
    static const std::string colourPage = ReadAll(VARDEO_BENCH_DATA "/page.ppm");
    return colour ? colourPage : bilevel;
}

// The page served `kPages` times in a row, as one PNM stream.
CPnmReader::Source Replay(const std::string& page) {
    return [&page, served = std::size_t(0)](BYTE* data, std::size_t n) mutable {
        const std::size_t total = page.size() * kPages;
        if (served >= total)
            return std::size_t(0);
        std::size_t offset = served % page.size();
        std::size_t take = std::min(n, page.size() - offset);
        std::memcpy(data, page.data() + offset, take);
        served += take;
        return take;
    };
}

std::size_t RenderJob(bool colour) {
    RenderOptions options;
    options.colour = colour;
    options.dpi = kDpi;
    std::size_t spooled = 0;
    CRenderHost host(options, [&](const BYTE*, DWORD size) {
        spooled += size;
        return size;
    });
    host.Load();
    host.StartDoc(1, u"bench");
    CPnmReader reader(Replay(PageFile(colour)));
    if (PrintPnmPages(reader, host) != kPages)
        throw std::runtime_error("page count");
    host.EndDoc();
    host.Unload();
    return spooled;
}

long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return -1;
}

// Peak resident bytes one job adds.
double PeakOfOneJob(bool colour) {
    // A job first, so the module, its libraries and the host's own buffers
    // are in place: the figure is what every further job adds.
    RenderJob(colour);
    malloc_trim(0);
    { std::ofstream("/proc/self/clear_refs") << "5"; } // peak := current
    long before = StatusKb("VmRSS:");
    RenderJob(colour);
    long peak = StatusKb("VmHWM:");
    return static_cast<double>(peak - before) * 1024.0;
}

double PageBitmapBytes(bool colour) {
    // Width and height of the benchmark page, as Ghostscript rendered it.
    return static_cast<double>(CPageImage::ImageSize(2480, 3508, colour ? 24 : 1));
}

void BM_Render(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    const double peak = PeakOfOneJob(colour);
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes = RenderJob(colour);
    state.counters["pages_per_s"] =
        benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pdf_bytes"] = static_cast<double>(bytes);
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_page_bitmap"] = peak / PageBitmapBytes(colour);
}

// The encoders alone on the same page, already a bottom-up page image.
HGLOBAL MakePageImage(bool colour) {
    const std::string& file = PageFile(colour);
    std::size_t pos = 0;
    CPnmReader reader([&](BYTE* data, std::size_t n) {
        std::size_t take = std::min(n, file.size() - pos);
        std::memcpy(data, file.data() + pos, take);
        pos += take;
        return take;
    });
    PnmHeader header;
    reader.ReadHeader(header);
    const LONG ppm = CPageImage::PelsPerMeterFromDpi(kDpi);
    HGLOBAL image = CPageImage::Create(header.width, header.height, colour ? 24 : 1, ppm, ppm);
    CPageImage page(image);
    std::string row(header.RowBytes(), '\0');
    for (LONG y = 0; y < header.height; ++y) {
        reader.ReadRow(reinterpret_cast<BYTE*>(row.data()));
        BYTE* dst = page.Row(header.height - 1 - y, page.RowSize());
        if (!colour) {
            std::memcpy(dst, row.data(), row.size()); // PBM 1 is black, as in the page image
            continue;
        }
        for (LONG x = 0; x < header.width; ++x) {
            dst[3 * x] = static_cast<BYTE>(row[3 * x + 2]);
            dst[3 * x + 1] = static_cast<BYTE>(row[3 * x + 1]);
            dst[3 * x + 2] = static_cast<BYTE>(row[3 * x]);
        }
    }
    return image;
}

void BM_Encoders(benchmark::State& state) {
    const bool colour = state.range(0) != 0;
    HGLOBAL image = MakePageImage(colour);
    for (auto _ : state) {
        for (int i = 0; i < kPages; ++i) {
            if (colour) {
                HGLOBAL jpeg = EncodeJpeg(image);
                benchmark::DoNotOptimize(jpeg);
                GlobalFree(jpeg);
            } else {
                CTiff tiff;
                tiff.Open();
                tiff.Encode(image);
                DWORD offset = 0, length = 0;
                tiff.LocateStrip(offset, length);
                benchmark::DoNotOptimize(tiff.GetBuffer() + offset);
            }
        }
    }
    state.counters["pages_per_s"] =
        benchmark::Counter(kPages, benchmark::Counter::kIsIterationInvariantRate);
    GlobalFree(image);
}

} // namespace

// Argument: 0 bilevel, 1 colour.
BENCHMARK(BM_Render)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encoders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
