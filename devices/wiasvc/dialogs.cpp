/*
 * Runs the service's two modal dialogs: picking a device and choosing what to acquire from one.
 * Device selection enumerates the local devices, filters them by STI type, and either takes the
 * only device directly or shows SelectDeviceForm and returns the chosen ID as a BSTR. Acquisition
 * gathers the image items below the device's root item, builds a PictureChoiceForm with optional
 * paper-source and picture-type groups plus thumbnails, and after OK writes the chosen settings to
 * the device and the items. It then hands back a CoTaskMemAlloc array of the chosen items. Small
 * helpers read and write single properties, and a missing or mistyped value falls back to a
 * default.
 */
#include "devices/wiasvc/dialogs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "imaging/painters.h"
#include "platform/ui.h"

namespace qx::wiasvc {

namespace {

// Names the property by numeric ID, not by string name.
PROPSPEC SpecOf(PROPID id) {
  PROPSPEC s{};
  s.ulKind = PRSPEC_PROPID;
  s.propid = id;
  return s;
}

// Both signed and unsigned 32-bit values pass; ReadInt reads either through the shared lVal member
// of the union.
bool IsInt(const PROPVARIANT& v) { return v.vt == VT_I4 || v.vt == VT_UI4; }
std::string TextOf(const PROPVARIANT& v) {
  // Only string variant types with a non-null pointer give text; anything else gives an empty
  // string.
  return (v.vt == VT_BSTR || v.vt == VT_LPSTR || v.vt == VT_LPWSTR) && v.bstrVal ? v.bstrVal : "";
}

// A null object or a failed QueryInterface leaves the result null, which Read and Writable treat
// as a missing property.
ComPtr<IWiaPropertyStorage> StorageOf(IUnknown* object) {
  ComPtr<IWiaPropertyStorage> s;
  if (object) object->QueryInterface(IID_IWiaPropertyStorage, reinterpret_cast<void**>(s.ReleaseAndGetAddressOf()));
  return s;
}

// Reads one property; false when the storage does not have it.
bool Read(IWiaPropertyStorage* s, PROPID id, qx::PropVariant& out) {
  if (!s) return false;
  const PROPSPEC spec = SpecOf(id);
  // Only S_OK counts, and a value that comes back VT_EMPTY is also treated as missing.
  return s->ReadMultiple(1, &spec, &out) == S_OK && out.vt != VT_EMPTY;
}

int32_t ReadInt(IWiaPropertyStorage* s, PROPID id, int32_t fallback) {
  qx::PropVariant v;
  return Read(s, id, v) && IsInt(v) ? v.lVal : fallback;
}

std::string ReadText(IWiaPropertyStorage* s, PROPID id) {
  qx::PropVariant v;
  return Read(s, id, v) ? TextOf(v) : std::string();
}

// Whether the property exists and may be written; `legal` receives its
// legal values.
bool Writable(IWiaPropertyStorage* s, PROPID id, qx::PropVariant* legal = nullptr) {
  if (!s) return false;
  const PROPSPEC spec = SpecOf(id);
  uint32_t flags = 0;
  qx::PropVariant values;
  // A failed call leaves `legal` untouched; the swap moves the legal values out without copying
  // them.
  if (FAILED(s->GetPropertyAttributes(1, &spec, &flags, &values))) return false;
  if (legal) std::swap(static_cast<PROPVARIANT&>(*legal), static_cast<PROPVARIANT&>(values));
  return (flags & WIA_PROP_WRITE) != 0;
}

HRESULT WriteInt(IWiaPropertyStorage* s, PROPID id, int32_t value) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  const PROPSPEC spec = SpecOf(id);
  // The last argument is WriteMultiple's propidNameFirst, which matters only for properties named
  // by string; 2 is its lowest allowed value.
  return s->WriteMultiple(1, &spec, &v, 2);
}

// ---------------------------------------------------------------------------
// Device selection
// ---------------------------------------------------------------------------

struct DeviceEntry {
  std::string id;
  std::string name;
  int32_t sti = 0;
};

// The devices of the enumeration whose STI type is `deviceType` (0: all).
HRESULT ListDevices(IWiaDevMgr& mgr, int32_t deviceType, std::vector<DeviceEntry>& out) {
  ComPtr<IEnumWIA_DEV_INFO> en;
  HRESULT hr = mgr.EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, en.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!en) return E_FAIL;
  for (;;) {
    IWiaPropertyStorage* raw = nullptr;
    uint32_t fetched = 0;
    // The pointer is attached before hr is checked, so a storage returned alongside an error is
    // still released; fewer than one item fetched ends the list.
    hr = en->Next(1, &raw, &fetched);
    ComPtr<IWiaPropertyStorage> storage = ComPtr<IWiaPropertyStorage>::Attach(raw);
    if (FAILED(hr)) return hr;
    if (fetched != 1 || !storage) return S_OK;
    DeviceEntry d;
    d.id = ReadText(storage.Get(), WIA_DIP_DEV_ID);
    d.name = ReadText(storage.Get(), WIA_DIP_DEV_NAME);
    // A missing type reads as 0 before GET_STIDEVICE_TYPE takes the device-type part.
    d.sti = GET_STIDEVICE_TYPE(ReadInt(storage.Get(), WIA_DIP_DEV_TYPE, 0));
    if (d.id.empty()) continue;  // a device that cannot be created
    // StiDeviceTypeDefault disables the filter; any other value keeps only exact matches.
    if (deviceType != StiDeviceTypeDefault && d.sti != deviceType) continue;
    out.push_back(std::move(d));
  }
}

