// Components and windowed controls: the ownership chain that dialogs and
// sessions use to find their parent window.
#pragma once
#include <string>

#include "platform/messages.h"

namespace qx {

class TQXComponent {
 public:
  explicit TQXComponent(TQXComponent* owner = nullptr) : owner_(owner) {}
  virtual ~TQXComponent() = default;
  TQXComponent(const TQXComponent&) = delete;
  TQXComponent& operator=(const TQXComponent&) = delete;

  TQXComponent* Owner() const { return owner_; }
  void SetOwner(TQXComponent* owner) { owner_ = owner; }
  std::string Name;

  // Windowed controls override these.
  virtual bool IsWindowedControl() const { return false; }
  virtual bool HandleAllocated() const { return false; }
  virtual HWND ExistingHandle() const { return nullptr; }

 private:
  TQXComponent* owner_;
};

// A control with a window of its own, created on first use of Handle()
// (a child of ParentWindow when one is set, else a hidden top-level window).
// Messages to the window arrive in WndProc, WM_CREATE and WM_DESTROY
// included; a window destroyed from outside is created anew by Handle().
class TQXWinControl : public TQXComponent {
 public:
  explicit TQXWinControl(TQXComponent* owner = nullptr);
  ~TQXWinControl() override;

  bool IsWindowedControl() const override { return true; }
  bool HandleAllocated() const override { return hwnd_ != nullptr; }
  HWND ExistingHandle() const override { return hwnd_; }
  HWND Handle();  // creates the window when needed
  void DestroyHandle();

  // The parent window this control lives in (null: none).
  HWND ParentWindow() const { return parentWindow_; }
  void SetParentWindow(HWND parent) { parentWindow_ = parent; }

 protected:
  // Default handling: DefWindowProc on the control's window.
  virtual LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

 private:
  // Procedure of the controls' window class: routes to the WndProc of the
  // control stored in the window's user data.
  static LRESULT ClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  HWND parentWindow_ = nullptr;
};

}  // namespace qx
