// TQXWia: device list, connection, item tree and properties through the
// WIA service's COM-like interfaces.
#include "wia/wia.h"

#include <algorithm>
#include <cctype>

#include "acqbase/acquireowner.h"
#include "platform/propvariant.h"
#include "platform/strings.h"

using qx::ComPtr;
using qx::FAILED;
using qx::HRESULT;
using qx::PROPVARIANT;
using qx::Variant;

namespace {

// Makes WIA the selected API of the owner, for an owner that implements the
// owner interface.
void SelectWiaApiOfOwner(qx::TQXComponent* owner) {
  // Does nothing when AcquireOwnerOf gives no owner interface for `owner`.
  if (IQXAcquireOwner* o = AcquireOwnerOf(owner)) o->AcquireApiSelected(qxaWIA);
}

// Selects the property by its numeric ID (PRSPEC_PROPID) rather than by name.
PROPSPEC SpecOf(uint32_t propId) {
  PROPSPEC s{};
  s.ulKind = PRSPEC_PROPID;
  s.propid = propId;
  return s;
}

// Lowercases the ASCII letters of the text GuidToString gives; the cast to unsigned char keeps
// std::tolower defined for every char value.
std::string LowerGuid(const qx::GUID& g) {
  std::string s = qx::GuidToString(g);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A wide-string value as text; any other type gives "".
std::string StringOf(const PROPVARIANT& v) {
  // A null string pointer also gives "".
  if ((v.vt == qx::VT_BSTR || v.vt == qx::VT_LPWSTR || v.vt == qx::VT_LPSTR) && v.bstrVal) return v.bstrVal;
  return {};
}

// Reads an integer value through the member of its own width; any type not listed, including
// 64-bit and real types, gives 0.
int32_t IntOf(const PROPVARIANT& v) {
  switch (v.vt) {
    case qx::VT_I1: return v.cVal;
    case qx::VT_UI1: return v.bVal;
    case qx::VT_I2: return v.iVal;
    case qx::VT_UI2: return v.uiVal;
    case qx::VT_I4:
    case qx::VT_INT:
    case qx::VT_UI4:
    case qx::VT_UINT: return v.lVal;
    default: return 0;
  }
}

// The property value as the variant system holds it.
Variant ToVariant(const PROPVARIANT& v) {
  // Each PROPVARIANT type maps to one Variant type: a GUID becomes its lowercase string, a byte
  // vector becomes Bytes, an unsigned 16-bit vector becomes Int16s (bit pattern kept), and the
  // unsigned scalars are widened (UI1 and UI2 to Int32, UI4 and UINT to UInt32).
  switch (v.vt) {
    case qx::VT_CLSID: return v.puuid ? Variant::String(LowerGuid(*v.puuid)) : Variant();
    case qx::VT_VECTOR | qx::VT_UI1:
      // A byte vector without elements becomes an empty Bytes value rather than an empty variant.
      if (!v.caub.pElems) return Variant::Bytes({});
      return Variant::Bytes(std::vector<uint8_t>(v.caub.pElems, v.caub.pElems + v.caub.cElems));
    case qx::VT_VECTOR | qx::VT_UI2: {
      std::vector<int16_t> a;
      if (v.caui.pElems) {
        a.reserve(v.caui.cElems);
        for (uint32_t i = 0; i < v.caui.cElems; ++i) a.push_back(static_cast<int16_t>(v.caui.pElems[i]));
      }
      return Variant::Int16s(std::move(a));
    }
    case qx::VT_I1: return Variant::Int8(v.cVal);
    case qx::VT_I2: return Variant::Int16(v.iVal);
    case qx::VT_I4:
    case qx::VT_INT: return Variant::Int32(v.lVal);
    case qx::VT_UI1: return Variant::Int32(v.bVal);
    case qx::VT_UI2: return Variant::Int32(v.uiVal);
    case qx::VT_UI4:
    case qx::VT_UINT: return Variant::UInt32(v.ulVal);
    case qx::VT_I8: return Variant::Int64(v.hVal);
    case qx::VT_R4: return Variant::Real(v.fltVal);
    case qx::VT_R8: return Variant::Real(v.dblVal);
    case qx::VT_BSTR:
    case qx::VT_LPSTR:
    // Every string type becomes OleStr; a null string pointer gives "".
    case qx::VT_LPWSTR: return Variant::OleStr(v.bstrVal ? v.bstrVal : "");
    default: return Variant();  // a type the variant system does not hold
  }
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" at the start of the text.
bool BracedGuid(const std::string& s, qx::GUID* g) {
  // The text must be at least 38 characters long, with braces at 0 and 37 and dashes at 9, 14, 19
  // and 24; only those 38 characters are parsed, so text after the closing brace is ignored.
  if (s.size() < 38 || s[0] != '{' || s[37] != '}' || s[9] != '-' || s[14] != '-' || s[19] != '-' || s[24] != '-')
    return false;
  return qx::GuidFromString(s.substr(0, 38), g);
}

// The variant as a PROPVARIANT of its own type (a braced GUID string as
// VT_CLSID); false when out of memory.
bool ToPropVariant(const Variant& v, PROPVARIANT* out) {
  // Initialising first means the Empty case, a type with no case and every failure return leave
  // `out` without a set type.
  qx::PropVariantInit(out);
  switch (v.Type()) {
    case qx::VarType::Empty: return true;
    case qx::VarType::Int8: out->vt = qx::VT_I1; out->cVal = static_cast<int8_t>(v.AsInt64()); return true;
    case qx::VarType::Int16: out->vt = qx::VT_I2; out->iVal = static_cast<int16_t>(v.AsInt64()); return true;
    case qx::VarType::Int32: out->vt = qx::VT_I4; out->lVal = static_cast<int32_t>(v.AsInt64()); return true;
    case qx::VarType::UInt32: out->vt = qx::VT_UI4; out->ulVal = static_cast<uint32_t>(v.AsInt64()); return true;
    case qx::VarType::Int64: out->vt = qx::VT_I8; out->hVal = v.AsInt64(); return true;
    case qx::VarType::Double: out->vt = qx::VT_R8; out->dblVal = v.AsDouble(); return true;
    case qx::VarType::UString:
    case qx::VarType::String:
    case qx::VarType::OleStr: {
      qx::GUID g;
      // A string that parses as a braced GUID is written as VT_CLSID; any other string is written
      // as VT_BSTR.
      if (BracedGuid(v.AsString(), &g)) {
        out->puuid = static_cast<qx::GUID*>(qx::CoTaskMemAlloc(sizeof(qx::GUID)));
        if (!out->puuid) return false;
        *out->puuid = g;
        // vt is set only after the allocation succeeded, so a failed allocation leaves `out` with
        // no set type.
        out->vt = qx::VT_CLSID;
        return true;
      }
      out->bstrVal = qx::SysAllocString(v.AsString());
      if (!out->bstrVal) return false;
      out->vt = qx::VT_BSTR;
      return true;
    }
    case qx::VarType::ByteArray: {
      const auto& a = v.AsBytes();
      // At least one byte is allocated, so an empty array still has a non-null buffer; cElems is
      // then 0.
      out->caub.pElems = static_cast<uint8_t*>(qx::CoTaskMemAlloc(std::max<size_t>(a.size(), 1)));
      if (!out->caub.pElems) return false;
      std::copy(a.begin(), a.end(), out->caub.pElems);
      out->caub.cElems = static_cast<uint32_t>(a.size());
      out->vt = qx::VT_VECTOR | qx::VT_UI1;
      return true;
    }
    case qx::VarType::Int16Array: {
      const auto& a = v.AsInt16s();
      // Two bytes per element, with at least one element's room, so an empty array still gets a
      // buffer.
      out->caui.pElems = static_cast<uint16_t*>(qx::CoTaskMemAlloc(std::max<size_t>(a.size(), 1) * 2));
      if (!out->caui.pElems) return false;
      for (size_t i = 0; i < a.size(); ++i) out->caui.pElems[i] = static_cast<uint16_t>(a[i]);
      out->caui.cElems = static_cast<uint32_t>(a.size());
      out->vt = qx::VT_VECTOR | qx::VT_UI2;
      return true;
    }
  }
  // Variant types with no case above reach here and are written as an empty PROPVARIANT.
  return true;
}

// The elements of an integer vector as 32-bit signed integers, read by
// their own width; a vector of another element type gives none.
std::vector<int32_t> IntElements(const PROPVARIANT& v) {
  std::vector<int32_t> out;
  // A null element pointer gives an empty vector before the type is looked at.
  if (!v.caub.pElems) return out;
  const uint32_t n = v.cal.cElems;
  // Each element is widened to 32 bits from its own type: for VT_I1 a byte 0xC8 gives -56, while
  // for VT_UI1 the same byte gives 200.
  auto take = [&](auto* p) {
    out.reserve(n);
    for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<int32_t>(p[i]));
  };
  // Only the element type counts here; the VT_VECTOR bit is masked off, so the caller must check
  // it.
  switch (v.vt & qx::VT_TYPEMASK) {
    case qx::VT_I1: take(reinterpret_cast<const int8_t*>(v.caub.pElems)); break;
    case qx::VT_UI1: take(v.caub.pElems); break;
    case qx::VT_I2: take(v.cai.pElems); break;
    case qx::VT_UI2: take(v.caui.pElems); break;
    case qx::VT_I4:
    case qx::VT_INT: take(v.cal.pElems); break;
    case qx::VT_UI4:
    case qx::VT_UINT: take(v.caul.pElems); break;
    default: break;
  }
  return out;
}

std::string VarText(const Variant& v) {
  // An integer comes out as decimal text; a value that is neither string nor integer gives "".
  if (v.IsString()) return v.AsString();
  if (v.IsInteger()) return std::to_string(v.AsInt64());
  return {};
}

// Depth first: an image node is returned without looking at its children, a node that is neither
// image nor folder ends that branch, and `last` walks children from the back, down to every level.
TQXWiaItem* FindImage(TQXWiaItem* n, bool last) {
  if (!n) return nullptr;
  if (n->ItemType.Contains(witImage)) return n;
  if (!n->ItemType.Contains(witFolder)) return nullptr;
  if (last) {
    for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it)
      if (TQXWiaItem* f = FindImage(it->get(), true)) return f;
  } else {
    for (auto& c : n->Children)
      if (TQXWiaItem* f = FindImage(c.get(), false)) return f;
  }
  return nullptr;
}

int32_t ItemTypeFlags(IWiaItem* item) {
  int32_t t = 0;
  // A null item or a failed query gives 0, which FromFlags turns into the empty set.
  if (!item || FAILED(item->GetItemType(&t))) return 0;
  return t;
}

}  // namespace

