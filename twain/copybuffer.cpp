#include "twain/copybuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "imaging/globalsettings.h"
#include "platform/globalmem.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_COPYBUFFER_X86 1
#endif

namespace {

void LogF(const QXTWLogProc& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

void LogF(const QXTWLogProc& log, const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  log(buf);
}

// ---------------------------------------------------------------------------
// Row kernels. `d` is the first destination byte of the block in the row,
// `s` the first source byte; `n` is the number of pixels.

// 24-bit pixels copied with their first and third bytes exchanged.
void CopySwap24Scalar(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 3, s += 3) {
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
  }
}

void Expand8To24Scalar(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 3) d[0] = d[1] = d[2] = s[i];
}

void Hi16To24Scalar(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 3) d[0] = d[1] = d[2] = s[2 * i + 1];
}

void Hi48To24Scalar(uint8_t* d, const uint8_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i, d += 3, s += 6) {
    d[0] = s[5];  // high byte of s2
    d[1] = s[3];  // high byte of s1
    d[2] = s[1];  // high byte of s0
  }
}

#ifdef QX_COPYBUFFER_X86

// Shuffle tables for 16 pixels (48 bytes) held in three registers a, b, c.
// Swapping bytes 0 and 2 of every pixel moves bytes by at most two places, so
// each output register takes its bytes from its own input register and a
// neighbour's edge byte. 0x80 selects zero.
alignas(16) constexpr uint8_t kSwap0a[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 0x80};
alignas(16) constexpr uint8_t kSwap0b[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                             0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 1};
alignas(16) constexpr uint8_t kSwap1a[16] = {0x80, 15, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                             0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr uint8_t kSwap1b[16] = {0, 0x80, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, 0x80, 15};
alignas(16) constexpr uint8_t kSwap1c[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                             0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0, 0x80};
alignas(16) constexpr uint8_t kSwap2b[16] = {14, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                             0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
alignas(16) constexpr uint8_t kSwap2c[16] = {0x80, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13};
// Five whole pixels in bytes 0..14 swapped; byte 15 (the next pixel's first
// byte) cleared.
alignas(16) constexpr uint8_t kSwap5[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 0x80};
// Of a register loaded at byte 32 of a 16-pixel step: pixel 15 (bytes 13..15)
// swapped into place, the rest cleared.
alignas(16) constexpr uint8_t kSwapLast[16] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                               0x80, 0x80, 0x80, 0x80, 0x80, 15,   14,   13};
// One grey byte to three.
alignas(16) constexpr uint8_t kTriple0[16] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5};
alignas(16) constexpr uint8_t kTriple1[16] = {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10};
alignas(16) constexpr uint8_t kTriple2[16] = {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15};

#define QX_SSSE3 __attribute__((target("ssse3")))

QX_SSSE3 inline __m128i Table(const uint8_t* t) { return _mm_load_si128(reinterpret_cast<const __m128i*>(t)); }

QX_SSSE3 inline void SwapTriples(__m128i& a, __m128i& b, __m128i& c) {
  const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, Table(kSwap0a)), _mm_shuffle_epi8(b, Table(kSwap0b)));
  const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Table(kSwap1a)), _mm_shuffle_epi8(b, Table(kSwap1b))),
                                  _mm_shuffle_epi8(c, Table(kSwap1c)));
  const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, Table(kSwap2b)), _mm_shuffle_epi8(c, Table(kSwap2c)));
  a = o0;
  b = o1;
  c = o2;
}

QX_SSSE3 inline void StoreTriple(uint8_t* d, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, Table(kTriple0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), _mm_shuffle_epi8(v, Table(kTriple1)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), _mm_shuffle_epi8(v, Table(kTriple2)));
}

// High bytes of the sixteen little-endian 16-bit samples at s.
QX_SSSE3 inline __m128i HighBytes(const uint8_t* s) {
  const __m128i lo = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), 8);
  const __m128i hi = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), 8);
  return _mm_packus_epi16(lo, hi);
}

