// The session layer against the DSM loaded from disk and its virtual
// sources: open and close steps, parked and released resources, error
// bookkeeping, the message hook and the modal loop.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>

#include "platform/globalmem.h"
#include "platform/system.h"
#include "tests/twainxfer/tamper/tamperdsm.h"
#include "twain/conditions.h"
#include "twain/session.h"
#include "twaintestsupport.h"

namespace {

using namespace twaintest;

class Session : public DsmTest {
 protected:
  TQXTwainParams params_{nullptr};
};

// Reads at most sizeof(TW_STR32) characters, so a name filling the whole array without a
// terminator still reads without overrun.
std::string Name(const TW_STR32& s) { return std::string(s, strnlen(s, sizeof(TW_STR32))); }

// ---------------------------------------------------------------------------
// Opening and closing
// ---------------------------------------------------------------------------
TEST_F(Session, OpensTheDefaultSourceStepByStepAndClosesBackToStateOne) {
  LogCapture log;
  tgrec g;
  PrepareSession(g, params_);
  // OpenTo walks the open steps up to state 5: DSM loaded, DSM open, source open, source enabled.
  EXPECT_EQ(OpenTo(g, 5), 5);
  EXPECT_EQ(Name(g.SourceId.ProductName), kFlatbed);
  EXPECT_NE(TW_UINT32{g.AppId.Id}, 0u);  // assigned by the DSM
  // The list was read inside the session; source 0 is opened by name.
  EXPECT_TRUE(params_.SourceListValid());
  EXPECT_TRUE(log.Has(std::string("Opening \"") + kFlatbed + "\""));
  EXPECT_TRUE(log.Has(std::string("Success opening name:\"") + kFlatbed + "\" ver:\"1.0 virtual\" twain:2.4"));
  EXPECT_TRUE(log.Has("QXTW_EnableSource : ShowUI=65535 hParent=" +
                      std::to_string(reinterpret_cast<uintptr_t>(g.proxywnd)) + " ModalUI=65535"));
  // CloseAll takes the steps back down, sending disable, close-source and close-DSM once each.
  CloseAll(g);
  EXPECT_EQ(g.nState, 1);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS), 1);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), 1);
  EXPECT_EQ(Calls("", DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM), 1);
  EXPECT_EQ(params_.LastError, 0);
}

TEST_F(Session, OpensTheSelectedSourceByItsExactName) {
  params_.SourceListData().clear();
  params_.FillSourceList();
  // Index 1 is the feeder; selecting it makes the session open it by its exact product name.
  ASSERT_EQ(params_.SourceCount(), 2);
  ASSERT_EQ(params_.SourceName(1), kFeeder);
  params_.SetSelectedSource(1);
  LogCapture log;
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(OpenTo(g, 4), 4);
  EXPECT_EQ(Name(g.SourceId.ProductName), kFeeder);
  EXPECT_TRUE(log.Has(std::string("Opening \"") + kFeeder + "\""));
  CloseAll(g);
}

TEST_F(Session, IndexWithoutSourceOpensTheDefaultSource) {
  LogCapture log;
  qx::sim::SetDefaultTwainSource(kFeeder);
  params_.FillSourceList();
  params_.SetCapabilitiesValid(true);
  // Index 7 is past the two installed sources, so the session falls back to the DSM's default,
  // which is set to the feeder here.
  params_.SetSelectedSource(7);
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(OpenTo(g, 4), 4);
  EXPECT_EQ(Name(g.SourceId.ProductName), kFeeder);
  EXPECT_TRUE(log.Has("Opening default source"));
  CloseAll(g);
}

TEST_F(Session, SourceNoLongerInstalledOpensTheDefaultSource) {
  params_.FillSourceList();
  params_.SetSelectedSource(1);
  // The list still names the feeder at index 1, but it is gone from the DSM, so the default
  // flatbed opens instead.
  qx::sim::RemoveTwainProfile(kFeeder);
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(OpenTo(g, 4), 4);
  EXPECT_EQ(Name(g.SourceId.ProductName), kFlatbed);
  CloseAll(g);
}

