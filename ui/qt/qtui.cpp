#include "ui/qt/qtui.h"

#include <poll.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "platform/messages.h"

namespace qx {

namespace {

std::mutex& RendererMutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, FormRenderer>& Renderers() {
  static std::map<std::string, FormRenderer> renderers;
  return renderers;
}

FormRenderer FindRenderer(const std::string& kind) {
  std::lock_guard<std::mutex> lock(RendererMutex());
  auto it = Renderers().find(kind);
  return it == Renderers().end() ? FormRenderer() : it->second;
}

QtUi*& InstancePtr() {
  static QtUi* instance = nullptr;
  return instance;
}

QtUi::ModalHook& ModalHookRef() {
  static QtUi::ModalHook hook;
  return hook;
}

bool OnGuiThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool FdReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

// The widget a new dialog is centred on: the innermost modal dialog, else the
// active window.
QWidget* DialogParent() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  return QApplication::activeWindow();
}

QString AppTitle() {
  QString t = QCoreApplication::applicationName();
  return t.isEmpty() ? QStringLiteral("Application") : t;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The generic list choice: prompt, list, OK and Cancel.
int RenderListChoice(FormModel& model, QWidget* parent) {
  auto& form = static_cast<ListChoiceForm&>(model);
  QDialog dlg(parent);
  dlg.setWindowTitle(form.Caption.empty() ? AppTitle() : Q(form.Caption));
  auto* layout = new QVBoxLayout(&dlg);
  auto* prompt = new QLabel(Q(form.Prompt), &dlg);
  prompt->setObjectName(QStringLiteral("prompt"));
  prompt->setVisible(!form.Prompt.empty());
  layout->addWidget(prompt);
  auto* list = new QListWidget(&dlg);
  list->setObjectName(QStringLiteral("items"));
  for (const auto& item : form.Items) list->addItem(Q(item));
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
  layout->addWidget(buttons);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // The chosen row is the selected one: a list that merely has a current
  // row (as after getting the focus) has no choice yet.
  auto chosenRow = [list]() -> int {
    const QList<QListWidgetItem*> sel = list->selectedItems();
    return sel.isEmpty() ? -1 : list->row(sel.front());
  };
  QObject::connect(list, &QListWidget::itemSelectionChanged, ok,
                   [ok, chosenRow] { ok->setEnabled(chosenRow() >= 0); });
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, [&dlg, list](QListWidgetItem* item) {
    list->setCurrentItem(item);
    dlg.accept();
  });
  if (form.ItemIndex >= 0 && form.ItemIndex < list->count()) list->setCurrentRow(form.ItemIndex);
  ok->setEnabled(chosenRow() >= 0);
  ok->setDefault(true);
  list->setFocus();

  if (QtUi::ExecModal(dlg) != QDialog::Accepted) return mrCancel;
  const int row = chosenRow();
  if (row < 0) return mrCancel;
  form.ItemIndex = row;
  return mrOk;
}

// Registers the renderers this library provides before anyone asks.
const bool builtinRenderersRegistered = [] {
  RegisterFormRenderer("ListChoice", RenderListChoice);
  return true;
}();

// The Qt side of a modeless dialog model. Closing it from the title bar or
// with Escape presses the model's cancel-like button when there is one;
// otherwise the dialog stays until the model closes it.
class ModelessQDialog : public QDialog {
 public:
  ModelessQDialog(QWidget* parent, std::function<void()> onReject)
      : QDialog(parent), onReject_(std::move(onReject)) {}
  void reject() override {
    if (onReject_) onReject_();
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    e->ignore();
    reject();
  }

 private:
  std::function<void()> onReject_;
};

struct DlgButtonInfo {
  TMsgDlgBtn btn;
  const char* caption;
  QMessageBox::ButtonRole role;
};

constexpr DlgButtonInfo kDlgButtons[] = {
    {mbYes, "&Yes", QMessageBox::YesRole},
    {mbNo, "&No", QMessageBox::NoRole},
    {mbOK, "OK", QMessageBox::AcceptRole},
    {mbCancel, "Cancel", QMessageBox::RejectRole},
    {mbAbort, "&Abort", QMessageBox::RejectRole},
    {mbRetry, "&Retry", QMessageBox::AcceptRole},
    {mbIgnore, "&Ignore", QMessageBox::AcceptRole},
    {mbAll, "&All", QMessageBox::YesRole},
    {mbNoToAll, "N&o to All", QMessageBox::NoRole},
    {mbYesToAll, "Yes to &All", QMessageBox::YesRole},
    {mbHelp, "&Help", QMessageBox::HelpRole},
    {mbClose, "&Close", QMessageBox::RejectRole},
};

}  // namespace

