// Event registrations of the WIA service.
//
// A registration belongs to the thread that made it. An event is queued for
// every matching registration and a wake-up message is posted to a hidden
// window of the registration's thread, so the callback runs on that thread
// when it pumps messages or when it is inside a call to the service that
// lets events in (a device command). Releasing the registration object ends
// the registration at once: its queued events are dropped and its callback
// is never called again.
#pragma once
#include <cstdint>
#include <string>

#include "protocol/wia.h"

namespace qx::wiasvc {

struct EventInfo {
  GUID event{};
  std::string description;
  std::string deviceId;
  std::string deviceName;
  uint32_t deviceType = 0;
  std::string fullItemName;
};

// Registers `callback` (held until the registration ends) and hands out the
// registration object in *out.
HRESULT RegisterEvent(const GUID& event, const std::string& deviceId, IWiaEventCallback* callback,
                      IUnknown** out);
// Queues the event for every matching registration.
void RaiseEvent(const EventInfo& info);
// Runs the callbacks of the events queued for the calling thread's
// registrations.
void DeliverEventsOfThisThread();

}  // namespace qx::wiasvc