// Each open step made to fail in turn: the close steps always bring the
// session back to state 1 without leaking memory blocks or windows, and the
// disabled windows come back.
TEST_F(Session, EveryFailingOpenStepClosesCleanly) {
  // A way to make the open fail, and the state OpenTo should stop at.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    int reached;
  };
  // An empty folder as the system directory leaves no DSM to load.
  TempDir empty;
  const Case cases[] = {
      {"no DSM", [&] { qx::SetSystemDirectory(empty.path()); }, 1},
      {"MSG_OPENDSM fails", [] { FailTriplet("", DG_CONTROL, DAT_PARENT, MSG_OPENDSM); }, 2},
      {"MSG_OPENDS fails", [] { FailTriplet(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS); }, 3},
      {"MSG_ENABLEDS fails", [] { FailTriplet(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS); }, 4},
      {"MSG_ENABLEDS cancelled",
       [] { FailTriplet(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWRC_CANCEL, TWCC_SUCCESS); }, 4},
      {"nothing fails", [] {}, 5},
  };
  // Every case runs both with resources released after each session and with them parked in the
  // parameters.
  for (bool release : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (release ? ", released" : ", parked"));
      // Reset per run, since each arrange step changes the system directory or scripts a failure.
      qx::test::ResetProcessState();
      QXGlobalSettings().ReleaseTwainResources = release;
      c.arrange();
      const qx::HWND mainWindow = qx::CreateWindowEx("STATIC", "main", qx::WS_VISIBLE);
      // Counted before the parameters exist, so the check after their scope covers every block a
      // run allocates.
      const size_t blocks = qx::GlobalBlockCount();
      {
        TQXTwainParams params(nullptr);
        // The guard marks a TWAIN operation as running for the whole scope; QXTW_IsInsideTwain
        // stays true after CloseAll and drops only when the guard goes.
        TQXTwainOperationGuard guard;
        ASSERT_TRUE(guard.Acquired());
        tgrec g;
        PrepareSession(g, params);
        EXPECT_EQ(OpenTo(g, 5), c.reached);
        // A failure at enable is reported against the source, and one at opening the source
        // against the DSM.
        if (c.reached == 4) {
          EXPECT_EQ(g.nErrDetail, ED_DS_FAILURE);
          // Enabling failed, yet the windows stay disabled until the close.
          EXPECT_FALSE(qx::IsWindowEnabled(mainWindow));
        }
        if (c.reached == 3) {
          EXPECT_EQ(g.nErrDetail, ED_DSM_FAILURE);
        }
        const qx::HWND proxy = g.proxywnd;
        CloseAll(g);
        EXPECT_EQ(g.nState, 1);
        EXPECT_EQ(g.fWindowList, nullptr);
        EXPECT_TRUE(qx::IsWindowEnabled(mainWindow));
        // Parked, the proxy window outlives the session. The library stays only if it was loaded
        // at all, so the no-DSM case, which stops at 1, has none even when parked.
        EXPECT_EQ(qx::IsWindow(proxy), !release);
        EXPECT_EQ(params.TwainShared.hproxy != nullptr, !release);
        EXPECT_EQ(params.TwainShared.hDSMLib != nullptr, !release && c.reached >= 2);
        EXPECT_TRUE(QXTW_IsInsideTwain());
        // Freeing the parameters also destroys a parked proxy.
        params.FreeResources();
        EXPECT_FALSE(qx::IsWindow(proxy));
      }
      EXPECT_FALSE(QXTW_IsInsideTwain());
      EXPECT_EQ(qx::GlobalBlockCount(), blocks);
      qx::DestroyWindow(mainWindow);
    }
  }
}

