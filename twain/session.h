// The TWAIN session layer: the session record, the state machine, the two
// triplet routines that reach the Data Source Manager (DSM) and the open
// source, the open and close steps of a session, the message hook and the
// two message pumps.
//
// A session is short-lived: an entry point fills a record (QXTW_InitSession,
// then the fields it uses), runs the open steps, does its work and runs the
// close steps in reverse order. The DSM library and the hidden proxy window
// may outlive the session, parked in the TQXTwainShared record of the
// TQXTwainParams, unless the global ReleaseTwainResources asks for their
// release.
//
// Every call into the DSM goes through QXTW_Mgr or QXTW_DS: floating-point
// exceptions are masked around it and an exception leaving DSM_Entry is
// turned into a failure return there; nothing unwinds across the DSM.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acqbase/acquiretypes.h"
#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "platform/messages.h"
#include "platform/types.h"
#include "protocol/twain.h"
#include "twain/twainparams.h"

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------
// The engine's count of the TWAIN states; the record keeps it in nState.
enum TQXTWState : int32_t {
  twsPreSession = 1,       // nothing loaded
  twsManagerLoaded = 2,    // DSM library loaded
  twsManagerOpen = 3,      // DSM open
  twsSourceOpen = 4,       // source open
  twsSourceEnabled = 5,    // source enabled
  twsTransferReady = 6,    // a transfer is ready
  twsTransferring = 7,     // a transfer is under way or done and not yet ended
};
constexpr int32_t twsFirst = twsPreSession;
constexpr int32_t twsLast = twsTransferring;

// "5 (source enabled)"; an out-of-range value gives "<n> (invalid)".
std::string QXTW_StateName(int32_t state);

// What a routine may do only in some states. Each operation has one row in
// the engine's rule table: the states that allow it, and the words a refused
// call logs after the caller's name (none for a quiet refusal).
enum TQXTWOperation : uint8_t {
  twopLoadManager,      // load the DSM library (refusal: it is loaded already)
  twopForgetManager,    // end the session's use of a parked library
  twopReleaseManager,   // free the DSM library
  twopOpenManager,      // MSG_OPENDSM
  twopCloseManager,     // MSG_CLOSEDSM
  twopOpenSource,       // MSG_OPENDS
  twopEnableSource,     // MSG_ENABLEDS / MSG_ENABLEDSUIONLY
  twopDisableSource,    // MSG_DISABLEDS
  twopCloseSource,      // MSG_CLOSEDS
  twopEndTransfer,      // MSG_ENDXFER (in state 6 it drops the ready image)
  twopResetTransfers,   // MSG_RESET of the pending transfers
  twopProcessEvent,     // MSG_PROCESSEVENT in the message hook
  twopSourceStatus,     // DAT_STATUS from the source
  twopManagerStatus,    // DAT_STATUS from the DSM
  twopManagerFailure,   // DAT_STATUS from the DSM about a triplet it refused
  twopNegotiate,        // capability negotiation before enabling
  twopTransfer,         // the transfer routine on MSG_XFERREADY
  twopModalLoop,        // waiting for the source's messages
  twopCount
};

struct TQXTWOperationRule {
  TQXTWOperation op;
  const char* name;
  uint8_t allowed;      // bit n-1 stands for state n
  const char* refusal;  // may hold one %d for the state; null: refused quietly
};

// The rule of an operation.
const TQXTWOperationRule& QXTW_OperationRule(TQXTWOperation op);
// Whether `state` allows `op`.
bool QXTW_StateAllows(TQXTWOperation op, int32_t state);

// ---------------------------------------------------------------------------
// The session record
// ---------------------------------------------------------------------------
enum TQXTWTransferMode : uint8_t { tmNative, tmBuffered, tmFile };

enum ErrorDetail : uint8_t {
  ED_NONE,
  ED_START_TRIPLET_ERRS,
  ED_CAP_GET,
  ED_CAP_SET,
  ED_DSM_FAILURE,
  ED_DS_FAILURE,
  ED_END_TRIPLET_ERRS,
  ED_NOT_STATE_4,
  ED_NULL_HCON,
  ED_BAD_HCON,
  ED_BAD_CONTYPE,
  ED_BAD_ITEMTYPE,
  ED_CAP_GET_EMPTY,
  ED_CAP_SET_EMPTY,
};

