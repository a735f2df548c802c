// What each SANE status means to the protocols that carry it: one table, so
// that every face of a SANE device reports a backend's answer alike.
#pragma once
#include <sane/sane.h>

#include "protocol/twain.h"
#include "protocol/wia.h"

namespace qx::sane {

struct StatusMeaning {
  SANE_Status status;
  // The TWAIN return code of a transfer or start that got this status, and
  // the condition code DAT_STATUS reports with it.
  TW_UINT16 twainReturn;
  TW_UINT16 twainCondition;
  // What a WIA transfer that got this status returns: S_FALSE for a
  // cancelled one, S_OK for the end of the data.
  qx::HRESULT wiaResult;
  const char* text;  // for logs and messages
};

// The row of `status`; an unknown status reads as an I/O failure.
const StatusMeaning& Meaning(SANE_Status status);

}  // namespace qx::sane
