// Enabling a source, its notifications through the message loop, its own
// dialog, pending transfer counts, the state rules and fault injection.
#include <algorithm>

#include "devices/twaindsm/dsmstates.h"
#include "tests/twaindsm/dsmfixture.h"

namespace dsmtest {
namespace {

using qx::sim::TwainTriplet;

// Every test starts with the DSM open and the fixture's two profiles installed.
class EventTest : public DsmTest {
 protected:
  void SetUp() override {
    DsmTest::SetUp();
    app.OpenDsm();
  }

  int Shown(const std::string& what) {
    // Counts the backend's history entries whose what matches, such as one entry per modeless
    // source dialog shown.
    const auto h = qx::HeadlessBackend().History();
    return static_cast<int>(std::count_if(h.begin(), h.end(), [&](const auto& s) { return s.what == what; }));
  }

  TW_UINT16 Pending() {
    TW_PENDINGXFERS p{};
    // The test fails if the source refuses the query. The feeder test also uses it in state 4,
    // where it expects 0.
    EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
    return p.Count;
  }
};

TEST_F(EventTest, WithoutUiTheSourcePostsXferReadyToTheParent) {
  app.OpenSource("Test Flatbed");
  app.Enable();
  EXPECT_EQ(Shown("modeless:TwainSourceDialog"), 0);
  qx::MSG m;
  // Enabling without a UI posts the notification at once. The peek, which does not remove it,
  // confirms that it is addressed to the parent window.
  ASSERT_TRUE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_NOREMOVE));
  EXPECT_EQ(m.hwnd, app.window);

  // An application message is not the source's.
  ASSERT_TRUE(qx::PostMessage(app.window, qx::WM_USER + 1, 0, 0));
  // The WM_USER + 1 message goes through MSG_PROCESSEVENT, is not claimed and is dispatched, so
  // only MSG_XFERREADY comes back.
  const auto seen = app.Pump();
  EXPECT_EQ(seen, (std::vector<TW_UINT16>{MSG_XFERREADY}));
  qx::MSG other{};
  other.hwnd = app.window;
  other.message = qx::WM_USER + 1;
  // TWMessage starts at 1234, to check that a message the source does not claim resets it to
  // MSG_NULL.
  TW_EVENT ev{&other, 1234};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_NOTDSEVENT);
  EXPECT_EQ(ev.TWMessage, MSG_NULL);
  EXPECT_EQ(Pending(), 1) << "a flatbed scans one page per batch";

  TW_IMAGEINFO info{};
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS) << "state 6";
  // 2 x 3 inches at 75 dpi: 150 x 225 pixels.
  EXPECT_EQ(+info.ImageWidth, 150);
  EXPECT_EQ(+info.ImageLength, 225);
  EXPECT_EQ(info.BitsPerPixel, 24);
}

TEST_F(EventTest, ShowUiOpensTheSourceDialogWhoseScanPostsXferReady) {
  app.OpenSource("Test Flatbed");
  app.Enable(true);
  EXPECT_EQ(Shown("modeless:TwainSourceDialog"), 1);
  // The headless backend presses the default button (Scan) from the loop.
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  TW_PENDINGXFERS p{};
  // With one page pending, MSG_ENDXFER in state 6 leaves Count 0, which takes the source to state
  // 5, so Disable can succeed.
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  app.Disable();
  EXPECT_EQ(Shown("close:TwainSourceDialog"), 1);
}

TEST_F(EventTest, DialogButtonsPostTheirMessages) {
  struct Case {
    TW_UINT16 enableMsg;
    std::string button;
    TW_UINT16 expected;
  };
  // Each case enables with a UI, lets a script press one button by caption, and expects only the
  // message that button posts. The captions also show which dialog opened: Scan/Cancel for a full
  // enable, OK/Cancel for UI only.
  const Case cases[] = {
      {MSG_ENABLEDS, "Cancel", MSG_CLOSEDSREQ},
      {MSG_ENABLEDSUIONLY, "OK", MSG_CLOSEDSOK},
      {MSG_ENABLEDSUIONLY, "Cancel", MSG_CLOSEDSREQ},
  };
  app.OpenSource("Test Flatbed");
  for (const Case& c : cases) {
    std::vector<std::string> captions;
    // One script is pushed per case, and it records the captions before pressing any button.
    qx::HeadlessBackend().PushModelessScript([&](qx::ModelessDialog& d) {
      for (const auto& b : d.Buttons()) captions.push_back(b.caption);
      for (const auto& b : d.Buttons())
        if (b.caption == c.button) d.Press(b.id);
      d.Press(9999);  // not a button of this dialog: ignored
    });
    // Positional fields: ShowUI true, ModalUI false, and the parent window.
    TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, app.window};
    ASSERT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, c.enableMsg, &ui), TWRC_SUCCESS);
    EXPECT_EQ(app.Pump(), std::vector<TW_UINT16>{c.expected}) << c.button;
    EXPECT_EQ(captions, c.enableMsg == MSG_ENABLEDS ? (std::vector<std::string>{"Scan", "Cancel"})
                                                    : (std::vector<std::string>{"OK", "Cancel"}));
    // Brings the source back to state 4 before the next case enables it again.
    app.Disable();
  }
}

