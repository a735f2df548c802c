// Cameras and phones through libgphoto2: every detected camera is one device
// whose storages are the camera's storages and whose objects are the camera's
// folders and files. Object ids are camera paths ("/DCIM/100CANON/IMG_1.JPG",
// or "/store_00010001/DCIM" on a camera with several storages; a storage's id
// is its base folder), so they stay the same for as long as the camera keeps
// its files where they are.
//
// Opening a camera is slow, so a store keeps its libgphoto2 camera open from
// the first connection until the process ends or the camera fails with a
// sign that it is gone (an I/O error, or the folder behind a disk: port
// vanished); the next call then opens it again, and reports the device
// missing when that fails. Detection is cached the same way and repeated only
// when the device list is refreshed or the device settings change.
//
// libgphoto2 lists every mounted volume with a DCIM folder as a camera on a
// disk: port; those are left out, because the mounted-volume provider serves
// them already. A folder is served as a "Directory Browse" camera only when
// the settings name it (qx::sim::WpdGphotoDisk).
//
// Every libgphoto2 call that moves file data or opens the camera is a fault
// point of the shared fault machinery (device = the friendly name, operation
// = the libgphoto2 function), so a test can count and fail them.
#include <gphoto2/gphoto2.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "devices/sim/faults.h"
#include "devices/sim/wpddevices.h"
#include "devices/wpdsvc/mediatypes.h"
#include "devices/wpdsvc/store.h"

