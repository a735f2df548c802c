#include "twain/entrypoints.h"

#include <cstdint>
#include <cstring>
#include <exception>

#include "imaging/globalsettings.h"
#include "platform/messages.h"
#include "twain/capabilities.h"
#include "twain/transfer.h"
#include "twain/twainlog.h"

namespace {

bool Release() { return QXGlobalSettings().ReleaseTwainResources; }

TQXTWTransferMode ModeOf(const TQXTwainParams& p) {
  if (p.FileTransfer()) return tmFile;
  return p.BufferedTransfer() ? tmBuffered : tmNative;
}

// The close steps of a modal session, in reverse order of opening. Each
// step tolerates the state it finds, so they also undo a partial open.
void CloseModal(tgrec& g, qx::HWND proxy) {
  const bool release = Release();
  QXTW_EndSession(g, proxy, release);
  DestroyProxyWindow(g, release);
}

// Closes a modeless session and frees its record; then tells the owner.
void CloseModeless(pgrec& g) {
  QXTW_WriteLog("_QXTWAINAcquireClose : begin");
  if (g) {
    // A modeless session always frees the library and the parked handle.
    QXTW_EndSession(*g, g->hwndSM, true);
    QXTW_EnableWindowList(*g);
    const TQXTWCloseCallBack callback = g->fclosecallback;
    delete g;
    g = nullptr;
    if (callback) callback();
  }
  QXTW_WriteLog("_QXTWAINAcquireClose : end");
}

// Frees the message window that the record owns, which closes the session
// and frees the record.
void FreeProxyWin(tgrec& g) {
  std::unique_ptr<TQXProxyWinBase> win = std::move(g.ProxyWin);
  win.reset();
}

std::string ProductName(const TW_IDENTITY& id) {
  return std::string(id.ProductName, strnlen(id.ProductName, sizeof id.ProductName));
}

}  // namespace

// ---------------------------------------------------------------------------
// Modal acquisition
// ---------------------------------------------------------------------------
bool QXTW_Acquire(TQXBitmap* Bitmap, bool Multi, const TQXMultiCallBack& MultiCallBack,
                  TQXTwainParams& TWParams, TIOParams* IOParams, TProgressRec* Progress,
                  TQXTwainShared* TwainShared, qx::HWND CallWnd, bool NativePixelFormat) {
  // Both refuse themselves while another TWAIN operation runs.
  if (!TWParams.SourceListValid()) TWParams.FillSourceList();
  if (!TWParams.CapabilitiesValid()) TWParams.GetFromScanner();

  TQXTwainOperationGuard guard;
  if (!guard.Acquired()) return false;
  QXTW_InstallTransferRoutines();

  tgrec g;
  QXTW_InitSession(g);
  guard.SetActiveWindowToRestore(g.actwnd);
  // Declared after the guard, so it runs first on the way out: the windows
  // disabled for the source come back before the active one is re-activated.
  struct WindowsBack {
    tgrec& g;
    ~WindowsBack() { QXTW_EnableWindowList(g); }
  } windowsBack{g};

  g.NativePixelFormat = NativePixelFormat;
  g.callwnd = CallWnd;
  g.PTwainShared = TwainShared;
  g.modal = true;
  g.transferdone = false;
  g.closedsok = false;
  g.uionly = TWParams.ShowSettingsOnly();
  g.gmulti = Multi;
  g.TWParams = &TWParams;
  QXTW_WriteLog("QXTW_Acquire");
  g.IOParams = IOParams;
  g.IOParamsOfCaller = IOParams;
  g.fBitmap = Bitmap;

  if (TWParams.CompatibilityMode()) TWParams.SetFileTransfer(true);
  g.TransferMode = ModeOf(TWParams);
  g.MultiCallBack = MultiCallBack;
  g.Progress = Progress;
  QXTW_SetAppIdentity(g);
  g.nErrDetail = ED_NONE;

  const bool release = Release();
  const qx::HWND proxy = CreateProxyWindow(g);
  g.proxywnd = proxy;

  try {
    if (!QXTW_LoadSourceManager(g)) {
      DestroyProxyWindow(g, release);
      QXTW_WriteLog("QXTW_Acquire : end");
      return false;
    }
    // Every other failed open step undoes what was opened.
    if (!QXTW_OpenSourceManager(g, proxy) || !QXTW_OpenSource(g) || !QXTW_SetCapabilities(g) ||
        !QXTW_EnableSource(g, proxy)) {
      CloseModal(g, proxy);
      QXTW_WriteLog("QXTW_Acquire : end");
      return false;
    }

    qx::EnableWindow(proxy, false);
    try {
      QXTW_ModalEventLoop(g);
    } catch (...) {
      qx::EnableWindow(proxy, true);
      throw;
    }
    qx::EnableWindow(proxy, true);
    CloseModal(g, proxy);
  } catch (...) {
    // An exception of the engine itself still closes what was opened.
    QXTW_WriteLog("QXTW_Acquire : exception, closing");
    CloseModal(g, proxy);
    throw;
  }

  // Raw 1-bit samples follow the source's pixel flavour; only an image that
  // arrived in memory blocks carries them.
  if (Bitmap && g.transferdone && Bitmap->PixelFormat() == qx1g && g.BWToInvert && g.TransferMode == tmBuffered)
    Bitmap->InvertBits();

  // A session the source stopped talking in failed, whatever arrived before;
  // so did one that left the source open, unusable until it is closed.
  const bool result =
      (g.transferdone || (g.closedsok && g.uionly)) && !g.sourceLost && g.leftOpenIn < twsSourceOpen;
  QXTW_WriteLog("QXTW_Acquire : end");
  return result;
}

