// The portable-device service's COM-like objects: the device manager, a
// device connection with its content, properties, resources and object-id
// enumerators, and the data streams. Every method is a fault point of the
// shared fault machinery (device = the device's friendly name, operation =
// "Interface::Method") and journals what it received; no exception leaves a
// method (they become E_FAIL, or E_OUTOFMEMORY).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "devices/sim/faults.h"
#include "devices/wpdsvc/collections.h"
#include "devices/wpdsvc/store.h"

namespace qx::wpdsvc {

using namespace qx::wpd;

namespace {

// Device name used for the manager's journal entries and fault points, since the manager is not
// tied to one device.
constexpr const char* kManagerName = "PortableDeviceManager";
// Reads of a device stream are served from a buffer of this size.
constexpr size_t kReadChunk = 256 * 1024;
// Reported to clients by GetStream and CreateObjectWithPropertiesAndData; it equals kReadChunk, so
// a client reading in blocks of this size is served by one refill each.
constexpr uint32_t kOptimalBufferSize = 256 * 1024;

// Journals the call unless journal is false, then asks BeforeCall for a decision. A Fail decision
// returns the rule's code, or E_FAIL when that code is zero, and the body never runs. Otherwise
// the body gets the decision, so it can apply Lie rules itself. Stream and enumerator methods pass
// false so that per-block calls add no journal entry.
template <class F>
HRESULT Guarded(const std::string& device, const std::string& operation, const std::string& detail, F&& body,
                bool journal = true) {
  try {
    if (journal) sim::Journal({device, operation, 0, detail});
    sim::FaultDecision d = sim::BeforeCall(device, operation);
    if (d.Is(sim::FaultAction::Fail)) return d.rule->code ? static_cast<HRESULT>(d.rule->code) : E_FAIL;
    return body(d);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// True only for a Lie decision whose lie text equals what exactly, as with "eof", "error" or
// "cycle"; prefixed lies such as "filename=" are tested separately.
bool LieIs(const sim::FaultDecision& d, const char* what) { return d.Is(sim::FaultAction::Lie) && d.rule->lie == what; }

// Turns a null C string into an empty one so it can be joined into journal details.
std::string Str(const char* s) { return s ? s : ""; }

// One open connection, shared by the objects handed out from it.
struct Connection {
  // Every object handed out from a connection holds it through ConnectionPtr, so the store stays
  // alive as long as any of them does, even after Close.
  std::shared_ptr<Store> store;
  // Set in Device::Open when the requested access lacks GENERIC_WRITE; Content checks it before
  // creating or deleting.
  bool readOnly = false;
  // Cleared by Device::Close and the Device destructor. Content and Resources::GetStream test it
  // so that held objects report E_WPD_DEVICE_NOT_OPEN after close.
  std::atomic<bool> open{true};
  const std::string& Name() const { return store->Identity().friendlyName; }
};
using ConnectionPtr = std::shared_ptr<Connection>;

// --- streams ---------------------------------------------------------------

class ReadStream final : public ComObject<IStream> {
 public:
  // Streams one resource from a ByteSource. pos_ is the client position and [cacheStart_,
  // cacheStart_ + cacheLength_) is the buffered window. The stream holds no connection, so closing
  // the device does not stop an already-open stream.
  ReadStream(std::string device, std::unique_ptr<ByteSource> source)
      : device_(std::move(device)), source_(std::move(source)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IStream, out); }
  // Copies from the window, refilling when pos_ leaves it. Example with a 300 KiB source and cb of
  // 512 KiB: the first Fill buffers 256 KiB, the second 44 KiB, and the third is empty at the end.
  // *read is then 300 KiB and the result is S_FALSE.
  HRESULT Read(void* buffer, uint32_t cb, uint32_t* read) override {
    // Zeroed first so *read is defined on every failure path, including a fault decision.
    if (read) *read = 0;
    // A null buffer is accepted only for a zero-byte read.
    if (!buffer && cb) return E_POINTER;
    // Clients read in small blocks: the operation's name is made once.
    static const std::string kRead = "IStream::Read";
    return Guarded(
        device_, kRead, "",
        [&](const sim::FaultDecision& d) -> HRESULT {
          // A device that reports the end of its data too early.
          if (LieIs(d, "eof")) return S_OK;
          auto out = static_cast<uint8_t*>(buffer);
          uint32_t done = 0;
          while (done < cb) {
            // True when pos_ is before the window or at or past its end. The first test guarantees
            // pos_ >= cacheStart_, so the unsigned subtraction in the second cannot wrap.
            if (pos_ < cacheStart_ || pos_ - cacheStart_ >= cacheLength_) {
              HRESULT hr = Fill();
              if (FAILED(hr)) return hr;
              // Fill leaves an empty window only when pos_ is at or past Size(), so the loop ends
              // with a short read.
              if (cacheLength_ == 0) break;
            }
            size_t offset = static_cast<size_t>(pos_ - cacheStart_);
            size_t take = std::min<size_t>(cb - done, cacheLength_ - offset);
            std::memcpy(out + done, cache_.get() + offset, take);
            done += static_cast<uint32_t>(take);
            pos_ += take;
          }
          if (read) *read = done;
          // A short count means the end of the data was reached.
          return done < cb ? S_FALSE : S_OK;
        },
        false);
  }
  HRESULT Write(const void*, uint32_t, uint32_t* written) override {
    if (written) *written = 0;
    return E_ACCESSDENIED;
  }
  // The base is 0, pos_ or Size() depending on origin; an unknown origin gives -1 and
  // E_INVALIDARG. Example: Size() 1000 with Seek(-10, STREAM_SEEK_END) lands at 990. A target past
  // the end is allowed, and later reads there return 0 bytes with S_FALSE.
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
    return Guarded(
        device_, "IStream::Seek", "",
        [&](const sim::FaultDecision&) -> HRESULT {
          int64_t base = origin == STREAM_SEEK_SET   ? 0
                         : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(pos_)
                         : origin == STREAM_SEEK_END ? static_cast<int64_t>(source_->Size())
                                                     : -1;
          if (base < 0 || base + move < 0) return E_INVALIDARG;
          // The window is kept: if the new position falls inside it, Read serves it without a
          // refill.
          pos_ = static_cast<uint64_t>(base + move);
          if (newPosition) *newPosition = pos_;
          return S_OK;
        },
        false);
  }
  // The stream is read-only, so it cannot be resized; Commit and Revert below have nothing to do
  // and return S_OK.
  HRESULT SetSize(uint64_t) override { return E_ACCESSDENIED; }
  HRESULT Commit(uint32_t) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT Stat(uint64_t* size) override {
    if (!size) return E_POINTER;
    return Guarded(
        device_, "IStream::Stat", "",
        [&](const sim::FaultDecision&) {
          *size = source_->Size();
          return S_OK;
        },
        false);
  }

 private:
  // Reads the chunk that starts at the position; an empty cache at the end.
  HRESULT Fill() {
    // The window starts at pos_, so after a refill Read's offset is 0. cacheLength_ stays 0 unless
    // ReadAt succeeds, so a failed read leaves no stale window.
    cacheStart_ = pos_;
    cacheLength_ = 0;
    if (pos_ >= source_->Size()) return S_OK;
    // Allocated once on the first refill and reused for the life of the stream.
    if (!cache_) cache_.reset(new uint8_t[kReadChunk]);  // not zeroed: every byte served is read first
    size_t got = 0;
    HRESULT hr = source_->ReadAt(pos_, cache_.get(), kReadChunk, &got);
    // Clamped so a source reporting more than it was given room for cannot make Read copy past the
    // buffer.
    if (SUCCEEDED(hr)) cacheLength_ = std::min(got, kReadChunk);
    return hr;
  }

  std::string device_;
  std::unique_ptr<ByteSource> source_;
  uint64_t pos_ = 0;
  std::unique_ptr<uint8_t[]> cache_;
  uint64_t cacheStart_ = 0;
  size_t cacheLength_ = 0;
};

// Appends an object's data to a ByteSink. sink_ is set until Commit succeeds or Revert runs; after
// that, Write and Commit return E_WPD_OBJECT_ALREADY_COMMITTED. size_ counts the bytes the sink
// accepted.
class WriteStream final : public ComObject<IStream> {
 public:
  WriteStream(std::string device, std::string name, std::unique_ptr<ByteSink> sink)
      : device_(std::move(device)), name_(std::move(name)), sink_(std::move(sink)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IStream, out); }
  HRESULT Read(void*, uint32_t, uint32_t* read) override {
    if (read) *read = 0;
    return E_ACCESSDENIED;
  }
  // size_ and *written change only when the sink accepts the block. Under the "error" lie the
  // block still counts as stored, but the call returns E_FAIL.
  HRESULT Write(const void* buffer, uint32_t cb, uint32_t* written) override {
    if (written) *written = 0;
    if (!buffer && cb) return E_POINTER;
    return Guarded(
        device_, "IStream::Write", "",
        [&](const sim::FaultDecision& d) -> HRESULT {
          if (!sink_) return E_WPD_OBJECT_ALREADY_COMMITTED;
          HRESULT hr = sink_->Write(buffer, cb);
          if (SUCCEEDED(hr)) {
            size_ += cb;
            if (written) *written = cb;
          }
          // A device that stores the block but reports a failure.
          if (SUCCEEDED(hr) && LieIs(d, "error")) return E_FAIL;
          return hr;
        },
        false);
  }
  // Only STREAM_SEEK_CUR or STREAM_SEEK_END with a zero move succeed, and both report size_, which
  // is the write position because writes only append. Seek(0, STREAM_SEEK_SET) is refused even
  // though it would not move.
  HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) override {
    // Only the position itself can be asked for: data is written in order.
    if (move != 0 || origin == STREAM_SEEK_SET) return E_WPD_NOT_SUPPORTED;
    if (newPosition) *newPosition = size_;
    return S_OK;
  }
  HRESULT SetSize(uint64_t) override { return E_WPD_NOT_SUPPORTED; }
  // The journal shows the name and byte count. If the commit fails the sink is kept, so Commit can
  // be called again. The id the sink returns is not passed on.
  HRESULT Commit(uint32_t flags) override {
    return Guarded(device_, "IStream::Commit", name_ + " (" + std::to_string(size_) + " bytes)",
                   [&](const sim::FaultDecision&) -> HRESULT {
                     if (!sink_) return E_WPD_OBJECT_ALREADY_COMMITTED;
                     std::string id;
                     HRESULT hr = sink_->Commit(&id);
                     if (SUCCEEDED(hr)) sink_.reset();
                     return hr;
                   });
  }
  // Drops the sink without committing; later Write and Commit calls report the object as already
  // committed.
  HRESULT Revert() override {
    sink_.reset();
    return S_OK;
  }
  // Not a fault point: reports the bytes written so far.
  HRESULT Stat(uint64_t* size) override {
    if (!size) return E_POINTER;
    *size = size_;
    return S_OK;
  }

