// Placing the blocks of a buffered memory transfer into the destination
// bitmap, and cropping the finished bitmap to what was received.
//
// A source sends an image as a series of rectangular blocks (TW_IMAGEMEMXFER:
// position, size, row stride, bytes written and the memory holding them).
// CopyBuffer converts one block into the bitmap's pixel format, clipped to the
// bitmap and to the memory the block came in, and grows the received
// rectangle; FixBitmapSize crops the bitmap to that rectangle so that a source
// delivering less than it announced leaves no empty margin.
//
// Both routines work on plain values, not on a session record: the session
// passes its bitmap, its received rectangle, its pixel-format flag and a log
// sink.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "imaging/bitmap.h"
#include "protocol/twain.h"

// Rows and columns received by memory transfers; Right and Bottom inclusive.
// The empty rectangle is (2147483647, 2147483647, 0, 0).
struct TQXReceivedRect {
  int32_t Left = 2147483647;
  int32_t Top = 2147483647;
  int32_t Right = 0;
  int32_t Bottom = 0;

  bool IsEmpty() const { return Left == 2147483647 && Top == 2147483647 && Right == 0 && Bottom == 0; }
  void Clear() { *this = TQXReceivedRect{}; }
};

// Receives one finished log line; may be empty, then nothing is formatted.
using QXTWLogProc = std::function<void(const std::string&)>;

// Copies one memory block into `bmp`.
//
// `bitsPerPixel` is the image's depth (1, 8, 16, 24 or 48; other depths copy
// nothing). `nativePixelFormat` tells whether 8-, 16- and 48-bit images keep
// their depth (qx8g, qx16g, qx48RGB) or land as 24-bit RGB; 1-bit images land
// as qx1g and 24-bit images as qx24RGB either way. A bitmap whose format is
// not the one the depth lands in receives nothing.
//
// `lock` true: block.Memory.TheMem is a global memory handle, locked for the
// copy and unlocked after it; the readable length is the handle's size and
// `memLength` is not used. A handle that cannot be locked copies nothing.
// `lock` false: TheMem is the address of `memLength` readable bytes.
//
// The block is clipped to the bitmap (XOffset/YOffset at or past an edge copy
// nothing), to its row stride (columns that do not fit in BytesPerRow are
// dropped) and to the memory (only rows whose pixels lie within the readable
// length are copied). BytesWritten is logged but not trusted. `rect` grows
// only by a block that copied at least one row and one column.
//
// Pixel conversions (destination byte order of qx24RGB is B, G, R):
//   24        source bytes reversed per pixel
//   8 native  copied;  8 otherwise: v -> v, v, v
//   16 native copied; 16 otherwise: high byte of the little-endian sample x3
//   48 native copied; 48 otherwise: hi(s0), hi(s1), hi(s2) -> bytes 2, 1, 0
//   1         bits copied to destination bits XOffset.., other bits kept
//
// An exception while copying is logged ("Exception : ...") and rethrown.
void CopyBuffer(TQXBitmap& bmp, TQXReceivedRect& rect, bool nativePixelFormat, uint32_t bitsPerPixel,
                bool lock, const TW_IMAGEMEMXFER& block, size_t memLength, const QXTWLogProc& log);

// Row conversion code in use: plain loops, 16-byte shuffles, or 64-byte
// permutes for the 24-bit swap. The best level the processor has is chosen at
// start; tests and benchmarks may ask for a lower one to exercise it. Asking
// for more than the processor has gives its best; the level set is returned.
enum TQXCopyKernels : uint8_t { qxckScalar, qxckSsse3, qxckAvx512Vbmi };
TQXCopyKernels QXCopyBufferKernels();
TQXCopyKernels QXSetCopyBufferKernels(TQXCopyKernels kernels);

// Crops `bmp` to `rect` (right and bottom inclusive, white fill) when `bmp` is
// set, cropping of buffered images is on in the global settings, and `rect`
// has received something (Left and Top not 2147483647, Right and Bottom not 0).
// Otherwise does nothing.
void FixBitmapSize(TQXBitmap* bmp, const TQXReceivedRect& rect, const QXTWLogProc& log);
