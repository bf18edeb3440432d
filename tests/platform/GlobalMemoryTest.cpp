/*
 * Exercises the handle-based GlobalAlloc family of blocks and the per-thread last-error value they
 * report through. Each test allocates a movable block, locks it to get a pointer, unlocks it and
 * frees it, checking sizes, zero filling, that GlobalReAlloc keeps the same handle, and that stale
 * or foreign handles fail with ERROR_INVALID_HANDLE without touching memory. The last two tests
 * check that one thread's error value is not seen by another, and that four threads allocating at
 * once each get working blocks.
 */
#include "platform/GlobalMemory.h"
#include "platform/LastError.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(GlobalMemory, ZeroInitAndSize) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0);
    // The single GlobalLock above is matched here, so GlobalUnlock returns FALSE because the lock
    // count has reached zero.
    EXPECT_FALSE(GlobalUnlock(h)); // no lock left
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, ReAllocKeepsContentAndHandleAndZeroesGrowth) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
    ASSERT_NE(h, nullptr);
    std::memcpy(GlobalLock(h), "0123456789abcdef", 16);
    GlobalUnlock(h);
    // Growing from 16 bytes to 1 MiB with GMEM_ZEROINIT must keep the first 16 bytes and zero the
    // rest, so the very last byte, at offset 1048575, is checked. The block is then shrunk to 4
    // bytes under the same handle.
    ASSERT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
    EXPECT_EQ(GlobalSize(h), 1u << 20);
    auto* p = static_cast<char*>(GlobalLock(h));
    EXPECT_EQ(std::string(p, 16), "0123456789abcdef");
    EXPECT_EQ(p[(1 << 20) - 1], 0);
    GlobalUnlock(h);
    ASSERT_EQ(GlobalReAlloc(h, 4, GMEM_MOVEABLE), h);
    EXPECT_EQ(GlobalSize(h), 4u);
    GlobalFree(h);
}

TEST(GlobalMemory, LockedBlockGrowsOnlyWhenMovable) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_NE(GlobalLock(h), nullptr);
    // Without GMEM_MOVEABLE a locked block cannot grow, so the call fails, sets
    // ERROR_NOT_ENOUGH_MEMORY and leaves the block at 8 bytes. The same request with GMEM_MOVEABLE
    // then succeeds while the lock is still held.
    EXPECT_EQ(GlobalReAlloc(h, 64, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(GlobalSize(h), 8u); // kept as it was
    EXPECT_EQ(GlobalReAlloc(h, 64, GMEM_MOVEABLE), h);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(GlobalMemory, InvalidAndFreedHandlesAreRefused) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
    ASSERT_EQ(GlobalFree(h), nullptr);
    HGLOBAL bogus = reinterpret_cast<HGLOBAL>(std::uintptr_t(0x12345678));
    // Every call refuses a freed handle, a value that GlobalAlloc never returned, and null alike.
    // GlobalFree signals that failure by returning the handle it was given.
    for (HGLOBAL bad : {h, bogus, HGLOBAL(nullptr)}) {
        SetLastError(0);
        EXPECT_EQ(GlobalLock(bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(GlobalSize(bad), 0u);
        EXPECT_EQ(GlobalReAlloc(bad, 16, GMEM_MOVEABLE), nullptr);
        EXPECT_EQ(GlobalFree(bad), bad); // double free reported, not performed
    }
    // A slot reused by a new block does not revive the old handle.
    HGLOBAL again = GlobalAlloc(GMEM_MOVEABLE, 8);
    EXPECT_NE(again, h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    GlobalFree(again);
}

TEST(GlobalMemory, ImpossibleSizeFailsWithoutCrash) {
    SetLastError(0);
    // Half of the largest SIZE_T cannot be satisfied, so GlobalAlloc returns null with
    // ERROR_NOT_ENOUGH_MEMORY instead of aborting.
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T(-1) / 2), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(LastError, IsPerThread) {
    SetLastError(87);
    DWORD seen = 1;
    // The new thread starts with a last error of 0, and its SetLastError(5) does not reach the
    // main thread's 87.
    std::thread([&] {
        seen = GetLastError();
        SetLastError(5);
    }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), 87u);
}

TEST(GlobalMemory, ThreadsAllocateSideBySide) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 32);
                ASSERT_NE(h, nullptr);
                static_cast<char*>(GlobalLock(h))[0] = 1;
                GlobalUnlock(h);
                ASSERT_EQ(GlobalFree(h), nullptr);
            }
        });
    for (auto& th : threads)
        th.join();
}
