/*
 * Resamples bitmaps to a new size and uses that to give an image equal horizontal and vertical
 * resolution. QXAdjustDPI derives the target size from params.DpiX and DpiY and calls QXResample,
 * which allocates the output in the source's pixel format, picks a routine per format and moves
 * the result into dst only once it is complete. Each routine first builds one index map per axis
 * (NearestMap or LinearMap), so source coordinates are worked out width plus height times rather
 * than once per pixel. 1-bit images always take the bit-wise nearest-neighbour path, whatever
 * `filtered` says.
 */
#include "imaging/dpi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Source coordinate of destination pixel centre `d` for a scale src/dst.
inline double SourcePos(int d, int srcLen, int dstLen) {
  // Centres are matched, not edges: for srcLen 2 and dstLen 4, d = 0 gives 0.5 * 2 / 4 - 0.5 =
  // -0.25, which LinearMap then clamps to 0.
  return (d + 0.5) * srcLen / dstLen - 0.5;
}

// Nearest source index for every destination index.
std::vector<int> NearestMap(int srcLen, int dstLen) {
  std::vector<int> map(static_cast<size_t>(dstLen));
  for (int d = 0; d < dstLen; ++d) {
    // Integer form of floor((d + 0.5) * srcLen / dstLen), in 64 bits so (2d+1)*srcLen cannot
    // overflow; for srcLen 3 and dstLen 2, d = 0 gives 3/4 = 0 and d = 1 gives 9/4 = 2. The min
    // keeps the index inside the row.
    const int64_t s = (static_cast<int64_t>(2 * d + 1) * srcLen) / (2 * static_cast<int64_t>(dstLen));
    map[static_cast<size_t>(d)] = static_cast<int>(std::min<int64_t>(s, srcLen - 1));
  }
  return map;
}

// Bilinear neighbours and weight (of the second neighbour) per destination index.
struct Tap {
  int i0, i1;
  double w;
};
std::vector<Tap> LinearMap(int srcLen, int dstLen) {
  std::vector<Tap> map(static_cast<size_t>(dstLen));
  for (int d = 0; d < dstLen; ++d) {
    double s = SourcePos(d, srcLen, dstLen);
    // Clamping makes edge pixels repeat instead of reading outside the row; at the last index i1
    // equals i0 and the weight is 0.
    s = std::clamp(s, 0.0, static_cast<double>(srcLen - 1));
    const int i0 = static_cast<int>(std::floor(s));
    const int i1 = std::min(i0 + 1, srcLen - 1);
    map[static_cast<size_t>(d)] = {i0, i1, s - i0};
  }
  return map;
}

// Bits are taken most significant first within each byte.
bool GetBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

template <class Sample>
void ResampleNearest(const TQXBitmap& src, TQXBitmap& dst, int channels) {
  const auto xm = NearestMap(src.Width(), dst.Width());
  const auto ym = NearestMap(src.Height(), dst.Height());
  for (int y = 0; y < dst.Height(); ++y) {
    const auto* s = reinterpret_cast<const Sample*>(src.ScanLine(ym[static_cast<size_t>(y)]));
    auto* d = reinterpret_cast<Sample*>(dst.ScanLine(y));
    for (int x = 0; x < dst.Width(); ++x) {
      const Sample* sp = s + static_cast<size_t>(xm[static_cast<size_t>(x)]) * channels;
      for (int c = 0; c < channels; ++c) d[static_cast<size_t>(x) * channels + c] = sp[c];
    }
  }
}

