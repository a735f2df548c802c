// The UI backend switch and the headless backend, whose answers are scripted
// in advance by tests and the headless demonstration.
#include <atomic>
#include <set>

#include "platform/messages.h"
#include "platform/ui.h"

namespace qx {
namespace {

// Ui() reads this from any thread without a lock; null selects the process-wide headless backend,
// so SetUiBackend(nullptr) goes back to it.
std::atomic<UiBackend*> g_backend{nullptr};

// Message of a headless backend's action window: run the pending action
// whose token is in lParam.
constexpr UINT kRunModelessAction = WM_USER + 1;

// Every live headless backend, so that a dialog being destroyed can be
// forgotten by all of them.
std::mutex g_instancesMu;
// The set is allocated once and never destroyed, so a ModelessDialog destructor that runs late in
// process exit still finds a live set to walk. Guard every use with g_instancesMu.
std::set<HeadlessUi*>& Instances() {
  static auto* s = new std::set<HeadlessUi*>;
  return *s;
}

// Returns the first button of kOrder present in the bit set. For example, {mbNo, mbCancel} gives
// mbCancel, because Cancel comes before No. When no listed button is present, *found is false and
// the mbOK returned carries no meaning; mbHelp alone counts as none.
TMsgDlgBtn DefaultButtonOf(TMsgDlgButtons buttons, bool* found) {
  static constexpr TMsgDlgBtn kOrder[] = {mbOK,    mbYes,   mbRetry,  mbYesToAll,
                                          mbAll,   mbAbort, mbIgnore, mbClose,
                                          mbCancel, mbNo,   mbNoToAll};
  for (TMsgDlgBtn b : kOrder)
    if (buttons & (1u << b)) {
      *found = true;
      return b;
    }
  *found = false;
  return mbOK;
}

}  // namespace

// Maps one button to its modal result. Help maps to mrNone, so a dialog that offers only Help gets
// mrNone from the headless default.
int ModalResultOfButton(TMsgDlgBtn b) {
  switch (b) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    case mbAll: return mrAll;
    case mbNoToAll: return mrNoToAll;
    case mbYesToAll: return mrYesToAll;
    case mbHelp: return mrNone;  // help does not close a dialog
    case mbClose: return mrClose;
  }
  return mrNone;
}

// An index outside Options counts as unselected, just like -1. With no groups and hidden pictures
// the answer is true. With MultiSelect off, two chosen pictures give false, just as zero do.
bool PictureChoiceForm::CanAccept() const {
  for (const OptionGroup& g : Groups)
    if (g.Selected < 0 || g.Selected >= static_cast<int>(g.Options.size())) return false;
  if (!PicturesVisible) return true;
  size_t chosen = 0;
  for (const Picture& p : Pictures) chosen += p.Chosen ? 1 : 0;
  return MultiSelect ? chosen > 0 : chosen == 1;
}

// Takes g_instancesMu and then each backend's mu_ (inside ForgetDialog), in that order. This drops
// the dialog's open entry and queued actions, so a message posted earlier can no longer reach the
// destroyed object.
ModelessDialog::~ModelessDialog() {
  std::lock_guard lk(g_instancesMu);
  for (HeadlessUi* ui : Instances()) ui->ForgetDialog(this);
}

// Buttons() is virtual and builds a fresh vector, so it is called only once here.
int ModelessDialog::DefaultButton() const {
  std::vector<Button> buttons = Buttons();
  for (const Button& b : buttons)
    if (b.isDefault) return b.id;
  return buttons.empty() ? -1 : buttons.front().id;
}

UiBackend& Ui() {
  UiBackend* b = g_backend.load();
  return b ? *b : HeadlessBackend();
}

void SetUiBackend(UiBackend* backend) { g_backend.store(backend); }

// Never deleted, so it outlives every static that may still call Ui() during exit.
HeadlessUi& HeadlessBackend() {
  static HeadlessUi* instance = new HeadlessUi;  // lives as long as the process
  return *instance;
}

HeadlessUi::HeadlessUi() {
  std::lock_guard lk(g_instancesMu);
  Instances().insert(this);
}

// Leaves the instance set first, so no dialog destructor calls into a half-destroyed backend. The
// action windows are then taken out under mu_ and released without holding it.
HeadlessUi::~HeadlessUi() {
  {
    std::lock_guard lk(g_instancesMu);
    Instances().erase(this);
  }
  std::map<DWORD, HWND> windows;
  {
    std::lock_guard lk(mu_);
    windows.swap(actionWindows_);
  }
  for (auto& [tid, h] : windows) DeallocateHWnd(h);
}

void HeadlessUi::ShowMessage(const std::string& text) {
  std::lock_guard lk(mu_);
  history_.push_back(Shown{"message", text, mtCustom, MsgDlgButtons({mbOK}), -1, -1});
}

// The call is recorded before it is answered. A queued answer is returned as is, even when the
// dialog has no such button. helpCtx plays no part in the answer.
int HeadlessUi::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                           int helpCtx, int x, int y) {
  std::lock_guard lk(mu_);
  history_.push_back(Shown{"dialog", text, type, buttons, x, y});
  if (!dialogAnswers_.empty()) {
    int answer = dialogAnswers_.front();
    dialogAnswers_.pop_front();
    return answer;
  }
  bool found;
  TMsgDlgBtn b = DefaultButtonOf(buttons, &found);
  return found ? ModalResultOfButton(b) : mrNone;
}

