// Opening a job file and reading its catalog and first page, as the signer
// does, for a 1-page file, a 1-page file as large as the 1000-page one (one
// big image), and a 1000-page file, classic and as qpdf rewrites it with a
// cross-reference stream and object streams (when qpdf is installed).
// Opening reads the tail, the cross-reference table or stream, the trailer
// and a few objects by offset or from their object stream, so its cost is
// meant to follow the table and the page tree's /Kids, not the file's size.
#include "pdfsign/CPdfReader.h"
#include "tests/pdfsign/PdfFixture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t kImageBytes = 32 * 1024;
constexpr int kManyPages = 1000;

std::string Noise(std::size_t bytes, std::uint32_t seed) {
    std::string out(bytes, '\0');
    for (char& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// A job file laid out like the plug-in's: catalog, page tree, then per page
// the page, its content stream and its image.
std::string JobFile(int pages, std::size_t imageBytes) {
    std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        int page = 3 + 3 * i;
        kids += std::to_string(page) + " 0 R ";
        bodies.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources "
                         "<< /XObject << /Im0 " +
                         std::to_string(page + 2) + " 0 R >> >> /Contents " +
                         std::to_string(page + 1) + " 0 R >>");
        bodies.push_back(
            "<< /Length 31 >>\r\nstream\r\nq 595 0 0 842 0 0 cm /Im0 Do Q\r\nendstream");
        bodies.push_back("<< /Type /XObject /Subtype /Image /Width 800 /Height 600 /ColorSpace "
                         "/DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                         std::to_string(imageBytes) + " >>\r\nstream\r\n" +
                         Noise(imageBytes, static_cast<std::uint32_t>(i + 1)) + "\r\nendstream");
    }
    bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    return pdffixture::BuildPdf(bodies);
}

std::filesystem::path g_dir;

std::string MakeFile(const std::string& name, int pages, std::size_t imageBytes) {
    std::filesystem::path path = g_dir / name;
    std::ofstream(path, std::ios::binary) << JobFile(pages, imageBytes);
    return path.string();
}

void OpenAndReadFirstPage(benchmark::State& state, const std::string& path) {
    std::size_t entries = 0;
    for (auto _ : state) {
        CPdfReader reader;
        if (!reader.Open(path.c_str(), FALSE))
            throw std::runtime_error("the job file does not open: " + path);
        const PdfValue* root = FindKey(reader.Trailer(), "Root");
        PdfObject* catalog = reader.GetObject(*root->Reference());
        PdfObject* page = reader.GetObject(*reader.m_pages.at(0));
        benchmark::DoNotOptimize(catalog);
        benchmark::DoNotOptimize(page);
        entries = static_cast<std::size_t>(reader.GetSize());
    }
    state.counters["xref_entries"] = static_cast<double>(entries);
    state.counters["file_MiB"] =
        static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_dir = std::filesystem::temp_directory_path() /
            ("vardeo-bench-reader-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_dir);
    const std::string small = MakeFile("one-page.pdf", 1, kImageBytes);
    const std::string large = MakeFile("one-big-page.pdf", 1, kImageBytes * kManyPages);
    const std::string many = MakeFile("many-pages.pdf", kManyPages, kImageBytes);
    benchmark::RegisterBenchmark("OpenCatalogFirstPage/1page", OpenAndReadFirstPage, small);
    benchmark::RegisterBenchmark("OpenCatalogFirstPage/1page_big_image", OpenAndReadFirstPage,
                                 large);
    benchmark::RegisterBenchmark("OpenCatalogFirstPage/1000pages", OpenAndReadFirstPage, many);
    const std::string packed = (g_dir / "many-pages-object-streams.pdf").string();
    if (std::system(("qpdf --object-streams=generate --compress-streams=n '" + many + "' '" +
                     packed + "' 2>/dev/null")
                        .c_str()) == 0)
        benchmark::RegisterBenchmark("OpenCatalogFirstPage/1000pages_object_streams",
                                     OpenAndReadFirstPage, packed);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    return 0;
}