namespace qx::wpdsvc {

using namespace qx::wpd;

namespace {

constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(1167);  // ERROR_DEVICE_NOT_CONNECTED
constexpr HRESULT kDeviceBusy = HRESULT_FROM_WIN32(170);   // ERROR_BUSY
constexpr HRESULT kDiskFull = HRESULT_FROM_WIN32(112);     // ERROR_DISK_FULL
constexpr const char* kDirectoryModel = "Directory Browse";
constexpr const char* kDiskPrefix = "disk:";

// Results that mean the link to the camera is lost: the camera is closed and
// opened again on the next call.
bool IsLinkLost(int r) {
  switch (r) {
    case GP_ERROR_IO:
    case GP_ERROR_IO_INIT:
    case GP_ERROR_IO_READ:
    case GP_ERROR_IO_WRITE:
    case GP_ERROR_IO_UPDATE:
    case GP_ERROR_IO_USB_CLEAR_HALT:
    case GP_ERROR_IO_USB_FIND:
    case GP_ERROR_UNKNOWN_PORT:
    case GP_ERROR_MODEL_NOT_FOUND:
    case GP_ERROR_TIMEOUT: return true;
    default: return false;
  }
}

HRESULT FromGp(int r) {
  switch (r) {
    case GP_ERROR_FILE_NOT_FOUND:
    case GP_ERROR_DIRECTORY_NOT_FOUND: return E_WPD_NOT_FOUND;
    case GP_ERROR_FILE_EXISTS:
    case GP_ERROR_DIRECTORY_EXISTS: return E_WPD_FILE_EXISTS;
    case GP_ERROR_NOT_SUPPORTED: return E_WPD_NOT_SUPPORTED;
    case GP_ERROR_NO_MEMORY: return E_OUTOFMEMORY;
    case GP_ERROR_BAD_PARAMETERS:
    case GP_ERROR_PATH_NOT_ABSOLUTE: return E_INVALIDARG;
    case GP_ERROR_NO_SPACE: return kDiskFull;
    case GP_ERROR_CAMERA_BUSY:
    case GP_ERROR_IO_USB_CLAIM:
    case GP_ERROR_IO_LOCK: return kDeviceBusy;
    case GP_ERROR_CANCEL: return E_ABORT;
    default: return IsLinkLost(r) ? kDeviceGone : E_FAIL;
  }
}

// libgphoto2 has no phone type: phones in MTP mode are media players to it.
uint32_t DeviceType(const CameraAbilities& a, const std::string& model) {
  if (!(a.device_type & GP_DEVICE_AUDIO_PLAYER)) return WPD_DEVICE_TYPE_CAMERA;
  std::string m = AsciiLower(model);
  for (const char* word : {"phone", "android", "galaxy", "pixel", "nexus"})
    if (m.find(word) != std::string::npos) return WPD_DEVICE_TYPE_PHONE;
  return WPD_DEVICE_TYPE_MEDIA_PLAYER;
}

// libgphoto2 names models "Maker:Model" or "Maker Model"; the generic
// drivers' names carry no maker.
void SplitModel(const std::string& name, std::string* manufacturer, std::string* model) {
  static const char* const generic[] = {kDirectoryModel, "Mass Storage Camera", "USB PTP Class Camera",
                                        "MTP Device", "PTP/IP Camera"};
  manufacturer->clear();
  *model = name;
  for (const char* g : generic)
    if (name == g) return;
  size_t cut = name.find(':');
  if (cut == std::string::npos) cut = name.find(' ');
  if (cut == std::string::npos || cut == 0 || cut + 1 >= name.size()) return;
  *manufacturer = name.substr(0, cut);
  *model = name.substr(cut + 1);
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A camera path: "/" or "/" followed by steps that are neither empty nor
// "." or "..".
bool IsCameraPath(const std::string& id) {
  if (id.empty() || id[0] != '/') return false;
  if (id == "/") return true;
  size_t pos = 1;
  while (pos <= id.size()) {
    size_t end = id.find('/', pos);
    if (end == std::string::npos) end = id.size();
    std::string step = id.substr(pos, end - pos);
    if (step.empty() || step == "." || step == "..") return false;
    pos = end + 1;
  }
  return true;
}

std::string Join(const std::string& folder, const std::string& name) {
  return (folder == "/" ? "" : folder) + "/" + name;
}

std::pair<std::string, std::string> SplitPath(const std::string& id) {
  size_t cut = id.rfind('/');
  return {cut == 0 ? std::string("/") : id.substr(0, cut), id.substr(cut + 1)};
}

struct List {
  CameraList* list = nullptr;
  List() { gp_list_new(&list); }
  ~List() {
    if (list) gp_list_free(list);
  }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    int n = list ? gp_list_count(list) : 0;
    for (int i = 0; i < n; ++i) {
      const char* name = nullptr;
      if (gp_list_get_name(list, i, &name) >= 0 && name) out.push_back(name);
    }
    return out;
  }
};

struct FileRef {
  CameraFile* file = nullptr;
  FileRef() { gp_file_new(&file); }
  ~FileRef() {
    if (file) gp_file_unref(file);
  }
  FileRef(const FileRef&) = delete;
  FileRef& operator=(const FileRef&) = delete;
};

// A fault rule that fails a libgphoto2 call answers with its code (a
// libgphoto2 result), or GP_ERROR_IO when it names none.
int InjectedResult(const sim::FaultDecision& d) {
  if (!d.Is(sim::FaultAction::Fail)) return GP_OK;
  return d.rule->code ? static_cast<int>(d.rule->code) : GP_ERROR_IO;
}

bool HasUsbDevicePort(GPPortInfoList* ports) {
  int n = gp_port_info_list_count(ports);
  for (int i = 0; i < n; ++i) {
    GPPortInfo info;
    GPPortType type;
    char* path = nullptr;
    if (gp_port_info_list_get_info(ports, i, &info) < 0 || gp_port_info_get_type(info, &type) < 0 ||
        gp_port_info_get_path(info, &path) < 0 || !path)
      continue;
    if (type == GP_PORT_USB && std::strncmp(path, "usb:", 4) == 0 && path[4] != '\0') return true;
  }
  return false;
}

struct StorageInfo {
  std::string id;
  std::string name;
};

enum class Kind { Unknown, Storage, Folder, File };

class GphotoStore final : public Store, public std::enable_shared_from_this<GphotoStore> {
 public:
  GphotoStore(std::string model, std::string port, const CameraAbilities& abilities)
      : model_(std::move(model)), port_(std::move(port)), abilities_(abilities), context_(gp_context_new()) {
    identity_.pnpId = MakePnpId("gphoto#" + port_ + "#" + model_);
    SplitModel(model_, &identity_.manufacturer, &identity_.model);
    // "Canon:EOS 5D" reads "Canon EOS 5D".
    identity_.friendlyName = identity_.manufacturer.empty() ? model_ : identity_.manufacturer + " " + identity_.model;
    identity_.type = DeviceType(abilities_, model_);
  }
  ~GphotoStore() override {
    CloseLocked();
    if (context_) gp_context_unref(context_);
  }
  GphotoStore(const GphotoStore&) = delete;
  GphotoStore& operator=(const GphotoStore&) = delete;

