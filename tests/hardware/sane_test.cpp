// Real scanners attached to this machine: discovered, opened, described
// and acquired from through the DSM. Local devices only, so that a network
// without scanners does not slow the suite down.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acquire/quorvexio.h"
#include "devices/sane/device.h"
#include "devices/sane/runtime.h"

namespace {

// Turns on local-only discovery before listing the devices, then drops every device whose SANE
// name begins with "test:". An empty result makes each test below skip instead of fail.
std::vector<qx::sane::DeviceInfo> RealScanners() {
  qx::sane::SetLocalOnly(true);
  std::vector<qx::sane::DeviceInfo> out;
  for (const qx::sane::DeviceInfo& d : qx::sane::Devices())
    if (d.saneName.rfind("test:", 0) != 0) out.push_back(d);
  return out;
}

// Declares the list as a local of the test body and skips the rest of that test when it is empty.
// It must stand as a statement inside a test body, because GTEST_SKIP returns from it.
#define REQUIRE_SCANNER(list)                                      \
  const std::vector<qx::sane::DeviceInfo> list = RealScanners();   \
  if (list.empty()) GTEST_SKIP() << "no scanner attached"

TEST(SaneHardware, EveryScannerOpensAndDescribesItsSettings) {
  REQUIRE_SCANNER(scanners);
  for (const qx::sane::DeviceInfo& info : scanners) {
    SCOPED_TRACE(info.saneName);
    EXPECT_LE(info.name.size(), qx::sane::kMaxDeviceName);
    std::unique_ptr<qx::sane::Device> dev;
    const SANE_Status st = qx::sane::Device::Open(info, dev);
    // A busy scanner is passed over rather than failed, and the loop goes on with the next one.
    if (st == SANE_STATUS_DEVICE_BUSY) continue;  // another program holds it
    ASSERT_EQ(st, SANE_STATUS_GOOD);
    const qx::sane::ScanModel m = dev->Model();
    // Every scanner that opens must offer grey or colour pixels, and must expose a resolution
    // setting.
    EXPECT_TRUE(m.Offers(qx::sane::PixelKind::Grey) || m.Offers(qx::sane::PixelKind::Colour));
    EXPECT_NE(m.resolution, nullptr);
  }
}

TEST(SaneHardware, TheFirstScannerScansAPageThroughTheDsm) {
  REQUIRE_SCANNER(scanners);
  TQuorvexMIO mio(nullptr);
  // The first scanner is selected by name as a TWAIN source, so the page is taken through the DSM
  // path.
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaTwain, qx::Variant(scanners[0].name)));
  TQXTwainParams& tw = mio.TwainParams();
  tw.SetVisibleDialog(false);
  tw.SetBufferedTransfer(true);
  tw.SetFileTransfer(false);
  // The settings are read from the scanner first. The resolution and frame below are then set over
  // what was read.
  ASSERT_TRUE(tw.GetFromScanner());
  tw.XResolution().SetCurrentValue(75);
  tw.YResolution().SetCurrentValue(75);
  // A frame from 0 to 2 on each axis at 75 dpi keeps the scanned page tiny.
  tw.SetAcquireFrameLeft(0);
  tw.SetAcquireFrameTop(0);
  tw.SetAcquireFrameRight(2);
  tw.SetAcquireFrameBottom(2);
  tw.SetAcquireFrameEnabled(true);
  ASSERT_TRUE(mio.Acquire(true));
  ASSERT_GE(mio.MultiBitmap().ImageCount(), 1);
  EXPECT_GT(mio.MultiBitmap().GetBitmap(0)->Width(), 0);
}

}  // namespace
