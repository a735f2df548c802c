#include "twain/session.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>

#include "imaging/globalsettings.h"
#include "platform/globalmem.h"
#include "platform/system.h"
#include "protocol/twain_names.h"
#include "twain/conditions.h"
#include "twain/handles.h"
#include "twain/twainlog.h"

namespace {

// Window styles of the proxy window the platform does not look at.
constexpr qx::DWORD kWsBorder = 0x00800000;
constexpr qx::DWORD kWsSysMenu = 0x00080000;

// A DSM that never says TWRC_ENDOFLIST must not hold a name search forever.
constexpr int kMaxIdentityCalls = 1024;
// A window that keeps posting to itself must not hold a drain forever.
constexpr int kMaxDrainedMessages = 65536;
// How often a close step refused by the source or the DSM is sent again.
constexpr int kCloseAttempts = 3;
// Rounds of MSG_RESET and MSG_ENDXFER the end of the pending transfers may
// take: a source that refuses MSG_RESET is walked down one image at a time.
constexpr int kMaxEndTransferRounds = 8;

constexpr uint8_t StateBit(int32_t s) { return static_cast<uint8_t>(1u << (s - 1)); }
constexpr uint8_t kAllStates = 0x7F;
constexpr uint8_t kEnabledStates = StateBit(5) | StateBit(6) | StateBit(7);

// The engine's state rules: which states allow each operation, and what a
// refused call says after its caller's name.
constexpr TQXTWOperationRule kOperationRules[] = {
    {twopLoadManager, "load DSM", StateBit(1), "already loaded"},
    {twopForgetManager, "forget DSM", StateBit(2), nullptr},
    {twopReleaseManager, "free DSM", StateBit(1) | StateBit(2), "DSM still open, not unloaded"},
    {twopOpenManager, "MSG_OPENDSM", StateBit(2), nullptr},
    {twopCloseManager, "MSG_CLOSEDSM", StateBit(3), nullptr},
    {twopOpenSource, "MSG_OPENDS", StateBit(3), "already loaded"},
    {twopEnableSource, "MSG_ENABLEDS", StateBit(4), "already enabled"},
    {twopDisableSource, "MSG_DISABLEDS", StateBit(5), nullptr},
    {twopCloseSource, "MSG_CLOSEDS", StateBit(4), nullptr},
    {twopEndTransfer, "MSG_ENDXFER", StateBit(6) | StateBit(7), nullptr},
    {twopResetTransfers, "MSG_RESET", StateBit(6), nullptr},
    {twopProcessEvent, "MSG_PROCESSEVENT", kEnabledStates, "state = %d"},
    {twopSourceStatus, "DAT_STATUS (source)", StateBit(4) | kEnabledStates, nullptr},
    {twopManagerStatus, "DAT_STATUS (DSM)", StateBit(3), nullptr},
    {twopManagerFailure, "DAT_STATUS (DSM, its own failure)", kAllStates & ~StateBit(1), nullptr},
    {twopNegotiate, "capability negotiation", StateBit(4), "state = %d, nothing negotiated"},
    {twopTransfer, "transfer", StateBit(6), "state = %d, no transfer ready"},
    {twopModalLoop, "modal loop", kEnabledStates, nullptr},
};
static_assert(std::size(kOperationRules) == twopCount, "one rule per operation");

// How often a TWAIN 2 session without a callback asks for the source's
// messages while the source is enabled.
constexpr std::chrono::milliseconds kPollInterval{20};

// The messages the DSM's callback delivered, per session and source, until
// the session's thread takes them. The callback runs on any thread and knows
// the session only by the two identities.
struct CallbackQueue {
  TW_UINT32 appId = 0;
  TW_UINT32 sourceId = 0;
  qx::HWND wake = nullptr;  // null until the session enables the source
  std::deque<TW_UINT16> messages;
};
std::mutex g_callbackMu;
std::vector<CallbackQueue>& CallbackQueues() {
  static std::vector<CallbackQueue> q;
  return q;
}

CallbackQueue* FindQueue(TW_UINT32 appId, TW_UINT32 sourceId) {
  for (CallbackQueue& q : CallbackQueues())
    if (q.appId == appId && q.sourceId == sourceId) return &q;
  return nullptr;
}

void OpenCallbackQueue(const tgrec& g) {
  std::lock_guard lock(g_callbackMu);
  if (!FindQueue(g.AppId.Id, g.SourceId.Id)) CallbackQueues().push_back({g.AppId.Id, g.SourceId.Id, nullptr, {}});
}

void CloseCallbackQueue(const tgrec& g) {
  std::lock_guard lock(g_callbackMu);
  std::erase_if(CallbackQueues(),
                [&](const CallbackQueue& q) { return q.appId == g.AppId.Id && q.sourceId == g.SourceId.Id; });
}

// Sets the window that the callback wakes; wakes it at once when messages
// wait already.
void SetCallbackWindow(const tgrec& g, qx::HWND wake) {
  std::lock_guard lock(g_callbackMu);
  CallbackQueue* q = FindQueue(g.AppId.Id, g.SourceId.Id);
  if (!q) return;
  q->wake = wake;
  if (wake && !q->messages.empty())
    qx::PostMessage(wake, kQXTWSourceWake, g.AppId.Id, static_cast<qx::LPARAM>(g.SourceId.Id));
}

std::optional<TW_UINT16> TakeCallbackMessage(const tgrec& g) {
  std::lock_guard lock(g_callbackMu);
  CallbackQueue* q = FindQueue(g.AppId.Id, g.SourceId.Id);
  if (!q || q->messages.empty()) return std::nullopt;
  const TW_UINT16 m = q->messages.front();
  q->messages.pop_front();
  return m;
}

std::mutex g_routinesMu;
TQXTWTransferRoutines& Routines() {
  static TQXTWTransferRoutines r;
  return r;
}

void CopyStr32(TW_STR32& dest, const std::string& s) {
  std::memset(dest, 0, sizeof(TW_STR32));
  std::memcpy(dest, s.data(), std::min(s.size(), sizeof(TW_STR32) - 2));
}

std::string Str32(const TW_STR32& s) {
  size_t n = 0;
  while (n < sizeof(TW_STR32) && s[n] != '\0') ++n;
  return std::string(s, n);
}

enum class Destination { Manager, Source };

// Whether a non-zero answer of a triplet is an error worth keeping in
// LastError. The end of an enumeration and a completed transfer are normal
// answers, and MSG_PROCESSEVENT answers every message it looks at.
bool CountsAsError(Destination d, TW_UINT16 DAT, TW_UINT16 rc) {
  if (rc == TWRC_SUCCESS || DAT == DAT_EVENT) return false;
  if (rc == TWRC_ENDOFLIST) return false;
  if (d == Destination::Source && rc == TWRC_XFERDONE) return false;
  return true;
}

void RecordError(tgrec& g, Destination d, const char* routine);

// One call of DSM_Entry. The answer lands in rc; an exception leaving the DSM
// stops here and counts as TWRC_FAILURE. With `bookkeeping` an error answer
// reaches LastError, LastErrorStr and the log.
bool Triplet(tgrec& g, Destination d, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData,
             bool bookkeeping) {
  g.rc = TWRC_FAILURE;
  g.conditionKnown = false;
  if (!g.DSM_Entry) return false;
  const char* routine = d == Destination::Manager ? "QXTW_Mgr" : "QXTW_DS";
  try {
    {
      qx::FpuMaskGuard fpu;
      g.rc = g.DSM_Entry(&g.AppId, d == Destination::Manager ? nullptr : &g.SourceId, DG, DAT, MSG,
                         pData);
    }
    if (bookkeeping && g.TWParams && CountsAsError(d, DAT, g.rc)) RecordError(g, d, routine);
  } catch (const std::exception& e) {
    if (d == Destination::Source) {
      QXTW_Log("QXTW_DS : Exception -> %s", e.what());
      g.driverException = true;
    }
  } catch (...) {
    if (d == Destination::Source) {
      QXTW_WriteLog("QXTW_DS : Exception -> unknown exception");
      g.driverException = true;
    }
  }
  return g.rc == TWRC_SUCCESS;
}

// The condition code of a triplet the DSM itself refused: the DSM keeps it
// whenever its library is loaded, also before MSG_OPENDSM succeeded.
TW_UINT16 ManagerConditionCode(tgrec& g) {
  if (g.conditionKnown) return g.lastCondition;
  if (!QXTW_StateAllows(twopManagerFailure, g.nState)) return TWCC_SEQERROR;
  TW_STATUS status{};
  const bool ok = Triplet(g, Destination::Manager, DG_CONTROL, DAT_STATUS, MSG_GET, &status, false);
  g.lastCondition = ok ? status.ConditionCode : TWCC_BUMMER;
  g.conditionKnown = true;
  return g.lastCondition;
}

// LastError keeps the return code; the text comes from the condition code
// that the party which refused the triplet reports for it.
void RecordError(tgrec& g, Destination d, const char* routine) {
  const TW_UINT16 rc = g.rc;
  g.TWParams->LastError = rc;
  const TW_UINT16 cc = d == Destination::Manager ? ManagerConditionCode(g) : QXTW_ConditionCode(g);
  g.rc = rc;
  g.TWParams->LastErrorStr = QXTW_ConditionText(cc);
  QXTW_Log("%s : %s", routine, g.TWParams->LastErrorStr.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------
// States
// ---------------------------------------------------------------------------
std::string QXTW_StateName(int32_t state) {
  if (state < twsFirst || state > twsLast) return std::to_string(state) + " (invalid)";
  return std::to_string(state) + " (" + qx::twain::StateName(state) + ")";
}

const TQXTWOperationRule& QXTW_OperationRule(TQXTWOperation op) {
  for (const TQXTWOperationRule& r : kOperationRules)
    if (r.op == op) return r;
  return kOperationRules[0];
}

bool QXTW_StateAllows(TQXTWOperation op, int32_t state) {
  if (op >= twopCount || state < twsFirst || state > twsLast) return false;
  return (QXTW_OperationRule(op).allowed & StateBit(state)) != 0;
}

bool QXTW_CheckState(const tgrec& g, TQXTWOperation op, const char* caller) {
  if (QXTW_StateAllows(op, g.nState)) return true;
  const TQXTWOperationRule& rule = QXTW_OperationRule(op);
  if (rule.refusal && QXTW_LogEnabled()) {
    char words[128];
    std::snprintf(words, sizeof words, rule.refusal, static_cast<int>(g.nState));
    QXTW_Log("%s : %s", caller, words);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Transfer hooks
// ---------------------------------------------------------------------------
void QXTW_SetTransferRoutines(TQXTWTransferRoutines routines) {
  std::lock_guard lock(g_routinesMu);
  Routines() = std::move(routines);
}

TQXTWTransferRoutines QXTW_GetTransferRoutines() {
  std::lock_guard lock(g_routinesMu);
  return Routines();
}

// ---------------------------------------------------------------------------
// Record and identity
// ---------------------------------------------------------------------------
void QXTW_InitSession(tgrec& g) {
  g.actwnd = qx::GetActiveWindow();
  g.fAborting = false;
  g.nState = twsPreSession;
  g.TWParams = nullptr;
  g.BWToInvert = false;
  g.sending = false;
  g.uionly = false;
  g.driverException = false;

  TW_IDENTITY& id = g.AppId;
  std::memset(&id, 0, sizeof id);
  id.Id = 0;
  id.Version.MajorNum = 1;
  id.Version.MinorNum = 0;
  id.Version.Language = TWLG_USERLOCALE;
  id.Version.Country = TWCY_USA;
  CopyStr32(id.Version.Info, " ");
  CopyStr32(id.Manufacturer, " ");
  CopyStr32(id.ProductFamily, " ");
  CopyStr32(id.ProductName, " ");
  id.ProtocolMajor = TWON_PROTOCOLMAJOR;
  id.ProtocolMinor = TWON_PROTOCOLMINOR;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  g.dsm2 = false;
  g.entry = TW_ENTRYPOINT{};
  g.callbackRegistered = false;
  g.enabling = false;

  g.fWindowList.reset();
  g.NativePixelFormat = false;
  g.ReceivedRect = TQXTWRect{INT32_MAX, INT32_MAX, 0, 0};
}

void QXTW_SetAppIdentity(tgrec& g) {
  if (!g.TWParams) return;
  const TQXTwainParams& p = *g.TWParams;
  // At most 32 characters each, and the last byte of the field stays zero.
  CopyStr32(g.AppId.Version.Info, p.AppVersionInfo());
  CopyStr32(g.AppId.Manufacturer, p.AppManufacturer());
  CopyStr32(g.AppId.ProductFamily, p.AppProductFamily());
  CopyStr32(g.AppId.ProductName, p.AppProductName());
  g.AppId.Version.Language = p.Language();
  g.AppId.Version.Country = p.Country();
}

// ---------------------------------------------------------------------------
// Triplets and errors
// ---------------------------------------------------------------------------
bool QXTW_Mgr(tgrec& g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  return Triplet(g, Destination::Manager, DG, DAT, MSG, pData, true);
}

bool QXTW_DS(tgrec& g, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData) {
  return Triplet(g, Destination::Source, DG, DAT, MSG, pData, true);
}

TW_UINT16 QXTW_ConditionCode(tgrec& g) {
  // The status request itself never reaches LastError: a failing status
  // must not hide the failure it was asked about.
  if (g.conditionKnown) return g.lastCondition;
  TW_STATUS status{};
  bool ok;
  if (QXTW_StateAllows(twopSourceStatus, g.nState))
    ok = Triplet(g, Destination::Source, DG_CONTROL, DAT_STATUS, MSG_GET, &status, false);
  else if (QXTW_StateAllows(twopManagerStatus, g.nState))
    ok = Triplet(g, Destination::Manager, DG_CONTROL, DAT_STATUS, MSG_GET, &status, false);
  else
    return TWCC_SEQERROR;
  // Remembered until the next triplet: the status is cleared once reported.
  g.lastCondition = ok ? status.ConditionCode : TWCC_BUMMER;
  g.conditionKnown = true;
  return g.lastCondition;
}

void QXTW_SetErrorDetail(tgrec& g, ErrorDetail detail) {
  if (g.nErrDetail != ED_NONE) return;  // the first failure of a session wins
  g.nErrDetail = detail;
  if (detail >= ED_CAP_GET && detail <= ED_DS_FAILURE) {
    const TW_UINT16 rc = g.rc;
    g.nErrRC = rc;
    g.nErrCC = QXTW_ConditionCode(g);
    g.rc = rc;
  } else {
    g.nErrRC = 0;
    g.nErrCC = 0;
  }
}

// ---------------------------------------------------------------------------
// The DSM library
// ---------------------------------------------------------------------------
bool QXTW_LoadSourceManager(tgrec& g) {
  QXTW_WriteLog("QXTW_LoadSourceManager");
  if (!QXTW_CheckState(g, twopLoadManager, "QXTW_LoadSourceManager")) return true;
  TQXTwainShared* shared = g.PTwainShared;
  if (shared && shared->hDSMLib) {
    g.hDSMLib = shared->hDSMLib;
    g.DSM_Entry = shared->DSM_Entry;
    g.nState = twsManagerLoaded;
    ++shared->users;
    g.usesShared = true;
    QXTW_WriteLog("QXTW_LoadSourceManager : already loaded");
    // A session of these parameters that could not be closed goes first:
    // its source may accept no second connection.
    QXTW_CloseLeftSession(*shared);
    return true;
  }

  std::string path = qx::GetSystemDirectory();
  if (!path.empty() && path.back() != '/') path += '/';
  path += QX_TWAIN_DSM_LIBRARY;

  g.hDSMLib = nullptr;
  g.DSM_Entry = nullptr;
  std::string failure;
  if (qx::FileExists(path)) {
    qx::FpuMaskGuard fpu;  // a library's initialisers must not change our FPU settings
    g.hDSMLib = qx::LoadLibrary(path);
    if (!g.hDSMLib) failure = qx::LastLoadError();
  } else {
    failure = "no " + path;
  }
  if (g.hDSMLib) {
    QXTW_WriteLog("QXTW_LoadSourceManager : Load OK");
    g.DSM_Entry = reinterpret_cast<DSMENTRYPROC>(qx::GetProcAddress(g.hDSMLib, QX_TWAIN_DSM_ENTRY));
    if (g.DSM_Entry) {
      g.nState = twsManagerLoaded;
    } else {
      failure = std::string("no ") + QX_TWAIN_DSM_ENTRY + " in " + path;
      qx::FreeLibrary(g.hDSMLib);
      g.hDSMLib = nullptr;
    }
  }
  if (!failure.empty()) QXTW_Log("QXTW_LoadSourceManager : FAILED! %s", failure.c_str());
  if (shared) {
    shared->hDSMLib = g.hDSMLib;
    shared->DSM_Entry = g.DSM_Entry;
    if (g.hDSMLib) {
      ++shared->users;
      g.usesShared = true;
    }
  }
  return g.nState >= twsManagerLoaded;
}

namespace {

// The session gives back its use of the shared library.
void LetGoOfShared(tgrec& g) {
  if (g.usesShared && g.PTwainShared && g.PTwainShared->users > 0) --g.PTwainShared->users;
  g.usesShared = false;
}

// A deferred release is over once the library and the proxy window are gone.
void EndDeferredRelease(TQXTwainShared& shared) {
  if (!shared.hDSMLib && !shared.hproxy) shared.releaseDeferred = false;
}

}  // namespace

bool QXTW_UnloadSourceManager(tgrec& g, bool release) {
  QXTW_WriteLog("QXTW_UnloadSourceManager");
  TQXTwainShared* shared = g.PTwainShared;
  const qx::HMODULE parked = shared ? shared->hDSMLib : nullptr;
  // Without a shared record nothing can be parked: the library goes. A
  // release asked for while another session used it is carried out now.
  const bool freeIt = (release || !shared || shared->releaseDeferred) && (parked || g.hDSMLib);
  if (freeIt) {
    // A library whose DSM is still open is not pulled from under it.
    if (!QXTW_CheckState(g, twopReleaseManager, "QXTW_UnloadSourceManager")) return false;
    LetGoOfShared(g);
    if (shared && shared->users > 0) {
      // Another session of these parameters still calls into it: the last
      // one to let go frees it.
      shared->releaseDeferred = true;
      QXTW_WriteLog("QXTW_UnloadSourceManager : still in use, unloaded by the last session");
    } else {
      qx::FreeLibrary(g.hDSMLib ? g.hDSMLib : parked);
      if (shared) {
        shared->hDSMLib = nullptr;
        shared->DSM_Entry = nullptr;
        EndDeferredRelease(*shared);
      }
      QXTW_WriteLog("QXTW_UnloadSourceManager : Unload OK");
    }
    g.hDSMLib = nullptr;
    g.DSM_Entry = nullptr;
    g.nState = twsPreSession;
  } else if (QXTW_StateAllows(twopForgetManager, g.nState)) {
    LetGoOfShared(g);
    g.hDSMLib = nullptr;
    g.DSM_Entry = nullptr;
    g.nState = twsPreSession;
    QXTW_WriteLog("QXTW_UnloadSourceManager not Unloaded, for future uses");
  }
  return g.nState == twsPreSession;
}

// ---------------------------------------------------------------------------
// The proxy window
// ---------------------------------------------------------------------------
qx::HWND CreateProxyWindow(tgrec& g) {
  QXTW_WriteLog("CreateProxyWindow");
  TQXTwainShared* shared = g.PTwainShared;
  if (g.ownProxy && qx::IsWindow(g.ownProxy)) {
    QXTW_WriteLog("CreateProxyWindow : already created");
    return g.ownProxy;
  }
  if (shared && shared->hproxy) {
    if (!qx::IsWindow(shared->hproxy)) {
      shared->hproxy = nullptr;  // destroyed behind our back: make a new one
    } else if (qx::GetWindowThreadId(shared->hproxy) == qx::GetCurrentThreadId()) {
      QXTW_WriteLog("CreateProxyWindow : already created");
      return shared->hproxy;
    }
  }
  const qx::HWND h = qx::CreateWindowEx("STATIC", "Acquire Proxy", qx::WS_POPUP | kWsBorder | kWsSysMenu,
                                        g.callwnd);
  qx::ProcessMessages();
  // The parked window belongs to this thread's queue; a session on another
  // thread keeps a window of its own, or the source's messages would go to a
  // queue nobody pumps.
  if (shared && !shared->hproxy)
    shared->hproxy = h;
  else
    g.ownProxy = h;
  QXTW_WriteLog("CreateProxyWindow : created");
  return h;
}

void DestroyProxyWindow(tgrec& g, bool release) {
  QXTW_WriteLog("DestroyProxyWindow");
  if (g.ownProxy) {
    if (qx::IsWindow(g.ownProxy)) qx::DestroyWindow(g.ownProxy);
    g.ownProxy = nullptr;
    QXTW_WriteLog("DestroyProxyWindow : destroyed");
    return;
  }
  TQXTwainShared* shared = g.PTwainShared;
  // A release deferred while other sessions used the parameters' resources
  // is carried out by the last of them.
  if (release || (shared && shared->releaseDeferred && shared->users == 0)) {
    if (shared && shared->hproxy) {
      if (qx::IsWindow(shared->hproxy)) qx::DestroyWindow(shared->hproxy);
      shared->hproxy = nullptr;
      EndDeferredRelease(*shared);
    }
    QXTW_WriteLog("DestroyProxyWindow : destroyed");
  } else {
    QXTW_WriteLog("DestroyProxyWindow : not destroyed, for future uses");
  }
}

// ---------------------------------------------------------------------------
// Opening and closing the DSM and the source
// ---------------------------------------------------------------------------
bool QXTW_OpenSourceManager(tgrec& g, qx::HWND parent) {
  QXTW_WriteLog("QXTW_OpenSourceManager");
  g.hwndSM = parent;
  if (QXTW_CheckState(g, twopOpenManager, "QXTW_OpenSourceManager") &&
      QXTW_Mgr(g, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &g.hwndSM)) {
    g.nState = twsManagerOpen;
    // A TWAIN 2 DSM says so in our identity and hands out its entry points;
    // without them the session stays with global memory.
    // Its sources' messages then come through a callback or DAT_EVENT, never
    // as window messages, whether or not it gives its entry points.
    g.dsm2 = (g.AppId.SupportedGroups & DF_DSM2) != 0;
    g.entry = TW_ENTRYPOINT{};
    if (g.dsm2) {
      TW_ENTRYPOINT entry{};
      entry.Size = sizeof entry;
      if (Triplet(g, Destination::Manager, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry, false) &&
          entry.DSM_MemAllocate && entry.DSM_MemFree && entry.DSM_MemLock && entry.DSM_MemUnlock) {
        g.entry = entry;
        QXTW_WriteLog("QXTW_OpenSourceManager : TWAIN 2 DSM, its memory functions in use");
      } else {
        QXTW_WriteLog("QXTW_OpenSourceManager : DF_DSM2 without entry points, global memory in use");
      }
    }
  }
  QXTW_WriteLog(g.nState >= twsManagerOpen ? "QXTW_OpenSourceManager : Ok"
                                           : "QXTW_OpenSourceManager : FAILED!");
  return g.nState >= twsManagerOpen;
}

bool QXTW_CloseSourceManager(tgrec& g, qx::HWND parent) {
  QXTW_WriteLog("QXTW_CloseSourceManager");
  QXTW_EmptyMessageQueue(g);
  g.rc = TWRC_SUCCESS;
  // The DSM closes only once its sources are closed; a refusal is tried
  // again.
  for (int attempt = 0; attempt < kCloseAttempts && QXTW_CheckState(g, twopCloseManager, "QXTW_CloseSourceManager");
       ++attempt) {
    qx::HWND p = parent;
    if (QXTW_Mgr(g, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &p)) {
      g.nState = twsManagerLoaded;
      g.dsm2 = false;
      g.entry = TW_ENTRYPOINT{};
    }
  }
  QXTW_WriteLog(g.nState <= twsManagerLoaded ? "QXTW_CloseSourceManager : Ok"
                                             : "QXTW_CloseSourceManager : FAILED!");
  return g.nState <= twsManagerLoaded;
}

bool QXTW_EnumerateSources(tgrec& g, std::vector<TW_IDENTITY>& sources) {
  sources.clear();
  alignas(4) TW_IDENTITY id{};
  QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
  for (int calls = 1;; ++calls) {
    if (g.rc == TWRC_ENDOFLIST) return true;
    // Any other failure ends the enumeration too, keeping what was read.
    if (g.rc != TWRC_SUCCESS) break;
    if (!Str32(id.ProductName).empty()) sources.push_back(id);
    if (calls >= kMaxIdentityCalls) break;
    std::memset(&id, 0, sizeof id);
    QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
  }
  return !sources.empty();
}

namespace {
// Asks a TWAIN 2 DSM to deliver the source's messages through our callback:
// DAT_CALLBACK2 first, DAT_CALLBACK when the DSM knows only that one. A DSM
// that takes neither leaves the session polling with DAT_EVENT.
void RegisterCallback(tgrec& g) {
  g.callbackRegistered = false;
  if (!g.dsm2) return;
  OpenCallbackQueue(g);
  TW_CALLBACK2 cb2{};
  cb2.CallBackProc = reinterpret_cast<TW_MEMREF>(&QXTW_SourceCallback);
  cb2.RefCon = 0;
  if (Triplet(g, Destination::Source, DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &cb2, false)) {
    g.callbackRegistered = true;
  } else {
    TW_CALLBACK cb{};
    cb.CallBackProc = reinterpret_cast<TW_MEMREF>(&QXTW_SourceCallback);
    cb.RefCon = 0;
    g.callbackRegistered =
        Triplet(g, Destination::Source, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &cb, false);
  }
  if (!g.callbackRegistered) CloseCallbackQueue(g);
  QXTW_WriteLog(g.callbackRegistered ? "QXTW_OpenSource : callback registered"
                                     : "QXTW_OpenSource : no callback, polling the source");
}

void StopPoller(tgrec& g) {
  if (!g.poller.joinable()) return;
  g.poller.request_stop();
  g.poller.join();
  g.poller = std::jthread();
}

// Ticks that make the session ask the source for its messages.
void StartPoller(tgrec& g, qx::HWND wake) {
  StopPoller(g);
  if (!wake) return;
  g.poller = std::jthread([wake](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::this_thread::sleep_for(kPollInterval);
      if (stop.stop_requested() || !qx::PostMessage(wake, kQXTWPollTick)) break;
    }
  });
}
}  // namespace

TW_UINT16 QXTW_SourceCallback(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                              TW_UINT16 MSG, TW_MEMREF pData) {
  // Runs on any thread, perhaps inside a triplet of the session itself: it
  // records the message and wakes the session, nothing more.
  try {
    if (!pOrigin) return TWRC_FAILURE;
    std::lock_guard lock(g_callbackMu);
    CallbackQueue* q = nullptr;
    for (CallbackQueue& c : CallbackQueues()) {
      if (c.sourceId != pOrigin->Id) continue;
      if (pDest && pDest->Id != 0 && c.appId != pDest->Id) continue;
      q = &c;
      break;
    }
    if (!q) return TWRC_FAILURE;
    q->messages.push_back(MSG);
    if (q->wake) qx::PostMessage(q->wake, kQXTWSourceWake, q->appId, static_cast<qx::LPARAM>(q->sourceId));
    return TWRC_SUCCESS;
  } catch (...) {
    return TWRC_FAILURE;
  }
}

bool QXTW_OpenSource(tgrec& g) {
  QXTW_WriteLog("QXTW_OpenSource");
  if (!QXTW_CheckState(g, twopOpenSource, "QXTW_OpenSource")) return false;

  std::string name;
  if (g.TWParams) {
    TQXTwainParams& p = *g.TWParams;
    // Reading the list through the parameters would start a session of its
    // own inside this one: read it with this session's DSM instead.
    if (!p.SourceListValid()) p.SetSourceListValid(QXTW_EnumerateSources(g, p.SourceListData()));
    const std::vector<TW_IDENTITY>& list = p.SourceListData();
    const int32_t index = p.SelectedSource();
    if (index >= 0 && static_cast<size_t>(index) < list.size()) name = Str32(list[static_cast<size_t>(index)].ProductName);
  }
  if (!name.empty()) {
    // Find the identity the DSM gives the source of that name. The search
    // ends at the end of the list, at any failure, or after a bound of
    // calls; without a match the zero identity opens the default source.
    alignas(4) TW_IDENTITY id{};
    bool found = false;
    bool more = QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
    for (int calls = 1; more; ++calls) {
      if (Str32(id.ProductName) == name) {
        found = true;
        break;
      }
      if (calls >= kMaxIdentityCalls) break;
      std::memset(&id, 0, sizeof id);
      more = QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id);
    }
    if (!found) std::memset(&id, 0, sizeof id);
    g.SourceId = id;
    QXTW_Log("Opening \"%s\"", Str32(g.SourceId.ProductName).c_str());
  } else {
    std::memset(&g.SourceId, 0, sizeof g.SourceId);
    QXTW_WriteLog("Opening default source");
  }

  if (QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &g.SourceId)) {
    g.nState = twsSourceOpen;
    RegisterCallback(g);
    QXTW_SetSourceSettings(g);
  } else {
    QXTW_SetErrorDetail(g, ED_DSM_FAILURE);
  }

  if (g.nState == twsSourceOpen) {
    QXTW_Log("Success opening name:\"%s\" ver:\"%s\" twain:%u.%u", Str32(g.SourceId.ProductName).c_str(),
             Str32(g.SourceId.Version.Info).c_str(), static_cast<unsigned>(g.SourceId.ProtocolMajor),
             static_cast<unsigned>(g.SourceId.ProtocolMinor));
    return true;
  }
  QXTW_WriteLog("QXTW_OpenSource : FAILED!");
  return false;
}

void QXTW_SetSourceSettings(tgrec& g) {
  if (!g.TWParams) return;
  const std::vector<uint8_t>& settings = g.TWParams->SourceSettings();
  if (settings.empty() || settings.size() > UINT32_MAX) return;
  TQXTWHandle block(g, settings.size());
  if (!block) return;
  {
    TQXTWLock lock(g, block.get());
    if (!lock) return;
    std::memcpy(lock.get(), settings.data(), settings.size());
  }
  TW_CUSTOMDSDATA data{};
  data.InfoLength = static_cast<TW_UINT32>(settings.size());
  data.hData = block.get();
  QXTW_DS(g, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data);
}

void QXTW_GetSourceSettings(tgrec& g) {
  TW_CUSTOMDSDATA data{};
  if (!QXTW_DS(g, DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data)) return;
  // The block is ours after a successful answer, whatever it holds.
  TQXTWHandle block(g, data.hData);
  if (!g.TWParams || data.InfoLength == 0 || !block) return;
  TQXTWLock lock(g, block.get());
  if (!lock || lock.size() < data.InfoLength) return;
  const auto* bytes = static_cast<const uint8_t*>(lock.get());
  g.TWParams->SourceSettings().assign(bytes, bytes + data.InfoLength);
}

bool QXTW_EnableSource(tgrec& g, qx::HWND parent) {
  QXTW_WriteLog("QXTW_EnableSource");
  if (!QXTW_CheckState(g, twopEnableSource, "QXTW_EnableSource")) return false;

  g.twUI.ShowUI = g.TWParams && g.TWParams->VisibleDialog() ? 0xFFFF : 0;
  g.twUI.hParent = parent;
  g.twUI.ModalUI = g.modal ? 0xFFFF : 0;

  // The other windows of the program stay disabled while the source works.
  QXTW_EnableWindowList(g);
  g.fWindowList = std::make_unique<std::vector<qx::HWND>>(qx::DisableTaskWindows(qx::GetActiveWindow()));

  QXTW_Log("QXTW_EnableSource : ShowUI=%u hParent=%llu ModalUI=%u", static_cast<unsigned>(g.twUI.ShowUI),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(parent)),
           static_cast<unsigned>(g.twUI.ModalUI));
  // The callback may deliver during the enable, on this thread or another:
  // it finds the window to wake, and the hook leaves what it brings for
  // after the enable.
  g.wakewnd = parent;
  if (g.callbackRegistered) SetCallbackWindow(g, nullptr);
  g.enabling = true;
  if (g.uionly) {
    QXTW_WriteLog("QXTW_EnableSource : UIOnly");
    QXTW_DS(g, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &g.twUI);
  } else {
    QXTW_WriteLog("QXTW_EnableSource : Scanning");
    QXTW_DS(g, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &g.twUI);
  }
  g.enabling = false;
  // Anything but a failure or a cancel enables, TWRC_CHECKSTATUS included.
  if (g.rc == TWRC_FAILURE || g.rc == TWRC_CANCEL)
    QXTW_SetErrorDetail(g, ED_DS_FAILURE);
  else
    g.nState = twsSourceEnabled;
  if (g.nState == twsSourceEnabled) {
    if (g.callbackRegistered)
      SetCallbackWindow(g, parent);  // wakes at once for what came during the enable
    else if (g.dsm2)
      StartPoller(g, parent);
  }

  QXTW_WriteLog(g.nState == twsSourceEnabled ? "QXTW_EnableSource : Ok" : "QXTW_EnableSource : FAILED!");
  return g.nState == twsSourceEnabled;
}

void QXTW_EnableWindowList(tgrec& g) {
  if (g.fWindowList) qx::EnableTaskWindows(*g.fWindowList);
  g.fWindowList.reset();
}

namespace {
// Marks the close steps as running for its lifetime.
class Closing {
 public:
  explicit Closing(tgrec& g) : g_(g), was_(g.closing) { g.closing = true; }
  ~Closing() { g_.closing = was_; }
  Closing(const Closing&) = delete;
  Closing& operator=(const Closing&) = delete;

