// Per-thread message queues and windows.
//
// Every thread gets its own queue on first use. A window belongs to the thread
// that created it; messages posted to a window go to that thread's queue and
// are delivered to the window procedure by DispatchMessage. A message posted
// from another thread wakes a GetMessage that blocks on the owner thread.
//
// Toolkit integration: each queue has a wake descriptor (an eventfd that is
// readable while messages are pending) and each thread may install a wait
// hook that GetMessage calls instead of sleeping, so that a GUI toolkit can
// keep running its own events while our queue waits.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace qx {

// Message numbers the system uses (published Win32 values).
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

// PeekMessage removal flags.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// Window classes. A class name maps to a window procedure. The class
// "STATIC" is registered by the platform: a plain window whose procedure
// does nothing but the default handling (what the TWAIN proxy window uses).
bool RegisterClass(const std::string& className, WNDPROC proc);
bool UnregisterClass(const std::string& className);

// Styles: only what the system looks at.
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_POPUP = 0x80000000;

// Creates a window of a registered class on the calling thread. A window with
// no parent (or WS_POPUP) is a top-level window of the thread. Returns null
// for an unknown class. WM_CREATE is sent before the call returns.
HWND CreateWindowEx(const std::string& className, const std::string& caption, DWORD style,
                    HWND parent = nullptr, void* userData = nullptr);
// Sends WM_DESTROY, destroys the children, then the window. Removes its
// pending messages. False for a handle that is not a window.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);
HWND GetParent(HWND hwnd);
std::string GetWindowText(HWND hwnd);
bool SetWindowText(HWND hwnd, const std::string& text);
void* GetWindowUserData(HWND hwnd);
void SetWindowUserData(HWND hwnd, void* data);
// Thread id (as returned by GetCurrentThreadId) of the window's owner.
DWORD GetWindowThreadId(HWND hwnd);
DWORD GetCurrentThreadId();

// Calls the window procedure directly on the calling thread.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Queues a message for the window's thread (hwnd null: the calling thread's
// queue). False for a handle that is not a window.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
void PostQuitMessage(int exitCode);
// Takes the next message of the calling thread (filter 0,0 = any), waiting for
// one. Returns 0 for WM_QUIT, 1 otherwise.
BOOL GetMessage(MSG* msg, HWND hwnd = nullptr, UINT filterMin = 0, UINT filterMax = 0);
// Looks at the next message without waiting; removes it with PM_REMOVE.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Enabling, activation and focus.
bool EnableWindow(HWND hwnd, bool enable);  // returns whether it was disabled before
bool IsWindowEnabled(HWND hwnd);
bool IsWindowVisible(HWND hwnd);
bool ShowWindow(HWND hwnd, bool show);
HWND GetActiveWindow();  // of the calling thread
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus();
HWND SetFocus(HWND hwnd);

// Observers that a UI backend installs to mirror state changes of our
// windows onto its own widgets (enable state, visibility, destruction).
struct WindowObserver {
  std::function<void(HWND, bool enabled)> onEnable;
  std::function<void(HWND, bool visible)> onShow;
  std::function<void(HWND)> onDestroy;
};
void SetWindowObserver(HWND hwnd, WindowObserver observer);

// Disables every enabled, visible top-level window of the calling thread
// except `except`, and returns the list of windows it disabled. The installed
// UI backend disables its own windows too (UiBackend::DisableTaskWindows);
// the list then ends with a hidden handle that stands for them.
std::vector<HWND> DisableTaskWindows(HWND except = nullptr);
// Re-enables the windows of such a list that still exist, the backend's
// among them; call it on the thread that disabled them.
void EnableTaskWindows(const std::vector<HWND>& windows);

// Dispatches every message pending on the calling thread's queue, without
// waiting. A WM_QUIT found on the way is put back and stops the round.
// Returns false when a WM_QUIT was seen.
bool ProcessMessages();

// Hidden utility window whose messages go to `handler` (an object's method
// bound into a function). Destroy with DeallocateHWnd.
using MessageHandler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;
HWND AllocateHWnd(MessageHandler handler);
void DeallocateHWnd(HWND hwnd);

// Toolkit integration.
int GetQueueWakeFd();  // of the calling thread's queue
using WaitHook = std::function<void(int wakeFd)>;
// While installed on a thread, GetMessage calls the hook when the queue is
// empty; the hook returns once the descriptor is readable (or earlier; the
// queue is checked again either way).
void SetWaitHook(WaitHook hook);

// The user-interface thread: by default the first thread that used the
// platform's message functions; a UI backend sets it explicitly.
void SetMainThread(DWORD threadId);
DWORD GetMainThreadId();
bool IsMainThread();
// Runs `fn` on the main thread and waits for it: directly when called there,
// otherwise through the main thread's queue (the main thread must be pumping
// messages). Exceptions thrown by `fn` are re-thrown to the caller.
void Synchronize(const std::function<void()>& fn);

}  // namespace qx
