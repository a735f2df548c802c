// The WIA service: the device manager, the device-information storages and
// their enumerator, and the items of the virtual devices with their
// property storages. Served through DllGetClassObject for CLSID_WiaDevMgr.
//
// Every method is a fault point of the shared fault machinery (operation =
// "Interface::Method", key = the property id where there is one) and every
// method journals what it received. Nothing thrown inside crosses a method:
// each one turns exceptions into an HRESULT.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "devices/sim/faults.h"
#include "devices/sim/wiadevices.h"
#include "devices/wiasvc/dialogs.h"
#include "devices/wiasvc/events.h"
#include "devices/wiasvc/properties.h"
#include "devices/wiasvc/sanedevices.h"
#include "devices/wiasvc/transfer.h"

namespace qx::wiasvc {

namespace {

using sim::FaultAction;
using sim::WiaDeviceKind;
using sim::WiaDeviceProfile;

// ---------------------------------------------------------------------------
// Device state
// ---------------------------------------------------------------------------

struct ItemNode {
  // The item's own name, such as "Top" or "IMG_0007"; PrepareTransfer reads a picture's number
  // back out of it.
  std::string name;
  // The parent's full name, a backslash and this name; an item without a parent gets "0000\"
  // before its name, so the root is "0000\Root". FindItemByName matches against this, and events
  // carry it.
  std::string fullName;
  // WiaItemType flags. DeleteItem ORs in WiaItemTypeDeleted, so Item objects still holding a
  // deleted node can refuse transfers and a second delete.
  int32_t type = 0;
  PropertyTable props;
  // Children are held by shared_ptr, so an Item object or an enumerator snapshot keeps a node
  // alive after it is erased from its parent.
  std::vector<std::shared_ptr<ItemNode>> children;
  // Null only for the root, which is how DeleteItem refuses to delete the root.
  ItemNode* parent = nullptr;
};

// One per device, shared through shared_ptr by every Item and enumerator made for it. Item methods
// read and change its fields and item tree under StateLock.
struct DeviceState {
  // For a SANE device only name, id, vendor and port are filled; the other profile fields keep
  // their defaults.
  WiaDeviceProfile profile;
  // The STI type sits in the high 16 bits and the subtype in the low 16.
  int32_t devType = 0;  // WIA_DIP_DEV_TYPE
  PropertyTable info;   // the device-information properties
  std::shared_ptr<ItemNode> root;
  // Numbers new pictures. It starts at the profile's picture count and only grows, so a deleted
  // picture's name is not handed out again.
  int picturesTaken = 0;
  // A camera's event that waits for its synchronise command.
  int syncsToEvent = -1;
  // The event that Synchronize raises once the count of synchronise commands reaches zero.
  EventInfo pendingEvent;
  // A SANE device: its discovery record; its items are read from the
  // device on the first connection, and the option values they start with.
  bool sane = false;
  // The SANE discovery record; transfers copy it into their SaneJob.
  qx::sane::DeviceInfo saneInfo;
  // Set once EnsureSaneItems has added the scanner properties and the scan item. A failed open
  // leaves it false, so the next connection tries again.
  bool saneItemsBuilt = false;
  // The option values the SANE properties start with, as filled in by BuildSaneScanner; each
  // transfer passes a copy in its job.
  PropertyTable saneDefaults;
};

// One lock for the state of every device.
std::recursive_mutex& StateLock() {
  // The mutex is allocated once and never deleted, so it is still there for calls made while
  // statics are destroyed at exit. Being recursive, it can be taken again by a thread that already
  // holds it.
  static auto* m = new std::recursive_mutex;
  return *m;
}

// Builds a 24-bit-per-pixel gradient whose rows are padded to a multiple of 4 bytes: for w = 5 the
// stride is ((120 + 31) / 32) * 4 = 16, with 15 pixel bytes and one pad byte.
std::vector<uint8_t> Thumbnail(int w, int h, int seed) {
  const int stride = ((w * 24 + 31) / 32) * 4;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &bits[static_cast<size_t>(y) * stride + x * 3];
      // The max with 1 avoids a division by zero for a width or height of 1; the first byte runs
      // from 0 at the left edge to 255 at the right.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      // The third byte is seed * 40 truncated to 8 bits, so seed 7 gives 280 - 256 = 24.
      p[2] = static_cast<uint8_t>(seed * 40);
    }
  return bits;
}


// Sets the three read-only naming properties every item has. The item flags property is copied
// from `type` here, so later changes to `type` do not reach it.
std::shared_ptr<ItemNode> NewItem(ItemNode* parent, const std::string& name, int32_t type) {
  auto n = std::make_shared<ItemNode>();
  n->name = name;
  n->parent = parent;
  n->fullName = parent ? parent->fullName + "\\" + name : "0000\\" + name;
  n->type = type;
  n->props[WIA_IPA_ITEM_NAME] = ReadOnly(PropValue::Str(name));
  n->props[WIA_IPA_FULL_ITEM_NAME] = ReadOnly(PropValue::Str(n->fullName));
  n->props[WIA_IPA_ITEM_FLAGS] = ReadOnly(PropValue::Int(type));
  return n;
}

// The thumbnail bytes and their size come from the profile, so every thumbnail of a device has the
// same dimensions; only the seed varies.
void AddThumbnail(ItemNode& n, const WiaDeviceProfile& prof, int seed) {
  n.props[WIA_IPC_THUMBNAIL] = ReadOnly(PropValue::Bytes(Thumbnail(prof.thumbWidth, prof.thumbHeight, seed)));
  n.props[WIA_IPC_THUMB_WIDTH] = ReadOnly(PropValue::Int(prof.thumbWidth));
  n.props[WIA_IPC_THUMB_HEIGHT] = ReadOnly(PropValue::Int(prof.thumbHeight));
}

// The scan item of a scanner: every property the settings read or write.
std::shared_ptr<ItemNode> ScanItem(ItemNode* root, const WiaDeviceProfile& prof) {
  // Only a Feeder profile can offer the multi-page medium below.
  const bool feeder = prof.kind == WiaDeviceKind::Feeder;
  auto n = NewItem(root, "Top", WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer);
  auto& p = n->props;
  // The position and extent ranges are sized for the highest resolution, 600 dpi. Bed sizes are in
  // thousandths of an inch, so 8500 gives 5100 pixels across and 11700 gives 7020 down.
  const int32_t maxRes = 600;
  const int32_t widthAt = 8500 * maxRes / 1000, heightAt = 11700 * maxRes / 1000;
  p[WIA_IPA_DATATYPE] = ListProp(WIA_DATA_COLOR, {WIA_DATA_THRESHOLD, WIA_DATA_GRAYSCALE, WIA_DATA_COLOR});
  p[WIA_IPA_DEPTH] = ListProp(24, {1, 8, 16, 24, 48});
  p[WIA_IPA_FORMAT] = GuidListProp(WiaImgFmt_MEMORYBMP, {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP, WiaImgFmt_JPEG});
  p[WIA_IPA_PREFERRED_FORMAT] = ReadOnly(PropValue::Guid(WiaImgFmt_MEMORYBMP));
  // TYMED_MULTIPAGE_CALLBACK is offered only by a feeder whose profile asks for multi-page
  // callbacks; PrepareTransfer sends every feeder page only with that medium.
  p[WIA_IPA_TYMED] = feeder && prof.multiPageCallback ? ListProp(TYMED_CALLBACK, {TYMED_CALLBACK, TYMED_FILE, TYMED_MULTIPAGE_CALLBACK})
                            : ListProp(TYMED_CALLBACK, {TYMED_CALLBACK, TYMED_FILE});
  // The defaults of 3 channels of 8 bits agree with the default depth of 24, the product
  // KeepDepthConsistent keeps.
  p[WIA_IPA_CHANNELS_PER_PIXEL] = ListProp(3, {1, 3});
  p[WIA_IPA_BITS_PER_CHANNEL] = ListProp(8, {1, 8, 16});
  p[WIA_IPS_CUR_INTENT] = FlagProp(WIA_INTENT_NONE, WIA_INTENT_IMAGE_TYPE_COLOR | WIA_INTENT_IMAGE_TYPE_GRAYSCALE |
                                                        WIA_INTENT_IMAGE_TYPE_TEXT | WIA_INTENT_MINIMIZE_SIZE |
                                                        WIA_INTENT_MAXIMIZE_QUALITY);
  // Resolution writes do not rescale the extent ranges, which stay fixed at their 600-dpi bounds.
  p[WIA_IPS_XRES] = ListProp(150, {75, 100, 150, 200, 300, 600});
  p[WIA_IPS_YRES] = ListProp(150, {75, 100, 150, 200, 300, 600});
  p[WIA_IPS_XPOS] = RangeProp(0, 0, widthAt - 1, 1);
  p[WIA_IPS_YPOS] = RangeProp(0, 0, heightAt - 1, 1);
  // The default extent is the whole bed at the default 150 dpi: 8500 * 150 / 1000 = 1275 pixels by
  // 11700 * 150 / 1000 = 1755 lines.
  p[WIA_IPS_XEXTENT] = RangeProp(8500 * 150 / 1000, 1, widthAt, 1);
  p[WIA_IPS_YEXTENT] = RangeProp(11700 * 150 / 1000, 1, heightAt, 1);
  p[WIA_IPS_BRIGHTNESS] = RangeProp(0, -1000, 1000, 1);
  p[WIA_IPS_CONTRAST] = RangeProp(0, -1000, 1000, 1);
  p[WIA_IPS_ORIENTATION] = ListProp(PORTRAIT, {PORTRAIT, LANSCAPE, ROT180, ROT270});
  p[WIA_IPS_ROTATION] = ListProp(PORTRAIT, {PORTRAIT, LANSCAPE, ROT180, ROT270});
  p[WIA_IPS_THRESHOLD] = RangeProp(128, 0, 255, 1);
  // Seed 1 for every scan item; pictures use their own number as the seed.
  AddThumbnail(*n, prof, 1);
  return n;
}

// The picture's number is printed as four digits: number 7 gives "IMG_0007", and PrepareTransfer
// parses the digits after the first four characters back into the page number.
std::shared_ptr<ItemNode> PictureItem(ItemNode* folder, const WiaDeviceProfile& prof, int number) {
  char name[32];
  std::snprintf(name, sizeof name, "IMG_%04d", number);
  auto n = NewItem(folder, name, WiaItemTypeImage | WiaItemTypeFile);
  n->props[WIA_IPA_FORMAT] = GuidListProp(WiaImgFmt_JPEG, {WiaImgFmt_JPEG});
  n->props[WIA_IPA_PREFERRED_FORMAT] = ReadOnly(PropValue::Guid(WiaImgFmt_JPEG));
  n->props[WIA_IPA_TYMED] = ListProp(TYMED_CALLBACK, {TYMED_CALLBACK, TYMED_FILE});
  n->props[WIA_IPA_FILENAME_EXTENSION] = ReadOnly(PropValue::Str("JPG"));
  // The 640 x 480 size here matches the fallback PrepareTransfer uses when these properties are
  // missing.
  n->props[WIA_IPA_PIXELS_PER_LINE] = ReadOnly(PropValue::Int(640));
  n->props[WIA_IPA_NUMBER_OF_LINES] = ReadOnly(PropValue::Int(480));
  n->props[WIA_IPA_DEPTH] = ReadOnly(PropValue::Int(24));
  AddThumbnail(*n, prof, number);
  return n;
}

// Builds a virtual device from its profile: device information, a root item that repeats it, and
// either a picture folder (camera) or scanner properties with one scan item.
std::shared_ptr<DeviceState> BuildDevice(const WiaDeviceProfile& prof) {
  auto d = std::make_shared<DeviceState>();
  d->profile = prof;
  const bool camera = prof.kind == WiaDeviceKind::Camera;
  // A zero stiType means the type is taken from the kind: camera or scanner.
  const int32_t sti = prof.stiType ? prof.stiType : (camera ? StiDeviceTypeDigitalCamera : StiDeviceTypeScanner);
  // The subtype is masked to 16 bits before it joins the type, so a subtype of 0x12345 contributes
  // only 0x2345.
  d->devType = (sti << 16) | (prof.stiSubType & 0xFFFF);
  auto& info = d->info;
  info[WIA_DIP_DEV_ID] = ReadOnly(PropValue::Str(prof.id));
  info[WIA_DIP_VEND_DESC] = ReadOnly(PropValue::Str(prof.vendor));
  // An empty description falls back to the device name.
  info[WIA_DIP_DEV_DESC] = ReadOnly(PropValue::Str(prof.description.empty() ? prof.name : prof.description));
  info[WIA_DIP_DEV_TYPE] = ReadOnly(PropValue::Int(d->devType));
  info[WIA_DIP_PORT_NAME] = ReadOnly(PropValue::Str(prof.port));
  info[WIA_DIP_DEV_NAME] = ReadOnly(PropValue::Str(prof.name));
  info[WIA_DIP_SERVER_NAME] = ReadOnly(PropValue::Str(prof.server));
  info[WIA_DIP_WIA_VERSION] = ReadOnly(PropValue::Str("1.0"));
  info[WIA_DIP_DRIVER_VERSION] = ReadOnly(PropValue::Str(prof.driverVersion));

  d->root = NewItem(nullptr, "Root", WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot);
  ItemNode& root = *d->root;
  // The root starts with a copy of every device-information property, so reading the root answers
  // them too; later changes to one table do not reach the other.
  for (auto& [id, p] : info) root.props[id] = p;
  if (camera) {
    // TakePicture adds one to this value for each new picture.
    root.props[WIA_DPC_PICTURES_TAKEN] = ReadOnly(PropValue::Int(prof.pictures));
    root.props[WIA_DPC_PICTURES_REMAINING] = ReadOnly(PropValue::Int(999));
    auto folder = NewItem(&root, "DCIM", WiaItemTypeFolder);
    // Pictures are numbered from 1 up to the profile's count, all in the one DCIM folder.
    for (int i = 1; i <= prof.pictures; ++i) folder->children.push_back(PictureItem(folder.get(), prof, i));
    root.children.push_back(folder);
    // The counter starts at the profile's count, so the next picture taken gets the next number.
    d->picturesTaken = prof.pictures;
  } else {
    const bool feeder = prof.kind == WiaDeviceKind::Feeder;
    auto& p = root.props;
    p[WIA_DPS_HORIZONTAL_BED_SIZE] = ReadOnly(PropValue::Int(8500));
    p[WIA_DPS_VERTICAL_BED_SIZE] = ReadOnly(PropValue::Int(11700));
    p[WIA_DPS_OPTICAL_XRES] = ReadOnly(PropValue::Int(600));
    p[WIA_DPS_OPTICAL_YRES] = ReadOnly(PropValue::Int(600));
    if (feeder) {
      p[WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE] = ReadOnly(PropValue::Int(8500));
      p[WIA_DPS_VERTICAL_SHEET_FEED_SIZE] = ReadOnly(PropValue::Int(14000));
      // Duplex adds its capability and detection flags only when the profile has duplex.
      int32_t caps = FEED | FLAT | DETECT_FEED | DETECT_FLAT | DETECT_FEED_AVAIL;
      if (prof.duplex) caps |= DUP | DETECT_DUP | DETECT_DUP_AVAIL;
      p[WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES] = ReadOnly(PropValue::Int(caps));
      int32_t status = FLAT_READY;
      // The feeder (and duplex) report ready only when the profile has sheets loaded; the flatbed
      // is always ready.
      if (prof.feederSheets > 0) status |= FEED_READY | (prof.duplex ? DUP_READY : 0);
      p[WIA_DPS_DOCUMENT_HANDLING_STATUS] = ReadOnly(PropValue::Int(status));
      int32_t valid = FEEDER | FLATBED | FRONT_ONLY | AUTO_ADVANCE;
      if (prof.duplex) valid |= DUPLEX | FRONT_FIRST | BACK_FIRST | BACK_ONLY;
      // The flatbed is selected until a caller writes another selection from the valid flags.
      p[WIA_DPS_DOCUMENT_HANDLING_SELECT] = FlagProp(FLATBED, valid);
      // A PAGES value of 0 puts no cap on the pages PrepareTransfer counts; a positive value caps
      // them.
      p[WIA_DPS_PAGES] = RangeProp(1, 0, 1000, 1);
    } else {
      p[WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES] = ReadOnly(PropValue::Int(FLAT | DETECT_FLAT));
      p[WIA_DPS_DOCUMENT_HANDLING_STATUS] = ReadOnly(PropValue::Int(FLAT_READY));
      p[WIA_DPS_DOCUMENT_HANDLING_SELECT] = FlagProp(FLATBED, FLATBED);
      // A flatbed-only scanner allows 0 or 1 pages.
      p[WIA_DPS_PAGES] = RangeProp(1, 0, 1, 1);
    }
    // A scanner's root has exactly this one child, the scan item.
    root.children.push_back(ScanItem(&root, prof));
  }
  return d;
}

// A SANE device before its first connection: its device information and
// an empty root item.
std::shared_ptr<DeviceState> BuildSaneDevice(const qx::sane::DeviceInfo& info) {
  // The device gets only what discovery provides; the scanner properties and scan item wait for
  // EnsureSaneItems.
  auto d = std::make_shared<DeviceState>();
  d->sane = true;
  d->saneInfo = info;
  d->profile.name = info.name;
  d->profile.id = SaneDeviceId(info);
  d->profile.vendor = info.vendor;
  d->profile.port = info.saneName;
  // A SANE device is always reported as a scanner with subtype 0.
  d->devType = StiDeviceTypeScanner << 16;
  d->info = SaneDeviceInfo(info);
  d->root = NewItem(nullptr, "Root", WiaItemTypeFolder | WiaItemTypeDevice | WiaItemTypeRoot);
  // Until the first connection the root holds only the device information.
  for (auto& [id, p] : d->info) d->root->props[id] = p;
  return d;
}

// Reads a SANE device's items from the device on its first connection.
HRESULT EnsureSaneItems(DeviceState& d) {
  {
    // The check takes the lock because another thread may be building the items at the same
    // moment.
    std::lock_guard lk(StateLock());
    if (!d.sane || d.saneItemsBuilt) return S_OK;
  }
  // The device is opened without the state lock: that may take a while.
  PropertyTable root, item, defaults;
  // On failure nothing is stored and the flag stays false, so the next CreateDevice tries the
  // device again.
  if (HRESULT hr = BuildSaneScanner(d.saneInfo, root, item, defaults); FAILED(hr)) return hr;
  std::lock_guard lk(StateLock());
  // Another thread may have finished building between the two locks; its items are kept and this
  // result is dropped, so the root never gets a second scan item.
  if (d.saneItemsBuilt) return S_OK;
  // Scanner properties are merged into the root beside the device information already there.
  for (auto& [id, p] : root) d.root->props[id] = std::move(p);
  auto scan = NewItem(d.root.get(), "Top", WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeTransfer);
  for (auto& [id, p] : item) scan->props[id] = std::move(p);
  d.root->children.push_back(scan);
  // The defaults are stored under the same lock as the flag, so a transfer that sees the items
  // also sees them.
  d.saneDefaults = std::move(defaults);
  d.saneItemsBuilt = true;
  return S_OK;
}

// The devices of the current profile set followed by the SANE devices
// (discovered once per process), rebuilt when the set changes: the SANE
// devices' items are then read from the devices again.
std::vector<std::shared_ptr<DeviceState>> Devices() {
  // Never freed, like the state lock; `generation` and `built` are read and written only under
  // StateLock.
  static auto* devices = new std::vector<std::shared_ptr<DeviceState>>;
  static uint64_t generation = 0;
  static bool built = false;
  // Discovery runs without the state lock: it may take a while.
  std::vector<qx::sane::DeviceInfo> discovered;
  bool current;
  {
    std::lock_guard lk(StateLock());
    // The list is current only if it was built for the profile set that is in effect now.
    current = built && generation == sim::WiaDevicesGeneration();
  }
  // Discovery runs only when a rebuild looks needed, outside the lock, so other calls are not held
  // up.
  if (!current) discovered = qx::sane::Devices();
  std::lock_guard lk(StateLock());
  const uint64_t now = sim::WiaDevicesGeneration();
  // The set is checked again under the lock, because another thread may have changed it or rebuilt
  // the list in the meantime.
  if (!built || now != generation) {
    // The set changed since the check above: discovery has run by now.
    if (current) discovered = qx::sane::Devices();
    devices->clear();
    // Profile devices come first, so SANE devices follow them in enumeration order.
    for (const auto& p : sim::WiaDevices()) devices->push_back(BuildDevice(p));
    // New SANE states start without items, so a rebuild makes every SANE device be read again on
    // its next connection.
    for (const auto& info : discovered) devices->push_back(BuildSaneDevice(info));
    generation = now;
    built = true;
  }
  // Returns a copy of the vector. A rebuild replaces the states, but Items and enumerators made
  // earlier keep the old ones through their shared_ptr.
  return *devices;
}

// ---------------------------------------------------------------------------
// Helpers shared by the objects
// ---------------------------------------------------------------------------

// Runs `body` as the body of a method: exceptions become HRESULTs.
template <class F>
HRESULT Guarded(F&& body) {
  try {
    // Every method body goes through here, so no exception leaves a COM method.
    return body();
  } catch (const std::bad_alloc&) {
    // Allocation failure is reported as E_OUTOFMEMORY; any other exception as E_FAIL.
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Asks the fault machinery; returns the code to answer for a Fail rule, or
// S_OK to go ahead. A Lie rule is handed to `lie`.
HRESULT Fault(const std::string& device, const char* op, uint32_t key = 0, std::string* lie = nullptr) {
  sim::FaultDecision d = sim::BeforeCall(device, op, key);
  // A Fail rule with code 0 answers E_FAIL.
  if (d.Is(FaultAction::Fail)) return static_cast<HRESULT>(d.rule->code ? d.rule->code : E_FAIL);
  // A Lie rule changes nothing here; it only fills `lie` when the caller passes one.
  if (d.Is(FaultAction::Lie) && lie) *lie = d.rule->lie;
  return S_OK;
}

void Note(const std::string& device, const char* op, uint32_t key = 0, std::string detail = "") {
  // Every journal entry carries the device, the operation, a key and optional text.
  sim::Journal({device, op, key, std::move(detail)});
}

// Matches `prefix` only at position 0, so "value=3" starts with "value=" but "xvalue=3" does not.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ReadMultiple, WriteMultiple and GetPropertyAttributes over a table. The
// lies a device tells on request: "vt=<n>" (ReadMultiple answers that type),
// "value=<n>" (ReadMultiple answers that integer),
// and for GetPropertyAttributes "empty-vector", "list-count=<n>" and
// "huge-vector".
HRESULT ReadProps(const std::string& device, const PropertyTable& table, uint32_t n, const PROPSPEC* specs,
                  PROPVARIANT* out) {
  if (!specs || !out) return E_POINTER;
  if (n == 0) return E_INVALIDARG;
  // Outputs are set to empty before anything can fail, so on any early return the caller has
  // nothing to clear.
  for (uint32_t i = 0; i < n; ++i) PropVariantInit(&out[i]);
  // Each spec asks the fault machinery in turn and a later Lie rule overwrites an earlier one, so
  // the last spec with a Lie rule decides.
  std::string lie;
  for (uint32_t i = 0; i < n; ++i) {
    // Specs named by string are asked with key 0.
    const uint32_t key = specs[i].ulKind == PRSPEC_PROPID ? specs[i].propid : 0;
    if (HRESULT hr = Fault(device, "IWiaPropertyStorage::ReadMultiple", key, &lie); FAILED(hr)) return hr;
  }
  int found = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // String-named specs and unknown ids are left empty and not counted.
    if (specs[i].ulKind != PRSPEC_PROPID) continue;
    Note(device, "IWiaPropertyStorage::ReadMultiple", specs[i].propid);
    auto it = table.find(specs[i].propid);
    if (it == table.end()) continue;
    if (!it->second.value.ToPropVariant(&out[i])) {
      // Clears every output up to and including the failing one, so nothing is left allocated.
      for (uint32_t j = 0; j <= i; ++j) PropVariantClear(&out[j]);
      return E_OUTOFMEMORY;
    }
    ++found;
  }
  if (StartsWith(lie, "value=")) {
    // A device state it is not in (a paper jam in the status, say).
    const auto v = static_cast<int32_t>(std::stol(lie.substr(6)));
    for (uint32_t i = 0; i < n; ++i)
      if (out[i].vt == VT_I4 || out[i].vt == VT_UI4) out[i].lVal = v;
  }
  if (StartsWith(lie, "truncate=")) {
    // A byte vector shorter than the device's own description of it.
    const auto keep = static_cast<uint32_t>(std::stoul(lie.substr(9)));
    for (uint32_t i = 0; i < n; ++i)
      if (out[i].vt == (VT_VECTOR | VT_UI1)) out[i].caub.cElems = std::min(out[i].caub.cElems, keep);
  }
  if (StartsWith(lie, "vt=")) {
    const auto vt = static_cast<VARTYPE>(std::stoul(lie.substr(3)));
    // Every output, including ids that were not found, is replaced by an empty value of the given
    // type.
    for (uint32_t i = 0; i < n; ++i) {
      PropVariantClear(&out[i]);
      out[i].vt = vt;  // a value of another type, with nothing behind it
      // A BSTR gets a real string so the caller can free it; vector types get a null element
      // pointer.
      if (vt == VT_BSTR) out[i].bstrVal = SysAllocString("lie");
      if (vt & VT_VECTOR) out[i].caub.pElems = nullptr;
    }
  }
  // S_FALSE when none of the specs named a known property.
  return found ? S_OK : S_FALSE;
}

HRESULT WriteProps(const std::string& device, PropertyTable& table, uint32_t n, const PROPSPEC* specs,
                   const PROPVARIANT* values) {
  if (!specs || !values) return E_POINTER;
  if (n == 0) return E_INVALIDARG;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t key = specs[i].ulKind == PRSPEC_PROPID ? specs[i].propid : 0;
    // Each property written asks the fault machinery with its id; the first Fail rule ends the
    // write before anything changes.
    if (HRESULT hr = Fault(device, "IWiaPropertyStorage::WriteMultiple", key); FAILED(hr)) return hr;
  }
  // Every value is checked before any is stored.
  std::vector<PropValue> accepted(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Unlike reads, writes refuse specs named by string and unknown ids with E_INVALIDARG.
    if (specs[i].ulKind != PRSPEC_PROPID) return E_INVALIDARG;
    auto it = table.find(specs[i].propid);
    if (it == table.end()) return E_INVALIDARG;
    // `Accepts` checks the value against the property's rules and returns the value to store,
    // which may differ from the variant passed in.
    if (HRESULT hr = it->second.Accepts(values[i], &accepted[i]); FAILED(hr)) return hr;
  }
  for (uint32_t i = 0; i < n; ++i) {
    table[specs[i].propid].value = accepted[i];
    // Only writes that took effect are journaled, with the value as stored.
    Note(device, "IWiaPropertyStorage::WriteMultiple", specs[i].propid, accepted[i].Text());
  }
  return S_OK;
}

HRESULT PropAttributes(const std::string& device, const PropertyTable& table, uint32_t n, const PROPSPEC* specs,
                       uint32_t* flags, PROPVARIANT* out) {
  if (!specs || !flags || !out) return E_POINTER;
  if (n == 0) return E_INVALIDARG;
  for (uint32_t i = 0; i < n; ++i) {
    // Flags and values are reset before the fault checks, so a failing call hands back zero flags
    // and empty values.
    flags[i] = 0;
    PropVariantInit(&out[i]);
  }
  std::string lie;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t key = specs[i].ulKind == PRSPEC_PROPID ? specs[i].propid : 0;
    if (HRESULT hr = Fault(device, "IWiaPropertyStorage::GetPropertyAttributes", key, &lie); FAILED(hr)) return hr;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // A string-named spec ends the call with E_INVALIDARG.
    if (specs[i].ulKind != PRSPEC_PROPID) return E_INVALIDARG;
    Note(device, "IWiaPropertyStorage::GetPropertyAttributes", specs[i].propid);
    auto it = table.find(specs[i].propid);
    if (it == table.end()) {
      // An unknown id clears the outputs already filled before returning.
      for (uint32_t j = 0; j < i; ++j) PropVariantClear(&out[j]);
      return E_INVALIDARG;
    }
    flags[i] = it->second.Flags();
    if (!it->second.AttributesTo(&out[i])) return E_OUTOFMEMORY;
    // Lies touch only vector attributes, that is properties with a list or range of legal values;
    // scalar attributes come back as they are.
    if (lie.empty() || !(out[i].vt & VT_VECTOR)) continue;
    if (lie == "empty-vector") {
      // The count becomes 0, while the elements stay allocated for the caller to free.
      out[i].cal.cElems = 0;
    } else if (StartsWith(lie, "list-count=") && out[i].cal.cElems > 0) {
      // "list-count=" overwrites element 0 with the number given and keeps the rest of the vector.
      out[i].cal.pElems[0] = static_cast<int32_t>(std::stol(lie.substr(11)));
    } else if (lie == "huge-vector") {
      constexpr uint32_t kHuge = 1u << 16;
      PropVariantClear(&out[i]);
      // The real attribute is cleared and replaced by 65536 elements: the first is 0x7FFFFFFF and
      // every other one is 1, typed as VT_VECTOR | VT_I4.
      out[i].cal.pElems = static_cast<int32_t*>(CoTaskMemAlloc(kHuge * sizeof(int32_t)));
      if (!out[i].cal.pElems) return E_OUTOFMEMORY;
      std::fill(out[i].cal.pElems, out[i].cal.pElems + kHuge, 1);
      out[i].cal.pElems[0] = 0x7FFFFFFF;
      out[i].cal.cElems = kHuge;
      out[i].vt = VT_VECTOR | VT_I4;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------
// Device information storage and its enumerator
// ---------------------------------------------------------------------------

class InfoStorage final : public ComObject<IWiaPropertyStorage> {
 public:
  // Holds its own copy of one device's information, so later changes to the device state do not
  // show through it.
  InfoStorage(std::string device, PropertyTable info) : device_(std::move(device)), info_(std::move(info)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IWiaPropertyStorage, out); }
  HRESULT ReadMultiple(uint32_t n, const PROPSPEC specs[], PROPVARIANT values[]) override {
    return Guarded([&] { return ReadProps(device_, info_, n, specs, values); });
  }
  HRESULT WriteMultiple(uint32_t, const PROPSPEC[], const PROPVARIANT[], PROPID) override {
    return Guarded([&] {
      // Every write is refused with E_ACCESSDENIED unless a Fail rule answers first; the arguments
      // are never looked at.
      if (HRESULT hr = Fault(device_, "IWiaPropertyStorage::WriteMultiple"); FAILED(hr)) return hr;
      return E_ACCESSDENIED;  // device information is read-only
    });
  }
  HRESULT GetPropertyAttributes(uint32_t n, const PROPSPEC specs[], uint32_t flags[], PROPVARIANT values[]) override {
    return Guarded([&] { return PropAttributes(device_, info_, n, specs, flags, values); });
  }
  // Not guarded and no fault point: the count of properties in the copy.
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(info_.size());
    return S_OK;
  }

 private:
  std::string device_;
  PropertyTable info_;
};

class DevInfoEnum final : public ComObject<IEnumWIA_DEV_INFO> {
 public:
  // Enumerates a snapshot of the device list taken by EnumDeviceInfo; later rebuilds do not change
  // it.
  explicit DevInfoEnum(std::vector<std::shared_ptr<DeviceState>> devices) : devices_(std::move(devices)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IEnumWIA_DEV_INFO, out); }
  HRESULT Next(uint32_t celt, IWiaPropertyStorage** rgelt, uint32_t* fetched) override {
    return Guarded([&]() -> HRESULT {
      if (fetched) *fetched = 0;
      // Asking for more than one element requires `fetched`, so the caller can learn how many came
      // back.
      if (!rgelt || (celt > 1 && !fetched)) return E_POINTER;
      if (HRESULT hr = Fault(sim::kWiaServiceName, "IEnumWIA_DEV_INFO::Next"); FAILED(hr)) return hr;
      uint32_t got = 0;
      while (got < celt && pos_ < devices_.size()) {
        const auto& d = devices_[pos_++];
        PropertyTable info;
        {
          std::lock_guard lk(StateLock());
          // Each storage gets the device information copied under the lock.
          info = d->info;
        }
        rgelt[got++] = new InfoStorage(d->profile.name, std::move(info));
      }
      if (fetched) *fetched = got;
      // S_FALSE when the list ran out before `celt` storages were handed out.
      return got == celt ? S_OK : S_FALSE;
    });
  }
  HRESULT Skip(uint32_t celt) override {
    // Skip clamps at the end and reports S_FALSE whenever it lands there: with 3 devices, skipping
    // 2 from position 1 reaches 3 and answers S_FALSE.
    pos_ = std::min(devices_.size(), pos_ + celt);
    return pos_ < devices_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    return Guarded([&] {
      if (HRESULT hr = Fault(sim::kWiaServiceName, "IEnumWIA_DEV_INFO::Reset"); FAILED(hr)) return hr;
      pos_ = 0;
      return S_OK;
    });
  }
  HRESULT Clone(IEnumWIA_DEV_INFO** out) override {
    if (!out) return E_POINTER;
    // The clone shares the same device states and starts at the current position, then moves on
    // its own.
    auto* c = new DevInfoEnum(devices_);
    c->pos_ = pos_;
    *out = c;
    return S_OK;
  }
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(devices_.size());
    return S_OK;
  }

 private:
  std::vector<std::shared_ptr<DeviceState>> devices_;
  size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Items