TEST_F(Session, ParkedResourcesServeTheNextSessionOfTheSameParameters) {
  LogCapture log;
  tgrec first;
  PrepareSession(first, params_);
  ASSERT_EQ(OpenTo(first, 4), 4);
  CloseAll(first);
  // Closing parks both the library and the proxy window in the parameters rather than freeing
  // them.
  EXPECT_TRUE(log.Has("QXTW_UnloadSourceManager not Unloaded, for future uses"));
  EXPECT_TRUE(log.Has("DestroyProxyWindow : not destroyed, for future uses"));
  EXPECT_FALSE(log.Has("QXTW_LoadSourceManager : already loaded"));
  // A copy, kept to compare handles after the second session.
  const TQXTwainShared parked = params_.TwainShared;
  ASSERT_NE(parked.hDSMLib, nullptr);
  ASSERT_NE(parked.DSM_Entry, nullptr);
  ASSERT_NE(parked.hproxy, nullptr);

  // The log restarts so the second session's messages begin at index 0.
  log.Restart();
  tgrec second;
  PrepareSession(second, params_);
  ASSERT_EQ(OpenTo(second, 4), 4);
  // The second session reuses the parked library and window instead of loading or creating new
  // ones.
  EXPECT_EQ(second.hDSMLib, parked.hDSMLib);
  EXPECT_EQ(second.proxywnd, parked.hproxy);
  CloseAll(second);
  EXPECT_EQ(log.Messages()[0], "CreateProxyWindow");
  EXPECT_EQ(log.Messages()[1], "CreateProxyWindow : already created");
  EXPECT_TRUE(log.Has("QXTW_LoadSourceManager : already loaded"));
  EXPECT_FALSE(log.Has("QXTW_LoadSourceManager : Load OK"));

  // FreeResources releases what was parked and clears all three shared handles.
  params_.FreeResources();
  EXPECT_FALSE(qx::IsWindow(parked.hproxy));
  EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);
  EXPECT_EQ(params_.TwainShared.DSM_Entry, nullptr);
  EXPECT_EQ(params_.TwainShared.hproxy, nullptr);
}

TEST_F(Session, ReleasedResourcesGoWithEverySession) {
  // With release on, each session loads and unloads the DSM and destroys its proxy, so two
  // sessions log each step twice.
  QXGlobalSettings().ReleaseTwainResources = true;
  LogCapture log;
  for (int i = 0; i < 2; ++i) {
    tgrec g;
    PrepareSession(g, params_);
    ASSERT_EQ(OpenTo(g, 4), 4);
    const qx::HWND proxy = g.proxywnd;
    CloseAll(g);
    EXPECT_FALSE(qx::IsWindow(proxy));
    EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);
    EXPECT_EQ(params_.TwainShared.hproxy, nullptr);
  }
  EXPECT_EQ(log.Count("QXTW_LoadSourceManager : Load OK"), 2);
  EXPECT_EQ(log.Count("QXTW_UnloadSourceManager : Unload OK"), 2);
  EXPECT_EQ(log.Count("DestroyProxyWindow : destroyed"), 2);
  EXPECT_FALSE(log.Has("QXTW_LoadSourceManager : already loaded"));
  EXPECT_FALSE(log.Has("CreateProxyWindow : already created"));
}

TEST_F(Session, LibraryOfAnOpenDsmIsNotPulledFromUnderIt) {
  LogCapture log;
  tgrec g;
  PrepareSession(g, params_);
  ASSERT_EQ(OpenTo(g, 3), 3);
  // In state 3 the DSM is open, so unloading is refused and the entry point is kept. Once closing
  // the DSM takes the record back to state 2, the unload succeeds.
  EXPECT_FALSE(QXTW_UnloadSourceManager(g, true));
  EXPECT_EQ(g.nState, 3);
  EXPECT_NE(g.DSM_Entry, nullptr);
  EXPECT_TRUE(log.Has("QXTW_UnloadSourceManager : DSM still open, not unloaded"));
  // The session still works and closes normally.
  EXPECT_TRUE(QXTW_CloseSourceManager(g, g.proxywnd));
  EXPECT_TRUE(QXTW_UnloadSourceManager(g, true));
  DestroyProxyWindow(g, true);
}

