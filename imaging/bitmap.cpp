#include "imaging/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Luminance of a 0x00RRGGBB colour, 0..255.
uint8_t Luminance(TQXColor c) {
  const unsigned r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
  return static_cast<uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

bool GetBit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void PutBit(uint8_t* row, int64_t x, bool v) {
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
  if (v)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<uint8_t>(~mask);
}

// Copies `count` bits from bit `srcBit` of `src` to bit `dstBit` of `dst`
// (bits numbered from the most significant bit of the first byte); the
// destination's other bits are kept.
void CopyBits(uint8_t* dst, int64_t dstBit, const uint8_t* src, int64_t srcBit, int64_t count) {
  if (count <= 0) return;
  if ((dstBit & 7) == (srcBit & 7)) {
    // Same bit phase: edges bit by bit, the middle as whole bytes.
    while (count > 0 && (dstBit & 7) != 0) {
      PutBit(dst, dstBit++, GetBit(src, srcBit++));
      --count;
    }
    const int64_t bytes = count >> 3;
    if (bytes > 0) {
      std::memcpy(dst + (dstBit >> 3), src + (srcBit >> 3), static_cast<size_t>(bytes));
      dstBit += bytes * 8;
      srcBit += bytes * 8;
      count -= bytes * 8;
    }
  }
  while (count-- > 0) PutBit(dst, dstBit++, GetBit(src, srcBit++));
}

}  // namespace

TQXBitmap::TQXBitmap(int width, int height, TQXPixelFormat format) {
  Allocate(width, height, format);
}

int TQXBitmap::BitCountOf(TQXPixelFormat f) {
  switch (f) {
    case qx1g: return 1;
    case qx8g: return 8;
    case qx16g: return 16;
    case qx24RGB: return 24;
    case qx48RGB: return 48;
    default: return 0;
  }
}

int TQXBitmap::BitCount() const { return BitCountOf(format_); }

bool TQXBitmap::Allocate(int width, int height, TQXPixelFormat format) {
  const int bits = BitCountOf(format);
  if (width <= 0 || height <= 0 || bits == 0) {
    Free();
    return true;
  }
  // 64-bit arithmetic: width * 48 bits fits easily, the product with the
  // height is checked against the limit before it could overflow.
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 7) / 8;
  const uint64_t rowLen = (rowBytes + 3) & ~uint64_t{3};
  if (rowLen > MaxSizeInBytes / static_cast<uint64_t>(height)) {
    Free();
    return false;
  }
  const uint64_t total = rowLen * static_cast<uint64_t>(height);
  std::vector<uint8_t> pixels;
  try {
    pixels.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    Free();
    return false;
  } catch (const std::length_error&) {
    Free();
    return false;
  }
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  format_ = format;
  rowLen_ = static_cast<size_t>(rowLen);
  return true;
}

size_t TQXBitmap::RowLenOf(int width, TQXPixelFormat format) {
  const int bits = BitCountOf(format);
  if (width <= 0 || bits == 0) return 0;
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 7) / 8;
  const uint64_t rowLen = (rowBytes + 3) & ~uint64_t{3};
  return rowLen <= MaxSizeInBytes ? static_cast<size_t>(rowLen) : 0;
}

bool TQXBitmap::Adopt(int width, int height, TQXPixelFormat format, std::vector<uint8_t>&& pixels) {
  const size_t rowLen = RowLenOf(width, format);
  if (rowLen == 0 || height <= 0 || rowLen > MaxSizeInBytes / static_cast<size_t>(height) ||
      pixels.size() != rowLen * static_cast<size_t>(height))
    return false;
  pixels_ = std::move(pixels);
  width_ = width;
  height_ = height;
  format_ = format;
  rowLen_ = rowLen;
  return true;
}

void TQXBitmap::Free() {
  std::vector<uint8_t>().swap(pixels_);
  width_ = height_ = 0;
  rowLen_ = 0;
  format_ = qxNone;
}

uint8_t* TQXBitmap::ScanLine(int row) {
  if (row < 0 || row >= height_) return nullptr;
  return pixels_.data() + static_cast<size_t>(row) * rowLen_;
}

const uint8_t* TQXBitmap::ScanLine(int row) const {
  if (row < 0 || row >= height_) return nullptr;
  return pixels_.data() + static_cast<size_t>(row) * rowLen_;
}

