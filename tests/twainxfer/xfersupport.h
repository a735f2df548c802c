// Fixture of the transfer and entry-point tests: small virtual sources, the
// DSM loaded from disk, a visible main window, a temporary folder of its
// own, and the checks every acquisition must pass whatever its outcome (no
// global memory left, no temporary file left, windows enabled again, no
// TWAIN operation still marked as running).
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/sim/pagesynth.h"
#include "devices/sim/twainprofiles.h"
#include "imaging/bitmap.h"
#include "imaging/globalsettings.h"
#include "imaging/ioparams.h"
#include "platform/globalmem.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "tests/twain/twaintestsupport.h"
#include "twain/entrypoints.h"
#include "twain/transfer.h"
#include "twain/twainparams.h"

namespace xfertest {

using twaintest::Calls;
using twaintest::FailTriplet;
using twaintest::LogCapture;
using twaintest::TempDir;

constexpr const char* kFlatbed = "Xfer Flatbed";
constexpr const char* kFeeder = "Xfer Feeder";
constexpr int kDpi = 75;
constexpr int kWidth = 150;   // 2 inches
constexpr int kHeight = 225;  // 3 inches

// 2 x 3 inches at 75 dpi: pages of 150 x 225 pixels.
qx::sim::TwainSourceProfile SmallFlatbed();
// Three sheets of 2 x 3 inches, one side each.
qx::sim::TwainSourceProfile SmallFeeder(int sheets = 3);

// The synthesiser's rendering of a page at the test resolution.
inline TQXBitmap Expected(int width, int height, TQXPixelFormat format, int page) {
  return qx::test::ExpectedPage(page, width, height, kDpi, kDpi, format);
}
// The rows [first, first + count) of a bitmap.
TQXBitmap Rows(const TQXBitmap& b, int first, int count);

using qx::test::SamePicture;

// Messages of the log in this order, others allowed in between.
inline ::testing::AssertionResult LogHasInOrder(const LogCapture& log, const std::vector<std::string>& lines) {
  return log.HasInOrder(lines);
}

// One image as a per-image callback received it.
struct Page {
  TQXBitmap bitmap;
  TIOParams io;
  int dpiX = 0;
  int dpiY = 0;
};

struct Outcome {
  bool result = false;
  TQXBitmap bitmap;  // single-image mode
  TIOParams io;      // single-image mode
  std::deque<Page> pages;
  std::vector<int> progress;
};

// Image settings of an acquisition.
struct Settings {
  TW_UINT16 pixelType = TWPT_RGB;
  int bitDepth = 24;
  TQXTWTransferMode mode = tmBuffered;
  bool useHandle = true;
  bool native = false;  // NativePixelFormat
};

class XferTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Selects `source` in params_ with its dialog hidden and applies `s`.
  void Use(const std::string& source, const Settings& s = {}, TQXTwainParams* params = nullptr);

  // Modal acquisitions through the DSM; every image arrives in `out`.
  Outcome AcquireSingle(bool native = false);
  Outcome AcquireMulti(bool native = false);
  // The callback run for each image of AcquireMulti after it was stored.
  std::function<void(Outcome&)> onPage;
  // Run for each progress report.
  std::function<void(Outcome&, int)> onProgress;
  std::atomic<bool> abortFlag{false};  // the caller's abort flag in the progress record

  // The source, the DSM and the windows were closed in order.
  void ExpectClosedCleanly(const LogCapture& log);

  TQXTwainParams params_{nullptr};
  TempDir temp_;
  qx::HWND mainWindow_ = nullptr;
  size_t blocksBefore_ = 0;

 private:
  Outcome Run(bool multi, bool native);
};

}  // namespace xfertest