// 16 pixels (48 bytes) per step, every load of a step taken before its
// stores. Stores at bytes 0, 15 and 30 each hold five swapped pixels and one
// stale byte that the next store overwrites; the last store, at byte 32, is
// assembled whole from the third register and pixel 15. No store reaches past
// the step's 48 bytes.
QX_SSSE3 void CopySwap24Ssse3(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16, d += 48, s += 48) {
    const __m128i l0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i l1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 15));
    const __m128i l2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 30));
    const __m128i l3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i x0 = _mm_shuffle_epi8(l0, Table(kSwap5));
    const __m128i x1 = _mm_shuffle_epi8(l1, Table(kSwap5));
    const __m128i x2 = _mm_shuffle_epi8(l2, Table(kSwap5));
    const __m128i x3 = _mm_or_si128(_mm_srli_si128(x2, 2), _mm_shuffle_epi8(l3, Table(kSwapLast)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), x0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 15), x1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 30), x2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), x3);
  }
  CopySwap24Scalar(d, s, n - i);
}

// Destination bytes d[0..16) of a copy of bits to a bit offset `shift`
// (1..7): each byte takes the low bits of the source byte before it and the
// high bits of its own source byte. `s` points at the source byte of d[0];
// s[-1] is read.
QX_SSSE3 inline __m128i ShiftBits16(const uint8_t* s, int shift, __m128i keepLow, __m128i keepHigh) {
  const __m128i cur = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s - 1));
  // 16-bit lane shifts; the masks drop the bits that crossed into the other
  // byte of the lane.
  const __m128i lo = _mm_and_si128(_mm_srl_epi16(cur, _mm_cvtsi32_si128(shift)), keepLow);
  const __m128i hi = _mm_and_si128(_mm_sll_epi16(prev, _mm_cvtsi32_si128(8 - shift)), keepHigh);
  return _mm_or_si128(lo, hi);
}

// d[j] for j from `j` (at least 1) towards `end` of a shifted bit copy (see
// CopyBits), 16 bytes per step; returns the first j not done.
QX_SSSE3 uint64_t ShiftBitsSsse3(uint8_t* d, const uint8_t* s, int shift, uint64_t j, uint64_t end) {
  const __m128i keepLow = _mm_set1_epi8(static_cast<char>(0xFFu >> shift));
  const __m128i keepHigh = _mm_set1_epi8(static_cast<char>((0xFFu << (8 - shift)) & 0xFF));
  for (; j + 16 <= end; j += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), ShiftBits16(s + j, shift, keepLow, keepHigh));
  return j;
}

QX_SSSE3 void Expand8To24Ssse3(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16, d += 48) StoreTriple(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
  Expand8To24Scalar(d, s + i, n - i);
}

QX_SSSE3 void Hi16To24Ssse3(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16, d += 48) StoreTriple(d, HighBytes(s + 2 * i));
  Hi16To24Scalar(d, s + 2 * i, n - i);
}

QX_SSSE3 void Hi48To24Ssse3(uint8_t* d, const uint8_t* s, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16, d += 48, s += 96) {
    // The high bytes in source order (hi s0, hi s1, hi s2 per pixel), then
    // each pixel's three bytes reversed.
    __m128i a = HighBytes(s);
    __m128i b = HighBytes(s + 32);
    __m128i c = HighBytes(s + 64);
    SwapTriples(a, b, c);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32), c);
  }
  Hi48To24Scalar(d, s, n - i);
}

// 64 pixels (192 bytes) per step in three 64-byte registers v0, v1, v2, all
// loaded before any store. Swapping bytes 0 and 2 of every pixel moves bytes
// by at most two places, so each output register is one two-register byte
// permutation, except for byte 65, which comes from v0.
#define QX_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct SwapIndex {
  alignas(64) uint8_t out0[64];  // into (v0, v1)
  alignas(64) uint8_t out1[64];  // into (v1, v2)
  alignas(64) uint8_t out2[64];  // into (v1, v2)
};