 private:
  tgrec& g_;
  bool was_;
};
}  // namespace

bool QXTW_DisableSource(tgrec& g) {
  QXTW_WriteLog("QXTW_DisableSource");
  Closing closing(g);
  g.breakmodalloop = true;
  // A source disables only in state 5: its pending transfers end first.
  if (g.nState > twsSourceEnabled) QXTW_AbortAllPendingXfers(g);
  // The source counts as disabled only when it says so; a refusal is tried
  // again.
  for (int attempt = 0; attempt < kCloseAttempts && QXTW_StateAllows(twopDisableSource, g.nState); ++attempt)
    if (QXTW_DS(g, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &g.twUI)) g.nState = twsSourceOpen;
  if (g.nState <= twsSourceOpen) StopPoller(g);
  QXTW_EnableWindowList(g);
  QXTW_EmptyMessageQueue(g);
  QXTW_WriteLog(g.nState <= twsSourceOpen ? "QXTW_DisableSource : Ok" : "QXTW_DisableSource : FAILED!");
  return g.nState <= twsSourceOpen;
}

bool QXTW_CloseSource(tgrec& g) {
  QXTW_WriteLog("QXTW_CloseSource");
  g.breakmodalloop = true;
  g.rc = TWRC_SUCCESS;
  if (g.nState >= twsSourceEnabled) QXTW_DisableSource(g);
  for (int attempt = 0; attempt < kCloseAttempts && QXTW_StateAllows(twopCloseSource, g.nState); ++attempt)
    if (QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &g.SourceId)) g.nState = twsManagerOpen;
  if (g.nState <= twsManagerOpen) {
    StopPoller(g);
    CloseCallbackQueue(g);
    g.callbackRegistered = false;
  }
  QXTW_WriteLog(g.nState <= twsManagerOpen ? "QXTW_CloseSource : Ok" : "QXTW_CloseSource : FAILED!");
  return g.nState <= twsManagerOpen;
}

