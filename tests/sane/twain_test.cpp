// SANE devices as TWAIN sources of our DSM, acquired through the TWAIN
// engine (the DSM loaded from disk) from SANE's test backend: every picture
// layout, the scan area and resolution as the backend reports them, the
// backend's own pixels, the source's dialog of device options, feeder
// batches, read faults, cancelling and busy devices.
#include <gtest/gtest.h>

#include "tests/sane/sanebackend.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

#include "devices/sane/device.h"
#include "devices/sane/runtime.h"
#include "devices/sim/twainprofiles.h"
#include "imaging/bitmap.h"
#include "imaging/globalsettings.h"
#include "imaging/imagefile.h"
#include "imaging/ioparams.h"
#include "platform/globalmem.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "tests/twain/twaintestsupport.h"
#include "twain/conditions.h"
#include "twain/entrypoints.h"
#include "twain/twainparams.h"

namespace {

using qx::sane::PixelKind;
using twaintest::LogCapture;
using twaintest::TempDir;

// The two devices the test backend lists, because the test.conf written by TestBackendEnvironment
// asks for two; the second serves as a free device while the first is held open elsewhere.
constexpr const char* kScanner = "Noname frontend-tester";
constexpr const char* kSecond = "Noname frontend-tester #2";

// One page as the engine's callback hands it over: a copy of the bitmap, the dpi it reports, and
// the TIOParams block whose address is given back to the engine.
struct PageOut {
  TQXBitmap bitmap;
  TIOParams io;
  int dpiX = 0, dpiY = 0;
};

// A deque, not a vector: emplace_back on a deque keeps references to earlier elements valid, so
// the io pointers handed out for earlier pages of a batch never dangle.
struct Outcome {
  bool result = false;
  std::deque<PageOut> pages;
  int progressReports = 0;
};

// Dialog fields to set before Scan is pressed: option name and value.
using sanetest::Fields;
using sanetest::Direct;

// Each test gets a fresh TQXTwainParams, a visible main window as the acquisition's parent, and a
// count of global memory blocks; TearDown checks that the count returns to it and that no SANE
// device is still open.
class SaneTwain : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // The engine's temporary path becomes this test's own folder, which TempDir removes again.
    QXGlobalSettings().DefTempPath = temp_.path();
    mainWindow_ = qx::CreateWindowEx("STATIC", "main", qx::WS_VISIBLE);
    // The queue is drained before the block count is taken, so the baseline already includes
    // whatever creating the window allocated.
    twaintest::DrainQueue();
    blocksBefore_ = qx::GlobalBlockCount();
  }
  void TearDown() override {
    // The params free their own resources first; otherwise their blocks would be counted as a leak
    // by the check below.
    params_.FreeResources();
    // The main window must be enabled again once the acquisition returns.
    EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
    qx::DestroyWindow(mainWindow_);
    EXPECT_EQ(qx::GlobalBlockCount(), blocksBefore_) << "global memory leaked";
    EXPECT_EQ(qx::sane::SessionUsers(), 0) << "a SANE device stayed open";
    ProcessStateTest::TearDown();
  }

  // Selects the scanner with these settings; `fields` go through its dialog.
  void Use(const std::string& source, TW_UINT16 pixelType, int bitDepth, double dpi,
           TQXTWTransferMode mode = tmBuffered, const Fields& fields = {}) {
    // The source's capabilities are read before the wanted values are set on them.
    ASSERT_TRUE(params_.SelectSourceByName(source)) << source;
    ASSERT_TRUE(params_.GetFromScanner());
    params_.PixelType().SetCurrentValue(pixelType);
    params_.BitDepth().SetCurrentValue(bitDepth);
    params_.XResolution().SetCurrentValue(dpi);
    params_.YResolution().SetCurrentValue(dpi);
    // tmNative clears both flags: neither file nor buffered transfer.
    params_.SetFileTransfer(mode == tmFile);
    params_.SetBufferedTransfer(mode == tmBuffered);
    // The source's dialog is shown only when fields are given; with none, nothing is scripted and
    // the settings above go straight to the scan.
    params_.SetVisibleDialog(!fields.empty());
    if (!fields.empty()) {
      // The script runs when the dialog appears: it sets each field, then presses the button
      // captioned Scan. A field that cannot be set fails the test, but Scan is still pressed.
      qx::HeadlessBackend().PushModelessScript([fields](qx::ModelessDialog& d) {
        for (const auto& [name, value] : fields) EXPECT_TRUE(d.SetField(name, value)) << name << "=" << value;
        for (const auto& b : d.Buttons())
          if (b.caption == "Scan") d.Press(b.id);
      });
    }
  }
  // An area in inches.
  void Frame(double left, double top, double right, double bottom) {
    // The frame is in inches, and a direct scan of the same area uses millimetres: Frame(0.5,
    // 0.25, 2.5, 1.25) matches ScanDirectly's 12.7, 6.35, 63.5, 31.75 (each times 25.4).
    params_.SetAcquireFrameLeft(left);
    params_.SetAcquireFrameTop(top);
    params_.SetAcquireFrameRight(right);
    params_.SetAcquireFrameBottom(bottom);
    params_.SetAcquireFrameEnabled(true);
  }

  // With the pixel format the source sends (16-bit samples kept).
  Outcome Acquire() {
    Outcome out;
    // It is reset for each call, because a failed acquisition leaves it raised and the next
    // acquisition would otherwise stop at once.
    abort_ = false;  // the engine raises it when an acquisition fails
    TProgressRec progress;
    progress.Sender = this;
    progress.Aborting = &abort_;
    // The count rises before onProgress runs, so a hook that tests for 2 acts during the second
    // report.
    progress.fOnProgress = [&](void*, int) {
      ++out.progressReports;
      if (onProgress) onProgress(out);
    };
    TQXMultiCallBack callback = [&](TQXBitmap* bmp, TIOParams*& io, int dpiX, int dpiY) {
      PageOut& p = out.pages.emplace_back();
      p.bitmap = *bmp;
      p.dpiX = dpiX;
      p.dpiY = dpiY;
      // The engine fills the page's own TIOParams through this reference.
      io = &p.io;
    };
    out.result = QXTW_Acquire(nullptr, true, callback, params_, nullptr, &progress, &params_.TwainShared,
                              mainWindow_, true);
    return out;
  }

  // An optional hook called on each progress report with the outcome so far; tests use it to raise
  // abort_ part-way through.
  std::function<void(Outcome&)> onProgress;
  // The engine reads this flag through progress.Aborting.
  std::atomic<bool> abort_{false};
  TQXTwainParams params_{nullptr};
  TempDir temp_;
  qx::HWND mainWindow_ = nullptr;
  size_t blocksBefore_ = 0;
};