// ---- sets --------------------------------------------------------------------

TQXWiaItemType TQXWiaItemType::FromFlags(int32_t flags) {
  static constexpr struct {
    int32_t flag;
    TQXWiaItemTypeElem elem;
  } kMap[] = {
      {WiaItemTypeImage, witImage}, {WiaItemTypeFile, witFile}, {WiaItemTypeFolder, witFolder},
      {WiaItemTypeRoot, witRoot}, {WiaItemTypeAnalyze, witAnalyze}, {WiaItemTypeAudio, witAudio},
      {WiaItemTypeDevice, witDevice}, {WiaItemTypeDeleted, witDeleted},
      {WiaItemTypeDisconnected, witDisconnected}, {WiaItemTypeHPanorama, witHPanorama},
      {WiaItemTypeVPanorama, witVPanorama}, {WiaItemTypeBurst, witBurst}, {WiaItemTypeStorage, witStorage},
      {WiaItemTypeTransfer, witTransfer}, {WiaItemTypeGenerated, witGenerated},
      {WiaItemTypeHasAttachments, witHasAttachments}, {WiaItemTypeVideo, witVideo},
      {WiaItemTypeTwainCapabilityPassThrough, witTwainCapabilityPassThrough}, {WiaItemTypeRemoved, witRemoved},
  };
  // Every listed flag set in `flags` adds its element; witFree is never added.
  TQXWiaItemType t;
  for (const auto& m : kMap)
    if (flags & m.flag) t.Include(m.elem);
  // witMask is added when any bit of WiaItemTypeMask is set, whether or not that bit has an
  // element of its own.
  if (flags & WiaItemTypeMask) t.Include(witMask);
  return t;
}

