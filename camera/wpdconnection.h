// One open connection of TQXPortableDevices to a device (internal to the
// portable-devices code).
#pragma once
#include "camera/portabledevices.h"
#include "platform/com.h"
#include "protocol/wpd.h"

// A COM object of the class, or null when it cannot be made.
template <class T>
qx::ComPtr<T> TryCreate(const qx::CLSID& clsid, const qx::IID& iid) {
  T* p = nullptr;
  qx::HRESULT hr =
      qx::CoCreateInstance(clsid, nullptr, qx::CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p));
  if (qx::FAILED(hr)) p = nullptr;
  return qx::ComPtr<T>::Attach(p);
}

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

