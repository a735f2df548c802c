// Global memory blocks. A handle is a number from the block table, for fixed
// and moveable blocks alike, so a freed or invented handle is looked up and
// refused instead of being dereferenced.
#include "platform/globalmem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace qx {
namespace {

// Larger requests are refused outright rather than handed to the allocator.
constexpr size_t kMaxBlock = size_t{1} << 40;

struct Block {
  unsigned char* data = nullptr;
  size_t size = 0;
  size_t locks = 0;
  UINT flags = 0;
};

struct Heap {
  std::mutex mu;
  std::unordered_map<uintptr_t, Block> blocks;
  uintptr_t nextId = 0x470010;
};

// Never destroyed: blocks may be freed by static destructors elsewhere.
Heap& TheHeap() {
  static Heap* h = new Heap;
  return *h;
}

Block* FindLocked(HGLOBAL h) {
  auto& heap = TheHeap();
  auto it = heap.blocks.find(reinterpret_cast<uintptr_t>(h));
  return it == heap.blocks.end() ? nullptr : &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
  if (bytes > kMaxBlock) return nullptr;
  // A zero-byte block still owns storage, so that locking it gives a pointer.
  size_t n = bytes ? bytes : 1;
  void* p = (flags & GMEM_ZEROINIT) ? std::calloc(n, 1) : std::malloc(n);
  if (!p) return nullptr;
  auto& heap = TheHeap();
  std::lock_guard lk(heap.mu);
  uintptr_t id = heap.nextId;
  heap.nextId += 8;
  heap.blocks.emplace(id, Block{static_cast<unsigned char*>(p), bytes, 0, flags});
  return reinterpret_cast<HGLOBAL>(id);
}

void* GlobalLock(HGLOBAL h) {
  std::lock_guard lk(TheHeap().mu);
  Block* b = FindLocked(h);
  if (!b) return nullptr;
  ++b->locks;
  return b->data;
}

bool GlobalUnlock(HGLOBAL h) {
  std::lock_guard lk(TheHeap().mu);
  Block* b = FindLocked(h);
  if (!b || b->locks == 0) return false;
  --b->locks;
  return b->locks > 0;
}

size_t GlobalSize(HGLOBAL h) {
  std::lock_guard lk(TheHeap().mu);
  Block* b = FindLocked(h);
  return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (!h) return nullptr;
  auto& heap = TheHeap();
  unsigned char* data;
  {
    std::lock_guard lk(heap.mu);
    auto it = heap.blocks.find(reinterpret_cast<uintptr_t>(h));
    if (it == heap.blocks.end()) return h;
    data = it->second.data;
    heap.blocks.erase(it);
  }
  std::free(data);
  return nullptr;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags) {
  std::lock_guard lk(TheHeap().mu);
  Block* b = FindLocked(h);
  if (!b) return nullptr;
  if (flags & GMEM_MODIFY) {
    b->flags = (b->flags & ~GMEM_MOVEABLE) | (flags & GMEM_MOVEABLE);
    return h;
  }
  // Moving the storage would leave a locker with a dangling pointer.
  if (b->locks > 0 || bytes > kMaxBlock) return nullptr;
  size_t n = bytes ? bytes : 1;
  void* p = std::realloc(b->data, n);
  if (!p) return nullptr;
  b->data = static_cast<unsigned char*>(p);
  if ((flags & GMEM_ZEROINIT) && bytes > b->size) std::memset(b->data + b->size, 0, bytes - b->size);
  b->size = bytes;
  return h;
}

size_t GlobalLockCount(HGLOBAL h) {
  std::lock_guard lk(TheHeap().mu);
  Block* b = FindLocked(h);
  return b ? b->locks : 0;
}

size_t GlobalBlockCount() {
  auto& heap = TheHeap();
  std::lock_guard lk(heap.mu);
  return heap.blocks.size();
}

}  // namespace qx