bool QXTW_AbortAllPendingXfers(tgrec& g) {
  QXTW_WriteLog("QXTW_AbortAllPendingXfers");
  g.breakmodalloop = true;
  // The state changes only by what the source answers. State 6 drops the
  // batch with MSG_RESET; state 7 ends its image with MSG_ENDXFER, and so
  // does state 6 when the source refuses the reset, one image at a time.
  // A refused request is sent again.
  for (int round = 0; round < kMaxEndTransferRounds && g.nState > twsSourceEnabled; ++round) {
    if (QXTW_StateAllows(twopResetTransfers, g.nState) &&
        QXTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &g.pendingXfers)) {
      g.nState = twsSourceEnabled;
      break;
    }
    if (QXTW_StateAllows(twopEndTransfer, g.nState) &&
        QXTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g.pendingXfers))
      g.nState = g.pendingXfers.Count != 0 ? twsTransferReady : twsSourceEnabled;
  }
  QXTW_EmptyMessageQueue(g);
  QXTW_WriteLog(g.nState <= twsSourceEnabled ? "QXTW_AbortAllPendingXfers : Ok"
                                             : "QXTW_AbortAllPendingXfers : FAILED!");
  return g.nState <= twsSourceEnabled;
}

// ---------------------------------------------------------------------------
// Ending a session
// ---------------------------------------------------------------------------
namespace {

// Hands a session whose source or DSM would not close to the shared record,
// with its use of the library. The record counts state 1 afterwards.
void KeepOpenSession(tgrec& g) {
  TQXTwainShared* shared = g.PTwainShared;
  if (!shared || !g.usesShared) {
    QXTW_Log("QXTW_EndSession : left open in state %d, nowhere to keep it", static_cast<int>(g.nState));
    return;
  }
  TQXTwainOpenSession left;
  left.nState = g.nState;
  left.AppId = g.AppId;
  left.SourceId = g.SourceId;
  left.twUI = g.twUI;
  left.hwndSM = g.hwndSM;
  shared->leftOpen.push_back(left);
  QXTW_Log("QXTW_EndSession : left open in state %d, closed by the next session", static_cast<int>(g.nState));
  g.leftOpenIn = g.nState;
  g.usesShared = false;
  g.hDSMLib = nullptr;
  g.DSM_Entry = nullptr;
  g.nState = twsPreSession;
}

}  // namespace

