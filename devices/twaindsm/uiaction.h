// What the DSM and its sources ask of the UI backend, decided under the DSM's
// lock and carried out after it is released.
//
// A UI backend may hand a call to another thread and wait for it (the Qt
// backend runs every call on its GUI thread), and that thread may itself be
// waiting to enter the DSM: a source dialog's button, or any TWAIN call the
// program makes there. A dialog shown under the lock would also keep every
// other application out of the DSM for as long as it is open. So nothing
// below the lock calls the backend; the sources queue these actions instead.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/twaindsm/sourcedialog.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

struct UiAction {
  enum class Kind : uint8_t { ShowDialog, CloseDialog };
  Kind kind;
  // Shared, so that the dialog outlives the source that let go of it while
  // the backend still shows or closes it.
  std::shared_ptr<SourceDialog> dialog;
  // The source that showed the dialog, to find it again once it is shown.
  TW_UINT32 appId = 0;
  TW_UINT32 sourceId = 0;
};

// Guarded by the DSM's lock; emptied by whoever releases the lock next, which
// is always the thread that queued the actions.
using UiQueue = std::vector<UiAction>;

}  // namespace qx::twaindsm