constexpr SwapIndex MakeSwapIndex() {
  SwapIndex t{};
  auto source = [](unsigned j) { return j % 3 == 0 ? j + 2 : j % 3 == 2 ? j - 2 : j; };
  for (unsigned j = 0; j < 64; ++j) {
    t.out0[j] = static_cast<uint8_t>(source(j));
    // Byte 65 takes byte 63 (in v0); its index here is replaced below.
    t.out1[j] = static_cast<uint8_t>(j == 1 ? 0 : source(64 + j) - 64);
    t.out2[j] = static_cast<uint8_t>(source(128 + j) - 64);
  }
  return t;
}

QX_VBMI void CopySwap24Vbmi(uint8_t* d, const uint8_t* s, size_t n) {
  static constexpr SwapIndex kIdx = MakeSwapIndex();
  const __m512i i0 = _mm512_load_si512(kIdx.out0);
  const __m512i i1 = _mm512_load_si512(kIdx.out1);
  const __m512i i2 = _mm512_load_si512(kIdx.out2);
  const __m512i last = _mm512_set1_epi8(63);
  size_t i = 0;
  for (; i + 64 <= n; i += 64, d += 192, s += 192) {
    const __m512i v0 = _mm512_loadu_si512(s);
    const __m512i v1 = _mm512_loadu_si512(s + 64);
    const __m512i v2 = _mm512_loadu_si512(s + 128);
    const __m512i o0 = _mm512_permutex2var_epi8(v0, i0, v1);
    __m512i o1 = _mm512_permutex2var_epi8(v1, i1, v2);
    o1 = _mm512_mask_permutexvar_epi8(o1, __mmask64{2}, last, v0);
    const __m512i o2 = _mm512_permutex2var_epi8(v1, i2, v2);
    _mm512_storeu_si512(d, o0);
    _mm512_storeu_si512(d + 64, o1);
    _mm512_storeu_si512(d + 128, o2);
  }
  // The rest: whole 16-pixel steps, then single pixels.
  CopySwap24Ssse3(d, s, n - i);
}

// As ShiftBitsSsse3, 64 bytes per step.
QX_VBMI uint64_t ShiftBitsAvx512(uint8_t* d, const uint8_t* s, int shift, uint64_t end) {
  const __m512i keepLow = _mm512_set1_epi8(static_cast<char>(0xFFu >> shift));
  const __m512i keepHigh = _mm512_set1_epi8(static_cast<char>((0xFFu << (8 - shift)) & 0xFF));
  const __m128i right = _mm_cvtsi32_si128(shift);
  const __m128i left = _mm_cvtsi32_si128(8 - shift);
  uint64_t j = 1;
  for (; j + 64 <= end; j += 64) {
    const __m512i cur = _mm512_loadu_si512(s + j);
    const __m512i prev = _mm512_loadu_si512(s + j - 1);
    const __m512i lo = _mm512_and_si512(_mm512_srl_epi16(cur, right), keepLow);
    const __m512i hi = _mm512_and_si512(_mm512_sll_epi16(prev, left), keepHigh);
    _mm512_storeu_si512(d + j, _mm512_or_si512(lo, hi));
  }
  return j;
}

#endif  // QX_COPYBUFFER_X86

int BestKernels() {
#ifdef QX_COPYBUFFER_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw")) return qxckAvx512Vbmi;
  if (__builtin_cpu_supports("ssse3")) return qxckSsse3;
#endif
  return qxckScalar;
}

std::atomic<int>& KernelLevel() {
  static std::atomic<int> level{BestKernels()};
  return level;
}

