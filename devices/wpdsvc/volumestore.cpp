// Mounted volumes: every folder directly under a volume root is one generic
// device (a memory card in a reader) with one storage named after it. Object
// ids are paths below the volume ("/" for the storage, "/DCIM/a.jpg"), so they
// stay the same between connections. The store never leaves its volume: ids
// with empty, "." or ".." steps are unknown, and symbolic links are neither
// listed nor followed, so a looping link cannot make a listing endless.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "devices/sim/wpddevices.h"
#include "devices/wpdsvc/mediatypes.h"
#include "devices/wpdsvc/store.h"

namespace qx::wpdsvc {

using namespace qx::wpd;

namespace {

// Id of the one storage object; child ids are built by appending "/name" to an empty prefix for
// it, so the storage's children look like "/DCIM".
constexpr const char* kStorageId = "/";
// The service reads files in chunks of this size and serves small reads
// from memory; new files are written through a buffer of the same size.
constexpr size_t kChunk = 1 << 20;

// Maps errno values to the HRESULTs the service returns; any value not listed becomes a code
// derived from the errno number, so distinct errors stay distinct.
HRESULT FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return E_WPD_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return E_ACCESSDENIED;
    case EEXIST: return E_WPD_FILE_EXISTS;
    case ENOTEMPTY: return E_WPD_DIR_NOT_EMPTY;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return HRESULT_FROM_WIN32(static_cast<uint32_t>(e) + 0x2000);
  }
}

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  uint64_t Size() const override { return size_; }
  // Returns fewer bytes than asked at the end of the file and zero at or past it, with S_OK; only
  // an interrupted read is retried.
  HRESULT ReadAt(uint64_t offset, void* buffer, size_t n, size_t* got) override {
    *got = 0;
    for (;;) {
      ssize_t r = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
      if (r >= 0) {
        *got = static_cast<size_t>(r);
        return S_OK;
      }
      if (errno != EINTR) return FromErrno(errno);
    }
  }

 private:
  int fd_;
  uint64_t size_;
};

// Writes into a temporary file beside the target; Commit renames it into
// place, destruction without Commit removes it.
class FileSink final : public ByteSink {
 public:
  FileSink(std::string folder, std::string folderId, std::string name, std::optional<uint64_t> declared, int fd,
           std::string tempPath)
      : folder_(std::move(folder)),
        folderId_(std::move(folderId)),
        name_(std::move(name)),
        declared_(declared),
        fd_(fd),
        temp_(std::move(tempPath)) {
    buffer_.reserve(kChunk);
  }
  ~FileSink() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }
  // Small writes gather in the buffer; when one would push it past kChunk, the buffer is flushed
  // first. For example, with 900 KiB buffered, a 200 KiB write flushes the 900 KiB and then
  // buffers the 200 KiB. A write of kChunk or more goes straight to the file after the flush.
  HRESULT Write(const void* data, size_t n) override {
    if (committed_) return E_WPD_OBJECT_ALREADY_COMMITTED;
    auto p = static_cast<const uint8_t*>(data);
    if (buffer_.size() + n > kChunk) {
      HRESULT hr = Flush();
      if (FAILED(hr)) return hr;
    }
    if (n >= kChunk) return WriteAll(p, n);
    buffer_.insert(buffer_.end(), p, p + n);
    return S_OK;
  }
  HRESULT Commit(std::string* newId) override {
    if (committed_) return E_WPD_OBJECT_ALREADY_COMMITTED;
    HRESULT hr = Flush();
    if (FAILED(hr)) return hr;
    // A size mismatch leaves the descriptor open and the temporary file in place; the destructor
    // closes and removes both.
    if (declared_ && *declared_ != written_) return E_FAIL;
    // fd_ is cleared even on failure so the destructor never closes the descriptor a second time.
    if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      return FromErrno(errno);
    }
    fd_ = -1;
    std::string target = folder_ + "/" + name_;
    // link() refuses an existing target, so a file that appeared meanwhile
    // is never overwritten.
    if (::link(temp_.c_str(), target.c_str()) != 0) return FromErrno(errno);
    ::unlink(temp_.c_str());
    committed_ = true;
    *newId = (folderId_ == kStorageId ? "" : folderId_) + "/" + name_;
    return S_OK;
  }

 private:
  HRESULT Flush() {
    HRESULT hr = WriteAll(buffer_.data(), buffer_.size());
    buffer_.clear();
    return hr;
  }
  HRESULT WriteAll(const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return FromErrno(errno);
      }
      p += w;
      n -= static_cast<size_t>(w);
      written_ += static_cast<uint64_t>(w);
    }
    return S_OK;
  }

  std::string folder_, folderId_, name_;
  std::optional<uint64_t> declared_;
  int fd_;
  std::string temp_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
  bool committed_ = false;
};