// Called when a modeless session has been closed and its record freed.
using TQXTWCloseCallBack = std::function<void()>;

// The message window of a modeless session. The entry points derive the
// real window from it; destroying it closes the session and frees the
// record that holds it.
class TQXProxyWinBase {
 public:
  virtual ~TQXProxyWinBase() = default;
};

struct TQXTWRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

struct tgrec {
  int32_t nState = 0;                 // TQXTWState; 0 before QXTW_InitSession
  qx::HMODULE hDSMLib = nullptr;      // DSM library used by this session
  DSMENTRYPROC DSM_Entry = nullptr;   // its entry point
  qx::HWND hwndSM = nullptr;          // parent window given to MSG_OPENDSM
  TW_UINT16 rc = TWRC_SUCCESS;        // return code of the last triplet
  // The identities are 2-byte packed; kept 4-byte aligned so that a DSM can
  // read their 32-bit Id in place.
  alignas(4) TW_IDENTITY AppId{};     // origin of every triplet
  alignas(4) TW_IDENTITY SourceId{};  // the source to open, or the open one
  TW_USERINTERFACE twUI{};            // enabling and disabling the source
  ErrorDetail nErrDetail = ED_NONE;   // first failure of the session
  TW_UINT16 nErrRC = 0;               // return code at that failure
  TW_UINT16 nErrCC = 0;               // condition code at that failure
  bool driverException = false;       // a call into the DSM raised
  TW_PENDINGXFERS pendingXfers{};     // answer of the last MSG_ENDXFER / MSG_RESET
  bool gmulti = false;                // transfers go one by one to MultiCallBack
  TQXMultiCallBack MultiCallBack;     // per-image callback
  bool fAborting = false;             // the current transfer failed or was aborted
  TQXTwainParams* TWParams = nullptr; // settings; receives LastError (borrowed)
  TIOParams* IOParams = nullptr;      // receives size, depth, resolution (borrowed)
  bool NativePixelFormat = false;     // keep 8/16/48-bit layouts
  TQXTWTransferMode TransferMode = tmNative;
  bool transferdone = false;          // an image arrived completely
  bool closedsok = false;             // the source answered MSG_CLOSEDSOK
  bool breakmodalloop = false;        // asks the modal loop to end
  TQXBitmap* fBitmap = nullptr;       // pixels of the current image
  TProgressRec* Progress = nullptr;   // the caller's progress and abort flag (borrowed)
  TQXTwainShared* PTwainShared = nullptr;  // parked DSM and proxy window (borrowed)
  qx::HWND actwnd = nullptr;          // active window at QXTW_InitSession
  qx::HWND callwnd = nullptr;         // the caller's window: parent of the proxy
  qx::HWND proxywnd = nullptr;        // parent window chosen for this session
  bool BWToInvert = false;            // 1-bit images arrive with 0 = white
  bool uionly = false;                // enable with MSG_ENABLEDSUIONLY
  std::unique_ptr<TQXProxyWinBase> ProxyWin;  // modeless sessions only
  bool modal = false;                 // the session runs its own modal loop
  bool sending = false;               // a MSG_XFERREADY is being handled
  TQXTWCloseCallBack fclosecallback;  // modeless close notification
  // Windows disabled while the source is enabled; null when none.
  std::unique_ptr<std::vector<qx::HWND>> fWindowList;
  TQXTWRect ReceivedRect;             // rows and columns received by memory transfers

