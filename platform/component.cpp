// Windowed controls: the window is created on demand with a private class
// whose procedure hands every message to the control's virtual WndProc.
#include "platform/component.h"

#include <mutex>

namespace qx {
namespace {
constexpr char kWinControlClass[] = "QXWinControl";
std::once_flag g_classOnce;
}  // namespace

TQXWinControl::TQXWinControl(TQXComponent* owner) : TQXComponent(owner) {}

TQXWinControl::~TQXWinControl() {
  // The derived part is gone already: the window's last messages go to the
  // default handling, not to this object.
  if (HWND h = hwnd_) {
    hwnd_ = nullptr;
    SetWindowUserData(h, nullptr);
    DestroyWindow(h);
  }
}

HWND TQXWinControl::Handle() {
  if (hwnd_ && IsWindow(hwnd_) && GetWindowUserData(hwnd_) == this) return hwnd_;
  hwnd_ = nullptr;
  std::call_once(g_classOnce, [] { RegisterClass(kWinControlClass, &TQXWinControl::ClassProc); });
  // ClassProc stores the handle on WM_CREATE, so WndProc may use Handle() there.
  HWND h = CreateWindowEx(kWinControlClass, Name, parentWindow_ ? WS_CHILD : 0, parentWindow_, this);
  hwnd_ = h;
  return hwnd_;
}

void TQXWinControl::DestroyHandle() {
  if (hwnd_) DestroyWindow(hwnd_);  // ClassProc forgets the handle on WM_DESTROY
  hwnd_ = nullptr;
}

LRESULT TQXWinControl::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd_, msg, wParam, lParam);
}

LRESULT TQXWinControl::ClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* control = static_cast<TQXWinControl*>(GetWindowUserData(hwnd));
  if (!control) return DefWindowProc(hwnd, msg, wParam, lParam);
  if (msg == WM_CREATE) control->hwnd_ = hwnd;
  LRESULT result = control->WndProc(msg, wParam, lParam);
  if (msg == WM_DESTROY && control->hwnd_ == hwnd) {
    control->hwnd_ = nullptr;
    SetWindowUserData(hwnd, nullptr);
  }
  return result;
}

}  // namespace qx
