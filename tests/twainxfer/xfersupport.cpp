#include "tests/twainxfer/xfersupport.h"

#include <cmath>
#include <cstring>
#include <sstream>

namespace xfertest {

namespace {
void Shrink(qx::sim::TwainSourceProfile& p) {
  p.physicalWidth = 2.0;
  p.physicalHeight = 3.0;
  p.SetCap(qx::sim::EnumCap(ICAP_XRESOLUTION, TWTY_FIX32, {75, 150, 300}, kDpi));
  p.SetCap(qx::sim::EnumCap(ICAP_YRESOLUTION, TWTY_FIX32, {75, 150, 300}, kDpi));
}
}  // namespace

qx::sim::TwainSourceProfile SmallFlatbed() {
  auto p = qx::sim::MakeFlatbedProfile(kFlatbed);
  Shrink(p);
  return p;
}

qx::sim::TwainSourceProfile SmallFeeder(int sheets) {
  auto p = qx::sim::MakeFeederProfile(kFeeder, false);
  Shrink(p);
  p.feederConfig.sheets = sheets;
  p.feederConfig.sheetLengths = {2.0};
  return p;
}

TQXBitmap Expected(int width, int height, TQXPixelFormat format, int page) {
  qx::sim::PageRequest r;
  r.width = width;
  r.height = height;
  r.dpiX = r.dpiY = kDpi;
  r.format = format;
  r.pageNumber = page;
  TQXBitmap b;
  EXPECT_TRUE(qx::sim::RenderTestPage(r, b));
  return b;
}

TQXBitmap Rows(const TQXBitmap& b, int first, int count) {
  TQXBitmap out(b.Width(), count, b.PixelFormat());
  for (int y = 0; y < count; ++y) std::memcpy(out.ScanLine(y), b.ScanLine(first + y), b.RowLen());
  return out;
}

::testing::AssertionResult SamePicture(const TQXBitmap& actual, const TQXBitmap& expected, double meanTolerance) {
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
    return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height() << ", expected "
                                         << expected.Width() << "x" << expected.Height();
  double sum = 0;
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      const TQXColor a = actual.GetPixel(x, y), e = expected.GetPixel(x, y);
      if (meanTolerance == 0.0 && a != e) {
        std::ostringstream s;
        s << std::hex << "pixel (" << std::dec << x << ", " << y << ") is 0x" << std::hex << a << ", expected 0x" << e;
        return ::testing::AssertionFailure() << s.str();
      }
      for (int c = 0; c < 24; c += 8)
        sum += std::abs(static_cast<int>((a >> c) & 0xFF) - static_cast<int>((e >> c) & 0xFF));
    }
  }
  if (meanTolerance > 0.0) {
    const double mean = sum / (3.0 * actual.Width() * actual.Height());
    if (mean > meanTolerance)
      return ::testing::AssertionFailure() << "mean difference " << mean << " exceeds " << meanTolerance;
    return ::testing::AssertionSuccess();
  }
  if (actual.PixelFormat() == expected.PixelFormat()) {
    const size_t n = (static_cast<size_t>(actual.Width()) * actual.BitCount() + 7) / 8;
    for (int y = 0; y < actual.Height(); ++y) {
      // 1-bit rows: the bits past the last pixel are no part of the picture.
      const size_t whole = actual.BitCount() == 1 ? static_cast<size_t>(actual.Width()) / 8 : n;
      if (std::memcmp(actual.ScanLine(y), expected.ScanLine(y), whole) != 0)
        return ::testing::AssertionFailure() << "samples of row " << y << " differ";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LogHasInOrder(const LogCapture& log, const std::vector<std::string>& lines) {
  const std::vector<std::string> m = log.Messages();
  size_t at = 0;
  for (const std::string& line : lines) {
    while (at < m.size() && m[at] != line) ++at;
    if (at == m.size()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\"";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

namespace {
// The embedded virtual sources without faults, zero call counters, default
// global settings, an empty queue and a clean headless UI.
void Clean() {
  qx::SetSystemDirectory("");
  QXGlobalSettings().Reset();
  qx::sim::ResetTwainProfiles();
  qx::sim::ResetTwainCallCounts();
  qx::SetUiBackend(nullptr);
  qx::HeadlessBackend().Clear();
  twaintest::DrainQueue();
}
}  // namespace

void XferTest::SetUp() {
  Clean();
  qx::sim::InstallTwainProfiles({SmallFlatbed(), SmallFeeder()}, kFlatbed);
  QXGlobalSettings().DefTempPath = temp_.path();
  mainWindow_ = qx::CreateWindowEx("STATIC", "main", qx::WS_VISIBLE);
  twaintest::DrainQueue();
  blocksBefore_ = qx::GlobalBlockCount();
}

void XferTest::TearDown() {
  params_.FreeResources();
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_)) << "the main window stayed disabled";
  qx::DestroyWindow(mainWindow_);
  EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
  EXPECT_EQ(qx::GlobalBlockCount(), blocksBefore_) << "global memory leaked";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path(), ec))
    ADD_FAILURE() << "left in the temporary folder: " << entry.path();
  QXTW_SetTransferLimits({});
  Clean();
}

void XferTest::Use(const std::string& source, const Settings& s, TQXTwainParams* params) {
  TQXTwainParams& p = params ? *params : params_;
  p.SetVisibleDialog(false);
  ASSERT_TRUE(p.SelectSourceByName(source)) << source;
  ASSERT_TRUE(p.GetFromScanner());
  p.PixelType().SetCurrentValue(s.pixelType);
  p.BitDepth().SetCurrentValue(s.bitDepth);
  p.SetFileTransfer(s.mode == tmFile);
  p.SetBufferedTransfer(s.mode == tmBuffered);
  p.SetUseMemoryHandle(s.useHandle);
  p.SetFeederEnabled(source == kFeeder);
}

Outcome XferTest::Run(bool multi, bool native) {
  Outcome out;
  TProgressRec progress;
  progress.Sender = this;
  progress.Aborting = &abortFlag;
  progress.fOnProgress = [&](void* sender, int per) {
    EXPECT_EQ(sender, this);
    out.progress.push_back(per);
    if (onProgress) onProgress(out, per);
  };
  TQXMultiCallBack callback;
  if (multi) {
    callback = [&](TQXBitmap* bmp, TIOParams*& io, int dpiX, int dpiY) {
      EXPECT_FALSE(qx::IsWindowEnabled(mainWindow_)) << "the main window stays enabled during the transfer";
      Page& page = out.pages.emplace_back();
      page.bitmap = *bmp;
      page.dpiX = dpiX;
      page.dpiY = dpiY;
      io = &page.io;
      if (onPage) onPage(out);
    };
  }
  out.result = QXTW_Acquire(multi ? nullptr : &out.bitmap, multi, callback, params_, multi ? nullptr : &out.io,
                            &progress, &params_.TwainShared, mainWindow_, native);
  return out;
}

Outcome XferTest::AcquireSingle(bool native) { return Run(false, native); }
Outcome XferTest::AcquireMulti(bool native) { return Run(true, native); }

void XferTest::ExpectClosedCleanly(const LogCapture& log) {
  EXPECT_TRUE(LogHasInOrder(log, {"QXTW_CloseSource : Ok", "QXTW_CloseSourceManager : Ok", "QXTW_Acquire : end"}));
  EXPECT_FALSE(log.Has("QXTW_CloseSource : FAILED!"));
  EXPECT_FALSE(log.Has("QXTW_CloseSourceManager : FAILED!"));
  EXPECT_FALSE(log.Has("QXTW_DisableSource : FAILED!"));
}

}  // namespace xfertest