// ---------------------------------------------------------------------------

class Item;
// Declared ahead so ItemEnum can create Item objects for the nodes it hands out.
IWiaItem* NewItemObject(std::shared_ptr<DeviceState> dev, std::shared_ptr<ItemNode> node);

class ItemEnum final : public ComObject<IEnumWiaItem> {
 public:
  ItemEnum(std::shared_ptr<DeviceState> dev, std::vector<std::shared_ptr<ItemNode>> items)
      : dev_(std::move(dev)), items_(std::move(items)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IEnumWiaItem, out); }
  HRESULT Next(uint32_t celt, IWiaItem** rgelt, uint32_t* fetched) override {
    return Guarded([&]() -> HRESULT {
      if (fetched) *fetched = 0;
      if (!rgelt || (celt > 1 && !fetched)) return E_POINTER;
      if (HRESULT hr = Fault(dev_->profile.name, "IEnumWiaItem::Next"); FAILED(hr)) return hr;
      uint32_t got = 0;
      while (got < celt && pos_ < items_.size()) rgelt[got++] = NewItemObject(dev_, items_[pos_++]);
      if (fetched) *fetched = got;
      return got == celt ? S_OK : S_FALSE;
    });
  }
  HRESULT Skip(uint32_t celt) override {
    pos_ = std::min(items_.size(), pos_ + celt);
    return pos_ < items_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    return Guarded([&] {
      if (HRESULT hr = Fault(dev_->profile.name, "IEnumWiaItem::Reset"); FAILED(hr)) return hr;
      pos_ = 0;
      return S_OK;
    });
  }
  HRESULT Clone(IEnumWiaItem** out) override {
    if (!out) return E_POINTER;
    auto* c = new ItemEnum(dev_, items_);
    c->pos_ = pos_;
    *out = c;
    return S_OK;
  }
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(items_.size());
    return S_OK;
  }

 private:
  std::shared_ptr<DeviceState> dev_;
  std::vector<std::shared_ptr<ItemNode>> items_;
  size_t pos_ = 0;
};