TEST_F(Session, ProxyWindowIsAPlainHiddenStaticWindowOfTheCaller) {
  const qx::HWND caller = qx::CreateWindowEx("STATIC", "caller", qx::WS_VISIBLE);
  tgrec g;
  PrepareSession(g, params_);
  g.callwnd = caller;
  // Created for a caller window, the proxy is a hidden child of it, captioned "Acquire Proxy".
  const qx::HWND proxy = CreateProxyWindow(g);
  ASSERT_TRUE(qx::IsWindow(proxy));
  EXPECT_EQ(qx::GetWindowText(proxy), "Acquire Proxy");
  EXPECT_FALSE(qx::IsWindowVisible(proxy));
  EXPECT_EQ(qx::GetParent(proxy), caller);
  DestroyProxyWindow(g, true);
  EXPECT_FALSE(qx::IsWindow(proxy));
  qx::DestroyWindow(caller);

  // Without a caller it is a top-level window; one destroyed behind the
  // engine's back is replaced.
  tgrec h;
  PrepareSession(h, params_);
  const qx::HWND orphan = CreateProxyWindow(h);
  // With no caller window the proxy is top-level.
  EXPECT_EQ(qx::GetParent(orphan), nullptr);
  qx::DestroyWindow(orphan);
  // The stored handle points at a destroyed window, so CreateProxyWindow makes a new one and
  // stores it instead of reusing the old one.
  const qx::HWND fresh = CreateProxyWindow(h);
  EXPECT_TRUE(qx::IsWindow(fresh));
  EXPECT_EQ(params_.TwainShared.hproxy, fresh);
  DestroyProxyWindow(h, true);
}

TEST_F(Session, SourceThatAnswersCheckStatusCountsAsEnabled) {
  // The source answers MSG_ENABLEDS with TWRC_CHECKSTATUS.
  qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.enableCheckStatus = true; });
  params_.SetVisibleDialog(false);
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(OpenTo(g, 5), 5);
  // CHECKSTATUS still counts as enabled (state 5), yet it is kept in rc and in LastError.
  EXPECT_EQ(g.rc, TWRC_CHECKSTATUS);
  EXPECT_EQ(params_.LastError, TWRC_CHECKSTATUS);
  CloseAll(g);
  EXPECT_EQ(g.nState, 1);
}

TEST_F(Session, RoutinesRefuseTheWrongStateWithoutSendingAnything) {
  LogCapture log;
  // The source's dialog stays open without anybody pressing its buttons.
  qx::HeadlessBackend().PushModelessScript([](qx::ModelessDialog&) {});
  tgrec g;
  PrepareSession(g, params_);
  ASSERT_EQ(OpenTo(g, 3), 3);
  // Enabling in state 3 is refused before anything is sent.
  EXPECT_FALSE(QXTW_EnableSource(g, g.proxywnd));
  EXPECT_TRUE(log.Has("QXTW_EnableSource : already enabled"));
  ASSERT_TRUE(QXTW_OpenSource(g));
  ASSERT_TRUE(QXTW_EnableSource(g, g.proxywnd));
  const int opens = Calls(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS);
  // Opening an open source is refused, and loading an already loaded DSM returns true; neither
  // sends MSG_OPENDS again.
  EXPECT_FALSE(QXTW_OpenSource(g));
  EXPECT_TRUE(log.Has("QXTW_OpenSource : already loaded"));
  EXPECT_TRUE(QXTW_LoadSourceManager(g));
  EXPECT_TRUE(log.Has("QXTW_LoadSourceManager : already loaded"));
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS), opens);
  EXPECT_EQ(g.nState, 5);
  // Pending transfers: nothing to end in state 5.
  EXPECT_TRUE(QXTW_AbortAllPendingXfers(g));
  // The call still returns true, though nothing goes out.
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER), 0);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 0);
  CloseAll(g);
  EXPECT_EQ(params_.LastError, 0);
}

