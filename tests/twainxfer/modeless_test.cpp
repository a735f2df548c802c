// The modeless acquisition driven by the program's own message loop, a modal
// acquisition running beside it, and the DSM's source selection dialog.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "acquire/acquireparams.h"
#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

// The printf format attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Output longer than 255 characters is cut off by vsnprintf, so the log lines built here must
  // stay short.
  char buf[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

// The program's message loop: dispatches what is pending, without any
// TWAIN hook of its own.
void Pump() {
  qx::MSG m;
  // Empties the queue, but stops after 100000 messages, so a loop that keeps posting cannot hang
  // the test.
  for (int n = 0; n < 100000 && qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE); ++n) {
    qx::TranslateMessage(&m);
    qx::DispatchMessage(&m);
  }
}

class Modeless : public XferTest {
 protected:
  // Opens a modeless session on params_ and its shared state. Each image becomes a new Page. When
  // designate_ is set, the engine is pointed at that page's io, so it writes the image's
  // description there; otherwise the target is left as the engine passed it. onImage_ runs last,
  // and the close callback counts closes_.
  pgrec Open(TIOParams* io = nullptr) {
    return QXTWAINAcquireOpen(
        params_, &params_.TwainShared, io, false,
        [this](TQXBitmap* bmp, TIOParams*& target, int, int) {
          Page& page = pages_.emplace_back();
          page.bitmap = *bmp;
          if (designate_) target = &page.io;
          if (onImage_) onImage_();
        },
        [this] { ++closes_; });
  }

  // A deque keeps references to earlier pages valid while new ones are added, which the callback
  // relies on when it returns &page.io.
  std::deque<Page> pages_;
  int closes_ = 0;
  bool designate_ = true;
  std::function<void()> onImage_;
};

TEST_F(Modeless, BatchArrivesThroughTheProgramsLoopUntilTheOwnerCloses) {
  // The source's own window messages reach the message window (a DSM before
  // TWAIN 2).
  qx::sim::SetTwainDsmOlderProtocol(true);
  Use(kFeeder);
  LogCapture log;
  pgrec rec = Open();
  ASSERT_NE(rec, nullptr);
  // Once the open returns, the engine is no longer inside TWAIN, even though the session stays
  // open.
  EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
  EXPECT_TRUE(log.Has(Format("QXTWAINAcquireOpen : result= %p", static_cast<void*>(rec))));
  EXPECT_TRUE(pages_.empty());  // nothing happens before the loop runs
  Pump();
  // The feeder holds three pages, each numbered in its picture and its caption.
  ASSERT_EQ(pages_.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(SamePicture(pages_[i].bitmap, Expected(kWidth, kHeight, qx24RGB, i + 1)));
    EXPECT_EQ(pages_[i].io.Width, kWidth);
    EXPECT_EQ(pages_[i].io.FileName, "Page " + std::to_string(i + 1));
  }
  EXPECT_EQ(closes_, 0);
  EXPECT_FALSE(qx::IsWindowEnabled(mainWindow_));  // the source is still enabled
  // The source's notices reached the session through its window.
  EXPECT_TRUE(log.Has(Format("TQXProxyWin.WndProc. Msg=%.4x grec=%.4llx state=5",
                             static_cast<unsigned>(qx::WM_USER + 0x5154),
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(rec)))));

  // Closing must fire the close callback once, enable the main window again and unload the DSM
  // library, in the logged order.
  QXTWAINAcquireClose(rec);
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
  EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);  // a modeless session always frees the library
  EXPECT_TRUE(LogHasInOrder(log, {"QXTWAINAcquireClose : begin", "_QXTWAINAcquireClose : begin",
                                  "QXTW_CloseSource : Ok", "QXTW_CloseSourceManager : Ok",
                                  "QXTW_UnloadSourceManager : Unload OK", "_QXTWAINAcquireClose : end",
                                  "QXTWAINAcquireClose : end"}));
  // Pumping after the close delivers nothing more, and closes_ stays at 1.
  Pump();
  EXPECT_EQ(closes_, 1);
}