TQXWiaAttrib TQXWiaAttrib::FromFlags(uint32_t flags) {
  static constexpr struct {
    uint32_t flag;
    TQXWiaAttribElem elem;
  } kMap[] = {
      {WIA_PROP_READ, qxwaRead}, {WIA_PROP_WRITE, qxwaWrite}, {WIA_PROP_SYNC_REQUIRED, qxwaSyncRequired},
      {WIA_PROP_NONE, qxwaNone}, {WIA_PROP_RANGE, qxwaRange}, {WIA_PROP_LIST, qxwaList},
      {WIA_PROP_FLAG, qxwaFlag}, {WIA_PROP_CACHEABLE, qxwaCacheable},
  };
  // Flags without a table entry are dropped.
  TQXWiaAttrib a;
  for (const auto& m : kMap)
    if (flags & m.flag) a.Include(m.elem);
  return a;
}

// ---- events --------------------------------------------------------------------

HRESULT TWiaEventCallBack::ImageEventCallback(const qx::GUID* pEventGUID, const char*, const char*, const char*,
                                              uint32_t, const char*, uint32_t*, uint32_t) {
  // Always answers S_OK, so the service never sees an error; a sink whose WIA was cleared by the
  // destructor ignores the event.
  if (!WIA || !pEventGUID) return qx::S_OK;
  TQXWiaEvent e;
  if (*pEventGUID == WIA_EVENT_TREE_UPDATED)
    e = qxeTreeUpdated;
  else if (*pEventGUID == WIA_EVENT_ITEM_CREATED)
    e = qxeItemCreated;
  else if (*pEventGUID == WIA_EVENT_ITEM_DELETED)
    e = qxeItemDeleted;
  else
    return qx::S_OK;
  // Only the three registered events update fLastEvent; any other GUID leaves the previous value
  // in place.
  WIA->fLastEvent = e;
  // The handler gets this TQXWia as its Sender.
  if (WIA->OnItemsTreeUpdated) WIA->OnItemsTreeUpdated(WIA);
  return qx::S_OK;
}