  // Not part of the protocol record: a proxy window made for this session
  // alone (the parked one belongs to another thread, or there is no shared
  // record to park it in). It goes with the session whatever
  // ReleaseTwainResources says.
  qx::HWND ownProxy = nullptr;
  // A modeless source asked to close while a transfer was running; the
  // session closes once the transfer routine has returned.
  bool closeRequested = false;
  // The condition code of the last triplet's failure, once read: a DSM or
  // source clears its status when it reports it, so it is asked only once.
  bool conditionKnown = false;
  TW_UINT16 lastCondition = TWCC_SUCCESS;
  // The image parameters object the entry point was given and whose life
  // the caller guarantees for the session (null for a modeless session,
  // whose caller may free it after the open). The multi-image transfer
  // hands this reference to the per-image callback for every image, so an
  // image the callback declines is never written into the object it
  // designated for an earlier one.
  TIOParams* IOParamsOfCaller = nullptr;
  // The session holds one use of the library parked in PTwainShared.
  bool usesShared = false;
  // The close steps are running: a failed event call found meanwhile does
  // not start them again.
  bool closing = false;
  // A MSG_PROCESSEVENT call failed: the source may have lost a notification,
  // so the session ends as a failed acquisition.
  bool sourceLost = false;
  // The state in which the source or the DSM would not close and the
  // session was handed to the shared record, which closes it later; 0 when
  // it closed.
  int32_t leftOpenIn = 0;
  // The DSM speaks TWAIN 2: it answered DF_DSM2. The memory functions of
  // the entry points it gave (all set, or none) make every handle crossing
  // the DSM boundary.
  bool dsm2 = false;
  TW_ENTRYPOINT entry{};
  // The source's messages come through the callback registered with the DSM
  // (they are queued for the session and wake it through wakewnd), not
  // through MSG_PROCESSEVENT.
  bool callbackRegistered = false;
  qx::HWND wakewnd = nullptr;
  // Capability answers whose container could not be read.
  int unreadableContainers = 0;
  // MSG_ENABLEDS is under way: no triplet may be sent meanwhile.
  bool enabling = false;
  // Without a callback, a TWAIN 2 session asks the source for its messages
  // (DAT_EVENT) on every tick this thread posts while the source is enabled.
  std::jthread poller;
};
using pgrec = tgrec*;

// ---------------------------------------------------------------------------
// Transfer hooks
// ---------------------------------------------------------------------------
// The routines the message hook runs on MSG_XFERREADY: single-image and
// multi-image. The transfer module installs them; while a slot is empty the
// hook ends the pending transfers instead, so that the session goes back to
// state 5.
struct TQXTWTransferRoutines {
  std::function<void(tgrec&)> XferReady;
  std::function<void(tgrec&)> XferReadyMulti;
};
void QXTW_SetTransferRoutines(TQXTWTransferRoutines routines);
TQXTWTransferRoutines QXTW_GetTransferRoutines();

// ---------------------------------------------------------------------------
// Routines. Booleans report success.
// ---------------------------------------------------------------------------
// Defaults of a new record: state 1, the application identity defaults, the
// active window, no window list.
void QXTW_InitSession(tgrec& g);
// Copies the identity strings, language and country of TWParams into AppId.
void QXTW_SetAppIdentity(tgrec& g);

// Whether the state of `g` allows `op`; a refusal with words in the rule
// table logs "<caller> : <words>".
bool QXTW_CheckState(const tgrec& g, TQXTWOperation op, const char* caller);

