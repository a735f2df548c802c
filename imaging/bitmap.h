// The pack's pixel buffer.
#pragma once
#include <cstddef>
#include <cstdint>

enum TQXPixelFormat : uint8_t {
  qxNone = 0,
  qx1g,     // 1 bit per pixel, most significant bit first; 1 = white
  qx8g,     // 8-bit grey
  qx16g,    // 16-bit grey, native (little-endian) samples
  qx24RGB,  // 3 bytes per pixel in the order B, G, R
  qx48RGB,  // 3 16-bit samples per pixel, in the order the producer gave them
};

// Colour as 0x00RRGGBB.
using TQXColor = uint32_t;

// The memory behind a bitmap's pixels. Blocks of page size and more are
// mapped from the kernel on their own, aligned so that it can back them with
// large pages (a few faults per page image instead of one per 4 KiB), and
// come zero-filled without being written; smaller blocks come from the heap.
class TQXPixelStore {
 public:
  TQXPixelStore() = default;
  TQXPixelStore(const TQXPixelStore& other);
  TQXPixelStore& operator=(const TQXPixelStore& other);
  TQXPixelStore(TQXPixelStore&& other) noexcept;
  TQXPixelStore& operator=(TQXPixelStore&& other) noexcept;
  ~TQXPixelStore();

  // A block of `size` bytes, zero-filled when `zeroed`; false (and the
  // store left as it was) when the memory cannot be had.
  bool Reset(size_t size, bool zeroed);
  // Makes the block at least `size` bytes long, keeping its bytes and
  // zero-filling the new ones; false (and no change) without memory.
  bool Grow(size_t size);
  // Counts only the first `size` bytes from now on (the memory stays).
  void Truncate(size_t size) {
    if (size < size_) size_ = size;
  }
  void Release() noexcept;
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;  // length of the mapping; 0 for a heap block
};

class TQXBitmap {
 public:
  TQXBitmap() = default;
  TQXBitmap(int width, int height, TQXPixelFormat format);
  // Copies and moves take the pixels, never the disposable mark.
  TQXBitmap(const TQXBitmap& other);
  TQXBitmap& operator=(const TQXBitmap& other);
  TQXBitmap(TQXBitmap&& other) noexcept;
  TQXBitmap& operator=(TQXBitmap&& other) noexcept;

  // Largest pixel buffer Allocate accepts (4 GiB); larger requests, and
  // sizes that overflow, are refused.
  static constexpr size_t MaxSizeInBytes = size_t{1} << 32;

  // Allocates zero-filled pixels; width or height <= 0 or qxNone frees
  // instead. Returns false when the size cannot be represented.
  bool Allocate(int width, int height, TQXPixelFormat format);
  // As Allocate, but the pixels (row padding included) are left as the
  // memory came: for a caller that writes every byte of every row itself.
  // A bitmap that has this size and format already keeps its memory (and
  // its old pixels), so that the pages of a batch reuse one block.
  bool AllocateUninitialized(int width, int height, TQXPixelFormat format);
  void Free();
  // Takes `pixels` as the rows of a width x height image of `format`, top
  // row first, each RowLenOf(width, format) bytes. False, and no change,
  // when the sizes do not match or the image is larger than MaxSizeInBytes.
  // (Decoders fill such a buffer as rows arrive instead of zeroing a whole
  // image first.)
  bool Adopt(int width, int height, TQXPixelFormat format, TQXPixelStore&& pixels);
  // The stored row length for that width and format; 0 for a width <= 0,
  // qxNone, or a row larger than MaxSizeInBytes.
  static size_t RowLenOf(int width, TQXPixelFormat format);
  bool IsEmpty() const { return width_ <= 0 || height_ <= 0; }

  int Width() const { return width_; }
  int Height() const { return height_; }
  TQXPixelFormat PixelFormat() const { return format_; }
  int BitCount() const;             // bits per pixel of the format
  static int BitCountOf(TQXPixelFormat f);
  // Bytes of one stored row: the pixel bytes rounded up to a multiple of 4.
  size_t RowLen() const { return rowLen_; }
  // Address of row `row` (0 = top); null when out of range.
  uint8_t* ScanLine(int row);
  const uint8_t* ScanLine(int row) const;
  uint8_t* Bits() { return pixels_.data(); }
  const uint8_t* Bits() const { return pixels_.data(); }
  size_t SizeInBytes() const { return pixels_.size(); }

  void Assign(const TQXBitmap& source) { *this = source; }

  // A lender that frees a bitmap as soon as the receiver returns marks it
  // disposable: a receiver that keeps the pixels may then move them out
  // (leaving the lender an empty bitmap) instead of copying them. Unmarked
  // bitmaps are only read. Freeing or reallocating keeps the mark.
  bool Disposable() const { return disposable_; }
  void SetDisposable(bool v) { disposable_ = v; }
  // Fills every pixel with `color` (grey formats take its luminance; 1-bit:
  // white for a colour whose luminance is at least 128).
  void Fill(TQXColor color);
  // Keeps the inclusive rectangle (x1, y1) - (x2, y2) of the image; the parts
  // of it that lie outside the old image are filled with `fill`. A rectangle
  // with x2 < x1 or y2 < y1 empties the bitmap.
  void Crop(int x1, int y1, int x2, int y2, TQXColor fill);
  // Inverts every bit of the pixel rows (the padding of the rows included).
  void InvertBits();

  // Pixel access for tests and simple tools: 0x00RRGGBB (grey formats give
  // their value in all three channels, 16-bit and 48-bit their high bytes;
  // the samples of a 48-bit pixel are read as R, G, B). Out of range: 0 and
  // no change.
  TQXColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TQXColor color);

 private:
  int width_ = 0;
  int height_ = 0;
  TQXPixelFormat format_ = qxNone;
  size_t rowLen_ = 0;
  TQXPixelStore pixels_;
  bool disposable_ = false;

  bool AllocateStore(int width, int height, TQXPixelFormat format, bool zeroed);
};