 private:
  std::string device_, name_;
  std::unique_ptr<ByteSink> sink_;
  uint64_t size_ = 0;
};

// --- enumerator ------------------------------------------------------------

class ObjectIdEnum final : public ComObject<IEnumPortableDeviceObjectIDs> {
 public:
  // Lists a snapshot of ids taken by EnumObjects, with next_ as the cursor. The connection
  // supplies only the device name; Next and Skip never consult the store.
  ObjectIdEnum(ConnectionPtr c, std::vector<std::string> ids) : conn_(std::move(c)), ids_(std::move(ids)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return QueryFor(iid, IID_IEnumPortableDeviceObjectIDs, out);
  }
  // Each id handed out is a new CoTaskMem copy that the caller owns. The result is S_FALSE when
  // fewer than count remain; count 0 returns S_OK with nothing fetched.
  HRESULT Next(uint32_t count, char** ids, uint32_t* fetched) override {
    if (fetched) *fetched = 0;
    if (!ids) return E_POINTER;
    return Guarded(conn_->Name(), "IEnumPortableDeviceObjectIDs::Next", "", [&](const sim::FaultDecision&) {
      uint32_t n = 0;
      while (n < count && next_ < ids_.size()) ids[n++] = CoTaskMemStrDup(ids_[next_++]);
      if (fetched) *fetched = n;
      return n < count ? S_FALSE : S_OK;
    }, false);
  }
  HRESULT Skip(uint32_t count) override {
    return Guarded(conn_->Name(), "IEnumPortableDeviceObjectIDs::Skip", "", [&](const sim::FaultDecision&) {
      // Clamped at the end. Example: with 5 ids and next_ at 3, Skip(4) leaves next_ at 5 and
      // returns S_FALSE.
      next_ = std::min(ids_.size(), next_ + count);
      return next_ < ids_.size() ? S_OK : S_FALSE;
    }, false);
  }
  HRESULT Reset() override {
    return Guarded(conn_->Name(), "IEnumPortableDeviceObjectIDs::Reset", "", [&](const sim::FaultDecision&) {
      next_ = 0;
      return S_OK;
    }, false);
  }
  HRESULT Cancel() override {
    return Guarded(conn_->Name(), "IEnumPortableDeviceObjectIDs::Cancel", "",
                   [](const sim::FaultDecision&) { return S_OK; }, false);
  }

