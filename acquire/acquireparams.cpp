/*
 * Converts acquisition sources to and from raw device strings, which join name, location, API code
 * and device code with ||. Implements TQXAcquireParams, the front over the TWAIN, WIA and DCIM
 * parameter objects. Each API's sources become TQXAcquireSource records by index, and listing,
 * lookup by name and selection all pass through those records. Selection records the API in
 * fSelectedSourceApi. The WIA object is bound lazily from the owning IO object by EnsureWiaParams,
 * which the WIA paths call before reading fWiaParams. Two process-wide slots hold replacements for
 * the pack's source dialog and for the TWAIN selection dialog.
 */
#include "acquire/acquireparams.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "acquire/acquireform.h"
#include "acquire/quorvexio.h"
#include "acquire/twainglue.h"
#include "camera/dcimacquire.h"
#include "imaging/exception.h"
#include "platform/strings.h"
#include "platform/ui.h"
#include "twain/twainparams.h"
#include "wia/wia.h"

namespace {

const char* const kInvalidRawDeviceStr = "Invalid Raw Device String";

// Decimal text with an optional sign, nothing else, within 32 bits.
bool StrToInt32(const std::string& s, int32_t& out) {
  // Digits with one optional sign only: "-5" gives -5, while "+", " 5", "5x" and "2147483648" all
  // fail.
  if (s.empty()) return false;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t k = i; k < s.size(); ++k)
    if (s[k] < '0' || s[k] > '9') return false;
  // errno is cleared first because strtoll sets it only on overflow; a huge digit string is caught
  // by ERANGE, and values beyond 32 bits by the range test.
  errno = 0;
  const long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

TQXAcquireDeviceType DeviceTypeFromCode(const std::string& code) {
  // Codes are compared in upper case, so scn is a scanner too; any other code, including ---,
  // gives qxadUnknown.
  const std::string c = qx::UpperAscii(code);
  if (c == "SCN") return qxadScanner;
  if (c == "CAM") return qxadCamera;
  if (c == "DRV") return qxadDrive;
  if (c == "DEV") return qxadDevice;
  return qxadUnknown;
}

TQXAcquireSourceDialogProc& SourceDialogSlot() {
  // Function-local statics are created on first use, so the setters work even when called from
  // other static initialisers; an empty function means no replacement is installed.
  static TQXAcquireSourceDialogProc proc;
  return proc;
}

TQXTwainSelectSourceProc& TwainSelectSlot() {
  static TQXTwainSelectSourceProc proc;
  return proc;
}

}  // namespace

// ---- Raw device strings ----------------------------------------------------

std::string AcquireApiCode(TQXAcquireApi Api) {
  // Three-letter codes, as ParseRawDeviceStr reads its fields by fixed position; qxaNone and any
  // other value give ---.
  switch (Api) {
    case qxaTwain: return "TWN";
    case qxaWIA: return "WIA";
    case qxaDCIM: return "DCM";
    default: return "---";
  }
}

std::string AcquireDeviceCode(TQXAcquireDeviceType DeviceType) {
  switch (DeviceType) {
    case qxadScanner: return "SCN";
    case qxadCamera: return "CAM";
    case qxadDrive: return "DRV";
    case qxadDevice: return "DEV";
    default: return "---";
  }
}

// Example: a WIA camera at index 2 named Cam gives Cam||2||WIA||CAM; the empty record gives
// ||-1||---||---, which parses back to the empty record because --- is no known API.
std::string RawDeviceStr(const TQXAcquireSource& Rec) {
  return Rec.Name + "||" + std::to_string(Rec.Location) + "||" + AcquireApiCode(Rec.Api) + "||" +
         AcquireDeviceCode(Rec.DeviceType);
}

bool IsRawDeviceStr(const std::string& s) {
  const size_t n = s.size();
  // Shape test only: Cam||2||WIA||CAM (16 characters) has || at positions 11 and 6, that is five
  // and ten from the end; codes and the number are not checked.
  return n >= 12 && s.compare(n - 5, 2, "||") == 0 && s.compare(n - 10, 2, "||") == 0;
}

