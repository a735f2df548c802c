/*
 * Finds the dialog parent window by walking a component's owner chain, and casts a component to
 * the acquisition owner interface.
 */
#include "acqbase/acquireowner.h"

qx::HWND OwnerWindowHandle(const qx::TQXComponent* Component) {
  for (const qx::TQXComponent* c = Component; c; c = c->Owner()) {
    if (c->IsWindowedControl()) return c->HandleAllocated() ? c->ExistingHandle() : nullptr;
  }
  return nullptr;
}

IQXAcquireOwner* AcquireOwnerOf(qx::TQXComponent* Component) {
  return dynamic_cast<IQXAcquireOwner*>(Component);
}