TEST_F(Session, ApplicationIdentityComesFromTheParameters) {
  tgrec g;
  PrepareSession(g, params_);
  // A TWAIN 2 application: protocol 2.4, DF_APP2 beside the image group.
  EXPECT_EQ(g.AppId.ProtocolMajor, 2);
  EXPECT_EQ(g.AppId.ProtocolMinor, 4);
  EXPECT_EQ(TW_UINT32{g.AppId.SupportedGroups}, DG_CONTROL | DG_IMAGE | DF_APP2);
  EXPECT_EQ(g.AppId.Version.MajorNum, 1);
  EXPECT_EQ(g.AppId.Version.Language, 0xFFFF);
  EXPECT_EQ(g.AppId.Version.Country, 1);
  EXPECT_EQ(Name(g.AppId.Version.Info), "n/a");
  EXPECT_EQ(Name(g.AppId.Manufacturer), "n/a");
  EXPECT_EQ(Name(g.AppId.ProductFamily), "n/a");
  EXPECT_EQ(Name(g.AppId.ProductName), "n/a");

  // A 40-character name is cut to the 32 characters that fit, and the bytes after it are zero.
  params_.SetAppProductName(std::string(40, 'x'));
  params_.SetLanguage(TWLG_GERMAN);
  params_.SetCountry(TWCY_GERMANY);
  QXTW_SetAppIdentity(g);
  EXPECT_EQ(Name(g.AppId.ProductName), std::string(32, 'x'));
  EXPECT_EQ(g.AppId.ProductName[32], '\0');
  EXPECT_EQ(g.AppId.ProductName[33], '\0');
  EXPECT_EQ(g.AppId.Version.Language, TWLG_GERMAN);
  EXPECT_EQ(g.AppId.Version.Country, TWCY_GERMANY);

  // A fresh record without parameters has blank strings.
  tgrec bare;
  QXTW_InitSession(bare);
  EXPECT_EQ(Name(bare.AppId.ProductName), " ");
  EXPECT_EQ(bare.nState, 1);
  EXPECT_EQ(bare.ReceivedRect.Left, INT32_MAX);
  EXPECT_EQ(bare.ReceivedRect.Right, 0);
}

