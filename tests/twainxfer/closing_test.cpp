// How sessions end when the source stops cooperating: a failed event call,
// transfers that fail in states 6 and 7, close steps the source or the DSM
// refuse, the release of the DSM while a session of the same parameters
// uses it. Every session ends with the source and the DSM closed, or is
// kept and closed by the next one.
#include <algorithm>

#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

using qx::sim::TwainOpenConnections;

void ClearFaults() {
  qx::sim::SetTwainDsmFaults({});
  for (const char* name : {kFlatbed, kFeeder})
    qx::sim::UpdateTwainProfile(name, [](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.clear(); });
}

void Pump() {
  qx::MSG m;
  for (int n = 0; n < 100000 && qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE); ++n) {
    qx::TranslateMessage(&m);
    qx::DispatchMessage(&m);
  }
}

class Closing : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    // A source left open refuses the next session.
    for (const char* name : {kFlatbed, kFeeder})
      qx::sim::UpdateTwainProfile(name, [](qx::sim::TwainSourceProfile& p) { p.maxConnections = 1; });
    sessionsBefore_ = TwainOpenConnections("");
  }

  // Nothing is open in the DSM, nothing is kept for later.
  void ExpectAllClosed(const TQXTwainParams& p) {
    EXPECT_EQ(TwainOpenConnections(kFlatbed), 0) << "the flatbed was left open";
    EXPECT_EQ(TwainOpenConnections(kFeeder), 0) << "the feeder was left open";
    EXPECT_EQ(TwainOpenConnections(""), sessionsBefore_) << "a DSM session was left open";
    EXPECT_TRUE(p.TwainShared.leftOpen.empty());
    EXPECT_EQ(p.TwainShared.users, 0);
    EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
    EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
  }

  // A clean multi-image acquisition of `source` through `p` delivers `pages`.
  void ExpectNextAcquisitionWorks(size_t pages) {
    ClearFaults();
    abortFlag = false;
    const Outcome out = AcquireMulti();
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.pages.size(), pages);
    ExpectAllClosed(params_);
  }

  int sessionsBefore_ = 0;
};

// ---------------------------------------------------------------------------
// A failed event call
// ---------------------------------------------------------------------------
TEST_F(Closing, FailedEventCallEndsTheSessionAsAFailedAcquisition) {
  struct Case {
    const char* name;
    TW_UINT16 rc;
    bool raise;
    int times;  // -1: every event call fails
  };
  const Case cases[] = {
      {"failure of the call carrying the notice", TWRC_FAILURE, false, 1},
      {"cancel of the call carrying the notice", TWRC_CANCEL, false, 1},
      {"exception in the call carrying the notice", TWRC_FAILURE, true, 1},
      {"every call fails", TWRC_FAILURE, false, -1},
  };
  // The notices come with the program's events, as from a DSM before TWAIN 2.
  qx::sim::SetTwainDsmOlderProtocol(true);
  Use(kFeeder);
  for (const Case& c : cases) {
    for (bool multi : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (multi ? ", multi" : ", single"));
      qx::sim::UpdateTwainProfile(kFeeder, [&](qx::sim::TwainSourceProfile& p) {
        qx::sim::TwainTripletFault f;
        f.triplet = {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT};
        f.returnCode = c.rc;
        f.raise = c.raise;
        f.times = c.times;
        p.faults.failTriplets.push_back(f);
      });
      LogCapture log;
      const Outcome out = multi ? AcquireMulti() : AcquireSingle();
      EXPECT_FALSE(out.result);
      EXPECT_TRUE(out.pages.empty());
      EXPECT_TRUE(log.Has("QXTW_MessageHook : the source failed to process the event, the session ends"));
      ExpectAllClosed(params_);
      ExpectNextAcquisitionWorks(3);
    }
  }
}

TEST_F(Closing, FailedEventCallClosesAModelessSession) {
  qx::sim::SetTwainDsmOlderProtocol(true);
  Use(kFeeder);
  FailTriplet(kFeeder, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, TWRC_FAILURE, TWCC_BUMMER, 0, 1);
  int closes = 0, images = 0;
  pgrec rec = QXTWAINAcquireOpen(
      params_, &params_.TwainShared, nullptr, false, [&](TQXBitmap*, TIOParams*&, int, int) { ++images; },
      [&] { ++closes; });
  ASSERT_NE(rec, nullptr);
  Pump();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(images, 0);
  ExpectAllClosed(params_);
  ExpectNextAcquisitionWorks(3);
}

