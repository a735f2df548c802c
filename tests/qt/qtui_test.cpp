// The Qt backend: message boxes and dialogs, form renderers, modeless
// dialogs, and the coupling of our message queue with Qt's event loop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/messages.h"
#include "platform/ui.h"
#include "tests/qt/modalscript.h"
#include "ui/qt/qtui.h"

namespace {

using namespace qx;

// Ends a wait that would otherwise hang when the code under test is broken:
// after a generous grace period it posts `msg` to the given thread.
class Watchdog {
 public:
  // Starts a helper thread that waits up to 30 seconds for the destructor's signal; if the signal
  // does not come in time, it sets fired_ and posts msg to the given thread, so a blocked
  // GetMessage there returns instead of hanging the test.
  Watchdog(DWORD thread, UINT msg) {
    worker_ = std::thread([this, thread, msg] {
      std::unique_lock lk(mu_);
      // The predicate makes wait_for immune to spurious wake-ups: it returns false only when the
      // full 30 seconds pass with done_ still false.
      if (!cv_.wait_for(lk, std::chrono::seconds(30), [this] { return done_; })) {
        fired_ = true;
        // The message goes to the thread rather than to a window, so whatever GetMessage loop that
        // thread is stuck in receives it and can end.
        PostThreadMessage(thread, msg);
      }
    });
  }
  // done_ is set under the mutex before notifying, so the helper cannot miss the signal between
  // testing the predicate and starting to wait. The join keeps the helper, whose lambda captures
  // this, from outliving the object.
  ~Watchdog() {
    {
      std::lock_guard lk(mu_);
      done_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }
  // Whether the wait had to be ended by the watchdog (the wake-up was lost).
  bool Fired() const { return fired_; }

 private:
  // Atomic because the helper thread writes it while Fired may be read on the test thread before
  // the destructor has joined.
  std::atomic<bool> fired_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_; it is the condition the helper's wait tests.
  bool done_ = false;
  std::thread worker_;
};

// Runs a Qt event loop until `quit` is called (or a generous guard expires).
void RunLoopUntil(QEventLoop& loop) {
  // The guard is a single-shot timer that exits the loop with code 1. Tests exit with 0 when they
  // finish normally, so the returned code tells a real finish from a timeout.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
  guard.start(30000);
  EXPECT_EQ(loop.exec(), 0) << "the event loop was ended by the guard";
}

// main installs a QtUi and makes it the home backend; Ui() must hand back that same instance, and
// tests run on the thread IsMainThread recognises.
TEST(QtUiTest, InstalledAsBackendOfTheGuiThread) {
  ASSERT_NE(QtUi::Instance(), nullptr);
  EXPECT_TRUE(QtUi::Instance()->Installed());
  EXPECT_EQ(&Ui(), QtUi::Instance());
  EXPECT_TRUE(IsMainThread());
}

// The text must come back unchanged, markup-like part included. The title falls back to the
// application name that main sets.
TEST(QtUiTest, ShowMessageIsPlainBoxWithOneOkButton) {
  ModalScript modals;
  Ui().ShowMessage("line one\nline two <b>not bold</b>");
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_EQ(modals.shown[0].text, "line one\nline two <b>not bold</b>");
  EXPECT_EQ(modals.shown[0].icon, QMessageBox::NoIcon);
  EXPECT_EQ(modals.shown[0].buttons, QStringList{"OK"});
  EXPECT_EQ(modals.shown[0].title, QApplication::applicationName());
}

// Each case maps a dialog type and button set to the expected icon, title and captions, and a
// pressed caption to the result code. An empty press closes the box instead: that gives mrCancel
// when Cancel is offered and mrNo for Yes/No alone.
TEST(QtUiTest, MessageDlgIconButtonsAndResultOfPressedButton) {
  struct Case {
    TMsgDlgType type;
    TMsgDlgButtons buttons;
    QString press;  // empty: escape
    int result;
    QMessageBox::Icon icon;
    QString title;
    QStringList captions;
  };
  const Case cases[] = {
      {mtConfirmation, MsgDlgButtons({mbYes, mbNo}), "&No", mrNo, QMessageBox::Question, "Confirm",
       {"&Yes", "&No"}},
      {mtWarning, MsgDlgButtons({mbAbort, mbRetry, mbIgnore}), "&Retry", mrRetry,
       QMessageBox::Warning, "Warning", {"&Abort", "&Retry", "&Ignore"}},
      {mtError, MsgDlgButtons({mbOK}), "OK", mrOk, QMessageBox::Critical, "Error", {"OK"}},
      {mtInformation, MsgDlgButtons({mbOK, mbCancel}), "", mrCancel, QMessageBox::Information,
       "Information", {"OK", "Cancel"}},
      {mtCustom, MsgDlgButtons({mbYesToAll, mbNoToAll, mbAll}), "Yes to &All", mrYesToAll,
       QMessageBox::NoIcon, QApplication::applicationName(), {"&All", "N&o to All", "Yes to &All"}},
      {mtConfirmation, MsgDlgButtons({mbYes, mbNo, mbCancel}), "", mrCancel, QMessageBox::Question,
       "Confirm", {"&Yes", "&No", "Cancel"}},
      {mtConfirmation, MsgDlgButtons({mbYes, mbNo}), "", mrNo, QMessageBox::Question, "Confirm",
       {"&Yes", "&No"}},
      // A dialog asked for without buttons still gets one to close it with.
      {mtInformation, 0, "OK", mrOk, QMessageBox::Information, "Information", {"OK"}},
  };
  // A fresh ModalScript per case gives each round its own hook and action queue. Captions are
  // compared after sorting both lists, because the order of buttons in the box is not checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.captions.join(",").toStdString() + " press " + c.press.toStdString());
    ModalScript modals;
    if (c.press.isEmpty()) {
      // close() on the dialog stands for the title bar's close button; the case table fixes which
      // result it maps to.
      modals.Then([](QDialog* d) { d->close(); });  // the title bar's close button
    } else {
      modals.Then(ModalScript::Press(c.press));
    }
    EXPECT_EQ(Ui().MessageDlg("Question?", c.type, c.buttons, 0), c.result);
    ASSERT_EQ(modals.shown.size(), 1u);
    EXPECT_EQ(modals.shown[0].icon, c.icon);
    EXPECT_EQ(modals.shown[0].title, c.title);
    QStringList shownCaptions = modals.shown[0].buttons;
    shownCaptions.sort();
    QStringList expected = c.captions;
    expected.sort();
    EXPECT_EQ(shownCaptions, expected);
  }
}

// With nothing queued, ModalScript clicks the box's default button. Yes wins among No/Yes/Cancel
// and OK among Cancel/OK; with neither offered, the Abort/Ignore case yields Abort.
TEST(QtUiTest, MessageDlgDefaultButtonIsOkOrYes) {
  ModalScript modals;
  // Without a scripted action the default button is pressed.
  EXPECT_EQ(Ui().MessageDlg("?", mtConfirmation, MsgDlgButtons({mbNo, mbYes, mbCancel}), 0), mrYes);
  EXPECT_EQ(Ui().MessageDlg("?", mtWarning, MsgDlgButtons({mbCancel, mbOK}), 0), mrOk);
  EXPECT_EQ(Ui().MessageDlg("?", mtWarning, MsgDlgButtons({mbAbort, mbIgnore}), 0), mrAbort);
}

// The hook reads geometry while the box is up. Explicit coordinates 40, 50 become the dialog's
// pos(); -1, -1 centres its frame on the screen's available area, within a Manhattan distance of 4
// to allow for rounding.
TEST(QtUiTest, MessageDlgAtGivenPositionOrCentred) {
  ModalScript modals;
  QPoint pos;
  modals.Then([&](QDialog* d) {
    pos = d->pos();
    d->reject();
  });
  Ui().MessageDlg("placed", mtInformation, MsgDlgButtons({mbOK}), 0, 40, 50);
  EXPECT_EQ(pos, QPoint(40, 50));

  QPoint centre, screenCentre;
  modals.Then([&](QDialog* d) {
    centre = d->frameGeometry().center();
    screenCentre = d->screen()->availableGeometry().center();
    d->reject();
  });
  Ui().MessageDlg("centred", mtInformation, MsgDlgButtons({mbOK}), 0, -1, -1);
  EXPECT_LE((centre - screenCentre).manhattanLength(), 4);
}

// The built-in ListChoice renderer names its widgets "prompt" and "items". OK stays disabled until
// a row is current; choosing row 2 and pressing OK writes 2 back to ItemIndex.
TEST(QtUiTest, ListChoiceReturnsChosenRow) {
  ListChoiceForm form;
  form.Caption = "Select Source";
  form.Prompt = "Sources:";
  form.Items = {"Alpha", "Beta", "Gamma"};
  ModalScript modals;
  QString title, prompt;
  QStringList rows;
  bool okEnabledWithoutSelection = true;
  modals.Then([&](QDialog* d) {
    title = d->windowTitle();
    prompt = d->findChild<QLabel*>("prompt")->text();
    auto* list = d->findChild<QListWidget*>("items");
    for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
    auto* box = d->findChild<QDialogButtonBox*>();
    okEnabledWithoutSelection = box->button(QDialogButtonBox::Ok)->isEnabled();
    list->setCurrentRow(2);
    box->button(QDialogButtonBox::Ok)->click();
  });
  EXPECT_EQ(Ui().ShowModal(form), mrOk);
  EXPECT_EQ(form.ItemIndex, 2);
  EXPECT_EQ(title, "Select Source");
  EXPECT_EQ(prompt, "Sources:");
  EXPECT_EQ(rows, (QStringList{"Alpha", "Beta", "Gamma"}));
  EXPECT_FALSE(okEnabledWithoutSelection);
}

// A preselected ItemIndex of 1 shows as the current row. Moving to row 0 and then cancelling does
// not write 0 back.
TEST(QtUiTest, ListChoiceCancelKeepsPreselection) {
  ListChoiceForm form;
  form.Items = {"Alpha", "Beta"};
  form.ItemIndex = 1;
  ModalScript modals;
  int shownRow = -2;
  modals.Then([&](QDialog* d) {
    auto* list = d->findChild<QListWidget*>("items");
    shownRow = list->currentRow();
    list->setCurrentRow(0);
    d->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  });
  EXPECT_EQ(Ui().ShowModal(form), mrCancel);
  EXPECT_EQ(shownRow, 1);
  EXPECT_EQ(form.ItemIndex, 1);
}

// The double-click signal is emitted by hand; it must accept the dialog with that row as
// ItemIndex.
TEST(QtUiTest, ListChoiceDoubleClickChooses) {
  ListChoiceForm form;
  form.Items = {"Alpha", "Beta"};
  ModalScript modals;
  modals.Then([](QDialog* d) {
    auto* list = d->findChild<QListWidget*>("items");
    list->setCurrentRow(1);
    emit list->itemDoubleClicked(list->item(1));
  });
  EXPECT_EQ(Ui().ShowModal(form), mrOk);
  EXPECT_EQ(form.ItemIndex, 1);
}

// A FormModel whose kind is set per instance, so a test can register or omit a renderer for it;
// rendered counts how often the registered renderer ran.
class OtherForm : public FormModel {
 public:
  explicit OtherForm(std::string kind) : kind_(std::move(kind)) {}
  std::string Kind() const override { return kind_; }
  int DefaultResult() override { return mrOk; }
  int rendered = 0;