// ---------------------------------------------------------------------------
// Modeless acquisition
// ---------------------------------------------------------------------------
pgrec QXTWAINAcquireOpen(TQXTwainParams& TWParams, TQXTwainShared* TwainShared, TIOParams* IOParams,
                         bool NativePixelFormat, const TQXMultiCallBack& MultiCallBack,
                         const TQXTWCloseCallBack& CloseCallBack) {
  // As the modal entry: the settings sent are read through the parameters,
  // whose cache must hold the source's values first. Both refuse themselves
  // while another TWAIN operation runs.
  if (!TWParams.SourceListValid()) TWParams.FillSourceList();
  if (!TWParams.CapabilitiesValid()) TWParams.GetFromScanner();
  QXTW_InstallTransferRoutines();
  pgrec g = new tgrec();
  QXTW_InitSession(*g);
  g->transferdone = false;
  g->closedsok = false;
  g->TWParams = &TWParams;
  g->NativePixelFormat = NativePixelFormat;
  g->PTwainShared = TwainShared;
  g->modal = false;
  // The caller may free its parameters object once the open returns: the
  // session keeps no reference of its own to it.
  g->IOParams = IOParams;
  g->IOParamsOfCaller = nullptr;
  g->TransferMode = ModeOf(TWParams);
  g->MultiCallBack = MultiCallBack;
  g->Progress = nullptr;
  g->gmulti = true;
  g->fclosecallback = CloseCallBack;
  QXTW_SetAppIdentity(*g);
  g->nErrDetail = ED_NONE;

  auto* win = new TQXProxyWin(g);
  g->ProxyWin.reset(win);
  const qx::HWND h = win->handle;
  g->proxywnd = h;

  // Every failure frees the message window, which closes what is open
  // (each close step tolerates the state it finds), frees the library and
  // the record and calls the close callback.
  if (!QXTW_LoadSourceManager(*g) || !QXTW_OpenSourceManager(*g, h) || !QXTW_OpenSource(*g) ||
      !QXTW_SetCapabilities(*g) || !QXTW_EnableSource(*g, h)) {
    FreeProxyWin(*g);
    return nullptr;
  }
  g->IOParams = nullptr;
  QXTW_Log("QXTWAINAcquireOpen : result= %p", static_cast<void*>(g));
  return g;
}