  std::string Key() const { return model_ + "\n" + port_; }
  const DeviceIdentity& Identity() const override { return identity_; }

  HRESULT Connect() override {
    std::lock_guard lock(mutex_);
    return OpenLocked();
  }

  HRESULT Children(const std::string& id, std::vector<std::string>* out) override {
    out->clear();
    std::lock_guard lock(mutex_);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    if (id == WPD_DEVICE_OBJECT_ID) {
      for (const auto& s : storages_) out->push_back(s.id);
      return S_OK;
    }
    Kind kind;
    hr = KindOfLocked(id, &kind);
    if (FAILED(hr)) return hr;
    if (kind == Kind::Unknown) return E_WPD_NOT_FOUND;
    if (kind == Kind::File) return S_OK;
    std::vector<std::string> folders, files;
    hr = ListLocked(id, &folders, &files);
    if (FAILED(hr)) return hr;
    for (const auto& n : folders) out->push_back(Join(id, n));
    for (const auto& n : files) out->push_back(Join(id, n));
    return S_OK;
  }

  HRESULT Props(const std::string& id, ObjectProps* p) override {
    *p = ObjectProps{};
    p->id = id;
    if (id == WPD_DEVICE_OBJECT_ID) {
      *p = DeviceObjectProps(identity_);
      return S_OK;
    }
    std::lock_guard lock(mutex_);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    Kind kind;
    hr = KindOfLocked(id, &kind);
    if (FAILED(hr)) return hr;
    p->persistentId = identity_.pnpId + id;
    switch (kind) {
      case Kind::Unknown: return E_WPD_NOT_FOUND;
      case Kind::Storage:
        p->parentId = WPD_DEVICE_OBJECT_ID;
        for (const auto& s : storages_)
          if (s.id == id) p->name = s.name;
        p->contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
        p->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
        return S_OK;
      case Kind::Folder:
      case Kind::File: break;
    }
    auto [parent, name] = SplitPath(id);
    p->parentId = parent;
    p->name = name;
    p->originalFileName = name;
    p->hidden = name[0] == '.';
    if (kind == Kind::Folder) {
      p->contentType = WPD_CONTENT_TYPE_FOLDER;
      p->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
      return S_OK;
    }
    CameraFileInfo info;
    hr = InfoLocked(parent, name, &info);
    if (FAILED(hr)) return hr;
    const CameraFileInfoFile& f = info.file;
    TypeOfMime((f.fields & GP_FILE_INFO_TYPE) ? std::string(f.type, strnlen(f.type, sizeof f.type)) : "", p);
    if (f.fields & GP_FILE_INFO_SIZE) p->size = f.size;
    if (f.fields & GP_FILE_INFO_MTIME) {
      p->modified = OleDateFromUnix(static_cast<double>(f.mtime));
      p->created = p->modified;
    }
    p->hasThumbnail = (info.preview.fields & (GP_FILE_INFO_TYPE | GP_FILE_INFO_SIZE)) != 0;
    return S_OK;
  }

  HRESULT OpenResource(const std::string& id, const PROPERTYKEY& resource,
                       std::unique_ptr<ByteSource>* out) override;
  HRESULT CreateObject(const std::string& parentId, const std::string& name, std::optional<uint64_t> declaredSize,
                       std::unique_ptr<ByteSink>* out) override;
  HRESULT Delete(const std::string& id, bool recursive) override;

  // Reads `n` bytes of a file at `offset` in blocks; false in `*supported`
  // when the driver cannot read at an offset.
  HRESULT ReadBlock(const std::string& folder, const std::string& name, uint64_t offset, void* buffer, size_t n,
                    size_t* got, bool* supported) {
    std::lock_guard lock(mutex_);
    *got = 0;
    *supported = true;
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    int r = InjectedResult(sim::BeforeCall(identity_.friendlyName, "gp_camera_file_read"));
    uint64_t size = n;
    if (r == GP_OK)
      r = gp_camera_file_read(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, offset,
                              static_cast<char*>(buffer), &size, context_);
    if (r == GP_ERROR_NOT_SUPPORTED) {
      *supported = false;
      return E_WPD_NOT_SUPPORTED;
    }
    if (r < 0) return FailedLocked(r);
    *got = static_cast<size_t>(std::min<uint64_t>(size, n));
    return S_OK;
  }