 private:
  std::string kind_;
};

// ShowModal hands back whatever the registered renderer returns, here mrRetry. Registering nullptr
// removes the kind, while the built-in ListChoice stays registered.
TEST(QtUiTest, FormsDispatchByKindToRegisteredRenderers) {
  RegisterFormRenderer("TestKind", [](FormModel& f, QWidget*) {
    ++static_cast<OtherForm&>(f).rendered;
    return mrRetry;
  });
  OtherForm known("TestKind");
  EXPECT_EQ(Ui().ShowModal(known), mrRetry);
  EXPECT_EQ(known.rendered, 1);
  RegisterFormRenderer("TestKind", nullptr);
  EXPECT_FALSE(HasFormRenderer("TestKind"));
  EXPECT_TRUE(HasFormRenderer("ListChoice"));

  // A kind nobody renders counts as cancelled; nothing is shown.
  ModalScript modals;
  OtherForm unknown("NoSuchKind");
  // An unregistered kind yields mrCancel without any dialog reaching the modal hook.
  EXPECT_EQ(Ui().ShowModal(unknown), mrCancel);
  EXPECT_TRUE(modals.shown.empty());
}

// A form of its own kind built on the generic icon choice, as a device
// selection of another API would be.
class DeviceChoice : public IconChoiceForm {
 public:
  // Full alpha is included so the grabbed pixel compares directly with this value.
  static constexpr uint32_t kIconColour = 0xFF20A040;
  std::string Kind() const override { return "DeviceChoice"; }
  // Built afresh on each call from selected. Use is therefore enabled only once a row has been
  // clicked, and the Default and Cancel flags mark the buttons that stand for Enter and Escape.
  Description Describe() const override {
    Description d;
    d.Name = "devices";
    d.Caption = "Pick a device";
    d.ClientWidth = 300;
    d.ClientHeight = 200;
    d.PromptName = "prompt";
    d.Prompt = "Devices:";
    d.PromptPlace = {8, 8, 100, 13};
    d.ListName = "list";
    d.ListPlace = {8, 26, 284, 120};
    d.ItemHeight = 20;
    d.Rows = {"Scanner", "Camera"};
    d.ItemIndex = selected;
    d.PanelName = "panel";
    d.PanelPlace = {0, 150, 300, 50};
    Button use;
    use.Name = "use";
    use.Id = 1;
    use.Caption = "Use";
    use.Place = {130, 10, 75, 25};
    use.Enabled = selected >= 0;
    use.Default = true;
    Button cancel;
    cancel.Name = "cancel";
    cancel.Id = 2;
    cancel.Caption = "Cancel";
    cancel.Place = {215, 10, 75, 25};
    cancel.Cancel = true;
    d.Buttons = {use, cancel};
    return d;
  }
  // Receives the client size the dialog was shown at; the test expects the 300 x 200 given in
  // Describe.
  void Shown(int w, int h) override { shownSize = QSize(w, h); }
  void Resized(int, int) override {}
  // Stores the row, which the next Describe turns into an enabled Use button.
  void RowClicked(int index) override { selected = index; }
  // Id 1 (Use) answers mrOk and every other id mrCancel; each press is recorded in order.
  int ButtonPressed(int id) override {
    presses.push_back(id);
    return id == 1 ? mrOk : mrCancel;
  }
  // Fills the row, draws a 16 x 16 solid icon at (2, 2) inside the row, and puts the caption at x
  // + 22, so that sampling at offset 10, 10 from the row corner lands inside the icon.
  void DrawRow(const Control& list, int index, const RECT& r, uint8_t) override {
    list.canvas->FillRect(r);
    list.canvas->Draw(r.left + 2, r.top + 2, CanvasImage(16, 16, kIconColour), list.Enabled);
    list.canvas->TextOut(r.left + 22, r.top + 2, index == 0 ? "Scanner" : "Camera");
  }
  int selected = -1;
  std::vector<int> presses;
  QSize shownSize;
};

TEST(QtUiTest, FormsOfOtherKindsAreRenderedFromTheirIconChoiceModel) {
  DeviceChoice form;
  ModalScript modals;
  modals.Then([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Pick a device");
    EXPECT_EQ(d->findChild<QLabel*>("prompt")->text(), "Devices:");
    auto* list = d->findChild<QListWidget*>("list");
    auto* use = d->findChild<QPushButton*>("use");
    ASSERT_TRUE(list && use);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->geometry(), QRect(8, 26, 284, 120));
    EXPECT_FALSE(use->isEnabled());
    // Rows are painted by the form: its icon at left + 2, top + 2.
    QApplication::processEvents();
    const QImage shot = d->grab().toImage();
    // Item rectangles are in viewport coordinates, so they are mapped into the dialog's
    // coordinates to match the grabbed image.
    const QPoint icon = list->viewport()->mapTo(d, list->visualItemRect(list->item(1)).topLeft());
    EXPECT_EQ(shot.pixel(icon + QPoint(10, 10)), DeviceChoice::kIconColour);
    // A click reaches the form, and the dialog shows what it answers.
    list->setCurrentRow(1);
    EXPECT_TRUE(use->isEnabled());
    // The click is deferred with a zero timer so it happens once the dialog's own loop runs, after
    // this hook has returned.
    QTimer::singleShot(0, use, [use] { use->click(); });
  });
  EXPECT_EQ(Ui().ShowModal(form), mrOk);
  EXPECT_EQ(form.selected, 1);
  EXPECT_EQ(form.presses, std::vector<int>{1});
  EXPECT_EQ(form.shownSize, QSize(300, 200));

