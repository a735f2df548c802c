// Fixtures of the acquisition tests that run through the TWAIN DSM loaded
// from disk and its virtual sources: small sources of our own, the expected
// pixels of their pages, a short session that asks a source what it was
// sent, and message pumping helpers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acquire/acquireparams.h"
#include "acquire/quorvexio.h"
#include "devices/sim/pagesynth.h"
#include "devices/sim/twainprofiles.h"
#include "devices/sim/wpddevices.h"
#include "imaging/globalsettings.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "twain/capabilities.h"
#include "twain/session.h"
#include "twain/twainparams.h"

namespace dsmtest {

// Two inches wide and one and a half high: 300 x 225 pixels at the default
// 150 dots per inch.
constexpr const char* kFlatbed = "Unified Flatbed";
// The same size, three sheets in the tray, duplex capable (off by default).
constexpr const char* kFeeder = "Unified Feeder";
constexpr int kSheets = 3;

inline qx::sim::TwainSourceProfile SmallFlatbed(const std::string& name = kFlatbed) {
  qx::sim::TwainSourceProfile p = qx::sim::MakeFlatbedProfile(name);
  p.physicalWidth = 2.0;
  p.physicalHeight = 1.5;
  return p;
}

inline qx::sim::TwainSourceProfile SmallFeeder(const std::string& name = kFeeder) {
  qx::sim::TwainSourceProfile p = qx::sim::MakeFeederProfile(name, true);
  p.physicalWidth = 2.0;
  p.physicalHeight = 1.5;
  p.feederConfig.sheets = kSheets;
  p.feederConfig.sheetLengths.clear();
  return p;
}

// Removes whatever is pending on the calling thread's queue.
inline void DrainQueue() {
  qx::MSG m;
  while (qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) {
  }
}

// The page a virtual source renders for page number `page` of `w` x `h`
// pixels.
inline TQXBitmap ExpectedPage(int page, int w, int h, double dpiX = 150, double dpiY = 150,
                              TQXPixelFormat format = qx24RGB) {
  qx::sim::PageRequest r;
  r.width = w;
  r.height = h;
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  r.format = format;
  r.pageNumber = page;
  TQXBitmap b;
  qx::sim::RenderTestPage(r, b);
  return b;
}

// Same size, format and pixel bytes (row padding aside).
inline ::testing::AssertionResult SamePixels(const TQXBitmap* actual, const TQXBitmap& expected) {
  if (!actual) return ::testing::AssertionFailure() << "no image";
  if (actual->Width() != expected.Width() || actual->Height() != expected.Height() ||
      actual->PixelFormat() != expected.PixelFormat())
    return ::testing::AssertionFailure()
           << "image " << actual->Width() << "x" << actual->Height() << " format "
           << int(actual->PixelFormat()) << ", expected " << expected.Width() << "x"
           << expected.Height() << " format " << int(expected.PixelFormat());
  // Whole bytes of pixels, then the pixel bits of a last partial byte.
  const size_t bits = static_cast<size_t>(expected.Width()) * expected.BitCount();
  const size_t whole = bits / 8;
  const unsigned rest = bits % 8;
  const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
  for (int y = 0; y < expected.Height(); ++y) {
    const uint8_t* a = actual->ScanLine(y);
    const uint8_t* e = expected.ScanLine(y);
    if (std::memcmp(a, e, whole) != 0 || (rest && ((a[whole] ^ e[whole]) & mask)))
      return ::testing::AssertionFailure() << "pixels differ in row " << y;
  }
  return ::testing::AssertionSuccess();
}

// Every test starts from our small sources (the flatbed is the default),
// default global settings, an empty queue and a clean headless UI, with the
// system directory pointing at the folder that holds the DSM.
class DsmAcquireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSystemDir_ = qx::GetSystemDirectory();
    qx::SetSystemDirectory("");
    Clean();
    qx::sim::InstallTwainProfiles({SmallFlatbed(), SmallFeeder()}, kFlatbed);
  }
  void TearDown() override {
    Clean();
    qx::SetSystemDirectory(savedSystemDir_);
  }
  static void Clean() {
    QXGlobalSettings().Reset();
    qx::sim::ResetTwainProfiles();
    qx::sim::ResetWpdDevices();
    qx::SetUiBackend(nullptr);
    qx::HeadlessBackend().Clear();
    SetAcquireSourceDialog(nullptr);
    SetTwainSelectSourceProc(nullptr);
    DrainQueue();
  }
  static int Calls(const std::string& source) { return qx::sim::TwainCallCount(source); }

 private:
  std::string savedSystemDir_;
};

// What a source holds after the engine sent it the requested settings of
// `params`: a short session of its own opens the selected source, sends the
// settings the way an acquisition does, and reads the current values back.
struct SourceView {
  double xres = 0, yres = 0, contrast = 0, brightness = 0, threshold = 0, rotation = 0;
  int32_t pixelType = -1, bitDepth = -1, orientation = -1;
  bool feederEnabled = false, autoFeed = false, duplexEnabled = false;
  TQXDRect frame;
};

inline SourceView AskSource(TQXTwainParams& params) {
  SourceView v;
  tgrec g;
  QXTW_InitSession(g);
  g.TWParams = &params;
  g.PTwainShared = &params.TwainShared;
  g.modal = true;
  QXTW_SetAppIdentity(g);
  g.proxywnd = CreateProxyWindow(g);
  EXPECT_TRUE(QXTW_LoadSourceManager(g) && QXTW_OpenSourceManager(g, g.proxywnd) && QXTW_OpenSource(g));
  if (g.nState >= 4) {
    QXTW_SetCapabilities(g);
    auto fix32 = [&](TW_UINT16 cap) {
      TQXDoubleList l;
      EXPECT_TRUE(GetFix32asDouble(g, l, cap)) << "capability " << cap;
      return l.CurrentValue();
    };
    auto uint16 = [&](TW_UINT16 cap) {
      TQXIntegerList l;
      EXPECT_TRUE(GetUINT16asInteger(g, l, cap)) << "capability " << cap;
      return l.CurrentValue();
    };
    auto boolean = [&](TW_UINT16 cap) {
      bool b = false;
      GetOneBoolCapability(g, b, cap);
      return b;
    };
    v.xres = fix32(ICAP_XRESOLUTION);
    v.yres = fix32(ICAP_YRESOLUTION);
    v.contrast = fix32(ICAP_CONTRAST);
    v.brightness = fix32(ICAP_BRIGHTNESS);
    v.threshold = fix32(ICAP_THRESHOLD);
    v.rotation = fix32(ICAP_ROTATION);
    v.pixelType = uint16(ICAP_PIXELTYPE);
    v.bitDepth = uint16(ICAP_BITDEPTH);
    v.orientation = uint16(ICAP_ORIENTATION);
    v.feederEnabled = boolean(CAP_FEEDERENABLED);
    v.autoFeed = boolean(CAP_AUTOFEED);
    v.duplexEnabled = boolean(CAP_DUPLEXENABLED);
    GetAcquireFrame(g, v.frame);
  }
  const bool release = QXGlobalSettings().ReleaseTwainResources;
  QXTW_CloseSource(g);
  QXTW_CloseSourceManager(g, g.proxywnd);
  QXTW_UnloadSourceManager(g, release);
  DestroyProxyWindow(g, release);
  return v;
}

}  // namespace dsmtest
