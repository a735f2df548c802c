// What a provider gives the service for one device: its identity and its
// objects. The service's COM-like objects (service.cpp) check arguments, run
// the fault points and the journal, and call a store for the real work.
//
// Object ids are the store's own; "DEVICE" is the device object, whose
// children are the storages. Every store answers E_WPD_NOT_FOUND for an id it
// does not know and refuses to delete the device object and the storages.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.h"
#include "protocol/wpd.h"

namespace qx::wpdsvc {

struct ObjectProps {
  std::string id;
  std::string parentId;
  std::string name;
  std::optional<std::string> originalFileName;
  std::string persistentId;
  GUID contentType;
  GUID format = wpd::WPD_OBJECT_FORMAT_UNSPECIFIED;
  bool hidden = false;
  bool system = false;
  std::optional<double> created;   // OLE automation dates
  std::optional<double> modified;
  std::optional<uint64_t> size;
  bool hasThumbnail = false;
};

// Data of one resource, read at any offset.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads up to `n` bytes at `offset`; *got = 0 at the end.
  virtual HRESULT ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got) = 0;
};

// Data of a new object: written in order, then committed (the object appears)
// or dropped (nothing is left behind).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual HRESULT Write(const void* buffer, size_t n) = 0;
  // Creates the object; `newId` receives its id.
  virtual HRESULT Commit(std::string* newId) = 0;
};

struct DeviceIdentity {
  std::string pnpId;  // "\\?\..." with no '\' after the fourth character
  std::string friendlyName;
  std::string model;
  std::string manufacturer;
  uint32_t type = wpd::WPD_DEVICE_TYPE_GENERIC;
  bool refuseReadWrite = false;
};

class Store {
 public:
  virtual ~Store() = default;
  virtual const DeviceIdentity& Identity() const = 0;
  // Makes sure the device can be reached before a connection is opened on it
  // (a camera on USB may have been unplugged since it was detected).
  virtual HRESULT Connect() { return S_OK; }
  virtual HRESULT Children(const std::string& id, std::vector<std::string>* out) = 0;
  virtual HRESULT Props(const std::string& id, ObjectProps* out) = 0;
  // `resource` is WPD_RESOURCE_DEFAULT or WPD_RESOURCE_THUMBNAIL.
  virtual HRESULT OpenResource(const std::string& id, const wpd::PROPERTYKEY& resource,
                               std::unique_ptr<ByteSource>* out) = 0;
  // `declaredSize`, when given, is what Commit insists on having received.
  virtual HRESULT CreateObject(const std::string& parentId, const std::string& name,
                               std::optional<uint64_t> declaredSize, std::unique_ptr<ByteSink>* out) = 0;
  virtual HRESULT Delete(const std::string& id, bool recursive) = 0;
};

// The properties of a device's own object ("DEVICE"), the same for every
// provider.
ObjectProps DeviceObjectProps(const DeviceIdentity& identity);

// The devices the providers offer now: the virtual ones, one per mounted
// volume, then the cameras and phones found through libgphoto2. Detecting
// cameras is slow, so they come from the last detection unless `refresh`
// asks for a new one (or the device settings changed since).
std::vector<std::shared_ptr<Store>> CurrentStores(bool refresh = false);
std::vector<std::shared_ptr<Store>> VirtualStores();
std::vector<std::shared_ptr<Store>> VolumeStores();
std::vector<std::shared_ptr<Store>> GphotoStores(bool refresh);

// "\\?\" followed by `text` with '%', '\', blanks and control characters
// percent-encoded, so that the id holds no '\' after its prefix and survives
// trimming.
std::string MakePnpId(const std::string& text);

// Days since 30 December 1899 for a time in seconds since the Unix epoch.
inline double OleDateFromUnix(double seconds) { return 25569.0 + seconds / 86400.0; }

// `s` with ASCII letters in lower case (file extensions, MIME types).
inline std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A name a store accepts for a new object: not empty, not "." or "..", no
// '/', '\' or control characters.
bool IsPlainName(const std::string& name);

}  // namespace qx::wpdsvc
