// libFuzzer target for the memory block copy of buffered TWAIN transfers:
// any block description over any memory must stay inside that memory and
// inside the bitmap, and the received rectangle must stay inside the bitmap.
//   cmake -DQX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   fuzz_copybuffer -max_len=8192 corpus/
//
// Input layout: a 32-byte header, then the block's memory (the rest).
//   0      depth selector          1      flags (native, handle, format, log,
//                                         row kernel level in bits 4..5)
//   2..3   bitmap width  (mod 257, 1-bit: mod 2053)
//   4..5   bitmap height (mod 257)
//   6..9   XOffset  10..13 YOffset 14..17 Columns 18..21 Rows
//   22..25 BytesPerRow             26..29 BytesWritten
//   30     which of the six block fields are taken small (mod 300)
//   31     bitmap format when flag 4 picks one freely
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/globalsettings.h"
#include "platform/globalmem.h"
#include "twain/copybuffer.h"

namespace {

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

TQXPixelFormat FormatOf(uint32_t bits, bool native) {
  switch (bits) {
    case 1: return qx1g;
    case 8: return native ? qx8g : qx24RGB;
    case 16: return native ? qx16g : qx24RGB;
    case 48: return native ? qx48RGB : qx24RGB;
    default: return qx24RGB;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 32;
  if (size < kHeader) return 0;
  static const uint32_t kDepths[] = {1, 8, 16, 24, 48, 1, 8, 16, 24, 48, 0, 4, 32, 2, 12, 64};
  const uint32_t bits = kDepths[data[0] & 15];
  const uint8_t flags = data[1];
  const bool native = flags & 1;
  const bool useHandle = flags & 2;
  const bool freeFormat = flags & 4;
  const bool withLog = flags & 8;
  // Every row conversion code the processor has (a level above it gives its best).
  QXSetCopyBufferKernels(static_cast<TQXCopyKernels>((flags >> 4) % 3));
  // 1-bit rows reach the widest vector steps only past 512 pixels.
  const int width = (data[2] | data[3] << 8) % (bits == 1 ? 2053 : 257);
  const int height = (data[4] | data[5] << 8) % 257;

  TW_IMAGEMEMXFER block{};
  uint32_t fields[6];
  for (int i = 0; i < 6; ++i) {
    fields[i] = U32(data + 6 + 4 * i);
    if (data[30] & (1u << i)) fields[i] %= 300;
  }
  block.XOffset = fields[0];
  block.YOffset = fields[1];
  block.Columns = fields[2];
  block.Rows = fields[3];
  block.BytesPerRow = fields[4];
  block.BytesWritten = fields[5];

  const uint8_t* mem = data + kHeader;
  const size_t memLength = size - kHeader;

  TQXBitmap bmp;
  const TQXPixelFormat format = freeFormat ? static_cast<TQXPixelFormat>(data[31] % 6) : FormatOf(bits, native);
  bmp.Allocate(width, height, format);
  const int w = bmp.Width(), h = bmp.Height();

  TQXReceivedRect rect;
  size_t logged = 0;
  QXTWLogProc log;
  if (withLog) log = [&logged](const std::string& s) { logged += s.size(); };

  if (useHandle) {
    qx::GlobalBlock handle(qx::GMEM_MOVEABLE, memLength);
    if (!handle) return 0;
    {
      qx::GlobalLockGuard g(handle.get());
      if (memLength) std::memcpy(g.get(), mem, memLength);
    }
    block.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
    block.Memory.TheMem = handle.get();
    CopyBuffer(bmp, rect, native, bits, true, block, 0, log);
    if (qx::GlobalLockCount(handle.get()) != 0) std::abort();
  } else {
    // The input itself is the block's memory: every byte past it is a
    // reported overrun.
    block.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    block.Memory.TheMem = const_cast<uint8_t*>(mem);
    CopyBuffer(bmp, rect, native, bits, false, block, memLength, log);
  }

  // The rectangle is empty or lies inside the bitmap.
  if (!rect.IsEmpty()) {
    if (rect.Left < 0 || rect.Top < 0 || rect.Left > rect.Right || rect.Top > rect.Bottom || rect.Right >= w ||
        rect.Bottom >= h)
      std::abort();
  }
  // Cropping to it never enlarges the bitmap.
  FixBitmapSize(&bmp, rect, log);
  if (bmp.Width() > w || bmp.Height() > h) std::abort();
  return 0;
}