  // Escape presses the cancel button.
  modals.Then([](QDialog* d) { QTimer::singleShot(0, d, [d] { d->reject(); }); });
  EXPECT_EQ(Ui().ShowModal(form), mrCancel);
  EXPECT_EQ(form.presses, (std::vector<int>{1, 2}));

  // A renderer of the form's own kind comes before its model's.
  RegisterFormRenderer("DeviceChoice", [](FormModel&, QWidget*) { return mrRetry; });
  EXPECT_EQ(Ui().ShowModal(form), mrRetry);
  RegisterFormRenderer("DeviceChoice", nullptr);
}

// A modeless dialog with id 100 as its default Scan button and mrCancel as Cancel. Press records
// the id and whether it ran on the GUI thread, and with closeOnPress it closes its own dialog from
// inside the press.
class ScanDialog : public ModelessDialog {
 public:
  std::string Kind() const override { return "ScanDialog"; }
  std::string Caption() const override { return "Scanning"; }
  std::vector<Button> Buttons() const override {
    return {{100, "&Scan", true}, {mrCancel, "Cancel", false}};
  }
  void Press(int id) override {
    presses.push_back(id);
    pressedOnGuiThread = QThread::currentThread() == qApp->thread();
    if (closeOnPress) Ui().CloseModeless(*this);
  }
  std::vector<int> presses;
  bool closeOnPress = false;
  bool pressedOnGuiThread = false;
};

