// A whole page through the PDF writer against the bare encoder calls on the
// same pixels: the A4 page at 300 dpi that Ghostscript renders, bilevel and
// in colour. The page path is BeginDocument, BeginPage, the page encoded
// (CEncodedPage) and AddPageImage, EndDocument into a PDF file in TMPDIR (page image to file, as
// the plug-in writes a page); the bare path is libtiff's Group 4 or libjpeg-turbo's JPEG alone into
// memory, reading the top-down rows the libraries want. Their difference is what the page image
// path and the PDF cost on top of the compression itself.
//
// Compare the medians of CPU time over the repetitions. By default every
// benchmark runs 15 repetitions, interleaved at random so that a busy spell
// of a shared machine falls on both sides alike, and only the aggregates are
// shown; any --benchmark_* option given overrides these.
#include "bench/BenchPages.h"
#include "driver/CEncodedPage.h"
#include "pdfwriter/CPdfCreator.h"
#include "platform/SystemInfo.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string PdfPath(const char* name) {
    char dir[MAX_PATH + 1] = {};
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + "vardeo-bench-" + std::to_string(::getpid()) + "-" + name + ".pdf";
}

// One document of one page; the file is rewritten by every iteration and
// removed at the end.
void WriteDocument(const std::string& path, HGLOBAL page) {
    CPdfCreator writer;
    writer.BeginDocument(path);
    writer.BeginPage();
    CEncodedPage::Encode(page)->WriteTo(writer);
    writer.EndDocument();
    writer.Reset();
}

void WritePage(benchmark::State& state, HGLOBAL page, const char* name) {
    const std::string path = PdfPath(name);
    for (auto _ : state)
        WriteDocument(path, page);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        state.counters["out_bytes"] = static_cast<double>(st.st_size);
    std::remove(path.c_str());
}

void BM_Bilevel_BareLibtiffG4(benchmark::State& state) {
    RunBareG4(state);
}

void BM_Bilevel_AddPageImage(benchmark::State& state) {
    WritePage(state, GetBenchPages().bilevelImage, "bilevel");
}

void BM_Colour_BareLibjpeg(benchmark::State& state) {
    RunBareJpeg(state, false);
}

void BM_Colour_AddPageImage(benchmark::State& state) {
    WritePage(state, GetBenchPages().colourImage, "colour");
}

// Paired runs: every iteration times the bare call and the page path back
// to back on this thread's CPU clock (in alternating order), so that a busy
// spell of the machine falls on both halves of a pair. Reports the medians
// of the two times and of their ratio, page path over bare.
double ThreadCpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void Paired(benchmark::State& state, const std::function<void()>& bare,
            const std::function<void()>& page) {
    std::vector<double> bareMs, pageMs, ratios;
    bool bareFirst = true;
    for (auto _ : state) {
        double first = ThreadCpuMs();
        (bareFirst ? bare : page)();
        double second = ThreadCpuMs();
        (bareFirst ? page : bare)();
        double third = ThreadCpuMs();
        const double b = bareFirst ? second - first : third - second;
        const double p = bareFirst ? third - second : second - first;
        bareMs.push_back(b);
        pageMs.push_back(p);
        ratios.push_back(p / b);
        bareFirst = !bareFirst;
    }
    state.counters["bare_cpu_ms"] = Median(bareMs);
    state.counters["page_cpu_ms"] = Median(pageMs);
    state.counters["page_over_bare"] = Median(ratios);
}

void BM_Bilevel_Paired(benchmark::State& state) {
    const BenchPages& pages = GetBenchPages();
    const std::string path = PdfPath("bilevel-paired");
    Paired(
        state, [&] { benchmark::DoNotOptimize(BareG4(pages.bilevel)); },
        [&] { WriteDocument(path, pages.bilevelImage); });
    std::remove(path.c_str());
}

void BM_Colour_Paired(benchmark::State& state) {
    const BenchPages& pages = GetBenchPages();
    const std::string path = PdfPath("colour-paired");
    Paired(
        state, [&] { benchmark::DoNotOptimize(BareJpeg(pages.colour, false)); },
        [&] { WriteDocument(path, pages.colourImage); });
    std::remove(path.c_str());
}

BENCHMARK(BM_Bilevel_BareLibtiffG4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilevel_AddPageImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour_BareLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Colour_AddPageImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bilevel_Paired)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Colour_Paired)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    static char repetitions[] = "--benchmark_repetitions=15";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    // Later options win, so the caller's come after the defaults.
    std::vector<char*> args{argv[0], repetitions, interleave, aggregates};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