bool QXTW_EndSession(tgrec& g, qx::HWND parent, bool release) {
  QXTW_WriteLog("QXTW_EndSession");
  QXTW_DisableSource(g);
  QXTW_CloseSource(g);
  QXTW_CloseSourceManager(g, parent);
  const bool closed = g.nState <= twsManagerLoaded;
  // Nothing wakes this record any more, whatever stayed open.
  StopPoller(g);
  CloseCallbackQueue(g);
  g.callbackRegistered = false;
  if (!closed) KeepOpenSession(g);
  QXTW_UnloadSourceManager(g, release);
  return closed;
}

bool QXTW_CloseLeftSession(TQXTwainShared& shared) {
  if (shared.leftOpen.empty()) return true;
  QXTW_WriteLog("QXTW_CloseLeftSession");
  // Taken out while they close: the drains below run application code,
  // which may start another session of the same parameters.
  std::vector<TQXTwainOpenSession> sessions = std::move(shared.leftOpen);
  shared.leftOpen.clear();
  std::vector<TQXTwainOpenSession> still;
  for (const TQXTwainOpenSession& left : sessions) {
    tgrec h;
    QXTW_InitSession(h);
    h.nState = left.nState;
    h.AppId = left.AppId;
    h.SourceId = left.SourceId;
    h.twUI = left.twUI;
    h.hwndSM = left.hwndSM;
    h.hDSMLib = shared.hDSMLib;
    h.DSM_Entry = shared.DSM_Entry;
    h.modal = true;
    QXTW_DisableSource(h);
    QXTW_CloseSource(h);
    QXTW_CloseSourceManager(h, h.hwndSM);
    if (h.nState <= twsManagerLoaded) {
      if (shared.users > 0) --shared.users;
      continue;
    }
    TQXTwainOpenSession again = left;
    again.nState = h.nState;
    still.push_back(again);
  }
  for (const TQXTwainOpenSession& left : still) shared.leftOpen.push_back(left);
  QXTW_WriteLog(still.empty() ? "QXTW_CloseLeftSession : Ok" : "QXTW_CloseLeftSession : FAILED!");
  return shared.leftOpen.empty();
}

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
namespace {

// Closes a modeless session: freeing its message window runs the close
// procedure, which frees the record. Nothing of `g` is touched afterwards.
void CloseModelessSession(tgrec& g) {
  std::unique_ptr<TQXProxyWinBase> win = std::move(g.ProxyWin);
  win.reset();
}

void RunTransfer(tgrec& g) {
  const TQXTWTransferRoutines routines = QXTW_GetTransferRoutines();
  const std::function<void(tgrec&)>& routine = g.gmulti ? routines.XferReadyMulti : routines.XferReady;
  if (!routine) {
    QXTW_WriteLog("QXTW_MessageHook : no transfer routine, ending the transfers");
    QXTW_AbortAllPendingXfers(g);
    return;
  }
  bool raised = false;
  try {
    routine(g);
  } catch (const std::exception& e) {
    QXTW_Log("QXTW_MessageHook : transfer raised %s", e.what());
    raised = true;
  } catch (...) {
    QXTW_WriteLog("QXTW_MessageHook : transfer raised");
    raised = true;
  }
  if (raised) {
    // A transfer that broke off counts as failed: its pending transfers are
    // ended, so that the source can be disabled.
    g.fAborting = true;
    QXTW_AbortAllPendingXfers(g);
  }
}

}  // namespace

