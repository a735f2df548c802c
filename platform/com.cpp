// COM-like basics: GUID text, the class registry behind CoCreateInstance,
// per-thread initialisation and task memory.
#include "platform/com.h"

#include "platform/system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace qx {

// {00000000-0000-0000-C000-000000000046}
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {00000001-0000-0000-C000-000000000046}
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// GuidLess compares raw bytes, which gives a consistent key order only if no padding bytes take
// part.
static_assert(sizeof(GUID) == 16, "GUID must have no padding");

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The server libraries known out of the box: the class ids the services
// publish, and the library in the system directory that serves them.
struct BuiltInServer {
  const char* clsid;
  const char* library;
};
constexpr BuiltInServer kBuiltInServers[] = {
    {"{A1F4E726-8CF1-11D1-BF92-0060081ED811}", "libqxwiasvc.so"},  // WIA device manager
    {"{0AF10CEC-2ECD-4B92-9581-34F6AE0637F3}", "libqxwpdsvc.so"},  // PortableDeviceManager
    {"{728A21C5-3D9E-48D7-9810-864848F0F404}", "libqxwpdsvc.so"},  // PortableDevice
    {"{F7C0039A-4762-488A-B4B3-760EF9A1BA9B}", "libqxwpdsvc.so"},  // PortableDeviceFTM
    {"{0C15D503-D017-47CE-9016-7B3F978721CC}", "libqxwpdsvc.so"},  // PortableDeviceValues
    {"{DE2D022D-2480-43BE-97F0-D1FA2CF98F4F}", "libqxwpdsvc.so"},  // PortableDeviceKeyCollection
    {"{08A99E2F-6D6D-4B80-AF5A-BAF2BCBE4CB9}", "libqxwpdsvc.so"},  // PortableDevicePropVariantCollection
};

struct ClassRegistry {
  std::mutex mu;
  // Factories are held by shared_ptr, so CoCreateInstance can copy one under the lock and call it
  // after releasing the lock, even if the class is unregistered meanwhile.
  std::map<GUID, std::shared_ptr<ClassFactory>, GuidLess> classes;
  std::map<GUID, std::string, GuidLess> servers;
  // Loaded server libraries by full path; never unloaded, since objects they
  // created may outlive any bookkeeping of ours.
  std::map<std::string, DllGetClassObjectFn> loaded;

  // Rebuilds the map from class id to library from the built-in table. An entry whose text fails
  // to parse is skipped, and libraries already in loaded stay there.
  void ResetServers() {
    servers.clear();
    for (const auto& s : kBuiltInServers) {
      GUID g;
      if (GuidFromString(s.clsid, &g)) servers[g] = s.library;
    }
  }
};
ClassRegistry& Classes() {
  // Allocated once and never deleted, so the registry outlives static destruction; the lambda runs
  // exactly once, under the thread-safe initialisation of the static.
  static ClassRegistry* r = [] {
    auto* reg = new ClassRegistry;
    reg->ResetServers();
    return reg;
  }();
  return *r;
}

// Finds (loading on first use) the entry point of the server library for
// `clsid`; `hr` says why there is none.
DllGetClassObjectFn ServerEntry(ClassRegistry& r, const CLSID& clsid, HRESULT* hr) {
  auto it = r.servers.find(clsid);
  if (it == r.servers.end()) {
    *hr = REGDB_E_CLASSNOTREG;
    return nullptr;
  }
  // Libraries are keyed by full path, so several class ids served by one library share a single
  // load and a single entry point.
  std::string path = GetSystemDirectory() + "/" + it->second;
  auto done = r.loaded.find(path);
  if (done != r.loaded.end()) return done->second;
  HMODULE module = LoadLibrary(path);
  if (!module) {
    *hr = CO_E_DLLNOTFOUND;
    return nullptr;
  }
  auto entry = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, kDllGetClassObjectName));
  if (!entry) {
    // A library without the entry point is unloaded again and not remembered, so the next creation
    // tries the load again.
    FreeLibrary(module);
    *hr = CO_E_ERRORINDLL;
    return nullptr;
  }
  r.loaded[path] = entry;
  return entry;
}

// A per-thread nesting count: OleInitialize adds one and OleUninitialize removes one without going
// below zero. CoCreateInstance works only while the count is above zero.
thread_local int t_oleInitCount = 0;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