// ---------------------------------------------------------------------------
// Sessions that fail in states 6 and 7
// ---------------------------------------------------------------------------
TEST_F(Closing, SessionFailingInStateSixOrSevenComesBackToFiveBeforeItCloses) {
  struct Case {
    const char* name;
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    int skip;   // calls let through first
    int times;  // -1: every call
    bool delivered;  // an image still arrives
  };
  const Case cases[] = {
      {"image information refused (state 6)", DG_IMAGE, DAT_IMAGEINFO, MSG_GET, 0, 1, false},
      {"memory block refused after the first (state 7)", DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, 1, 1, false},
      {"end of the first image refused once", DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, 0, 1, true},
      {"reset of the batch refused every time", DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, 0, -1, false},
      {"disable refused once", DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, 0, 1, true},
  };
  qx::sim::UpdateTwainProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 50; });
  Use(kFeeder);
  for (const Case& c : cases) {
    for (bool multi : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (multi ? ", multi" : ", single"));
      // The reset only comes after a failure in state 6.
      if (c.msg == MSG_RESET)
        FailTriplet(kFeeder, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, TWRC_FAILURE, TWCC_BUMMER, 0, 1);
      FailTriplet(kFeeder, c.dg, c.dat, c.msg, TWRC_FAILURE, TWCC_OPERATIONERROR, 0, c.times);
      qx::sim::UpdateTwainProfile(kFeeder, [&](qx::sim::TwainSourceProfile& p) {
        p.faults.failTriplets.back().skip = c.skip;
      });
      LogCapture log;
      const Outcome out = multi ? AcquireMulti() : AcquireSingle();
      EXPECT_EQ(out.result, c.delivered);
      EXPECT_FALSE(log.Has("QXTW_DisableSource : FAILED!"));
      EXPECT_FALSE(log.Has("QXTW_CloseSource : FAILED!"));
      ExpectAllClosed(params_);
      ExpectNextAcquisitionWorks(3);
    }
  }
}

// ---------------------------------------------------------------------------
// Close steps that are refused
// ---------------------------------------------------------------------------
struct RefusedStep {
  const char* name;
  const char* party;  // "" for the DSM itself
  TW_UINT16 dat;
  TW_UINT16 msg;
};

const RefusedStep kRefusedSteps[] = {
    {"MSG_DISABLEDS", kFlatbed, DAT_USERINTERFACE, MSG_DISABLEDS},
    {"MSG_CLOSEDS", kFlatbed, DAT_IDENTITY, MSG_CLOSEDS},
    {"MSG_CLOSEDSM", "", DAT_PARENT, MSG_CLOSEDSM},
};

TEST_F(Closing, CloseStepRefusedOnceIsSentAgain) {
  Use(kFlatbed);
  for (const RefusedStep& s : kRefusedSteps) {
    SCOPED_TRACE(s.name);
    FailTriplet(s.party, DG_CONTROL, s.dat, s.msg, TWRC_FAILURE, TWCC_BUMMER, 0, 1);
    qx::sim::ResetTwainCallCounts();
    const Outcome out = AcquireMulti();
    EXPECT_TRUE(out.result);
    EXPECT_EQ(out.pages.size(), 1u);
    EXPECT_EQ(Calls(s.party, DG_CONTROL, s.dat, s.msg), 2);
    ExpectAllClosed(params_);
    ExpectNextAcquisitionWorks(1);
  }
}