// ---- construction ------------------------------------------------------------------

TQXWia::TQXWia(qx::TQXComponent* Owner) : fOwner(Owner) {
  // Remembered so that the destructor calls OleUninitialize only when this call succeeded.
  fOLEInitialized = qx::SUCCEEDED(qx::OleInitialize());
  qx::CoCreateInstance(CLSID_WiaDevMgr, nullptr, qx::CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr,
                       reinterpret_cast<void**>(fIWiaDevMgr.ReleaseAndGetAddressOf()));
  // Without a manager no sinks are created or registered, and every later operation sees a null
  // fIWiaDevMgr.
  if (!fIWiaDevMgr) return;
  const qx::GUID* events[3] = {&WIA_EVENT_ITEM_CREATED, &WIA_EVENT_ITEM_DELETED, &WIA_EVENT_TREE_UPDATED};
  ComPtr<qx::IUnknown>* regs[3] = {&fEventCallBack1, &fEventCallBack2, &fEventCallBack3};
  for (int i = 0; i < 3; ++i) {
    // One sink per event, each pointing back to this object, so a callback can reach fLastEvent
    // and OnItemsTreeUpdated.
    fEventSinks[i] = ComPtr<TWiaEventCallBack>::Attach(new TWiaEventCallBack);
    fEventSinks[i]->WIA = this;
    // A failed registration only means that these events do not arrive.
    fIWiaDevMgr->RegisterEventCallbackInterface(0, nullptr, events[i], fEventSinks[i].Get(),
                                                regs[i]->ReleaseAndGetAddressOf());
  }
}

TQXWia::~TQXWia() {
  // Clearing the back pointers first means that an event delivered while the registrations are
  // being released does nothing.
  for (auto& s : fEventSinks)
    if (s) s->WIA = nullptr;
  fEventCallBack1.Reset();
  fEventCallBack2.Reset();
  fEventCallBack3.Reset();
  for (auto& s : fEventSinks) s.Reset();
  // The tree and the manager are released before OleUninitialize, which comes last.
  fIWiaDevMgr.Reset();
  fDevicesInfo.clear();
  fRoot.reset();
  if (fOLEInitialized) qx::OleUninitialize();
}

// ---- devices -----------------------------------------------------------------------