TEST_F(EventTest, ScanWhileTransferringIsIgnoredAndStaleMessagesAreConsumed) {
  app.OpenSource("Test Flatbed");
  qx::ModelessDialog* dialog = nullptr;
  qx::HeadlessBackend().PushModelessScript([&](qx::ModelessDialog& d) {
    dialog = &d;
    d.Press(1);  // Scan
  });
  app.Enable(true);
  ASSERT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  ASSERT_NE(dialog, nullptr);
  // Id 1 is Scan, as in the script above. Pressing it again in state 6 must post nothing.
  dialog->Press(1);  // a second Scan in state 6
  EXPECT_TRUE(app.Pump().empty());

  // A notification posted before the source was disabled means nothing to
  // the next enabled period.
  app.Disable();
  app.Enable();  // posts a fresh MSG_XFERREADY
  qx::MSG m;
  // The fresh MSG_XFERREADY is taken off the queue unprocessed and handed in only after another
  // disable/enable cycle. The source still claims it with TWRC_DSEVENT but reports MSG_NULL, and
  // the queue yields only the newer notification.
  ASSERT_TRUE(qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE));
  app.Disable();
  app.Enable();
  TW_EVENT ev{&m, MSG_NULL};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev), TWRC_DSEVENT);
  EXPECT_EQ(ev.TWMessage, MSG_NULL);
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
}

// In duplex, each of the two sheets gives a front and a back image, so 4 are pending after
// MSG_XFERREADY.
TEST_F(EventTest, FeederCountsPendingImagesPerSide) {
  qx::sim::UpdateTwainProfile("Test Feeder", [](auto& p) { p.feederConfig.sheets = 2; });
  app.OpenSource("Test Feeder");
  ASSERT_EQ(app.SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  EXPECT_EQ(Pending(), 0);
  app.Enable();
  ASSERT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  EXPECT_EQ(Pending(), 4);
  TW_PENDINGXFERS p{};
  // Each MSG_ENDXFER takes one image: 3, 2, 1, then 0 on the call after the loop.
  for (int left = 3; left >= 1; --left) {
    ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    EXPECT_EQ(p.Count, left);
  }
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  // Both sheets are used, so the tray reports empty.
  EXPECT_EQ(app.GetCurrent(CAP_FEEDERLOADED), 0);
  // Count 0 returned the source to state 5, where MSG_ENDXFER is a sequence error.
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_FAILURE) << "state 5";
  EXPECT_EQ(app.SourceStatus(), TWCC_SEQERROR);
  app.Disable();

  // The transfer count limits a batch; MSG_RESET drops the rest. An empty
  // tray is filled again for the next batch.
  ASSERT_EQ(app.SetOne(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);
  app.Enable();
  ASSERT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  // The refilled tray offers 4 images again, and the transfer count of 3 limits the batch to 3.
  EXPECT_EQ(Pending(), 3);
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 0);
  TW_IMAGEINFO info{};
  // MSG_RESET dropped all 3, so the image info request fails as in state 5.
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE) << "back in state 5";
}

TEST_F(EventTest, EmptyTrayAsksToClose) {
  qx::sim::UpdateTwainProfile("Test Feeder", [](auto& p) { p.feederConfig.sheets = 0; });
  app.OpenSource("Test Feeder");
  // Zero sheets: the tray reports empty before enabling, and enabling posts MSG_CLOSEDSREQ instead
  // of MSG_XFERREADY.
  EXPECT_EQ(app.GetCurrent(CAP_FEEDERLOADED), 0);
  app.Enable();
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_CLOSEDSREQ}));
}

