// COM-like basics: GUID text, the class registry behind CoCreateInstance,
// per-thread initialisation and task memory.
#include "platform/com.h"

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

namespace {

static_assert(sizeof(GUID) == 16, "GUID must have no padding");

struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

struct ClassRegistry {
  std::mutex mu;
  std::map<GUID, std::shared_ptr<ClassFactory>, GuidLess> classes;
};
ClassRegistry& Classes() {
  static ClassRegistry* r = new ClassRegistry;
  return *r;
}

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
  if (out) *out = g;
  return true;
}

void CoRegisterClass(const CLSID& clsid, ClassFactory factory) {
  auto& r = Classes();
  std::lock_guard lk(r.mu);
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

HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsOleInitialized()) return CO_E_NOTINITIALIZED;
  std::shared_ptr<ClassFactory> factory;
  {
    auto& r = Classes();
    std::lock_guard lk(r.mu);
    auto it = r.classes.find(clsid);
    if (it == r.classes.end()) return REGDB_E_CLASSNOTREG;
    factory = it->second;
  }
  // The factory is the service's code: nothing it throws crosses this call.
  HRESULT hr;
  try {
    hr = (*factory)(iid, out);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  if (FAILED(hr)) {
    *out = nullptr;
    return hr;
  }
  if (!*out) return E_UNEXPECTED;  // success without an object
  return hr;
}

HRESULT OleInitialize() { return t_oleInitCount++ == 0 ? S_OK : S_FALSE; }

void OleUninitialize() {
  if (t_oleInitCount > 0) --t_oleInitCount;
}

bool IsOleInitialized() { return t_oleInitCount > 0; }

void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

void CoTaskMemFree(void* p) { std::free(p); }

}  // namespace qx
