// The virtual camera and phone: storages with DCIM folders of generated JPEG
// pictures, kept in memory. Content deleted or added through the service
// stays so until the device settings change or are reset.
#include <ctime>
#include <map>
#include <mutex>

#include "devices/sim/pagesynth.h"
#include "devices/sim/wpddevices.h"
#include "devices/wpdsvc/store.h"
#include "imaging/codecs.h"

namespace qx::wpdsvc {

using namespace qx::wpd;

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// A chart picture of the given size as a baseline JPEG; cached, since every
// rebuild of the devices wants the same pictures.
Bytes Picture(int width, int height, int number) {
  // The mutex guards the cache for every caller and stays held through rendering and encoding, so
  // two rebuilds at once render each picture only once.
  static std::mutex mutex;
  static std::map<std::tuple<int, int, int>, Bytes> cache;
  std::lock_guard lock(mutex);
  auto key = std::make_tuple(width, height, number);
  // The same (width, height, number) always returns the same shared buffer; for example, the
  // 160x120 thumbnail of picture 1 is rendered once and reused on every rebuild.
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  TQXBitmap bmp;
  sim::PageRequest request{.width = width, .height = height, .dpiX = 72, .dpiY = 72, .pageNumber = number};
  auto out = std::make_shared<std::vector<uint8_t>>();
  TIOParams params;
  params.DpiX = params.DpiY = 72;
  // If rendering fails, the empty vector is still cached and returned, so a file built from it
  // reports size 0 and reads give no bytes.
  if (sim::RenderTestPage(request, bmp)) qximg::EncodeJPEG(bmp, params, 85, *out);
  cache[key] = out;
  return out;
}

// Copies the characters as bytes with no terminator; std::string(64, '\0') gives 64 zero bytes.
Bytes Text(const std::string& s) { return std::make_shared<const std::vector<uint8_t>>(s.begin(), s.end()); }

// Fills the fields as UTC through timegm, so the result does not depend on the local time zone;
// the Unix epoch itself gives 25569.0, and each hour after it adds 1/24.
double OleDate(int year, int month, int day, int hour, int minute) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return OleDateFromUnix(static_cast<double>(timegm(&tm)));
}

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(Bytes data) : data_(std::move(data)) {}
  uint64_t Size() const override { return data_->size(); }
  // Reads near the end come up short: with 100 bytes, offset 90 and n 32 give 10 bytes. Any offset
  // at or past 100 gives *got = 0 and still S_OK, which is how a reader sees the end.
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got) override {
    size_t avail = offset < data_->size() ? data_->size() - static_cast<size_t>(offset) : 0;
    size_t take = std::min(n, avail);
    if (take) std::memcpy(buffer, data_->data() + offset, take);
    *got = take;
    return S_OK;
  }

 private:
  Bytes data_;
};

// Keeps every object in one map keyed by id, each node holding its props and the ordered ids of
// its children. enable_shared_from_this lets CreateObject give its sink a shared_ptr, so the store
// outlives an open sink.
class VirtualStore final : public Store, public std::enable_shared_from_this<VirtualStore> {
 public:
  // `storage` marks objects made by AddStorage so that Delete refuses them. `data` is set only for
  // files, and CreateObject uses it to refuse a file as a parent.
  struct Node {
    ObjectProps props;
    std::vector<std::string> children;
    Bytes data;
    Bytes thumbnail;
    bool storage = false;
  };

  // The device object exists from construction, so Add can append storages to its children.
  explicit VirtualStore(DeviceIdentity identity) : identity_(std::move(identity)) {
    Node device;
    device.props = DeviceObjectProps(identity_);
    nodes_[WPD_DEVICE_OBJECT_ID] = device;
  }

  const DeviceIdentity& Identity() const override { return identity_; }