TQXAcquireSource ParseRawDeviceStr(const std::string& s) {
  TQXAcquireSource rec;
  // An empty string gives the empty record without raising.
  if (s.empty()) return rec;
  const size_t n = s.size();
  // The tail is read by position only: the device code is the last three
  // characters, the API code the three ending five characters before the end.
  const std::string deviceCode = n >= 3 ? s.substr(n - 3) : s;
  const std::string apiCode = n >= 8 ? s.substr(n - 8, 3) : std::string();
  // Example: for Scanner||0||TWN||SCN (20 characters) the head is Scanner||0, the API code TWN and
  // the device code SCN; strings of ten characters or fewer get an empty head and raise below.
  const std::string head = n > 10 ? s.substr(0, n - 10) : std::string();

  // The location is a number and never holds '|', so the last "||" of the
  // head separates it from the name, which may hold "||" or end in '|'.
  const size_t sep = head.rfind("||");
  // A head without || cannot hold both a name and a location, so it raises even before the API
  // code is checked.
  if (sep == std::string::npos) throw EQXException(kInvalidRawDeviceStr);
  const std::string name = head.substr(0, sep);
  const std::string location = head.substr(sep + 2);
  const TQXAcquireDeviceType deviceType = DeviceTypeFromCode(deviceCode);

  // An unknown API code returns before the location is checked, so a bad number with code ---
  // still gives the empty record.
  const std::string api = qx::UpperAscii(apiCode);
  TQXAcquireApi a;
  if (api == "TWN")
    a = qxaTwain;
  else if (api == "WIA")
    a = qxaWIA;
  else if (api == "DCM")
    a = qxaDCIM;
  else
    return rec;  // unknown API: the empty record, not an error

  int32_t loc = 0;
  // A location that is not a plain 32-bit decimal, such as 0x1 or empty text, raises instead of
  // returning a partial record.
  if (!StrToInt32(location, loc)) throw EQXException(kInvalidRawDeviceStr);
  rec.Api = a;
  rec.Location = loc;
  rec.Name = name;
  rec.DeviceType = deviceType;
  return rec;
}

// Installing an empty function brings back the built-in dialog; the getters return references to
// the stored slots.
void SetAcquireSourceDialog(TQXAcquireSourceDialogProc Proc) { SourceDialogSlot() = std::move(Proc); }
const TQXAcquireSourceDialogProc& AcquireSourceDialog() { return SourceDialogSlot(); }
void SetTwainSelectSourceProc(TQXTwainSelectSourceProc Proc) { TwainSelectSlot() = std::move(Proc); }
const TQXTwainSelectSourceProc& TwainSelectSourceProc() { return TwainSelectSlot(); }

// ---- TQXAcquireParams -------------------------------------------------------

TQXAcquireParams::TQXAcquireParams(qx::TQXComponent* Owner) : fOwner(Owner) {}

TQXAcquireParams::~TQXAcquireParams() = default;

// Binds fWiaParams once, and only when the owner is a TQXAcquireIOObject; with any other owner it
// stays null and the WIA paths find nothing.
void TQXAcquireParams::EnsureWiaParams() {
  if (fWiaParams) return;
  if (auto* io = dynamic_cast<TQXAcquireIOObject*>(fOwner)) fWiaParams = &io->WIAParams();
}

TQXWia* TQXAcquireParams::AttachedWIAParams() {
  EnsureWiaParams();
  return fWiaParams;
}

TQXAcquireApi TQXAcquireParams::SelectedSourceApi() {
  // When WIA is the selected API, the WIA object is bound first so that SelectedSource can read it
  // right after.
  if (fSelectedSourceApi == qxaWIA) EnsureWiaParams();
  return fSelectedSourceApi;
}

void TQXAcquireParams::SetSelectedSourceApi(TQXAcquireApi Api) {
  // Values beyond qxaNone, as from a cast byte such as 7, are stored as qxaNone.
  fSelectedSourceApi = Api <= qxaNone ? Api : qxaNone;
}

