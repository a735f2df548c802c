// Per-thread message queues, windows and window procedures.
//
// One registry holds every window class, window and queue of the process
// behind one mutex. Window handles are numbers handed out by the registry and
// never reused, so a destroyed or invented handle is simply not found. No user
// code (window procedures, hooks, observers, synchronised calls) ever runs
// while the registry mutex is held.
#include "platform/messages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "platform/ui.h"

namespace qx {
namespace {

constexpr char kStaticClass[] = "STATIC";
constexpr char kUtilityClass[] = "QXUtilityWindow";
// A hidden window that stands in a task-window list for the windows that the
// UI backend disabled; re-enabling it restores them and destroys it.
constexpr char kBackendWindowsClass[] = "QXBackendTaskWindows";

// A call that another thread asked the owner of the queue to run
// (Synchronize). It is served inside GetMessage, PeekMessage and
// ProcessMessages of the owner, before any posted message.
struct SyncTask {
  std::function<void()> fn;
  std::promise<void> done;
};

struct Posted {
  MSG msg;
  uint64_t serial;
};

// One queue per thread, created on that thread's first call into these functions through MyQueue,
// or by Synchronize for the main thread. Apart from thread and wakeFd, its fields are read and
// written only under the registry mutex.
struct Queue {
  explicit Queue(DWORD tid) : thread(tid) {
    // Non-blocking, so the read in UpdateSignalLocked fails instead of blocking when the counter
    // is already zero. If eventfd fails, wakeFd stays -1, signalling is skipped and GetQueueWakeFd
    // returns -1.
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }
  ~Queue() {
    if (wakeFd >= 0) close(wakeFd);
  }
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  DWORD thread;
  int wakeFd = -1;
  bool signalled = false;  // whether the eventfd counter is non-zero
  std::deque<Posted> posted;
  uint64_t nextSerial = 1;
  // A single pending quit: calling PostQuitMessage twice before it is taken keeps only the later
  // exit code.
  bool quitPending = false;
  int quitCode = 0;
  std::deque<std::shared_ptr<SyncTask>> tasks;
  uint64_t generation = 0;  // bumped on every arrival; wakes blocked waits
  std::condition_variable arrived;
  // When set, GetMessage passes the wake descriptor to this hook instead of waiting on arrived,
  // with the mutex released, and checks the queue again once the hook returns.
  WaitHook hook;
  // Per-thread activation and focus. DestroyWindow clears them for a destroyed window, and
  // EnableWindow(false) clears focus.
  HWND active = nullptr;
  HWND focus = nullptr;
};

// Registry record of one window. destroying is set first by DestroyWindow, so a nested
// DestroyWindow of the same handle returns false and DisableTaskWindows skips the window.
struct Window {
  std::string className;
  WNDPROC proc = nullptr;
  std::string text;
  DWORD style = 0;
  HWND parent = nullptr;
  void* userData = nullptr;
  DWORD thread = 0;
  bool destroying = false;
  std::shared_ptr<WindowObserver> observer;
  std::shared_ptr<MessageHandler> handler;  // utility windows only
  std::function<void()> restoreBackend;     // backend task-window stand-ins only
};

// Declared ahead because the Registry constructor installs it as the utility class procedure.
LRESULT UtilityWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// nextId only grows, so a handle value is never handed out twice, and iterating windows visits
// them in creation order.
struct Registry {
  Registry() {
    classes[kStaticClass] = &DefWindowProc;
    classes[kUtilityClass] = &UtilityWndProc;
    classes[kBackendWindowsClass] = &DefWindowProc;
  }
  std::mutex mu;
  std::map<std::string, WNDPROC> classes;
  std::map<uintptr_t, Window> windows;  // ordered by creation
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  uintptr_t nextId = 0x10010;
};

// Never destroyed: windows may still be touched by static destructors of
// other libraries and by thread exits late in the process.
Registry& Reg() {
  static Registry* r = new Registry;
  return *r;
}

// Zero means no main thread chosen yet. The first thread to reach MyQueue claims it unless
// SetMainThread or GetMainThreadId has set it first.
std::atomic<DWORD> g_mainThread{0};

// A handle is just the registry key cast to HWND; no memory lies behind it.
uintptr_t Id(HWND h) { return reinterpret_cast<uintptr_t>(h); }
HWND Handle(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// Registry lookups; the caller holds the mutex.
Window* FindLocked(HWND h) {
  auto& r = Reg();
  auto it = r.windows.find(Id(h));
  return it == r.windows.end() ? nullptr : &it->second;
}

// With create false, a thread that never used the message functions has no queue, so posting to it
// fails rather than leaving a queue nobody reads.
std::shared_ptr<Queue> QueueLocked(DWORD tid, bool create) {
  auto& r = Reg();
  auto it = r.queues.find(tid);
  if (it != r.queues.end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<Queue>(tid);
  r.queues.emplace(tid, q);
  return q;
}

// A WS_POPUP window counts as top-level even when it has a parent.
bool IsTopLevel(const Window& w) { return w.parent == nullptr || (w.style & WS_POPUP) != 0; }

// Keeps the wake descriptor readable exactly while something is pending.
void UpdateSignalLocked(Queue& q) {
  // The counter is written only on a false-to-true change and read on a true-to-false change. For
  // example, two posts in a row write 1 once; the second call returns early because pending
  // already equals signalled. A plain eventfd read drains the whole counter to 0.
  bool pending = !q.posted.empty() || q.quitPending || !q.tasks.empty();
  if (q.wakeFd < 0 || pending == q.signalled) return;
  uint64_t v = 1;
  if (pending) {
    // If the write fails, signalled stays false, and the next update tries again.
    if (write(q.wakeFd, &v, sizeof v) == sizeof v) q.signalled = true;
  } else {
    if (read(q.wakeFd, &v, sizeof v) == sizeof v) q.signalled = false;
  }
}

void NotifyArrivalLocked(Queue& q) {
  // The counter lets a waiter in GetMessage tell a real arrival from a spurious wake of the
  // condition variable.
  ++q.generation;
  UpdateSignalLocked(q);
  q.arrived.notify_all();
}

DWORD TickCount() {
  using namespace std::chrono;
  // Milliseconds of the steady clock truncated to DWORD, so the value wraps; use it only for
  // differences.
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void PostLocked(Queue& q, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m;
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = TickCount();
  // Serials rise along the deque because messages are only appended, which TakeLocked relies on to
  // stop early.
  q.posted.push_back(Posted{m, q.nextSerial++});
  NotifyArrivalLocked(q);
}

// Releases the thread's queue when the thread ends: its windows go with it
// (without messages: the thread can no longer run their procedures), and
// callers waiting on a synchronised call learn that it will never run.
struct ThreadQueue {
  std::shared_ptr<Queue> q;
  // Runs at thread exit through the thread_local below.
  ~ThreadQueue() {
    if (!q) return;
    std::deque<std::shared_ptr<SyncTask>> orphaned;
    {
      auto& r = Reg();
      std::lock_guard lk(r.mu);
      // The thread's windows are dropped without WM_DESTROY or observer callbacks.
      for (auto it = r.windows.begin(); it != r.windows.end();) {
        if (it->second.thread == q->thread)
          it = r.windows.erase(it);
        else
          ++it;
      }
      auto it = r.queues.find(q->thread);
      // The entry is erased only if it still refers to this very queue.
      if (it != r.queues.end() && it->second == q) r.queues.erase(it);
      // Tasks are taken under the mutex and failed after it is released, because set_exception
      // wakes the thread blocked in Synchronize.
      orphaned.swap(q->tasks);
    }
    for (auto& t : orphaned)
      t->done.set_exception(std::make_exception_ptr(
          std::runtime_error("the thread that was to run a synchronised call has ended")));
  }
};
thread_local ThreadQueue t_queue;

// Creates the calling thread's queue lazily; the first thread to get here also becomes the main
// thread if none is set.
Queue& MyQueue() {
  if (!t_queue.q) {
    DWORD tid = GetCurrentThreadId();
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    t_queue.q = QueueLocked(tid, true);
    DWORD none = 0;
    g_mainThread.compare_exchange_strong(none, tid);
  }
  return *t_queue.q;
}

// Filter rules: a zero range (0, 0) accepts every message number. A filter of -1 accepts only
// thread messages (null hwnd). A null filter accepts everything. Any other handle accepts that
// window and its descendants.
bool MatchesLocked(const MSG& m, HWND filter, UINT filterMin, UINT filterMax) {
  if (m.message == WM_QUIT) return true;  // a quit is never filtered away
  if ((filterMin || filterMax) && (m.message < filterMin || m.message > filterMax)) return false;
  if (filter == reinterpret_cast<HWND>(-1)) return m.hwnd == nullptr;  // thread messages only
  if (!filter) return true;
  // The window itself or one of its descendants.
  for (HWND h = m.hwnd; h; ) {
    if (h == filter) return true;
    Window* w = FindLocked(h);
    h = w ? w->parent : nullptr;
  }
  return false;
}

// Takes the first matching message posted no later than `maxSerial`; a
// pending quit comes after every posted message.
bool TakeLocked(Queue& q, MSG* out, HWND filter, UINT filterMin, UINT filterMax, bool remove,
                uint64_t maxSerial) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    // The serials past maxSerial are all later, so the search can stop here.
    if (it->serial > maxSerial) break;
    if (!MatchesLocked(it->msg, filter, filterMin, filterMax)) continue;
    *out = it->msg;
    if (remove) {
      q.posted.erase(it);
      UpdateSignalLocked(q);
    }
    return true;
  }
  // A quit is reported only when no matching posted message up to maxSerial is left.
  if (q.quitPending) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(q.quitCode);
    out->time = TickCount();
    if (remove) {
      q.quitPending = false;
      UpdateSignalLocked(q);
    }
    return true;
  }
  return false;
}

// An exception from the task is stored in the promise and rethrown to the waiter by done.get() in
// Synchronize.
void RunTask(SyncTask& t) {
  try {
    t.fn();
    t.done.set_value();
  } catch (...) {
    t.done.set_exception(std::current_exception());
  }
}

// Pops one task at a time and runs it with the mutex released, so a task may itself post or create
// windows. Tasks queued meanwhile are served in the same loop.
void ServeTasks(Queue& q) {
  auto& r = Reg();
  for (;;) {
    std::shared_ptr<SyncTask> t;
    {
      std::lock_guard lk(r.mu);
      if (q.tasks.empty()) return;
      t = std::move(q.tasks.front());
      q.tasks.pop_front();
      UpdateSignalLocked(q);
    }
    RunTask(*t);
  }
}

LRESULT UtilityWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The handler is copied under the lock; the shared_ptr keeps it alive while it runs, even if the
  // window is destroyed inside it.
  std::shared_ptr<MessageHandler> handler;
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    if (Window* w = FindLocked(hwnd)) handler = w->handler;
  }
  if (handler && *handler) return (*handler)(msg, wParam, lParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

HWND CreateWindowInternal(const std::string& className, const std::string& caption, DWORD style,
                          HWND parent, void* userData, std::shared_ptr<MessageHandler> handler) {
  // Ensures the creating thread has a queue, so PostMessage to the new window can succeed.
  MyQueue();
  HWND h = nullptr;
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    auto cls = r.classes.find(className);
    // An unknown class or parent creates nothing.
    if (cls == r.classes.end()) return nullptr;
    if (parent && !FindLocked(parent)) return nullptr;
    uintptr_t id = r.nextId;
    r.nextId += 4;
    Window w;
    w.className = className;
    w.proc = cls->second;
    w.text = caption;
    w.style = style;
    w.parent = parent;
    w.userData = userData;
    // The window belongs to the creating thread: posts go to that thread's queue, and activation
    // and focus are tracked there.
    w.thread = GetCurrentThreadId();
    w.handler = std::move(handler);
    r.windows.emplace(id, std::move(w));
    h = Handle(id);
  }
  // lParam of WM_CREATE carries the creation user data.
  if (SendMessage(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(userData)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // The procedure may already have destroyed the window while handling WM_CREATE.
  return IsWindow(h) ? h : nullptr;
}

}  // namespace

// A duplicate name is refused, and the existing procedure is kept.
bool RegisterClass(const std::string& className, WNDPROC proc) {
  if (className.empty() || !proc) return false;
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  return r.classes.emplace(className, proc).second;
}

// The three built-in classes and any class with a live window cannot be removed.
bool UnregisterClass(const std::string& className) {
  if (className == kStaticClass || className == kUtilityClass || className == kBackendWindowsClass)
    return false;
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  for (auto& [id, w] : r.windows)
    if (w.className == className) return false;  // still in use
  return r.classes.erase(className) > 0;
}

HWND CreateWindowEx(const std::string& className, const std::string& caption, DWORD style,
                    HWND parent, void* userData) {
  return CreateWindowInternal(className, caption, style, parent, userData, nullptr);
}

// Order: mark as destroying, send WM_DESTROY, destroy the children (each gets WM_DESTROY after its
// parent), erase the record and its queued messages, then call the observer outside the lock.
bool DestroyWindow(HWND hwnd) {
  auto& r = Reg();
  {
    std::lock_guard lk(r.mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->destroying) return false;
    w->destroying = true;
  }
  SendMessage(hwnd, WM_DESTROY);
  std::vector<HWND> children;
  {
    std::lock_guard lk(r.mu);
    for (auto& [id, w] : r.windows)
      if (w.parent == hwnd) children.push_back(Handle(id));
  }
  for (HWND c : children) DestroyWindow(c);
  std::shared_ptr<WindowObserver> observer;
  {
    std::lock_guard lk(r.mu);
    auto it = r.windows.find(Id(hwnd));
    // The record can vanish meanwhile, for example if its thread exited; the call then reports
    // false and no observer runs.
    if (it == r.windows.end()) return false;
    observer = it->second.observer;
    DWORD owner = it->second.thread;
    r.windows.erase(it);
    if (auto q = QueueLocked(owner, false)) {
      // Messages still queued for the handle are dropped, so none is dispatched to a handle that
      // no longer exists.
      std::erase_if(q->posted, [hwnd](const Posted& p) { return p.msg.hwnd == hwnd; });
      UpdateSignalLocked(*q);
      if (q->active == hwnd) q->active = nullptr;
      if (q->focus == hwnd) q->focus = nullptr;
    }
  }
  if (observer && observer->onDestroy) observer->onDestroy(hwnd);
  return true;
}

bool IsWindow(HWND hwnd) {
  if (!hwnd) return false;
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  return FindLocked(hwnd) != nullptr;
}

HWND GetParent(HWND hwnd) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  return w ? w->parent : nullptr;
}

std::string GetWindowText(HWND hwnd) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  return w ? w->text : std::string();
}