::testing::AssertionResult SamePixels(const TQXBitmap& a, const TQXBitmap& b) {
  // Size and pixel format must match before any samples are compared.
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure() << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x" << b.Height();
  if (a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "format " << int(a.PixelFormat()) << " vs " << int(b.PixelFormat());
  // Whole bytes of samples, then the pixels of a last partial byte.
  const size_t bytes = static_cast<size_t>(a.Width()) * a.BitCount() / 8;
  // For lineart 150 pixels wide, bytes = 150 * 1 / 8 = 18 and tail = 18 * 8 = 144, so pixels 144
  // to 149 are compared one by one; at 24 bits, bytes = 450 and tail = 150, and the loop is empty.
  const int tail = static_cast<int>(bytes * 8 / a.BitCount());
  for (int y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), bytes) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
    for (int x = tail; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
  }
  return ::testing::AssertionSuccess();
}

// Both SANE devices must appear in the same source list as the built-in virtual flatbed.
TEST_F(SaneTwain, ScannersAreListedAmongTheVirtualSources) {
  std::vector<std::string> names;
  for (int i = 0; i < params_.SourceCount(); ++i) names.push_back(params_.SourceName(i));
  const auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has(kScanner));
  EXPECT_TRUE(has(kSecond));
  EXPECT_TRUE(has(qx::sim::kVirtualFlatbedName));
}

// A TWAIN request (pixel type and bit depth), the SANE kind and depth for the same scan made
// directly, and the bitmap format the engine must deliver.
struct LayoutCase {
  const char* label;
  TW_UINT16 pixelType;
  int bitDepth;
  PixelKind kind;
  int depth;
  TQXPixelFormat format;
};

class SaneLayouts : public SaneTwain, public ::testing::WithParamInterface<LayoutCase> {};