TEST_F(Modeless, SourceClosingItsDialogEndsTheSessionOnce) {
  Use(kFeeder);
  params_.SetVisibleDialog(true);
  qx::ModelessDialog* dialog = nullptr;
  // The script presses Scan as soon as the source's modeless dialog appears, and keeps the dialog
  // so the test can press Cancel later.
  qx::HeadlessBackend().PushModelessScript([&](qx::ModelessDialog& d) {
    dialog = &d;
    for (const auto& b : d.Buttons())
      if (b.caption == "Scan") d.Press(b.id);
  });
  LogCapture log;
  pgrec rec = Open();
  ASSERT_NE(rec, nullptr);
  Pump();
  ASSERT_EQ(pages_.size(), 3u);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(closes_, 0);
  // Pressing Cancel makes the source ask to be closed (MSG_CLOSEDSREQ), and the next pump ends the
  // session exactly once.
  for (const auto& b : dialog->Buttons())
    if (b.caption == "Cancel") dialog->Press(b.id);
  Pump();
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(log.Has("QXTW_MessageHook : processed MSG_CLOSEDSREQ"));
  EXPECT_TRUE(log.Has("_QXTWAINAcquireClose : end"));
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
  EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);
}

TEST_F(Modeless, OwnerClosingFromInsideTheImageCallbackStopsTheBatch) {
  Use(kFeeder);
  pgrec rec = Open();
  ASSERT_NE(rec, nullptr);
  // Closing from inside the first image's callback must stop the batch: only one page arrives, and
  // only one DAT_IMAGEINFO is requested.
  onImage_ = [&] { QXTWAINAcquireClose(rec); };
  Pump();
  EXPECT_EQ(pages_.size(), 1u);
  EXPECT_EQ(closes_, 1);
  EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGEINFO, MSG_GET), 1);
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
}

TEST_F(Modeless, FailedOpenCallsTheCloseCallbackBeforeReturningNull) {
  Use(kFeeder);
  params_.FreeResources();  // no parked library either
  {
    // Without a DSM the open fails, and the close callback still runs before null is returned.
    twaintest::NoDsmInstalled nodsm;
    EXPECT_EQ(Open(), nullptr);
    EXPECT_EQ(closes_, 1);
  }
  // The DSM opens, but the source fails to open; the DSM is closed and its library freed before
  // the open returns null.
  FailTriplet("", DG_CONTROL, DAT_IDENTITY, MSG_OPENDS);
  LogCapture log;
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(closes_, 2);
  EXPECT_TRUE(log.Has("QXTW_CloseSourceManager : Ok"));
  EXPECT_EQ(params_.TwainShared.hDSMLib, nullptr);
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
}

TEST_F(Modeless, DeclinedImagesWriteNothingIntoTheObjectGivenAtOpen) {
  Use(kFeeder);
  designate_ = false;
  TIOParams given;
  // -7 is a marker: any write by the engine into the object given at open would change it.
  given.Width = -7;
  pgrec rec = Open(&given);
  ASSERT_NE(rec, nullptr);
  Pump();
  EXPECT_EQ(pages_.size(), 3u);
  EXPECT_EQ(given.Width, -7);
  EXPECT_EQ(given.FileName, "");
  QXTWAINAcquireClose(rec);
  EXPECT_EQ(closes_, 1);
}

TEST_F(Modeless, ModalAcquisitionRunsWhileAModelessSessionWaits) {
  Use(kFeeder);
  params_.SetVisibleDialog(true);
  // Nobody presses Scan, so the modeless session waits with no pages while the modal acquisition
  // runs.
  qx::HeadlessBackend().PushModelessScript([](qx::ModelessDialog&) {});  // nobody presses anything
  pgrec rec = Open();
  ASSERT_NE(rec, nullptr);
  Pump();

  // The modal acquisition gets its own parameters and shared state, separate from the waiting
  // session's.
  TQXTwainParams other(nullptr);
  Use(kFlatbed, {}, &other);
  TQXBitmap bmp;
  TIOParams io;
  EXPECT_TRUE(QXTW_Acquire(&bmp, false, {}, other, &io, nullptr, &other.TwainShared, mainWindow_, false));
  EXPECT_TRUE(SamePicture(bmp, Expected(kWidth, kHeight, qx24RGB, 1)));
  other.FreeResources();

  EXPECT_EQ(closes_, 0);
  EXPECT_TRUE(pages_.empty());
  EXPECT_FALSE(qx::IsWindowEnabled(mainWindow_));  // still held by the modeless session
  QXTWAINAcquireClose(rec);
  EXPECT_EQ(closes_, 1);
  EXPECT_TRUE(qx::IsWindowEnabled(mainWindow_));
}

