// The operations of TQXTwainParams that reach the Data Source Manager: the
// source list, the selection of a source, the default source, the
// capability cache, the capability-support test and the release of the DSM.
//
// Each runs a short session of its own through the session layer, refuses
// to start while another TWAIN operation runs (IsInsideTwain), and closes
// everything it opened on every way out.
#include <algorithm>
#include <cstring>
#include <optional>

#include "acqbase/acquireowner.h"
#include "imaging/globalsettings.h"
#include "platform/globalmem.h"
#include "platform/strings.h"
#include "twain/capabilities.h"
#include "twain/handles.h"
#include "twain/session.h"
#include "twain/twainlog.h"
#include "twain/twainparams.h"

namespace {

// Trims blanks and control characters at both ends.
std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

void SelectTwainApiOfOwner(qx::TQXComponent* owner) {
  if (IQXAcquireOwner* o = AcquireOwnerOf(owner)) o->AcquireApiSelected(qxaTwain);
}

bool ReleaseResources() { return QXGlobalSettings().ReleaseTwainResources; }

// A short session of a TQXTwainParams: the operation guard, a record with
// this object's identity, shared handles and owner window, and the close
// steps in reverse order when it goes.
class ParamsSession {
 public:
  explicit ParamsSession(TQXTwainParams& p) : p_(p) {}
  ~ParamsSession() { Close(); }
  ParamsSession(const ParamsSession&) = delete;
  ParamsSession& operator=(const ParamsSession&) = delete;

  // False when another TWAIN operation is running.
  bool Begin() {
    if (!guard_.Acquired()) return false;
    QXTW_InitSession(g_);
    guard_.SetActiveWindowToRestore(g_.actwnd);
    g_.TWParams = &p_;
    g_.PTwainShared = &p_.TwainShared;
    g_.callwnd = OwnerWindowHandle(p_.Owner());
    g_.modal = true;
    QXTW_SetAppIdentity(g_);
    g_.nErrDetail = ED_NONE;
    begun_ = true;
    return true;
  }

  // Proxy window, DSM library, DSM open.
  bool OpenManager() {
    proxy_ = CreateProxyWindow(g_);
    g_.proxywnd = proxy_;
    return QXTW_LoadSourceManager(g_) && QXTW_OpenSourceManager(g_, proxy_);
  }

  bool OpenSource() { return OpenManager() && QXTW_OpenSource(g_); }

  // Undoes whatever was opened; the library and the proxy window are parked
  // or released as ReleaseTwainResources says.
  void Close() {
    if (!begun_ || closed_) return;
    closed_ = true;
    const bool release = ReleaseResources();
    QXTW_EndSession(g_, proxy_, release);
    if (proxy_ || g_.ownProxy) DestroyProxyWindow(g_, release);
    QXTW_EnableWindowList(g_);
  }

  tgrec& g() { return g_; }