// The picture the engine receives is the backend's own, pixel for pixel,
// at the size its parameters report for that area and resolution.
TEST_P(SaneLayouts, BufferedPagesCarryTheBackendsPicture) {
  const LayoutCase& c = GetParam();
  Use(kScanner, c.pixelType, c.bitDepth, 75, tmBuffered, {{"test-picture", "Color pattern"}});
  Frame(0.5, 0.25, 2.5, 1.25);
  const Outcome out = Acquire();
  ASSERT_TRUE(out.result);
  ASSERT_EQ(out.pages.size(), 1u);
  // The frame converted to millimetres, at the same 75 dpi, so the backend reports the size the
  // engine should have used.
  const Direct d = sanetest::ScanDirectly(kScanner, c.kind, c.depth, 75, 12.7, 6.35, 63.5, 31.75,
                                          {{"test-picture", "Color pattern"}});
  const PageOut& p = out.pages[0];
  EXPECT_EQ(p.bitmap.Width(), d.params.pixels_per_line);
  EXPECT_EQ(p.bitmap.Height(), d.params.lines);
  EXPECT_EQ(p.dpiX, 75);
  EXPECT_EQ(p.dpiY, 75);
  EXPECT_EQ(p.bitmap.PixelFormat(), c.format);
  EXPECT_TRUE(SamePixels(p.bitmap, d.page.image));
}