// Every source triplet in every source state: a triplet the state does not
// allow fails with TWCC_SEQERROR, an allowed one never does.
TEST_F(EventTest, SourceStateRulesHoldForEveryTriplet) {
  namespace td = qx::twaindsm;
  // Every transfer triplet runs, whatever mechanism was negotiated.
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) { p.faults.lenientXferMech = true; });
  // One file name serves every DAT_SETUPFILEXFER call. It is deleted with the source's default
  // transfer file at the end.
  const std::string file = qx::GetTempPath() + "dsm_state_rules.bmp";
  // Each triplet gets a freshly reached state: opening gives 4, Enable gives 5, the pumped
  // MSG_XFERREADY gives 6, and transferring one 450-byte row gives 7.
  for (int state = 4; state <= 7; ++state) {
    for (const td::TripletRule& rule : td::kSourceRules) {
      if (rule.dat == DAT_STATUS) continue;  // the status reader itself
      SCOPED_TRACE(std::to_string(state) + " " + std::to_string(rule.dat) + "/" + std::to_string(rule.msg));
      app.OpenSource("Test Flatbed");
      if (state >= 5) app.Enable();
      if (state >= 6) {
        ASSERT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
      }
      qx::GlobalBlock buffer(qx::GHND, 64 * 1024);
      if (state == 7) {
        TW_IMAGEMEMXFER x{};
        x.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 450, buffer.get()};  // one row
        ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
      }

      // Data for the triplet, and what it leaves to free.
      TW_CAPABILITY cap{ICAP_XRESOLUTION, TWON_DONTCARE16, nullptr};
      // Only MSG_SET needs a real container. Other capability messages leave any returned
      // container in cap.hContainer, which is freed below.
      if (rule.dat == DAT_CAPABILITY && rule.msg == MSG_SET) cap = {ICAP_XRESOLUTION, TWON_ONEVALUE, OneValue(TWTY_FIX32, 75)};
      TW_CUSTOMDSDATA custom{};
      qx::MSG m{};
      TW_EVENT ev{&m, MSG_NULL};
      TW_PENDINGXFERS pending{};
      TW_SETUPMEMXFER setupMem{};
      TW_SETUPFILEXFER setupFile{};
      std::strcpy(setupFile.FileName, file.c_str());
      setupFile.Format = TWFF_BMP;
      TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, app.window};
      TW_IMAGEINFO info{};
      TW_IMAGELAYOUT layout{};
      // A 1 x 1 inch frame at the origin, inside the 2 x 3 inch page.
      layout.Frame = {TWFloatToFix32(0), TWFloatToFix32(0), TWFloatToFix32(1), TWFloatToFix32(1)};
      TW_HANDLE native = nullptr;
      TW_IMAGEMEMXFER mem{};
      mem.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 64 * 1024, buffer.get()};
      void* data = nullptr;
      switch (rule.dat) {
        case DAT_CAPABILITY: data = &cap; break;
        case DAT_CUSTOMDSDATA: data = &custom; break;
        case DAT_EVENT: data = &ev; break;
        case DAT_PENDINGXFERS: data = &pending; break;
        case DAT_SETUPMEMXFER: data = &setupMem; break;
        case DAT_SETUPFILEXFER: data = &setupFile; break;
        case DAT_USERINTERFACE: data = &ui; break;
        case DAT_IMAGEINFO: data = &info; break;
        case DAT_IMAGELAYOUT: data = &layout; break;
        case DAT_IMAGENATIVEXFER: data = &native; break;
        case DAT_IMAGEMEMXFER: data = &mem; break;
        default: break;
      }
      const TW_UINT16 rc = app.Ds(rule.dg, rule.dat, rule.msg, data);
      // The status is read only after TWRC_FAILURE; any other return code counts as not refused.
      const TW_UINT16 cc = rc == TWRC_FAILURE ? app.SourceStatus() : TWCC_SUCCESS;
      // An allowed triplet may still fail, but never with a sequence error. A disallowed one must
      // fail with exactly TWCC_SEQERROR.
      if (rule.states & td::StateBit(state)) {
        EXPECT_NE(cc, TWCC_SEQERROR) << "allowed triplet refused";
      } else {
        EXPECT_TRUE(rc == TWRC_FAILURE && cc == TWCC_SEQERROR) << "rc " << rc << " cc " << cc;
      }

      // Frees what the triplet may have handed back: the capability container, custom data and a
      // native image handle.
      if (rule.dat == DAT_CAPABILITY) qx::GlobalFree(static_cast<qx::HGLOBAL>(cap.hContainer));
      if (custom.hData) qx::GlobalFree(static_cast<qx::HGLOBAL>(custom.hData));
      if (native) qx::GlobalFree(static_cast<qx::HGLOBAL>(native));
      // Each iteration unwinds to state 3 and drains the queue, so the next triplet starts with
      // nothing open or posted.
      app.EndTransfers();
      TW_USERINTERFACE off{};
      app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off);
      app.CloseSource();
      app.Pump(false);
    }
  }
  qx::DeleteFile(file);
  qx::DeleteFile(qx::GetTempPath() + "TWAIN.TMP");  // the source's default transfer file
}

