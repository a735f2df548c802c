// The Qt implementation of the UI backend.
//
// Message boxes and modal forms become modal Qt dialogs; modeless dialog
// models become non-modal QDialogs. The backend also ties our per-thread
// message queue to Qt's event loop in both directions:
//  - while Qt's loop runs, a socket notifier on the queue's wake descriptor
//    dispatches our pending messages;
//  - while our GetMessage blocks on the GUI thread (a modal loop of the
//    acquisition engine), the wait hook keeps Qt events flowing until a
//    message arrives.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui.h"

class QDialog;
class QSocketNotifier;
class QWidget;

namespace qx {

// Renders one kind of form model as a modal dialog and returns its modal
// result. `parent` is the widget the dialog should be centred on (may be
// null). Renderers run on the GUI thread and show their dialog through
// QtUi::ExecModal so that test hooks and our message loop see it.
using FormRenderer = std::function<int(FormModel& form, QWidget* parent)>;

// Registers (or replaces) the renderer of a form kind (FormModel::Kind()).
// A form whose own kind has no renderer is rendered as the generic model it
// is built on (FormModel::ModelKind()).
void RegisterFormRenderer(const std::string& kind, FormRenderer renderer);
// True when a renderer is registered for `kind`.
bool HasFormRenderer(const std::string& kind);

class QtUi : public QObject, public UiBackend {
  Q_OBJECT

 public:
  // Must be created on the GUI thread after the QApplication.
  QtUi();
  ~QtUi() override;

  // Makes this the process's UI backend: the GUI thread becomes the main
  // thread of the platform, the queue's wake descriptor is watched and the
  // wait hook is installed. Uninstall (also run by the destructor) undoes it.
  void Install();
  void Uninstall();
  bool Installed() const { return installed_; }

  void ShowMessage(const std::string& text) override;
  int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx,
                 int x = -1, int y = -1) override;
  int ShowModal(FormModel& form) override;
  void ShowModeless(ModelessDialog& dlg) override;
  void CloseModeless(ModelessDialog& dlg) override;
  // On the GUI thread: disables every visible, enabled top-level widget but
  // the dialogs of this backend (the modeless dialogs of models and the
  // modal dialogs running), which stay usable although a disabled widget
  // parents them; so are the dialogs shown until the restore.
  TaskWindowsRestore DisableTaskWindows() override;

  // The Qt dialog that shows a modeless model; null when it is not shown.
  QDialog* ModelessWidget(const ModelessDialog& dlg) const;

  // Runs a modal dialog on the GUI thread the way every modal of this
  // backend runs: the modal hook sees it once its loop has started, and a
  // quit message of our queue closes it. Returns QDialog::exec's result.
  static int ExecModal(QDialog& dialog);

  // Test hook: called with every modal dialog of this backend (message box,
  // message dialog, rendered form) once it is visible and its event loop
  // runs. The hook may inspect the dialog and press its buttons, or accept
  // or reject it. Null restores normal operation.
  using ModalHook = std::function<void(QDialog* dialog)>;
  static void SetModalHook(ModalHook hook);

  // The backend created by the program (or a test); null when none exists.
  static QtUi* Instance();

 private:
  void OnQueueWake();
  void WaitForMessages(int wakeFd);
  void AbandonModeless(const ModelessDialog* dlg);

  // What runs on the GUI thread right now, innermost last: our own modal
  // dialogs and waits for messages inside our GetMessage.
  struct LoopLevel {
    bool waitHook = false;
    QPointer<QDialog> modal;
    bool quitSeen = false;
  };
  friend struct LoopLevelScope;

  bool installed_ = false;
  int wakeFd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::vector<LoopLevel*> levels_;
  std::map<const ModelessDialog*, QPointer<QDialog>> modeless_;
};

}  // namespace qx