  // The whole file (or its preview) in one piece.
  HRESULT ReadWhole(const std::string& folder, const std::string& name, CameraFileType type,
                    std::vector<uint8_t>* data) {
    std::lock_guard lock(mutex_);
    data->clear();
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    FileRef file;
    if (!file.file) return E_OUTOFMEMORY;
    int r = InjectedResult(sim::BeforeCall(identity_.friendlyName, "gp_camera_file_get"));
    if (r == GP_OK) r = gp_camera_file_get(camera_, folder.c_str(), name.c_str(), type, file.file, context_);
    if (r < 0) return FailedLocked(r);
    const char* bytes = nullptr;
    unsigned long size = 0;
    r = gp_file_get_data_and_size(file.file, &bytes, &size);
    if (r < 0) return FromGp(r);
    if (size) data->assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
    return S_OK;
  }

  HRESULT PutFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& data) {
    std::lock_guard lock(mutex_);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    Kind kind;
    hr = KindOfLocked(Join(folder, name), &kind);
    if (FAILED(hr)) return hr;
    if (kind != Kind::Unknown) return E_WPD_FILE_EXISTS;
    FileRef file;
    if (!file.file) return E_OUTOFMEMORY;
    int r = data.empty() ? GP_OK : gp_file_append(file.file, reinterpret_cast<const char*>(data.data()), data.size());
    if (r < 0) return FromGp(r);
    gp_file_set_name(file.file, name.c_str());
    gp_file_detect_mime_type(file.file);
    gp_file_set_mtime(file.file, std::time(nullptr));
    r = InjectedResult(sim::BeforeCall(identity_.friendlyName, "gp_camera_folder_put_file"));
    if (r == GP_OK)
      r = gp_camera_folder_put_file(camera_, folder.c_str(), name.c_str(), GP_FILE_TYPE_NORMAL, file.file, context_);
    return r < 0 ? FailedLocked(r) : S_OK;
  }

 private:
  // The folder behind a disk: port, or empty for any other port.
  std::string DiskFolder() const {
    return port_.rfind(kDiskPrefix, 0) == 0 ? port_.substr(std::strlen(kDiskPrefix)) : std::string();
  }
  bool DiskGone() const {
    std::string folder = DiskFolder();
    return !folder.empty() && !IsFolder(folder);
  }

  HRESULT OpenLocked() {
    if (DiskGone()) {
      CloseLocked();
      return kDeviceGone;
    }
    if (camera_) return S_OK;
    Camera* camera = nullptr;
    if (gp_camera_new(&camera) < 0) return E_OUTOFMEMORY;
    GPPortInfoList* ports = nullptr;
    auto fail = [&](HRESULT hr) {
      gp_camera_unref(camera);
      if (ports) gp_port_info_list_free(ports);
      return hr;
    };
    if (gp_port_info_list_new(&ports) < 0) return fail(E_OUTOFMEMORY);
    if (gp_port_info_list_load(ports) < 0) return fail(kDeviceGone);
    int index = gp_port_info_list_lookup_path(ports, port_.c_str());
    GPPortInfo info;
    if (index < 0 || gp_port_info_list_get_info(ports, index, &info) < 0) return fail(kDeviceGone);
    gp_camera_set_abilities(camera, abilities_);
    gp_camera_set_port_info(camera, info);
    int r = InjectedResult(sim::BeforeCall(identity_.friendlyName, "gp_camera_init"));
    if (r == GP_OK) r = gp_camera_init(camera, context_);
    if (r < 0) {
      // A camera that another program holds (a desktop that mounted it) is
      // busy; one that cannot be opened for any other reason is missing.
      return fail(r == GP_ERROR_IO_USB_CLAIM || r == GP_ERROR_IO_LOCK || r == GP_ERROR_CAMERA_BUSY ? kDeviceBusy
                                                                                                     : kDeviceGone);
    }
    camera_ = camera;
    ports_ = ports;
    ReadStoragesLocked();
    return S_OK;
  }

