// Memory that cannot be had is reported by the encoders, never a crash. The
// process's address space is limited in a fresh process after the page image
// exists, so the encoder's own allocations fail.
#include "driver/CTiff.h"
#include "driver/EncodeJpeg.h"

#include "TestPages.h"
#include "driver/CPageImage.h"
#include "platform/CMemoryException.h"
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimitWorks = false; // the sanitizer reserves terabytes up front
#else
constexpr bool kAddressLimitWorks = true;
#endif

std::size_t AddressSpaceInUse() {
    std::size_t pages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Expects `body` to return 0 when the address space may grow by only
// `headroom` bytes. It runs in a fresh process that runs this test again up
// to here (the death tests' "threadsafe" style): in this one, memory that
// earlier tests freed (the heap, the arenas their threads left) would serve
// the body's allocations without growing the address space at all.
void ExpectWithinHeadroom(std::size_t headroom, const std::function<int()>& body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = AddressSpaceInUse() + headroom;
            setrlimit(RLIMIT_AS, &limit);
            std::_Exit(body());
        },
        ::testing::ExitedWithCode(0), "");
}

// A page image of noise, which no encoder can make small.
HGLOBAL NoisePage(LONG width, LONG height, WORD bitCount, unsigned seed) {
    HGLOBAL page = CPageImage::Create(width, height, bitCount, 0, 0);
    if (page) {
        CPageImage image(page);
        BYTE* pixels = image.Row(0, image.RowSize());
        for (std::size_t i = 0; i < image.SizeImage(); ++i)
            pixels[i] = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    }
    return page;
}

TEST(EncodersMemory, TiffStripThatCannotBeHadIsAMemoryException) {
    if (!kAddressLimitWorks)
        GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
    // 64 MB of noise: its Group 4 strip needs more than the headroom left
    // (the rows are encoded one at a time, so only the strip's data can run
    // out of memory).
    HGLOBAL page = NoisePage(32000, 16000, 1, 11);
    ASSERT_NE(page, nullptr);
    ExpectWithinHeadroom(24u << 20, [&] {
        try {
            CTiff tiff;
            tiff.Open();
            tiff.Encode(page);
            return 1;
        } catch (const CMemoryException&) {
            return 0;
        } catch (...) {
            return 2;
        }
    });
    GlobalFree(page);
}

TEST(EncodersMemory, JpegOutputThatCannotGrowGivesNoBlock) {
    if (!kAddressLimitWorks)
        GTEST_SKIP() << "address-space limits do not work under AddressSanitizer";
    // Noise at quality 70 needs far more than the headroom left for the output.
    HGLOBAL page = NoisePage(4000, 3000, 24, 7);
    ASSERT_NE(page, nullptr);
    ExpectWithinHeadroom(4u << 20, [&] {
        HGLOBAL jpeg = EncodeJpeg(page);
        if (jpeg)
            return 1;
        return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? 0 : 2;
    });
    GlobalFree(page);
}

} // namespace