void QXTWAINAcquireClose(pgrec grec) {
  QXTW_WriteLog("QXTWAINAcquireClose : begin");
  if (grec) {
    if (grec->sending) {
      // Called from the session's own image callback: the record is still
      // in use. The batch stops and the session closes right after it.
      grec->closeRequested = true;
    } else {
      FreeProxyWin(*grec);
    }
  }
  QXTW_WriteLog("QXTWAINAcquireClose : end");
}

// ---------------------------------------------------------------------------
// The message window
// ---------------------------------------------------------------------------
TQXProxyWin::TQXProxyWin(pgrec g) : grec(g) {
  handle = qx::AllocateHWnd([this, alive = std::weak_ptr<bool>(alive_)](qx::UINT msg, qx::WPARAM w, qx::LPARAM l) {
    const std::shared_ptr<bool> a = alive.lock();
    if (!a || !*a) return qx::LRESULT{0};
    TMessage m;
    m.Msg = msg;
    m.WParam = w;
    m.LParam = l;
    WndProc(m);
    return m.Result;  // a local: valid even when the object has gone
  });
}

TQXProxyWin::~TQXProxyWin() {
  *alive_ = false;
  const qx::HWND h = handle;
  CloseModeless(grec);
  grec = nullptr;
  handle = nullptr;
  if (h) qx::DeallocateHWnd(h);
}

void TQXProxyWin::WndProc(TMessage& Message) {
  const std::shared_ptr<bool> alive = alive_;
  const auto address = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(grec));
  if (grec)
    QXTW_Log("TQXProxyWin.WndProc. Msg=%.4x grec=%.4llx state=%d", static_cast<unsigned>(Message.Msg), address,
             static_cast<int>(grec->nState));
  else
    QXTW_Log("TQXProxyWin.WndProc. Msg=%.4x grec=%.4llx grec no assigned!", static_cast<unsigned>(Message.Msg),
             address);
  bool consumed = false;
  if (grec && grec->nState >= twsSourceEnabled) {
    qx::MSG msg;
    msg.hwnd = handle;
    msg.message = Message.Msg;
    msg.wParam = Message.WParam;
    msg.lParam = Message.LParam;
    consumed = QXTW_MessageHook(*grec, &msg);
    // The hook may have closed the session, and this object with it.
    if (!*alive) {
      Message.Result = 0;
      return;
    }
  }
  if (!consumed) Message.Result = qx::DefWindowProc(handle, Message.Msg, Message.WParam, Message.LParam);
}

// ---------------------------------------------------------------------------
// Source selection
// ---------------------------------------------------------------------------
bool QXTW_SelectSource(std::string& Name, TQXTwainShared* TwainShared, qx::HWND CallWnd) {
  bool result = false;
  TQXTwainOperationGuard guard;
  if (!guard.Acquired()) return false;

  tgrec g;
  QXTW_InitSession(g);
  guard.SetActiveWindowToRestore(g.actwnd);
  g.callwnd = CallWnd;
  g.PTwainShared = TwainShared;
  QXTW_WriteLog("QXTW_SelectSource");

  const bool release = Release();
  const bool ownParent = QXGlobalSettings().ModelessSelectTwainSource;
  const qx::HWND parent = ownParent ? CreateProxyWindow(g) : CallWnd;
  g.proxywnd = parent;

  if (QXTW_LoadSourceManager(g)) {
    if (!QXTW_OpenSourceManager(g, parent)) {
      QXTW_UnloadSourceManager(g, release);
      if (ownParent) DestroyProxyWindow(g, release);
      QXTW_WriteLog("QXTW_SelectSource : end");
      return false;
    }
    alignas(4) TW_IDENTITY id{};
    QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id);  // preselects the default source
    result = QXTW_Mgr(g, DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &id);
    Name = ProductName(id);
    QXTW_EndSession(g, parent, release);
  }
  if (ownParent) DestroyProxyWindow(g, release);
  QXTW_Log("QXTW_SelectSource : end, %s", result ? "chosen" : "not chosen");
  return result;
}
