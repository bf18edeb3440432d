// make_job_pdf PATH BYTES: writes a job file laid out as the printer plug-in
// writes one, of about BYTES bytes (uncompressed grey page images), for the
// signing benchmark.
#include "tests/pdfsign/JobPdf.h"

#include "platform/CException.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_job_pdf PATH BYTES\n");
        return 2;
    }
    char* end = nullptr;
    unsigned long long bytes = std::strtoull(argv[2], &end, 10);
    // Offsets in the table are 32-bit; stay well below 2 GiB.
    constexpr unsigned long long kMaxBytes = 1ull << 30;
    if (!end || *end || bytes < 4096 || bytes > kMaxBytes) {
        std::fprintf(stderr, "make_job_pdf: BYTES must be from 4096 to %llu\n", kMaxBytes);
        return 2;
    }
    try {
        jobpdf::WriteJobPdf(argv[1], jobpdf::LayoutForSize(bytes));
    } catch (const CException& e) {
        std::fprintf(stderr, "make_job_pdf: %s\n", e.GetMessage().c_str());
        return 1;
    }
    return 0;
}
