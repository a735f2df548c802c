// The message hook, the queue drain and the modal loop, driven by the
// virtual sources' notifications and their dialogs.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/globalmem.h"
#include "twain/capabilities.h"
#include "twain/session.h"
#include "twaintestsupport.h"

namespace {

using namespace twaintest;

// Presses the button of that caption in the source's dialog, from the
// message loop that runs while the dialog is shown.
void ScriptPress(const std::string& caption) {
  // The script gets the dialog once it is shown; every button with a matching caption is pressed,
  // and none if no caption matches.
  qx::HeadlessBackend().PushModelessScript([caption](qx::ModelessDialog& d) {
    for (const auto& b : d.Buttons())
      if (b.caption == caption) d.Press(b.id);
  });
}

// Leaves the source's dialog open: nobody presses anything.
void ScriptNoPress() {
  qx::HeadlessBackend().PushModelessScript([](qx::ModelessDialog&) {});
}

class Hook : public DsmTest {
 protected:
  // An enabled source: with its dialog when `dialog`, else scanning at once.
  void Enable(bool dialog = true) {
    // Fails the test unless OpenTo reaches state 5, where the source is enabled and its
    // notifications reach the hook.
    params_.SetVisibleDialog(dialog);
    PrepareSession(g_, params_);
    ASSERT_EQ(OpenTo(g_, 5), 5);
  }
  void TearDown() override {
    CloseAll(g_);
    params_.FreeResources();
    DsmTest::TearDown();
  }
  TQXTwainParams params_{nullptr};
  tgrec g_;
};

TEST_F(Hook, MessagesThatAreNotTheSourcesNeverTouchLastError) {
  // Every message goes to the source, as with a DSM before TWAIN 2.
  qx::sim::SetTwainDsmOlderProtocol(true);
  ScriptNoPress();
  Enable();
  params_.LastError = 77;
  params_.LastErrorStr = "earlier failure";
  LogCapture log;
  qx::MSG m;
  m.hwnd = g_.proxywnd;
  m.message = qx::WM_USER + 1;
  // This is not the source's event, so the hook returns false, leaving the caller to dispatch it,
  // and rc holds TWRC_NOTDSEVENT.
  EXPECT_FALSE(QXTW_MessageHook(g_, &m));
  EXPECT_EQ(g_.rc, TWRC_NOTDSEVENT);
  EXPECT_EQ(params_.LastError, 77);
  EXPECT_EQ(params_.LastErrorStr, "earlier failure");
  // The log shows the message was passed to the source, which answered with no message of its own.
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "QXTW_MessageHook", "QXTW_MessageHook : state>=5",
                                "QXTW_MessageHook : event.msg=$0000", "QXTW_MessageHook : MSG_NULL",
                                "QXTW_MessageHook : end"}));
}

TEST_F(Hook, SourceBelowStateFiveSeesNoMessages) {
  PrepareSession(g_, params_);
  ASSERT_EQ(OpenTo(g_, 4), 4);
  LogCapture log;
  qx::MSG m;
  m.message = qx::WM_USER;
  EXPECT_FALSE(QXTW_MessageHook(g_, &m));
  // Below state 5 the hook returns before any MSG_PROCESSEVENT goes out, and logs the state
  // instead.
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT), 0);
  EXPECT_TRUE(log.Has("QXTW_MessageHook : state = 4"));
}

TEST_F(Hook, ModalLoopEndsOnQuitAndLeavesTheQuitForTheProgram) {
  ScriptNoPress();
  Enable();
  LogCapture log;
  qx::PostQuitMessage(3);
  QXTW_ModalEventLoop(g_);
  EXPECT_EQ(g_.nState, 5);
  EXPECT_FALSE(g_.breakmodalloop);
  EXPECT_TRUE(log.Has("QXTW_ModalEventLoop : end"));
  qx::MSG m;
  // The loop ended on the quit but reposted it, with its exit code, for the program's own loop.
  ASSERT_TRUE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE));
  EXPECT_EQ(m.message, qx::WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
}

TEST_F(Hook, DrainStopsAtQuitAndPutsItBack) {
  ScriptNoPress();
  Enable();
  qx::PostMessage(g_.proxywnd, qx::WM_USER + 2);
  qx::PostQuitMessage(9);
  // The user message is consumed; the quit stops the drain and is reposted, leaving it as the only
  // message.
  QXTW_EmptyMessageQueue(g_);
  qx::MSG m;
  ASSERT_TRUE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE));
  EXPECT_EQ(m.message, qx::WM_QUIT);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_FALSE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE));
}

