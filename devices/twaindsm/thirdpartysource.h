// TWAIN data sources of other vendors: shared libraries named `*.ds` that
// export DS_Entry, found under /usr/local/lib/twain and under the folders
// that QX_TWAIN_DS_PATH names (colon-separated), searched recursively.
//
// Every triplet for such a source goes to its DS_Entry with the
// application's identity as origin. The source sends its notifications
// (MSG_XFERREADY, MSG_CLOSEDSREQ, MSG_CLOSEDSOK) back through DSM_Entry as
// DG_CONTROL / DAT_NULL with itself as origin; the DSM queues them with
// QueueSourceMessage, and the source passes them on through its
// SourceNotifier like the DSM's own sources. While a call into a library is
// under way the DSM holds its lock: any other triplet the library sends the
// DSM from inside that call is refused.
//
// Every call into the library is a boundary: an exception it raises is
// caught, the source is closed and unloaded, and the application gets
// TWRC_FAILURE with TWCC_BUMMER from then on until it closes the source.
#pragma once
#include <memory>

#include "devices/twaindsm/datasource.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

std::unique_ptr<SourceProvider> MakeThirdPartyProvider();

// A message from a third-party source to the application `appId`, from
// DSM_Entry before the DSM takes its lock. Returns false when no such source
// is open for that application. `flush` is set when the caller must hand the
// message on itself (under the DSM's lock, through the source's
// DeliverPending); otherwise the call into the source that is under way on
// this thread hands it on when it returns.
bool QueueSourceMessage(TW_UINT32 sourceId, TW_UINT32 appId, TW_UINT16 msg, bool& flush);
// Whether this thread is inside a call into a third-party source now.
bool InsideThirdPartySource();

}  // namespace qx::twaindsm