  void CloseLocked() {
    if (camera_) {
      gp_camera_exit(camera_, context_);
      gp_camera_unref(camera_);
      camera_ = nullptr;
    }
    if (ports_) {
      gp_port_info_list_free(ports_);
      ports_ = nullptr;
    }
    storages_.clear();
  }

  // The result of a failed libgphoto2 call; a camera that is gone is closed,
  // so that the next call opens it again (or reports it missing).
  HRESULT FailedLocked(int r) {
    bool gone = DiskGone();
    if (gone || IsLinkLost(r)) {
      CloseLocked();
      return kDeviceGone;
    }
    return FromGp(r);
  }

  void ReadStoragesLocked() {
    storages_.clear();
    CameraStorageInformation* info = nullptr;
    int n = 0;
    int r = gp_camera_get_storageinfo(camera_, &info, &n, context_);
    if (r < 0) {
      // A driver that cannot tell its storages has one, at the top.
      storages_.push_back({"/", identity_.friendlyName});
    } else {
      for (int i = 0; i < n; ++i) {
        const CameraStorageInformation& s = info[i];
        std::string base = (s.fields & GP_STORAGEINFO_BASE) ? std::string(s.basedir, strnlen(s.basedir, sizeof s.basedir)) : "/";
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        if (!IsCameraPath(base)) continue;
        std::string name;
        if (s.fields & GP_STORAGEINFO_DESCRIPTION) name.assign(s.description, strnlen(s.description, sizeof s.description));
        if (name.empty() && (s.fields & GP_STORAGEINFO_LABEL)) name.assign(s.label, strnlen(s.label, sizeof s.label));
        if (name.empty()) name = base == "/" ? identity_.friendlyName : SplitPath(base).second;
        storages_.push_back({base, name});
      }
    }
    std::free(info);
  }

  HRESULT ListLocked(const std::string& folder, std::vector<std::string>* folders, std::vector<std::string>* files) {
    List sub, own;
    if (!sub.list || !own.list) return E_OUTOFMEMORY;
    int r = gp_camera_folder_list_folders(camera_, folder.c_str(), sub.list, context_);
    if (r < 0) return FailedLocked(r);
    r = gp_camera_folder_list_files(camera_, folder.c_str(), own.list, context_);
    if (r < 0) return FailedLocked(r);
    if (folders) *folders = sub.Names();
    if (files) *files = own.Names();
    return S_OK;
  }

  HRESULT KindOfLocked(const std::string& id, Kind* kind) {
    *kind = Kind::Unknown;
    if (!IsCameraPath(id)) return S_OK;
    for (const auto& s : storages_)
      if (s.id == id) {
        *kind = Kind::Storage;
        return S_OK;
      }
    if (id == "/") return S_OK;
    auto [parent, name] = SplitPath(id);
    Kind parentKind;
    HRESULT hr = KindOfLocked(parent, &parentKind);
    if (FAILED(hr) || (parentKind != Kind::Storage && parentKind != Kind::Folder)) return hr;
    std::vector<std::string> folders, files;
    hr = ListLocked(parent, &folders, &files);
    if (FAILED(hr)) return hr;
    if (std::find(folders.begin(), folders.end(), name) != folders.end())
      *kind = Kind::Folder;
    else if (std::find(files.begin(), files.end(), name) != files.end())
      *kind = Kind::File;
    return S_OK;
  }

  HRESULT InfoLocked(const std::string& folder, const std::string& name, CameraFileInfo* info) {
    std::memset(info, 0, sizeof *info);
    int r = gp_camera_file_get_info(camera_, folder.c_str(), name.c_str(), info, context_);
    return r < 0 ? FailedLocked(r) : S_OK;
  }