// The backend tags each button with its id in the dynamic property "buttonId".
QPushButton* ButtonWithId(QDialog* d, int id) {
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->property("buttonId").toInt() == id) return b;
  return nullptr;
}

TEST(QtUiTest, ModelessDialogReportsPressesUntilClosed) {
  ScanDialog dlg;
  Ui().ShowModeless(dlg);
  QDialog* w = QtUi::Instance()->ModelessWidget(dlg);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isModal());
  EXPECT_EQ(w->windowTitle(), "Scanning");
  ASSERT_NE(ButtonWithId(w, 100), nullptr);
  EXPECT_EQ(ButtonWithId(w, 100)->text(), "&Scan");
  EXPECT_TRUE(ButtonWithId(w, 100)->isDefault());

  ButtonWithId(w, 100)->click();
  // Rejecting the modeless dialog must report as a press of the mrCancel button rather than close
  // it.
  w->reject();  // Escape presses the cancel button
  EXPECT_EQ(dlg.presses, (std::vector<int>{100, mrCancel}));
  EXPECT_TRUE(dlg.pressedOnGuiThread);

  QPointer<QDialog> guard(w);
  // CloseModeless drops the model-to-widget mapping at once but deletes the widget through
  // deferred deletion; sending DeferredDelete events makes that happen, so the QPointer turns
  // null.
  Ui().CloseModeless(dlg);
  EXPECT_EQ(QtUi::Instance()->ModelessWidget(dlg), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

class OptionsDialog : public ScanDialog {
 public:
  std::vector<Field> Fields() const override {
    return {{"preview", "Preview", Field::Kind::Bool, "no"},
            {"picture", "Picture", Field::Kind::Choice, "Grid", {"Grid", "Solid black"}},
            {"gamma", "Gamma", Field::Kind::Number, "1.8", {}, 0.5, 4}};
  }
  // Records each edit in order; returning true accepts the value.
  bool SetField(const std::string& name, const std::string& value) override {
    changes.emplace_back(name, value);
    return true;
  }
  std::vector<std::pair<std::string, std::string>> changes;
};

// Editors are chosen by field kind (check box, combo box, line edit) and named after the field. A
// Bool reaches SetField as "yes"/"no". The number is sent on editingFinished, which is emitted by
// hand here since nothing is typed.
TEST(QtUiTest, ModelessDialogFieldsGetEditorsWhoseChangesReachTheModel) {
  OptionsDialog dlg;
  Ui().ShowModeless(dlg);
  QDialog* w = QtUi::Instance()->ModelessWidget(dlg);
  ASSERT_NE(w, nullptr);
  auto* preview = w->findChild<QCheckBox*>("preview");
  auto* picture = w->findChild<QComboBox*>("picture");
  auto* gamma = w->findChild<QLineEdit*>("gamma");
  ASSERT_TRUE(preview && picture && gamma);
  EXPECT_FALSE(preview->isChecked());
  EXPECT_EQ(picture->currentText(), "Grid");
  EXPECT_EQ(gamma->text(), "1.8");
  preview->setChecked(true);
  picture->setCurrentText("Solid black");
  gamma->setText("2.2");
  emit gamma->editingFinished();
  EXPECT_EQ(dlg.changes, (std::vector<std::pair<std::string, std::string>>{
                             {"preview", "yes"}, {"picture", "Solid black"}, {"gamma", "2.2"}}));
  Ui().CloseModeless(dlg);
}

// The press closes the dialog from inside its own click handler. The widget must leave the mapping
// at once and be deleted only later, once deferred deletions run.
TEST(QtUiTest, ModelessDialogMayCloseItselfFromPress) {
  ScanDialog dlg;
  dlg.closeOnPress = true;
  Ui().ShowModeless(dlg);
  QPointer<QDialog> w = QtUi::Instance()->ModelessWidget(dlg);
  ASSERT_FALSE(w.isNull());
  QPushButton* scan = ButtonWithId(w, 100);
  scan->click();
  EXPECT_EQ(dlg.presses, std::vector<int>{100});
  EXPECT_EQ(QtUi::Instance()->ModelessWidget(dlg), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(w.isNull());
}

TEST(QtUiTest, TaskWindowsSpareTheBackendsDialogsAndComeBackAsTheyWere) {
  QWidget main;
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  QWidget alreadyDisabled;
  alreadyDisabled.show();
  alreadyDisabled.setEnabled(false);
  // Allocated on the heap so it can be deleted between disabling and re-enabling, which checks
  // that EnableTaskWindows copes with a window that no longer exists.
  auto* goneMeanwhile = new QWidget;
  goneMeanwhile->show();
  // A model's dialog that the main window parents.
  ScanDialog dlg;
  Ui().ShowModeless(dlg);
  QPointer<QDialog> dlgWidget = QtUi::Instance()->ModelessWidget(dlg);
  ASSERT_FALSE(dlgWidget.isNull());
  ASSERT_EQ(dlgWidget->parentWidget(), &main);

  const std::vector<HWND> outer = DisableTaskWindows();
  ASSERT_FALSE(outer.empty());
  EXPECT_FALSE(main.isEnabled());
  EXPECT_FALSE(goneMeanwhile->isEnabled());
  EXPECT_TRUE(dlgWidget->isEnabled());
  EXPECT_FALSE(IsWindowVisible(outer.back())) << "the stand-in is never a task window itself";
  QTest::mouseClick(ButtonWithId(dlgWidget, 100), Qt::LeftButton);
  EXPECT_EQ(dlg.presses, std::vector<int>{100});

  // A message box of the meantime is usable, its parent being disabled.
  ModalScript modals;
  bool boxEnabled = false;
  modals.Then([&](QDialog* d) {
    boxEnabled = d->isEnabled();
    d->accept();
  });
  // The message box's parent is disabled, yet the box itself must accept input.
  Ui().ShowMessage("while disabled");
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_TRUE(boxEnabled);

  // A nested round finds nothing left to disable and gives nothing back.
  const std::vector<HWND> inner = DisableTaskWindows();
  EnableTaskWindows(inner);
  EXPECT_FALSE(main.isEnabled());

  delete goneMeanwhile;
  // Only windows this round disabled come back: main and the dialog are enabled again, while
  // alreadyDisabled stays disabled.
  EnableTaskWindows(outer);
  EXPECT_TRUE(main.isEnabled());
  EXPECT_TRUE(dlgWidget->isEnabled());
  EXPECT_FALSE(alreadyDisabled.isEnabled()) << "not disabled by the round, not enabled by it";
  EXPECT_FALSE(IsWindow(outer.back()));
  Ui().CloseModeless(dlg);
}

TEST(QtUiTest, PostedMessagesAreDispatchedByQtEventLoop) {
  QEventLoop loop;
  std::vector<UINT> got;
  // Messages at or above WM_USER are recorded as msg + wParam, so WM_USER posted with 5 shows as
  // WM_USER + 5. WM_USER + 2 ends the loop.
  HWND h = AllocateHWnd([&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
    if (msg >= WM_USER) got.push_back(msg + static_cast<UINT>(wp));
    if (msg == WM_USER + 2) loop.exit(0);
    return 0;
  });
  PostMessage(h, WM_USER, 5);
  // A message posted from another thread wakes the loop as well.
  std::thread([h] { PostMessage(h, WM_USER + 2); }).join();
  RunLoopUntil(loop);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 5, WM_USER + 2}));
  DeallocateHWnd(h);
}