TEST_F(Session, CallerFloatingPointSettingsSurviveCallsIntoTheDsm) {
  const int before = fegetexcept();
  // Divide-by-zero traps are switched on; the DSM calls must leave that exact set unchanged
  // through opening and closing.
  feenableexcept(FE_DIVBYZERO);
  tgrec g;
  PrepareSession(g, params_);
  OpenTo(g, 5);
  EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
  CloseAll(g);
  EXPECT_EQ(fegetexcept(), FE_DIVBYZERO);
  // Restores the traps that were on before the test.
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(before);
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------
TEST_F(Session, FailingOpenKeepsItsErrorThroughLaterSuccessfulSessions) {
  LogCapture log;
  // MSG_OPENDS of the flatbed is scripted to fail with TWCC_MAXCONNECTIONS; the later session
  // still opens, so the failure does not repeat there.
  FailTriplet(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, TWRC_FAILURE, TWCC_MAXCONNECTIONS, 0, 1);
  {
    tgrec g;
    PrepareSession(g, params_);
    // The session stops at state 3, with the failure blamed on the DSM and its return and
    // condition codes kept in the record.
    EXPECT_EQ(OpenTo(g, 4), 3);
    EXPECT_EQ(g.nErrDetail, ED_DSM_FAILURE);
    EXPECT_EQ(g.nErrRC, TWRC_FAILURE);
    EXPECT_EQ(g.nErrCC, TWCC_MAXCONNECTIONS);
    CloseAll(g);
  }
  const std::string text = "Source is connected to maximum supported number of applications.";
  EXPECT_EQ(params_.LastError, TWRC_FAILURE);
  EXPECT_EQ(params_.LastErrorStr, text);
  EXPECT_TRUE(log.Has("QXTW_Mgr : " + text));
  EXPECT_TRUE(log.Has("QXTW_OpenSource : FAILED!"));

  // A whole successful session, with the source enumerated to its end.
  params_.FillSourceList();
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(OpenTo(g, 5), 5);
  CloseAll(g);
  // A successful session, end-of-list included, leaves the earlier error in place.
  EXPECT_EQ(params_.LastError, TWRC_FAILURE);
  EXPECT_EQ(params_.LastErrorStr, text);
}

TEST_F(Session, LastErrorKeepsTheReturnCodeAndItsTextFollowsTheConditionCode) {
  FailTriplet(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, TWRC_CANCEL, TWCC_OPERATIONERROR);
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(OpenTo(g, 5), 4);
  EXPECT_EQ(params_.LastError, TWRC_CANCEL);
  EXPECT_EQ(params_.LastErrorStr, QXTW_ConditionText(TWCC_OPERATIONERROR));
  // The status query that fetched the text left the return code alone.
  EXPECT_EQ(g.rc, TWRC_CANCEL);
  CloseAll(g);
}

TEST_F(Session, FailedTripletOfTheDsmReadsTheDsmsOwnStatus) {
  struct Case {
    const char* name;
    TW_UINT16 msg;
    int reached;  // state the session reaches before the failing triplet
  };
  const Case cases[] = {
      {"MSG_OPENDSM", MSG_OPENDSM, 2},  // the DSM is loaded, not open
      {"MSG_CLOSEDS", MSG_CLOSEDS, 4},  // the source is open, and has no complaint
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::ResetProcessState();
    // LastError persists across sessions, so each case clears it before checking what it writes.
    params_.LastError = 0;
    params_.LastErrorStr.clear();
    // The DSM's own triplet fails: MSG_OPENDSM goes with DAT_PARENT, MSG_CLOSEDS with
    // DAT_IDENTITY.
    FailTriplet("", DG_CONTROL, c.msg == MSG_OPENDSM ? DAT_PARENT : DAT_IDENTITY, c.msg, TWRC_FAILURE,
                TWCC_LOWMEMORY, 0, 1);
    tgrec g;
    PrepareSession(g, params_);
    EXPECT_EQ(OpenTo(g, 4), c.reached);
    CloseAll(g);
    EXPECT_EQ(params_.LastError, TWRC_FAILURE);
    // The text is the low-memory condition, read from the DSM's status since the DSM's triplet
    // failed.
    EXPECT_EQ(params_.LastErrorStr, "Not enough memory to complete operation.");
    EXPECT_EQ(g.nState, 1);
  }
}

TEST_F(Session, ConditionCodeComesFromWhereTheSessionStands) {
  tgrec g;
  PrepareSession(g, params_);
  EXPECT_EQ(QXTW_ConditionCode(g), TWCC_SEQERROR);  // nothing loaded
  ASSERT_EQ(OpenTo(g, 2), 2);
  const int statusBefore = Calls("", DG_CONTROL, DAT_STATUS, MSG_GET);
  EXPECT_EQ(QXTW_ConditionCode(g), TWCC_SEQERROR);  // loaded, not open: no call
  EXPECT_EQ(Calls("", DG_CONTROL, DAT_STATUS, MSG_GET), statusBefore);
  ASSERT_EQ(OpenTo(g, 4), 4);
  // A source-side failure is reported by the source.
  FailTriplet(kFlatbed, DG_CONTROL, DAT_CAPABILITY, MSG_GET, TWRC_FAILURE, TWCC_CAPUNSUPPORTED, 0, 1);
  // A gamma query with no container yet; a successful MSG_GET fills hContainer.
  TW_CAPABILITY cap{ICAP_GAMMA, TWON_DONTCARE16, nullptr};
  EXPECT_FALSE(QXTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap));
  EXPECT_EQ(params_.LastErrorStr, "Capability not supported by Source.");
  const int statusCalls = Calls(kFlatbed, DG_CONTROL, DAT_STATUS, MSG_GET);
  // The failed call fetched the source's status exactly once to build LastErrorStr.
  EXPECT_EQ(statusCalls, 1);
  // The source cleared its status when it reported it; the engine still
  // knows the code of that failure.
  EXPECT_EQ(QXTW_ConditionCode(g), TWCC_CAPUNSUPPORTED);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_STATUS, MSG_GET), statusCalls);
  // A failing status request answers TWCC_BUMMER and never reaches LastError.
  ASSERT_TRUE(QXTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap));
  // A successful MSG_GET leaves the container to the caller, who frees it with GlobalFree.
  qx::GlobalFree(static_cast<qx::HGLOBAL>(cap.hContainer));
  FailTriplet(kFlatbed, DG_CONTROL, DAT_STATUS, MSG_GET, TWRC_FAILURE, TWCC_BADVALUE, 0, 1);
  params_.LastError = 0;
  EXPECT_EQ(QXTW_ConditionCode(g), TWCC_BUMMER);
  EXPECT_EQ(params_.LastError, 0);
  CloseAll(g);
}