TEST_F(Hook, UserClosingTheSourceDialogEndsTheModalLoop) {
  const qx::HWND mainWindow = qx::CreateWindowEx("STATIC", "main", qx::WS_VISIBLE);
  ScriptPress("Cancel");
  Enable();
  // While the source is enabled the other windows are disabled, as with a modal dialog; they come
  // back once the source is disabled.
  EXPECT_FALSE(qx::IsWindowEnabled(mainWindow));
  LogCapture log;
  // Cancel in the dialog makes the source post MSG_CLOSEDSREQ; the loop disables the source, back
  // to state 4, and ends without a transfer.
  QXTW_ModalEventLoop(g_);
  EXPECT_EQ(g_.nState, 4);
  EXPECT_FALSE(g_.transferdone);
  EXPECT_FALSE(g_.closedsok);
  EXPECT_TRUE(log.Has("QXTW_MessageHook : processed MSG_CLOSEDSREQ"));
  EXPECT_TRUE(log.Has("QXTW_DisableSource : Ok"));
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow));
  EXPECT_EQ(params_.LastError, 0);
  qx::DestroyWindow(mainWindow);
}

TEST_F(Hook, SettingsDialogClosedWithOkKeepsTheSourceSettingsForTheNextSession) {
  // Settings-only session: the resolution is changed, then the user says OK.
  params_.FillSourceList();
  {
    tgrec g;
    PrepareSession(g, params_);
    // uionly makes enabling send MSG_ENABLEDSUIONLY, which shows the settings without scanning.
    g.uionly = true;
    ASSERT_EQ(OpenTo(g, 4), 4);
    ASSERT_TRUE(SetOneDoubleAsFIX32Capability(g, ICAP_XRESOLUTION, 300));
    ScriptPress("OK");
    ASSERT_TRUE(QXTW_EnableSource(g, g.proxywnd));
    EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY), 1);
    QXTW_ModalEventLoop(g);
    // OK sets closedsok; by the end of the session the parameters hold the source's settings
    // block.
    EXPECT_TRUE(g.closedsok);
    EXPECT_EQ(g.nState, 4);
    CloseAll(g);
  }
  ASSERT_FALSE(params_.SourceSettings().empty());

  // The next session sends the block right after opening the source, and
  // the source takes its settings back.
  PrepareSession(g_, params_);
  ASSERT_EQ(OpenTo(g_, 4), 4);
  // The stored block goes back to the source with one MSG_SET as soon as it is open, and the
  // source then reports 300 dpi again.
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET), 1);
  TQXDoubleList x;
  ASSERT_TRUE(GetFix32asDouble(g_, x, ICAP_XRESOLUTION));
  EXPECT_EQ(x.CurrentValue(), 300.0);
}

TEST_F(Hook, SettingsDialogCancelledKeepsNoSettings) {
  PrepareSession(g_, params_);
  g_.uionly = true;
  ASSERT_EQ(OpenTo(g_, 4), 4);
  ScriptPress("Cancel");
  ASSERT_TRUE(QXTW_EnableSource(g_, g_.proxywnd));
  QXTW_ModalEventLoop(g_);
  EXPECT_FALSE(g_.closedsok);
  EXPECT_EQ(g_.nState, 4);
  // With closedsok false, no MSG_GET of custom data goes out and no settings are stored.
  EXPECT_TRUE(params_.SourceSettings().empty());
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET), 0);
}

TEST_F(Hook, SecondTransferNoticeDuringATransferIsIgnored) {
  // The source posts MSG_XFERREADY twice for one scan.
  qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.xferReadyTwice = true; });
  int single = 0, multi = 0;
  // The first routine serves single-image sessions and the second multi-image ones, as the gmulti
  // test below shows; the counters record which ran.
  QXTW_SetTransferRoutines({[&](tgrec& g) {
                              ++single;
                              EXPECT_TRUE(g.sending);
                              EXPECT_EQ(g.nState, 6);
                              // Ending the transfers drains the queue, where
                              // the second notice waits.
                              QXTW_AbortAllPendingXfers(g);
                              // With transferdone set the loop ends, leaving the source enabled in
                              // state 5.
                              g.transferdone = true;
                            },
                            [&](tgrec&) { ++multi; }});
  Enable(false);
  LogCapture log;
  QXTW_ModalEventLoop(g_);
  EXPECT_EQ(single, 1);
  EXPECT_EQ(multi, 0);
  EXPECT_FALSE(g_.sending);
  EXPECT_EQ(g_.nState, 5);
  // There is one processed notice and one MSG_RESET: the second notice was drained away
  // unprocessed.
  EXPECT_EQ(log.Count("QXTW_MessageHook : processed MSG_XFERREADY"), 1);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 1);
}