 private:
  ConnectionPtr conn_;
  std::vector<std::string> ids_;
  size_t next_ = 0;
};

// --- properties ------------------------------------------------------------

HRESULT AllValues(Store& store, const std::string& id, ComPtr<IPortableDeviceValues>* out) {
  // Builds the full property set of one object from Store::Props. Optional values (original name,
  // size, dates) are set only when known. The device object gets identity keys instead of a parent
  // id. GetSupportedProperties derives its key list from this, so the supported keys differ per
  // object.
  ObjectProps p;
  HRESULT hr = store.Props(id, &p);
  if (FAILED(hr)) return hr;
  auto v = NewValues();
  v->SetStringValue(WPD_OBJECT_ID, p.id.c_str());
  if (id != WPD_DEVICE_OBJECT_ID) v->SetStringValue(WPD_OBJECT_PARENT_ID, p.parentId.c_str());
  v->SetStringValue(WPD_OBJECT_NAME, p.name.c_str());
  v->SetStringValue(WPD_OBJECT_PERSISTENT_UNIQUE_ID, p.persistentId.c_str());
  v->SetGuidValue(WPD_OBJECT_FORMAT, p.format);
  v->SetGuidValue(WPD_OBJECT_CONTENT_TYPE, p.contentType);
  v->SetBoolValue(WPD_OBJECT_ISHIDDEN, p.hidden);
  v->SetBoolValue(WPD_OBJECT_ISSYSTEM, p.system);
  if (p.originalFileName) v->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, p.originalFileName->c_str());
  if (p.size) v->SetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, *p.size);
  // Dates are stored as VT_DATE variants because there is no typed setter for them; absent dates
  // are skipped.
  for (auto [key, date] : {std::pair{WPD_OBJECT_DATE_CREATED, p.created}, {WPD_OBJECT_DATE_MODIFIED, p.modified}}) {
    if (!date) continue;
    PropVariant pv;
    pv.vt = VT_DATE;
    pv.date = *date;
    v->SetValue(key, &pv);
  }
  if (id == WPD_DEVICE_OBJECT_ID) {
    const DeviceIdentity& d = store.Identity();
    v->SetStringValue(WPD_DEVICE_FRIENDLY_NAME, d.friendlyName.c_str());
    v->SetStringValue(WPD_DEVICE_MODEL, d.model.c_str());
    v->SetStringValue(WPD_DEVICE_MANUFACTURER, d.manufacturer.c_str());
    v->SetUnsignedIntegerValue(WPD_DEVICE_TYPE, d.type);
  }
  *out = std::move(v);
  return S_OK;
}

