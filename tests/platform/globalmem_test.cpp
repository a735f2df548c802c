/*
 * Tests movable global memory blocks: handles are distinct from the memory they lock, the
 * zero-fill flags, lock counting, GlobalReAlloc keeping the handle, refusal of freed or made-up
 * handles, and a process-wide live block count that stays right while two threads allocate at
 * once. GlobalBlock and GlobalLockGuard are scope owners: leaving scope frees the block or
 * releases the lock, as the counts in these tests confirm.
 */
#include "platform/globalmem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace qx;

namespace {

// Checks bytes one at a time, to prove a block was zero-filled.
bool AllZero(const void* p, size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

TEST(GlobalMemory, ZeroFilledBlocksOfBothKinds) {
  // Each flag set is checked just after a dirty block of the same size has been freed, so reused
  // memory that skipped the zero-fill would show 0xAB bytes.
  for (UINT flags : {GHND, GPTR}) {
    // Dirty the allocator first, so that a missing zero-fill shows.
    HGLOBAL dirty = GlobalAlloc(GMEM_MOVEABLE, 4096);
    std::memset(GlobalLock(dirty), 0xAB, 4096);
    GlobalUnlock(dirty);
    GlobalFree(dirty);

    HGLOBAL h = GlobalAlloc(flags, 4096);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 4096u);
    void* p = GlobalLock(h);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(static_cast<void*>(h), p) << "handles are not the memory";
    EXPECT_TRUE(AllZero(p, 4096));
    GlobalUnlock(h);
    // A successful GlobalFree returns null; the stale-handle test shows a failed one returning the
    // handle.
    EXPECT_EQ(GlobalFree(h), nullptr);
  }
}

TEST(GlobalMemory, LockCountsAndData) {
  GlobalBlock block(GMEM_MOVEABLE, 16);
  HGLOBAL h = block.get();
  auto* p = static_cast<char*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "fifteen chars..", 16);
  // Locking again returns the same address and raises the count to 2. GlobalUnlock returns true
  // while a lock remains and false once the count reaches 0.
  EXPECT_EQ(GlobalLock(h), p) << "the same block is locked twice";
  EXPECT_EQ(GlobalLockCount(h), 2u);
  EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GlobalLockCount(h), 0u);
  EXPECT_FALSE(GlobalUnlock(h)) << "unlocking an unlocked block";
  {
    // The guard locks on construction, tests true on success, reports the block size, and unlocks
    // when it leaves scope.
    GlobalLockGuard lock(h);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock.size(), 16u);
    EXPECT_STREQ(static_cast<char*>(lock.get()), "fifteen chars..");
    EXPECT_EQ(GlobalLockCount(h), 1u);
  }
  EXPECT_EQ(GlobalLockCount(h), 0u);
}

TEST(GlobalMemory, ReAllocKeepsHandleAndDataAndRefusesLockedBlocks) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(h), "abcd", 4);
  // A locked block cannot be resized: the call returns null and the size stays 4.
  EXPECT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE), nullptr) << "locked";
  EXPECT_EQ(GlobalSize(h), 4u);
  GlobalUnlock(h);

  // Once unlocked, the block grows to 1 MiB under the same handle. It keeps its first 4 bytes, and
  // GMEM_ZEROINIT zeroes the rest.
  ASSERT_EQ(GlobalReAlloc(h, 1 << 20, GMEM_MOVEABLE | GMEM_ZEROINIT), h);
  EXPECT_EQ(GlobalSize(h), size_t{1} << 20);
  auto* p = static_cast<char*>(GlobalLock(h));
  EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
  EXPECT_TRUE(AllZero(p + 4, (1 << 20) - 4)) << "the bytes gained are zeroed";
  GlobalUnlock(h);

  // Shrinking to 2 also keeps the handle and the leading bytes.
  ASSERT_EQ(GlobalReAlloc(h, 2, GMEM_MOVEABLE), h);
  EXPECT_EQ(GlobalSize(h), 2u);
  EXPECT_EQ(std::memcmp(GlobalLock(h), "ab", 2), 0);
  GlobalUnlock(h);
  GlobalFree(h);
}

TEST(GlobalMemory, StaleAndInventedHandlesAreRefused) {
  HGLOBAL h = GlobalAlloc(GHND, 8);
  ASSERT_EQ(GlobalFree(h), nullptr);
  // A freed handle, a small made-up value and the address of a stack variable are each refused by
  // every call, with nothing done and failure reported.
  for (HGLOBAL bad : {h, reinterpret_cast<HGLOBAL>(0x1234), reinterpret_cast<HGLOBAL>(&h)}) {
    EXPECT_EQ(GlobalLock(bad), nullptr);
    EXPECT_FALSE(GlobalUnlock(bad));
    EXPECT_EQ(GlobalSize(bad), 0u);
    EXPECT_EQ(GlobalLockCount(bad), 0u);
    EXPECT_EQ(GlobalReAlloc(bad, 16, GMEM_MOVEABLE), nullptr);
    EXPECT_EQ(GlobalFree(bad), bad) << "a failed free hands the handle back";
  }
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalAlloc(GHND, ~size_t{0}), nullptr) << "an absurd size is refused";
}

TEST(GlobalMemory, BlockCountTracksLiveBlocksAcrossThreads) {
  // The count is process-wide, so the test works relative to what was already live.
  size_t base = GlobalBlockCount();
  HGLOBAL kept = GlobalAlloc(GHND, 1);
  {
    // A zero-size block still counts as live and has a handle that can be locked.
    GlobalBlock owned(GHND, 0);
    ASSERT_TRUE(owned);
    EXPECT_NE(GlobalLock(owned.get()), nullptr) << "an empty block still locks";
    GlobalUnlock(owned.get());
    EXPECT_EQ(GlobalBlockCount(), base + 2);
  }
  EXPECT_EQ(GlobalBlockCount(), base + 1);

  // Each thread allocates 500 blocks, writes the last byte of each and frees them all. Once both
  // are done the count must be back to one above base.
  auto churn = [] {
    std::vector<HGLOBAL> hs;
    for (int i = 0; i < 500; ++i) {
      HGLOBAL h = GlobalAlloc(GHND, 64);
      static_cast<char*>(GlobalLock(h))[63] = 1;
      GlobalUnlock(h);
      hs.push_back(h);
    }
    for (HGLOBAL h : hs) EXPECT_EQ(GlobalFree(h), nullptr);
  };
  std::thread t1(churn), t2(churn);
  t1.join();
  t2.join();
  EXPECT_EQ(GlobalBlockCount(), base + 1);
  GlobalFree(kept);
  EXPECT_EQ(GlobalBlockCount(), base);
}

}  // namespace