class VolumeStore final : public Store {
 public:
  // The pnp id comes from the volume's path, so the same folder gets the same device id in every
  // run.
  VolumeStore(std::string path, std::string name) : root_(std::move(path)) {
    identity_.pnpId = MakePnpId("qxvol#" + root_);
    identity_.friendlyName = name;
    identity_.model = "Mounted volume";
    identity_.manufacturer = "";
    identity_.type = WPD_DEVICE_TYPE_GENERIC;
  }
  const DeviceIdentity& Identity() const override { return identity_; }

  HRESULT Children(const std::string& id, std::vector<std::string>* out) override {
    out->clear();
    // The device object has exactly one child, the storage; a file id resolves but has no
    // children.
    if (id == WPD_DEVICE_OBJECT_ID) {
      out->push_back(kStorageId);
      return S_OK;
    }
    std::string path;
    struct stat st;
    HRESULT hr = Resolve(id, &path, &st);
    if (FAILED(hr)) return hr;
    if (!S_ISDIR(st.st_mode)) return S_OK;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return FromErrno(errno);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat cs;
      // lstat, not stat, so a symbolic link is seen as a link and dropped by the next check
      // instead of being followed.
      if (::lstat((path + "/" + n).c_str(), &cs) != 0) continue;
      if (!S_ISDIR(cs.st_mode) && !S_ISREG(cs.st_mode)) continue;  // links, devices, pipes
      names.push_back(n);
    }
    ::closedir(dir);
    // Sorting gives a stable order between listings, since readdir's order is not defined.
    std::sort(names.begin(), names.end());
    std::string prefix = id == kStorageId ? "" : id;
    for (const auto& n : names) out->push_back(prefix + "/" + n);
    return S_OK;
  }

  HRESULT Props(const std::string& id, ObjectProps* p) override {
    *p = ObjectProps{};
    p->id = id;
    if (id == WPD_DEVICE_OBJECT_ID) {
      *p = DeviceObjectProps(identity_);
      return S_OK;
    }
    std::string path;
    struct stat st;
    HRESULT hr = Resolve(id, &path, &st);
    if (FAILED(hr)) return hr;
    // Ids are paths, so prefixing the device's pnp id gives a persistent id that is unique across
    // volumes.
    p->persistentId = identity_.pnpId + id;
    p->modified = OleDateFromUnix(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
    // The same time is given for both, since only the modification time is read.
    p->created = p->modified;
    if (id == kStorageId) {
      p->parentId = WPD_DEVICE_OBJECT_ID;
      p->name = identity_.friendlyName;
      p->contentType = WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT;
      p->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
      return S_OK;
    }
    // For "/DCIM/a.jpg" the last slash is at 5, so the parent is "/DCIM" and the name "a.jpg"; for
    // "/a.jpg" it is at 0 and the parent is the storage.
    size_t slash = id.rfind('/');
    p->parentId = slash == 0 ? kStorageId : id.substr(0, slash);
    p->name = id.substr(slash + 1);
    p->originalFileName = p->name;
    p->hidden = p->name[0] == '.';
    if (S_ISDIR(st.st_mode)) {
      p->contentType = WPD_CONTENT_TYPE_FOLDER;
      p->format = WPD_OBJECT_FORMAT_PROPERTIES_ONLY;
    } else {
      TypeOfFile(p->name, p);
      p->size = static_cast<uint64_t>(st.st_size);
    }
    return S_OK;
  }

  HRESULT OpenResource(const std::string& id, const PROPERTYKEY& resource,
                       std::unique_ptr<ByteSource>* out) override {
    std::string path;
    struct stat st;
    HRESULT hr = Resolve(id, &path, &st);
    if (FAILED(hr)) return hr;
    if (!(resource == WPD_RESOURCE_DEFAULT) || !S_ISREG(st.st_mode)) return E_WPD_NOT_SUPPORTED;
    // O_NOFOLLOW makes the open fail if a link replaced the file after Resolve; fstat then checks
    // that what was opened is still a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno);
    struct stat fs;
    if (::fstat(fd, &fs) != 0 || !S_ISREG(fs.st_mode)) {
      ::close(fd);
      return E_WPD_NOT_SUPPORTED;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    *out = std::make_unique<FileSource>(fd, static_cast<uint64_t>(fs.st_size));
    return S_OK;
  }

  HRESULT CreateObject(const std::string& parentId, const std::string& name, std::optional<uint64_t> declaredSize,
                       std::unique_ptr<ByteSink>* out) override {
    // Objects can only be created inside the storage or its folders, never beside the storage.
    if (parentId == WPD_DEVICE_OBJECT_ID) return E_WPD_INVALID_OPERATION;
    std::string folder;
    struct stat st;
    HRESULT hr = Resolve(parentId, &folder, &st);
    if (FAILED(hr)) return hr;
    if (!S_ISDIR(st.st_mode)) return E_WPD_INVALID_OPERATION;
    if (!IsPlainName(name)) return E_INVALIDARG;
    struct stat existing;
    // Refuses an existing entry of any kind, links included; Commit's link() catches one that
    // appears later.
    if (::lstat((folder + "/" + name).c_str(), &existing) == 0) return E_WPD_FILE_EXISTS;
    // The temporary file starts with a dot, so Props reports it as hidden while it exists; mkstemp
    // replaces the X's in place with a unique suffix.
    std::string temp = folder + "/.qxwpd-XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return FromErrno(errno);
    *out = std::make_unique<FileSink>(folder, parentId, name, declaredSize, fd, temp);
    return S_OK;
  }

  HRESULT Delete(const std::string& id, bool recursive) override {
    // Neither the device nor the storage can be deleted; a storage whose volume folder is gone is
    // reported as not found rather than denied.
    if (id == WPD_DEVICE_OBJECT_ID || id == kStorageId) {
      std::string path;
      struct stat st;
      return id == kStorageId && FAILED(Resolve(id, &path, &st)) ? E_WPD_NOT_FOUND : E_ACCESSDENIED;
    }
    std::string path;
    struct stat st;
    HRESULT hr = Resolve(id, &path, &st);
    if (FAILED(hr)) return hr;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 ? S_OK : FromErrno(errno);
    // rmdir is tried first so an empty folder is removed without recursion; a non-empty folder may
    // give ENOTEMPTY or EEXIST.
    if (::rmdir(path.c_str()) == 0) return S_OK;
    if (errno != ENOTEMPTY && errno != EEXIST) return FromErrno(errno);
    if (!recursive) return E_WPD_DIR_NOT_EMPTY;
    std::error_code ec;
    // remove_all removes symbolic links themselves and never follows them.
    std::filesystem::remove_all(path, ec);
    // remove_all may have removed part of the tree before the failure.
    return ec ? FromErrno(ec.value()) : S_OK;
  }

 private:
  // The file behind an id; every step must be a real folder or file, never a
  // symbolic link.
  HRESULT Resolve(const std::string& id, std::string* path, struct stat* st) {
    // Ids must start with "/"; the device object id and other ids without a leading slash are not
    // found here.
    if (id.empty() || id[0] != '/') return E_WPD_NOT_FOUND;
    std::string p = root_;
    // The volume folder itself must still exist as a real folder, checked with lstat so a root
    // that is a link fails.
    if (::lstat(p.c_str(), st) != 0 || !S_ISDIR(st->st_mode)) return E_WPD_NOT_FOUND;
    if (id == kStorageId) {
      *path = p;
      return S_OK;
    }
    size_t pos = 1;
    // Walks one step per loop. For "/DCIM/a.jpg" the steps are "DCIM" and then "a.jpg", each
    // checked with lstat. A trailing slash, as in "/DCIM/", yields an empty last step and is not
    // found.
    while (pos <= id.size()) {
      size_t end = id.find('/', pos);
      if (end == std::string::npos) end = id.size();
      std::string step = id.substr(pos, end - pos);
      if (step.empty() || step == "." || step == "..") return E_WPD_NOT_FOUND;
      // A step below a regular file is refused, so "/a.jpg/x" is not found even before the lstat.
      if (!S_ISDIR(st->st_mode)) return E_WPD_NOT_FOUND;
      p += "/" + step;
      if (::lstat(p.c_str(), st) != 0) return E_WPD_NOT_FOUND;
      if (!S_ISDIR(st->st_mode) && !S_ISREG(st->st_mode)) return E_WPD_NOT_FOUND;
      pos = end + 1;
    }
    *path = p;
    return S_OK;
  }

  std::string root_;
  DeviceIdentity identity_;
};

}  // namespace

std::vector<std::shared_ptr<Store>> VolumeStores() {
  std::vector<std::shared_ptr<Store>> out;
  // Each folder directly under each root becomes its own store; roots that cannot be opened are
  // skipped.
  for (const auto& root : sim::WpdVolumeRoots()) {
    DIR* dir = ::opendir(root.c_str());
    if (!dir) continue;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      struct stat st;
      // lstat keeps symbolic links to folders from becoming devices.
      if (::lstat((root + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(n);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::string base = root;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    for (const auto& n : names) out.push_back(std::make_shared<VolumeStore>(base + "/" + n, n));
  }
  return out;
}

}  // namespace qx::wpdsvc
