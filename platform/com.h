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

// Class registry. A service registers a factory per class id; the system
// creates objects only through CoCreateInstance.
using ClassFactory = std::function<HRESULT(const IID& iid, void** out)>;
void CoRegisterClass(const CLSID& clsid, ClassFactory factory);
void CoUnregisterClass(const CLSID& clsid);
HRESULT CoCreateInstance(const CLSID& clsid, const IID& iid, void** out);

// Per-thread initialisation (counted); CoCreateInstance needs it.
HRESULT OleInitialize();
void OleUninitialize();
bool IsOleInitialized();

// Task memory for strings and arrays handed across interfaces.
void* CoTaskMemAlloc(size_t bytes);
void CoTaskMemFree(void* p);

}  // namespace qx