bool SetWindowText(HWND hwnd, const std::string& text) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  if (!w) return false;
  w->text = text;
  return true;
}

void* GetWindowUserData(HWND hwnd) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  return w ? w->userData : nullptr;
}

void SetWindowUserData(HWND hwnd, void* data) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  if (Window* w = FindLocked(hwnd)) w->userData = data;
}

DWORD GetWindowThreadId(HWND hwnd) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  return w ? w->thread : 0;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

// Calls the procedure directly on the calling thread, whichever thread owns the window. An unknown
// handle gives 0.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    Window* w = FindLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc(hwnd, msg, wParam, lParam);
}

// A null hwnd posts a thread message to the caller's own queue. Otherwise the message goes to the
// owner's queue and fails if that thread has no queue.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) {
    Queue& q = MyQueue();
    std::lock_guard lk(Reg().mu);
    PostLocked(q, nullptr, msg, wParam, lParam);
    return true;
  }
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  if (!w) return false;
  auto q = QueueLocked(w->thread, false);
  if (!q) return false;
  PostLocked(*q, hwnd, msg, wParam, lParam);
  return true;
}

bool PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  auto q = QueueLocked(threadId, false);
  if (!q) return false;
  PostLocked(*q, nullptr, msg, wParam, lParam);
  return true;
}