// One item of a device: IWiaItem, its IWiaPropertyStorage and its
// IWiaDataTransfer on one object.
class Item final : public IWiaItem, public IWiaPropertyStorage, public IWiaDataTransfer {
 public:
  // Holds the device and the node, so both stay alive for as long as the object does.
  Item(std::shared_ptr<DeviceState> dev, std::shared_ptr<ItemNode> node) : dev_(std::move(dev)), node_(std::move(node)) {}

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IWiaItem) {
      *out = static_cast<IWiaItem*>(this);
    } else if (iid == IID_IWiaPropertyStorage) {
      *out = static_cast<IWiaPropertyStorage*>(this);
    } else if (iid == IID_IWiaDataTransfer && (node_->type & WiaItemTypeImage)) {
      *out = static_cast<IWiaDataTransfer*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Each interface handed out adds a reference to the one shared count.
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t n = --refs_;
    // Deleted when the last reference goes; the private destructor leaves Release as the only way
    // to free it.
    if (n == 0) delete this;
    return n;
  }

  // IWiaItem
  HRESULT GetItemType(int32_t* type) override {
    return Guarded([&] {
      if (!type) return E_POINTER;
      *type = 0;
      if (HRESULT hr = Fault(Name(), "IWiaItem::GetItemType"); FAILED(hr)) return hr;
      // The type is read under the lock because DeleteItem may be changing it.
      std::lock_guard lk(StateLock());
      *type = node_->type;
      return S_OK;
    });
  }
  HRESULT EnumChildItems(IEnumWiaItem** out) override {
    return Guarded([&] {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (HRESULT hr = Fault(Name(), "IWiaItem::EnumChildItems"); FAILED(hr)) return hr;
      Note(Name(), "IWiaItem::EnumChildItems", 0, node_->name);
      std::vector<std::shared_ptr<ItemNode>> children;
      {
        std::lock_guard lk(StateLock());
        // Only folders enumerate; the children are copied so the enumerator is not affected by
        // later adds or deletes.
        if (!(node_->type & WiaItemTypeFolder)) return E_INVALIDARG;
        children = node_->children;
      }
      *out = new ItemEnum(dev_, std::move(children));
      return S_OK;
    });
  }
  HRESULT DeleteItem(int32_t flags) override {
    return Guarded([&] {
      if (HRESULT hr = Fault(Name(), "IWiaItem::DeleteItem"); FAILED(hr)) return hr;
      Note(Name(), "IWiaItem::DeleteItem", 0, node_->fullName);
      EventInfo ev;
      {
        std::lock_guard lk(StateLock());
        ItemNode* parent = node_->parent;
        // The root cannot be deleted, and an item already deleted answers
        // WIA_ERROR_INVALID_COMMAND.
        if (!parent || (node_->type & WiaItemTypeDeleted)) return WIA_ERROR_INVALID_COMMAND;
        // Only the pictures of a camera and its empty folders go.
        if (dev_->profile.kind != WiaDeviceKind::Camera || !node_->children.empty()) return E_ACCESSDENIED;
        // The node leaves its parent's list, but objects still holding it now see the deleted
        // flag.
        std::erase_if(parent->children, [&](const auto& c) { return c == node_; });
        node_->type |= WiaItemTypeDeleted;
        ev = Event(WIA_EVENT_ITEM_DELETED, "Item deleted");
      }
      // The event is raised after the lock is released.
      RaiseEvent(ev);
      return S_OK;
    });
  }
  HRESULT FindItemByName(int32_t, const char* name, IWiaItem** out) override {
    return Guarded([&] {
      if (!name || !out) return E_POINTER;
      *out = nullptr;
      if (HRESULT hr = Fault(Name(), "IWiaItem::FindItemByName"); FAILED(hr)) return hr;
      std::lock_guard lk(StateLock());
      // The name is compared with full item names, searching from this item down; a plain name
      // such as "IMG_0001" finds nothing, so the caller gets S_FALSE.
      std::shared_ptr<ItemNode> found = Find(node_, name);
      if (!found) return S_FALSE;
      *out = NewItemObject(dev_, found);
      return S_OK;
    });
  }
  HRESULT DeviceDlg(HWND parent, int32_t flags, int32_t intent, int32_t* count, IWiaItem*** items) override {
    return Guarded([&] {
      if (!count || !items) return E_POINTER;
      *count = 0;
      *items = nullptr;
      if (HRESULT hr = Fault(Name(), "IWiaItem::DeviceDlg"); FAILED(hr)) return hr;
      Note(Name(), "IWiaItem::DeviceDlg", static_cast<uint32_t>(flags), std::to_string(intent));
      // The dialog works on this item object; the intent is only journaled here.
      return AcquisitionDialog(*this, parent, flags, intent, count, items);
    });
  }
  HRESULT DeviceCommand(int32_t flags, const GUID* cmd, IWiaItem** out) override {
    return Guarded([&]() -> HRESULT {
      // `out` is optional: a take-picture command without it still takes the picture.
      if (out) *out = nullptr;
      if (!cmd) return E_POINTER;
      if (HRESULT hr = Fault(Name(), "IWiaItem::DeviceCommand"); FAILED(hr)) return hr;
      Note(Name(), "IWiaItem::DeviceCommand", 0, GuidText(*cmd));
      HRESULT result = S_OK;
      if (*cmd == WIA_CMD_TAKE_PICTURE) {
        result = TakePicture(out);
      } else if (*cmd == WIA_CMD_SYNCHRONIZE) {
        Synchronize();
      } else {
        // Commands other than take-picture and synchronise are refused, but events queued for this
        // thread are still delivered before returning.
        result = WIA_ERROR_INVALID_COMMAND;
      }
      // The caller is inside a call to the service: its events come in now.
      DeliverEventsOfThisThread();
      return result;
    });
  }
  HRESULT GetRootItem(IWiaItem** out) override {
    return Guarded([&] {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (HRESULT hr = Fault(Name(), "IWiaItem::GetRootItem"); FAILED(hr)) return hr;
      *out = NewItemObject(dev_, dev_->root);
      return S_OK;
    });
  }

  // IWiaPropertyStorage
  HRESULT ReadMultiple(uint32_t n, const PROPSPEC specs[], PROPVARIANT values[]) override {
    return Guarded([&] {
      // Reads hold the lock so a concurrent write cannot change a property halfway through.
      std::lock_guard lk(StateLock());
      return ReadProps(Name(), node_->props, n, specs, values);
    });
  }
  HRESULT WriteMultiple(uint32_t n, const PROPSPEC specs[], const PROPVARIANT values[], PROPID) override {
    return Guarded([&] {
      std::lock_guard lk(StateLock());
      const HRESULT hr = WriteProps(Name(), node_->props, n, specs, values);
      // The picture properties are brought back into agreement only after a write that took
      // effect, while the lock is still held.
      if (hr == S_OK) {
        bool depthWritten = false, typeWritten = false, layoutWritten = false;
        for (uint32_t i = 0; i < n; ++i) {
          depthWritten |= specs[i].propid == WIA_IPA_DEPTH;
          typeWritten |= specs[i].propid == WIA_IPA_DATATYPE;
          // Bits per channel and channels count together as the layout.
          layoutWritten |=
              specs[i].propid == WIA_IPA_BITS_PER_CHANNEL || specs[i].propid == WIA_IPA_CHANNELS_PER_PIXEL;
        }
        if (dev_->sane)
          KeepSanePictureConsistent(node_->props, typeWritten, depthWritten, layoutWritten);
        else
          KeepDepthConsistent(depthWritten);
      }
      return hr;
    });
  }
  HRESULT GetPropertyAttributes(uint32_t n, const PROPSPEC specs[], uint32_t flags[], PROPVARIANT values[]) override {
    return Guarded([&] {
      std::lock_guard lk(StateLock());
      return PropAttributes(Name(), node_->props, n, specs, flags, values);
    });
  }
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lk(StateLock());
    *count = static_cast<uint32_t>(node_->props.size());
    return S_OK;
  }

  // IWiaDataTransfer
  HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) override {
    return Guarded([&]() -> HRESULT {
      // A transfer needs both the info block and the callback.
      if (!info || !callback) return E_POINTER;
      if (dev_->sane) {
        SaneJob job;
        {
          std::lock_guard lk(StateLock());
          // A deleted item refuses transfers before any state is copied.
          if (node_->type & WiaItemTypeDeleted) return WIA_ERROR_ITEM_DELETED;
          job.info = dev_->saneInfo;
          job.root = dev_->root->props;
          job.item = node_->props;
          // The settings are copied as they stand now, so writes made during the transfer do not
          // affect it.
          job.defaults = dev_->saneDefaults;
        }
        // The fault check and the device work run after the lock is released; the device may take
        // a long time.
        if (HRESULT hr = Fault(Name(), "IWiaDataTransfer::idtGetBandedData"); FAILED(hr)) return hr;
        Note(Name(), "IWiaDataTransfer::idtGetBandedData", 0, "SANE " + job.info.saneName);
        return SendSaneBandedData(job, info, callback);
      }
      BandedJob job;
      // PrepareTransfer copies what it needs under the lock and releases it before the data goes
      // out.
      if (HRESULT hr = PrepareTransfer(job); FAILED(hr)) return hr;
      // The callback runs without the state lock: it may call the service.
      return SendBandedData(job, info, callback);
    });
  }

 private:
  ~Item() = default;
  // The device's name names every fault point and journal entry of its items.
  const std::string& Name() const { return dev_->profile.name; }

  EventInfo Event(const GUID& g, const char* what) const {
    EventInfo ev;
    ev.event = g;
    ev.description = what;
    ev.deviceId = dev_->profile.id;
    ev.deviceName = dev_->profile.name;
    ev.deviceType = static_cast<uint32_t>(dev_->devType);
    ev.fullItemName = node_->fullName;
    return ev;
  }

  // Depth-first: the node itself, then each child's subtree in order.
  static std::shared_ptr<ItemNode> Find(const std::shared_ptr<ItemNode>& from, const std::string& fullName) {
    if (from->fullName == fullName) return from;
    for (const auto& c : from->children)
      if (auto f = Find(c, fullName)) return f;
    return nullptr;
  }

  // The depth of a scan item follows its bits per channel and channels; a
  // depth written sets them instead (1 and 8 bits: one channel of that
  // many bits; 16: one of 16; 24 and 48: three of 8 or 16).
  void KeepDepthConsistent(bool depthWritten) {
    auto& p = node_->props;
    // Nothing is adjusted unless the item has all three properties.
    auto bits = p.find(WIA_IPA_BITS_PER_CHANNEL), channels = p.find(WIA_IPA_CHANNELS_PER_PIXEL);
    auto depth = p.find(WIA_IPA_DEPTH);
    if (bits == p.end() || channels == p.end() || depth == p.end()) return;
    if (depthWritten) {
      const int64_t d = depth->second.value.i;
      // A written depth sets the layout: 16 gives 1 channel of 16 bits, 48 gives 3 of 16, 24 gives
      // 3 of 8.
      channels->second.value.i = d >= 24 ? 3 : 1;
      bits->second.value.i = d / channels->second.value.i;
      return;
    }
    // Otherwise the depth is recomputed from the layout: 8 bits times 3 channels gives 24.
    depth->second.value.i = bits->second.value.i * channels->second.value.i;
  }

  static int32_t IntProp(const PropertyTable& t, PROPID id, int32_t fallback) {
    auto it = t.find(id);
    // A missing property yields the fallback given.
    return it == t.end() ? fallback : static_cast<int32_t>(it->second.value.i);
  }

  // What a transfer of this item sends: a scan item the chart at its
  // resolution, extent and depth (every page of the feeder when the feeder
  // is selected and the medium is TYMED_MULTIPAGE_CALLBACK, else one), a
  // picture a 640 x 480 JPEG with its number.
  HRESULT PrepareTransfer(BandedJob& job) {
    std::lock_guard lk(StateLock());
    // The device name is filled in before the deleted check, so even a refused job is named.
    job.device = Name();
    if (node_->type & WiaItemTypeDeleted) return WIA_ERROR_ITEM_DELETED;
    const PropertyTable& p = node_->props;
    auto fmt = p.find(WIA_IPA_FORMAT);
    // The format written to the item is passed on as it is; a camera always sends JPEG whatever
    // was chosen.
    job.format = fmt != p.end() ? fmt->second.value.g : WiaImgFmt_MEMORYBMP;
    if (dev_->profile.kind == WiaDeviceKind::Camera) {
      job.format = WiaImgFmt_JPEG;
      job.page.width = IntProp(p, WIA_IPA_PIXELS_PER_LINE, 640);
      job.page.height = IntProp(p, WIA_IPA_NUMBER_OF_LINES, 480);
      job.page.dpiX = job.page.dpiY = 72;
      job.page.format = qx24RGB;
      // The number is parsed after the fourth character: "IMG_0007" gives 7. A name shorter than
      // four characters gives 0.
      job.page.pageNumber = std::atoi(node_->name.c_str() + std::min<size_t>(4, node_->name.size()));
      return S_OK;
    }
    // With no extents the page is 0 by 0.
    job.page.width = IntProp(p, WIA_IPS_XEXTENT, 0);
    job.page.height = IntProp(p, WIA_IPS_YEXTENT, 0);
    job.page.dpiX = IntProp(p, WIA_IPS_XRES, 150);
    job.page.dpiY = IntProp(p, WIA_IPS_YRES, 150);
    const int32_t depth = IntProp(p, WIA_IPA_DEPTH, 24);
    // Depth 1 gives a 1-bit gray page, any depth up to 16 an 8-bit gray page, and anything larger
    // (24 or 48) 24-bit RGB.
    job.page.format = depth == 1 ? qx1g : depth <= 16 ? qx8g : qx24RGB;
    const PropertyTable& root = dev_->root->props;
    const int32_t select = IntProp(root, WIA_DPS_DOCUMENT_HANDLING_SELECT, FLATBED);
    if (dev_->profile.kind == WiaDeviceKind::Feeder && (select & FEEDER)) {
      // A feeder selected with no sheets loaded fails the transfer with WIA_ERROR_PAPER_EMPTY.
      if (dev_->profile.feederSheets <= 0) return WIA_ERROR_PAPER_EMPTY;
      const bool duplex = dev_->profile.duplex && (select & DUPLEX);
      // Duplex counts two pages per sheet only when the profile has it and it is selected: 5
      // sheets with duplex give 10 pages, and PAGES = 3 cuts that to 3.
      int pages = dev_->profile.feederSheets * (duplex ? 2 : 1);
      const int32_t wanted = IntProp(root, WIA_DPS_PAGES, 0);
      if (wanted > 0) pages = std::min(pages, static_cast<int>(wanted));
      // Only the multi-page medium sends all those pages; any other medium sends one. The flatbed
      // leaves `job.pages` as the job started it.
      job.pages = IntProp(p, WIA_IPA_TYMED, TYMED_CALLBACK) == TYMED_MULTIPAGE_CALLBACK ? pages : 1;
    }
    return S_OK;
  }

  // A camera's synchronise command lets out the event of a picture taken
  // when its turn has come.
  void Synchronize() {
    EventInfo ev;
    {
      std::lock_guard lk(StateLock());
      // -1 means nothing is pending; each synchronise counts down, so with syncEventAfter = 2 the
      // second call raises the event.
      if (dev_->syncsToEvent <= 0) return;
      if (--dev_->syncsToEvent > 0) return;
      // The counter is reset before the event goes out, so a further synchronise raises nothing.
      dev_->syncsToEvent = -1;
      ev = dev_->pendingEvent;
    }
    RaiseEvent(ev);
  }

  // A camera takes a picture into its first folder.
  HRESULT TakePicture(IWiaItem** out) {
    EventInfo ev;
    std::shared_ptr<ItemNode> picture;
    {
      std::lock_guard lk(StateLock());
      if (dev_->profile.kind != WiaDeviceKind::Camera) return WIA_ERROR_INVALID_COMMAND;
      ItemNode& root = *dev_->root;
      ItemNode* folder = &root;
      // The picture goes into the root's first folder child, or into the root itself if it has no
      // folder.
      for (const auto& c : root.children)
        if (c->type & WiaItemTypeFolder) {
          folder = c.get();
          break;
        }
      // The name number comes from the counter, not from the folder's current contents.
      picture = PictureItem(folder, dev_->profile, ++dev_->picturesTaken);
      folder->children.push_back(picture);
      // The pictures-taken property counts up from its starting value with each new picture.
      root.props[WIA_DPC_PICTURES_TAKEN].value.i += 1;
      ev.event = WIA_EVENT_ITEM_CREATED;
      ev.description = "Item created";
      ev.deviceId = dev_->profile.id;
      ev.deviceName = dev_->profile.name;
      ev.deviceType = static_cast<uint32_t>(dev_->devType);
      ev.fullItemName = picture->fullName;
      // A new picture replaces any event still waiting for synchronise commands.
      dev_->syncsToEvent = -1;
      if (dev_->profile.syncEventAfter > 0) {
        // With syncEventAfter above 0 the event waits for that many synchronise commands.
        dev_->syncsToEvent = dev_->profile.syncEventAfter;
        dev_->pendingEvent = ev;
      }
    }
    if (out) *out = NewItemObject(dev_, picture);
    // With syncEventAfter of 0 the event is raised at once; a negative value raises none.
    if (dev_->profile.syncEventAfter == 0) RaiseEvent(ev);
    return S_OK;
  }

  std::shared_ptr<DeviceState> dev_;
  std::shared_ptr<ItemNode> node_;
  // Starts at one, the reference the creator gets back.
  std::atomic<uint32_t> refs_{1};
};