TEST_F(Closing, SessionThatCannotBeClosedIsClosedByTheNextOne) {
  Use(kFlatbed);
  for (const RefusedStep& s : kRefusedSteps) {
    SCOPED_TRACE(s.name);
    FailTriplet(s.party, DG_CONTROL, s.dat, s.msg);
    LogCapture log;
    const Outcome out = AcquireMulti();
    EXPECT_EQ(out.pages.size(), 1u);
    // Only a session that leaves the source open fails the acquisition.
    const bool sourceLeftOpen = s.msg != MSG_CLOSEDSM;
    EXPECT_EQ(out.result, !sourceLeftOpen);
    EXPECT_EQ(TwainOpenConnections(kFlatbed), sourceLeftOpen ? 1 : 0);
    EXPECT_EQ(TwainOpenConnections(""), sessionsBefore_ + 1);
    ASSERT_EQ(params_.TwainShared.leftOpen.size(), 1u);
    EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));

    // While the source still refuses, the next session fails to open a
    // source that accepts one connection, and leaves nothing more behind.
    if (sourceLeftOpen) {
      EXPECT_FALSE(AcquireMulti().result);
      EXPECT_EQ(TwainOpenConnections(kFlatbed), 1);
      EXPECT_EQ(params_.TwainShared.leftOpen.size(), 1u);
    }
    // Once it cooperates, the next session closes the old one first.
    log.Restart();
    ExpectNextAcquisitionWorks(1);
    EXPECT_TRUE(LogHasInOrder(log, {"QXTW_CloseLeftSession", "QXTW_CloseLeftSession : Ok", "QXTW_OpenSource"}));
  }
}

TEST_F(Closing, SessionThatCannotBeClosedIsClosedWhenItsParametersGo) {
  for (const RefusedStep& s : kRefusedSteps) {
    SCOPED_TRACE(s.name);
    {
      TQXTwainParams params(nullptr);
      Use(kFlatbed, {}, &params);
      FailTriplet(s.party, DG_CONTROL, s.dat, s.msg);
      TQXBitmap bmp;
      TIOParams io;
      QXTW_Acquire(&bmp, false, {}, params, &io, nullptr, &params.TwainShared, mainWindow_, false);
      ASSERT_EQ(params.TwainShared.leftOpen.size(), 1u);
      // Freeing the resources while it cannot be closed keeps the library.
      params.FreeResources();
      EXPECT_NE(params.TwainShared.hDSMLib, nullptr);
      ClearFaults();
    }
    EXPECT_EQ(TwainOpenConnections(kFlatbed), 0);
    EXPECT_EQ(TwainOpenConnections(""), sessionsBefore_);
  }
}

TEST_F(Closing, RefusedCloseOfTheCapabilityReadIsSentAgainOrKept) {
  for (int times : {1, -1}) {
    SCOPED_TRACE(times == 1 ? "refused once" : "refused every time");
    TQXTwainParams params(nullptr);
    params.SetVisibleDialog(false);
    FailTriplet(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, TWRC_FAILURE, TWCC_BUMMER, 0, times);
    EXPECT_TRUE(params.GetFromScanner());
    EXPECT_EQ(params.TwainShared.leftOpen.size(), times == 1 ? 0u : 1u);
    ClearFaults();
    TQXBitmap bmp;
    TIOParams io;
    EXPECT_TRUE(QXTW_Acquire(&bmp, false, {}, params, &io, nullptr, &params.TwainShared, mainWindow_, false));
    ExpectAllClosed(params);
    params.FreeResources();
  }
}

// ---------------------------------------------------------------------------
// Releasing the DSM of parameters a session still uses
// ---------------------------------------------------------------------------
class Release : public Closing {
 protected:
  pgrec OpenModeless() {
    return QXTWAINAcquireOpen(
        params_, &params_.TwainShared, nullptr, false,
        [this](TQXBitmap*, TIOParams*&, int, int) { ++modelessImages_; }, [this] { ++modelessCloses_; });
  }
  static bool Loaded(qx::HMODULE lib) { return qx::GetProcAddress(lib, QX_TWAIN_DSM_ENTRY) != nullptr; }

  int modelessImages_ = 0;
  int modelessCloses_ = 0;
};

TEST_F(Release, FreeingResourcesWaitsForTheOpenModelessSession) {
  Use(kFeeder);
  pgrec rec = OpenModeless();
  ASSERT_NE(rec, nullptr);
  const qx::HMODULE lib = params_.TwainShared.hDSMLib;
  ASSERT_NE(lib, nullptr);
  params_.FreeResources();
  EXPECT_TRUE(Loaded(lib)) << "the library went while the session used it";
  Pump();
  EXPECT_EQ(modelessImages_, 3);
  QXTWAINAcquireClose(rec);
  EXPECT_EQ(modelessCloses_, 1);
  EXPECT_FALSE(Loaded(lib));
  EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);
  ExpectAllClosed(params_);
}

