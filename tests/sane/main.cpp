#include <gtest/gtest.h>

#include "tests/sane/sanebackend.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new sanetest::TestBackendEnvironment);
  return RUN_ALL_TESTS();
}
