#include "devices/wiasvc/events.h"

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/messages.h"

namespace qx::wiasvc {

namespace {

constexpr UINT kEventMessage = WM_USER + 0x5741;

struct Registration {
  GUID event{};
  std::string deviceId;
  ComPtr<IWiaEventCallback> callback;
  DWORD thread = 0;
  HWND window = nullptr;
  std::deque<EventInfo> queued;
};

struct Hub {
  std::mutex mu;
  uint64_t nextId = 1;
  std::map<uint64_t, Registration> regs;
};
Hub& TheHub() {
  static Hub* h = new Hub;
  return *h;
}

// Runs the callback of the oldest event queued for registration `id`.
void DeliverOne(uint64_t id) {
  ComPtr<IWiaEventCallback> cb;
  EventInfo info;
  {
    auto& h = TheHub();
    std::lock_guard lk(h.mu);
    auto it = h.regs.find(id);
    if (it == h.regs.end() || it->second.queued.empty()) return;
    info = std::move(it->second.queued.front());
    it->second.queued.pop_front();
    cb = it->second.callback;
  }
  uint32_t eventType = WIA_NOTIFICATION_EVENT;
  try {
    cb->ImageEventCallback(&info.event, info.description.c_str(), info.deviceId.c_str(), info.deviceName.c_str(),
                           info.deviceType, info.fullItemName.c_str(), &eventType, 0);
  } catch (...) {
    // The application's callback: nothing it throws goes further.
  }
}

void Unregister(uint64_t id) {
  ComPtr<IWiaEventCallback> cb;
  HWND window = nullptr;
  {
    auto& h = TheHub();
    std::lock_guard lk(h.mu);
    auto it = h.regs.find(id);
    if (it == h.regs.end()) return;
    cb = std::move(it->second.callback);
    if (it->second.thread == GetCurrentThreadId()) window = it->second.window;
    h.regs.erase(it);
  }
  // A window of another thread stays until that thread ends; its messages
  // find no registration and do nothing.
  if (window) DeallocateHWnd(window);
}

// The registration object: the registration lasts as long as it lives.
class RegistrationObject final : public ComObject<IUnknown> {
 public:
  explicit RegistrationObject(uint64_t id) : id_(id) {}
  ~RegistrationObject() override { Unregister(id_); }
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IUnknown, out); }

 private:
  uint64_t id_;
};

}  // namespace

HRESULT RegisterEvent(const GUID& event, const std::string& deviceId, IWiaEventCallback* callback,
                      IUnknown** out) {
  auto& h = TheHub();
  uint64_t id;
  {
    std::lock_guard lk(h.mu);
    id = h.nextId++;
  }
  HWND window = AllocateHWnd([id](UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == kEventMessage) DeliverOne(id);
    return 0;
  });
  if (!window) return E_FAIL;
  Registration r;
  r.event = event;
  r.deviceId = deviceId;
  r.callback = ComPtr<IWiaEventCallback>::Attach(callback);
  callback->AddRef();
  r.thread = GetCurrentThreadId();
  r.window = window;
  {
    std::lock_guard lk(h.mu);
    h.regs.emplace(id, std::move(r));
  }
  *out = new RegistrationObject(id);
  return S_OK;
}

void RaiseEvent(const EventInfo& info) {
  auto& h = TheHub();
  std::vector<HWND> wake;
  {
    std::lock_guard lk(h.mu);
    for (auto& [id, r] : h.regs) {
      if (!(r.event == info.event)) continue;
      if (!r.deviceId.empty() && r.deviceId != info.deviceId) continue;
      r.queued.push_back(info);
      wake.push_back(r.window);
    }
  }
  // A window whose thread has ended takes no message; its registration
  // keeps the event until it is released.
  for (HWND w : wake) PostMessage(w, kEventMessage);
}

void DeliverEventsOfThisThread() {
  std::vector<HWND> windows;
  {
    auto& h = TheHub();
    std::lock_guard lk(h.mu);
    const DWORD me = GetCurrentThreadId();
    for (auto& [id, r] : h.regs)
      if (r.thread == me) windows.push_back(r.window);
  }
  MSG m;
  for (HWND w : windows)
    while (PeekMessage(&m, w, kEventMessage, kEventMessage, PM_REMOVE)) {
      if (m.message == WM_QUIT) {  // not ours: it goes back for the caller's loop
        PostQuitMessage(static_cast<int>(m.wParam));
        return;
      }
      DispatchMessage(&m);
    }
}

}  // namespace qx::wiasvc