// A triplet to the DSM itself. True when rc is TWRC_SUCCESS.
bool QXTW_Mgr(tgrec& g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// A triplet to the open source (SourceId). True when rc is TWRC_SUCCESS.
bool QXTW_DS(tgrec& g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// The condition code of the last failure: from the source in state >= 4,
// from the DSM in state 3, TWCC_SEQERROR below; TWCC_BUMMER when the status
// request fails. Overwrites rc. A code already read for the last triplet
// (the error bookkeeping reads it) is answered again without a request.
TW_UINT16 QXTW_ConditionCode(tgrec& g);
// Records the first failure of the session.
void QXTW_SetErrorDetail(tgrec& g, ErrorDetail detail);

bool QXTW_LoadSourceManager(tgrec& g);
bool QXTW_UnloadSourceManager(tgrec& g, bool release);
qx::HWND CreateProxyWindow(tgrec& g);
void DestroyProxyWindow(tgrec& g, bool release);
bool QXTW_OpenSourceManager(tgrec& g, qx::HWND parent);
bool QXTW_CloseSourceManager(tgrec& g, qx::HWND parent);
// Opens the source named SourceName(SelectedSource) of TWParams, or the
// default source when that name is empty or no longer installed. A source
// list that was never read is read here, through this session's DSM.
bool QXTW_OpenSource(tgrec& g);
// Reads the identities of the installed sources from the open DSM (state 3)
// into `sources`, skipping nameless ones. Ends at TWRC_ENDOFLIST, at any
// other failure and after 1024 calls. False when the DSM answered nothing
// usable.
bool QXTW_EnumerateSources(tgrec& g, std::vector<TW_IDENTITY>& sources);
void QXTW_SetSourceSettings(tgrec& g);
void QXTW_GetSourceSettings(tgrec& g);
bool QXTW_EnableSource(tgrec& g, qx::HWND parent);
bool QXTW_DisableSource(tgrec& g);
bool QXTW_CloseSource(tgrec& g);
// Brings the source back to state 5 the ways TWAIN allows: MSG_ENDXFER in
// state 7 (and in state 6 when MSG_RESET is refused), MSG_RESET in state 6.
// A refused request is sent again, a bounded number of times.
bool QXTW_AbortAllPendingXfers(tgrec& g);
// The close steps of every session, in reverse order of opening: ends the
// pending transfers, disables and closes the source, closes the DSM (each
// step follows the state the source reports and sends a refused request
// again), then lets go of the library, parked or freed as `release` says.
// A session whose source or DSM would not close is handed to the shared
// record (leftOpen), so that the next session of the same parameters, or
// their release, closes it first. True when everything closed.
bool QXTW_EndSession(tgrec& g, qx::HWND parent, bool release);
// Closes the session a shared record holds, if any. True when none is left.
bool QXTW_CloseLeftSession(TQXTwainShared& shared);
// Hands `msg` to the enabled source. True when the source consumed it.
// A modeless session may be closed (and `g` freed) inside.
bool QXTW_MessageHook(tgrec& g, qx::MSG* msg);
// The window messages that carry the source's messages to the session's
// thread: kQXTWSourceWake when the callback queued a message for the session,
// kQXTWPollTick for a DAT_EVENT poll of a session without a callback.
constexpr qx::UINT kQXTWSourceWake = qx::WM_USER + 0x5157;
constexpr qx::UINT kQXTWPollTick = qx::WM_USER + 0x5158;
// The callback the engine registers with a TWAIN 2 DSM; it may run on any
// thread, sends no triplet, queues the message for the session of the source
// and wakes its thread.
TW_UINT16 QXTW_SourceCallback(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                              TW_UINT16 MSG, TW_MEMREF pData);
// Takes every pending message of the thread through the hook.
void QXTW_EmptyMessageQueue(tgrec& g);
// Pumps the thread's messages through the hook while the source is enabled.
void QXTW_ModalEventLoop(tgrec& g);

// Re-enables the windows of fWindowList, if any, and forgets the list.
void QXTW_EnableWindowList(tgrec& g);

// ---------------------------------------------------------------------------
// Re-entrancy: one TWAIN operation of the program at a time
// ---------------------------------------------------------------------------
// Takes the global IsInsideTwain flag for its lifetime, or fails to when
// another TWAIN operation holds it. On the way out it clears the flag and
// re-activates the window that was active when it was taken.
class TQXTwainOperationGuard {
 public:
  TQXTwainOperationGuard();
  ~TQXTwainOperationGuard();
  TQXTwainOperationGuard(const TQXTwainOperationGuard&) = delete;
  TQXTwainOperationGuard& operator=(const TQXTwainOperationGuard&) = delete;
  bool Acquired() const { return acquired_; }
  // The window to re-activate (defaults to the active one at construction).
  void SetActiveWindowToRestore(qx::HWND w) { actwnd_ = w; }

 private:
  bool acquired_ = false;
  qx::HWND actwnd_ = nullptr;
};

// Whether a TWAIN operation is running (the global IsInsideTwain).
bool QXTW_IsInsideTwain();