// Serves property reads for a connection. Every read rebuilds values from the store, so nothing is
// cached between calls.
class Properties final : public ComObject<IPortableDeviceProperties> {
 public:
  explicit Properties(ConnectionPtr c) : conn_(std::move(c)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IPortableDeviceProperties, out); }
  HRESULT GetSupportedProperties(const char* objectId, IPortableDeviceKeyCollection** keys) override {
    if (keys) *keys = nullptr;
    if (!objectId || !keys) return E_POINTER;
    return Guarded(conn_->Name(), "IPortableDeviceProperties::GetSupportedProperties", objectId,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     // Checked inside Guarded so an empty id is still journaled and fault rules
                     // apply before the check.
                     if (!*objectId) return E_INVALIDARG;
                     ComPtr<IPortableDeviceValues> all;
                     HRESULT hr = AllValues(*conn_->store, objectId, &all);
                     if (FAILED(hr)) return hr;
                     auto k = NewKeyCollection();
                     uint32_t n = 0;
                     all->GetCount(&n);
                     for (uint32_t i = 0; i < n; ++i) {
                       PROPERTYKEY key;
                       all->GetAt(i, &key, nullptr);
                       k->Add(key);
                     }
                     *keys = k.Detach();
                     return S_OK;
                   });
  }
  // A null key collection returns every value. Otherwise only the requested keys the object has
  // are copied: unknown or unreadable keys are omitted silently and the call still succeeds.
  HRESULT GetValues(const char* objectId, IPortableDeviceKeyCollection* keys, IPortableDeviceValues** values) override {
    if (values) *values = nullptr;
    if (!objectId || !values) return E_POINTER;
    return Guarded(conn_->Name(), "IPortableDeviceProperties::GetValues", objectId,
                   [&](const sim::FaultDecision& d) -> HRESULT {
                     if (!*objectId) return E_INVALIDARG;
                     ComPtr<IPortableDeviceValues> all;
                     HRESULT hr = AllValues(*conn_->store, objectId, &all);
                     if (FAILED(hr)) return hr;
                     // A device that reports a file name of its own choosing
                     // ("filename=<text>") for its files.
                     if (d.Is(sim::FaultAction::Lie) && d.rule->lie.rfind("filename=", 0) == 0) {
                       uint64_t size = 0;
                       if (SUCCEEDED(all->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &size)))
                         all->SetStringValue(WPD_OBJECT_ORIGINAL_FILE_NAME, d.rule->lie.substr(9).c_str());
                     }
                     if (!keys) {
                       *values = all.Detach();
                       return S_OK;
                     }
                     auto v = NewValues();
                     uint32_t n = 0;
                     keys->GetCount(&n);
                     for (uint32_t i = 0; i < n; ++i) {
                       PROPERTYKEY key;
                       if (FAILED(keys->GetAt(i, &key))) continue;
                       PropVariant pv;
                       if (SUCCEEDED(all->GetValue(key, &pv))) v->SetValue(key, &pv);
                     }
                     *values = v.Detach();
                     return S_OK;
                   });
  }
  // Properties cannot be written: the result is E_WPD_NOT_SUPPORTED unless a fault rule returns
  // another code first. Str lets a null id still be journaled.
  HRESULT SetValues(const char* objectId, IPortableDeviceValues*, IPortableDeviceValues** results) override {
    if (results) *results = nullptr;
    return Guarded(conn_->Name(), "IPortableDeviceProperties::SetValues", Str(objectId),
                   [&](const sim::FaultDecision&) { return E_WPD_NOT_SUPPORTED; });
  }
  HRESULT Cancel() override { return S_OK; }

 private:
  ConnectionPtr conn_;
};