// ---------------------------------------------------------------------------
// Source selection
// ---------------------------------------------------------------------------
class SelectSource : public XferTest {
 protected:
  // Answers the DSM's dialog: picks `name` (empty: cancels) and notes the
  // dialog's parent window.
  void Answer(const std::string& name) {
    // Notes the dialog's parent window. Cancels when the form is not a list or no name is given;
    // otherwise selects the last item equal to `name` and confirms, even if no item matched.
    qx::HeadlessBackend().PushModalScript([this, name](qx::FormModel& f) {
      parent_ = f.ParentWindow;
      auto* list = dynamic_cast<qx::ListChoiceForm*>(&f);
      if (!list || name.empty()) return qx::mrCancel;
      for (size_t i = 0; i < list->Items.size(); ++i)
        if (list->Items[i] == name) list->ItemIndex = static_cast<int>(i);
      return qx::mrOk;
    });
  }
  qx::HWND parent_ = nullptr;
};

TEST_F(SelectSource, ChosenSourceIsReturnedAndTheDialogBelongsToTheCaller) {
  Answer(kFeeder);
  LogCapture log;
  std::string name;
  EXPECT_TRUE(QXTW_SelectSource(name, &params_.TwainShared, mainWindow_));
  EXPECT_EQ(name, kFeeder);
  // The dialog's parent is the caller's window, and no proxy window is created.
  EXPECT_EQ(parent_, mainWindow_);
  EXPECT_FALSE(log.Has("CreateProxyWindow"));
  EXPECT_FALSE(QXGlobalSettings().IsInsideTwain.load());
}

TEST_F(SelectSource, CancelReturnsFalseWithTheDefaultSourcesName) {
  Answer("");
  std::string name = "something";
  EXPECT_FALSE(QXTW_SelectSource(name, &params_.TwainShared, mainWindow_));
  // On cancel, `name` is overwritten with the default source's name, the flatbed.
  EXPECT_EQ(name, kFlatbed);
}

TEST_F(SelectSource, ModelessSettingGivesTheDialogAProxyWindow) {
  QXGlobalSettings().ModelessSelectTwainSource = true;
  Answer(kFlatbed);
  LogCapture log;
  std::string name;
  EXPECT_TRUE(QXTW_SelectSource(name, &params_.TwainShared, mainWindow_));
  EXPECT_EQ(name, kFlatbed);
  // With the modeless setting on, the dialog's parent is a newly created proxy window, not the
  // caller's.
  EXPECT_NE(parent_, nullptr);
  EXPECT_NE(parent_, mainWindow_);
  EXPECT_TRUE(log.Has("CreateProxyWindow : created"));
}

TEST_F(SelectSource, UnifiedLayerUsesTheDsmDialogForTwainAlone) {
  TQXAcquireParams acquire(nullptr);
  acquire.SetAttachedTwainParams(&params_);
  // WIA is selected first; selecting among TWAIN sources alone must switch the API to TWAIN and
  // store the feeder in the attached TWAIN parameters.
  acquire.SetSelectedSourceApi(qxaWIA);
  Answer(kFeeder);
  EXPECT_TRUE(acquire.SelectSource({qxaTwain}));
  EXPECT_EQ(acquire.SelectedSourceApi(), qxaTwain);
  EXPECT_EQ(params_.SourceName(params_.SelectedSource()), kFeeder);
}

}  // namespace
}  // namespace xfertest