void PostQuitMessage(int exitCode) {
  Queue& q = MyQueue();
  std::lock_guard lk(Reg().mu);
  q.quitPending = true;
  q.quitCode = exitCode;
  NotifyArrivalLocked(q);
}

// Serves synchronised calls first, then takes a message. It returns 0 for WM_QUIT and 1 otherwise,
// blocking until something arrives.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  MSG local;
  if (!msg) msg = &local;
  Queue& q = MyQueue();
  auto& r = Reg();
  for (;;) {
    ServeTasks(q);
    std::unique_lock lk(r.mu);
    // A task that arrived between ServeTasks and taking the lock is served before any message.
    if (!q.tasks.empty()) continue;
    if (TakeLocked(q, msg, hwnd, filterMin, filterMax, true, UINT64_MAX))
      return msg->message == WM_QUIT ? 0 : 1;
    if (!q.hook) {
      uint64_t seen = q.generation;
      q.arrived.wait(lk, [&] { return q.generation != seen; });
      continue;
    }
    // The hook and descriptor are copied so the hook runs without the mutex.
    WaitHook hook = q.hook;
    int fd = q.wakeFd;
    lk.unlock();
    hook(fd);
  }
}

// Never blocks. Without PM_REMOVE, the message stays queued.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  MSG local;
  if (!msg) msg = &local;
  Queue& q = MyQueue();
  ServeTasks(q);
  std::lock_guard lk(Reg().mu);
  return TakeLocked(q, msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0,
                    UINT64_MAX)
             ? 1
             : 0;
}