class Resources final : public ComObject<IPortableDeviceResources> {
 public:
  explicit Resources(ConnectionPtr c) : conn_(std::move(c)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IPortableDeviceResources, out); }
  // Offers the default resource only when the object has a size, and the thumbnail only when the
  // store says it has one. Objects with neither get an empty collection.
  HRESULT GetSupportedResources(const char* objectId, IPortableDeviceKeyCollection** keys) override {
    if (keys) *keys = nullptr;
    if (!objectId || !keys) return E_POINTER;
    return Guarded(conn_->Name(), "IPortableDeviceResources::GetSupportedResources", objectId,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     ObjectProps p;
                     HRESULT hr = conn_->store->Props(objectId, &p);
                     if (FAILED(hr)) return hr;
                     auto k = NewKeyCollection();
                     if (p.size) k->Add(WPD_RESOURCE_DEFAULT);
                     if (p.hasThumbnail) k->Add(WPD_RESOURCE_THUMBNAIL);
                     *keys = k.Detach();
                     return S_OK;
                   });
  }
  // Only STGM_READ is served. The store opens a ByteSource for the object and key, and it is
  // wrapped in a ReadStream that takes a copy of the device name.
  HRESULT GetStream(const char* objectId, const PROPERTYKEY& key, uint32_t mode, uint32_t* optimalBufferSize,
                    IStream** stream) override {
    if (stream) *stream = nullptr;
    if (!objectId || !stream) return E_POINTER;
    // Thumbnail requests are marked in the journal so they can be told apart from full reads.
    std::string detail = std::string(objectId) + (key == WPD_RESOURCE_THUMBNAIL ? " thumbnail" : "");
    return Guarded(conn_->Name(), "IPortableDeviceResources::GetStream", detail,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     if (!conn_->open) return E_WPD_DEVICE_NOT_OPEN;
                     if (!*objectId) return E_INVALIDARG;
                     if (mode != STGM_READ) return E_WPD_NOT_SUPPORTED;
                     std::unique_ptr<ByteSource> source;
                     HRESULT hr = conn_->store->OpenResource(objectId, key, &source);
                     if (FAILED(hr)) return hr;
                     if (optimalBufferSize) *optimalBufferSize = kOptimalBufferSize;
                     *stream = new ReadStream(conn_->Name(), std::move(source));
                     return S_OK;
                   });
  }
  HRESULT Cancel() override { return S_OK; }

 private:
  ConnectionPtr conn_;
};

// --- content ---------------------------------------------------------------