void TQXBitmap::Fill(TQXColor color) {
  if (IsEmpty()) return;
  const uint8_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  const uint8_t lum = Luminance(color);
  switch (format_) {
    case qx1g:
      std::fill(pixels_.begin(), pixels_.end(), lum >= 128 ? 0xFF : 0x00);
      return;
    case qx8g:
      std::fill(pixels_.begin(), pixels_.end(), lum);
      return;
    default:
      break;
  }
  // Build one row, then copy it to every other row.
  uint8_t* first = ScanLine(0);
  for (int x = 0; x < width_; ++x) {
    switch (format_) {
      case qx16g: first[2 * x] = lum; first[2 * x + 1] = lum; break;
      case qx24RGB: first[3 * x] = b; first[3 * x + 1] = g; first[3 * x + 2] = r; break;
      case qx48RGB:
        first[6 * x] = first[6 * x + 1] = r;
        first[6 * x + 2] = first[6 * x + 3] = g;
        first[6 * x + 4] = first[6 * x + 5] = b;
        break;
      default: break;
    }
  }
  for (int y = 1; y < height_; ++y) std::memcpy(ScanLine(y), first, rowLen_);
}

void TQXBitmap::Crop(int x1, int y1, int x2, int y2, TQXColor fill) {
  if (x2 < x1 || y2 < y1 || format_ == qxNone) {
    Free();
    return;
  }
  // Cropping to the whole image changes nothing: spare the copy.
  if (x1 == 0 && y1 == 0 && x2 == width_ - 1 && y2 == height_ - 1) return;
  const int64_t nw = static_cast<int64_t>(x2) - x1 + 1;
  const int64_t nh = static_cast<int64_t>(y2) - y1 + 1;
  if (nw > INT32_MAX || nh > INT32_MAX) return;  // not representable: keep as is
  TQXBitmap out;
  if (!out.Allocate(static_cast<int>(nw), static_cast<int>(nh), format_)) return;
  out.Fill(fill);

  // Intersection of the new rectangle with the old image, in old coordinates.
  const int64_t ix1 = std::max<int64_t>(x1, 0), iy1 = std::max<int64_t>(y1, 0);
  const int64_t ix2 = std::min<int64_t>(x2, static_cast<int64_t>(width_) - 1);
  const int64_t iy2 = std::min<int64_t>(y2, static_cast<int64_t>(height_) - 1);
  if (ix1 <= ix2 && iy1 <= iy2) {
    const int64_t cols = ix2 - ix1 + 1;
    const int64_t dx = ix1 - x1;  // destination column of old column ix1
    const int bits = BitCount();
    for (int64_t y = iy1; y <= iy2; ++y) {
      const uint8_t* src = ScanLine(static_cast<int>(y));
      uint8_t* dst = out.ScanLine(static_cast<int>(y - y1));
      if (bits == 1) {
        CopyBits(dst, dx, src, ix1, cols);
      } else {
        const int64_t bpp = bits / 8;
        std::memcpy(dst + dx * bpp, src + ix1 * bpp, static_cast<size_t>(cols * bpp));
      }
    }
  }
  *this = std::move(out);
}

void TQXBitmap::InvertBits() {
  for (auto& b : pixels_) b = static_cast<uint8_t>(~b);
}

TQXColor TQXBitmap::GetPixel(int x, int y) const {
  if (x < 0 || x >= width_) return 0;
  const uint8_t* row = ScanLine(y);
  if (!row) return 0;
  auto grey = [](unsigned v) -> TQXColor { return v * 0x010101u; };
  switch (format_) {
    case qx1g: return GetBit(row, x) ? 0xFFFFFFu : 0u;
    case qx8g: return grey(row[x]);
    case qx16g: return grey(row[2 * x + 1]);
    case qx24RGB: {
      const uint8_t* p = row + 3 * x;
      return (TQXColor{p[2]} << 16) | (TQXColor{p[1]} << 8) | p[0];
    }
    case qx48RGB: {
      const uint8_t* p = row + 6 * x;
      return (TQXColor{p[1]} << 16) | (TQXColor{p[3]} << 8) | p[5];
    }
    default: return 0;
  }
}

void TQXBitmap::SetPixel(int x, int y, TQXColor color) {
  if (x < 0 || x >= width_) return;
  uint8_t* row = ScanLine(y);
  if (!row) return;
  const uint8_t r = (color >> 16) & 0xFF, g = (color >> 8) & 0xFF, b = color & 0xFF;
  const uint8_t lum = Luminance(color);
  switch (format_) {
    case qx1g: PutBit(row, x, lum >= 128); break;
    case qx8g: row[x] = lum; break;
    case qx16g: row[2 * x] = lum; row[2 * x + 1] = lum; break;
    case qx24RGB: row[3 * x] = b; row[3 * x + 1] = g; row[3 * x + 2] = r; break;
    case qx48RGB: {
      uint8_t* p = row + 6 * x;
      p[0] = p[1] = r;
      p[2] = p[3] = g;
      p[4] = p[5] = b;
      break;
    }
    default: break;
  }
}