template <class Sample>
void ResampleLinear(const TQXBitmap& src, TQXBitmap& dst, int channels) {
  const auto xm = LinearMap(src.Width(), dst.Width());
  const auto ym = LinearMap(src.Height(), dst.Height());
  for (int y = 0; y < dst.Height(); ++y) {
    const Tap ty = ym[static_cast<size_t>(y)];
    const auto* r0 = reinterpret_cast<const Sample*>(src.ScanLine(ty.i0));
    const auto* r1 = reinterpret_cast<const Sample*>(src.ScanLine(ty.i1));
    auto* d = reinterpret_cast<Sample*>(dst.ScanLine(y));
    for (int x = 0; x < dst.Width(); ++x) {
      const Tap tx = xm[static_cast<size_t>(x)];
      for (int c = 0; c < channels; ++c) {
        const size_t a = static_cast<size_t>(tx.i0) * channels + c;
        const size_t b = static_cast<size_t>(tx.i1) * channels + c;
        // Interpolates along x on both source rows, then along y between them; the result lies
        // between the source samples, so rounding it stays within the Sample range.
        const double top = r0[a] + (r0[b] - static_cast<double>(r0[a])) * tx.w;
        const double bottom = r1[a] + (r1[b] - static_cast<double>(r1[a])) * tx.w;
        const double v = top + (bottom - top) * ty.w;
        d[static_cast<size_t>(x) * channels + c] = static_cast<Sample>(std::lround(v));
      }
    }
  }
}

void ResampleBits(const TQXBitmap& src, TQXBitmap& dst) {
  const auto xm = NearestMap(src.Width(), dst.Width());
  const auto ym = NearestMap(src.Height(), dst.Height());
  for (int y = 0; y < dst.Height(); ++y) {
    const uint8_t* s = src.ScanLine(ym[static_cast<size_t>(y)]);
    uint8_t* d = dst.ScanLine(y);
    // Bits are only ever ORed in below, so the whole row, padding included, must start at zero.
    std::memset(d, 0, dst.RowLen());
    for (int x = 0; x < dst.Width(); ++x)
      if (GetBit(s, xm[static_cast<size_t>(x)])) d[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
  }
}

}  // namespace

bool QXResample(const TQXBitmap& src, TQXBitmap& dst, int width, int height, bool filtered) {
  if (src.IsEmpty() || width <= 0 || height <= 0) return false;
  TQXBitmap out;
  // dst is assigned only after the switch, so every failure leaves the caller's dst unchanged.
  if (!out.Allocate(width, height, src.PixelFormat())) return false;
  switch (src.PixelFormat()) {
    case qx1g: ResampleBits(src, out); break;
    case qx8g:
      filtered ? ResampleLinear<uint8_t>(src, out, 1) : ResampleNearest<uint8_t>(src, out, 1);
      break;
    case qx16g:
      filtered ? ResampleLinear<uint16_t>(src, out, 1) : ResampleNearest<uint16_t>(src, out, 1);
      break;
    case qx24RGB:
      filtered ? ResampleLinear<uint8_t>(src, out, 3) : ResampleNearest<uint8_t>(src, out, 3);
      break;
    case qx48RGB:
      filtered ? ResampleLinear<uint16_t>(src, out, 3) : ResampleNearest<uint16_t>(src, out, 3);
      break;
    // Any other pixel format is refused; the allocated `out` is simply discarded.
    default: return false;
  }
  dst = std::move(out);
  return true;
}

TQXBitmap* QXAdjustDPI(TQXBitmap* bmp, TIOParams& params, bool filtered) {
  if (!bmp || bmp->IsEmpty()) return bmp;
  const int dx = params.DpiX, dy = params.DpiY;
  // Either resolution unknown, or both already equal: nothing to do.
  if (dx <= 0 || dy <= 0 || dx == dy) return bmp;
  const int dpi = std::max(dx, dy);
  // Example: 200 x 300 pixels at DpiX 100, DpiY 200 gives dpi 200, w = round(200 * 200 / 100) =
  // 400 and h stays 300.
  double w = bmp->Width(), h = bmp->Height();
  // Scale the lower-resolution axis up, rounding to the nearest pixel.
  if (dx < dpi)
    w = std::round(w * dpi / dx);
  else
    h = std::round(h * dpi / dy);
  // Checked in double before the cast, since a scaled size can exceed int.
  if (w > INT32_MAX || h > INT32_MAX) return bmp;
  // The unique_ptr frees the new bitmap if resampling fails; release() hands ownership to the
  // caller only on success.
  auto out = std::make_unique<TQXBitmap>();
  if (!QXResample(*bmp, *out, static_cast<int>(w), static_cast<int>(h), filtered)) return bmp;
  // params change only once a new bitmap exists.
  params.DpiX = params.DpiY = dpi;
  params.Width = static_cast<int>(w);
  params.Height = static_cast<int>(h);
  return out.release();
}
