/*
 * Drives the headless UI backend and the window layer of platform/ui.h. The headless backend
 * answers message dialogs and modal forms at once, from a pushed answer or script when one is
 * queued and otherwise from defaults, and keeps a History entry per request. Modeless dialogs are
 * answered later, by ProcessMessages on the thread that showed them, and not at all once closed or
 * destroyed. Other tests check that the backend can be swapped, that DisableTaskWindows carries
 * the backend's windows in an extra hidden window, and that TQXWinControl creates its window on
 * first use and notices when it is destroyed.
 */
#include "platform/ui.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "platform/component.h"
#include "platform/messages.h"
#include "test_util.h"

using namespace qx;
using qxtest::DrainQueue;

namespace {

struct TestForm : FormModel {
  std::string Kind() const override { return "test"; }
  // ShowModal returns this result when no modal script is pushed.
  int DefaultResult() override { return mrOk; }
  int value = 0;
};

// A global counter lets a test learn whether a destroyed dialog was pressed without touching its
// freed members.
int g_presses = 0;  // every press of every TestDialog, alive or not

struct TestDialog : ModelessDialog {
  std::string Kind() const override { return "chooser"; }
  std::string Caption() const override { return "Choose"; }
  std::vector<Button> Buttons() const override { return buttons; }
  void Press(int id) override {
    ++g_presses;
    pressed.push_back(id);
    pressedOn = GetCurrentThreadId();
  }
  // Button 11 carries the default flag, so the headless backend presses it when nothing else is
  // scripted.
  std::vector<Button> buttons{{10, "Go"}, {11, "Stop", true}};
  std::vector<int> pressed;
  DWORD pressedOn = 0;
};

class HeadlessUiTest : public qx::test::ProcessStateTest {
 protected:
  // Each test gets its own instance and calls it directly; it is not passed to SetUiBackend here.
  HeadlessUi ui;
};

TEST(UiBackend, HeadlessIsTheDefaultAndCanBeReplaced) {
  // Passing nullptr restores the built-in headless instance. A swapped-in backend has to be reset
  // this way before it goes out of scope.
  SetUiBackend(nullptr);
  EXPECT_EQ(&Ui(), &HeadlessBackend());
  HeadlessUi other;
  SetUiBackend(&other);
  EXPECT_EQ(&Ui(), &other);
  SetUiBackend(nullptr);
  EXPECT_EQ(&Ui(), &HeadlessBackend());
}

TEST(UiBackend, ModalResultsOfButtons) {
  const std::pair<TMsgDlgBtn, int> cases[] = {
      {mbYes, mrYes},     {mbNo, mrNo},         {mbOK, mrOk},           {mbCancel, mrCancel},
      {mbAbort, mrAbort}, {mbRetry, mrRetry},   {mbIgnore, mrIgnore},   {mbAll, mrAll},
      {mbNoToAll, mrNoToAll}, {mbYesToAll, mrYesToAll}, {mbHelp, mrNone}, {mbClose, mrClose}};
  // mbHelp has no modal result of its own and maps to mrNone.
  for (auto [b, r] : cases) EXPECT_EQ(ModalResultOfButton(b), r) << int(b);
}

TEST(UiBackend, ModelessDefaultButton) {
  TestDialog d;
  EXPECT_EQ(d.DefaultButton(), 11);
  d.buttons[1].isDefault = false;
  EXPECT_EQ(d.DefaultButton(), 10) << "no default: the first button";
  d.buttons.clear();
  // With no buttons there is nothing to press, so the result is -1.
  EXPECT_EQ(d.DefaultButton(), -1);
}

TEST_F(HeadlessUiTest, MessageDialogsAnswerScriptedElseDefaultButton) {
  // The expected answers follow a preference order: Yes over No, OK over Cancel, and Retry among
  // Abort, Retry and Ignore. Cancel beats No, No beats NoToAll, Close beats Help, and an empty
  // button set answers mrNone.
  const std::pair<TMsgDlgButtons, int> defaults[] = {
      {MsgDlgButtons({mbYes, mbNo}), mrYes},
      {MsgDlgButtons({mbCancel, mbOK}), mrOk},
      {MsgDlgButtons({mbAbort, mbRetry, mbIgnore}), mrRetry},
      {MsgDlgButtons({mbNo, mbCancel}), mrCancel},
      {MsgDlgButtons({mbNo, mbNoToAll}), mrNo},
      {MsgDlgButtons({mbHelp, mbClose}), mrClose},
      {0, mrNone},
  };
  for (auto [buttons, result] : defaults) EXPECT_EQ(ui.MessageDlg("q", mtConfirmation, buttons, 0), result);

  // A pushed answer serves only the next dialog. The first Replace? gets mrNo, and the second
  // falls back to the default mrYes.
  ui.PushDialogAnswer(mrNo);
  EXPECT_EQ(ui.MessageDlg("Replace?", mtWarning, MsgDlgButtons({mbYes, mbNo}), 0, 10, 20), mrNo);
  EXPECT_EQ(ui.MessageDlg("Replace?", mtWarning, MsgDlgButtons({mbYes, mbNo}), 0), mrYes);
  ui.ShowMessage("Done");

  auto h = ui.History();
  // There is one history entry per call: 7 default dialogs, 2 Replace? dialogs and the message, 10
  // in all. Index 7 is the first Replace?, with its position 10,20.
  ASSERT_EQ(h.size(), std::size(defaults) + 3);
  const auto& asked = h[std::size(defaults)];
  EXPECT_EQ(asked.what, "dialog");
  EXPECT_EQ(asked.text, "Replace?");
  EXPECT_EQ(asked.type, mtWarning);
  EXPECT_EQ(asked.buttons, MsgDlgButtons({mbYes, mbNo}));
  EXPECT_EQ(asked.x, 10);
  EXPECT_EQ(asked.y, 20);
  EXPECT_EQ(h.back().what, "message");
  EXPECT_EQ(h.back().text, "Done");

  ui.Clear();
  EXPECT_TRUE(ui.History().empty());
}

TEST_F(HeadlessUiTest, ModalFormsRunTheirScriptElseTheDefaultResult) {
  TestForm form;
  // The script receives the form and may change it. Its return value becomes the modal result, and
  // it serves one ShowModal only, so the second call returns DefaultResult.
  ui.PushModalScript([](FormModel& f) {
    static_cast<TestForm&>(f).value = 42;
    return mrYes;
  });
  EXPECT_EQ(ui.ShowModal(form), mrYes);
  EXPECT_EQ(form.value, 42);
  EXPECT_EQ(ui.ShowModal(form), mrOk);
  auto h = ui.History();
  ASSERT_EQ(h.size(), 2u);
  // Modal entries are named "modal:" followed by the form's Kind().
  EXPECT_EQ(h[0].what, "modal:test");
}

TEST_F(HeadlessUiTest, ModelessDialogIsAnsweredFromTheMessageLoop) {
  TestDialog d;
  // ShowModeless only queues the answer. ProcessMessages later runs it on this thread and presses
  // default button 11.
  ui.ShowModeless(d);
  EXPECT_TRUE(d.pressed.empty()) << "not at once";
  ASSERT_FALSE(ui.History().empty());
  EXPECT_EQ(ui.History().back().what, "modeless:chooser");
  EXPECT_EQ(ui.History().back().text, "Choose");
  EXPECT_TRUE(ProcessMessages());
  EXPECT_EQ(d.pressed, std::vector<int>{11});
  EXPECT_EQ(d.pressedOn, GetCurrentThreadId());
  // A second pass finds nothing queued, so the dialog stays pressed once.
  ProcessMessages();
  EXPECT_EQ(d.pressed, std::vector<int>{11}) << "once";

  // A pushed modeless script replaces the default press for the next showing, here pressing 10.
  ui.PushModelessScript([](ModelessDialog& dlg) { dlg.Press(10); });
  ui.ShowModeless(d);
  ProcessMessages();
  EXPECT_EQ(d.pressed, (std::vector<int>{11, 10}));
  ui.CloseModeless(d);
  EXPECT_EQ(ui.History().back().what, "close:chooser");
}

TEST_F(HeadlessUiTest, ClosedOrDestroyedDialogsGetNoAction) {
  TestDialog closed;
  ui.ShowModeless(closed);
  ui.CloseModeless(closed);
  int before = g_presses;
  auto gone = std::make_unique<TestDialog>();
  ui.ShowModeless(*gone);
  // gone is destroyed while its answer is still queued. Neither it nor the closed dialog may be
  // pressed, and g_presses confirms this without reading freed memory.
  gone.reset();
  ProcessMessages();
  EXPECT_EQ(g_presses, before);

  // A dialog shown again is answered once, for its last showing.
  ui.ShowModeless(closed);
  ui.ShowModeless(closed);
  ProcessMessages();
  EXPECT_EQ(closed.pressed, std::vector<int>{11});
  ui.CloseModeless(closed);
}

TEST_F(HeadlessUiTest, ModelessActionRunsOnTheShowingThread) {
  TestDialog d;
  // shown makes the main thread wait until the worker has shown the dialog. go holds the worker
  // back until the main thread has run its own loop, so a press at that point would have come from
  // the wrong queue.
  std::promise<void> shown, go;
  DWORD worker = 0;
  std::thread t([&] {
    worker = GetCurrentThreadId();
    ui.ShowModeless(d);
    shown.set_value();
    go.get_future().wait();
    ProcessMessages();
    ui.CloseModeless(d);
  });
  shown.get_future().wait();
  ProcessMessages();
  EXPECT_TRUE(d.pressed.empty()) << "not the main thread's loop";
  go.set_value();
  // Joining before the checks orders the worker's writes to d and worker before these reads.
  t.join();
  EXPECT_EQ(d.pressed, std::vector<int>{11});
  EXPECT_EQ(d.pressedOn, worker);
}

// A backend with windows of its own, which it reports disabled and restored.
class WindowedUi : public HeadlessUi {
 public:
  // Every call is counted. With windows the backend returns a callback that counts restores;
  // without them it returns nullptr.
  TaskWindowsRestore DisableTaskWindows() override {
    ++disables;
    if (!hasWindows) return nullptr;
    return [this] { ++restores; };
  }
  bool hasWindows = true;
  int disables = 0;
  int restores = 0;
};

TEST(UiBackend, TaskWindowListsCarryTheBackendsWindows) {
  // A new thread gives fresh per-thread state, so the window created below is the only one this
  // thread owns.
  qxtest::RunOnNewThread([] {
    WindowedUi ui;
    SetUiBackend(&ui);
    HWND mine = CreateWindowEx("STATIC", "", WS_VISIBLE);
    // The list holds this thread's visible, enabled window, followed by an extra hidden, disabled
    // window that carries the backend's restore callback.
    std::vector<HWND> outer = DisableTaskWindows();
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0], mine);
    const HWND standIn = outer[1];
    EXPECT_FALSE(IsWindowVisible(standIn));
    EXPECT_FALSE(IsWindowEnabled(standIn));

    // Nothing of ours is left to disable, and the backend has nothing more:
    // the nested list is empty, and the stand-in is not in it.
    ui.hasWindows = false;
    EXPECT_TRUE(DisableTaskWindows().empty());
    EXPECT_EQ(ui.disables, 2);

    // Enabling the outer list runs the backend's restore once, re-enables mine and destroys the
    // extra window.
    EnableTaskWindows(outer);
    EXPECT_EQ(ui.restores, 1);
    EXPECT_TRUE(IsWindowEnabled(mine));
    EXPECT_FALSE(IsWindow(standIn));
    EnableTaskWindows(outer);  // a list used twice restores once
    EXPECT_EQ(ui.restores, 1);
    // The backend is reset before ui goes out of scope at the end of the lambda.
    SetUiBackend(nullptr);
  });
}