BOOL TranslateMessage(const MSG* msg) {
  // Key-down messages of keys that type a character get a WM_CHAR behind
  // them (no shift state is known, so letters come out in lower case).
  if (!msg || msg->message != WM_KEYDOWN) return 0;
  WPARAM vk = msg->wParam;
  WPARAM ch = 0;
  // Letters map to lower case, so 'Q' becomes 'q'. Digits and the listed codes pass through
  // unchanged, and any other key gives no character.
  if (vk >= 'A' && vk <= 'Z')
    ch = vk - 'A' + 'a';
  else if ((vk >= '0' && vk <= '9') || vk == 0x20 || vk == 0x08 || vk == 0x09 || vk == 0x0D ||
           vk == 0x1B)
    ch = vk;
  if (!ch) return 0;
  // The character is posted, so it is handled after messages already queued; it fails if the
  // window has gone.
  return PostMessage(msg->hwnd, WM_CHAR, ch, msg->lParam) ? 1 : 0;
}

LRESULT DispatchMessage(const MSG* msg) {
  // Thread messages (null hwnd) have no procedure and are not dispatched.
  if (!msg || !msg->hwnd) return 0;
  return SendMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_CLOSE is the only message with an effect here; every message returns 0.
  if (msg == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}

// Returns whether the window was disabled before. changed is true when enable equals wasDisabled:
// enabling a disabled window gives true == true. On a change, WM_ENABLE is sent and the observer
// runs, both outside the lock.
bool EnableWindow(HWND hwnd, bool enable) {
  bool wasDisabled = false;
  bool changed = false;
  std::shared_ptr<WindowObserver> observer;
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    Window* w = FindLocked(hwnd);
    if (!w) return false;
    wasDisabled = (w->style & WS_DISABLED) != 0;
    changed = enable == wasDisabled;
    if (changed) {
      w->style = enable ? (w->style & ~WS_DISABLED) : (w->style | WS_DISABLED);
      observer = w->observer;
      // A disabled window cannot keep the keyboard focus.
      if (!enable)
        if (auto q = QueueLocked(w->thread, false); q && q->focus == hwnd) q->focus = nullptr;
    }
  }
  if (changed) {
    SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
    if (observer && observer->onEnable) observer->onEnable(hwnd, enable);
  }
  return wasDisabled;
}