// Each case's label becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SaneLayouts,
    ::testing::Values(LayoutCase{"colour24", TWPT_RGB, 24, PixelKind::Colour, 8, qx24RGB},
                      LayoutCase{"colour48", TWPT_RGB, 48, PixelKind::Colour, 16, qx48RGB},
                      LayoutCase{"grey8", TWPT_GRAY, 8, PixelKind::Grey, 8, qx8g},
                      LayoutCase{"grey16", TWPT_GRAY, 16, PixelKind::Grey, 16, qx16g},
                      LayoutCase{"lineart", TWPT_BW, 1, PixelKind::Lineart, 1, qx1g}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(SaneTwain, SolidPicturesArriveBlackAndWhite) {
  for (const char* picture : {"Solid black", "Solid white"}) {
    SCOPED_TRACE(picture);
    // Even a 1-bit page is read back through GetPixel as full black or full white.
    const TQXColor expected = std::string(picture) == "Solid black" ? 0x000000u : 0xFFFFFFu;
    for (TW_UINT16 type : {TW_UINT16{TWPT_BW}, TW_UINT16{TWPT_RGB}}) {
      Use(kScanner, type, type == TWPT_BW ? 1 : 24, 50, tmBuffered, {{"test-picture", picture}});
      Frame(0, 0, 1, 1);
      const Outcome out = Acquire();
      ASSERT_TRUE(out.result);
      ASSERT_EQ(out.pages.size(), 1u);
      const TQXBitmap& b = out.pages[0].bitmap;
      // A frame of one inch is as many pixels as dots per inch: millimetres
      // in SANE's fixed point must not lose the last row or column.
      EXPECT_EQ(b.Width(), 50);
      EXPECT_EQ(b.Height(), 50);
      // Three rows by three columns are sampled: the corners, the edge midpoints and the centre.
      for (int y : {0, b.Height() / 2, b.Height() - 1})
        for (int x : {0, b.Width() / 2, b.Width() - 1}) EXPECT_EQ(b.GetPixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(SaneTwain, NativeAndFileTransfersCarryTheSamePicture) {
  // A single direct scan two inches by one, at 60 dpi, serves as the reference for both transfer
  // modes.
  const Direct d = sanetest::ScanDirectly(kScanner, PixelKind::Colour, 8, 60, 0, 0, 50.8, 25.4,
                                          {{"test-picture", "Color pattern"}});
  for (TQXTWTransferMode mode : {tmNative, tmFile}) {
    SCOPED_TRACE(mode == tmNative ? "native" : "file");
    Use(kScanner, TWPT_RGB, 24, 60, mode, {{"test-picture", "Color pattern"}});
    Frame(0, 0, 2, 1);
    const Outcome out = Acquire();
    ASSERT_TRUE(out.result);
    ASSERT_EQ(out.pages.size(), 1u);
    EXPECT_TRUE(SamePixels(out.pages[0].bitmap, d.page.image));
  }
}

TEST_F(SaneTwain, ThreePassFramesArriveAsOneColourPicture) {
  const Fields fields = {{"test-picture", "Color pattern"}, {"three-pass", "yes"}, {"three-pass-order", "BRG"}};
  Use(kScanner, TWPT_RGB, 24, 50, tmBuffered, fields);
  Frame(0, 0, 2, 2);
  const Outcome out = Acquire();
  ASSERT_TRUE(out.result);
  ASSERT_EQ(out.pages.size(), 1u);
  // The one-pass scan of the same pattern.
  const Direct d = sanetest::ScanDirectly(kScanner, PixelKind::Colour, 8, 50, 0, 0, 50.8, 50.8,
                                          {{"test-picture", "Color pattern"}});
  // The reference is one RGB frame in a single pass, so a match shows that the three separate
  // frames were joined in the right channels despite the BRG order.
  EXPECT_EQ(d.params.format, SANE_FRAME_RGB);
  EXPECT_TRUE(SamePixels(out.pages[0].bitmap, d.page.image));
}

TEST_F(SaneTwain, HandScannerPagesOfUnknownLengthArriveWithTheLengthRead) {
  for (TQXTWTransferMode mode : {tmBuffered, tmNative}) {
    SCOPED_TRACE(mode == tmNative ? "native" : "buffered");
    // No Frame call here: a hand scanner's length comes from what is read.
    Use(kScanner, TWPT_GRAY, 8, 50, mode, {{"hand-scanner", "yes"}, {"test-picture", "Solid white"}});
    const Outcome out = Acquire();
    ASSERT_TRUE(out.result);
    ASSERT_EQ(out.pages.size(), 1u);
    const Direct d = sanetest::ScanDirectly(kScanner, PixelKind::Grey, 8, 50, 0, 0, 300, 300,
                                            {{"hand-scanner", "yes"}});
    // A line count of -1 is how the backend reports an unknown length; the page height must then
    // come from the data read.
    EXPECT_EQ(d.params.lines, -1);
    EXPECT_TRUE(d.page.unknownLength);
    EXPECT_EQ(out.pages[0].bitmap.Width(), d.page.image.Width());
    EXPECT_EQ(out.pages[0].bitmap.Height(), d.page.image.Height());
    EXPECT_EQ(out.pages[0].bitmap.GetPixel(0, out.pages[0].bitmap.Height() - 1), 0xFFFFFFu);
  }
}

TEST_F(SaneTwain, FeederBatchRunsUntilTheBackendHasNoDocuments) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  // No accepted-image limit is set, so the batch ends only when the backend reports an empty
  // feeder.
  Use(kScanner, TWPT_GRAY, 8, 25, tmBuffered);
  params_.SetFeederEnabled(true);
  Frame(0, 0, 1, 1);
  LogCapture log;
  const Outcome out = Acquire();
  EXPECT_TRUE(out.result);
  // The test backend's feeder holds ten sheets.
  EXPECT_EQ(out.pages.size(), 10u);
}

TEST_F(SaneTwain, FeederBatchStopsAtTheAcceptedImagesAndStartsAfreshNextTime) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  // The second round must also stop at three, so the limit counts from the start of each
  // acquisition.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Use(kScanner, TWPT_GRAY, 8, 25, tmBuffered);
    params_.SetFeederEnabled(true);
    params_.SetAcceptedImages(3);
    Frame(0, 0, 1, 1);
    const Outcome out = Acquire();
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.pages.size(), 3u);
  }
}

// Every status the backend can be told to answer sane_read with ends the
// page with its condition code, and the device is fit for the next scan.
TEST_F(SaneTwain, ReadFaultsEndThePageWithTheirConditionCode) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  struct Case {
    const char* value;
    TW_UINT16 cc;  // 0: cancelled, no condition
  };
  // Each status the backend is told to return from sane_read, paired with the condition code the
  // engine must log.
  const Case cases[] = {
      {"SANE_STATUS_UNSUPPORTED", TWCC_BADPROTOCOL}, {"SANE_STATUS_CANCELLED", 0},
      {"SANE_STATUS_DEVICE_BUSY", TWCC_MAXCONNECTIONS}, {"SANE_STATUS_INVAL", TWCC_BADVALUE},
      {"SANE_STATUS_EOF", TWCC_OPERATIONERROR}, {"SANE_STATUS_JAMMED", TWCC_PAPERJAM},
      {"SANE_STATUS_NO_DOCS", TWCC_NOMEDIA}, {"SANE_STATUS_COVER_OPEN", TWCC_INTERLOCK},
      {"SANE_STATUS_IO_ERROR", TWCC_CHECKDEVICEONLINE}, {"SANE_STATUS_NO_MEM", TWCC_LOWMEMORY},
      {"SANE_STATUS_ACCESS_DENIED", TWCC_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    LogCapture log;
    Use(kScanner, TWPT_GRAY, 8, 25, tmBuffered, {{"read-return-value", c.value}});
    Frame(0, 0, 1, 1);
    const Outcome out = Acquire();
    EXPECT_TRUE(out.pages.empty());
    // The check is against the engine's log line, with the code printed as a number.
    if (c.cc != 0)
      EXPECT_TRUE(log.Has("QXTW_XferReadyMulti : condCode = " + std::to_string(c.cc)));
    else
      EXPECT_TRUE(log.Has("TWRC_CANCEL") || log.Has("QXTW_XferReadyMulti : rc = 3"));
  }
  // The device scans again.
  Use(kScanner, TWPT_GRAY, 8, 25, tmBuffered);
  Frame(0, 0, 1, 1);
  const Outcome out = Acquire();
  EXPECT_TRUE(out.result);
  EXPECT_EQ(out.pages.size(), 1u);
}

TEST_F(SaneTwain, AbortInTheMiddleOfAPageCancelsTheScan) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  Use(kScanner, TWPT_RGB, 24, 200, tmBuffered);
  params_.SetFeederEnabled(true);
  // A US Letter colour page at 200 dpi is long enough that the abort on the second progress report
  // comes before the page is complete.
  Frame(0, 0, 8.5, 11);
  onProgress = [&](Outcome& out) {
    if (out.progressReports == 2) abort_ = true;
  };
  const Outcome out = Acquire();
  EXPECT_TRUE(out.pages.empty());
  EXPECT_GE(out.progressReports, 2);
  // Cancelled, not left scanning: the device opens and scans at once.
  abort_ = false;
  onProgress = nullptr;
  Use(kScanner, TWPT_GRAY, 8, 25, tmBuffered);
  params_.SetFeederEnabled(true);
  params_.SetAcceptedImages(1);
  Frame(0, 0, 1, 1);
  const Outcome again = Acquire();
  EXPECT_TRUE(again.result);
  EXPECT_EQ(again.pages.size(), 1u);
}

