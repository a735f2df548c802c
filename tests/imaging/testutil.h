// Helpers shared by the imaging tests.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "imaging/bitmap.h"

namespace qxtest {

// A folder for files written by the tests (QX_TEST_OUTPUT when CTest runs
// them, else a folder under the system's temporary directory).
inline std::filesystem::path OutputDir() {
  const char* env = std::getenv("QX_TEST_OUTPUT");
  std::filesystem::path dir = env && *env ? std::filesystem::path(env)
                                          : std::filesystem::temp_directory_path() / "qx-test-output";
  dir /= "imaging";
  std::filesystem::create_directories(dir);
  return dir;
}

// Bytes of the pixels of row y that belong to the image (no padding).
inline size_t PixelBytes(const TQXBitmap& b) {
  return (static_cast<size_t>(b.Width()) * b.BitCount() + 7) / 8;
}

// Fills the pixel bytes with a reproducible pseudo-random pattern.
inline void FillNoise(TQXBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y)
    for (size_t i = 0; i < PixelBytes(b); ++i) b.ScanLine(y)[i] = static_cast<uint8_t>(rng());
}

// True when both bitmaps have the same size, format and pixels (padding
// and, for 1-bit images, the unused bits of the last byte ignored).
inline bool SamePixels(const TQXBitmap& a, const TQXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) return false;
  if (a.BitCount() == 16 || a.BitCount() == 48) {
    // GetPixel shows only the high bytes; compare every byte as well.
    for (int y = 0; y < a.Height(); ++y)
      for (size_t i = 0; i < PixelBytes(a); ++i)
        if (a.ScanLine(y)[i] != b.ScanLine(y)[i]) return false;
  }
  return true;
}

}  // namespace qxtest
