// libFuzzer target for the content-detecting image reader (BMP, PNG, JPEG,
// TIFF): any input gives false or a bitmap that matches its parameters.
//
// A small input may legitimately hold a large image (a blank CCITT page is
// a bit a row), which only the pixel limit stops; it is lowered here so that
// such inputs stay within the fuzzer's memory limit. Anything beyond that
// limit's worth of memory is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/globalsettings.h"
#include "imaging/imagefile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QXGlobalSettings().MaxImagePixels = 16 << 20;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool native : {false, true}) {
    TQXBitmap b;
    TIOParams p;
    p.NativePixelFormat = native;
    if (!QXLoadImageBuffer(data, size, b, p)) continue;
    if (b.IsEmpty() || p.Width != b.Width() || p.Height != b.Height()) std::abort();
    unsigned sum = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (size_t i = 0; i < b.RowLen(); ++i) sum += b.ScanLine(y)[i];
    (void)sum;
  }
  return 0;
}