TEST_F(Release, ModelessCloseLeavesTheLibraryToTheModalSessionUsingIt) {
  qx::sim::UpdateTwainProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.maxConnections = 0; });
  Use(kFeeder);
  pgrec rec = OpenModeless();
  ASSERT_NE(rec, nullptr);
  const qx::HMODULE lib = params_.TwainShared.hDSMLib;
  Pump();  // its batch arrives; the source stays enabled
  EXPECT_EQ(modelessImages_, 3);
  // The modal acquisition of the same parameters closes the modeless
  // session from its first image, and goes on with its batch.
  bool loadedAfterClose = false;
  int modalImages = 0;
  const auto onImage = [&](TQXBitmap*, TIOParams*&, int, int) {
    if (++modalImages != 1) return;
    QXTWAINAcquireClose(rec);
    loadedAfterClose = Loaded(lib);
  };
  EXPECT_TRUE(QXTW_Acquire(nullptr, true, onImage, params_, nullptr, nullptr, &params_.TwainShared, nullptr, false));
  EXPECT_EQ(modelessCloses_, 1);
  EXPECT_TRUE(loadedAfterClose) << "the library went while the modal session used it";
  EXPECT_EQ(modalImages, 3);
  // The release the modeless close asked for happened with the last user.
  EXPECT_FALSE(Loaded(lib));
  ExpectAllClosed(params_);
}

// ---------------------------------------------------------------------------
// What a modeless session sends
// ---------------------------------------------------------------------------
TEST_F(Closing, ModelessSessionSendsTheSettingsAModalSessionSends) {
  // A duplex feeder as the default source: neither object selects a source,
  // so neither has read the capabilities before its session.
  qx::sim::TwainSourceProfile duplex = SmallFeeder();
  duplex.duplex = true;
  duplex.SetCap(qx::sim::OneValueCap(CAP_DUPLEX, TWTY_UINT16, TWDX_1PASSDUPLEX, true));
  duplex.SetCap(qx::sim::BoolCap(CAP_DUPLEXENABLED, false));
  qx::sim::InstallTwainProfiles({duplex, SmallFlatbed()}, kFeeder);

  TQXTwainParams modal(nullptr), modeless(nullptr);
  modal.SetVisibleDialog(false);
  modeless.SetVisibleDialog(false);
  const auto discard = [](TQXBitmap*, TIOParams*&, int, int) {};

  qx::sim::ResetTwainCallCounts();
  EXPECT_TRUE(QXTW_Acquire(nullptr, true, discard, modal, nullptr, nullptr, &modal.TwainShared, mainWindow_, false));
  const std::vector<qx::sim::TwainSetRecord> sentByModal = qx::sim::TwainSetJournal(kFeeder);

  qx::sim::ResetTwainCallCounts();
  pgrec rec = QXTWAINAcquireOpen(modeless, &modeless.TwainShared, nullptr, false, discard, {});
  ASSERT_NE(rec, nullptr);
  Pump();
  QXTWAINAcquireClose(rec);
  const std::vector<qx::sim::TwainSetRecord> sentByModeless = qx::sim::TwainSetJournal(kFeeder);

  EXPECT_TRUE(std::count(sentByModal.begin(), sentByModal.end(),
                         qx::sim::TwainSetRecord{DAT_CAPABILITY, CAP_DUPLEXENABLED}) == 1);
  ASSERT_EQ(sentByModeless.size(), sentByModal.size());
  for (size_t i = 0; i < sentByModal.size(); ++i) {
    EXPECT_EQ(sentByModeless[i].dat, sentByModal[i].dat) << "request " << i;
    EXPECT_EQ(sentByModeless[i].cap, sentByModal[i].cap) << "request " << i;
  }
  modal.FreeResources();
  modeless.FreeResources();
}

}  // namespace
}  // namespace xfertest