namespace {

// Acts on one message of the source, whichever route brought it. True when
// a modeless session was closed (and `g` freed) inside.
bool HandleSourceMessage(tgrec& g, TW_UINT16 twMessage, bool wasModal) {
  switch (twMessage) {
    case MSG_NULL:
      QXTW_WriteLog("QXTW_MessageHook : MSG_NULL");
      break;
    case MSG_XFERREADY:
      // A second notice that arrives while the transfer runs is ignored.
      if (!g.sending) {
        g.sending = true;
        g.nState = twsTransferReady;
        RunTransfer(g);
        if (g.fAborting) QXTW_DisableSource(g);
        g.sending = false;
        QXTW_WriteLog("QXTW_MessageHook : processed MSG_XFERREADY");
        if (!wasModal && g.closeRequested) {
          CloseModelessSession(g);
          return true;
        }
      }
      break;
    case MSG_CLOSEDSREQ:
    case MSG_CLOSEDSOK:
      if (twMessage == MSG_CLOSEDSREQ) {
        QXTW_WriteLog("QXTW_MessageHook : processed MSG_CLOSEDSREQ");
      } else {
        QXTW_WriteLog("QXTW_MessageHook : processed MSG_CLOSEDSOK");
        g.closedsok = true;
      }
      QXTW_DisableSource(g);
      if (twMessage == MSG_CLOSEDSOK) QXTW_GetSourceSettings(g);
      if (!wasModal) {
        // Inside a transfer the record is still in use: close afterwards.
        if (g.sending) {
          g.closeRequested = true;
        } else {
          CloseModelessSession(g);
          return true;
        }
      }
      break;
    default:
      break;
  }
  return false;
}

// The messages the callback queued for this session, one at a time: each
// may change the state or close the session.
bool HandleCallbackMessages(tgrec& g, bool wasModal) {
  while (QXTW_StateAllows(twopProcessEvent, g.nState)) {
    const std::optional<TW_UINT16> m = TakeCallbackMessage(g);
    if (!m) break;
    QXTW_Log("QXTW_MessageHook : callback msg=$%.4x", static_cast<unsigned>(*m));
    if (HandleSourceMessage(g, *m, wasModal)) return true;
  }
  return false;
}

}  // namespace