  // Removes a folder's files and sub-folders, then the folder.
  HRESULT DeleteTreeLocked(const std::string& id) {
    std::vector<std::string> folders, files;
    HRESULT hr = ListLocked(id, &folders, &files);
    if (FAILED(hr)) return hr;
    for (const auto& f : folders) {
      hr = DeleteTreeLocked(Join(id, f));
      if (FAILED(hr)) return hr;
    }
    for (const auto& f : files) {
      int r = gp_camera_file_delete(camera_, id.c_str(), f.c_str(), context_);
      if (r < 0) return FailedLocked(r);
    }
    auto [parent, name] = SplitPath(id);
    int r = gp_camera_folder_remove_dir(camera_, parent.c_str(), name.c_str(), context_);
    return r < 0 ? FailedLocked(r) : S_OK;
  }

  friend class GphotoSource;

  std::string model_, port_;
  CameraAbilities abilities_;
  DeviceIdentity identity_;
  GPContext* context_;
  std::mutex mutex_;
  Camera* camera_ = nullptr;
  GPPortInfoList* ports_ = nullptr;
  std::vector<StorageInfo> storages_;
};

// A file's data: read in blocks at the offsets asked for when the driver can
// do that, otherwise fetched once in one piece and served from memory.
class GphotoSource final : public ByteSource {
 public:
  // `size` is what the driver reports, when it does; without it the data
  // ends where the driver's data ends.
  GphotoSource(std::shared_ptr<GphotoStore> store, std::string folder, std::string name, std::optional<uint64_t> size)
      : store_(std::move(store)), folder_(std::move(folder)), name_(std::move(name)), size_(size) {}
  uint64_t Size() const override {
    if (size_) return *size_;
    return whole_ ? whole_->size() : UINT64_MAX;
  }
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got) override {
    *got = 0;
    if (blocks_) {
      bool supported = true;
      HRESULT hr = store_->ReadBlock(folder_, name_, offset, buffer, n, got, &supported);
      if (supported) return hr;
      // Only a driver that refuses the very first read is read in one piece:
      // falling back later would fetch the data a second time.
      if (readAny_) return hr;
      blocks_ = false;
    }
    readAny_ = true;
    if (!whole_) {
      std::vector<uint8_t> data;
      HRESULT hr = store_->ReadWhole(folder_, name_, GP_FILE_TYPE_NORMAL, &data);
      if (FAILED(hr)) return hr;
      whole_ = std::move(data);
    }
    if (offset >= whole_->size()) return S_OK;
    *got = static_cast<size_t>(std::min<uint64_t>(n, whole_->size() - offset));
    std::memcpy(buffer, whole_->data() + offset, *got);
    return S_OK;
  }

 private:
  std::shared_ptr<GphotoStore> store_;
  std::string folder_, name_;
  std::optional<uint64_t> size_;
  bool blocks_ = true;
  bool readAny_ = false;
  std::optional<std::vector<uint8_t>> whole_;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  uint64_t Size() const override { return data_.size(); }
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got) override {
    *got = offset >= data_.size() ? 0 : static_cast<size_t>(std::min<uint64_t>(n, data_.size() - offset));
    if (*got) std::memcpy(buffer, data_.data() + offset, *got);
    return S_OK;
  }

 private:
  std::vector<uint8_t> data_;
};

// A new file is gathered in memory and handed to the camera in one piece on
// Commit (libgphoto2 uploads whole files); dropped uncommitted, nothing
// reaches the camera.
class GphotoSink final : public ByteSink {
 public:
  GphotoSink(std::shared_ptr<GphotoStore> store, std::string folder, std::string name,
             std::optional<uint64_t> declared)
      : store_(std::move(store)), folder_(std::move(folder)), name_(std::move(name)), declared_(declared) {}
  HRESULT Write(const void* buffer, size_t n) override {
    if (committed_) return E_WPD_OBJECT_ALREADY_COMMITTED;
    auto p = static_cast<const uint8_t*>(buffer);
    data_.insert(data_.end(), p, p + n);
    return S_OK;
  }
  HRESULT Commit(std::string* newId) override {
    if (committed_) return E_WPD_OBJECT_ALREADY_COMMITTED;
    if (declared_ && *declared_ != data_.size()) return E_FAIL;
    HRESULT hr = store_->PutFile(folder_, name_, data_);
    if (FAILED(hr)) return hr;
    committed_ = true;
    data_.clear();
    data_.shrink_to_fit();
    *newId = Join(folder_, name_);
    return S_OK;
  }

