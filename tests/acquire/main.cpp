#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/system.h"
#include "tests/support/support.h"

namespace {

// These tests describe the acquisition layer on a system without a TWAIN
// DSM: the system directory points at an empty folder for the whole run,
// and every reset of the process state returns to it.
class NoTwainDsm : public testing::Environment {
 public:
  void SetUp() override {
    std::string tmpl = qx::GetTempPath() + "qxacquire-nodsm-XXXXXX";
    if (mkdtemp(tmpl.data())) dir_ = tmpl;
    qx::test::SetHomeSystemDirectory(dir_);
    qx::SetSystemDirectory(dir_);
  }
  void TearDown() override {
    qx::test::SetHomeSystemDirectory("");
    qx::SetSystemDirectory("");
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new NoTwainDsm);
  return RUN_ALL_TESTS();
}
