#include "imaging/bitmap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// Under AddressSanitizer every block comes from the heap, where overruns
// are caught.
#if defined(__SANITIZE_ADDRESS__)
#define QX_BITMAP_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_BITMAP_HEAP_ONLY 1
#endif
#endif

namespace {

#ifndef QX_BITMAP_HEAP_ONLY
// Blocks from this size on are mapped on their own, at this alignment: the
// kernel's large page on x86-64 and the usual one on other processors.
constexpr size_t kMapThreshold = size_t{2} << 20;
constexpr size_t kMapAlign = size_t{2} << 20;

// A fresh anonymous mapping of `size` bytes (zero-filled by the kernel)
// whose start is aligned to kMapAlign; null when there is no memory.
// `mapped` receives the length to unmap.
uint8_t* MapAligned(size_t size, size_t& mapped) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + page - 1) / page * page;
  if (length < size || length > SIZE_MAX - kMapAlign) return nullptr;
  void* raw = mmap(nullptr, length + kMapAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kMapAlign - 1) & ~uintptr_t{kMapAlign - 1};
  // Give back the unaligned head and the rest of the tail.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + length + kMapAlign;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
#ifdef MADV_HUGEPAGE
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
#endif
  mapped = length;
  return reinterpret_cast<uint8_t*>(aligned);
}
#endif  // QX_BITMAP_HEAP_ONLY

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

// ---- TQXPixelStore ----

TQXPixelStore::TQXPixelStore(const TQXPixelStore& other) {
  if (other.size_ && Reset(other.size_, false)) std::memcpy(data_, other.data_, size_);
  // Out of memory: an empty store, as a failed allocation leaves a bitmap.
}

TQXPixelStore& TQXPixelStore::operator=(const TQXPixelStore& other) {
  if (this != &other) {
    TQXPixelStore copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TQXPixelStore::TQXPixelStore(TQXPixelStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

TQXPixelStore& TQXPixelStore::operator=(TQXPixelStore&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

TQXPixelStore::~TQXPixelStore() { Release(); }

bool TQXPixelStore::Reset(size_t size, bool zeroed) {
  if (size == 0) {
    Release();
    return true;
  }
  uint8_t* block = nullptr;
  size_t mapped = 0;
#ifndef QX_BITMAP_HEAP_ONLY
  if (size >= kMapThreshold) block = MapAligned(size, mapped);
#endif
  if (!block) {
    mapped = 0;
    block = static_cast<uint8_t*>(zeroed ? std::calloc(size, 1) : std::malloc(size));
    if (!block) return false;
  }
  Release();
  data_ = block;
  size_ = size;
  mapped_ = mapped;
  return true;
}

bool TQXPixelStore::Grow(size_t size) {
  if (size <= size_) return true;
  TQXPixelStore bigger;
  if (!bigger.Reset(size, true)) return false;
  if (size_) std::memcpy(bigger.data_, data_, size_);
  *this = std::move(bigger);
  return true;
}

void TQXPixelStore::Release() noexcept {
  if (!data_) return;
  if (mapped_)
    munmap(data_, mapped_);
  else
    std::free(data_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

// ---- TQXBitmap ----

TQXBitmap::TQXBitmap(int width, int height, TQXPixelFormat format) {
  Allocate(width, height, format);
}

TQXBitmap::TQXBitmap(const TQXBitmap& other)
    : width_(other.width_),
      height_(other.height_),
      format_(other.format_),
      rowLen_(other.rowLen_),
      pixels_(other.pixels_) {
  // A copy that found no memory is empty.
  if (pixels_.size() != other.pixels_.size()) {
    width_ = height_ = 0;
    rowLen_ = 0;
    format_ = qxNone;
  }
}

TQXBitmap& TQXBitmap::operator=(const TQXBitmap& other) {
  if (this != &other) {
    TQXBitmap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TQXBitmap::TQXBitmap(TQXBitmap&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      format_(std::exchange(other.format_, qxNone)),
      rowLen_(std::exchange(other.rowLen_, 0)),
      pixels_(std::move(other.pixels_)) {}

TQXBitmap& TQXBitmap::operator=(TQXBitmap&& other) noexcept {
  if (this != &other) {
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    format_ = std::exchange(other.format_, qxNone);
    rowLen_ = std::exchange(other.rowLen_, 0);
    pixels_ = std::move(other.pixels_);
  }
  return *this;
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
  return AllocateStore(width, height, format, true);
}

bool TQXBitmap::AllocateUninitialized(int width, int height, TQXPixelFormat format) {
  // The same shape again (the next page of a batch): the memory is kept.
  if (!IsEmpty() && width == width_ && height == height_ && format == format_) return true;
  return AllocateStore(width, height, format, false);
}

bool TQXBitmap::AllocateStore(int width, int height, TQXPixelFormat format, bool zeroed) {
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
  // The old pixels go first, so that a page replacing a page of the same
  // size never holds both.
  pixels_.Release();
  if (!pixels_.Reset(static_cast<size_t>(total), zeroed)) {
    Free();
    return false;
  }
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

bool TQXBitmap::Adopt(int width, int height, TQXPixelFormat format, TQXPixelStore&& pixels) {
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
  pixels_.Release();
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
      std::memset(pixels_.data(), lum >= 128 ? 0xFF : 0x00, pixels_.size());
      return;
    case qx8g:
      std::memset(pixels_.data(), lum, pixels_.size());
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
  uint8_t* p = pixels_.data();
  for (size_t i = 0, n = pixels_.size(); i < n; ++i) p[i] = static_cast<uint8_t>(~p[i]);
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