void TQXWia::EnumerateDevices() {
  if (!fIWiaDevMgr) return;
  ComPtr<IEnumWIA_DEV_INFO> en;
  // The list is cleared only after the enumerator was obtained and reset, so a failed enumeration
  // keeps the previous list.
  if (FAILED(fIWiaDevMgr->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, en.ReleaseAndGetAddressOf())) || !en) return;
  if (FAILED(en->Reset())) return;
  fDevicesInfo.clear();
  // The order of these IDs fixes the meaning of v[0] to v[6] below: ID, name, type, driver
  // version, port, server, vendor.
  static const uint32_t kIds[7] = {WIA_DIP_DEV_ID,      WIA_DIP_DEV_NAME,    WIA_DIP_DEV_TYPE, WIA_DIP_DRIVER_VERSION,
                                   WIA_DIP_PORT_NAME, WIA_DIP_SERVER_NAME, WIA_DIP_VEND_DESC};
  PROPSPEC specs[7];
  for (int i = 0; i < 7; ++i) specs[i] = SpecOf(kIds[i]);
  for (;;) {
    IWiaPropertyStorage* raw = nullptr;
    uint32_t fetched = 0;
    // The loop stops at the first failure, at a fetch of other than one device, or at a null
    // storage.
    if (FAILED(en->Next(1, &raw, &fetched)) || fetched != 1 || !raw) {
      if (raw) raw->Release();
      break;
    }
    ComPtr<IWiaPropertyStorage> storage = ComPtr<IWiaPropertyStorage>::Attach(raw);
    qx::PropVariant v[7];
    PROPVARIANT pv[7];
    for (auto& p : pv) qx::PropVariantInit(&p);
    // A device whose properties cannot be read is left out, so list indexes count only the devices
    // that could be read.
    if (qx::SUCCEEDED(storage->ReadMultiple(7, specs, pv))) {
      // The raw values are moved into the qx::PropVariant array v before any of them is read.
      for (int i = 0; i < 7; ++i) static_cast<PROPVARIANT&>(v[i]) = pv[i];
      TQXWiaDeviceInfo info;
      info.ID = StringOf(v[0]);
      info.Name = StringOf(v[1]);
      // Only the camera and streaming-video types are told apart; every other device type,
      // including an unreadable one that gives 0, counts as a scanner.
      switch (GET_STIDEVICE_TYPE(IntOf(v[2]))) {
        case StiDeviceTypeDigitalCamera: info.DeviceType = qxwDigitalCamera; break;
        case StiDeviceTypeStreamingVideo: info.DeviceType = qxwStreamingVideo; break;
        default: info.DeviceType = qxwScanner; break;
      }
      info.DriverVersion = StringOf(v[3]);
      info.PortName = StringOf(v[4]);
      info.ServerName = StringOf(v[5]);
      info.Vendor = StringOf(v[6]);
      fDevicesInfo.push_back(std::move(info));
    }
  }
}

void TQXWia::EnsureConnection() {
  // Connect itself enumerates through DevicesInfo, so the first call of any connecting method
  // fills the device list; with no device, every call tries again.
  if (!fRoot) Connect(0, false);
}

int32_t TQXWia::DevicesInfoCount() {
  EnsureConnection();
  // Unlike DevicesInfo, this first ensures a connection, which may already have filled the list.
  if (fDevicesInfo.empty()) EnumerateDevices();
  return static_cast<int32_t>(fDevicesInfo.size());
}

const TQXWiaDeviceInfo* TQXWia::DevicesInfo(int32_t Index) {
  if (fDevicesInfo.empty()) EnumerateDevices();
  if (Index < 0 || Index >= static_cast<int32_t>(fDevicesInfo.size())) return nullptr;
  return &fDevicesInfo[static_cast<size_t>(Index)];
}

void TQXWia::Refresh() {
  fDevicesInfo.clear();
  // When a device is already connected, EnsureConnection does nothing and the count enumerates
  // again; otherwise connecting to device 0 enumerates.
  DevicesInfoCount();
}

bool TQXWia::Connect(int32_t Index, bool SelectApi) {
  if (!fIWiaDevMgr) return false;
  // The old tree goes before anything else, so every failure below leaves the object unconnected.
  fRoot.reset();
  // Recorded even when the attempt fails, matching ConnectedDeviceIndex.
  fCurrentIndex = Index;
  const TQXWiaDeviceInfo* info = DevicesInfo(Index);
  if (!info) return false;
  // The ID is copied out of the list entry before CreateDevice is called.
  const std::string id = info->ID;
  const bool camera = info->DeviceType == qxwDigitalCamera;
  auto root = std::make_unique<TQXWiaItem>();
  if (FAILED(fIWiaDevMgr->CreateDevice(id.c_str(), root->This.ReleaseAndGetAddressOf())) || !root->This)
    return false;
  // Each successful connection resets TakePicture: off for a camera, on for any other device type.
  fTakePicture = !camera;
  fRoot = std::move(root);
  // The whole tree is built at once, every folder down to its leaves.
  BuildSubtree(*fRoot);
  // The owner's API selection changes only after a successful connection.
  if (SelectApi) SelectWiaApiOfOwner(fOwner);
  return true;
}

