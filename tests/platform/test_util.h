// Small helpers shared by the platform tests.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/messages.h"

namespace qxtest {

// Removes whatever is pending on the calling thread's queue, WM_QUIT too.
inline void DrainQueue() {
  qx::MSG m;
  while (qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) {
  }
}

// Runs `fn` on a thread of its own (with a fresh queue and fresh
// per-thread state) and waits for it.
inline void RunOnNewThread(const std::function<void()>& fn) { std::thread(fn).join(); }

}  // namespace qxtest
