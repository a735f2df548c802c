/*
 * Builds the small simulated TWAIN sources and the XferTest fixture that drives acquisitions
 * through them. SetUp installs the flatbed and feeder profiles with the flatbed as default, points
 * the temporary path at the fixture's own folder, opens the main window and notes the global block
 * count. TearDown checks that the window is enabled again, that no TWAIN operation is marked
 * running, that the block count is back and that the folder is empty. Use configures a parameter
 * set; AcquireSingle and AcquireMulti both go through Run, which always passes params_ to
 * QXTW_Acquire.
 */
#include "tests/twainxfer/xfersupport.h"

#include <cstring>

namespace xfertest {

namespace {
// Both source kinds are cut to a 2 x 3 inch bed with resolutions 75, 150 and 300, which at kDpi of
// 75 gives pages of 150 x 225 pixels.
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
  // sheetLengths holds a single entry, whatever the sheet count.
  p.feederConfig.sheetLengths = {2.0};
  return p;
}

// Copies RowLen bytes from each source row. first + count must lie within b's height, because
// nothing here checks it.
TQXBitmap Rows(const TQXBitmap& b, int first, int count) {
  TQXBitmap out(b.Width(), count, b.PixelFormat());
  for (int y = 0; y < count; ++y) std::memcpy(out.ScanLine(y), b.ScanLine(first + y), b.RowLen());
  return out;
}

void XferTest::SetUp() {
  ProcessStateTest::SetUp();
  qx::sim::InstallTwainProfiles({SmallFlatbed(), SmallFeeder()}, kFlatbed);
  QXGlobalSettings().DefTempPath = temp_.path();
  mainWindow_ = qx::CreateWindowEx("STATIC", "main", qx::WS_VISIBLE);
  qx::test::DrainQueue();
  // The baseline is taken after the window was created and its queue drained, so only blocks the
  // test allocates are compared in TearDown.
  blocksBefore_ = qx::GlobalBlockCount();
}

void XferTest::TearDown() {
  // Freed before the block count is compared, so the parameters' own blocks are not reported as a
  // leak.
  params_.FreeResources();
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_)) << "the main window stayed disabled";
  qx::DestroyWindow(mainWindow_);
  EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
  EXPECT_EQ(qx::GlobalBlockCount(), blocksBefore_) << "global memory leaked";
  std::error_code ec;
  // The error_code keeps a missing folder from throwing; every entry still present is one failure.
  for (const auto& entry : std::filesystem::directory_iterator(temp_.path(), ec))
    ADD_FAILURE() << "left in the temporary folder: " << entry.path();
  ProcessStateTest::TearDown();
}

void XferTest::Use(const std::string& source, const Settings& s, TQXTwainParams* params) {
  // Without params the fixture's params_ is configured. Run still acquires with params_, so a set
  // passed here is not used by AcquireSingle or AcquireMulti.
  TQXTwainParams& p = params ? *params : params_;
  p.SetVisibleDialog(false);
  // A failed ASSERT returns only from Use, so the calling test carries on unless it checks for a
  // fatal failure.
  ASSERT_TRUE(p.SelectSourceByName(source)) << source;
  ASSERT_TRUE(p.GetFromScanner());
  p.PixelType().SetCurrentValue(s.pixelType);
  p.BitDepth().SetCurrentValue(s.bitDepth);
  // tmFile turns on file transfer and tmBuffered turns on buffered transfer; any other mode leaves
  // both off.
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
  // Every reported percentage is appended in order to out.progress before the test's own hook
  // runs.
  progress.fOnProgress = [&](void* sender, int per) {
    EXPECT_EQ(sender, this);
    out.progress.push_back(per);
    if (onProgress) onProgress(out, per);
  };
  TQXMultiCallBack callback;
  if (multi) {
    // The deque keeps earlier pages at fixed addresses as new ones are added, so an io pointer
    // handed out for one page stays valid while later pages arrive.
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
  // Single-image mode passes out.bitmap and out.io with an empty callback; multi mode passes nulls
  // and lets the callback fill out.pages.
  out.result = QXTW_Acquire(multi ? nullptr : &out.bitmap, multi, callback, params_, multi ? nullptr : &out.io,
                            &progress, &params_.TwainShared, mainWindow_, native);
  return out;
}

Outcome XferTest::AcquireSingle(bool native) { return Run(false, native); }
Outcome XferTest::AcquireMulti(bool native) { return Run(true, native); }

void XferTest::ExpectClosedCleanly(const LogCapture& log) {
  // The three lines must appear in this order, with other lines allowed between them; the three
  // failure messages must be absent.
  EXPECT_TRUE(LogHasInOrder(log, {"QXTW_CloseSource : Ok", "QXTW_CloseSourceManager : Ok", "QXTW_Acquire : end"}));
  EXPECT_FALSE(log.Has("QXTW_CloseSource : FAILED!"));
  EXPECT_FALSE(log.Has("QXTW_CloseSourceManager : FAILED!"));
  EXPECT_FALSE(log.Has("QXTW_DisableSource : FAILED!"));
}

}  // namespace xfertest