// The script is taken under the lock but run after the lock is released. A script may therefore
// call back into this backend (show a message, push scripts) without deadlocking on the
// non-recursive mu_. Only a form that is also a ModelessDialog gives a caption.
int HeadlessUi::ShowModal(FormModel& form) {
  ModalScript script;
  {
    auto* dlg = dynamic_cast<ModelessDialog*>(&form);
    Shown s{"modal:" + form.Kind(), dlg ? dlg->Caption() : std::string()};
    std::lock_guard lk(mu_);
    history_.push_back(std::move(s));
    if (!modalScripts_.empty()) {
      script = std::move(modalScripts_.front());
      modalScripts_.pop_front();
    }
  }
  return script ? script(form) : form.DefaultResult();
}

// Looks the window up under mu_ but creates it outside the lock. A thread whose window is missing
// or belongs to another thread gets a new one, which replaces the map entry.
HWND HeadlessUi::ActionWindow() {
  DWORD tid = GetCurrentThreadId();
  HWND h = nullptr;
  {
    std::lock_guard lk(mu_);
    if (auto it = actionWindows_.find(tid); it != actionWindows_.end()) h = it->second;
  }
  // A window of an ended thread (whose id may have been given again) is gone.
  if (h && IsWindow(h) && GetWindowThreadId(h) == tid) return h;
  // The window procedure runs an action when the owning thread's message loop dispatches
  // kRunModelessAction to it.
  h = AllocateHWnd([this](UINT msg, WPARAM, LPARAM lParam) -> LRESULT {
    if (msg == kRunModelessAction) RunModelessAction(static_cast<uint64_t>(lParam));
    return 0;
  });
  std::lock_guard lk(mu_);
  actionWindows_[tid] = h;
  return h;
}

// ActionWindow locks mu_ itself, so it must be called before the lock below is taken. Each showing
// gets a fresh token. For example, showing a dialog twice (tokens 1 and 2) leaves open_ at 2, so
// the message posted for 1 is dropped when it arrives.
void HeadlessUi::ShowModeless(ModelessDialog& dlg) {
  Shown s{"modeless:" + dlg.Kind(), dlg.Caption()};
  HWND window = ActionWindow();
  uint64_t token;
  {
    std::lock_guard lk(mu_);
    history_.push_back(std::move(s));
    token = nextToken_++;
    PendingAction action{&dlg, nullptr};
    if (!modelessScripts_.empty()) {
      action.script = std::move(modelessScripts_.front());
      modelessScripts_.pop_front();
    }
    // Showing an open dialog again replaces its earlier showing.
    open_[&dlg] = token;
    pending_.emplace(token, std::move(action));
  }
  // Posted rather than run at once, so ShowModeless returns first and the action comes from the
  // showing thread's message loop.
  PostMessage(window, kRunModelessAction, 0, static_cast<LPARAM>(token));
}

// The pending entry is erased before the open check, so each token runs at most once, whether it
// acts or is dropped. The script or Press runs without the lock, so it may close or reshow the
// dialog. Without a script and with no buttons, nothing happens.
void HeadlessUi::RunModelessAction(uint64_t token) {
  PendingAction action;
  {
    std::lock_guard lk(mu_);
    auto it = pending_.find(token);
    if (it == pending_.end()) return;
    action = std::move(it->second);
    pending_.erase(it);
    auto open = open_.find(action.dlg);
    if (open == open_.end() || open->second != token) return;  // closed since
  }
  if (action.script) {
    action.script(*action.dlg);
    return;
  }
  if (!action.dlg->Buttons().empty()) action.dlg->Press(action.dlg->DefaultButton());
}

// Removing the open entry and every queued action of the dialog makes a message already posted
// find nothing and return.
void HeadlessUi::CloseModeless(ModelessDialog& dlg) {
  Shown s{"close:" + dlg.Kind(), dlg.Caption()};
  std::lock_guard lk(mu_);
  history_.push_back(std::move(s));
  open_.erase(&dlg);
  std::erase_if(pending_, [&](const auto& p) { return p.second.dlg == &dlg; });
}

void HeadlessUi::ForgetDialog(ModelessDialog* dlg) {
  std::lock_guard lk(mu_);
  open_.erase(dlg);
  std::erase_if(pending_, [&](const auto& p) { return p.second.dlg == dlg; });
}

void HeadlessUi::PushDialogAnswer(int modalResult) {
  std::lock_guard lk(mu_);
  dialogAnswers_.push_back(modalResult);
}

void HeadlessUi::PushModalScript(ModalScript script) {
  std::lock_guard lk(mu_);
  modalScripts_.push_back(std::move(script));
}

void HeadlessUi::PushModelessScript(ModelessScript script) {
  std::lock_guard lk(mu_);
  modelessScripts_.push_back(std::move(script));
}

std::vector<HeadlessUi::Shown> HeadlessUi::History() const {
  std::lock_guard lk(mu_);
  return history_;
}

// Action windows are kept for reuse, and nextToken_ is not reset, so a token still in the message
// queue can never match a later showing.
void HeadlessUi::Clear() {
  std::lock_guard lk(mu_);
  history_.clear();
  dialogAnswers_.clear();
  modalScripts_.clear();
  modelessScripts_.clear();
  open_.clear();
  pending_.clear();
}

}  // namespace qx
