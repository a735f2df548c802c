// The DSM's dialogs and other threads: while the DSM shows or closes a
// dialog, other threads (another application, or the thread the UI backend
// hands the dialog to) must be able to enter the DSM, and a state changed
// meanwhile must be taken into account once the dialog call returns.
//
// The backend here does what the Qt backend does when called from a worker
// thread: it hands the work to another thread and waits for it. That other
// thread enters the DSM. Should the DSM hold its lock across the UI call,
// that thread would wait forever; the wait is therefore bounded, and a
// thread still stuck after it is left to finish by itself once the lock is
// released, so that the test fails instead of hanging.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "tests/twaindsm/dsmfixture.h"

namespace dsmtest {
namespace {

// Long enough for any sanitizer build; only a thread stuck on a lock takes it.
constexpr auto kStuckAfter = std::chrono::seconds(20);

// Runs `work` on a thread of its own and waits for it. Returns false when the
// thread has not ended in time: it is then detached and finishes on its own.
bool RunOnOtherThread(std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread t([work = std::move(work), done] {
    work();
    done->set_value();
  });
  if (ended.wait_for(kStuckAfter) != std::future_status::ready) {
    t.detach();
    return false;
  }
  t.join();
  return true;
}

// A UI backend whose calls first have another thread do something (once per
// kind of call) and wait for it, then answer like the headless backend: its
// scripts and default buttons apply, and shown dialogs get their default
// press from the showing thread's message loop.
class OtherThreadUi : public qx::UiBackend {
 public:
  using Meanwhile = std::function<void(qx::FormModel&)>;

  void OnShow(Meanwhile fn) { Set(onShow_, std::move(fn)); }
  void OnClose(Meanwhile fn) { Set(onClose_, std::move(fn)); }
  void OnModal(Meanwhile fn) { Set(onModal_, std::move(fn)); }
  void FailShows() {
    std::lock_guard lk(mu_);
    failShows_ = true;
  }

  int Ran() const {
    std::lock_guard lk(mu_);
    return ran_;
  }
  int Stuck() const {
    std::lock_guard lk(mu_);
    return stuck_;
  }
  std::set<const qx::ModelessDialog*> Open() const {
    std::lock_guard lk(mu_);
    return open_;
  }

  void ShowMessage(const std::string& text) override { qx::HeadlessBackend().ShowMessage(text); }
  int MessageDlg(const std::string& text, qx::TMsgDlgType type, qx::TMsgDlgButtons buttons, int helpCtx,
                 int x, int y) override {
    return qx::HeadlessBackend().MessageDlg(text, type, buttons, helpCtx, x, y);
  }
  int ShowModal(qx::FormModel& form) override {
    Run(onModal_, form);
    return qx::HeadlessBackend().ShowModal(form);
  }
  void ShowModeless(qx::ModelessDialog& dlg) override {
    {
      std::lock_guard lk(mu_);
      if (failShows_) throw std::runtime_error("the dialog cannot be shown");
    }
    Run(onShow_, dlg);
    {
      std::lock_guard lk(mu_);
      open_.insert(&dlg);
    }
    qx::HeadlessBackend().ShowModeless(dlg);
  }
  void CloseModeless(qx::ModelessDialog& dlg) override {
    Run(onClose_, dlg);
    {
      std::lock_guard lk(mu_);
      open_.erase(&dlg);
    }
    qx::HeadlessBackend().CloseModeless(dlg);
  }

 private:
  void Set(Meanwhile& slot, Meanwhile fn) {
    std::lock_guard lk(mu_);
    slot = std::move(fn);
  }
  void Run(Meanwhile& slot, qx::FormModel& form) {
    Meanwhile fn;
    {
      std::lock_guard lk(mu_);
      fn = std::exchange(slot, nullptr);
    }
    if (!fn) return;
    const bool ended = RunOnOtherThread([fn, &form] { fn(form); });
    std::lock_guard lk(mu_);
    ++(ended ? ran_ : stuck_);
  }