void RegisterFormRenderer(const std::string& kind, FormRenderer renderer) {
  std::lock_guard<std::mutex> lock(RendererMutex());
  if (renderer)
    Renderers()[kind] = std::move(renderer);
  else
    Renderers().erase(kind);
}

bool HasFormRenderer(const std::string& kind) { return static_cast<bool>(FindRenderer(kind)); }

// Pushes a loop level for the lifetime of a scope.
struct LoopLevelScope {
  LoopLevelScope(QtUi* ui, QtUi::LoopLevel* level) : ui_(ui), level_(level) {
    if (ui_) ui_->levels_.push_back(level_);
  }
  ~LoopLevelScope() {
    if (!ui_) return;
    if (!ui_->levels_.empty() && ui_->levels_.back() == level_) ui_->levels_.pop_back();
    // A quit message that closed this level is handled by the one outside.
    if (level_->quitSeen && ui_->notifier_) ui_->notifier_->setEnabled(true);
  }
  QtUi* ui_;
  QtUi::LoopLevel* level_;
};

QtUi::QtUi() {
  (void)builtinRenderersRegistered;
  InstancePtr() = this;
}

QtUi::~QtUi() {
  // Modeless dialogs still open belong to models that may already be gone:
  // drop them without calling back.
  for (auto& [model, widget] : modeless_) delete widget.data();
  modeless_.clear();
  Uninstall();
  if (InstancePtr() == this) InstancePtr() = nullptr;
}

QtUi* QtUi::Instance() { return InstancePtr(); }

void QtUi::SetModalHook(ModalHook hook) { ModalHookRef() = std::move(hook); }

void QtUi::Install() {
  if (installed_) return;
  SetMainThread(GetCurrentThreadId());
  wakeFd_ = GetQueueWakeFd();
  if (wakeFd_ >= 0) {
    notifier_ = new QSocketNotifier(wakeFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnQueueWake(); });
  }
  SetWaitHook([this](int fd) { WaitForMessages(fd); });
  SetUiBackend(this);
  installed_ = true;
}

void QtUi::Uninstall() {
  if (!installed_) return;
  installed_ = false;
  SetWaitHook(nullptr);
  delete notifier_;
  notifier_ = nullptr;
  if (&Ui() == this) SetUiBackend(nullptr);
}

