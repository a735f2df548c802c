// libFuzzer target for the DIB and BMP file readers: any input must give
// either false or a consistent bitmap, never a crash or an overrun.
//   cmake -DQX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   fuzz_dib -max_len=4096 corpus/
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/dib.h"

namespace {

void Check(bool ok, const TQXBitmap& b, const TIOParams& p) {
  if (!ok) return;
  if (b.IsEmpty() || p.Width != b.Width() || p.Height != b.Height()) std::abort();
  if (b.PixelFormat() != qx1g && b.PixelFormat() != qx24RGB) std::abort();
  // Touch every pixel so that a short buffer would show.
  unsigned sum = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.ScanLine(y);
    for (size_t i = 0; i < b.RowLen(); ++i) sum += row[i];
  }
  // What we read, we can write and read again.
  const auto again = QXExportDIB(b, p.DpiX, p.DpiY);
  TQXBitmap c;
  if (!QXImportDIB(again.data(), again.size(), c, nullptr)) std::abort();
  if (c.Width() != b.Width() || c.Height() != b.Height()) std::abort();
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The header is checked against the data, so the bitmap stays within a
  // few times the input's size.
  {
    TQXBitmap b;
    TIOParams p;
    Check(QXImportDIB(data, size, b, &p), b, p);
  }
  {
    TQXBitmap b;
    TIOParams p;
    Check(QXImportBMPFile(data, size, b, &p), b, p);
  }
  return 0;
}
