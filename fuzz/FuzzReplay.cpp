// Replays fuzz inputs through the same entry functions as the fuzzers:
//   fuzz_replay TARGET PATH...
// Each PATH is a file or a directory of files; a missing path is skipped.
// Exits 0 when every input ran; a fault ends the process as it would the
// fuzzer.
#include "fuzz/PdfFuzzEntries.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay lex|value|reader|xrefstm|objstm PATH...\n");
        return 2;
    }
    FuzzEntry entry = FindFuzzEntry(argv[1]);
    if (!entry) {
        std::fprintf(stderr, "fuzz_replay: unknown target: %s\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        fs::path path(argv[i]);
        std::error_code error;
        if (fs::is_directory(path, error)) {
            for (const auto& item : fs::directory_iterator(path))
                if (item.is_regular_file())
                    inputs.push_back(item.path());
        } else if (fs::is_regular_file(path, error)) {
            inputs.push_back(path);
        }
    }
    for (const fs::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu inputs replayed through %s\n", inputs.size(), argv[1]);
    return 0;
}
