#include <gtest/gtest.h>

#include "tests/sane/sanebackend.h"

// SANE's test backend reads pages on a thread that sane_cancel cancels
// asynchronously, wherever it is: a scan cancelled in the middle of a page
// leaves that thread's buffer behind. The leak checker, when the build has
// one, is told so; our own allocations are still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new sanetest::TestBackendEnvironment);
  return RUN_ALL_TESTS();
}