TEST(QtUiTest, BlockingGetMessageKeepsQtEventsFlowing) {
  HWND h = AllocateHWnd([](UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  bool timerRan = false;
  // Only a Qt timer, which runs while GetMessage waits, posts the message.
  QTimer::singleShot(0, [&] {
    timerRan = true;
    PostMessage(h, WM_USER + 7);
  });
  MSG msg;
  {
    Watchdog dog(GetCurrentThreadId(), WM_USER + 99);
    // GetMessage returns 1 for any message other than WM_QUIT.
    EXPECT_EQ(GetMessage(&msg), 1);
    EXPECT_FALSE(dog.Fired());
  }
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(msg.message, WM_USER + 7u);
  EXPECT_EQ(msg.hwnd, h);
  // The message went to GetMessage's caller, not through the notifier.
  MSG left;
  // An empty queue afterwards shows the message was handed to the caller once and not left behind
  // or dispatched as well.
  EXPECT_FALSE(PeekMessage(&left, nullptr, 0, 0, PM_REMOVE));
  DeallocateHWnd(h);
}

TEST(QtUiTest, MessageLoopInsideDispatchedMessageIsWokenByOtherThreads) {
  // A handler dispatched from Qt's loop runs a loop of its own (as the TWAIN
  // engine does while a source works); a message posted by another thread
  // while it waits must reach it.
  constexpr UINT kStart = WM_USER + 10, kDone = WM_USER + 11, kInner = WM_USER + 12;
  QEventLoop loop;
  std::vector<UINT> innerSeen;
  std::thread poster;
  HWND h = nullptr;
  h = AllocateHWnd([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kStart) {
      // The timer starts the poster only after the inner loop below is already waiting. poster and
      // h are outer locals captured by reference and outlive the thread, which is joined after
      // RunLoopUntil.
      QTimer::singleShot(0, [&] { poster = std::thread([&] { PostMessage(h, kInner); PostMessage(h, kDone); }); });
      // If the posts are lost, the watchdog posts kDone so the inner loop still ends and the check
      // below fails instead of hanging.
      Watchdog dog(GetCurrentThreadId(), kDone);
      MSG m;
      // The loop stops at kDone without recording it, so innerSeen should hold just kInner.
      while (GetMessage(&m) && m.message != kDone) {
        innerSeen.push_back(m.message);
        DispatchMessage(&m);
      }
      EXPECT_FALSE(dog.Fired());
      loop.exit(0);
    }
    return 0;
  });
  PostMessage(h, kStart);
  RunLoopUntil(loop);
  if (poster.joinable()) poster.join();
  EXPECT_EQ(innerSeen, std::vector<UINT>{kInner});
  DeallocateHWnd(h);
}

TEST(QtUiTest, CallsFromWorkerThreadRunOnGuiThread) {
  ModalScript modals;
  modals.Then(ModalScript::Press("&Yes"));
  QEventLoop loop;
  std::atomic<int> result{-1};
  std::thread worker([&] {
    // MessageDlg called from the worker must be carried out on the GUI thread, with the worker
    // blocked until the box is answered. result is atomic because the worker writes it.
    result = Ui().MessageDlg("From a worker", mtConfirmation, MsgDlgButtons({mbYes, mbNo}), 0);
    // Queued so the exit runs on the loop's own thread.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
  });
  RunLoopUntil(loop);
  worker.join();
  EXPECT_EQ(result.load(), mrYes);
  ASSERT_EQ(modals.shown.size(), 1u);
  EXPECT_TRUE(modals.shown[0].onGuiThread);
  EXPECT_EQ(modals.shown[0].text, "From a worker");
}

TEST(QtUiTest, QuitMessageClosesModalAndStaysPending) {
  ModalScript modals;
  // Posting WM_QUIT from inside the hook must end the open box, so ShowMessage returns, and leave
  // WM_QUIT in the queue with its exit code 3 as wParam.
  modals.Then([](QDialog*) { PostQuitMessage(3); });  // leaves the box open
  Ui().ShowMessage("closed by a quit message");
  ASSERT_EQ(modals.shown.size(), 1u);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 3u);
}

}  // namespace