bool TQXWia::ConnectTo(int32_t Idx) { return Connect(Idx, true); }

bool TQXWia::ConnectTo(const std::string& sName) {
  // An empty name never matches, even a device with an empty name.
  if (sName.empty()) return false;
  const int32_t n = DevicesInfoCount();
  for (int32_t i = 0; i < n; ++i) {
    const TQXWiaDeviceInfo* info = DevicesInfo(i);
    // Connects to the first device whose name matches, ignoring ASCII case; later devices with the
    // same name are never tried.
    if (info && qx::SameTextAscii(info->Name, sName)) return Connect(i, true);
  }
  return false;
}

int32_t TQXWia::SourceNameToIndex(const std::string& sName) {
  const int32_t n = DevicesInfoCount();
  for (int32_t i = 0; i < n; ++i) {
    const TQXWiaDeviceInfo* info = DevicesInfo(i);
    if (info && qx::SameTextAscii(info->Name, sName)) return i;
  }
  return -1;
}

// ---- item tree ---------------------------------------------------------------------

void TQXWia::BuildSubtree(TQXWiaItem& node) {
  // A null item gives the empty set, and the node then has no children.
  node.ItemType = TQXWiaItemType::FromFlags(ItemTypeFlags(node.This.Get()));
  if (!node.This) return;
  ComPtr<IEnumWiaItem> en;
  if (FAILED(node.This->EnumChildItems(en.ReleaseAndGetAddressOf())) || !en) return;
  for (;;) {
    IWiaItem* child = nullptr;
    uint32_t fetched = 0;
    const HRESULT hr = en->Next(1, &child, &fetched);
    // Any result other than S_OK ends the enumeration, including S_FALSE at its end; a child
    // returned with a failure is still released.
    if (hr != qx::S_OK || !child) {
      if (child) child->Release();
      break;
    }
    AddChild(node, ComPtr<IWiaItem>::Attach(child));
  }
}

TQXWiaItem& TQXWia::AddChild(TQXWiaItem& parent, ComPtr<IWiaItem> item) {
  auto c = std::make_unique<TQXWiaItem>();
  // The type is read before the item moves into the node, since the move leaves `item` empty.
  c->ItemType = TQXWiaItemType::FromFlags(ItemTypeFlags(item.Get()));
  c->This = std::move(item);
  TQXWiaItem& added = *parent.Children.emplace_back(std::move(c));
  // Recursion happens only for folders, which makes the tree build depth first.
  if (added.ItemType.Contains(witFolder)) BuildSubtree(added);
  return added;
}

void TQXWia::UpdateItems() {
  if (!fRoot) return;
  // Destroying the old children frees their nodes, so TQXWiaItem pointers kept by callers, such as
  // tree view data, are invalid after this.
  fRoot->Children.clear();
  BuildSubtree(*fRoot);
}

TQXWiaItem* TQXWia::FirstImageItem() const { return FindImage(fRoot.get(), false); }
TQXWiaItem* TQXWia::LastImageItem() const { return FindImage(fRoot.get(), true); }

// ---- properties --------------------------------------------------------------------

qx::Variant TQXWia::GetDeviceProperty(uint32_t PropId) {
  EnsureConnection();
  return GetItemProperty(PropId, fRoot.get());
}

qx::Variant TQXWia::GetItemProperty(uint32_t PropId, TQXWiaItem* item) {
  EnsureConnection();
  // A null item means the first image item; a device without one gives an empty variant.
  if (!item) item = FirstImageItem();
  if (!item || !item->This) return {};
  ComPtr<IWiaPropertyStorage> storage;
  if (FAILED(item->This->QueryInterface(IID_IWiaPropertyStorage, reinterpret_cast<void**>(storage.ReleaseAndGetAddressOf()))) ||
      !storage)
    return {};
  const PROPSPEC spec = SpecOf(PropId);
  qx::PropVariant v;
  // A property that cannot be read stays VT_EMPTY.
  if (FAILED(storage->ReadMultiple(1, &spec, &v))) return {};
  return ToVariant(v);
}

