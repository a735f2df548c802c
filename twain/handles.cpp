#include "twain/handles.h"

#include <cstring>

#include "platform/globalmem.h"
#include "twain/session.h"

bool QXTW_UsesDsmMemory(const tgrec& g) {
  return g.dsm2 && g.entry.DSM_MemAllocate && g.entry.DSM_MemFree && g.entry.DSM_MemLock &&
         g.entry.DSM_MemUnlock;
}

// The DSM's functions are foreign code: nothing they raise crosses into the
// engine, and what they refuse reads as a missing block.
TW_HANDLE QXTW_MemAlloc(const tgrec& g, size_t bytes) {
  if (!QXTW_UsesDsmMemory(g)) return qx::GlobalAlloc(qx::GHND, bytes);
  if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
  try {
    TW_HANDLE h = g.entry.DSM_MemAllocate(static_cast<TW_UINT32>(bytes));
    if (!h) return nullptr;
    // The DSM's blocks need not come zero-filled.
    if (void* p = g.entry.DSM_MemLock(h)) {
      std::memset(p, 0, bytes);
      g.entry.DSM_MemUnlock(h);
      return h;
    }
    g.entry.DSM_MemFree(h);
  } catch (...) {
  }
  return nullptr;
}

void QXTW_MemFree(const tgrec& g, TW_HANDLE h) {
  if (!h) return;
  if (!QXTW_UsesDsmMemory(g)) {
    qx::GlobalFree(static_cast<qx::HGLOBAL>(h));
    return;
  }
  try {
    g.entry.DSM_MemFree(h);
  } catch (...) {
  }
}

void* QXTW_MemLock(const tgrec& g, TW_HANDLE h) {
  if (!h) return nullptr;
  if (!QXTW_UsesDsmMemory(g)) return qx::GlobalLock(static_cast<qx::HGLOBAL>(h));
  try {
    return g.entry.DSM_MemLock(h);
  } catch (...) {
    return nullptr;
  }
}

void QXTW_MemUnlock(const tgrec& g, TW_HANDLE h) {
  if (!h) return;
  if (!QXTW_UsesDsmMemory(g)) {
    qx::GlobalUnlock(static_cast<qx::HGLOBAL>(h));
    return;
  }
  try {
    g.entry.DSM_MemUnlock(h);
  } catch (...) {
  }
}

size_t QXTW_MemSize(const tgrec& g, TW_HANDLE h) {
  if (!QXTW_UsesDsmMemory(g)) return qx::GlobalSize(static_cast<qx::HGLOBAL>(h));
  // A DSM whose handles are global memory blocks (ours) still tells their
  // size, an empty block's too (it is locked while its size is asked); any
  // other handle is refused by the global memory without being read.
  const auto block = static_cast<qx::HGLOBAL>(h);
  const size_t size = qx::GlobalSize(block);
  return size > 0 || qx::GlobalLockCount(block) > 0 ? size : kUnknownHandleSize;
}
