// Both encoders keep no process-wide state: pages encode on two threads at
// once, and a libtiff error on one thread is reported there and nowhere else.
#include "driver/CTiff.h"
#include "driver/CTiffException.h"
#include "driver/EncodeJpeg.h"

#include "TestPages.h"
#include "platform/GlobalMemory.h"
#include "tests/support/BlockBytes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Encodes with a fresh CTiff and copies out only the strip's bytes, at the offset and length
// LocateStrip reports. Two encodings are therefore compared by their strip data alone.
std::vector<BYTE> Strip(HGLOBAL page) {
    CTiff tiff;
    tiff.Open();
    tiff.Encode(page);
    DWORD offset = 0, length = 0;
    tiff.LocateStrip(offset, length);
    return {tiff.GetBuffer() + offset, tiff.GetBuffer() + offset + length};
}

TEST(EncodersThreads, TwoThreadsEncodeAtOnceAndKeepTheirOwnErrors) {
    constexpr int kRounds = 40;
    // Ink falls where (7x + 3y) % 11 < 4, about 4 pixels in 11.
    auto ink = [](LONG x, LONG y) { return ((x * 7 + y * 3) % 11) < 4; };
    HGLOBAL good = MakeBilevelPage(700, 90, ink);
    // These are the same pixels with both trailing arguments at -50000. The failing thread expects
    // Encode to reject this page with a CTiffException whose message names XResolution.
    HGLOBAL bad = MakeBilevelPage(700, 90, ink, -50000, -50000);
    HGLOBAL colour = MakeColourPage(300, 200, [](LONG x, LONG y) {
        return std::array<BYTE, 3>{BYTE(x), BYTE(y), BYTE(x + y)};
    });
    // The references are made on this thread before either worker starts, so each worker compares
    // against a result encoded with no other thread running.
    const std::vector<BYTE> reference = Strip(good);
    HGLOBAL referenceJpeg = EncodeJpeg(colour);
    const std::vector<BYTE> referenceJpegBytes = BlockBytes<std::vector<BYTE>>(referenceJpeg);
    GlobalFree(referenceJpeg);

    // Both threads increment jpegMismatches, so the counters are atomic.
    std::atomic<int> goodFailures{0}, badMissed{0}, jpegMismatches{0};
    std::thread encoder([&] {
        for (int i = 0; i < kRounds; ++i) {
            try {
                if (Strip(good) != reference)
                    ++goodFailures;
            } catch (...) {
                ++goodFailures;
            }
            HGLOBAL jpeg = EncodeJpeg(colour);
            if (!jpeg || BlockBytes<std::vector<BYTE>>(jpeg) != referenceJpegBytes)
                ++jpegMismatches;
            GlobalFree(jpeg);
        }
    });
    std::thread failing([&] {
        for (int i = 0; i < kRounds; ++i) {
            CTiff tiff;
            tiff.Open();
            try {
                tiff.Encode(bad);
                // Reaching this line means Encode did not throw, which counts as a miss.
                ++badMissed;
            } catch (const CTiffException& e) {
                // An error message without XResolution counts as a miss, such as one that belongs
                // to the other thread's page.
                if (e.GetMessage().find("XResolution") == std::string::npos)
                    ++badMissed;
            }
            HGLOBAL jpeg = EncodeJpeg(colour);
            if (!jpeg || BlockBytes<std::vector<BYTE>>(jpeg) != referenceJpegBytes)
                ++jpegMismatches;
            GlobalFree(jpeg);
        }
    });
    // Both threads are joined before the counters are read.
    encoder.join();
    failing.join();
    EXPECT_EQ(goodFailures.load(), 0);
    EXPECT_EQ(badMissed.load(), 0);
    EXPECT_EQ(jpegMismatches.load(), 0);
    for (HGLOBAL block : {good, bad, colour})
        GlobalFree(block);
}

} // namespace
