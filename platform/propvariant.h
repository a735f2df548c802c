// Property variants of the COM-like layer: the tagged value that property
// storages hand across interfaces, with the counted arrays of its vector
// kinds.
//
// Ownership: a PROPVARIANT owns what it points to. Strings (BSTR, and the
// LPSTR and LPWSTR kinds) are NUL-terminated UTF-8 in task memory
// (CoTaskMemAlloc); vectors, GUIDs and string elements of vectors are task
// memory too; a VT_UNKNOWN holds a reference. Whoever receives a filled
// PROPVARIANT frees it with PropVariantClear.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/com.h"

namespace qx {

using VARTYPE = uint16_t;
using PROPID = uint32_t;
// A task-memory UTF-8 string; SysAllocString makes one, SysFreeString frees it.
using BSTR = char*;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,  // OLE automation date: days since 30 December 1899
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
  VT_VECTOR = 0x1000,
  VT_TYPEMASK = 0x0FFF,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

template <class T>
struct CountedArray {
  uint32_t cElems;
  T* pElems;
};
using CAUB = CountedArray<uint8_t>;
using CAUI = CountedArray<uint16_t>;
using CAI = CountedArray<int16_t>;
using CAL = CountedArray<int32_t>;
using CAUL = CountedArray<uint32_t>;
using CACLSID = CountedArray<GUID>;
using CABSTR = CountedArray<BSTR>;

struct PROPVARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int64_t hVal;
    uint64_t uhVal;
    float fltVal;
    double dblVal;
    double date;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    char* pszVal;
    char* pwszVal;
    GUID* puuid;
    IUnknown* punkVal;
    CAUB caub;
    CAUI caui;
    CAI cai;
    CAL cal;
    CAUL caul;
    CACLSID cauuid;
    CABSTR cabstr;
  };
};

inline void PropVariantInit(PROPVARIANT* pv) { std::memset(pv, 0, sizeof(*pv)); }

// A task-memory copy of a UTF-8 string; null only when memory runs out.
inline char* CoTaskMemStrDup(const std::string& s) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}
inline BSTR SysAllocString(const std::string& s) { return CoTaskMemStrDup(s); }
inline void SysFreeString(BSTR s) { CoTaskMemFree(s); }

// Frees what the variant owns and leaves it VT_EMPTY.
inline HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (!pv) return E_POINTER;
  switch (pv->vt) {
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: CoTaskMemFree(pv->bstrVal); break;
    case VT_CLSID: CoTaskMemFree(pv->puuid); break;
    case VT_UNKNOWN:
      if (pv->punkVal) pv->punkVal->Release();
      break;
    case VT_VECTOR | VT_BSTR:
    case VT_VECTOR | VT_LPSTR:
    case VT_VECTOR | VT_LPWSTR:
      if (pv->cabstr.pElems)
        for (uint32_t i = 0; i < pv->cabstr.cElems; ++i) CoTaskMemFree(pv->cabstr.pElems[i]);
      CoTaskMemFree(pv->cabstr.pElems);
      break;
    default:
      // Every other vector holds plain elements in one block.
      if (pv->vt & VT_VECTOR) CoTaskMemFree(pv->caub.pElems);
      break;
  }
  PropVariantInit(pv);
  return S_OK;
}

// Deep copy into an empty (or uninitialised) `dst`: it receives its own
// strings, GUIDs, vectors and references. On failure `dst` is VT_EMPTY.
inline HRESULT PropVariantCopy(PROPVARIANT* dst, const PROPVARIANT* src) {
  if (!dst || !src) return E_POINTER;
  *dst = *src;
  const VARTYPE vt = src->vt;
  bool ok = true;
  if (vt == VT_BSTR || vt == VT_LPSTR || vt == VT_LPWSTR) {
    ok = (dst->bstrVal = CoTaskMemStrDup(src->bstrVal ? src->bstrVal : "")) != nullptr;
  } else if (vt == VT_CLSID) {
    dst->puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if ((ok = dst->puuid != nullptr)) *dst->puuid = src->puuid ? *src->puuid : GUID{};
  } else if (vt == VT_UNKNOWN) {
    if (src->punkVal) src->punkVal->AddRef();
  } else if (vt & VT_VECTOR) {
    size_t element = 0;
    bool strings = false;
    switch (vt & VT_TYPEMASK) {
      case VT_I1:
      case VT_UI1: element = 1; break;
      case VT_I2:
      case VT_UI2:
      case VT_BOOL: element = 2; break;
      case VT_I4:
      case VT_UI4:
      case VT_INT:
      case VT_UINT:
      case VT_R4:
      case VT_ERROR: element = 4; break;
      case VT_I8:
      case VT_UI8:
      case VT_R8:
      case VT_DATE: element = 8; break;
      case VT_CLSID: element = sizeof(GUID); break;
      case VT_BSTR:
      case VT_LPSTR:
      case VT_LPWSTR:
        element = sizeof(BSTR);
        strings = true;
        break;
      default: PropVariantInit(dst); return E_INVALIDARG;
    }
    const uint32_t n = src->caub.pElems ? src->caub.cElems : 0;
    dst->caub.cElems = n;
    dst->caub.pElems = nullptr;
    if (n) {
      dst->caub.pElems = static_cast<uint8_t*>(CoTaskMemAlloc(element * n));
      ok = dst->caub.pElems != nullptr;
      if (ok && strings) {
        // Each string its own copy; when memory runs short the copies made
        // so far go with the vector.
        std::memset(dst->caub.pElems, 0, element * n);
        for (uint32_t i = 0; i < n && ok; ++i)
          ok = (dst->cabstr.pElems[i] = CoTaskMemStrDup(src->cabstr.pElems[i] ? src->cabstr.pElems[i] : "")) !=
               nullptr;
      } else if (ok) {
        std::memcpy(dst->caub.pElems, src->caub.pElems, element * n);
      }
    }
  }
  if (!ok) {
    if (vt & VT_VECTOR) PropVariantClear(dst);
    PropVariantInit(dst);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// A PROPVARIANT that starts empty and clears itself.
struct PropVariant : PROPVARIANT {
  PropVariant() { PropVariantInit(this); }
  ~PropVariant() { PropVariantClear(this); }
  PropVariant(const PropVariant&) = delete;
  PropVariant& operator=(const PropVariant&) = delete;
};

}  // namespace qx