  mutable std::mutex mu_;
  Meanwhile onShow_, onClose_, onModal_;
  bool failShows_ = false;
  int ran_ = 0, stuck_ = 0;
  std::set<const qx::ModelessDialog*> open_;
};

// Another application's session on the calling thread: lists the sources.
struct Listing {
  bool closed = false;  // the session opened and closed again
  std::vector<std::string> names;
};

Listing ListSources(const std::string& appName) {
  Listing r;
  App other;
  other.id = AppIdentity(appName);
  qx::HWND parent = nullptr;
  if (other.Mgr(DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) return r;
  TW_IDENTITY s{};
  for (TW_UINT16 rc = other.Mgr(DAT_IDENTITY, MSG_GETFIRST, &s); rc == TWRC_SUCCESS;
       rc = other.Mgr(DAT_IDENTITY, MSG_GETNEXT, &s))
    r.names.push_back(Name(s));
  r.closed = other.Mgr(DAT_PARENT, MSG_CLOSEDSM, &parent) == TWRC_SUCCESS;
  return r;
}

// Another application scans one page natively from `source` on the calling
// thread, with a window and message loop of its own. Returns the page's
// width in pixels, or -1 when a step failed.
int ScanOnePage(const std::string& appName, const std::string& source) {
  App other;
  other.id = AppIdentity(appName);
  other.window = qx::CreateWindowEx("STATIC", appName, 0);
  int width = -1;
  qx::HWND parent = other.window;
  if (other.Mgr(DAT_PARENT, MSG_OPENDSM, &parent) == TWRC_SUCCESS) {
    std::strncpy(other.src.ProductName, source.c_str(), sizeof other.src.ProductName - 1);
    if (other.Mgr(DAT_IDENTITY, MSG_OPENDS, &other.src) == TWRC_SUCCESS) {
      TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, other.window};
      if (other.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) == TWRC_SUCCESS) {
        TW_IMAGEINFO info{};
        if (other.Pump() == std::vector<TW_UINT16>{MSG_XFERREADY} &&
            other.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) == TWRC_SUCCESS) {
          TW_HANDLE dib = nullptr;
          if (other.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib) == TWRC_XFERDONE && dib)
            width = info.ImageWidth;
          if (dib) qx::GlobalFree(static_cast<qx::HGLOBAL>(dib));
          TW_PENDINGXFERS p{};
          if (other.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p) != TWRC_SUCCESS) width = -1;
          // The rest of the batch is dropped: the source disables in state 5 only.
          if (p.Count != 0 && other.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p) != TWRC_SUCCESS) width = -1;
        }
        if (other.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) width = -1;
      }
      if (other.Mgr(DAT_IDENTITY, MSG_CLOSEDS, &other.src) != TWRC_SUCCESS) width = -1;
    }
    if (other.Mgr(DAT_PARENT, MSG_CLOSEDSM, &parent) != TWRC_SUCCESS) width = -1;
  }
  other.Pump(false);
  qx::DestroyWindow(other.window);
  return width;
}

class UiThreadTest : public DsmTest {
 protected:
  void SetUp() override {
    DsmTest::SetUp();
    qx::SetUiBackend(&ui_);
    app.OpenDsm();
  }
  void TearDown() override {
    DsmTest::TearDown();
    qx::SetUiBackend(nullptr);
  }

  OtherThreadUi ui_;
};