TEST_F(Session, ExceptionLeavingTheDsmBecomesAFailedCall) {
  // Our DSM lets no exception out; the tampering DSM in front of it does.
  qx::SetSystemDirectory(QX_TEST_TAMPER_DIR);
  // The test loads the tampering library itself to reach qxtamper_set; the session's DSM load
  // finds the same file through the system directory.
  qx::HMODULE tamper = qx::LoadLibrary(std::string(QX_TEST_TAMPER_DIR) + "/" + QX_TWAIN_DSM_LIBRARY);
  ASSERT_NE(tamper, nullptr) << qx::LastLoadError();
  const auto set = reinterpret_cast<QxTamperSetProc>(qx::GetProcAddress(tamper, "qxtamper_set"));
  ASSERT_NE(set, nullptr);
  // Scripts the tampering DSM to throw, once, out of the next triplet matching dg, dat and msg.
  const auto escapeOnce = [set](TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
    QxTamperScript s;
    s.escapeOnce = true;
    s.escapeDg = dg;
    s.escapeDat = dat;
    s.escapeMsg = msg;
    set(&s);
  };

  LogCapture log;
  tgrec g;
  PrepareSession(g, params_);
  ASSERT_EQ(OpenTo(g, 4), 4);
  escapeOnce(DG_CONTROL, DAT_CAPABILITY, MSG_GET);
  TW_CAPABILITY cap{ICAP_GAMMA, TWON_DONTCARE16, nullptr};
  // QXTW_DS turns the escaping exception into a failed call: rc is TWRC_FAILURE, driverException
  // is set, and a log line starts with "QXTW_DS : Exception -> ".
  EXPECT_FALSE(QXTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap));
  EXPECT_EQ(g.rc, TWRC_FAILURE);
  EXPECT_TRUE(g.driverException);
  bool logged = false;
  // rfind at position 0 tests for the prefix only.
  for (const std::string& m : log.Messages()) logged |= m.rfind("QXTW_DS : Exception -> ", 0) == 0;
  EXPECT_TRUE(logged);
  // The source is still usable.
  EXPECT_TRUE(QXTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap));
  qx::GlobalFree(static_cast<qx::HGLOBAL>(cap.hContainer));
  CloseAll(g);

  // Through the DSM's own triplets the exception is swallowed silently.
  log.Restart();
  params_.LastError = 0;
  escapeOnce(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS);
  tgrec h;
  PrepareSession(h, params_);
  // Through QXTW_Mgr the exception also fails the call, stopping at state 3, but it sets no flag,
  // writes no LastError and logs no QXTW_Mgr line.
  EXPECT_EQ(OpenTo(h, 4), 3);
  EXPECT_EQ(h.rc, TWRC_FAILURE);
  EXPECT_FALSE(h.driverException);
  EXPECT_EQ(params_.LastError, 0);
  for (const std::string& m : log.Messages()) EXPECT_NE(m.rfind("QXTW_Mgr : ", 0), 0u) << m;
  CloseAll(h);
  EXPECT_EQ(h.nState, 1);
  set(nullptr);
  // The tampering script was cleared just above; this drops the test's own reference to the
  // library.
  qx::FreeLibrary(tamper);
}

TEST_F(Session, EndOfTheSourceListIsNoError) {
  tgrec g;
  PrepareSession(g, params_);
  ASSERT_EQ(OpenTo(g, 3), 3);
  TW_IDENTITY id{};
  QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
  while (g.rc == TWRC_SUCCESS) QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
  // Enumeration stops when rc leaves TWRC_SUCCESS; end of list is expected and must not count as
  // an error.
  EXPECT_EQ(g.rc, TWRC_ENDOFLIST);
  EXPECT_EQ(params_.LastError, 0);
  EXPECT_EQ(params_.LastErrorStr, "");
  CloseAll(g);
}

TEST_F(Session, RecordWithoutParametersWritesNoError) {
  // A record with no parameters goes through a failing open and close, with no LastError for it to
  // write.
  FailTriplet("", DG_CONTROL, DAT_PARENT, MSG_OPENDSM);
  tgrec g;
  QXTW_InitSession(g);
  TQXTwainShared shared;
  g.PTwainShared = &shared;
  EXPECT_EQ(OpenTo(g, 3), 2);
  EXPECT_EQ(g.rc, TWRC_FAILURE);
  CloseAll(g);
  tgrec free;
  // A record with only its state and shared block is enough to release the parked proxy window and
  // library.
  free.nState = 1;
  free.PTwainShared = &shared;
  DestroyProxyWindow(free, true);
  QXTW_UnloadSourceManager(free, true);
  EXPECT_EQ(shared.hDSMLib, nullptr);
}

}  // namespace