class RecordingControl : public TQXWinControl {
 public:
  std::vector<UINT> seen;
  HWND handleInCreate = nullptr;

 protected:
  // Records every message. WM_USER + 3 is answered here with 77, and every other message reaches
  // the base WndProc.
  LRESULT WndProc(UINT msg, WPARAM w, LPARAM l) override {
    seen.push_back(msg);
    // Handle() inside WM_CREATE must already return the window being created.
    if (msg == WM_CREATE) handleInCreate = Handle();
    if (msg == WM_USER + 3) return 77;
    return TQXWinControl::WndProc(msg, w, l);
  }
};

TEST(WinControl, WindowIsCreatedOnDemandAndRoutedToWndProc) {
  // Empties this thread's queue so messages left by earlier tests do not reach this control.
  DrainQueue();
  HWND last;
  {
    RecordingControl c;
    c.Name = "control";
    EXPECT_FALSE(c.HandleAllocated());
    // The first Handle() call creates the window, whose caption comes from Name.
    HWND h = c.Handle();
    ASSERT_TRUE(IsWindow(h));
    EXPECT_TRUE(c.HandleAllocated());
    EXPECT_EQ(c.Handle(), h);
    EXPECT_EQ(c.handleInCreate, h) << "the handle is known inside WM_CREATE";
    EXPECT_EQ(GetWindowText(h), "control");
    EXPECT_EQ(SendMessage(h, WM_USER + 3), 77);
    // A posted message goes through the queue and reaches WndProc only when ProcessMessages runs.
    PostMessage(h, WM_USER + 4);
    ProcessMessages();
    EXPECT_EQ(c.seen.back(), WM_USER + 4u);

    // DestroyHandle delivers WM_DESTROY through WndProc and clears the handle, so a later Handle()
    // creates a new window.
    c.DestroyHandle();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(c.HandleAllocated());
    EXPECT_EQ(c.seen.back(), WM_DESTROY);

    // Destroyed from outside: noticed, and made anew on demand.
    HWND h2 = c.Handle();
    DestroyWindow(h2);
    EXPECT_FALSE(c.HandleAllocated());
    last = c.Handle();
    EXPECT_NE(last, h2);

    HWND parent = CreateWindowEx("STATIC", "parent", WS_VISIBLE);
    RecordingControl child;
    child.SetParentWindow(parent);
    // SetParentWindow makes the created window a child of parent, so destroying parent destroys it
    // as well, and the control notices.
    EXPECT_EQ(GetParent(child.Handle()), parent);
    DestroyWindow(parent);
    EXPECT_FALSE(child.HandleAllocated()) << "went with its parent";
  }
  EXPECT_FALSE(IsWindow(last)) << "the destructor destroys the window";
}

}  // namespace