const char* KindText(int32_t sti) {
  switch (sti) {
    case StiDeviceTypeScanner: return "Scanner";
    case StiDeviceTypeDigitalCamera: return "Digital camera";
    case StiDeviceTypeStreamingVideo: return "Video device";
    default: return "Device";
  }
}

// Index of the device's icon in the pack's device image list (scanner,
// camera, drive, other device).
int IconOf(int32_t sti) {
  switch (sti) {
    case StiDeviceTypeScanner: return 0;
    case StiDeviceTypeDigitalCamera: return 1;
    default: return 3;
  }
}

// The device list with an icon, the name and the kind of device per row,
// above OK and Cancel. The first device is preselected; OK needs a row.
class SelectDeviceForm final : public IconChoiceForm {
 public:
  static constexpr int kOk = 1;
  static constexpr int kCancel = 2;

  explicit SelectDeviceForm(std::vector<DeviceEntry> devices)
      : devices_(std::move(devices)), icons_(QXDeviceImageList()) {
    // -1 means no row is selected, which disables OK and makes DefaultResult cancel.
    index_ = devices_.empty() ? -1 : 0;
    Arrange(kWidth, kHeight);
  }

  std::string Kind() const override { return "WiaSelectDevice"; }
  int DefaultResult() override { return index_ >= 0 ? mrOk : mrCancel; }

  Description Describe() const override {
    Description d;
    d.Name = "WiaSelectDeviceDlg";
    d.Caption = "Select Device";
    d.ClientWidth = width_;
    d.ClientHeight = height_;
    d.MinClientWidth = kPanelWidth + 24;
    // Minimum height is the list top plus two rows, a 5-pixel gap and the button panel: 31 + 40 +
    // 5 + 41 = 117.
    d.MinClientHeight = kListTop + 2 * kRowHeight + 5 + kPanelHeight;
    d.BackgroundVisible = false;
    d.PromptName = "lblPrompt";
    d.Prompt = "Select the device you want to use:";
    d.PromptPlace = {12, 10, width_ - 24, 13};
    d.ListName = "lbxDevices";
    // The list fills the space between the prompt and the button panel, clamped at 0. At the
    // default 420x260 this gives 396 wide and 260 - 41 - 31 - 5 = 183 high.
    d.ListPlace = {12, kListTop, std::max(0, width_ - 24), std::max(0, height_ - kPanelHeight - kListTop - 5)};
    d.ItemHeight = kRowHeight;
    for (const DeviceEntry& e : devices_) d.Rows.push_back(e.name);
    d.ItemIndex = index_;
    d.PanelName = "pnlButtons";
    // The button panel stays anchored to the bottom-right corner as the form resizes.
    d.PanelPlace = {width_ - kPanelWidth, height_ - kPanelHeight, kPanelWidth, kPanelHeight};
    Button ok;
    ok.Name = "btnOK";
    ok.Id = kOk;
    ok.Caption = "OK";
    ok.Place = {8, 8, 80, 25};
    ok.Enabled = index_ >= 0;
    ok.Default = true;
    Button cancel;
    cancel.Name = "btnCancel";
    cancel.Id = kCancel;
    cancel.Caption = "Cancel";
    cancel.Place = {94, 8, 80, 25};
    cancel.Cancel = true;
    d.Buttons = {ok, cancel};
    return d;
  }

