// Basic Win32-flavoured types of the platform layer. Every handle is opaque
// and pointer-sized; none of them is a pointer to memory the caller may use.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx {

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

struct HWND__;
using HWND = HWND__*;       // window handle
struct HGLOBAL__;
using HGLOBAL = HGLOBAL__*; // global memory handle
struct HMODULE__;
using HMODULE = HMODULE__*; // dynamic library handle

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

}  // namespace qx
