// libFuzzer target: see FuzzParseValue in PdfFuzzEntries.h.
#include "fuzz/PdfFuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FuzzParseValue(data, size);
}
