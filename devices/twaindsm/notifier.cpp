#include "devices/twaindsm/notifier.h"

#include <atomic>

namespace qx::twaindsm {
namespace {
// Tokens tell the sources' messages apart, whatever kind of source posts them.
std::atomic<uint32_t> g_nextToken{1};
}  // namespace

SourceNotifier::SourceNotifier(qx::HWND appWindow) : appWindow_(appWindow), token_(g_nextToken.fetch_add(1)) {}

void SourceNotifier::SetRoutes(std::function<bool()> hasCallback, std::function<void(TW_UINT16)> deliver,
                               bool eventHandout) {
  hasCallback_ = std::move(hasCallback);
  deliver_ = std::move(deliver);
  eventHandout_ = eventHandout;
}

void SourceNotifier::StartPeriod(qx::HWND uiParent) {
  uiParent_ = uiParent;
  ++period_;
  Clear();
}

void SourceNotifier::Clear() {
  xferReadyQueued_ = 0;
  handout_.clear();
}

void SourceNotifier::Queue(TW_UINT16 twainMessage) {
  if (twainMessage == MSG_XFERREADY) ++xferReadyQueued_;
  if (eventHandout_) {
    handout_.push_back(twainMessage);
    return;
  }
  qx::HWND target = nullptr;
  if (uiParent_ && qx::IsWindow(uiParent_))
    target = uiParent_;
  else if (appWindow_ && qx::IsWindow(appWindow_))
    target = appWindow_;
  const uint64_t id = (uint64_t{token_} << 32) | period_;
  qx::PostMessage(target, kSourceMessage, (kSourceMessageTag << 16) | twainMessage, static_cast<qx::LPARAM>(id));
}

TW_UINT16 SourceNotifier::Receive(const TW_EVENT& event, TW_UINT16& message) {
  message = MSG_NULL;
  if (eventHandout_) {
    // A TWAIN 2 application's event is its own and is not looked at: the
    // call takes the next notification, if any.
    if (handout_.empty()) return TWRC_NOTDSEVENT;
    message = handout_.front();
    handout_.pop_front();
    return TWRC_DSEVENT;
  }
  const auto* m = static_cast<const qx::MSG*>(event.pEvent);
  if (!m || m->message != kSourceMessage || (m->wParam >> 16) != kSourceMessageTag ||
      (static_cast<uint64_t>(m->lParam) >> 32) != token_)
    return TWRC_NOTDSEVENT;
  // One of ours, but from an earlier enabled period: consumed, no notification.
  if ((static_cast<uint64_t>(m->lParam) & 0xFFFFFFFFu) != period_) return TWRC_DSEVENT;
  message = static_cast<TW_UINT16>(m->wParam & 0xFFFF);
  return TWRC_DSEVENT;
}

bool SourceNotifier::TakeXferReady() {
  if (xferReadyQueued_ == 0) return false;
  --xferReadyQueued_;
  return true;
}

}  // namespace qx::twaindsm