IWiaItem* NewItemObject(std::shared_ptr<DeviceState> dev, std::shared_ptr<ItemNode> node) {
  // The new object's single reference belongs to the caller.
  return new Item(std::move(dev), std::move(node));
}

// ---------------------------------------------------------------------------
// The device manager
// ---------------------------------------------------------------------------

class DevMgr final : public ComObject<IWiaDevMgr> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IWiaDevMgr, out); }

  HRESULT EnumDeviceInfo(int32_t flag, IEnumWIA_DEV_INFO** out) override {
    return Guarded([&] {
      if (!out) return E_POINTER;
      *out = nullptr;
      if (HRESULT hr = Fault(sim::kWiaServiceName, "IWiaDevMgr::EnumDeviceInfo"); FAILED(hr)) return hr;
      Note(sim::kWiaServiceName, "IWiaDevMgr::EnumDeviceInfo", static_cast<uint32_t>(flag));
      *out = new DevInfoEnum(Devices());
      return S_OK;
    });
  }
  HRESULT CreateDevice(const char* id, IWiaItem** out) override {
    return Guarded([&]() -> HRESULT {
      if (!id || !out) return E_POINTER;
      *out = nullptr;
      std::shared_ptr<DeviceState> dev;
      // Devices may rebuild the list first, so the search runs over the current set.
      for (const auto& d : Devices())
        if (d->profile.id == id) {
          dev = d;
          break;
        }
      // A fault rule for an unknown id is matched against the service's name instead of a
      // device's.
      const std::string who = dev ? dev->profile.name : std::string(sim::kWiaServiceName);
      if (HRESULT hr = Fault(who, "IWiaDevMgr::CreateDevice"); FAILED(hr)) return hr;
      Note(who, "IWiaDevMgr::CreateDevice", 0, id);
      // An unknown id answers WIA_S_NO_DEVICE_AVAILABLE with `out` left null.
      if (!dev) return WIA_S_NO_DEVICE_AVAILABLE;
      // A SANE device is opened on its first connection; if it cannot be opened, its status
      // (WIA_ERROR_BUSY when held elsewhere) is returned and no item is made.
      if (HRESULT hr = EnsureSaneItems(*dev); FAILED(hr)) return hr;
      *out = NewItemObject(dev, dev->root);
      return S_OK;
    });
  }
  HRESULT SelectDeviceDlgID(HWND parent, int32_t deviceType, int32_t flags, BSTR* id) override {
    return Guarded([&] {
      if (!id) return E_POINTER;
      *id = nullptr;
      if (HRESULT hr = Fault(sim::kWiaServiceName, "IWiaDevMgr::SelectDeviceDlgID"); FAILED(hr)) return hr;
      Note(sim::kWiaServiceName, "IWiaDevMgr::SelectDeviceDlgID", static_cast<uint32_t>(flags),
           std::to_string(deviceType));
      // The dialog gets this manager and writes the chosen device's id into `id`.
      return SelectDeviceDialog(*this, parent, deviceType, flags, id);
    });
  }
  HRESULT RegisterEventCallbackInterface(int32_t flags, const char* id, const GUID* event,
                                         IWiaEventCallback* callback, IUnknown** out) override {
    return Guarded([&] {
      if (!event || !callback || !out) return E_POINTER;
      *out = nullptr;
      if (HRESULT hr = Fault(sim::kWiaServiceName, "IWiaDevMgr::RegisterEventCallbackInterface"); FAILED(hr))
        return hr;
      Note(sim::kWiaServiceName, "IWiaDevMgr::RegisterEventCallbackInterface", 0, GuidText(*event));
      // A null device id is passed on as an empty string.
      return RegisterEvent(*event, id ? id : "", callback, out);
    });
  }
};

