// The service's value containers: property values, key collections and
// property-variant collections, created by class id or handed out by the
// device objects.
#pragma once
#include "platform/com.h"
#include "protocol/wpd.h"

namespace qx::wpdsvc {

ComPtr<wpd::IPortableDeviceValues> NewValues();
ComPtr<wpd::IPortableDeviceKeyCollection> NewKeyCollection();
ComPtr<wpd::IPortableDevicePropVariantCollection> NewPropVariantCollection();

// HRESULT of a value read whose stored type does not fit the getter.
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);

}  // namespace qx::wpdsvc
