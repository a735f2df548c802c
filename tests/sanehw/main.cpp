#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The machine's configuration, not the empty one the other suites get.
  unsetenv("SANE_CONFIG_DIR");
  return RUN_ALL_TESTS();
}