TEST_F(UiThreadTest, AnotherApplicationUsesTheDsmWhileASourceDialogOpensAndCloses) {
  auto atShow = std::make_shared<Listing>();
  auto atClose = std::make_shared<Listing>();
  ui_.OnShow([atShow](qx::FormModel&) { *atShow = ListSources("Other App"); });
  ui_.OnClose([atClose](qx::FormModel&) { *atClose = ListSources("Third App"); });

  app.OpenSource("Test Flatbed");
  app.Enable(true);
  ASSERT_EQ(ui_.Stuck(), 0) << "the other application waited for the DSM while the dialog opened";
  EXPECT_EQ(ui_.Ran(), 1);
  EXPECT_TRUE(atShow->closed);
  EXPECT_EQ(atShow->names, (std::vector<std::string>{"Test Flatbed", "Test Feeder"}));
  EXPECT_EQ(ui_.Open().size(), 1u);

  // The dialog still works: its default button (Scan) arrives from the loop.
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  app.Disable();
  ASSERT_EQ(ui_.Stuck(), 0) << "the other application waited for the DSM while the dialog closed";
  EXPECT_EQ(ui_.Ran(), 2);
  EXPECT_TRUE(atClose->closed);
  EXPECT_EQ(atClose->names.size(), 2u);
  EXPECT_TRUE(ui_.Open().empty());
}

TEST_F(UiThreadTest, ButtonPressedOnTheBackendsThreadWhileTheDialogOpens) {
  // The backend's own thread gets the user's click while the enabling call
  // still waits for the dialog to appear.
  qx::HeadlessBackend().PushModelessScript([](qx::ModelessDialog&) {});  // no click from the loop
  ui_.OnShow([](qx::FormModel& f) {
    auto& dlg = dynamic_cast<qx::ModelessDialog&>(f);
    for (const auto& b : dlg.Buttons())
      if (b.caption == "Scan") dlg.Press(b.id);
  });
  app.OpenSource("Test Flatbed");
  app.Enable(true);
  ASSERT_EQ(ui_.Stuck(), 0) << "the press waited for the DSM";
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  TW_PENDINGXFERS p{};
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
  EXPECT_EQ(p.Count, 1);
}

TEST_F(UiThreadTest, SourceClosedWhileItsDialogOpensLeavesNoDialogBehind) {
  // Another thread of the same application disables and closes the source
  // before the backend has finished showing its dialog: the dialog's closing
  // comes first, and the DSM closes the dialog again once it is shown.
  app.OpenSource("Test Flatbed");
  const TW_IDENTITY appId = app.id, srcId = app.src;
  auto closed = std::make_shared<std::pair<TW_UINT16, TW_UINT16>>(0, 0);
  ui_.OnShow([appId, srcId, closed](qx::FormModel&) {
    TW_IDENTITY a = appId, s = srcId;
    TW_USERINTERFACE ui{};
    closed->first = Entry()(&a, &s, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    closed->second = Entry()(&a, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s);
  });
  TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, app.window};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(ui_.Stuck(), 0);
  EXPECT_EQ(closed->first, TWRC_SUCCESS);
  EXPECT_EQ(closed->second, TWRC_SUCCESS);
  EXPECT_TRUE(ui_.Open().empty()) << "the dialog of a closed source stayed open";
  EXPECT_TRUE(app.Pump().empty()) << "no click reaches the closed source";

  TW_PENDINGXFERS p{};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_FAILURE);
  EXPECT_EQ(app.DsmStatus(), TWCC_BADDEST);
  app.src = TW_IDENTITY{};
}

TEST_F(UiThreadTest, PressOnADialogTheSourceLetGoOfIsIgnored) {
  // While the first dialog is still being shown, another thread disables the
  // source, enables it again with a new dialog, and then the old dialog's
  // Cancel arrives: it must not end the new enabled period.
  app.OpenSource("Test Flatbed");
  const TW_IDENTITY appId = app.id, srcId = app.src;
  const qx::HWND window = app.window;
  auto rcs = std::make_shared<std::vector<TW_UINT16>>();
  ui_.OnShow([appId, srcId, window, rcs](qx::FormModel& f) {
    TW_IDENTITY a = appId, s = srcId;
    TW_USERINTERFACE off{};
    rcs->push_back(Entry()(&a, &s, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &off));
    TW_USERINTERFACE on{TW_TRUE, TW_FALSE, window};
    rcs->push_back(Entry()(&a, &s, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &on));
    auto& old = dynamic_cast<qx::ModelessDialog&>(f);
    for (const auto& b : old.Buttons())
      if (b.caption == "Cancel") old.Press(b.id);
  });
  TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, app.window};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
  ASSERT_EQ(ui_.Stuck(), 0);
  EXPECT_EQ(*rcs, (std::vector<TW_UINT16>{TWRC_SUCCESS, TWRC_SUCCESS}));
  EXPECT_TRUE(app.Pump().empty()) << "the old dialog's Cancel reached the source";
  EXPECT_EQ(ui_.Open().size(), 1u) << "only the new dialog is open";
  TW_PENDINGXFERS p{};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p), TWRC_SUCCESS);
  app.Disable();
  EXPECT_TRUE(ui_.Open().empty());
}