class Content final : public ComObject<IPortableDeviceContent> {
 public:
  explicit Content(ConnectionPtr c) : conn_(std::move(c)) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IPortableDeviceContent, out); }
  // An empty parent id stands for the root, whose only child is the device object. Other parents
  // are listed by the store. The "cycle" lie adds the parent to its own children. The enumerator
  // takes the vector, so later store changes do not affect it.
  HRESULT EnumObjects(uint32_t, const char* parentId, IPortableDeviceValues*,
                      IEnumPortableDeviceObjectIDs** ids) override {
    if (ids) *ids = nullptr;
    if (!parentId || !ids) return E_POINTER;
    return Guarded(conn_->Name(), "IPortableDeviceContent::EnumObjects", parentId,
                   [&](const sim::FaultDecision& d) -> HRESULT {
                     if (!conn_->open) return E_WPD_DEVICE_NOT_OPEN;
                     std::vector<std::string> children;
                     if (!*parentId) {
                       children.push_back(WPD_DEVICE_OBJECT_ID);
                     } else {
                       HRESULT hr = conn_->store->Children(parentId, &children);
                       if (FAILED(hr)) return hr;
                       // A device whose folders claim to contain themselves.
                       if (LieIs(d, "cycle")) children.push_back(parentId);
                     }
                     *ids = new ObjectIdEnum(conn_, std::move(children));
                     return S_OK;
                   });
  }
  // Inside Content, the method name Properties hides the class, so the class must be qualified.
  HRESULT Properties(IPortableDeviceProperties** properties) override {
    if (properties) *properties = nullptr;
    if (!properties) return E_POINTER;
    return Guarded(conn_->Name(), "IPortableDeviceContent::Properties", "", [&](const sim::FaultDecision&) {
      *properties = new wpdsvc::Properties(conn_);
      return S_OK;
    });
  }
  HRESULT Transfer(IPortableDeviceResources** resources) override {
    if (resources) *resources = nullptr;
    if (!resources) return E_POINTER;
    return Guarded(conn_->Name(), "IPortableDeviceContent::Transfer", "", [&](const sim::FaultDecision&) {
      *resources = new Resources(conn_);
      return S_OK;
    });
  }
  // Parent and name are read before Guarded so they appear in the journal. The name prefers the
  // original file name and falls back to the object name. A size is passed to the store only if
  // the client gave one. The cookie is "parent/name" in CoTaskMem, and the caller frees it.
  HRESULT CreateObjectWithPropertiesAndData(IPortableDeviceValues* values, IStream** data, uint32_t* optimalBufferSize,
                                            char** cookie) override {
    if (data) *data = nullptr;
    if (cookie) *cookie = nullptr;
    if (!values || !data) return E_POINTER;
    std::string parent = Text(values, WPD_OBJECT_PARENT_ID);
    std::string name = Text(values, WPD_OBJECT_ORIGINAL_FILE_NAME);
    if (name.empty()) name = Text(values, WPD_OBJECT_NAME);
    return Guarded(conn_->Name(), "IPortableDeviceContent::CreateObjectWithPropertiesAndData", parent + " " + name,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     if (!conn_->open) return E_WPD_DEVICE_NOT_OPEN;
                     // A read-only connection is refused before the store is touched, and before
                     // parent and name are checked.
                     if (conn_->readOnly) return E_ACCESSDENIED;
                     if (parent.empty() || name.empty()) return E_INVALIDARG;
                     std::optional<uint64_t> size;
                     uint64_t s = 0;
                     if (SUCCEEDED(values->GetUnsignedLargeIntegerValue(WPD_OBJECT_SIZE, &s))) size = s;
                     std::unique_ptr<ByteSink> sink;
                     HRESULT hr = conn_->store->CreateObject(parent, name, size, &sink);
                     if (FAILED(hr)) return hr;
                     if (optimalBufferSize) *optimalBufferSize = kOptimalBufferSize;
                     if (cookie) *cookie = CoTaskMemStrDup(parent + "/" + name);
                     *data = new WriteStream(conn_->Name(), name, std::move(sink));
                     return S_OK;
                   });
  }
  // Ids are read before Guarded so the journal lists them joined by ';'. Non-string entries are
  // kept as invalid so results stay in input order. Example: ["a", a number] gives [store result,
  // E_INVALIDARG] and overall S_FALSE.
  HRESULT Delete(uint32_t options, IPortableDevicePropVariantCollection* objectIds,
                 IPortableDevicePropVariantCollection** results) override {
    if (results) *results = nullptr;
    if (!objectIds) return E_POINTER;
    // Recursion happens only when options equals this flag exactly.
    bool recursive = options == PORTABLE_DEVICE_DELETE_WITH_RECURSION;
    std::vector<std::string> ids;
    std::vector<bool> valid;
    uint32_t n = 0;
    objectIds->GetCount(&n);
    for (uint32_t i = 0; i < n; ++i) {
      PropVariant pv;
      bool ok = SUCCEEDED(objectIds->GetAt(i, &pv)) && pv.vt == VT_LPWSTR && pv.pwszVal;
      ids.push_back(ok ? pv.pwszVal : "");
      valid.push_back(ok);
    }
    std::string detail;
    for (const auto& id : ids) detail += (detail.empty() ? "" : ";") + id;
    detail += recursive ? " (recursive)" : "";
    return Guarded(conn_->Name(), "IPortableDeviceContent::Delete", detail,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     if (!conn_->open) return E_WPD_DEVICE_NOT_OPEN;
                     auto out = NewPropVariantCollection();
                     bool allOk = true;
                     for (size_t i = 0; i < ids.size(); ++i) {
                       // For each id, an invalid or empty id gives E_INVALIDARG, then a read-only
                       // connection gives E_ACCESSDENIED, and otherwise the store decides.
                       HRESULT hr = !valid[i] || ids[i].empty() ? E_INVALIDARG
                                    : conn_->readOnly          ? E_ACCESSDENIED
                                                               : conn_->store->Delete(ids[i], recursive);
                       PropVariant pv;
                       pv.vt = VT_ERROR;
                       pv.scode = hr;
                       out->Add(&pv);
                       // The test is against S_OK exactly, so a store result of S_FALSE also makes
                       // the overall result S_FALSE.
                       allOk = allOk && hr == S_OK;
                     }
                     if (results) *results = out.Detach();
                     return allOk ? S_OK : S_FALSE;
                   });
  }
  HRESULT Cancel() override {
    return Guarded(conn_->Name(), "IPortableDeviceContent::Cancel", "", [](const sim::FaultDecision&) { return S_OK; });
  }

 private:
  // Returns an empty string when the key is missing or not a string, and frees the CoTaskMem copy
  // either way.
  static std::string Text(IPortableDeviceValues* values, const PROPERTYKEY& key) {
    char* s = nullptr;
    std::string out;
    if (SUCCEEDED(values->GetStringValue(key, &s)) && s) out = s;
    CoTaskMemFree(s);
    return out;
  }
  ConnectionPtr conn_;
};

// --- device and manager ----------------------------------------------------

std::shared_ptr<Store> FindStore(const std::string& pnpId) {
  // Searches the current stores for an exact PnP id; returns null when none matches.
  for (auto& s : CurrentStores())
    if (s->Identity().pnpId == pnpId) return s;
  return nullptr;
}

