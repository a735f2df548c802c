/*
 * Tests thread message queues and windows: posting within and across threads, GetMessage and
 * PeekMessage with window and range filters, where WM_QUIT is delivered, window classes and
 * destruction, the enable, activation and focus rules, disabling a thread's task windows,
 * one-round pumping, the queue's pollable wake descriptor, a wait hook, and Synchronize calls into
 * the main thread. The fixture registers TestRecorder once per process, points the thread-local
 * t_calls at its own vector so RecordingProc logs each message it receives, and destroys the
 * windows it made in TearDown.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

using namespace qx;
using qxtest::DrainQueue;
using qxtest::RunOnNewThread;

namespace {

// Because the procedure answers this message itself, SendMessage returning 1234 shows the
// procedure really ran.
constexpr UINT kAnswer = WM_USER + 50;  // the recording procedure answers 1234

struct Call {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
// Thread-local, so the procedure running on another thread never writes into this fixture's
// vector; null means nothing is recorded.
thread_local std::vector<Call>* t_calls = nullptr;

// Records the call when a log is set, answers kAnswer with 1234, and passes every other message to
// DefWindowProc.
LRESULT RecordingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (t_calls) t_calls->push_back({h, msg, w, l});
  if (msg == kAnswer) return 1234;
  return DefWindowProc(h, msg, w, l);
}

// With a zero timeout, poll only samples the descriptor and never blocks.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

// Waits until the thread sleeps in the kernel, i.e. is blocked in a wait.
void WaitUntilBlocked(DWORD tid) {
  // The state letter follows the closing parenthesis of the command name and a space, and S means
  // sleeping. rfind finds the last parenthesis, in case the name itself contains one. The loop
  // yields until the worker is blocked.
  std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  for (;;) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    auto p = line.rfind(')');
    if (p != std::string::npos && p + 2 < line.size() && line[p + 2] == 'S') return;
    std::this_thread::yield();
  }
}

class Messages : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    // The static local registers the class on the first SetUp only; a second registration of the
    // name would fail, as a later test shows.
    static const bool registered = RegisterClass("TestRecorder", RecordingProc);
    ASSERT_TRUE(registered);
    // Points this thread's log at the fixture; TearDown resets it before the vector is destroyed.
    t_calls = &calls;
  }
  void TearDown() override {
    // Destroying a window a test already destroyed just fails, as the refused-handle test shows,
    // so TearDown can go through the whole list.
    for (HWND h : windows) DestroyWindow(h);
    t_calls = nullptr;
    ProcessStateTest::TearDown();
  }
  HWND Make(DWORD style = WS_VISIBLE, HWND parent = nullptr) {
    HWND h = CreateWindowEx("TestRecorder", "test", style, parent);
    windows.push_back(h);
    return h;
  }
  // Filters the log down to one window, keeping message order.
  std::vector<UINT> MessagesTo(HWND h) const {
    std::vector<UINT> out;
    for (const Call& c : calls)
      if (c.hwnd == h) out.push_back(c.msg);
    return out;
  }
  std::vector<Call> calls;
  std::vector<HWND> windows;
};

// The worker makes a window, reports its thread id, then blocks in GetMessage. WaitUntilBlocked
// makes the posts arrive while it sleeps, so the test shows that they wake it.
TEST_F(Messages, CrossThreadPostsWakeABlockedGetMessage) {
  struct Ready {
    DWORD tid;
    HWND window;
  };
  std::promise<Ready> ready;
  std::vector<MSG> got;
  BOOL lastResult = -1;
  WPARAM exitCode = 0;
  std::thread worker([&] {
    HWND w = CreateWindowEx("STATIC", "worker", 0);
    ready.set_value({GetCurrentThreadId(), w});
    MSG m;
    while ((lastResult = GetMessage(&m)) != 0) got.push_back(m);
    exitCode = m.wParam;
    DestroyWindow(w);
  });
  Ready r = ready.get_future().get();
  WaitUntilBlocked(r.tid);
  EXPECT_TRUE(PostThreadMessage(r.tid, WM_USER + 1, 11, 12));
  EXPECT_TRUE(PostMessage(r.window, WM_USER + 2, 21, 22));
  EXPECT_TRUE(PostThreadMessage(r.tid, WM_QUIT, 5));
  worker.join();

  // The thread post arrives with no window and the window post with its handle, in posting order;
  // the quit itself is not stored in got.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].hwnd, nullptr);
  EXPECT_EQ(got[0].message, WM_USER + 1u);
  EXPECT_EQ(got[0].wParam, 11u);
  EXPECT_EQ(got[0].lParam, 12);
  EXPECT_EQ(got[1].hwnd, r.window);
  EXPECT_EQ(got[1].message, WM_USER + 2u);
  EXPECT_EQ(lastResult, 0);
  EXPECT_EQ(exitCode, 5u);
  // The thread is gone, and so are its queue and window.
  EXPECT_FALSE(PostThreadMessage(r.tid, WM_USER));
  EXPECT_FALSE(IsWindow(r.window));
}

// The quit is posted between two messages but delivered after both. A peek filtered to WM_TIMER
// still reports it, and PM_NOREMOVE leaves it for GetMessage.
TEST_F(Messages, QuitComesAfterPostedMessagesAndIsNeverFiltered) {
  PostMessage(nullptr, WM_USER + 1);
  PostQuitMessage(3);
  PostMessage(nullptr, WM_USER + 2);
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(GetMessage(&m), 1);
  EXPECT_EQ(m.message, WM_USER + 1u);
  EXPECT_EQ(GetMessage(&m), 1);
  EXPECT_EQ(m.message, WM_USER + 2u);
  EXPECT_EQ(GetMessage(&m), 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  // GetMessage removed the quit, so the queue is now empty.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

// Posts go to a, b, a's child and the thread, in that order, and the checks below remove them out
// of order by filter.
TEST_F(Messages, PeekHonoursRemovalAndFilters) {
  HWND a = Make(), b = Make();
  HWND child = Make(WS_VISIBLE | WS_CHILD, a);
  PostMessage(a, WM_USER + 1, 1);
  PostMessage(b, WM_USER + 2, 2);
  PostMessage(child, WM_USER + 3, 3);
  PostMessage(nullptr, WM_USER + 4, 4);

  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u) << "a peek without removal leaves the message";

  // The range filter skips the first message (WM_USER + 1) and removes the earliest one in range,
  // the post to b.
  ASSERT_TRUE(PeekMessage(&m, nullptr, WM_USER + 2, WM_USER + 3, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_EQ(m.wParam, 2u);

  // A window filter takes the window's own messages and its children's.
  ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessage(&m, a, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, child);
  // With a's and the child's messages gone the filter finds nothing, even though the thread
  // message is still queued.
  EXPECT_FALSE(PeekMessage(&m, a, 0, 0, PM_REMOVE));

  // (HWND)-1 takes thread messages only.
  ASSERT_TRUE(PeekMessage(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, nullptr);
  EXPECT_EQ(m.wParam, 4u);
  // All four posts have now been removed.
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

// The create parameter reaches the procedure as WM_CREATE's lParam during CreateWindowEx, and is
// also kept as the window's user data.
TEST_F(Messages, WindowProceduresReceiveSentAndDispatchedMessages) {
  int data = 0;
  HWND h = CreateWindowEx("TestRecorder", "caption", WS_VISIBLE, nullptr, &data);
  windows.push_back(h);
  ASSERT_TRUE(IsWindow(h));
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].msg, WM_CREATE);
  EXPECT_EQ(calls[0].lParam, reinterpret_cast<LPARAM>(&data));
  EXPECT_EQ(GetWindowUserData(h), &data);
  EXPECT_EQ(GetWindowText(h), "caption");
  EXPECT_EQ(GetWindowThreadId(h), GetCurrentThreadId());

  // SendMessage calls the procedure directly and returns its result. A posted message waits in the
  // queue and reaches the procedure only through DispatchMessage, which returns 0 here.
  EXPECT_EQ(SendMessage(h, kAnswer), 1234);
  PostMessage(h, WM_USER + 7, 8, 9);
  MSG m;
  ASSERT_EQ(GetMessage(&m), 1);
  EXPECT_EQ(DispatchMessage(&m), 0);
  EXPECT_EQ(calls.back().msg, WM_USER + 7u);
  EXPECT_EQ(calls.back().wParam, 8u);
  EXPECT_EQ(calls.back().lParam, 9);

  // Classes: unknown ones create nothing, names are unique, classes in use stay.
  EXPECT_EQ(CreateWindowEx("NoSuchClass", "", 0), nullptr);
  // The fixture has already registered TestRecorder, so a second registration fails; removing it
  // or STATIC fails too.
  EXPECT_FALSE(RegisterClass("TestRecorder", RecordingProc));
  EXPECT_FALSE(UnregisterClass("TestRecorder"));
  EXPECT_FALSE(UnregisterClass("STATIC"));
}

// A STATIC window created without WS_VISIBLE is hidden, answers WM_USER with 0, and its default
// handling of WM_CLOSE destroys it.
TEST_F(Messages, StaticWindowIsAPlainWindowClosedByDefaultHandling) {
  HWND proxy = CreateWindowEx("STATIC", "Acquire Proxy", WS_POPUP);
  ASSERT_TRUE(IsWindow(proxy));
  EXPECT_EQ(GetWindowText(proxy), "Acquire Proxy");
  EXPECT_FALSE(IsWindowVisible(proxy));
  EXPECT_EQ(SendMessage(proxy, WM_USER), 0);
  SendMessage(proxy, WM_CLOSE);
  EXPECT_FALSE(IsWindow(proxy));
}

TEST_F(Messages, DestroyedAndInventedHandlesAreRefused) {
  // Each of the three windows gets a pending message; destroying the parent also destroys its
  // child.
  HWND parent = Make(), child = Make(WS_CHILD, parent), other = Make();
  PostMessage(parent, WM_USER + 1);
  PostMessage(child, WM_USER + 2);
  PostMessage(other, WM_USER + 3);
  calls.clear();
  ASSERT_TRUE(DestroyWindow(parent));

  // WM_DESTROY goes to the parent first, then to the child.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].hwnd, parent);
  EXPECT_EQ(calls[0].msg, WM_DESTROY);
  EXPECT_EQ(calls[1].hwnd, child);
  EXPECT_EQ(calls[1].msg, WM_DESTROY);

  calls.clear();
  // Destroyed handles and made-up ones, the all-ones value included, are refused by every call,
  // and none of them reaches RecordingProc, as the empty log confirms.
  for (HWND h : {parent, child, reinterpret_cast<HWND>(0x12345), reinterpret_cast<HWND>(~uintptr_t{0})}) {
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER));
    EXPECT_EQ(SendMessage(h, kAnswer), 0);
    EXPECT_FALSE(DestroyWindow(h));
    EXPECT_FALSE(IsWindowEnabled(h));
    EXPECT_EQ(GetWindowUserData(h), nullptr);
  }
  EXPECT_TRUE(calls.empty());

  // The destroyed windows' pending messages went with them.
  MSG m;
  // Only other's message is left, so destroying a window also drops its queued posts.
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, other);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Messages, EnableActivationAndFocus) {
  HWND a = Make(), b = Make();
  std::vector<bool> enableEvents;
  bool destroyed = false;
  // Of the three callbacks given, the first receives enable changes and the last receives
  // destruction; the middle one is left null.
  SetWindowObserver(a, WindowObserver{[&](HWND, bool on) { enableEvents.push_back(on); }, nullptr,
                                      [&](HWND) { destroyed = true; }});

  // EnableWindow returns whether the window was disabled before the call: false the first time,
  // true when it already was. The call that changes nothing fires neither the observer nor
  // WM_ENABLE, so both logs hold exactly two events.
  EXPECT_FALSE(EnableWindow(a, false)) << "was enabled";
  EXPECT_FALSE(IsWindowEnabled(a));
  EXPECT_TRUE(EnableWindow(a, false)) << "was disabled; no change";
  EXPECT_TRUE(EnableWindow(a, true));
  EXPECT_TRUE(IsWindowEnabled(a));
  EXPECT_EQ(enableEvents, (std::vector<bool>{false, true}));
  std::vector<WPARAM> enableMessages;
  for (const Call& c : calls)
    if (c.hwnd == a && c.msg == WM_ENABLE) enableMessages.push_back(c.wParam);
  EXPECT_EQ(enableMessages, (std::vector<WPARAM>{0, 1}));

  // Clearing first makes the return value, the previously active window, known in advance.
  SetActiveWindow(nullptr);
  EXPECT_EQ(SetActiveWindow(a), nullptr);
  EXPECT_EQ(GetActiveWindow(), a);
  EXPECT_EQ(SetActiveWindow(b), a);
  EXPECT_EQ(GetActiveWindow(), b);
  // An invalid handle is rejected with null and the active window stays b.
  EXPECT_EQ(SetActiveWindow(reinterpret_cast<HWND>(0x999)), nullptr);
  EXPECT_EQ(GetActiveWindow(), b) << "an invalid window does not become active";

  SetFocus(nullptr);
  EXPECT_EQ(SetFocus(a), nullptr);
  // Moving the focus sends WM_KILLFOCUS to the old window and WM_SETFOCUS to the new one.
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(MessagesTo(a).back(), WM_KILLFOCUS);
  EXPECT_EQ(MessagesTo(b).back(), WM_SETFOCUS);
  EnableWindow(b, false);
  EXPECT_EQ(GetFocus(), nullptr) << "a disabled window loses the focus";

  // Destroying the active window clears the active window and runs the observer's destruction
  // callback.
  EXPECT_EQ(SetActiveWindow(a), b);
  DestroyWindow(a);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(GetActiveWindow(), nullptr);

  // Windows of another thread cannot be activated or focused from here.
  HWND foreign = nullptr;
  // A window made on a thread that has ended is no longer valid afterwards.
  RunOnNewThread([&] { foreign = CreateWindowEx("STATIC", "", WS_VISIBLE); });
  EXPECT_FALSE(IsWindow(foreign)) << "windows end with their thread";
  HWND b2 = Make();
  // From a thread with no windows, another thread's window can be neither activated nor focused,
  // and that thread's active window stays null.
  std::thread([&] {
    EXPECT_EQ(SetActiveWindow(b2), nullptr);
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(SetFocus(b2), nullptr);
  }).join();
}

// As the expected list shows, DisableTaskWindows disables this thread's visible, enabled,
// non-child windows other than the one passed in, and returns them in creation order.
// EnableTaskWindows re-enables the listed windows that still exist.
TEST_F(Messages, TaskWindowsDisabledAndReEnabledFromTheList) {
  HWND foreign = Make();  // visible top-level window of this (other) thread
  RunOnNewThread([foreign] {
    auto make = [](DWORD style, HWND parent = nullptr) {
      return CreateWindowEx("STATIC", "", style, parent);
    };
    HWND a = make(WS_VISIBLE), b = make(WS_VISIBLE), keep = make(WS_VISIBLE);
    HWND hidden = make(0), disabled = make(WS_VISIBLE | WS_DISABLED);
    HWND child = make(WS_VISIBLE | WS_CHILD, a);
    HWND popup = make(WS_VISIBLE | WS_POPUP, a);

    std::vector<HWND> list = DisableTaskWindows(keep);
    EXPECT_EQ(list, (std::vector<HWND>{a, b, popup}));
    EXPECT_FALSE(IsWindowEnabled(a));
    EXPECT_FALSE(IsWindowEnabled(b));
    EXPECT_FALSE(IsWindowEnabled(popup));
    EXPECT_TRUE(IsWindowEnabled(keep));
    EXPECT_TRUE(IsWindowEnabled(hidden));
    EXPECT_TRUE(IsWindowEnabled(child));
    EXPECT_TRUE(IsWindowEnabled(foreign));

    // Destroying b leaves a stale handle in the list, and hidden is disabled outside it;
    // re-enabling must skip the first and leave the second disabled.
    DestroyWindow(b);
    EnableWindow(hidden, false);
    EnableTaskWindows(list);
    EXPECT_TRUE(IsWindowEnabled(a));
    EXPECT_TRUE(IsWindowEnabled(popup));
    EXPECT_FALSE(IsWindow(b));
    EXPECT_FALSE(IsWindowEnabled(disabled)) << "not in the list, stays disabled";
    EXPECT_FALSE(IsWindowEnabled(hidden));
  });
}

// ProcessMessages handles only what was queued when it started. A message the handler re-posts
// waits for the next round, and a posted quit ends the round with false and stays queued.
TEST_F(Messages, ProcessMessagesRunsOneRoundAndStopsAtQuit) {
  std::vector<UINT> seen;
  HWND h = nullptr;
  // AllocateHWnd wraps a callback in a utility window. WM_CREATE is answered and skipped, so seen
  // holds only the posted messages.
  h = AllocateHWnd([&](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_CREATE) return 0;
    seen.push_back(msg);
    // h is captured by reference and set once AllocateHWnd returns, which is before anything is
    // posted to it.
    if (msg == WM_USER + 1) PostMessage(h, WM_USER + 1);  // re-posts itself
    if (msg == WM_USER + 3) PostQuitMessage(9);
    return 0;
  });
  ASSERT_TRUE(IsWindow(h));
  PostMessage(h, WM_USER + 1);
  PostMessage(h, WM_USER + 2);
  EXPECT_TRUE(ProcessMessages());
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) << "what the round posted waits";
  EXPECT_EQ(m.message, WM_USER + 1u);

  seen.clear();
  PostMessage(h, WM_USER + 3);
  EXPECT_FALSE(ProcessMessages());
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 3}));
  EXPECT_EQ(GetMessage(&m), 0) << "the quit stays pending";
  EXPECT_EQ(m.wParam, 9u);

  // The plain window stays in the windows list, so TearDown still destroys it.
  HWND plain = Make();
  DeallocateHWnd(plain);
  EXPECT_TRUE(IsWindow(plain)) << "only utility windows are deallocated";
  DeallocateHWnd(h);
  EXPECT_FALSE(IsWindow(h));
}

// The descriptor is readable exactly while something can be retrieved. A peek that leaves the
// message keeps it readable, removal clears it, a pending quit sets it, and so does a post from
// another thread.
TEST_F(Messages, WakeDescriptorIsReadableWhileMessagesArePending) {
  int fd = GetQueueWakeFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  PostMessage(nullptr, WM_USER);
  EXPECT_TRUE(Readable(fd));
  MSG m;
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_TRUE(Readable(fd));
  PeekMessage(&m, nullptr, 0, 0, PM_REMOVE);
  EXPECT_FALSE(Readable(fd));

  PostQuitMessage(0);
  EXPECT_TRUE(Readable(fd));
  EXPECT_EQ(GetMessage(&m), 0);
  EXPECT_FALSE(Readable(fd));

  DWORD me = GetCurrentThreadId();
  std::thread([me] { PostThreadMessage(me, WM_USER); }).join();
  EXPECT_TRUE(Readable(fd));
  // DrainQueue removes the posted message, after which nothing is pending.
  DrainQueue();
  EXPECT_FALSE(Readable(fd));
}

TEST_F(Messages, WaitHookRunsWhileGetMessageBlocks) {
  DWORD me = GetCurrentThreadId();
  int hookCalls = 0;
  int hookFd = -1;
  std::thread poster;
  // GetMessage hands the wake descriptor to the hook, and the hook blocks on it. The first call
  // starts a thread that posts, so the only message arrives while GetMessage is already waiting.
  SetWaitHook([&](int fd) {
    ++hookCalls;
    hookFd = fd;
    // Nothing is queued yet: the message only comes from inside the wait.
    if (!poster.joinable()) poster = std::thread([me] { PostThreadMessage(me, WM_USER + 9); });
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, -1);
  });
  MSG m;
  EXPECT_EQ(GetMessage(&m), 1);
  // Cleared before joining, so no later wait on this thread runs a hook that refers to this test's
  // locals.
  SetWaitHook(nullptr);
  poster.join();
  EXPECT_EQ(m.message, WM_USER + 9u);
  EXPECT_GE(hookCalls, 1);
  EXPECT_EQ(hookFd, GetQueueWakeFd());
}

TEST_F(Messages, SynchronizeRunsOnTheMainThreadWhileItWaitsForMessages) {
  DWORD mainId = GetCurrentThreadId();
  // Marks this thread as the main one: Synchronize from another thread must wait for it, and from
  // here it runs at once.
  SetMainThread(mainId);
  std::atomic<DWORD> ranOn{0};
  std::string caught;
  // The worker's calls run on the main thread while it sits in GetMessage, and the exception
  // thrown inside the second call is rethrown in the worker.
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    Synchronize([&] { ranOn = GetCurrentThreadId(); });
    try {
      Synchronize([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    // Posted only after both Synchronize calls have returned, so the filtered GetMessage cannot
    // return before they have run.
    PostThreadMessage(mainId, WM_USER + 5);
  });
  // A GetMessage filtered to one message serves the calls all the same.
  MSG m;
  EXPECT_EQ(GetMessage(&m, nullptr, WM_USER + 5, WM_USER + 5), 1);
  worker.join();
  EXPECT_EQ(ranOn.load(), mainId);
  EXPECT_EQ(caught, "boom");

  bool direct = false;
  // On the main thread, Synchronize runs the function before it returns.
  Synchronize([&] { direct = true; });
  EXPECT_TRUE(direct) << "called directly on the main thread";
}

// For a typing key, here 'Q', TranslateMessage posts a WM_CHAR carrying the lower-case 'q' and
// returns true. For the key held in shift it posts nothing and returns false.
TEST_F(Messages, TranslateMessagePostsCharactersForTypingKeys) {
  HWND h = Make();
  MSG key{h, WM_KEYDOWN, 'Q', 0, 0, {}};
  EXPECT_TRUE(TranslateMessage(&key));
  MSG m;
  ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_CHAR);
  EXPECT_EQ(m.wParam, WPARAM{'q'});
  MSG shift{h, WM_KEYDOWN, 0x10, 0, 0, {}};
  EXPECT_FALSE(TranslateMessage(&shift));
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