void QtUi::OnQueueWake() {
  // A GetMessage waiting in the wait hook takes the messages itself.
  if (!levels_.empty() && levels_.back()->waitHook) return;
  if (ProcessMessages()) return;
  // A quit message is pending. Like a modal loop of the platform, our modal
  // dialog closes and leaves the message for the loop outside it; with no
  // modal of ours running, the quit message ends the application's loop.
  if (!levels_.empty() && levels_.back()->modal) {
    LoopLevel* level = levels_.back();
    level->quitSeen = true;
    notifier_->setEnabled(false);  // until the modal has returned
    level->modal->reject();
    return;
  }
  MSG msg;
  if (PeekMessage(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    QCoreApplication::exit(static_cast<int>(msg.wParam));
}

void QtUi::WaitForMessages(int wakeFd) {
  if (!OnGuiThread()) return;
  LoopLevel level;
  level.waitHook = true;
  LoopLevelScope scope(this, &level);
  while (!FdReadable(wakeFd)) {
    if (QCoreApplication::closingDown()) break;
    // Returns after Qt handled at least one event; the notifier on the
    // wake descriptor is one of them when a message arrives.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

int QtUi::ExecModal(QDialog& dialog) {
  QtUi* ui = InstancePtr();
  if (ui && !OnGuiThread()) ui = nullptr;
  LoopLevel level;
  level.modal = &dialog;
  LoopLevelScope scope(ui, &level);
  if (ModalHook hook = ModalHookRef()) {
    QPointer<QDialog> target(&dialog);
    QTimer::singleShot(0, &dialog, [target, hook] {
      if (target) hook(target.data());
    });
  }
  return dialog.exec();
}

void QtUi::ShowMessage(const std::string& text) {
  if (!OnGuiThread()) {
    Synchronize([&] { ShowMessage(text); });
    return;
  }
  QMessageBox box(DialogParent());
  box.setWindowTitle(AppTitle());
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(text));
  box.setIcon(QMessageBox::NoIcon);
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  ExecModal(box);
}

int QtUi::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                     int helpCtx, int x, int y) {
  if (!OnGuiThread()) {
    int result = mrNone;
    Synchronize([&] { result = MessageDlg(text, type, buttons, helpCtx, x, y); });
    return result;
  }
  QMessageBox box(DialogParent());
  box.setTextFormat(Qt::PlainText);
  box.setText(Q(text));
  switch (type) {
    case mtWarning:
      box.setIcon(QMessageBox::Warning);
      box.setWindowTitle(QStringLiteral("Warning"));
      break;
    case mtError:
      box.setIcon(QMessageBox::Critical);
      box.setWindowTitle(QStringLiteral("Error"));
      break;
    case mtInformation:
      box.setIcon(QMessageBox::Information);
      box.setWindowTitle(QStringLiteral("Information"));
      break;
    case mtConfirmation:
      box.setIcon(QMessageBox::Question);
      box.setWindowTitle(QStringLiteral("Confirm"));
      break;
    default:
      box.setIcon(QMessageBox::NoIcon);
      box.setWindowTitle(AppTitle());
      break;
  }
  // A dialog without buttons could never be closed: it gets an OK button.
  if ((buttons & MsgDlgButtons({mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll,
                                mbNoToAll, mbYesToAll, mbHelp, mbClose})) == 0)
    buttons = MsgDlgButtons({mbOK});

  std::map<QAbstractButton*, TMsgDlgBtn> pressed;
  std::map<TMsgDlgBtn, QPushButton*> byKind;
  for (const auto& info : kDlgButtons) {
    if (!(buttons & (1u << info.btn))) continue;
    QPushButton* b = box.addButton(QString::fromUtf8(info.caption), info.role);
    pressed[b] = info.btn;
    byKind[info.btn] = b;
  }
  auto first = [&](std::initializer_list<TMsgDlgBtn> order) -> QPushButton* {
    for (auto k : order)
      if (auto it = byKind.find(k); it != byKind.end()) return it->second;
    return nullptr;
  };
  QPushButton* def = first({mbOK, mbYes});
  if (!def) def = byKind.begin()->second;
  box.setDefaultButton(def);
  // Escape: Cancel, else No, else OK; a dialog without any of them cannot be
  // escaped.
  if (QPushButton* esc = first({mbCancel, mbNo, mbOK})) box.setEscapeButton(esc);

  if (x >= 0 || y >= 0) box.move(x >= 0 ? x : 0, y >= 0 ? y : 0);
  ExecModal(box);
  // Closed without a button (Escape, the close button): the escape button's
  // result, if there is one.
  QAbstractButton* clicked = box.clickedButton();
  if (!clicked) clicked = box.escapeButton();
  auto it = pressed.find(clicked);
  return it == pressed.end() ? mrCancel : ModalResultOfButton(it->second);
}

int QtUi::ShowModal(FormModel& form) {
  if (!OnGuiThread()) {
    int result = mrNone;
    Synchronize([&] { result = ShowModal(form); });
    return result;
  }
  FormRenderer renderer = FindRenderer(form.Kind());
  if (!renderer) renderer = FindRenderer(form.ModelKind());
  if (!renderer) {
    qWarning("No renderer for forms of kind \"%s\"; the form counts as cancelled.",
             form.Kind().c_str());
    return mrCancel;
  }
  return renderer(form, DialogParent());
}

void QtUi::ShowModeless(ModelessDialog& dlg) {
  if (!OnGuiThread()) {
    Synchronize([&] { ShowModeless(dlg); });
    return;
  }
  if (auto it = modeless_.find(&dlg); it != modeless_.end() && it->second) {
    it->second->show();
    it->second->raise();
    return;
  }
  ModelessDialog* model = &dlg;
  const std::vector<ModelessDialog::Button> buttons = dlg.Buttons();
  auto press = [this, model](int id) {
    // The model may have been closed in the meantime.
    if (modeless_.count(model)) model->Press(id);
  };
  // Escape and the title bar's close button press the cancel-like button.
  int cancelId = 0;
  bool hasCancel = false;
  for (const auto& b : buttons) {
    QString c = Q(b.caption).remove(QLatin1Char('&'));
    if (b.id == mrCancel || c.compare(QStringLiteral("Cancel"), Qt::CaseInsensitive) == 0 ||
        c.compare(QStringLiteral("Close"), Qt::CaseInsensitive) == 0) {
      cancelId = b.id;
      hasCancel = true;
      break;
    }
  }
  auto* w = new ModelessQDialog(DialogParent(), [press, cancelId, hasCancel] {
    if (hasCancel) press(cancelId);
  });
  w->setModal(false);
  w->setWindowTitle(Q(dlg.Caption()));
  auto* layout = new QVBoxLayout(w);
  auto* label = new QLabel(Q(dlg.Caption()), w);
  label->setObjectName(QStringLiteral("caption"));
  layout->addWidget(label);
  // One editor per field, named after it; every change goes to the model.
  const std::vector<ModelessDialog::Field> fields = dlg.Fields();
  if (!fields.empty()) {
    auto* form = new QFormLayout;
    for (const auto& f : fields) {
      const std::string name = f.name;
      auto set = [this, model, name](const std::string& value) {
        if (modeless_.count(model)) model->SetField(name, value);
      };
      QWidget* editor = nullptr;
      switch (f.kind) {
        case ModelessDialog::Field::Kind::Bool: {
          auto* cb = new QCheckBox(w);
          cb->setChecked(f.value == "yes");
          connect(cb, &QCheckBox::toggled, this, [set](bool on) { set(on ? "yes" : "no"); });
          editor = cb;
          break;
        }
        case ModelessDialog::Field::Kind::Choice: {
          auto* combo = new QComboBox(w);
          for (const auto& c : f.choices) combo->addItem(Q(c));
          combo->setCurrentText(Q(f.value));
          connect(combo, &QComboBox::currentTextChanged, this,
                  [set](const QString& t) { set(t.toStdString()); });
          editor = combo;
          break;
        }
        default: {
          auto* edit = new QLineEdit(Q(f.value), w);
          connect(edit, &QLineEdit::editingFinished, this, [set, edit] {
            set(edit->text().toStdString());
          });
          editor = edit;
          break;
        }
      }
      editor->setObjectName(Q(f.name));
      form->addRow(Q(f.title.empty() ? f.name : f.title), editor);
    }
    layout->addLayout(form);
  }
  auto* box = new QDialogButtonBox(w);
  for (const auto& b : buttons) {
    auto* pb = new QPushButton(Q(b.caption), w);
    pb->setProperty("buttonId", b.id);
    pb->setDefault(b.isDefault);
    pb->setAutoDefault(b.isDefault);
    box->addButton(pb, QDialogButtonBox::ActionRole);
    const int id = b.id;
    connect(pb, &QPushButton::clicked, this, [press, id] { press(id); });
  }
  layout->addWidget(box);
  modeless_[model] = w;
  w->show();
}

void QtUi::CloseModeless(ModelessDialog& dlg) {
  if (!OnGuiThread()) {
    Synchronize([&] { CloseModeless(dlg); });
    return;
  }
  AbandonModeless(&dlg);
}

void QtUi::AbandonModeless(const ModelessDialog* dlg) {
  auto it = modeless_.find(dlg);
  if (it == modeless_.end()) return;
  QPointer<QDialog> w = it->second;
  modeless_.erase(it);
  if (w) {
    w->hide();
    // The close may come from inside one of the dialog's own button clicks.
    w->deleteLater();
  }
}

UiBackend::TaskWindowsRestore QtUi::DisableTaskWindows() {
  if (!OnGuiThread()) return nullptr;
  std::vector<QPointer<QWidget>> own;
  for (auto& [model, widget] : modeless_)
    if (widget) own.push_back(widget.data());
  for (LoopLevel* level : levels_)
    if (level->modal) own.push_back(level->modal.data());
  auto isOwn = [&own](QWidget* w) { return std::find(own.begin(), own.end(), w) != own.end(); };

  std::vector<QPointer<QWidget>> disabled;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isEnabled() && !isOwn(w)) disabled.push_back(w);
  // Disabling a widget disables the dialogs it parents; ours are enabled
  // again (a window may be enabled under a disabled parent). Dialogs created
  // later start enabled whatever their parent.
  std::vector<QPointer<QWidget>> ownEnabled;
  for (const QPointer<QWidget>& w : own)
    if (w && w->isEnabled()) ownEnabled.push_back(w);
  for (const QPointer<QWidget>& w : disabled)
    if (w) w->setEnabled(false);
  for (const QPointer<QWidget>& w : ownEnabled)
    if (w && !w->isEnabled()) w->setEnabled(true);
  if (disabled.empty()) return nullptr;
  return [disabled] {
    for (const QPointer<QWidget>& w : disabled)
      if (w) w->setEnabled(true);
  };
}

QDialog* QtUi::ModelessWidget(const ModelessDialog& dlg) const {
  auto it = modeless_.find(&dlg);
  return it == modeless_.end() ? nullptr : it->second.data();
}

}  // namespace qx
