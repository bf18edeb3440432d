// libFuzzer target: see FuzzObjectStream in PdfFuzzEntries.h.
#include "fuzz/PdfFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzObjectStream(data, size);
}