TEST_F(EventTest, SourceDisablesOnlyOnceItsTransfersHaveEnded) {
  app.OpenSource("Test Feeder");
  // The memory mechanism sends the image in 450-byte rows.
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  app.Enable();
  ASSERT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, app.window};
  TW_PENDINGXFERS p{};
  qx::GlobalBlock buffer(qx::GHND, 64 * 1024);
  TW_IMAGEMEMXFER x{};
  x.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 450, buffer.get()};  // one row
  // State 6, then 7: refused, and the transfer goes on where it was.
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_SEQERROR);
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_SEQERROR);
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_SUCCESS);
  // The refused disables did not disturb the transfer: the second row arrives at YOffset 1.
  EXPECT_EQ(+x.YOffset, 1u);
  // Back to state 5 the ways TWAIN allows, then disabled and closed.
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
  // Images are still pending after MSG_ENDXFER, so the source stays in state 6, where disabling is
  // refused until MSG_RESET drops the rest.
  ASSERT_NE(p.Count, 0);
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE);
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p), TWRC_SUCCESS);
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
  app.CloseSource();
}

TEST_F(EventTest, FailedTripletFaultKeepsTheState) {
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) {
    // The enable fault fires only on the first call, as the later Enable succeeds. The gamma fault
    // applies to that one capability.
    p.faults.failTriplets.push_back(
        {TwainTriplet{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}, TWRC_FAILURE, TWCC_LOWMEMORY, 1});
    p.faults.failTriplets.push_back(
        {TwainTriplet{DG_CONTROL, DAT_CAPABILITY, MSG_GET}, TWRC_FAILURE, TWCC_BADCAP, -1, ICAP_GAMMA});
  });
  app.OpenSource("Test Flatbed");
  TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, app.window};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_LOWMEMORY);
  EXPECT_TRUE(app.Pump().empty()) << "nothing posted";
  // A refused enable leaves the source in state 4, so disabling fails.
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_FAILURE) << "still state 4";

  TW_CAPABILITY c;
  EXPECT_EQ(app.GetCap(ICAP_GAMMA, MSG_GET, c), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADCAP);
  ASSERT_EQ(app.GetCap(ICAP_CONTRAST, MSG_GET, c), TWRC_SUCCESS) << "other capabilities answer";
  qx::GlobalFree(static_cast<qx::HGLOBAL>(c.hContainer));

  app.Enable();
  // Both the failed and the successful enable reached the source, so it counts the triplet twice.
  EXPECT_EQ(qx::sim::TwainCallCount("Test Flatbed", TwainTriplet{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS}), 2);
}

TEST_F(EventTest, ExceptionsAreCaughtAtTheBoundary) {
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) {
    // The source throws on this triplet once. The call turns into TWRC_FAILURE, with TWCC_BUMMER
    // reported by both the source and the DSM, and the next identical call succeeds.
    p.faults.throwOnce = TwainTriplet{DG_CONTROL, DAT_PENDINGXFERS, MSG_GET};
  });
  app.OpenSource("Test Flatbed");
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  TW_PENDINGXFERS p{};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BUMMER);
  EXPECT_EQ(app.DsmStatus(), TWCC_BUMMER);
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS) << "once";

  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) {
    p.faults.throwOnce = TwainTriplet{DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET};
  });
  TW_SETUPMEMXFER s{};
  TW_UINT16 rc = TWRC_SUCCESS;
  EXPECT_NO_THROW(rc = app.Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &s));
  EXPECT_EQ(rc, TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BUMMER);
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &s), TWRC_SUCCESS) << "once";
  EXPECT_EQ(+s.MinBufSize, 450u);  // one 150-pixel RGB row
  // The preferred buffer size lies between the minimum and maximum sizes.
  EXPECT_GE(+s.Preferred, +s.MinBufSize);
  EXPECT_LE(+s.Preferred, +s.MaxBufSize);
}

TEST_F(EventTest, EnableCheckStatusAndDoubleXferReadySwitches) {
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) {
    // MSG_ENABLEDS returns TWRC_CHECKSTATUS and two notifications are posted. Pump reports both,
    // yet the flatbed still has only one pending image.
    p.faults.enableCheckStatus = true;
    p.faults.xferReadyTwice = true;
  });
  app.OpenSource("Test Flatbed");
  TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, app.window};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_CHECKSTATUS);
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY, MSG_XFERREADY}));
  EXPECT_EQ(Pending(), 1);
}

}  // namespace
}  // namespace dsmtest
