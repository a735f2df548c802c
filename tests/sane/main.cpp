#include <gtest/gtest.h>

#include "tests/sane/sanebackend.h"

// SANE's test backend reads each page on a thread of its own, which
// sane_cancel cancels wherever it is: the thread's buffer is then left
// behind. That is the backend's, not ours; every other allocation is still
// checked when the build has a leak checker.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new sanetest::TestBackendEnvironment);
  return RUN_ALL_TESTS();
}