bool IsWindowEnabled(HWND hwnd) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  Window* w = FindLocked(hwnd);
  return w && !(w->style & WS_DISABLED);
}

bool IsWindowVisible(HWND hwnd) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  // Checks each window up to the first top-level one. A visible child of a hidden parent gives
  // false.
  for (Window* w = FindLocked(hwnd); w; w = FindLocked(w->parent)) {
    if (!(w->style & WS_VISIBLE)) return false;
    if (!(w->style & WS_CHILD) || !w->parent) return true;  // a child needs visible ancestors
  }
  return false;
}

// Returns the previous visibility. No message is sent, and the observer is told only on a change.
bool ShowWindow(HWND hwnd, bool show) {
  bool wasVisible = false;
  std::shared_ptr<WindowObserver> observer;
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    Window* w = FindLocked(hwnd);
    if (!w) return false;
    wasVisible = (w->style & WS_VISIBLE) != 0;
    if (wasVisible == show) return wasVisible;
    w->style = show ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    observer = w->observer;
  }
  if (observer && observer->onShow) observer->onShow(hwnd, show);
  return wasVisible;
}

HWND GetActiveWindow() {
  Queue& q = MyQueue();
  std::lock_guard lk(Reg().mu);
  return q.active;
}

// Only a window of the calling thread, or null to clear, is accepted. The old window gets
// WM_ACTIVATE with wParam 0 before the new one gets it with wParam 1.
HWND SetActiveWindow(HWND hwnd) {
  Queue& q = MyQueue();
  HWND previous;
  {
    std::lock_guard lk(Reg().mu);
    if (hwnd) {
      Window* w = FindLocked(hwnd);
      if (!w || w->thread != q.thread) return nullptr;
    }
    previous = q.active;
    if (previous == hwnd) return previous;
    q.active = hwnd;
  }
  if (previous) SendMessage(previous, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(hwnd));
  if (hwnd) SendMessage(hwnd, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(previous));
  return previous;
}