bool TQXWia::SetItemPropertyVariant(uint32_t PropId, const qx::Variant& val, TQXWiaItem* item) {
  EnsureConnection();
  if (!item) item = FirstImageItem();
  if (!item || !item->This) return false;
  ComPtr<IWiaPropertyStorage> storage;
  if (FAILED(item->This->QueryInterface(IID_IWiaPropertyStorage, reinterpret_cast<void**>(storage.ReleaseAndGetAddressOf()))) ||
      !storage)
    return false;
  qx::PropVariant v;
  // A failed allocation writes nothing and returns false.
  if (!ToPropVariant(val, &v)) return false;
  const PROPSPEC spec = SpecOf(PropId);
  // Only S_OK counts as success, so a result such as S_FALSE also gives false.
  return storage->WriteMultiple(1, &spec, &v, 2) == qx::S_OK;
}

bool TQXWia::SetItemProperty(uint32_t PropId, int32_t val, TQXWiaItem* item) {
  return SetItemPropertyVariant(PropId, qx::Variant::Int32(val), item);
}

bool TQXWia::SetDevicePropertyVariant(uint32_t PropId, const qx::Variant& val) {
  EnsureConnection();
  // The value is converted to Int32 before writing, so device properties are always written as
  // VT_I4 and a braced GUID string is not written as a GUID here.
  return SetItemProperty(PropId, qx::VarToInt32(val), fRoot.get());
}

bool TQXWia::SetDeviceProperty(uint32_t PropId, int32_t val) {
  return SetDevicePropertyVariant(PropId, qx::Variant::Int32(val));
}

void TQXWia::GetItemPropertyAttrib(uint32_t PropId, TQXWiaItem* item, TQXWiaAttrib& attrib,
                                   std::unique_ptr<TQXWiaValues>& values) {
  // The new values object is made first, so every return below hands back a fresh one; the returns
  // before GetPropertyAttributes leave `attrib` as the caller passed it.
  values = std::make_unique<TQXWiaValues>();
  EnsureConnection();
  if (!item) item = FirstImageItem();
  if (!item || !item->This) return;
  ComPtr<IWiaPropertyStorage> storage;
  if (FAILED(item->This->QueryInterface(IID_IWiaPropertyStorage, reinterpret_cast<void**>(storage.ReleaseAndGetAddressOf()))) ||
      !storage)
    return;
  const PROPSPEC spec = SpecOf(PropId);
  uint32_t flags = 0;
  qx::PropVariant desc;
  if (FAILED(storage->GetPropertyAttributes(1, &spec, &flags, &desc))) {
    // No attributes: the empty set and the default values.
    attrib = TQXWiaAttrib();
    return;
  }
  attrib = TQXWiaAttrib::FromFlags(flags);
  const PROPVARIANT& d = desc;
  const bool vector = (d.vt & qx::VT_VECTOR) != 0;
  const bool intVector = vector && (d.vt & 0x13) != 0;
  const bool guidVector = vector && (d.vt & 0x48) != 0;
  TQXWiaValues& v = *values;
  // The range test comes first, so a property flagged both range and list is read as a range.
  if (attrib.Contains(qxwaRange) && intVector) {
    const std::vector<int32_t> e = IntElements(d);
    // Each range field is set only when the vector reaches its index; otherwise it keeps its
    // Int32(0) default.
    if (e.size() > WIA_RANGE_MIN) v.min = Variant::Int32(e[WIA_RANGE_MIN]);
    if (e.size() > WIA_RANGE_NOM) v.normal = Variant::Int32(e[WIA_RANGE_NOM]);
    if (e.size() > WIA_RANGE_MAX) v.max = Variant::Int32(e[WIA_RANGE_MAX]);
    if (e.size() > WIA_RANGE_STEP) v.step = Variant::Int32(e[WIA_RANGE_STEP]);
  } else if (attrib.Contains(qxwaList) && intVector) {
    const std::vector<int32_t> e = IntElements(d);
    if (e.empty()) return;
    // Only the values the vector holds are taken, whatever the count says.
    const size_t present = e.size() > WIA_LIST_VALUES ? e.size() - WIA_LIST_VALUES : 0;
    // With WIA_LIST_VALUES + 3 elements and a count element of 5, n is 3; a negative count gives 0
    // values.
    const size_t n = std::min<size_t>(static_cast<size_t>(std::max(e[WIA_LIST_COUNT], 0)), present);
    v.count = static_cast<int32_t>(n);
    if (e.size() > WIA_LIST_NOM) v.normal = Variant::Int32(e[WIA_LIST_NOM]);
    v.fValues.reserve(n);
    for (size_t i = 0; i < n; ++i) v.fValues.push_back(Variant::Int32(e[WIA_LIST_VALUES + i]));
  } else if (attrib.Contains(qxwaList) && guidVector) {
    // A GUID list must have CLSID elements and a non-null array; otherwise the values keep their
    // defaults.
    if ((d.vt & qx::VT_TYPEMASK) != qx::VT_CLSID || !d.cauuid.pElems) return;
    v.count = static_cast<int32_t>(d.cauuid.cElems);
    // A GUID list has no nominal GUID here; normal is Int32(0).
    v.normal = Variant::Int32(0);
    v.fValues.reserve(d.cauuid.cElems);
    for (uint32_t i = 0; i < d.cauuid.cElems; ++i) v.fValues.push_back(Variant::String(LowerGuid(d.cauuid.pElems[i])));
  } else if (attrib.Contains(qxwaFlag) && intVector) {
    const std::vector<int32_t> e = IntElements(d);
    // A flag property yields only its nominal value; min, max, step and the list stay at their
    // defaults.
    if (e.size() > WIA_FLAG_NOM) v.normal = Variant::Int32(e[WIA_FLAG_NOM]);
  }
}

