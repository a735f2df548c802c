// Global memory handles, shared by the DSM, the data sources and the engine.
// Handles are opaque: a stale or foreign handle is refused (null, 0, false),
// never dereferenced.
#pragma once
#include <cstddef>

#include "platform/types.h"

namespace qx {

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_MODIFY = 0x0080;  // GlobalReAlloc: change the flags only
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

HGLOBAL GlobalAlloc(UINT flags, size_t bytes);  // null on failure
void* GlobalLock(HGLOBAL h);                    // null for an invalid handle
bool GlobalUnlock(HGLOBAL h);                   // true while still locked
size_t GlobalSize(HGLOBAL h);                   // 0 for an invalid handle
HGLOBAL GlobalFree(HGLOBAL h);                  // null on success, h on failure
// Resizes a block; the handle stays the same. GMEM_ZEROINIT zeroes the bytes
// gained. Refused (null, block unchanged) for an invalid or locked block.
HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags);
size_t GlobalLockCount(HGLOBAL h);
// Number of live global memory blocks of the process (leak checks).
size_t GlobalBlockCount();

// Move-only owner of a global memory block.
class GlobalBlock {
 public:
  GlobalBlock() = default;
  explicit GlobalBlock(HGLOBAL h) : h_(h) {}
  GlobalBlock(UINT flags, size_t bytes) : h_(GlobalAlloc(flags, bytes)) {}
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  GlobalBlock(GlobalBlock&& o) noexcept : h_(o.release()) {}
  GlobalBlock& operator=(GlobalBlock&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~GlobalBlock() { reset(); }
  HGLOBAL get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HGLOBAL release() {
    HGLOBAL h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HGLOBAL h = nullptr) {
    if (h_) GlobalFree(h_);
    h_ = h;
  }

 private:
  HGLOBAL h_ = nullptr;
};

// Move-only lock of a global memory block; unlocks when it goes.
class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(HGLOBAL h) : h_(h), p_(GlobalLock(h)) {}
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  ~GlobalLockGuard() {
    if (p_) GlobalUnlock(h_);
  }
  void* get() const { return p_; }
  size_t size() const { return p_ ? GlobalSize(h_) : 0; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  HGLOBAL h_;
  void* p_;
};

}  // namespace qx