TQXAcquireSource TQXAcquireParams::TwainSourceRecord(int i) {
  TQXAcquireSource rec;
  // A missing TWAIN object or an out-of-range index, such as -1 for no selection, gives the empty
  // record.
  if (!fTwainParams || i < 0 || i >= fTwainParams->SourceCount()) return rec;
  rec.Api = qxaTwain;
  rec.Location = i;
  rec.Name = fTwainParams->SourceName(i);
  // "SCAN" is tested before "CAM": a "Desk CamScan" is a scanner.
  const std::string upper = qx::UpperAscii(rec.Name);
  // The match ignores ASCII case, and a name containing neither word keeps qxadUnknown.
  if (upper.find("SCAN") != std::string::npos)
    rec.DeviceType = qxadScanner;
  else if (upper.find("CAM") != std::string::npos)
    rec.DeviceType = qxadCamera;
  return rec;
}

TQXAcquireSource TQXAcquireParams::WiaSourceRecord(int i) {
  TQXAcquireSource rec;
  if (!fWiaParams || i < 0 || i >= fWiaParams->DevicesInfoCount()) return rec;
  const TQXWiaDeviceInfo* info = fWiaParams->DevicesInfo(i);
  // A null info entry gives the empty record, as an out-of-range index does.
  if (!info) return rec;
  rec.Api = qxaWIA;
  rec.Location = i;
  rec.Name = info->Name;
  switch (info->DeviceType) {
    case qxwScanner: rec.DeviceType = qxadScanner; break;
    case qxwDigitalCamera:
    // Streaming video devices count as cameras, and other WIA device types as unknown.
    case qxwStreamingVideo: rec.DeviceType = qxadCamera; break;
    default: rec.DeviceType = qxadUnknown; break;
  }
  return rec;
}

TQXAcquireSource TQXAcquireParams::DcimSourceRecord(int i) {
  TQXAcquireSource rec;
  if (!fDcimParams || i < 0 || i >= fDcimParams->SourceCount()) return rec;
  const TQXPortableDevicesSource src = fDcimParams->Sources(i);
  rec.Api = qxaDCIM;
  rec.Location = i;
  rec.Name = src.Name;
  rec.DeviceType = src.IsDrive ? qxadDrive : qxadDevice;
  return rec;
}

TQXAcquireSource TQXAcquireParams::SelectedSource() {
  // The API recorded by the last selection decides which object is asked; that object's current
  // index becomes the record, which is empty when the index is out of range.
  switch (SelectedSourceApi()) {
    case qxaTwain:
      return fTwainParams ? TwainSourceRecord(fTwainParams->SelectedSource()) : TQXAcquireSource{};
    case qxaWIA:
      return fWiaParams ? WiaSourceRecord(fWiaParams->ConnectedDeviceIndex()) : TQXAcquireSource{};
    case qxaDCIM:
      return fDcimParams ? DcimSourceRecord(fDcimParams->SelectedSource()) : TQXAcquireSource{};
    default:
      return {};
  }
}

void TQXAcquireParams::Refresh(TQXAcquireApis Apis) {
  // The empty set refreshes all three APIs, and TWAIN is refreshed by restoring its default
  // parameters.
  Apis = Apis.Normalized();
  if (Apis.Contains(qxaTwain) && fTwainParams) fTwainParams->SetDefaultParams();
  // WIA is refreshed only when its object exists: refreshing must not create it.
  if (Apis.Contains(qxaWIA) && fWiaParams) fWiaParams->Refresh();
  if (Apis.Contains(qxaDCIM) && fDcimParams) fDcimParams->Refresh();
}