  // The builder methods take no lock. They run either while MakeCamera or MakePhone fills a store
  // that nobody else holds yet, or from Commit, which already holds mutex_.
  std::string AddStorage(const std::string& name) {
    std::string id = Add(WPD_DEVICE_OBJECT_ID, name, WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT, WPD_OBJECT_FORMAT_PROPERTIES_ONLY);
    nodes_[id].storage = true;
    return id;
  }
  std::string AddFolder(const std::string& parent, const std::string& name) {
    return Add(parent, name, WPD_CONTENT_TYPE_FOLDER, WPD_OBJECT_FORMAT_PROPERTIES_ONLY);
  }
  std::string AddFile(const std::string& parent, const std::string& name, const GUID& type, const GUID& format,
                      Bytes data, double date, Bytes thumbnail = nullptr) {
    std::string id = Add(parent, name, type, format);
    Node& n = nodes_[id];
    n.props.originalFileName = name;
    n.props.size = data->size();
    n.props.created = date;
    n.props.modified = date;
    // OpenResource answers E_WPD_NOT_SUPPORTED for the thumbnail resource whenever this buffer is
    // null.
    n.props.hasThumbnail = thumbnail != nullptr;
    n.data = std::move(data);
    n.thumbnail = std::move(thumbnail);
    return id;
  }
  // Uses operator[], so an unknown id would insert an empty node; the callers shown pass ids
  // returned by Add.
  Node& NodeOf(const std::string& id) { return nodes_[id]; }

  HRESULT Children(const std::string& id, std::vector<std::string>* out) override {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return E_WPD_NOT_FOUND;
    *out = it->second.children;
    return S_OK;
  }
  HRESULT Props(const std::string& id, ObjectProps* out) override {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return E_WPD_NOT_FOUND;
    *out = it->second.props;
    return S_OK;
  }
  HRESULT OpenResource(const std::string& id, const PROPERTYKEY& resource,
                       std::unique_ptr<ByteSource>* out) override {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return E_WPD_NOT_FOUND;
    // Any other resource key, or an object with no data such as a folder or storage, yields null
    // and so E_WPD_NOT_SUPPORTED. The source shares the buffer, so a later Delete leaves a read in
    // progress intact.
    Bytes data = resource == WPD_RESOURCE_THUMBNAIL ? it->second.thumbnail
                 : resource == WPD_RESOURCE_DEFAULT ? it->second.data
                                                    : nullptr;
    if (!data) return E_WPD_NOT_SUPPORTED;
    *out = std::make_unique<MemorySource>(std::move(data));
    return S_OK;
  }
  HRESULT CreateObject(const std::string& parentId, const std::string& name, std::optional<uint64_t> declaredSize,
                       std::unique_ptr<ByteSink>* out) override;
  HRESULT Delete(const std::string& id, bool recursive) override {
    std::lock_guard lock(mutex_);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return E_WPD_NOT_FOUND;
    // This comes after the lookup, so an unknown id gets E_WPD_NOT_FOUND before any access check.
    if (id == WPD_DEVICE_OBJECT_ID || it->second.storage) return E_ACCESSDENIED;
    if (!it->second.children.empty() && !recursive) return E_WPD_DIR_NOT_EMPTY;
    // Unlinks the id from its parent's child list first, so Children stops returning it; Erase
    // then drops the node and all its descendants.
    auto& siblings = nodes_[it->second.props.parentId].children;
    std::erase(siblings, id);
    Erase(id);
    return S_OK;
  }

  // Adds a committed object (called by the sink).
  HRESULT Commit(const std::string& parentId, const std::string& name, Bytes data, std::string* newId) {
    std::lock_guard lock(mutex_);
    // The parent may have been deleted between CreateObject and Commit, so it is checked again
    // here.
    if (!nodes_.count(parentId)) return E_WPD_NOT_FOUND;
    // Names are checked only at commit and compared exactly, so "a.jpg" and "A.JPG" can coexist.
    // Two sinks for one name can both be open, and the second to commit gets E_WPD_FILE_EXISTS.
    for (const auto& c : nodes_[parentId].children)
      if (nodes_[c].props.name == name) return E_WPD_FILE_EXISTS;
    // Created and modified both take the commit time, and a new object is a generic file of
    // unspecified format whatever its name.
    double now = OleDateFromUnix(static_cast<double>(std::time(nullptr)));
    *newId = AddFile(parentId, name, WPD_CONTENT_TYPE_GENERIC_FILE, WPD_OBJECT_FORMAT_UNSPECIFIED, std::move(data), now);
    return S_OK;
  }