  void Shown(int w, int h) override { Arrange(w, h); }
  void Resized(int w, int h) override { Arrange(w, h); }
  // A click outside the rows clears the selection, so OK becomes disabled until a row is clicked.
  void RowClicked(int index) override { index_ = index >= 0 && index < Count() ? index : -1; }
  int ButtonPressed(int id) override {
    if (id == kCancel) return mrCancel;
    // mrNone keeps the dialog open, for example OK pressed with no row selected.
    if (id == kOk && index_ >= 0) return mrOk;
    return mrNone;
  }

  // Icon, name, and the kind of device in a column of its own.
  void DrawRow(const Control& list, int index, const RECT& rect, uint8_t) override {
    if (!list.canvas || index < 0 || index >= Count()) return;
    Canvas& c = *list.canvas;
    const DeviceEntry& e = devices_[static_cast<size_t>(index)];
    c.FillRect(rect);
    const int h = rect.bottom - rect.top;
    // The brush color is saved around the icon draw and restored afterwards, so the text is drawn
    // with the row's own brush color.
    const TColor brush = c.BrushColor();
    icons_.Draw(c, rect.left + 2, rect.top + (h - icons_.Height()) / 2, IconOf(e.sti), list.Enabled);
    c.SetBrushColor(brush);
    const int textTop = rect.top + (h - c.TextHeight(e.name)) / 2;
    c.TextOut(rect.left + icons_.Width() + 6, textTop, e.name);
    // The kind column starts 100 pixels from the right edge but never left of where the name
    // starts, so on narrow rows it overlaps the name.
    c.TextOut(std::max(rect.left + icons_.Width() + 6, rect.right - kKindColumn), textTop, KindText(e.sti));
  }

  const DeviceEntry* Chosen() const { return index_ >= 0 ? &devices_[static_cast<size_t>(index_)] : nullptr; }

 private:
  static constexpr int kWidth = 420, kHeight = 260;
  static constexpr int kListTop = 31, kRowHeight = 20, kKindColumn = 100;
  static constexpr int kPanelWidth = 182, kPanelHeight = 41;

  int Count() const { return static_cast<int>(devices_.size()); }
  void Arrange(int w, int h) {
    // These clamps use the same minimums that Describe reports, so the layout never goes below
    // them.
    width_ = std::max(w, kPanelWidth + 24);
    height_ = std::max(h, kListTop + 2 * kRowHeight + 5 + kPanelHeight);
  }

  std::vector<DeviceEntry> devices_;
  ImageList icons_;
  int index_ = -1;
  int width_ = kWidth;
  int height_ = kHeight;
};

// ---------------------------------------------------------------------------
// Acquisition dialog
// ---------------------------------------------------------------------------

struct Candidate {
  ComPtr<IWiaItem> item;
  ComPtr<IWiaPropertyStorage> props;
};

// The image items below `node` in the device's order (folders searched,
// deleted items left out).
HRESULT CollectImageItems(IWiaItem& node, std::vector<Candidate>& out) {
  ComPtr<IEnumWiaItem> en;
  HRESULT hr = node.EnumChildItems(en.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!en) return E_FAIL;
  for (;;) {
    IWiaItem* raw = nullptr;
    uint32_t fetched = 0;
    hr = en->Next(1, &raw, &fetched);
    ComPtr<IWiaItem> child = ComPtr<IWiaItem>::Attach(raw);
    if (FAILED(hr)) return hr;
    if (fetched != 1 || !child) return S_OK;
    int32_t type = 0;
    if (FAILED(hr = child->GetItemType(&type))) return hr;
    // The deleted flag is tested first, so a deleted item is skipped even when it is also an
    // image.
    if (type & WiaItemTypeDeleted) continue;
    if (type & WiaItemTypeImage) {
      // The storage may be null; later reads on it then return their fallbacks.
      out.push_back({child, StorageOf(child.Get())});
    } else if (type & WiaItemTypeFolder) {
      // Folders are searched depth-first in enumeration order, and the first failure anywhere
      // aborts the whole collection.
      if (FAILED(hr = CollectImageItems(*child.Get(), out))) return hr;
    }
  }
}

