// What the device API objects (TWAIN parameters, WIA object, camera
// acquisition) need from the object that owns them. The IO objects implement
// it; the device layers reach their owner only through it, so they stay
// below the acquisition layer that holds the IO objects.
#pragma once
#include "acqbase/acquiretypes.h"
#include "platform/component.h"
#include "platform/types.h"

class TQXWia;
class TIOParams;

// Window handle of the nearest windowed control in the owner chain starting
// at Component (the component itself first). Null when there is none or its
// window has not been created; never creates a window.
qx::HWND OwnerWindowHandle(const qx::TQXComponent* Component);

class IQXAcquireOwner {
 public:
  // A device API object made Api the selected source API.
  virtual void AcquireApiSelected(TQXAcquireApi Api) = 0;
  // Whether pages go to a multi-image container (else to one image).
  virtual bool IsMultiImageOwner() const = 0;
  // The owner's WIA object (created on first use).
  virtual TQXWia& OwnerWia() = 0;
  // The window that parents the device dialogs, null when there is none.
  virtual qx::HWND OwnerWindow() const = 0;
  // The parameters object of a single-image owner; null for a multi-image one.
  virtual TIOParams* OwnerIOParams() = 0;

 protected:
  ~IQXAcquireOwner() = default;
};

// The owner interface of Component, or null when Component does not
// implement it.
IQXAcquireOwner* AcquireOwnerOf(qx::TQXComponent* Component);
