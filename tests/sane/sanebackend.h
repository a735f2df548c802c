// SANE's own test backend, enabled for this test program alone: a private
// configuration folder whose dll.conf lists only `test`, so that the
// machine's scanners are never probed and /etc/sane.d is never read.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace sanetest {

// Installs the folder and points SANE_CONFIG_DIR at it; removes it at the
// end of the program. Must be set up before anything calls into SANE.
class TestBackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static const std::string& Folder();
};

}  // namespace sanetest
