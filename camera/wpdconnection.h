// One open connection of TQXPortableDevices to a device (internal to the
// portable-devices code).
#pragma once
#include "camera/portabledevices.h"
#include "platform/com.h"
#include "protocol/wpd.h"

// One open device; closed when it goes.
class TQXPortableDevices::TConnection {
 public:
  explicit TConnection(qx::ComPtr<qx::wpd::IPortableDevice> device) : Device(std::move(device)) {}
  ~TConnection() {
    if (Device) Device->Close();
  }
  // The device's content; null on failure, with *hr the reason.
  qx::ComPtr<qx::wpd::IPortableDeviceContent> Content(qx::HRESULT* hr = nullptr) {
    qx::wpd::IPortableDeviceContent* c = nullptr;
    qx::HRESULT r = Device->Content(&c);
    if (qx::FAILED(r)) c = nullptr;
    if (qx::SUCCEEDED(r) && !c) r = qx::E_POINTER;
    if (hr) *hr = r;
    return qx::ComPtr<qx::wpd::IPortableDeviceContent>::Attach(c);
  }
  qx::ComPtr<qx::wpd::IPortableDevice> Device;
};

