// Handles that cross the DSM boundary. A session whose DSM speaks TWAIN 2
// (it answered DF_DSM2 and gave its entry points) makes, locks, unlocks and
// frees every such handle with the DSM's memory functions; any other session
// uses the platform's global memory. A handle is always freed by the
// allocator of the session that received or made it.
#pragma once
#include <cstddef>

#include "protocol/twain.h"

struct tgrec;

// Whether the session's handles are made by the DSM's memory functions.
bool QXTW_UsesDsmMemory(const tgrec& g);
// A zero-filled handle of `bytes` bytes, or null.
TW_HANDLE QXTW_MemAlloc(const tgrec& g, size_t bytes);
void QXTW_MemFree(const tgrec& g, TW_HANDLE h);
// Null for a handle that cannot be locked.
void* QXTW_MemLock(const tgrec& g, TW_HANDLE h);
void QXTW_MemUnlock(const tgrec& g, TW_HANDLE h);
// The size of a block the caller holds locked, when the allocator knows it; kUnknownHandleSize
// when it does not (the DSM's functions give no size), in which case the
// reader bounds what it reads by the block's own contents.
constexpr size_t kUnknownHandleSize = static_cast<size_t>(-1);
size_t QXTW_MemSize(const tgrec& g, TW_HANDLE h);

// Move-only owner of a handle; frees it with the session's allocator.
class TQXTWHandle {
 public:
  TQXTWHandle() = default;
  TQXTWHandle(const tgrec& g, TW_HANDLE h) : g_(&g), h_(h) {}
  TQXTWHandle(const tgrec& g, size_t bytes) : g_(&g), h_(QXTW_MemAlloc(g, bytes)) {}
  TQXTWHandle(const TQXTWHandle&) = delete;
  TQXTWHandle& operator=(const TQXTWHandle&) = delete;
  TQXTWHandle(TQXTWHandle&& o) noexcept : g_(o.g_), h_(o.release()) {}
  TQXTWHandle& operator=(TQXTWHandle&& o) noexcept {
    if (this != &o) {
      reset();
      g_ = o.g_;
      h_ = o.release();
    }
    return *this;
  }
  ~TQXTWHandle() { reset(); }
  TW_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  TW_HANDLE release() {
    TW_HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (h_ && g_) QXTW_MemFree(*g_, h_);
    h_ = nullptr;
  }

 private:
  const tgrec* g_ = nullptr;
  TW_HANDLE h_ = nullptr;
};

// Move-only lock of a handle; unlocks when it goes.
class TQXTWLock {
 public:
  TQXTWLock(const tgrec& g, TW_HANDLE h) : g_(g), h_(h), p_(h ? QXTW_MemLock(g, h) : nullptr) {}
  TQXTWLock(const TQXTWLock&) = delete;
  TQXTWLock& operator=(const TQXTWLock&) = delete;
  ~TQXTWLock() {
    if (p_) QXTW_MemUnlock(g_, h_);
  }
  void* get() const { return p_; }
  // kUnknownHandleSize when the allocator does not say.
  size_t size() const { return p_ ? QXTW_MemSize(g_, h_) : 0; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  const tgrec& g_;
  TW_HANDLE h_;
  void* p_;
};