// conn_ is null until Open succeeds. Close and the destructor clear open before the Device lets go
// of the connection, so objects still holding it see the device as closed.
class Device final : public ComObject<IPortableDevice> {
 public:
  ~Device() override {
    if (conn_) conn_->open = false;
  }
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IPortableDevice, out); }
  // Access defaults to read and write when the client info lacks it. The client name and access,
  // as hex, go into the journal. Checks run in this order: already open, unknown device, write
  // refused by the store, then Connect. Example: GENERIC_READ alone gives a read-only connection.
  HRESULT Open(const char* deviceId, IPortableDeviceValues* clientInfo) override {
    if (!deviceId || !clientInfo) return E_POINTER;
    std::shared_ptr<Store> store;
    try {
      // FindStore can throw while stores are listed; Open turns that into E_FAIL before any
      // journal entry.
      store = FindStore(deviceId);
    } catch (...) {
      return E_FAIL;
    }
    uint32_t access = GENERIC_READ | GENERIC_WRITE;
    clientInfo->GetUnsignedIntegerValue(WPD_CLIENT_DESIRED_ACCESS, &access);
    char* client = nullptr;
    clientInfo->GetStringValue(WPD_CLIENT_NAME, &client);
    char detail[64];
    std::snprintf(detail, sizeof detail, " access 0x%08" PRIX32, access);
    std::string journal = Str(client) + detail;
    CoTaskMemFree(client);
    return Guarded(store ? store->Identity().friendlyName : std::string(), "IPortableDevice::Open", journal,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     // After Close, conn_ is null, so the same Device can be opened again.
                     if (conn_ && conn_->open) return E_WPD_DEVICE_ALREADY_OPENED;
                     if (!store) return E_WPD_NOT_FOUND;
                     if ((access & GENERIC_WRITE) && store->Identity().refuseReadWrite) return E_ACCESSDENIED;
                     if (HRESULT hr = store->Connect(); FAILED(hr)) return hr;
                     auto c = std::make_shared<Connection>();
                     c->store = store;
                     c->readOnly = !(access & GENERIC_WRITE);
                     conn_ = std::move(c);
                     return S_OK;
                   });
  }
  HRESULT Content(IPortableDeviceContent** content) override {
    if (content) *content = nullptr;
    if (!content) return E_POINTER;
    return Guarded(Name(), "IPortableDevice::Content", "", [&](const sim::FaultDecision&) -> HRESULT {
      if (!conn_ || !conn_->open) return E_WPD_DEVICE_NOT_OPEN;
      *content = new wpdsvc::Content(conn_);
      return S_OK;
    });
  }
  HRESULT Cancel() override {
    return Guarded(Name(), "IPortableDevice::Cancel", "", [&](const sim::FaultDecision&) -> HRESULT {
      return conn_ && conn_->open ? S_OK : E_WPD_DEVICE_NOT_OPEN;
    });
  }
  // Always succeeds, even when nothing is open.
  HRESULT Close() override {
    return Guarded(Name(), "IPortableDevice::Close", "", [&](const sim::FaultDecision&) -> HRESULT {
      if (conn_) conn_->open = false;
      conn_.reset();
      return S_OK;
    });
  }
  // Not a fault point, and it works whenever a connection exists.
  HRESULT GetPnPDeviceID(char** deviceId) override {
    if (!deviceId) return E_POINTER;
    *deviceId = nullptr;
    if (!conn_) return E_WPD_DEVICE_NOT_OPEN;
    *deviceId = CoTaskMemStrDup(conn_->store->Identity().pnpId);
    return S_OK;
  }

 private:
  // Before Open this is empty, so those journal entries carry no device name.
  std::string Name() const { return conn_ ? conn_->Name() : std::string(); }
  ConnectionPtr conn_;
};

// Holds (PnP id, friendly name) pairs taken at construction and by RefreshDeviceList; GetDevices
// and GetDeviceFriendlyName read only this snapshot.
class Manager final : public ComObject<IPortableDeviceManager> {
 public:
  Manager() { Snapshot(false); }
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IPortableDeviceManager, out); }
  // A null ids array asks only for the count. Otherwise up to *count ids are copied as CoTaskMem
  // strings, and *count is set to the number written. Example: with 3 devices and *count 2, two
  // ids come back and *count stays 2.
  HRESULT GetDevices(char** ids, uint32_t* count) override {
    if (!count) return E_POINTER;
    return Guarded(kManagerName, "IPortableDeviceManager::GetDevices", "", [&](const sim::FaultDecision& d) -> HRESULT {
      if (!ids) {
        *count = static_cast<uint32_t>(devices_.size());
        return S_OK;
      }
      uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(devices_.size()));
      for (uint32_t i = 0; i < n; ++i) ids[i] = CoTaskMemStrDup(devices_[i].first);
      *count = n;
      return S_OK;
    });
  }
  HRESULT RefreshDeviceList() override {
    return Guarded(kManagerName, "IPortableDeviceManager::RefreshDeviceList", "", [&](const sim::FaultDecision&) {
      Snapshot(true);
      return S_OK;
    });
  }
  HRESULT GetDeviceFriendlyName(const char* deviceId, char* name, uint32_t* length) override {
    if (!deviceId || !length) return E_POINTER;
    return Guarded(kManagerName, "IPortableDeviceManager::GetDeviceFriendlyName", deviceId,
                   [&](const sim::FaultDecision&) -> HRESULT {
                     for (const auto& [id, friendly] : devices_) {
                       if (id != deviceId) continue;
                       // need counts the terminator. For "Cam" it is 4, so a buffer length of 3
                       // gets the insufficient-buffer code with *length set to 4. A null name is a
                       // size query and returns S_OK.
                       uint32_t need = static_cast<uint32_t>(friendly.size() + 1);
                       bool fits = name && *length >= need;
                       if (fits) std::memcpy(name, friendly.c_str(), need);
                       *length = need;
                       return fits || !name ? S_OK : HRESULT_FROM_WIN32(122);  // ERROR_INSUFFICIENT_BUFFER
                     }
                     return E_WPD_NOT_FOUND;
                   });
  }

 private:
  // Only RefreshDeviceList passes true, so only that asks CurrentStores to refresh.
  void Snapshot(bool refresh) {
    devices_.clear();
    for (const auto& s : CurrentStores(refresh)) devices_.emplace_back(s->Identity().pnpId, s->Identity().friendlyName);
  }
  std::vector<std::pair<std::string, std::string>> devices_;
};