bool QXTW_MessageHook(tgrec& g, qx::MSG* msg) {
  QXTW_WriteLog("QXTW_MessageHook");
  const bool wasModal = g.modal;  // read first: the hook may free the record
  if (msg && msg->message == kQXTWSourceWake) {
    // Another session's wake is not ours to take.
    if (msg->wParam != g.AppId.Id || msg->lParam != static_cast<qx::LPARAM>(g.SourceId.Id)) return false;
    // During the enable the messages wait: the enable wakes again after it.
    if (g.enabling || !g.callbackRegistered) return true;
    if (!HandleCallbackMessages(g, wasModal) && wasModal) QXTW_WriteLog("QXTW_MessageHook : end");
    return true;
  }
  bool result = false;
  if (QXTW_CheckState(g, twopProcessEvent, "QXTW_MessageHook")) {
    // With a callback the source's messages take that route only.
    if (g.callbackRegistered) return false;
    QXTW_WriteLog("QXTW_MessageHook : state>=5");
    TW_EVENT event{};
    event.pEvent = msg;
    event.TWMessage = MSG_NULL;
    QXTW_DS(g, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    if (g.rc == TWRC_FAILURE || g.rc == TWRC_CANCEL) {
      // The source may have lost the notification this message carried, and
      // nothing says it will send another: the session ends here.
      QXTW_WriteLog("QXTW_MessageHook : the source failed to process the event, the session ends");
      g.sourceLost = true;
      if (g.sending || g.closing) {
        // Whatever runs now ends the session on its way out.
        g.fAborting = true;
        if (!wasModal) g.closeRequested = true;
        return false;
      }
      QXTW_DisableSource(g);
      if (!wasModal) {
        CloseModelessSession(g);
        return false;
      }
      QXTW_WriteLog("QXTW_MessageHook : end");
      return false;
    }
    QXTW_Log("QXTW_MessageHook : event.msg=$%.4x", static_cast<unsigned>(event.TWMessage));
    // A poll tick is ours whatever the source says about it.
    result = g.rc == TWRC_DSEVENT || (msg && msg->message == kQXTWPollTick);
    if (HandleSourceMessage(g, event.TWMessage, wasModal)) return result;
  }
  if (wasModal) QXTW_WriteLog("QXTW_MessageHook : end");
  return result;
}

void QXTW_EmptyMessageQueue(tgrec& g) {
  QXTW_WriteLog("QXTW_EmptyMessageQueue");
  for (int n = 0; n < kMaxDrainedMessages; ++n) {
    qx::MSG m;
    if (!qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) break;
    if (m.message == qx::WM_QUIT) {
      // The quit request belongs to the program's own loop.
      qx::PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (!QXTW_MessageHook(g, &m)) {
      qx::TranslateMessage(&m);
      try {
        qx::DispatchMessage(&m);
      } catch (...) {
        // Application code run from the drain does not unwind the session.
      }
    }
  }
  QXTW_WriteLog("QXTW_EmptyMessageQueue : end");
}

void QXTW_ModalEventLoop(tgrec& g) {
  QXTW_WriteLog("QXTW_ModalEventLoop");
  g.breakmodalloop = false;
  while (QXTW_StateAllows(twopModalLoop, g.nState) && !g.transferdone && !g.breakmodalloop) {
    qx::MSG m;
    if (qx::GetMessage(&m, nullptr, 0, 0) == 0) {
      // WM_QUIT ends the loop and goes back to the queue, so that the
      // program's own loop still sees it once the session is closed.
      qx::PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    QXTW_Log("QXTW_ModalEventLoop : event.msg=$%.4x", static_cast<unsigned>(m.message));
    if (!QXTW_MessageHook(g, &m)) {
      qx::TranslateMessage(&m);
      try {
        qx::DispatchMessage(&m);
      } catch (...) {
        // Exceptions of application code dispatched from here are swallowed.
      }
    }
  }
  g.breakmodalloop = false;
  QXTW_WriteLog("QXTW_ModalEventLoop : end");
}

// ---------------------------------------------------------------------------
// Re-entrancy
// ---------------------------------------------------------------------------
bool QXTW_IsInsideTwain() { return QXGlobalSettings().IsInsideTwain.load(); }

TQXTwainOperationGuard::TQXTwainOperationGuard() {
  actwnd_ = qx::GetActiveWindow();
  acquired_ = !QXGlobalSettings().IsInsideTwain.exchange(true);
}

TQXTwainOperationGuard::~TQXTwainOperationGuard() {
  if (!acquired_) return;
  if (actwnd_ && qx::IsWindow(actwnd_)) qx::SetActiveWindow(actwnd_);
  QXGlobalSettings().IsInsideTwain.store(false);
}