void CopySwap24(uint8_t* d, const uint8_t* s, size_t n) {
#ifdef QX_COPYBUFFER_X86
  switch (KernelLevel().load(std::memory_order_relaxed)) {
    case qxckAvx512Vbmi: return CopySwap24Vbmi(d, s, n);
    case qxckSsse3: return CopySwap24Ssse3(d, s, n);
    default: break;
  }
#endif
  CopySwap24Scalar(d, s, n);
}

// The whole bytes d[j], j in [1, end), of a bit copy to bit offset `shift`
// (1..7) with the vector code; returns the first j left to the caller.
uint64_t ShiftBitsVector(uint8_t* d, const uint8_t* s, int shift, uint64_t end) {
#ifdef QX_COPYBUFFER_X86
  switch (KernelLevel().load(std::memory_order_relaxed)) {
    case qxckAvx512Vbmi: return ShiftBitsSsse3(d, s, shift, ShiftBitsAvx512(d, s, shift, end), end);
    case qxckSsse3: return ShiftBitsSsse3(d, s, shift, 1, end);
    default: break;
  }
#endif
  return 1;
}

void Expand8To24(uint8_t* d, const uint8_t* s, size_t n) {
#ifdef QX_COPYBUFFER_X86
  if (KernelLevel().load(std::memory_order_relaxed) >= qxckSsse3) return Expand8To24Ssse3(d, s, n);
#endif
  Expand8To24Scalar(d, s, n);
}

void Hi16To24(uint8_t* d, const uint8_t* s, size_t n) {
#ifdef QX_COPYBUFFER_X86
  if (KernelLevel().load(std::memory_order_relaxed) >= qxckSsse3) return Hi16To24Ssse3(d, s, n);
#endif
  Hi16To24Scalar(d, s, n);
}

void Hi48To24(uint8_t* d, const uint8_t* s, size_t n) {
#ifdef QX_COPYBUFFER_X86
  if (KernelLevel().load(std::memory_order_relaxed) >= qxckSsse3) return Hi48To24Ssse3(d, s, n);
#endif
  Hi48To24Scalar(d, s, n);
}

// Copies `count` bits from the start of `s` to bits dstBit.. of `d` (bits
// numbered from the most significant bit of each byte); the destination's
// other bits are kept. Reads only the (count + 7) / 8 bytes that hold them.
void CopyBits(uint8_t* d, uint64_t dstBit, const uint8_t* s, uint64_t count) {
  if (count == 0) return;
  d += dstBit >> 3;
  const unsigned shift = static_cast<unsigned>(dstBit & 7);
  const uint64_t srcBytes = (count + 7) >> 3;
  // Destination bits shift .. shift + count - 1 relative to d.
  const uint64_t endBit = shift + count;
  const uint64_t dstBytes = (endBit + 7) >> 3;
  const uint8_t firstMask = static_cast<uint8_t>(0xFFu >> shift);
  const unsigned tail = static_cast<unsigned>(endBit & 7);
  const uint8_t lastMask = static_cast<uint8_t>(tail ? 0xFFu << (8 - tail) : 0xFFu);

  if (shift == 0) {
    const uint64_t whole = count >> 3;
    std::memcpy(d, s, static_cast<size_t>(whole));
    if (tail) d[whole] = static_cast<uint8_t>((d[whole] & ~lastMask) | (s[whole] & lastMask));
    return;
  }
  // Destination byte j takes the low bits of source byte j - 1 and the high
  // bits of source byte j. The bytes between the first and the last whose
  // source bytes all exist are whole: eight at a time as big-endian words.
  const uint64_t wholeEnd = std::min(dstBytes - 1, srcBytes);
  uint64_t j = wholeEnd > 1 ? ShiftBitsVector(d, s, static_cast<int>(shift), wholeEnd) : 1;
  for (; j + 8 <= wholeEnd; j += 8) {
    uint64_t w;
    std::memcpy(&w, s + j, 8);
    w = __builtin_bswap64(w);
    w = (w >> shift) | (uint64_t{s[j - 1]} << (64 - shift));
    w = __builtin_bswap64(w);
    std::memcpy(d + j, &w, 8);
  }
  for (; j < wholeEnd; ++j) d[j] = static_cast<uint8_t>((s[j - 1] << (8 - shift)) | (s[j] >> shift));
  // The first byte, the last ones, and any byte whose source is past the end.
  auto edge = [&](uint64_t k) {
    const unsigned prev = k > 0 ? s[k - 1] : 0;
    const unsigned cur = k < srcBytes ? s[k] : 0;
    const uint8_t v = static_cast<uint8_t>((prev << (8 - shift)) | (cur >> shift));
    uint8_t mask = 0xFF;
    if (k == 0) mask &= firstMask;
    if (k == dstBytes - 1) mask &= lastMask;
    d[k] = static_cast<uint8_t>((d[k] & ~mask) | (v & mask));
  };
  edge(0);
  for (j = std::max<uint64_t>(wholeEnd, 1); j < dstBytes; ++j) edge(j);
}