 private:
  // Ids are "o" plus a per-store counter that only grows, so the first object is "o1" and a
  // deleted id is never reused. The persistent id is the friendly name, "#" and that id.
  std::string Add(const std::string& parent, const std::string& name, const GUID& type, const GUID& format) {
    std::string id = "o";
    id += std::to_string(++lastId_);
    Node n;
    n.props.id = id;
    n.props.parentId = parent;
    n.props.name = name;
    n.props.persistentId = identity_.friendlyName + "#" + id;
    n.props.contentType = type;
    n.props.format = format;
    nodes_[id] = n;
    nodes_[parent].children.push_back(id);
    return id;
  }
  // Copies the child list before erasing the node, because erasing invalidates the iterator, then
  // removes each child's subtree in turn.
  void Erase(const std::string& id) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    auto children = it->second.children;
    nodes_.erase(it);
    for (const auto& c : children) Erase(c);
  }

  DeviceIdentity identity_;
  std::mutex mutex_;
  std::map<std::string, Node> nodes_;
  int lastId_ = 0;
};

// Collects the written bytes in memory, and nothing reaches the store until Commit. A sink dropped
// without committing therefore leaves no trace.
class MemorySink final : public ByteSink {
 public:
  MemorySink(std::shared_ptr<VirtualStore> store, std::string parent, std::string name,
             std::optional<uint64_t> declared)
      : store_(std::move(store)), parent_(std::move(parent)), name_(std::move(name)), declared_(declared) {}
  HRESULT Write(const void* buffer, size_t n) override {
    auto p = static_cast<const uint8_t*>(buffer);
    data_.insert(data_.end(), p, p + n);
    return S_OK;
  }
  HRESULT Commit(std::string* newId) override {
    // A declared size must match exactly: declaring 10 and writing 8 gives E_FAIL, and nothing is
    // added.
    if (declared_ && *declared_ != data_.size()) return E_FAIL;
    return store_->Commit(parent_, name_, std::make_shared<const std::vector<uint8_t>>(std::move(data_)), newId);
  }

 private:
  std::shared_ptr<VirtualStore> store_;
  std::string parent_, name_;
  std::optional<uint64_t> declared_;
  std::vector<uint8_t> data_;
};

HRESULT VirtualStore::CreateObject(const std::string& parentId, const std::string& name,
                                   std::optional<uint64_t> declaredSize, std::unique_ptr<ByteSink>* out) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(parentId);
  if (it == nodes_.end()) return E_WPD_NOT_FOUND;
  // Storages and folders accept new children, while the device object and files do not. A file
  // with zero-length data still has a non-null buffer, so it is refused too.
  if (parentId == WPD_DEVICE_OBJECT_ID || it->second.data) return E_WPD_INVALID_OPERATION;
  // The name is checked before a sink exists, so a bad name fails at once rather than after all
  // the data is written.
  if (!IsPlainName(name)) return E_INVALIDARG;
  *out = std::make_unique<MemorySink>(shared_from_this(), parentId, name, declaredSize);
  return S_OK;
}

// With `empty` set, the camera has no storage at all; refuseReadWrite is copied into the identity
// either way.
std::shared_ptr<VirtualStore> MakeCamera(const sim::WpdVirtualDeviceSettings& settings) {
  auto store = std::make_shared<VirtualStore>(DeviceIdentity{
      .pnpId = MakePnpId("qxsim#camera#{5F1A0C21-1D6B-4E8A-9C1E-0000000000C1}"),
      .friendlyName = sim::kWpdVirtualCamera,
      .model = "QX-C100 Virtual Camera",
      .manufacturer = "Quorvex",
      .type = WPD_DEVICE_TYPE_CAMERA,
      .refuseReadWrite = settings.refuseReadWrite});
  if (settings.empty) return store;
  // Builds one storage holding DCIM/100QXCAM with four JPEG pictures, only the first two of which
  // have thumbnails, plus a text file and a hidden system file.
  std::string card = store->AddStorage("Memory Card");
  std::string dcim = store->AddFolder(card, "DCIM");
  std::string roll = store->AddFolder(dcim, "100QXCAM");
  const GUID image = WPD_CONTENT_TYPE_IMAGE, exif = WPD_OBJECT_FORMAT_EXIF;
  store->AddFile(roll, "QXC_0001.JPG", image, exif, Picture(640, 480, 1), OleDate(2026, 5, 1, 10, 0),
                 Picture(160, 120, 1));
  store->AddFile(roll, "QXC_0002.JPG", image, exif, Picture(320, 240, 2), OleDate(2026, 5, 1, 10, 5),
                 Picture(160, 120, 2));
  store->AddFile(roll, "QXC_0003.JPG", image, exif, Picture(480, 640, 3), OleDate(2026, 5, 2, 14, 30));
  store->AddFile(roll, "QXC_0004.JPG", image, exif, Picture(160, 120, 4), OleDate(2026, 5, 3, 9, 15));
  store->AddFile(roll, "INFO.TXT", WPD_CONTENT_TYPE_DOCUMENT, WPD_OBJECT_FORMAT_TEXT,
                 Text("Quorvex virtual camera\nRoll 100QXCAM\n"), OleDate(2026, 5, 1, 9, 0));
  std::string sys = store->AddFile(roll, "QXCAM.SYS", WPD_CONTENT_TYPE_GENERIC_FILE, WPD_OBJECT_FORMAT_UNSPECIFIED,
                                   Text(std::string(64, '\0')), OleDate(2026, 4, 30, 8, 0));
  // These flags are set after AddFile through NodeOf, because AddFile takes no parameters for
  // them.
  store->NodeOf(sys).props.hidden = true;
  store->NodeOf(sys).props.system = true;
  return store;
}

