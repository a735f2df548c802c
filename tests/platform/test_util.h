// Small helpers shared by the platform tests.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/messages.h"
#include "tests/support/support.h"

namespace qxtest {

using qx::test::DrainQueue;

// Runs `fn` on a thread of its own (with a fresh queue and fresh
// per-thread state) and waits for it.
inline void RunOnNewThread(const std::function<void()>& fn) { std::thread(fn).join(); }

}  // namespace qxtest
