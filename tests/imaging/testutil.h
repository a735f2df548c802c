// Helpers shared by the imaging tests.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

#include "imaging/bitmap.h"
#include "tests/support/support.h"

namespace qxtest {

// A folder for files written by the tests: QX_TEST_OUTPUT/imaging when the
// variable is set (the files stay for inspection), else a folder of this
// process under the system's temporary directory, removed at exit.
inline std::filesystem::path OutputDir() {
  struct Dir {
    std::filesystem::path path;
    bool remove = false;
    Dir() {
      const char* env = std::getenv("QX_TEST_OUTPUT");
      if (env && *env) {
        path = std::filesystem::path(env) / "imaging";
      } else {
        path = std::filesystem::temp_directory_path() / ("qx-imaging-" + std::to_string(getpid()));
        remove = true;
      }
      std::filesystem::create_directories(path);
    }
    ~Dir() {
      std::error_code ec;
      if (remove) std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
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

using qx::test::SamePixels;

}  // namespace qxtest