bool TQXAcquireParams::SetSource(TQXAcquireApi Api, const qx::Variant& Location) {
  // Binding WIA here lets the switch below find fWiaParams.
  if (Api == qxaWIA) EnsureWiaParams();

  int32_t index = -1;
  std::string name;
  bool hasName = false;
  // Only Int32 and string variants are read; any other type, or an empty string, leaves index at
  // -1, which means each API's default source.
  switch (Location.Type()) {
    case qx::VarType::Int32:
      index = static_cast<int32_t>(Location.AsInt64());
      break;
    case qx::VarType::UString:
    case qx::VarType::String:
      name = Location.AsString();
      hasName = !name.empty();
      break;
    default:
      break;  // neither an index nor a name
  }

  bool result = false;
  switch (Api) {
    case qxaTwain:
      if (!fTwainParams) break;
      if (hasName) {
        result = fTwainParams->SelectSourceByName(name);
      } else {
        // -1 asks the TWAIN engine for its default source, which then faces the same range check.
        if (index == -1) index = fTwainParams->GetDefaultSource();
        // An index outside the list selects nothing: the engine would open
        // the DSM's default source for it.
        if (index >= 0 && index < fTwainParams->SourceCount()) {
          // A selection that throws is reported as failure instead of being passed on.
          try {
            fTwainParams->SetSelectedSource(index);
            result = true;
          } catch (...) {
            result = false;
          }
        }
      }
      break;
    case qxaWIA:
      if (!fWiaParams) break;
      if (hasName) {
        result = fWiaParams->ConnectTo(name);
      } else {
        // For WIA, and likewise for DCIM below, -1 means the first device in the list.
        if (index == -1) index = 0;
        if (index >= 0 && index < fWiaParams->DevicesInfoCount()) result = fWiaParams->ConnectTo(index);
      }
      break;
    case qxaDCIM:
      if (!fDcimParams) break;
      if (hasName) {
        index = fDcimParams->SourceNameToIndex(name);
        if (index < 0) return false;  // nothing selected, API unchanged
      } else if (index == -1) {
        index = 0;
      }
      // A DCIM selection that took effect reports success; an index outside
      // the list selects nothing.
      if (index >= 0 && index < fDcimParams->SourceCount()) {
        fDcimParams->SetSelectedSource(index);
        result = true;
      }
      break;
    default:
      break;
  }
  // The API is recorded whether or not a source was selected (only an unknown DCIM name returns
  // earlier); SetSource(qxaNone, -1) returns false and sets the API to qxaNone.
  SetSelectedSourceApi(Api);
  return result;
}

bool TQXAcquireParams::SetSourceByStr(const std::string& sRawDeviceStr) {
  TQXAcquireSource rec;
  try {
    // Only EQXException falls back to the name lookup; "Scanner" has no || in its head, so it
    // raises and is then looked up by name.
    rec = ParseRawDeviceStr(sRawDeviceStr);
  } catch (const EQXException&) {
    // Not a parsable raw string: a plain name. A raw-shaped string that does
    // not parse raises again from here.
    rec = FindSourceByName(sRawDeviceStr);
  }
  // A failed lookup gives the empty record (qxaNone, -1), so SetSource selects nothing, returns
  // false and sets the selected API to qxaNone.
  return SetSource(rec.Api, qx::Variant::Int32(rec.Location));
}

TQXAcquireSource TQXAcquireParams::FindSourceByName(const std::string& sName) {
  // A raw-shaped name is parsed instead of searched, so its own API and location decide the
  // result.
  if (IsRawDeviceStr(sName)) return ParseRawDeviceStr(sName);
  if (sName.empty()) return {};
  // The first API whose object knows the name wins, in the order TWAIN, WIA, DCIM; WIA is bound
  // only when TWAIN finds nothing.
  if (fTwainParams) {
    const int32_t i = fTwainParams->SourceNameToIndex(sName);
    if (i >= 0) return TwainSourceRecord(i);
  }
  EnsureWiaParams();
  if (fWiaParams) {
    const int32_t i = fWiaParams->SourceNameToIndex(sName);
    if (i >= 0) return WiaSourceRecord(i);
  }
  if (fDcimParams) {
    const int32_t i = fDcimParams->SourceNameToIndex(sName);
    if (i >= 0) return DcimSourceRecord(i);
  }
  return {};
}

