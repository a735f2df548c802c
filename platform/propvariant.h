// Property variants of the COM-like layer: the tagged value that property
// storages hand across interfaces, with the counted arrays of its vector
// kinds.
//
// Ownership: a PROPVARIANT owns what it points to. Strings (BSTR) are
// NUL-terminated UTF-8 in task memory (CoTaskMemAlloc); vectors, GUIDs and
// string elements of vectors are task memory too. Whoever receives a filled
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
  VT_BSTR = 8,
  VT_BOOL = 11,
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
    int16_t boolVal;
    BSTR bstrVal;
    char* pszVal;
    GUID* puuid;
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

inline BSTR SysAllocString(const std::string& s) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(s.size() + 1));
  if (!p) return nullptr;
  std::memcpy(p, s.data(), s.size());
  p[s.size()] = '\0';
  return p;
}
inline void SysFreeString(BSTR s) { CoTaskMemFree(s); }

// Frees what the variant owns and leaves it VT_EMPTY.
inline HRESULT PropVariantClear(PROPVARIANT* pv) {
  if (!pv) return E_POINTER;
  switch (pv->vt) {
    case VT_BSTR:
    case VT_LPSTR:
    case VT_LPWSTR: CoTaskMemFree(pv->bstrVal); break;
    case VT_CLSID: CoTaskMemFree(pv->puuid); break;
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

}  // namespace qx