// The bitmap format a depth lands in; qxNone for depths that are not copied.
TQXPixelFormat DestinationFormat(uint32_t bitsPerPixel, bool nativePixelFormat) {
  switch (bitsPerPixel) {
    case 1: return qx1g;
    case 8: return nativePixelFormat ? qx8g : qx24RGB;
    case 16: return nativePixelFormat ? qx16g : qx24RGB;
    case 24: return qx24RGB;
    case 48: return nativePixelFormat ? qx48RGB : qx24RGB;
    default: return qxNone;
  }
}

// Number of the `count` items starting at `offset` that lie below `limit`.
uint64_t ClipSpan(uint32_t offset, uint32_t count, uint64_t limit) {
  if (offset >= limit) return 0;
  return std::min<uint64_t>(count, limit - offset);
}

}  // namespace

void CopyBuffer(TQXBitmap& bmp, TQXReceivedRect& rect, bool nativePixelFormat, uint32_t bitsPerPixel, bool lock,
                const TW_IMAGEMEMXFER& block, size_t memLength, const QXTWLogProc& log) {
  if (log)
    LogF(log, "CopyBuffer : Comp=%d BytesPerRow=%u Cols=%u Rows=%u XOff=%u YOff=%u BytesWrt=%u BitsPerPx=%u",
         static_cast<int>(block.Compression), block.BytesPerRow, block.Columns, block.Rows, block.XOffset,
         block.YOffset, block.BytesWritten, bitsPerPixel);
  try {
    const auto handle = static_cast<qx::HGLOBAL>(block.Memory.TheMem);
    std::optional<qx::GlobalLockGuard> guard;
    const uint8_t* src;
    uint64_t avail;
    if (lock) {
      guard.emplace(handle);
      src = static_cast<const uint8_t*>(guard->get());
      avail = guard->size();
    } else {
      src = static_cast<const uint8_t*>(block.Memory.TheMem);
      avail = src ? memLength : 0;
    }

    // Clip to the bitmap, to the row stride and to the readable memory. A
    // bitmap of another format than the depth lands in takes nothing.
    const TQXPixelFormat format = DestinationFormat(bitsPerPixel, nativePixelFormat);
    uint64_t rows = 0, cols = 0;
    if (format != qxNone && format == bmp.PixelFormat() && !bmp.IsEmpty() && src) {
      rows = ClipSpan(block.YOffset, block.Rows, static_cast<uint64_t>(bmp.Height()));
      cols = ClipSpan(block.XOffset, block.Columns, static_cast<uint64_t>(bmp.Width()));
      cols = std::min<uint64_t>(cols, uint64_t{block.BytesPerRow} * 8 / bitsPerPixel);
      const uint64_t srcRowBytes = (cols * bitsPerPixel + 7) / 8;
      if (cols == 0 || avail < srcRowBytes) {
        rows = 0;
      } else {
        // Row r occupies r * BytesPerRow .. r * BytesPerRow + srcRowBytes - 1;
        // srcRowBytes > 0 implies BytesPerRow > 0.
        rows = std::min<uint64_t>(rows, (avail - srcRowBytes) / block.BytesPerRow + 1);
      }
      if (rows == 0) cols = 0;
    }

    if (log)
      LogF(log, "SrcH=%p SrcPtr=%p NativPxFrmt=%u DestPixFrmt=%u DestSize:%ux%u colrowCount:%ux%u",
           block.Memory.TheMem, static_cast<const void*>(src), nativePixelFormat ? 1u : 0u,
           static_cast<unsigned>(bmp.PixelFormat() & 0x7F), static_cast<unsigned>(bmp.Width()),
           static_cast<unsigned>(bmp.Height()), static_cast<unsigned>(cols), static_cast<unsigned>(rows));

    if (rows > 0) {
      // Both offsets lie inside the bitmap here, so the sums fit in int32.
      const int32_t x = static_cast<int32_t>(block.XOffset);
      const int32_t y = static_cast<int32_t>(block.YOffset);
      rect.Left = std::min(rect.Left, x);
      rect.Top = std::min(rect.Top, y);
      rect.Right = std::max(rect.Right, static_cast<int32_t>(x + cols - 1));
      rect.Bottom = std::max(rect.Bottom, static_cast<int32_t>(y + rows - 1));

      const size_t n = static_cast<size_t>(cols);
      const size_t stride = block.BytesPerRow;
      for (uint64_t r = 0; r < rows; ++r) {
        uint8_t* d = bmp.ScanLine(static_cast<int>(y + r));
        const uint8_t* s = src + r * stride;
        switch (bitsPerPixel) {
          case 1: CopyBits(d, static_cast<uint64_t>(x), s, n); break;
          case 8:
            if (nativePixelFormat)
              std::memcpy(d + x, s, n);
            else
              Expand8To24(d + 3 * static_cast<size_t>(x), s, n);
            break;
          case 16:
            if (nativePixelFormat)
              std::memcpy(d + 2 * static_cast<size_t>(x), s, 2 * n);
            else
              Hi16To24(d + 3 * static_cast<size_t>(x), s, n);
            break;
          case 24: CopySwap24(d + 3 * static_cast<size_t>(x), s, n); break;
          case 48:
            if (nativePixelFormat)
              std::memcpy(d + 6 * static_cast<size_t>(x), s, 6 * n);
            else
              Hi48To24(d + 3 * static_cast<size_t>(x), s, n);
            break;
          default: break;
        }
      }
    }
  } catch (const std::exception& e) {
    if (log) LogF(log, "Exception : \"%s\"", e.what());
    throw;
  }
  if (log) log("CopyBuffer : Ok");
}

TQXCopyKernels QXCopyBufferKernels() { return static_cast<TQXCopyKernels>(KernelLevel().load()); }

TQXCopyKernels QXSetCopyBufferKernels(TQXCopyKernels kernels) {
  const int level = std::min<int>(kernels, BestKernels());
  KernelLevel().store(level);
  return static_cast<TQXCopyKernels>(level);
}

void FixBitmapSize(TQXBitmap* bmp, const TQXReceivedRect& rect, const QXTWLogProc& log) {
  if (!bmp || !QXGlobalSettings().TwainCropBufferedTransferedImage) return;
  if (rect.Left == 2147483647 || rect.Top == 2147483647 || rect.Right == 0 || rect.Bottom == 0) return;
  if (log)
    LogF(log, "FixBitmapSize: %u %u %u %u", static_cast<unsigned>(rect.Left), static_cast<unsigned>(rect.Top),
         static_cast<unsigned>(rect.Right), static_cast<unsigned>(rect.Bottom));
  bmp->Crop(rect.Left, rect.Top, rect.Right, rect.Bottom, 0xFFFFFF);
}