 private:
  TQXTwainParams& p_;
  TQXTwainOperationGuard guard_;  // released after Close
  tgrec g_;
  qx::HWND proxy_ = nullptr;
  bool begun_ = false;
  bool closed_ = false;
};

// The twelve value lists of the cache, for saving and restoring what the
// caller changed.
std::vector<TQXListChanges*> ChangeSets(TQXTWSourceCaps& c) {
  return {&c.fXResolution.Changed, &c.fYResolution.Changed, &c.fXScaling.Changed, &c.fYScaling.Changed,
          &c.fPixelType.Changed,   &c.fBitDepth.Changed,    &c.fOrientation.Changed, &c.fContrast.Changed,
          &c.fBrightness.Changed,  &c.fStandardSize.Changed, &c.fThreshold.Changed, &c.fRotation.Changed};
}

// Reads every capability of the open source into the cache; a capability
// that cannot be read takes its neutral value.
void ReadCache(tgrec& g, TQXTWSourceCaps& c, bool compatibility) {
  auto fix32List = [&](TQXDoubleList& list, TW_UINT16 code, std::optional<double> fallback = std::nullopt) {
    if (GetFix32asDouble(g, list, code)) return;
    list.Clear();
    if (fallback) list.Add(*fallback);
  };
  auto uint16List = [&](TQXIntegerList& list, TW_UINT16 code, std::optional<int32_t> fallback = std::nullopt) {
    if (GetUINT16asInteger(g, list, code)) return;
    list.Clear();
    if (fallback) list.Add(*fallback);
  };
  auto oneFix32 = [&](double& field, TW_UINT16 code, double fallback) {
    if (!GetOneFIX32asDouble(g, field, code)) field = fallback;
  };
  auto oneBool = [&](bool& field, TW_UINT16 code, bool fallback) {
    if (!GetOneBoolCapability(g, field, code)) field = fallback;
  };

  fix32List(c.fXResolution, ICAP_XRESOLUTION);
  fix32List(c.fYResolution, ICAP_YRESOLUTION);
  if (compatibility) return;
  fix32List(c.fXScaling, ICAP_XSCALING, 1.0);
  fix32List(c.fYScaling, ICAP_YSCALING, 1.0);
  fix32List(c.fContrast, ICAP_CONTRAST);
  fix32List(c.fBrightness, ICAP_BRIGHTNESS);
  fix32List(c.fThreshold, ICAP_THRESHOLD);
  fix32List(c.fRotation, ICAP_ROTATION);
  uint16List(c.fPixelType, ICAP_PIXELTYPE);
  uint16List(c.fBitDepth, ICAP_BITDEPTH);
  oneFix32(c.fGamma, ICAP_GAMMA, 2.2);
  oneFix32(c.fPhysicalHeight, ICAP_PHYSICALHEIGHT, 0);
  oneFix32(c.fPhysicalWidth, ICAP_PHYSICALWIDTH, 0);
  oneBool(c.fFeederEnabled, CAP_FEEDERENABLED, false);
  oneBool(c.fAutoFeed, CAP_AUTOFEED, false);
  oneBool(c.fAutoDeskew, ICAP_AUTOMATICDESKEW, false);
  oneBool(c.fAutoBorderDetection, ICAP_AUTOMATICBORDERDETECTION, false);
  oneBool(c.fAutoBright, ICAP_AUTOBRIGHT, false);
  oneBool(c.fAutoRotate, ICAP_AUTOMATICROTATE, false);
  if (!GetOneINT32Capability(g, c.fAutoDiscardBlankPages, ICAP_AUTODISCARDBLANKPAGES))
    c.fAutoDiscardBlankPages = -2;
  {
    int32_t v = 0;
    // Ordinal v + 1; a value beyond the named filters is left undefined.
    c.fFilter = GetOneUINT16Capability(g, v, ICAP_FILTER) && v <= TWFT_BLACK ? static_cast<TQXTWFilter>(v + 1)
                                                                              : qxtwUndefined;
  }
  oneFix32(c.fHighlight, ICAP_HIGHLIGHT, -1.0);
  oneFix32(c.fShadow, ICAP_SHADOW, -1.0);
  oneBool(c.fAutoScan, CAP_AUTOSCAN, false);
  oneBool(c.fDeviceOnline, CAP_DEVICEONLINE, false);
  if (!GetOneINT16Capability(g, c.fAcceptedImages, CAP_XFERCOUNT)) c.fAcceptedImages = -2;
  oneBool(c.fFeederLoaded, CAP_FEEDERLOADED, false);
  oneBool(c.fPaperDetectable, CAP_PAPERDETECTABLE, false);
  oneBool(c.fDuplexEnabled, CAP_DUPLEXENABLED, false);
  {
    int32_t v = 0;
    c.fDuplexSupported = GetOneUINT16Capability(g, v, CAP_DUPLEX) && v != TWDX_NONE;
  }
  uint16List(c.fOrientation, ICAP_ORIENTATION, TWOR_ROT0);
  uint16List(c.fStandardSize, ICAP_SUPPORTEDSIZES);
  oneBool(c.fIndicators, CAP_INDICATORS, true);
}

// The capability read: read mode, or write-then-read mode (Update).
bool ReadCapabilities(TQXTwainParams& p, bool writeFirst, const char* caller) {
  QXTW_WriteLog(caller);
  if (!p.SourceListValid()) p.FillSourceList();
  ParamsSession s(p);
  if (!s.Begin()) {
    QXTW_Log("%s : another TWAIN operation is running", caller);
    return false;
  }
  tgrec& g = s.g();
  const bool compatibility = p.CompatibilityMode();
  if (compatibility) p.SetFileTransfer(true);
  g.TransferMode = p.FileTransfer() ? tmFile : p.BufferedTransfer() ? tmBuffered : tmNative;
  if (!s.OpenSource()) {
    s.Close();
    QXTW_Log("%s : FAILED!", caller);
    return false;
  }
  TQXTWSourceCaps& c = p.Caps();
  if (writeFirst) QXTW_SetCapabilities(g);

  const std::vector<TQXListChanges*> sets = ChangeSets(c);
  std::vector<TQXListChanges> saved;
  for (const TQXListChanges* set : sets) saved.push_back(*set);

  if (!compatibility) {
    // Every length of the settings is in inches.
    TQXIntegerList units;
    if (GetUINT16asInteger(g, units, ICAP_UNITS) && units.CurrentValue() != TWUN_INCHES)
      SetOneUINT16Capability(g, TWUN_INCHES, ICAP_UNITS);
  }
  ReadCache(g, c, compatibility);
  if (!compatibility) {
    if (c.fAcquireFrameEnabled) GetAcquireFrame(g, c.fAcquireFrame);
    for (size_t i = 0; i < sets.size(); ++i) {
      if (writeFirst)
        *sets[i] = saved[i];
      else
        sets[i]->Clear();
    }
  }
  const int unreadable = g.unreadableContainers;
  s.Close();
  if (unreadable > 0) {
    // The source answered, yet its containers could not be read: the
    // settings hold nothing of it.
    QXTW_Log("%s : FAILED! %d capability containers could not be read", caller, unreadable);
    return false;
  }
  QXTW_Log("%s : ok", caller);
  return true;
}

// Reads the installed sources into the list; false when the DSM could not be
// reached or answered nothing usable.
bool EnumerateSources(TQXTwainParams& p) {
  ParamsSession s(p);
  if (!s.Begin()) return false;
  p.SourceListData().clear();
  if (!s.OpenManager()) return false;
  const bool ok = QXTW_EnumerateSources(s.g(), p.SourceListData());
  s.Close();
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Source list
// ---------------------------------------------------------------------------
void TQXTwainParams::FillSourceList() {
  if (fSourceListValid) return;
  QXTW_WriteLog("FillSourceList");
  fSourceListData.clear();
  fSourceListValid = EnumerateSources(*this);
  if (fSourceListValid)
    QXTW_Log("FillSourceList : %d sources", static_cast<int>(fSourceListData.size()));
  else
    QXTW_WriteLog("FillSourceList : FAILED!");
}

int32_t TQXTwainParams::SourceCount() {
  FillSourceList();
  return static_cast<int32_t>(fSourceListData.size());
}

std::string TQXTwainParams::SourceName(int32_t Index) {
  FillSourceList();
  if (Index < 0 || Index >= static_cast<int32_t>(fSourceListData.size())) return {};
  return TwainIdentityProductName(fSourceListData[static_cast<size_t>(Index)]);
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------
void TQXTwainParams::SetSelectedSource(int32_t v) {
  SelectTwainApiOfOwner(fOwner);
  if (v == fSelectedSource) return;
  fSelectedSource = v;
  // Selecting a source opens it and reads its capabilities.
  fCapabilitiesValid = false;
  EnsureCapabilities();
}

int32_t TQXTwainParams::GetDefaultSource() {
  QXTW_WriteLog("GetDefaultSource");
  std::string name;
  {
    ParamsSession s(*this);
    if (s.Begin() && s.OpenManager()) {
      alignas(4) TW_IDENTITY id{};
      if (QXTW_Mgr(s.g(), DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &id)) name = TwainIdentityProductName(id);
    }
  }
  FillSourceList();
  const int32_t n = static_cast<int32_t>(fSourceListData.size());
  int32_t result = n == 0 ? -1 : 0;
  const std::string key = qx::UpperAscii(name);
  for (int32_t i = 0; i < n; ++i) {
    if (qx::UpperAscii(SourceName(i).substr(0, key.size())) == key) {
      result = i;
      break;
    }
  }
  QXTW_Log("GetDefaultSource : %d", static_cast<int>(result));
  return result;
}

bool TQXTwainParams::SelectSourceByName(const std::string& sn) {
  FillSourceList();
  const std::string S = qx::UpperAscii(sn);
  const int32_t n = static_cast<int32_t>(fSourceListData.size());
  int32_t chosen = -1;
  // Exact pass: trimmed names, ASCII case ignored.
  for (int32_t i = 0; i < n && chosen < 0; ++i)
    if (qx::UpperAscii(Trimmed(SourceName(i))) == S) chosen = i;
  // Prefix pass: the longest common prefix wins, the first among equals.
  if (chosen < 0) {
    size_t best = 0;
    for (int32_t i = 0; i < n; ++i) {
      const std::string T = qx::UpperAscii(Trimmed(SourceName(i)));
      const size_t a = std::min(T.size(), S.size());
      if (a > best && T.compare(0, a, S, 0, a) == 0) {
        chosen = i;
        best = a;
      }
    }
  }
  if (chosen < 0) return false;
  if (chosen != fSelectedSource) SetSelectedSource(chosen);
  SelectTwainApiOfOwner(fOwner);
  return true;
}

int32_t TQXTwainParams::SourceNameToIndex(const std::string& sName) {
  const int32_t n = SourceCount();
  const std::string key = qx::UpperAscii(sName);
  for (int32_t i = 0; i < n; ++i)
    if (qx::UpperAscii(SourceName(i)) == key) return i;
  return -1;
}

// ---------------------------------------------------------------------------
// Capability cache
// ---------------------------------------------------------------------------
bool TQXTwainParams::GetFromScanner() {
  const bool ok = ReadCapabilities(*this, false, "GetFromScanner");
  fCapabilitiesValid = true;
  return ok;
}

void TQXTwainParams::Update() {
  ReadCapabilities(*this, true, "Update");
  fCapabilitiesValid = true;
}

void TQXTwainParams::EnsureCapabilities() {
  if (fCapabilitiesValid) return;
  ReadCapabilities(*this, false, "FillCapabilities");
  // Marked valid whether or not the source could be read: the device is not
  // asked again until the selection changes.
  fCapabilitiesValid = true;
}

bool TQXTwainParams::IsCapabilitySupported(uint16_t cap) {
  QXTW_Log("IsCapabilitySupported : $%.4x", static_cast<unsigned>(cap));
  if (!fSourceListValid) FillSourceList();
  ParamsSession s(*this);
  if (!s.Begin() || !s.OpenSource()) return false;
  TW_CAPABILITY c{};
  c.Cap = cap;
  c.ConType = TWON_DONTCARE16;
  c.hContainer = nullptr;
  const bool ok = QXTW_DS(s.g(), DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c);
  // The answer's container is ours after a success.
  if (ok) {
    TQXTWHandle discard(s.g(), c.hContainer);
  }
  s.Close();
  QXTW_Log("IsCapabilitySupported : %s", ok ? "yes" : "no");
  return ok;
}

// ---------------------------------------------------------------------------
// Release
// ---------------------------------------------------------------------------
void TQXTwainParams::FreeResources() {
  // A session of these parameters that could not be closed goes first.
  QXTW_CloseLeftSession(TwainShared);
  if (TwainShared.users > 0) {
    // A session of these parameters still calls into the DSM through the
    // proxy window (or one left open could not be closed): the last one to
    // let go releases them.
    TwainShared.releaseDeferred = true;
    QXTW_WriteLog("FreeResources : in use, released by the last session");
    return;
  }
  if (TwainShared.hproxy || TwainShared.hDSMLib) {
    tgrec g;
    g.nState = twsPreSession;
    g.PTwainShared = &TwainShared;
    if (TwainShared.hproxy) DestroyProxyWindow(g, true);
    if (TwainShared.hDSMLib) QXTW_UnloadSourceManager(g, true);
  }
  TwainShared = TQXTwainShared{};
}