TEST_F(Hook, MultiImageSessionsUseTheMultiImageRoutine) {
  int single = 0, multi = 0;
  QXTW_SetTransferRoutines({[&](tgrec&) { ++single; },
                            [&](tgrec& g) {
                              ++multi;
                              QXTW_AbortAllPendingXfers(g);
                              g.transferdone = true;
                            }});
  params_.SetVisibleDialog(false);
  PrepareSession(g_, params_);
  g_.gmulti = true;
  ASSERT_EQ(OpenTo(g_, 5), 5);
  QXTW_ModalEventLoop(g_);
  EXPECT_EQ(single, 0);
  EXPECT_EQ(multi, 1);
}

TEST_F(Hook, FailedTransferDisablesTheSource) {
  QXTW_SetTransferRoutines({[](tgrec& g) {
                              QXTW_AbortAllPendingXfers(g);
                              // fAborting makes the loop disable the source with one
                              // MSG_DISABLEDS, back to state 4.
                              g.fAborting = true;
                            },
                            {}});
  Enable(false);
  QXTW_ModalEventLoop(g_);
  EXPECT_EQ(g_.nState, 4);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS), 1);
}

TEST_F(Hook, WithoutATransferRoutineTheTransfersAreEnded) {
  Enable(false);
  // Without a routine, the drain ends the pending transfers itself with MSG_RESET, and the source
  // stays enabled.
  QXTW_EmptyMessageQueue(g_);
  EXPECT_EQ(g_.nState, 5);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET), 1);
}

TEST_F(Hook, TransferRoutineThatThrowsCountsAsAFailedTransfer) {
  // An exception out of the routine is handled as fAborting: sending is cleared and the source is
  // disabled to state 4.
  QXTW_SetTransferRoutines({[](tgrec&) { throw std::runtime_error("broken transfer"); }, {}});
  Enable(false);
  QXTW_ModalEventLoop(g_);
  EXPECT_TRUE(g_.fAborting);
  EXPECT_FALSE(g_.sending);
  EXPECT_EQ(g_.nState, 4);
}

qx::LRESULT ThrowingProc(qx::HWND, qx::UINT msg, qx::WPARAM, qx::LPARAM) {
  if (msg == qx::WM_USER + 7) throw std::runtime_error("application code failed");
  return 0;
}

TEST_F(Hook, ExceptionsOfDispatchedApplicationCodeDoNotEndTheLoop) {
  ASSERT_TRUE(qx::RegisterClass("QXTEST_THROWING", &ThrowingProc));
  const qx::HWND w = qx::CreateWindowEx("QXTEST_THROWING", "", 0);
  ScriptNoPress();
  Enable();
  // Two throwing messages sit ahead of the quit: the loop must survive both dispatches and still
  // reach the quit, which it reposts.
  qx::PostMessage(w, qx::WM_USER + 7);
  qx::PostMessage(w, qx::WM_USER + 7);
  qx::PostQuitMessage(0);
  QXTW_ModalEventLoop(g_);
  qx::MSG m;
  ASSERT_TRUE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE));
  EXPECT_EQ(m.message, qx::WM_QUIT);
  qx::DestroyWindow(w);
  qx::UnregisterClass("QXTEST_THROWING");
}

// The message window of a modeless session: freeing it closes the session
// and frees the record, as the entry points' window does.
class TestProxyWin : public TQXProxyWinBase {
 public:
  TestProxyWin(tgrec* g, bool* destroyed) : g_(g), destroyed_(destroyed) {}
  // Ends the session and deletes the record, then sets the flag the test loop polls.
  ~TestProxyWin() override {
    CloseAll(*g_);
    delete g_;
    *destroyed_ = true;
  }

 private:
  tgrec* g_;
  bool* destroyed_;
};

TEST_F(Hook, SourceClosingAModelessSessionFreesItsRecord) {
  bool destroyed = false;
  // The record is heap-allocated because TestProxyWin deletes it when the session closes.
  auto* g = new tgrec;
  PrepareSession(*g, params_, false);
  g->ProxyWin = std::make_unique<TestProxyWin>(g, &destroyed);
  ScriptPress("Cancel");
  ASSERT_EQ(OpenTo(*g, 5), 5);
  // The application's own loop hands the messages of its window to the hook
  // until the source closes the session.
  const size_t blocks = qx::GlobalBlockCount();
  // At most 100 passes, whether the queue is empty or not, so a source that never closes fails the
  // test instead of hanging it.
  for (int i = 0; i < 100 && !destroyed; ++i) {
    qx::MSG m;
    if (!qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) continue;
    // Messages the hook does not consume go to their window, as in an ordinary application loop.
    if (!QXTW_MessageHook(*g, &m)) qx::DispatchMessage(&m);
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS), 1);
  // blocks was counted after opening, so every block the messages allocated must be freed by the
  // time the record is gone.
  EXPECT_EQ(qx::GlobalBlockCount(), blocks);
}

}  // namespace