// --- class factories -------------------------------------------------------

class Factory final : public ComObject<IClassFactory> {
 public:
  // Builds the object for one class id. The portable device class and its FTM variant both give a
  // Device, and aggregation is refused. The new object is handed out through QueryInterface for
  // the requested iid.
  explicit Factory(CLSID clsid) : clsid_(clsid) {}
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IClassFactory, out); }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    try {
      ComPtr<IUnknown> obj;
      if (clsid_ == CLSID_PortableDeviceManager) {
        obj = ComPtr<IUnknown>::Attach(new Manager);
      } else if (clsid_ == CLSID_PortableDevice || clsid_ == CLSID_PortableDeviceFTM) {
        obj = ComPtr<IUnknown>::Attach(new Device);
      } else if (clsid_ == CLSID_PortableDeviceValues) {
        obj = ComPtr<IUnknown>::Attach(NewValues().Detach());
      } else if (clsid_ == CLSID_PortableDeviceKeyCollection) {
        obj = ComPtr<IUnknown>::Attach(NewKeyCollection().Detach());
      } else if (clsid_ == CLSID_PortableDevicePropVariantCollection) {
        obj = ComPtr<IUnknown>::Attach(NewPropVariantCollection().Detach());
      } else {
        return CLASS_E_CLASSNOTAVAILABLE;
      }
      return obj->QueryInterface(iid, out);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // Not tracked: locking or unlocking has no effect.
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  CLSID clsid_;
};

}  // namespace

// Lists virtual, then volume, then gphoto stores, so GetDevices reports devices in that order.
// refresh is passed only to the gphoto stores.
std::vector<std::shared_ptr<Store>> CurrentStores(bool refresh) {
  auto out = VirtualStores();
  auto volumes = VolumeStores();
  out.insert(out.end(), volumes.begin(), volumes.end());
  auto cameras = GphotoStores(refresh);
  out.insert(out.end(), cameras.begin(), cameras.end());
  return out;
}

// Properties of a store's root device object, with its name and persistent id taken from the
// identity.
ObjectProps DeviceObjectProps(const DeviceIdentity& identity) {
  ObjectProps p;
  p.id = WPD_DEVICE_OBJECT_ID;
  p.name = identity.friendlyName;
  p.persistentId = identity.pnpId;
  p.contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
  p.format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
  return p;
}

// Prefixes the result and percent-encodes '%', '\\', space and control bytes, and DEL, as
// uppercase %XX; other bytes, including those at or above 0x80, are copied. Because '%' is itself
// encoded, different texts give different ids. Example: "My Cam" gives the prefix followed by
// "My%20Cam".
std::string MakePnpId(const std::string& text) {
  std::string out = "\\\\?\\";
  for (unsigned char c : text) {
    if (c == '%' || c == '\\' || c <= ' ' || c == 0x7F) {
      char buf[4];
      // buf holds "%XX" and its terminator exactly.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Rejects empty, ".", "..", control bytes, DEL and either slash, so a name cannot step out of its
// folder or contain a path.
bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

}  // namespace qx::wpdsvc

// Checks the class id against the served list before allocating, so unknown classes cost nothing.
// A factory is then returned through QueryInterface for the requested iid.
extern "C" __attribute__((visibility("default"))) qx::HRESULT DllGetClassObject(const qx::CLSID& clsid,
                                                                               const qx::IID& iid, void** out) {
  using namespace qx;
  using namespace qx::wpd;
  if (!out) return E_POINTER;
  *out = nullptr;
  const CLSID served[] = {CLSID_PortableDeviceManager,         CLSID_PortableDevice,
                          CLSID_PortableDeviceFTM,             CLSID_PortableDeviceValues,
                          CLSID_PortableDeviceKeyCollection,   CLSID_PortableDevicePropVariantCollection};
  if (std::find(std::begin(served), std::end(served), clsid) == std::end(served)) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    auto f = ComPtr<wpdsvc::Factory>::Attach(new wpdsvc::Factory(clsid));
    return f->QueryInterface(iid, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}