 private:
  std::shared_ptr<GphotoStore> store_;
  std::string folder_, name_;
  std::optional<uint64_t> declared_;
  std::vector<uint8_t> data_;
  bool committed_ = false;
};

HRESULT GphotoStore::OpenResource(const std::string& id, const PROPERTYKEY& resource,
                                  std::unique_ptr<ByteSource>* out) {
  std::string folder, name;
  std::optional<uint64_t> size;
  bool thumbnail = false;
  {
    std::lock_guard lock(mutex_);
    HRESULT hr = OpenLocked();
    if (FAILED(hr)) return hr;
    Kind kind;
    hr = KindOfLocked(id, &kind);
    if (FAILED(hr)) return hr;
    if (kind == Kind::Unknown) return E_WPD_NOT_FOUND;
    if (kind != Kind::File) return E_WPD_NOT_SUPPORTED;
    std::tie(folder, name) = SplitPath(id);
    CameraFileInfo info;
    hr = InfoLocked(folder, name, &info);
    if (FAILED(hr)) return hr;
    if (info.file.fields & GP_FILE_INFO_SIZE) size = info.file.size;
    thumbnail = (info.preview.fields & (GP_FILE_INFO_TYPE | GP_FILE_INFO_SIZE)) != 0;
  }
  if (resource == WPD_RESOURCE_THUMBNAIL) {
    if (!thumbnail) return E_WPD_NOT_SUPPORTED;
    std::vector<uint8_t> data;
    HRESULT hr = ReadWhole(folder, name, GP_FILE_TYPE_PREVIEW, &data);
    if (FAILED(hr)) return hr;
    *out = std::make_unique<MemorySource>(std::move(data));
    return S_OK;
  }
  if (!(resource == WPD_RESOURCE_DEFAULT)) return E_WPD_NOT_SUPPORTED;
  *out = std::make_unique<GphotoSource>(shared_from_this(), folder, name, size);
  return S_OK;
}

HRESULT GphotoStore::CreateObject(const std::string& parentId, const std::string& name,
                                  std::optional<uint64_t> declaredSize, std::unique_ptr<ByteSink>* out) {
  if (parentId == WPD_DEVICE_OBJECT_ID) return E_WPD_INVALID_OPERATION;
  std::lock_guard lock(mutex_);
  HRESULT hr = OpenLocked();
  if (FAILED(hr)) return hr;
  Kind kind;
  hr = KindOfLocked(parentId, &kind);
  if (FAILED(hr)) return hr;
  if (kind == Kind::Unknown) return E_WPD_NOT_FOUND;
  if (kind == Kind::File) return E_WPD_INVALID_OPERATION;
  if (!IsPlainName(name)) return E_INVALIDARG;
  Kind existing;
  hr = KindOfLocked(Join(parentId, name), &existing);
  if (FAILED(hr)) return hr;
  if (existing != Kind::Unknown) return E_WPD_FILE_EXISTS;
  *out = std::make_unique<GphotoSink>(shared_from_this(), parentId, name, declaredSize);
  return S_OK;
}

HRESULT GphotoStore::Delete(const std::string& id, bool recursive) {
  if (id == WPD_DEVICE_OBJECT_ID) return E_ACCESSDENIED;
  std::lock_guard lock(mutex_);
  HRESULT hr = OpenLocked();
  if (FAILED(hr)) return hr;
  Kind kind;
  hr = KindOfLocked(id, &kind);
  if (FAILED(hr)) return hr;
  switch (kind) {
    case Kind::Unknown: return E_WPD_NOT_FOUND;
    case Kind::Storage: return E_ACCESSDENIED;
    case Kind::File: {
      auto [folder, name] = SplitPath(id);
      int r = gp_camera_file_delete(camera_, folder.c_str(), name.c_str(), context_);
      return r < 0 ? FailedLocked(r) : S_OK;
    }
    case Kind::Folder: break;
  }
  std::vector<std::string> folders, files;
  hr = ListLocked(id, &folders, &files);
  if (FAILED(hr)) return hr;
  if (!recursive && !(folders.empty() && files.empty())) return E_WPD_DIR_NOT_EMPTY;
  return DeleteTreeLocked(id);
}

// --- detection -------------------------------------------------------------