class Factory final : public ComObject<IClassFactory> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IClassFactory, out); }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    return Guarded([&] {
      if (!out) return E_POINTER;
      *out = nullptr;
      // Aggregation is refused before the fault check.
      if (outer) return CLASS_E_NOAGGREGATION;
      if (HRESULT hr = Fault(sim::kWiaServiceName, "IClassFactory::CreateInstance"); FAILED(hr)) return hr;
      auto mgr = ComPtr<DevMgr>::Attach(new DevMgr);
      // The caller's reference comes from QueryInterface; an unsupported iid fails there.
      return mgr->QueryInterface(iid, out);
    });
  }
  // Locking is accepted and ignored.
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

}  // namespace qx::wiasvc

extern "C" __attribute__((visibility("default"))) qx::HRESULT DllGetClassObject(const qx::CLSID& clsid,
                                                                               const qx::IID& iid, void** out) {
  using namespace qx;
  if (!out) return E_POINTER;
  *out = nullptr;
  // Only the device manager class is served; every other class id answers
  // CLASS_E_CLASSNOTAVAILABLE.
  if (!(clsid == CLSID_WiaDevMgr)) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    // SANE's discovery may be slow: it starts now, on a worker thread.
    qx::sane::StartDiscovery();
    auto f = ComPtr<wiasvc::Factory>::Attach(new wiasvc::Factory);
    return f->QueryInterface(iid, out);
  } catch (...) {
    // Any exception while starting discovery or creating the factory is reported as E_OUTOFMEMORY.
    return E_OUTOFMEMORY;
  }
}
