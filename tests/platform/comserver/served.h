// What the test server library serves: one class with a counter interface.
// Declared with external linkage on purpose: an interface type that only one
// translation unit can see may have its calls devirtualised to that unit's
// own implementation, which an object from the library is not.
#pragma once
#include "platform/com.h"

namespace qxtest {

// {5E0D3A41-7C2B-4F0E-9A51-1B2C3D4E5F60}
inline const qx::CLSID CLSID_Served = {0x5E0D3A41, 0x7C2B, 0x4F0E, {0x9A, 0x51, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
// {5E0D3A42-7C2B-4F0E-9A51-1B2C3D4E5F60}
inline const qx::IID IID_IServedCounter = {0x5E0D3A42, 0x7C2B, 0x4F0E, {0x9A, 0x51, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};

struct IServedCounter : qx::IUnknown {
  virtual int Next() = 0;
};

}  // namespace qxtest
