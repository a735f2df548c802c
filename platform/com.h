// COM-like object layer: result codes, GUIDs, reference-counted interfaces,
// a smart pointer, a class registry behind CoCreateInstance and task memory.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace qx {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string GuidToString(const GUID& g);
// Accepts the braced form (braces optional, any hex case); false otherwise.
bool GuidFromString(const std::string& text, GUID* out);

// Root interface. Implementations count references and delete themselves.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};
extern const IID IID_IUnknown;

// Reference-counting base for implementations of one interface `I`
// (derived from IUnknown) with the interface id `iid`.
template <class I>
class ComObject : public I {
 public:
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  HRESULT QueryFor(const IID& asked, const IID& mine, void** out) {
    if (!out) return E_POINTER;
    if (asked == mine || asked == IID_IUnknown) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }

 private:
  std::atomic<uint32_t> refs_{1};
};

// Smart pointer holding one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes over a reference the caller already owns.
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { Reset(); }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the held reference and returns the address for an out-parameter.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T* Detach() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

// Class registry. Objects are created only through CoCreateInstance, from
// one of two kinds of registration:
// - in-process factories registered by code already loaded (CoRegisterClass);
//   these win over a server library for the same class id;
// - server libraries: a class id maps to a library file in the system
//   directory (GetSystemDirectory), loaded on the first creation of one of
//   its classes and kept loaded for the rest of the process. The library
//   exports DllGetClassObject (below) and hands out an IClassFactory.
//   The WIA device manager and the portable-device classes are registered
//   this way out of the box, as a Windows registry would have them.
using ClassFactory = std::function<HRESULT(const IID& iid, void** out)>;
void CoRegisterClass(const CLSID& clsid, ClassFactory factory);
void CoUnregisterClass(const CLSID& clsid);

// Maps `clsid` to a library file name (no folder) in the system directory;
// an empty name removes the mapping.
void CoRegisterServer(const CLSID& clsid, const std::string& libraryFile);
// The library file registered for `clsid`, empty when none.
std::string CoServerLibrary(const CLSID& clsid);
// Restores the built-in server registrations (tests change them).
void CoResetServers();

// The factory a server library hands out.
struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};
extern const IID IID_IClassFactory;
// The entry point a server library exports under this name (C linkage).
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
constexpr const char* kDllGetClassObjectName = "DllGetClassObject";

// Creation contexts; every context reaches the same registrations here.
constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
constexpr uint32_t CLSCTX_ALL = 0x17;
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);

// Fails with REGDB_E_CLASSNOTREG for an unknown class, CO_E_DLLNOTFOUND when
// the server library is missing or cannot be loaded, CO_E_ERRORINDLL when it
// lacks its entry point.
HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, void** out);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsctx, const IID& iid,
                         void** out);

// Per-thread initialisation (counted); CoCreateInstance needs it.
HRESULT OleInitialize();
void OleUninitialize();
bool IsOleInitialized();

// Task memory for strings and arrays handed across interfaces.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

}  // namespace qx