// The item's thumbnail: 24-bit rows, bottom-up, each padded to 4 bytes. A
// thumbnail with too few bytes for its size is not shown.
CanvasImage ThumbnailOf(IWiaPropertyStorage* s) {
  constexpr int kMaxSide = 1024;
  const int32_t w = ReadInt(s, WIA_IPC_THUMB_WIDTH, 0), h = ReadInt(s, WIA_IPC_THUMB_HEIGHT, 0);
  // Each side must be between 1 and 1024.
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return {};
  qx::PropVariant bits;
  if (!Read(s, WIA_IPC_THUMBNAIL, bits) || bits.vt != (VT_VECTOR | VT_UI1) || !bits.caub.pElems) return {};
  // Rows are padded to 4 bytes: for w = 10, 240 bits + 31 = 271, / 32 = 8 words, so 32 bytes per
  // row (30 pixel bytes and 2 pad).
  const size_t stride = ((static_cast<size_t>(w) * 24 + 31) / 32) * 4;
  // The last row needs only its pixel bytes, not its padding: for w = 10 and h = 2 the minimum is
  // 32 + 30 = 62 bytes.
  if (bits.caub.cElems < stride * static_cast<size_t>(h - 1) + 3 * static_cast<size_t>(w)) return {};
  CanvasImage img(w, h);
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = bits.caub.pElems + stride * static_cast<size_t>(r);
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = row + 3 * x;  // blue, green, red
      // Source row 0 is the bottom row, so it goes to canvas row h - 1; alpha is forced opaque.
      img.SetPixel(x, h - 1 - r, 0xFF000000u | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]);
    }
  }
  return img;
}

// The paper sources a device with a feeder offers, as values of
// WIA_DPS_DOCUMENT_HANDLING_SELECT.
struct PaperSource {
  const char* text;
  int32_t select;
};
constexpr PaperSource kFlatbed{"Flatbed", FLATBED};
constexpr PaperSource kFeeder{"Document feeder", FEEDER};
// Duplex is the feeder flag combined with the duplex flag.
constexpr PaperSource kDuplex{"Document feeder, both sides", FEEDER | DUPLEX};

// The picture types and what each writes to an item that has the property.
struct PictureType {
  const char* text;
  int32_t intent;  // the intent that asks for this type; 0: none
  struct Write {
    PROPID id;
    int32_t value;
  };
  std::vector<Write> writes;  // empty: the item keeps its settings
};
const std::vector<PictureType>& PictureTypes() {
  static const std::vector<PictureType> kTypes = {
      {"Color picture",
       WIA_INTENT_IMAGE_TYPE_COLOR,
       {{WIA_IPA_DATATYPE, WIA_DATA_COLOR}, {WIA_IPA_CHANNELS_PER_PIXEL, 3}, {WIA_IPA_BITS_PER_CHANNEL, 8},
        {WIA_IPA_DEPTH, 24}, {WIA_IPS_CUR_INTENT, WIA_INTENT_IMAGE_TYPE_COLOR}}},
      {"Grayscale picture",
       WIA_INTENT_IMAGE_TYPE_GRAYSCALE,
       {{WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE}, {WIA_IPA_CHANNELS_PER_PIXEL, 1}, {WIA_IPA_BITS_PER_CHANNEL, 8},
        {WIA_IPA_DEPTH, 8}, {WIA_IPS_CUR_INTENT, WIA_INTENT_IMAGE_TYPE_GRAYSCALE}}},
      {"Black and white picture or text",
       WIA_INTENT_IMAGE_TYPE_TEXT,
       {{WIA_IPA_DATATYPE, WIA_DATA_THRESHOLD}, {WIA_IPA_CHANNELS_PER_PIXEL, 1}, {WIA_IPA_BITS_PER_CHANNEL, 1},
        {WIA_IPA_DEPTH, 1}, {WIA_IPS_CUR_INTENT, WIA_INTENT_IMAGE_TYPE_TEXT}}},
      {"Custom settings", 0, {}},
  };
  return kTypes;
}

