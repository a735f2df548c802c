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
  qx::ComPtr<qx::wpd::IPortableDeviceContent> Content() {
    qx::wpd::IPortableDeviceContent* c = nullptr;
    if (qx::FAILED(Device->Content(&c))) c = nullptr;
    return qx::ComPtr<qx::wpd::IPortableDeviceContent>::Attach(c);
  }
  qx::ComPtr<qx::wpd::IPortableDevice> Device;
};

