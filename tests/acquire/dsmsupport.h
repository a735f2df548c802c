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
#include "tests/support/support.h"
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

using qx::test::DrainQueue;
using qx::test::ExpectedPage;
using qx::test::SamePixels;

// Every test starts from the reset process state with our small sources
// (the flatbed is the default) and the system directory pointing at the
// folder that holds the DSM.
class DsmAcquireTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    qx::SetSystemDirectory("");  // the folder that holds the DSM
    qx::sim::InstallTwainProfiles({SmallFlatbed(), SmallFeeder()}, kFlatbed);
  }
  static int Calls(const std::string& source) { return qx::sim::TwainCallCount(source); }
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