// ---- tree view and deletion ---------------------------------------------------------

std::string TQXWia::ItemText(TQXWiaItem* item, bool IncludeDescription) {
  // The name is read from the device each time; a name that is neither string nor integer gives
  // "".
  std::string text = VarText(GetItemProperty(WIA_IPA_ITEM_NAME, item));
  if (!IncludeDescription) return text;
  // The description uses the type stored in the node, not a fresh query;
  // witTwainCapabilityPassThrough and witMask have no word.
  static constexpr struct {
    TQXWiaItemTypeElem elem;
    const char* word;
  } kWords[] = {
      {witFree, " Free"}, {witImage, " Image"}, {witFile, " File"}, {witFolder, " Folder"}, {witRoot, " Root"},
      {witAnalyze, " Analyze"}, {witAudio, " Audio"}, {witDevice, " Device"}, {witDeleted, " Deleted"},
      {witDisconnected, " Disconnected"}, {witHPanorama, " HPanorama"}, {witVPanorama, " VPanorama"},
      {witBurst, " Burst"}, {witStorage, " Storage"}, {witTransfer, " Transfer"}, {witGenerated, " Generated"},
      {witHasAttachments, " HasAttachments"}, {witVideo, " Video"}, {witRemoved, " Removed"},
  };
  // A folder with the image flag gives "Name ( Image Folder )".
  text += " ( ";
  for (const auto& w : kWords)
    if (item->ItemType.Contains(w.elem)) text += w.word;
  text += " )";
  return text;
}

void TQXWia::AddTreeNodes(qx::TTreeNodes& Items, qx::TTreeNode* parent, TQXWiaItem* item, bool IncludeDescription) {
  for (auto& c : item->Children) {
    // A deleted item is skipped with its whole subtree; the check asks the device, not the stored
    // type.
    if (IsItemDeleted(c.get())) continue;
    // The node's data is the TQXWiaItem pointer, valid until the tree is rebuilt or the device
    // reconnected.
    qx::TTreeNode* node = Items.AddChild(parent, ItemText(c.get(), IncludeDescription), c.get());
    AddTreeNodes(Items, node, c.get(), IncludeDescription);
  }
}

void TQXWia::FillTreeView(qx::TTreeNodes& Items, bool IncludeDescription) {
  // Connects to device 0 when nothing is connected; with no device the view is left unchanged.
  if (!fRoot) Connect(0, false);
  if (!fRoot) return;
  // The root is the single top-level node, and every item below it is added under it.
  qx::TTreeNode* top = Items.AddChild(nullptr, ItemText(fRoot.get(), IncludeDescription), fRoot.get());
  AddTreeNodes(Items, top, fRoot.get(), IncludeDescription);
}

void TQXWia::DeleteItem(TQXWiaItem* item) {
  // The device's result is ignored, and the node stays in the tree until UpdateItems or a
  // reconnection.
  if (item && item->This) item->This->DeleteItem(0);
}

bool TQXWia::IsItemDeleted(TQXWiaItem* item) {
  if (!item) return false;
  // Queries the item's current type from the device, so a deletion shows here before the tree is
  // rebuilt.
  return TQXWiaItemType::FromFlags(ItemTypeFlags(item->This.Get())).Contains(witDeleted);
}

// ---- transfers --------------------------------------------------------------