TEST_F(UiThreadTest, DialogTheBackendCannotShowFailsTheEnableAndLeavesTheSourceOpen) {
  ui_.FailShows();
  app.OpenSource("Test Flatbed");
  TW_USERINTERFACE ui{TW_TRUE, TW_FALSE, app.window};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BUMMER);
  EXPECT_EQ(app.DsmStatus(), TWCC_BUMMER);
  EXPECT_TRUE(app.Pump().empty());
  // Back in state 4: capabilities can be set and the source enabled again.
  EXPECT_EQ(app.SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
  app.Enable();
  EXPECT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
}

TEST_F(UiThreadTest, OtherApplicationsScanAndListWhileOneShowsTheSelectionDialog) {
  auto width = std::make_shared<int>(0);
  auto listing = std::make_shared<Listing>();
  ui_.OnModal([width, listing](qx::FormModel&) {
    std::thread lister([listing] { *listing = ListSources("Listing App"); });
    *width = ScanOnePage("Scanning App", "Test Feeder");
    lister.join();
  });
  qx::HeadlessBackend().PushModalScript([](qx::FormModel& f) {
    auto& list = dynamic_cast<qx::ListChoiceForm&>(f);
    list.ItemIndex = 1;
    return qx::mrOk;
  });
  TW_IDENTITY chosen{};
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_USERSELECT, &chosen), TWRC_SUCCESS);
  ASSERT_EQ(ui_.Stuck(), 0) << "the other applications waited for the selection dialog";
  EXPECT_EQ(*width, 150) << "2 inches at 75 dpi";
  EXPECT_TRUE(listing->closed);
  EXPECT_EQ(listing->names, (std::vector<std::string>{"Test Flatbed", "Test Feeder"}));

  EXPECT_EQ(Name(chosen), "Test Feeder");
  EXPECT_EQ(qx::sim::DefaultTwainSource(), "Test Feeder");
  app.src = chosen;
  ASSERT_EQ(app.Mgr(DAT_IDENTITY, MSG_OPENDS, &app.src), TWRC_SUCCESS);
  EXPECT_EQ(Name(app.src), "Test Feeder");
}

TEST_F(UiThreadTest, SessionClosedFromTheSelectionDialogFailsTheSelection) {
  // The dialog's own message loop ends the session that asked for it.
  TW_IDENTITY self = app.id;
  qx::HeadlessBackend().PushModalScript([self](qx::FormModel& f) mutable {
    qx::HWND parent = nullptr;
    EXPECT_EQ(Entry()(&self, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
    dynamic_cast<qx::ListChoiceForm&>(f).ItemIndex = 1;
    return qx::mrOk;
  });
  TW_IDENTITY id{};
  EXPECT_EQ(app.Mgr(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_FAILURE);
  EXPECT_EQ(Name(id), "") << "nothing written for a session that is gone";
  EXPECT_EQ(app.DsmStatus(), TWCC_SEQERROR);
  EXPECT_EQ(qx::sim::DefaultTwainSource(), "Test Flatbed");
  app.id.Id = 0;
}

}  // namespace
}  // namespace dsmtest
