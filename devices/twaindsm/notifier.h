// How a source of the DSM hands its notifications (MSG_XFERREADY,
// MSG_CLOSEDSREQ, MSG_CLOSEDSOK) to the application, by one of three routes:
// the application's callback; for a TWAIN 2 application without one, its
// next DAT_EVENT calls; for an older application, a private window message
// that its MSG_PROCESSEVENT calls recognise.
//
// Window messages carry kSourceMessageTag in the high 16 bits of wParam and
// the TWAIN message in its low 16 bits; lParam holds the source instance's
// token in its high 32 bits and the number of the enabled period in its low
// 32 bits, so that a message left over from an earlier period is consumed
// without a notification.
//
// Runs under the DSM's lock, like the source that owns it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/messages.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

constexpr qx::UINT kSourceMessage = qx::WM_USER + 0x5154;
constexpr qx::WPARAM kSourceMessageTag = 0x5158;

class SourceNotifier {
 public:
  // `appWindow`: the application's window from MSG_OPENDSM.
  explicit SourceNotifier(qx::HWND appWindow);

  void SetRoutes(std::function<bool()> hasCallback, std::function<void(TW_UINT16)> deliver, bool eventHandout);

  // A new enabled period, with the window that MSG_ENABLEDS names.
  void StartPeriod(qx::HWND uiParent);
  // Forgets what is waiting to be recognised (disabled, failed).
  void Clear();

  // Whether notifications go to the application's callback now. The source
  // then applies its own state rules and calls Deliver.
  bool ViaCallback() const { return hasCallback_ && hasCallback_(); }
  void Deliver(TW_UINT16 twainMessage) { deliver_(twainMessage); }
  // Queues a notification for DAT_EVENT, or posts it as a window message.
  void Queue(TW_UINT16 twainMessage);

  // DAT_EVENT/MSG_PROCESSEVENT: TWRC_NOTDSEVENT when `event` is none of this
  // source's; otherwise TWRC_DSEVENT with the notification it carries in
  // `message` (MSG_NULL for one of an earlier period, or none waiting).
  TW_UINT16 Receive(const TW_EVENT& event, TW_UINT16& message);
  // Counts down one queued MSG_XFERREADY; false when none was queued.
  bool TakeXferReady();
  // Whether a MSG_XFERREADY was queued and not yet recognised.
  bool XferReadyWaiting() const { return xferReadyQueued_ > 0; }

 private:
  qx::HWND appWindow_;
  qx::HWND uiParent_ = nullptr;
  uint32_t token_;
  uint32_t period_ = 0;
  int xferReadyQueued_ = 0;
  std::function<bool()> hasCallback_;
  std::function<void(TW_UINT16)> deliver_;
  bool eventHandout_ = false;
  std::deque<TW_UINT16> handout_;  // waiting for DAT_EVENT (eventHandout_)
};

}  // namespace qx::twaindsm