HWND GetFocus() {
  Queue& q = MyQueue();
  std::lock_guard lk(Reg().mu);
  return q.focus;
}

// Refuses windows of other threads and disabled windows. The old window gets WM_KILLFOCUS before
// the new one gets WM_SETFOCUS.
HWND SetFocus(HWND hwnd) {
  Queue& q = MyQueue();
  HWND previous;
  {
    std::lock_guard lk(Reg().mu);
    if (hwnd) {
      Window* w = FindLocked(hwnd);
      if (!w || w->thread != q.thread || (w->style & WS_DISABLED)) return nullptr;
    }
    previous = q.focus;
    if (previous == hwnd) return previous;
    q.focus = hwnd;
  }
  if (previous) SendMessage(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

void SetWindowObserver(HWND hwnd, WindowObserver observer) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  // Replaces the observer; a callback already running keeps the old one alive through its
  // shared_ptr.
  if (Window* w = FindLocked(hwnd)) w->observer = std::make_shared<WindowObserver>(std::move(observer));
}

// Candidates are collected under the lock and disabled outside it, since EnableWindow sends
// messages. Each one is checked again because a procedure may destroy or enable windows meanwhile.
// The returned list is meant for EnableTaskWindows.
std::vector<HWND> DisableTaskWindows(HWND except) {
  DWORD tid = GetCurrentThreadId();
  std::vector<HWND> candidates;
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    for (auto& [id, w] : r.windows) {
      HWND h = Handle(id);
      if (h == except || w.thread != tid || w.destroying || !IsTopLevel(w)) continue;
      if ((w.style & WS_VISIBLE) && !(w.style & WS_DISABLED)) candidates.push_back(h);
    }
  }
  std::vector<HWND> disabled;
  for (HWND h : candidates)
    if (IsWindow(h) && IsWindowEnabled(h)) {
      EnableWindow(h, false);
      disabled.push_back(h);
    }
  // The backend's windows (a toolkit's widgets) are no windows of ours: a
  // hidden, disabled stand-in carries what restores them through the list.
  if (UiBackend::TaskWindowsRestore restore = Ui().DisableTaskWindows()) {
    HWND standIn = CreateWindowEx(kBackendWindowsClass, std::string(), WS_DISABLED);
    if (!standIn) {
      restore();
    } else {
      {
        std::lock_guard lk(Reg().mu);
        if (Window* w = FindLocked(standIn)) w->restoreBackend = std::move(restore);
      }
      disabled.push_back(standIn);
    }
  }
  return disabled;
}