void TQXAcquireParams::FillListWithSources(TQXStrings& ssDest, TQXAcquireApis Apis, bool bNameOnly) {
  Apis = Apis.Normalized();
  if (Apis.Contains(qxaWIA)) EnsureWiaParams();
  // The destination is cleared even when no API object exists, so the listing can come out empty.
  ssDest.Clear();
  if (Apis.Contains(qxaTwain) && fTwainParams) {
    const int32_t n = fTwainParams->SourceCount();
    for (int32_t i = 0; i < n; ++i)
      ssDest.Add(bNameOnly ? fTwainParams->SourceName(i) : RawDeviceStr(TwainSourceRecord(i)));
  }
  if (Apis.Contains(qxaWIA) && fWiaParams) {
    const int32_t n = fWiaParams->DevicesInfoCount();
    for (int32_t i = 0; i < n; ++i) {
      // In name-only mode a null WIA info entry still adds an empty line, keeping one line per
      // device index.
      if (bNameOnly) {
        const TQXWiaDeviceInfo* info = fWiaParams->DevicesInfo(i);
        ssDest.Add(info ? info->Name : std::string());
      } else {
        ssDest.Add(RawDeviceStr(WiaSourceRecord(i)));
      }
    }
  }
  if (Apis.Contains(qxaDCIM) && fDcimParams) {
    const int32_t n = fDcimParams->SourceCount();
    for (int32_t i = 0; i < n; ++i)
      ssDest.Add(bNameOnly ? fDcimParams->Sources(i).Name : RawDeviceStr(DcimSourceRecord(i)));
  }
  // A listing of one API alone keeps that API's order; mixed listings are
  // sorted when the destination is a sortable list.
  if (!Apis.IsExactly(qxaTwain) && !Apis.IsExactly(qxaWIA) && ssDest.IsSortable()) ssDest.Sort();
}

bool TQXAcquireParams::SelectSource(TQXAcquireApis Apis) {
  bool result = false;
  // The empty set stands for all three APIs, so it goes to the pack's dialog below.
  Apis = Apis.Normalized();
  if (Apis.Contains(qxaWIA)) EnsureWiaParams();

  if (Apis.IsExactly(qxaTwain)) {
    // The TWAIN system selection dialog: the DSM's own, unless a
    // replacement is installed.
    if (!fTwainParams) return false;
    const TQXTwainSelectSourceProc& proc = TwainSelectSourceProc();
    std::string chosen;
    const bool picked = proc ? proc(OwnerWindowHandle(), *fTwainParams, chosen)
                             : QXSelectTwainSourceDialog(*fTwainParams, OwnerWindowHandle(), chosen);
    fTwainParams->SelectSourceByName(chosen);  // an empty name selects nothing
    if (picked) {
      result = true;
      fSelectedSourceApi = qxaTwain;
    }
    return result;
  }

  if (Apis.IsExactly(qxaWIA)) {
    // WIA's own dialog both chooses and connects; without a WIA object this returns false without
    // showing anything.
    result = fWiaParams && fWiaParams->ConnectToUsingDialog();
    if (result) fSelectedSourceApi = qxaWIA;
    return result;
  }

  // Every other set: the pack's own dialog (TQXAcquireForm), unless a
  // replacement dialog is installed.
  if (!AcquireSourceDialog()) return SelectSourceWithAcquireForm(*this, Apis);
  // The replacement dialog receives the raw strings of every source of Apis and returns a raw
  // string or a plain name, or empty for none.
  TQXListItems sources;
  FillListWithSources(sources, Apis, false);
  // An empty listing shows the same error as the pack's form and never calls the replacement.
  if (sources.Count() == 0) {
    qx::Ui().MessageDlg("No acquisition devices could be located on your computer.", qx::mtError,
                        qx::MsgDlgButtons({qx::mbOK}), 0, -1, -1);
    return false;
  }
  const TQXAcquireSourceDialogProc& dialog = AcquireSourceDialog();
  if (!dialog) return false;
  // The current source goes in as its raw string so the dialog can preselect it; with nothing
  // selected that string is ||-1||---||---.
  const std::string chosen = dialog(*this, sources, RawDeviceStr(SelectedSource()));
  // An empty answer leaves the current source and API unchanged and returns false.
  if (!chosen.empty()) result = SetSourceByStr(chosen);
  return result;
}
