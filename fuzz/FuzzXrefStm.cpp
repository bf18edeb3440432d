// libFuzzer target: see FuzzXrefStream in PdfFuzzEntries.h.
#include "fuzz/PdfFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzXrefStream(data, size);
}