TEST_F(SaneTwain, ADeviceHeldByAnotherFaceIsReportedBusy) {
  qx::sane::DeviceInfo info;
  ASSERT_TRUE(qx::sane::FindDevice(kScanner, info));
  std::unique_ptr<qx::sane::Device> held;
  // The device is opened straight through the adapter, outside the engine, so the source finds it
  // already in use.
  ASSERT_EQ(qx::sane::Device::Open(info, held), SANE_STATUS_GOOD);
  ASSERT_TRUE(params_.SelectSourceByName(kScanner));
  params_.SetVisibleDialog(false);
  const Outcome out = Acquire();
  EXPECT_FALSE(out.result);
  // A device in use is reported through the maximum-connections condition text.
  EXPECT_EQ(params_.LastErrorStr, QXTW_ConditionText(TWCC_MAXCONNECTIONS));
  held.reset();
  // The other device of the same kind was free all along.
  Use(kSecond, TWPT_GRAY, 8, 25);
  Frame(0, 0, 1, 1);
  EXPECT_TRUE(Acquire().result);
}

TEST_F(SaneTwain, CapabilitiesOfferWhatTheDeviceOffers) {
  ASSERT_TRUE(params_.SelectSourceByName(kScanner));
  ASSERT_TRUE(params_.GetFromScanner());
  // Lineart comes from grey at depth 1; colour is never 1-bit.
  std::vector<int> types;
  for (int i = 0; i < params_.PixelType().Count(); ++i) types.push_back(params_.PixelType().Item(i));
  // The expected order is BW, GRAY, RGB.
  EXPECT_EQ(types, (std::vector<int>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
  // The resolution is the backend's range, and the negotiated value is a
  // real one, not the backend's fixed-point default read as dpi.
  EXPECT_EQ(params_.XResolution().RangeMin(), 1);
  // 1 to 1200 is the test backend's resolution range.
  EXPECT_EQ(params_.XResolution().RangeMax(), 1200);
  EXPECT_GE(params_.XResolution().CurrentValue(), 1);
}

}  // namespace