struct Found {
  std::string model, port;
  CameraAbilities abilities;
};

struct Runtime {
  std::mutex mutex;
  GPContext* context = gp_context_new();
  CameraAbilitiesList* abilities = nullptr;  // every driver's models, loaded once
  std::vector<std::shared_ptr<GphotoStore>> stores;
  bool detected = false;
  uint64_t generation = 0;
  ~Runtime() {
    stores.clear();
    if (abilities) gp_abilities_list_free(abilities);
    if (context) gp_context_unref(context);
  }

  bool LookupModel(const std::string& model, CameraAbilities* out) {
    int i = gp_abilities_list_lookup_model(abilities, model.c_str());
    return i >= 0 && gp_abilities_list_get_abilities(abilities, i, out) >= 0;
  }

  // Loading the models opens every camera driver libgphoto2 has, so it
  // waits until there is something to detect.
  bool LoadAbilities() {
    if (abilities) return true;
    if (gp_abilities_list_new(&abilities) < 0) return false;
    if (gp_abilities_list_load(abilities, context) >= 0) return true;
    gp_abilities_list_free(abilities);
    abilities = nullptr;
    return false;
  }

  std::vector<Found> Detect() {
    std::vector<Found> out;
    GPPortInfoList* ports = nullptr;
    // Cameras are looked for on USB only, and only where the machine has a
    // USB bus with devices on it: libgphoto2 then lists each device as a
    // port of its own ("usb:001,005"), and only the bare "usb:" otherwise.
    // Without them detection finds nothing, at the price of asking the bus
    // once for each of the thousands of models libgphoto2 knows (and of
    // memory that libusb loses on every such question).
    if (IsFolder("/dev/bus/usb") && gp_port_info_list_new(&ports) >= 0 && gp_port_info_list_load(ports) >= 0 &&
        HasUsbDevicePort(ports) && LoadAbilities()) {
      List list;
      if (list.list && gp_abilities_list_detect(abilities, ports, list.list, context) >= 0) {
        int n = gp_list_count(list.list);
        for (int i = 0; i < n; ++i) {
          const char* model = nullptr;
          const char* port = nullptr;
          if (gp_list_get_name(list.list, i, &model) < 0 || gp_list_get_value(list.list, i, &port) < 0) continue;
          if (!model || !port || std::string(port).rfind(kDiskPrefix, 0) == 0) continue;
          Found f{model, port, {}};
          if (LookupModel(f.model, &f.abilities)) out.push_back(std::move(f));
        }
      }
    }
    if (ports) gp_port_info_list_free(ports);
    for (const auto& folder : sim::WpdGphotoDisk()) {
      if (folder.empty() || folder[0] != '/' || !IsFolder(folder) || !LoadAbilities()) continue;
      std::string path = folder;
      while (path.size() > 1 && path.back() == '/') path.pop_back();
      Found f{kDirectoryModel, kDiskPrefix + path, {}};
      if (LookupModel(f.model, &f.abilities)) out.push_back(std::move(f));
    }
    return out;
  }
};

Runtime& TheRuntime() {
  static Runtime runtime;
  return runtime;
}

}  // namespace

std::vector<std::shared_ptr<Store>> GphotoStores(bool refresh) {
  Runtime& rt = TheRuntime();
  std::lock_guard lock(rt.mutex);
  uint64_t generation = sim::WpdDevicesGeneration();
  if (refresh || !rt.detected || generation != rt.generation) {
    std::vector<std::shared_ptr<GphotoStore>> next;
    for (auto& f : rt.Detect()) {
      std::string key = f.model + "\n" + f.port;
      auto same = std::find_if(rt.stores.begin(), rt.stores.end(), [&](const auto& s) { return s->Key() == key; });
      bool twice = std::any_of(next.begin(), next.end(), [&](const auto& s) { return s->Key() == key; });
      if (twice) continue;
      next.push_back(same != rt.stores.end() ? *same : std::make_shared<GphotoStore>(f.model, f.port, f.abilities));
    }
    rt.stores = std::move(next);
    rt.detected = true;
    rt.generation = generation;
  }
  return {rt.stores.begin(), rt.stores.end()};
}

}  // namespace qx::wpdsvc