// The phone gets two storages, each with its own DCIM tree, and only its first picture has a
// thumbnail.
std::shared_ptr<VirtualStore> MakePhone(const sim::WpdVirtualDeviceSettings& settings) {
  auto store = std::make_shared<VirtualStore>(DeviceIdentity{
      .pnpId = MakePnpId("qxsim#phone#{5F1A0C21-1D6B-4E8A-9C1E-0000000000F1}"),
      .friendlyName = sim::kWpdVirtualPhone,
      .model = "QX-P7 Virtual Phone",
      .manufacturer = "Quorvex",
      .type = WPD_DEVICE_TYPE_PHONE,
      .refuseReadWrite = settings.refuseReadWrite});
  if (settings.empty) return store;
  const GUID image = WPD_CONTENT_TYPE_IMAGE, exif = WPD_OBJECT_FORMAT_EXIF;
  std::string internal = store->AddStorage("Internal storage");
  std::string camera = store->AddFolder(store->AddFolder(internal, "DCIM"), "Camera");
  store->AddFile(camera, "IMG_0001.JPG", image, exif, Picture(480, 360, 5), OleDate(2026, 6, 1, 12, 0),
                 Picture(160, 120, 5));
  store->AddFile(camera, "IMG_0002.JPG", image, exif, Picture(360, 480, 6), OleDate(2026, 6, 1, 12, 1));
  std::string sd = store->AddStorage("SD card");
  std::string roll = store->AddFolder(store->AddFolder(sd, "DCIM"), "100PHONE");
  store->AddFile(roll, "DSC_0001.JPG", image, exif, Picture(320, 240, 7), OleDate(2026, 6, 2, 8, 30));
  return store;
}

}  // namespace

std::vector<std::shared_ptr<Store>> VirtualStores() {
  // Built when first asked for after a change of the settings; a device
  // switched off is not built at all.
  static std::mutex mutex;
  static uint64_t generation = 0;
  static std::shared_ptr<Store> camera, phone;
  std::lock_guard lock(mutex);
  // A new settings generation drops both stores, so content deleted or added through the service
  // is lost. The next build starts again from the settings.
  uint64_t now = sim::WpdDevicesGeneration();
  if (now != generation) {
    camera.reset();
    phone.reset();
    generation = now;
  }
  std::vector<std::shared_ptr<Store>> out;
  auto cameraSettings = sim::WpdVirtualDevice(sim::kWpdVirtualCamera);
  // A device that is not present is left out of the result, but a store already built for it stays
  // cached until the generation changes.
  if (cameraSettings.present) {
    // Built once per generation, so later calls return the same shared object and changes made
    // through the service persist between calls.
    if (!camera) camera = MakeCamera(cameraSettings);
    out.push_back(camera);
  }
  auto phoneSettings = sim::WpdVirtualDevice(sim::kWpdVirtualPhone);
  if (phoneSettings.present) {
    if (!phone) phone = MakePhone(phoneSettings);
    out.push_back(phone);
  }
  return out;
}

}  // namespace qx::wpdsvc