bool GuidFromString(const std::string& text, GUID* out) {
  std::string s = text;
  if (!s.empty() && s.front() == '{') {
    // A leading brace needs a trailing one. Both are stripped, so a 38-character braced form
    // becomes the 36-character body; an empty string fails the size check below.
    if (s.size() < 2 || s.back() != '}') return false;
    s = s.substr(1, s.size() - 2);
  }
  if (s.size() != 36) return false;
  // Digits of the 32 hex characters, in order, skipping the four hyphens.
  unsigned char nibbles[32];
  int n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
      continue;
    }
    int v = HexValue(s[i]);
    if (v < 0) return false;
    nibbles[n++] = static_cast<unsigned char>(v);
  }
  // Folds count nibbles into one value, most significant first. Nibbles 0..7 give Data1, 8..11
  // give Data2, 12..15 give Data3, and each following pair gives one Data4 byte.
  auto take = [&](int from, int count) {
    uint64_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  GUID g;
  g.Data1 = static_cast<uint32_t>(take(0, 8));
  g.Data2 = static_cast<uint16_t>(take(8, 4));
  g.Data3 = static_cast<uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  // With a null out, the text is still validated and the result is still returned.
  if (out) *out = g;
  return true;
}

void CoRegisterClass(const CLSID& clsid, ClassFactory factory) {
  auto& r = Classes();
  std::lock_guard lk(r.mu);
  // An empty factory unregisters the class, the same as CoUnregisterClass.
  if (!factory) {
    r.classes.erase(clsid);
    return;
  }
  r.classes[clsid] = std::make_shared<ClassFactory>(std::move(factory));
}

void CoUnregisterClass(const CLSID& clsid) {
  auto& r = Classes();
  std::lock_guard lk(r.mu);
  r.classes.erase(clsid);
}

void CoRegisterServer(const CLSID& clsid, const std::string& libraryFile) {
  auto& r = Classes();
  std::lock_guard lk(r.mu);
  if (libraryFile.empty())
    r.servers.erase(clsid);
  else
    r.servers[clsid] = libraryFile;
}

std::string CoServerLibrary(const CLSID& clsid) {
  auto& r = Classes();
  std::lock_guard lk(r.mu);
  auto it = r.servers.find(clsid);
  return it == r.servers.end() ? std::string() : it->second;
}

void CoResetServers() {
  auto& r = Classes();
  std::lock_guard lk(r.mu);
  r.ResetServers();
}

HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, void** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, iid, out);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsctx, const IID& iid,
                         void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // *out is cleared before this check, so every failure after the null test leaves the caller's
  // pointer null.
  if (!IsOleInitialized()) return CO_E_NOTINITIALIZED;
  if (outer) return CLASS_E_NOAGGREGATION;
  (void)clsctx;
  std::shared_ptr<ClassFactory> factory;
  DllGetClassObjectFn entry = nullptr;
  {
    auto& r = Classes();
    std::lock_guard lk(r.mu);
    auto it = r.classes.find(clsid);
    if (it != r.classes.end()) {
      factory = it->second;
    } else {
      HRESULT why = S_OK;
      // This runs under the registry lock, so a server library is loaded and recorded only once
      // even when threads race.
      entry = ServerEntry(r, clsid, &why);
      if (!entry) return why;
    }
  }
  // Factories and server libraries are the services' code: nothing they
  // throw crosses this call.
  HRESULT hr;
  try {
    if (factory) {
      hr = (*factory)(iid, out);
    } else {
      IClassFactory* cf = nullptr;
      hr = entry(clsid, IID_IClassFactory, reinterpret_cast<void**>(&cf));
      // A success code that comes with no factory is turned into a failure instead of being
      // dereferenced.
      if (SUCCEEDED(hr) && !cf) hr = CLASS_E_CLASSNOTAVAILABLE;
      if (SUCCEEDED(hr)) {
        // The factory arrives with one reference owned here; Attach adopts it, so it is released
        // when holder leaves scope after CreateInstance.
        ComPtr<IClassFactory> holder = ComPtr<IClassFactory>::Attach(cf);
        hr = holder->CreateInstance(nullptr, iid, out);
      }
    }
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    *out = nullptr;
    return hr;
  }
  // A creator that reports success but stores no object gives E_UNEXPECTED, with *out still null.
  if (!*out) return E_UNEXPECTED;  // success without an object
  return hr;
}

// Returns S_OK for the first call on a thread and S_FALSE for nested calls; both are counted.
HRESULT OleInitialize() { return t_oleInitCount++ == 0 ? S_OK : S_FALSE; }

void OleUninitialize() {
  if (t_oleInitCount > 0) --t_oleInitCount;
}

bool IsOleInitialized() { return t_oleInitCount > 0; }

// A zero-byte request asks malloc for one byte, so it is not a zero-size allocation.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* p) { std::free(p); }

}  // namespace qx