// The picture type an item's settings stand for; the custom settings when
// they match none.
int PictureTypeOf(IWiaPropertyStorage* s) {
  const int32_t dataType = ReadInt(s, WIA_IPA_DATATYPE, -1), depth = ReadInt(s, WIA_IPA_DEPTH, -1);
  const auto& types = PictureTypes();
  // The bound i + 1 skips the last entry, the custom one, which has no writes to compare.
  for (size_t i = 0; i + 1 < types.size(); ++i)
    if (types[i].writes[0].value == dataType && types[i].writes[3].value == depth) return static_cast<int>(i);
  return static_cast<int>(types.size()) - 1;
}

// The dialog's model; the service's own kind of the generic picture choice.
class AcquisitionForm final : public PictureChoiceForm {
 public:
  std::string Kind() const override { return "WiaAcquireDialog"; }
};

}  // namespace

HRESULT SelectDeviceDialog(IWiaDevMgr& mgr, HWND parent, int32_t deviceType, int32_t flags, BSTR* id) {
  *id = nullptr;
  std::vector<DeviceEntry> devices;
  if (HRESULT hr = ListDevices(mgr, deviceType, devices); FAILED(hr)) return hr;
  // No devices is a success code with *id left null.
  if (devices.empty()) return WIA_S_NO_DEVICE_AVAILABLE;
  std::string chosen;
  // A single device is taken without a dialog unless the caller forbids a default.
  if (devices.size() == 1 && !(flags & WIA_SELECT_DEVICE_NODEFAULT)) {
    chosen = devices.front().id;
  } else {
    SelectDeviceForm form(std::move(devices));
    form.ParentWindow = parent;
    // Cancel or no selection returns S_FALSE with *id still null.
    if (Ui().ShowModal(form) != mrOk || !form.Chosen()) return S_FALSE;
    chosen = form.Chosen()->id;
  }
  *id = SysAllocString(chosen);
  // A null allocation reports E_OUTOFMEMORY.
  return *id ? S_OK : E_OUTOFMEMORY;
}

