// The TWAIN parameters and their DSM operations on a system without a DSM,
// and while another TWAIN operation is running.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "acquire/quorvexio.h"
#include "imaging/globalsettings.h"
#include "platform/globalmem.h"
#include "twain/session.h"
#include "twaintestsupport.h"
#include "tests/support/support.h"

namespace {

using twaintest::LogCapture;
using twaintest::NoDsmInstalled;

// Each test runs with NoDsmInstalled held for its whole length, on top of the process state
// fixture.
class WithoutDsm : public qx::test::ProcessStateTest {
 protected:
  NoDsmInstalled nodsm_;
};

TEST_F(WithoutDsm, SourceOperationsGiveNeutralResultsAndSendNothing) {
  LogCapture log;
  TQuorvexMIO io;
  TQXTwainParams& tp = io.TwainParams();
  // Taken before any operation, so the end can check that none of them leaves a memory block
  // behind.
  const size_t blocks = qx::GlobalBlockCount();

  EXPECT_EQ(tp.SourceCount(), 0);
  EXPECT_FALSE(tp.SourceListValid());
  EXPECT_EQ(tp.SourceName(0), "");
  EXPECT_EQ(tp.GetDefaultSource(), -1);
  EXPECT_FALSE(tp.SelectSourceByName("Flatbed"));
  EXPECT_EQ(tp.SourceNameToIndex("Flatbed"), -1);
  EXPECT_FALSE(tp.IsCapabilitySupported(ICAP_XRESOLUTION));
  EXPECT_FALSE(tp.GetFromScanner());
  // The failed fill still leaves the capabilities marked valid.
  EXPECT_TRUE(tp.CapabilitiesValid());

  // Every attempt stopped at the load step.
  EXPECT_TRUE(log.Has("QXTW_LoadSourceManager"));
  EXPECT_FALSE(log.Has("QXTW_LoadSourceManager : Load OK"));
  EXPECT_FALSE(log.Has("QXTW_LoadSourceManager : already loaded"));
  EXPECT_FALSE(log.Has("QXTW_OpenSourceManager"));
  EXPECT_EQ(tp.TwainShared.hDSMLib, nullptr);
  EXPECT_EQ(tp.TwainShared.DSM_Entry, nullptr);
  // A missing DSM is not recorded as an error, and the in-TWAIN flag is down again after each
  // attempt.
  EXPECT_EQ(tp.LastError, 0);
  EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
  EXPECT_EQ(qx::GlobalBlockCount(), blocks);
}

TEST_F(WithoutDsm, CapabilityPropertiesKeepTheirDefaultsAfterTheFill) {
  TQuorvexMIO multi;
  TQuorvexIO single;
  TQXTwainParams& m = multi.TwainParams();
  TQXTwainParams& s = single.TwainParams();
  // Reading Gamma fills the capabilities, which flips the valid flag. Without a DSM each property
  // keeps its constructed default, and the feeder settings default to on only for the multi-image
  // TQuorvexMIO.
  EXPECT_FALSE(m.CapabilitiesValid());
  EXPECT_EQ(m.Gamma(), 2.2);
  EXPECT_TRUE(m.CapabilitiesValid());
  EXPECT_TRUE(m.FeederEnabled());
  EXPECT_TRUE(m.DuplexEnabled());
  EXPECT_TRUE(m.AutoFeed());
  EXPECT_FALSE(s.FeederEnabled());
  EXPECT_FALSE(s.DuplexEnabled());
  EXPECT_FALSE(s.AutoFeed());
  EXPECT_EQ(m.AcceptedImages(), -2);
  EXPECT_EQ(m.Highlight(), -1.0);
  EXPECT_EQ(m.Filter(), qxtwUndefined);
  EXPECT_TRUE(m.ProgressIndicators());
  EXPECT_EQ(m.XResolution().Count(), 0);
  EXPECT_EQ(m.Language(), 65535);
  EXPECT_EQ(m.Country(), 1);
  EXPECT_EQ(m.AppProductName(), "n/a");
}

TEST(DsmLibrary, UnusableLibrariesCountAsNoDsm) {
  // A plain TEST has no fixture, so the global settings are reset here by hand.
  QXGlobalSettings().Reset();
  struct Case {
    const char* what;
    std::string dir;
  };
  twaintest::TempDir notALibrary, aFolder;
  {
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    std::ofstream(notALibrary.path() + "/" + QX_TWAIN_DSM_LIBRARY) << "not a shared library";
    std::filesystem::create_directory(aFolder.path() + "/" + QX_TWAIN_DSM_LIBRARY);
  }
  const Case cases[] = {
      {"library without DSM_Entry", QX_TEST_NOENTRY_DIR},
      {"file that is no library", notALibrary.path()},
      {"folder with the library's name", aFolder.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::SetSystemDirectory(c.dir);
    // A fresh shared block per case keeps one case's handles out of the next.
    TQXTwainShared shared;
    tgrec g;
    QXTW_InitSession(g);
    g.PTwainShared = &shared;
    // Each kind of unusable library leaves the record in state 1, with no handle or entry kept in
    // either place, and a QXTW_Mgr call afterwards fails with TWRC_FAILURE.
    EXPECT_FALSE(QXTW_LoadSourceManager(g));
    EXPECT_EQ(g.nState, 1);
    EXPECT_EQ(g.hDSMLib, nullptr);
    EXPECT_EQ(g.DSM_Entry, nullptr);
    EXPECT_EQ(shared.hDSMLib, nullptr);
    EXPECT_EQ(shared.DSM_Entry, nullptr);
    EXPECT_FALSE(QXTW_Mgr(g, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &g.hwndSM));
    EXPECT_EQ(g.rc, TWRC_FAILURE);
  }
  qx::SetSystemDirectory("");
}

TEST_F(WithoutDsm, ProxyWindowIsParkedUntilTheResourcesAreFreed) {
  LogCapture log;
  TQuorvexMIO io;
  TQXTwainParams& tp = io.TwainParams();
  tp.FillSourceList();
  // The fill creates the proxy window and parks it instead of destroying it; a second fill reuses
  // the same window, and only FreeResources destroys it.
  const qx::HWND proxy = tp.TwainShared.hproxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_TRUE(qx::IsWindow(proxy));
  EXPECT_TRUE(log.Has("DestroyProxyWindow : not destroyed, for future uses"));
  tp.FillSourceList();
  EXPECT_TRUE(log.Has("CreateProxyWindow : already created"));
  EXPECT_EQ(tp.TwainShared.hproxy, proxy);
  tp.FreeResources();
  EXPECT_FALSE(qx::IsWindow(proxy));
  EXPECT_EQ(tp.TwainShared.hproxy, nullptr);
}

TEST_F(WithoutDsm, ReleasedResourcesLeaveNoProxyWindow) {
  // With ReleaseTwainResources set, the window goes when the fill ends, so none is parked and none
  // is reused.
  QXGlobalSettings().ReleaseTwainResources = true;
  LogCapture log;
  TQuorvexMIO io;
  TQXTwainParams& tp = io.TwainParams();
  tp.FillSourceList();
  EXPECT_EQ(tp.TwainShared.hproxy, nullptr);
  EXPECT_TRUE(log.Has("DestroyProxyWindow : destroyed"));
  EXPECT_FALSE(log.Has("CreateProxyWindow : already created"));
}

TEST_F(WithoutDsm, OperationsAreRefusedWhileAnotherTwainOperationRuns) {
  LogCapture log;
  TQuorvexMIO io;
  TQXTwainParams& tp = io.TwainParams();
  // Another operation is marked as running, so each call gives its neutral answer without even
  // loading the DSM.
  QXGlobalSettings().IsInsideTwain = true;
  EXPECT_EQ(tp.SourceCount(), 0);
  EXPECT_EQ(tp.GetDefaultSource(), -1);
  EXPECT_FALSE(tp.GetFromScanner());
  EXPECT_TRUE(tp.CapabilitiesValid());
  EXPECT_FALSE(tp.IsCapabilitySupported(ICAP_XRESOLUTION));
  // Nothing was even loaded, and the running operation keeps its flag.
  EXPECT_FALSE(log.Has("QXTW_LoadSourceManager"));
  EXPECT_EQ(tp.TwainShared.hproxy, nullptr);
  EXPECT_TRUE(QXGlobalSettings().IsInsideTwain.load());
}

}  // namespace
