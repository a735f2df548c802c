// Scanners that SANE finds on this machine, SANE's own test backend aside.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.h"

#if QX_HAVE_SANE
#include <sane/sane.h>

namespace {

class SaneScanners : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    SANE_Int version = 0;
    started_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  }
  void TearDown() override {
    if (handle_) sane_close(handle_);
    if (started_) sane_exit();
    ProcessStateTest::TearDown();
  }
  bool started_ = false;
  SANE_Handle handle_ = nullptr;
};

TEST_F(SaneScanners, ARealScannerOpensAndDescribesTheImageItWouldScan) {
  if (!started_) GTEST_SKIP() << "SANE does not start on this machine";
  const SANE_Device** devices = nullptr;
  ASSERT_EQ(sane_get_devices(&devices, SANE_TRUE), SANE_STATUS_GOOD);
  std::string name;
  for (int i = 0; devices && devices[i] && name.empty(); ++i)
    if (std::string(devices[i]->name).rfind("test:", 0) != 0) name = devices[i]->name;
  if (name.empty()) GTEST_SKIP() << "no scanner attached (SANE's test backend aside)";
  SCOPED_TRACE(name);

  ASSERT_EQ(sane_open(name.c_str(), &handle_), SANE_STATUS_GOOD);
  // Option 0 is the number of options, the option itself included.
  const SANE_Option_Descriptor* count = sane_get_option_descriptor(handle_, 0);
  ASSERT_NE(count, nullptr);
  SANE_Int options = 0;
  ASSERT_EQ(sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &options, nullptr), SANE_STATUS_GOOD);
  EXPECT_GT(options, 1);
  for (SANE_Int i = 1; i < options; ++i) EXPECT_NE(sane_get_option_descriptor(handle_, i), nullptr) << "option " << i;
  SANE_Parameters p{};
  ASSERT_EQ(sane_get_parameters(handle_, &p), SANE_STATUS_GOOD);
  EXPECT_GT(p.pixels_per_line, 0);
  EXPECT_GT(p.bytes_per_line, 0);
  EXPECT_TRUE(p.depth == 1 || p.depth == 8 || p.depth == 16) << p.depth;
}

}  // namespace
#else
TEST(SaneScanners, ARealScannerOpensAndDescribesTheImageItWouldScan) {
  GTEST_SKIP() << "built without SANE";
}
#endif