HRESULT AcquisitionDialog(IWiaItem& item, HWND parent, int32_t flags, int32_t intent, int32_t* count,
                          IWiaItem*** items) {
  *count = 0;
  *items = nullptr;
  ComPtr<IWiaItem> root;
  HRESULT hr = item.GetRootItem(root.ReleaseAndGetAddressOf());
  if (FAILED(hr)) return hr;
  if (!root) return E_FAIL;
  ComPtr<IWiaPropertyStorage> device = StorageOf(root.Get());
  std::vector<Candidate> candidates;
  if (FAILED(hr = CollectImageItems(*root.Get(), candidates))) return hr;

  const std::string name = ReadText(device.Get(), WIA_DIP_DEV_NAME);
  // Whether the device is a camera only changes the caption and prompt wording.
  const bool camera = GET_STIDEVICE_TYPE(ReadInt(device.Get(), WIA_DIP_DEV_TYPE, 0)) == StiDeviceTypeDigitalCamera;
  AcquisitionForm form;
  form.ParentWindow = parent;
  form.Caption = (camera ? "Get Pictures from " : "Scan using ") + name;
  form.Prompt = camera ? "Select the pictures you want to get:" : "What do you want to scan?";

  // Paper source: a device whose document handling can select the feeder.
  std::vector<PaperSource> sources;
  qx::PropVariant legal;
  if (Writable(device.Get(), WIA_DPS_DOCUMENT_HANDLING_SELECT, &legal) &&
      legal.vt == (VT_VECTOR | VT_I4) && legal.cal.cElems > WIA_FLAG_VALUES) {
    const int32_t valid = legal.cal.pElems[WIA_FLAG_VALUES];
    if (valid & FEEDER) {
      sources = {kFlatbed, kFeeder};
      if (valid & DUPLEX) sources.push_back(kDuplex);
      const int32_t current = ReadInt(device.Get(), WIA_DPS_DOCUMENT_HANDLING_SELECT, FLATBED);
      int selected = 0;
      // Feeder with duplex selects the third option only when duplex is offered. For example,
      // current = FEEDER | DUPLEX on a device without duplex gives 1; no feeder bit gives 0
      // (flatbed).
      if (current & FEEDER) selected = (current & DUPLEX) && sources.size() > 2 ? 2 : 1;
      PictureChoiceForm::OptionGroup group{"grpPaperSource", "Paper source", {}, selected};
      for (const PaperSource& s : sources) group.Options.push_back(s.text);
      form.Groups.push_back(std::move(group));
    }
  }

  // Picture type: items whose data type can be chosen. The intent, when the
  // caller gives one, preselects; else the first such item's settings do.
  const Candidate* typed = nullptr;
  for (const Candidate& c : candidates)
    if (Writable(c.props.Get(), WIA_IPA_DATATYPE)) {
      // Only the first item with a writable data type sets the preselection, but the chosen type
      // is later written to every chosen item.
      typed = &c;
      break;
    }
  if (typed) {
    PictureChoiceForm::OptionGroup group{"grpPictureType", "Picture type", {}, PictureTypeOf(typed->props.Get())};
    const auto& types = PictureTypes();
    for (size_t i = 0; i < types.size(); ++i) {
      group.Options.push_back(types[i].text);
      // A caller's intent overrides the item's settings; if several intent bits match, the last
      // matching type wins.
      if (types[i].intent && (intent & types[i].intent)) group.Selected = static_cast<int>(i);
    }
    form.Groups.push_back(std::move(group));
  }

  // When pictures are shown, only the first starts chosen; when they are hidden, every item starts
  // chosen so all are acquired.
  form.PicturesVisible = (flags & WIA_DEVICE_DIALOG_USE_COMMON_UI) || form.Groups.empty();
  form.MultiSelect = !(flags & WIA_DEVICE_DIALOG_SINGLE_IMAGE);
  for (const Candidate& c : candidates)
    form.Pictures.push_back({ReadText(c.props.Get(), WIA_IPA_ITEM_NAME), ThumbnailOf(c.props.Get()),
                             !form.PicturesVisible || &c == &candidates.front()});

  if (Ui().ShowModal(form) != mrOk || !form.CanAccept()) return S_FALSE;

  // A backend answers within the form it was given.
  if (form.Pictures.size() != candidates.size()) return E_INVALIDARG;
  // The paper group is pushed first and the picture-type group last. When only one exists, front
  // and back are the same group, but only the matching flag lets it be read.
  const size_t paper = sources.empty() ? 0 : static_cast<size_t>(form.Groups.front().Selected);
  const size_t type = typed ? static_cast<size_t>(form.Groups.back().Selected) : 0;
  // The backend's selections are range-checked before they are used to index the tables.
  if ((!sources.empty() && paper >= sources.size()) || (typed && type >= PictureTypes().size())) return E_INVALIDARG;

  std::vector<Candidate*> chosen;
  for (size_t i = 0; i < candidates.size(); ++i)
    if (form.Pictures[i].Chosen) chosen.push_back(&candidates[i]);
  // Unticking every picture counts as a cancel.
  if (chosen.empty()) return S_FALSE;

  // The settings go to the device and to the chosen items.
  if (!sources.empty() && FAILED(hr = WriteInt(device.Get(), WIA_DPS_DOCUMENT_HANDLING_SELECT, sources[paper].select)))
    return hr;
  // Each write is skipped when the item does not allow it. The first failed write returns at once,
  // leaving earlier writes in place.
  if (typed) {
    for (Candidate* c : chosen)
      for (const PictureType::Write& w : PictureTypes()[type].writes)
        if (Writable(c->props.Get(), w.id) && FAILED(hr = WriteInt(c->props.Get(), w.id, w.value))) return hr;
  }

  // The caller owns the array (CoTaskMemFree) and one reference per item. Detach hands each
  // reference over without releasing it; the array is never empty here.
  auto** array = static_cast<IWiaItem**>(CoTaskMemAlloc(chosen.size() * sizeof(IWiaItem*)));
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < chosen.size(); ++i) array[i] = chosen[i]->item.Detach();
  *count = static_cast<int32_t>(chosen.size());
  *items = array;
  return S_OK;
}

}  // namespace qx::wiasvc
