// SANE's own test backend, enabled for this test program alone: a private
// configuration folder whose dll.conf lists only `test`, so that the
// machine's scanners are never probed and /etc/sane.d is never read.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "devices/sane/device.h"

// SANE's test backend reads each page on a thread of its own, which
// sane_cancel cancels asynchronously wherever that thread is, in the middle
// of an allocation too. AddressSanitizer's allocator does not survive that:
// its lock can stay taken and the next scan hang. Tests that cancel a scan
// of the test backend before its end, or let its feeder run dry, therefore
// run in the normal build only.
#if defined(__SANITIZE_ADDRESS__)
#define QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE() \
  GTEST_SKIP() << "SANE's test backend cancels its reader thread asynchronously, which the sanitizer's allocator does not survive"
#else
#define QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE() static_cast<void>(0)
#endif

namespace sanetest {

// Installs the folder and points SANE_CONFIG_DIR at it; removes it at the
// end of the program. Must be set up before anything calls into SANE.
class TestBackendEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static const std::string& Folder();
};

// Options of the device set by name: a string option takes the text, any
// other "yes", "no" or a number.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The same scan made straight through the adapter: what the backend reports
// and sends for these settings (area in millimetres).
struct Direct {
  SANE_Parameters params{};
  qx::sane::Page page;
};
Direct ScanDirectly(const std::string& device, qx::sane::PixelKind kind, int depth, double dpi, double l, double t,
                    double r, double b, const Fields& extra = {});

}  // namespace sanetest