void EnableTaskWindows(const std::vector<HWND>& windows) {
  for (HWND h : windows) {
    std::function<void()> restore;
    bool standIn = false;
    {
      std::lock_guard lk(Reg().mu);
      Window* w = FindLocked(h);
      if (!w) continue;
      if (w->className == kBackendWindowsClass) {
        standIn = true;
        restore = std::move(w->restoreBackend);
      }
    }
    if (!standIn) {
      EnableWindow(h, true);
      continue;
    }
    DestroyWindow(h);
    if (restore) restore();
  }
}

// Dispatches only what was queued when the call began. It returns true once that is drained, or
// false on WM_QUIT.
bool ProcessMessages() {
  Queue& q = MyQueue();
  uint64_t last;
  {
    std::lock_guard lk(Reg().mu);
    last = q.nextSerial - 1;  // this round: what is pending now, not what it posts
  }
  for (;;) {
    ServeTasks(q);
    MSG m;
    {
      std::lock_guard lk(Reg().mu);
      if (!TakeLocked(q, &m, nullptr, 0, 0, true, last)) return true;
    }
    if (m.message == WM_QUIT) {
      // The quit is put back so an enclosing GetMessage loop still ends.
      PostQuitMessage(static_cast<int>(m.wParam));
      return false;
    }
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

// A hidden top-level window of the utility class whose messages go to the handler.
HWND AllocateHWnd(MessageHandler handler) {
  return CreateWindowInternal(kUtilityClass, std::string(), 0, nullptr, nullptr,
                              std::make_shared<MessageHandler>(std::move(handler)));
}

// Handles of any other class are ignored.
void DeallocateHWnd(HWND hwnd) {
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    Window* w = FindLocked(hwnd);
    if (!w || w->className != kUtilityClass) return;
  }
  DestroyWindow(hwnd);
}

int GetQueueWakeFd() { return MyQueue().wakeFd; }

void SetWaitHook(WaitHook hook) {
  Queue& q = MyQueue();
  std::lock_guard lk(Reg().mu);
  q.hook = std::move(hook);
}

// Overrides any thread already recorded, unlike the claims made through compare_exchange.
void SetMainThread(DWORD threadId) { g_mainThread.store(threadId); }

DWORD GetMainThreadId() {
  DWORD id = g_mainThread.load();
  if (id) return id;
  // Nobody used the message functions yet: the process's initial thread.
  DWORD initial = static_cast<DWORD>(getpid());
  // If another thread claimed the id meanwhile, the exchange fails and the reload returns that
  // thread.
  g_mainThread.compare_exchange_strong(id, initial);
  return g_mainThread.load();
}

bool IsMainThread() { return GetCurrentThreadId() == GetMainThreadId(); }

// Runs fn at once on the main thread. From any other thread, it queues fn on the main thread's
// queue and blocks until the main thread serves it in GetMessage, PeekMessage or ProcessMessages.
// An exception from fn, or the main thread's exit, is rethrown here.
void Synchronize(const std::function<void()>& fn) {
  if (!fn) return;
  if (IsMainThread()) {
    fn();
    return;
  }
  auto task = std::make_shared<SyncTask>();
  task->fn = fn;
  std::future<void> done = task->done.get_future();
  {
    auto& r = Reg();
    std::lock_guard lk(r.mu);
    auto q = QueueLocked(GetMainThreadId(), true);
    q->tasks.push_back(task);
    NotifyArrivalLocked(*q);
  }
  done.get();
}

}  // namespace qx
