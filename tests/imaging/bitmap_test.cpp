/*
 * Checks TQXBitmap, whose rows are padded to a multiple of four bytes and lie one after another in
 * memory. The checks cover allocation and its size limits, and per-format pixel reads and writes
 * with their byte layout. They also cover fill, cropping with a fill colour outside the source,
 * bit inversion, copy and move, and the disposable mark. Numbered and NumberedAt build a 24-bit
 * image whose every pixel encodes its own coordinates, so a cropped or copied result can be traced
 * back to its source position.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "imaging/bitmap.h"
#include "testutil.h"

namespace {

// Expected bits per pixel and row length in bytes for a format at a given width.
struct FormatCase {
  TQXPixelFormat format;
  int width;
  int bits;
  size_t rowLen;
};

TEST(Bitmap, RowLengthIsPixelBytesRoundedUpToFour) {
  // Worked examples: qx24RGB at width 10 needs 30 bytes and rounds up to 32. qx1g at width 33
  // needs 33 bits, which is 5 bytes, and rounds up to 8. qx16g at width 3 needs 6 bytes, which
  // become 8.
  const FormatCase cases[] = {
      {qx1g, 1, 1, 4},      {qx1g, 32, 1, 4},     {qx1g, 33, 1, 8},     {qx8g, 10, 8, 12},
      {qx8g, 12, 8, 12},    {qx16g, 10, 16, 20},  {qx16g, 3, 16, 8},    {qx24RGB, 10, 24, 32},
      {qx24RGB, 4, 24, 12}, {qx24RGB, 1, 24, 4},  {qx48RGB, 10, 48, 60}, {qx48RGB, 1, 48, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.format) << " width " << c.width);
    TQXBitmap b;
    ASSERT_TRUE(b.Allocate(c.width, 3, c.format));
    EXPECT_EQ(b.BitCount(), c.bits);
    EXPECT_EQ(TQXBitmap::BitCountOf(c.format), c.bits);
    EXPECT_EQ(b.RowLen(), c.rowLen);
    EXPECT_EQ(b.SizeInBytes(), c.rowLen * 3);
    // Row 1 starts exactly RowLen bytes after row 0, so the padding belongs to each row.
    EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), static_cast<ptrdiff_t>(c.rowLen));
    EXPECT_EQ(b.ScanLine(2) - b.ScanLine(0), static_cast<ptrdiff_t>(2 * c.rowLen));
    // A fresh allocation is zero-filled, padding included.
    for (size_t i = 0; i < b.SizeInBytes(); ++i) ASSERT_EQ(b.Bits()[i], 0) << "not zero-filled";
  }
}

TEST(Bitmap, ScanLineOutOfRangeIsNull) {
  TQXBitmap b(5, 4, qx8g);
  EXPECT_NE(b.ScanLine(0), nullptr);
  EXPECT_NE(b.ScanLine(3), nullptr);
  // Rows below 0 or at Height give null, on both the mutable and the const overload. An empty
  // bitmap gives null for row 0.
  EXPECT_EQ(b.ScanLine(-1), nullptr);
  EXPECT_EQ(b.ScanLine(4), nullptr);
  const TQXBitmap& cb = b;
  EXPECT_EQ(cb.ScanLine(4), nullptr);
  TQXBitmap empty;
  EXPECT_EQ(empty.ScanLine(0), nullptr);
}

TEST(Bitmap, AllocateWithNoSizeOrFormatFrees) {
  TQXBitmap b(8, 8, qx24RGB);
  // A zero width, a negative height or qxNone is not an error: Allocate returns true and leaves
  // the bitmap empty.
  EXPECT_TRUE(b.Allocate(0, 8, qx24RGB));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.SizeInBytes(), 0u);
  EXPECT_EQ(b.PixelFormat(), qxNone);
  b.Allocate(8, 8, qx24RGB);
  EXPECT_TRUE(b.Allocate(8, -1, qx24RGB));
  EXPECT_TRUE(b.IsEmpty());
  b.Allocate(8, 8, qx24RGB);
  EXPECT_TRUE(b.Allocate(8, 8, qxNone));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Bitmap, AllocateRefusesSizesThatCannotBeRepresented) {
  struct Case {
    int w, h;
    TQXPixelFormat f;
  };
  // The first overflows 64-bit arithmetic done naively (INT_MAX * 6 bytes *
  // INT_MAX rows); the others exceed the buffer limit.
  const Case cases[] = {
      {INT_MAX, INT_MAX, qx48RGB},
      {INT_MAX, INT_MAX, qx1g},
      {INT_MAX, 2, qx48RGB},
      {65536, 65536, qx24RGB},
  };
  // Each case starts from a valid 4 x 4 bitmap, so a refused allocation is also shown to drop the
  // old pixels. The last case would need 65536 * 65536 * 3 bytes, which is 12 GiB.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    TQXBitmap b(4, 4, qx8g);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.f));
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.SizeInBytes(), 0u);
    EXPECT_EQ(b.ScanLine(0), nullptr);
  }
}

TEST(Bitmap, PixelAccessPerFormat) {
  struct Case {
    TQXPixelFormat f;
    TQXColor set;
    TQXColor got;
  };
  // Grey formats keep luminance, so pure red reads back as grey 76. One-bit pixels turn white only
  // from luminance 128 up, so 0x808080 is white and 0x7F7F7F is black.
  const Case cases[] = {
      {qx24RGB, 0x123456, 0x123456},
      {qx48RGB, 0x123456, 0x123456},
      {qx8g, 0x808080, 0x808080},
      {qx8g, 0xFF0000, 0x4C4C4C},  // luminance of pure red
      {qx16g, 0x404040, 0x404040},
      {qx1g, 0x808080, 0xFFFFFF},  // luminance 128 and more is white
      {qx1g, 0x7F7F7F, 0x000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.f) << " colour " << std::hex << c.set);
    TQXBitmap b(3, 2, c.f);
    b.SetPixel(2, 1, c.set);
    EXPECT_EQ(b.GetPixel(2, 1), c.got);
    // SetPixel writes only its own pixel, so the neighbour stays zero.
    EXPECT_EQ(b.GetPixel(1, 1), 0u);
    // Writes at x = Width and x = -1 are dropped. Reading x = 3 gives 0, and pixel (0, 0) stays 0,
    // which shows the -1 write did not land there.
    b.SetPixel(3, 1, 0xFFFFFF);  // out of range: ignored
    b.SetPixel(-1, 0, 0xFFFFFF);
    EXPECT_EQ(b.GetPixel(3, 1), 0u);
    EXPECT_EQ(b.GetPixel(0, 0), 0u);
  }
}

TEST(Bitmap, PixelLayoutInMemory) {
  TQXBitmap rgb(2, 1, qx24RGB);
  rgb.SetPixel(1, 0, 0x112233);
  // Pixel 1 starts at byte 3, with its channels stored blue, green, red.
  EXPECT_EQ(rgb.ScanLine(0)[3], 0x33);  // B, G, R
  EXPECT_EQ(rgb.ScanLine(0)[4], 0x22);
  EXPECT_EQ(rgb.ScanLine(0)[5], 0x11);

  TQXBitmap bw(10, 1, qx1g);
  bw.SetPixel(0, 0, 0xFFFFFF);
  bw.SetPixel(9, 0, 0xFFFFFF);
  // Pixel 0 is bit 7 of byte 0, and pixel 9 is bit 6 of byte 1.
  EXPECT_EQ(bw.ScanLine(0)[0], 0x80);  // most significant bit first
  EXPECT_EQ(bw.ScanLine(0)[1], 0x40);

  TQXBitmap deep(1, 1, qx48RGB);
  uint8_t* p = deep.ScanLine(0);
  const uint8_t samples[6] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};  // R, G, B little-endian
  std::copy(samples, samples + 6, p);
  // GetPixel keeps the high byte of each 16-bit sample: 0x1234, 0x5678 and 0x9ABC give 0x12, 0x56
  // and 0x9A.
  EXPECT_EQ(deep.GetPixel(0, 0), 0x12569Au);

  TQXBitmap grey16(1, 1, qx16g);
  grey16.ScanLine(0)[0] = 0x34;
  grey16.ScanLine(0)[1] = 0x12;
  // The 16-bit grey sample 0x1234 reads back as its high byte 0x12 in all three channels.
  EXPECT_EQ(grey16.GetPixel(0, 0), 0x121212u);
}

TEST(Bitmap, FillSetsEveryPixel) {
  for (TQXPixelFormat f : {qx1g, qx8g, qx16g, qx24RGB, qx48RGB}) {
    SCOPED_TRACE(int(f));
    // Width 13 leaves a partly used last byte in one-bit rows and padding in the others. The fill
    // must still reach the last pixel of every row.
    TQXBitmap b(13, 5, f);
    b.Fill(0xFFFFFF);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(b.GetPixel(x, y), 0xFFFFFFu) << x << "," << y;
  }
  TQXBitmap c(4, 4, qx24RGB);
  c.Fill(0x0A0B0C);
  EXPECT_EQ(c.GetPixel(3, 3), 0x0A0B0Cu);
  TQXBitmap bw(4, 4, qx1g);
  bw.Fill(0xFFFFFF);
  // A second fill replaces the first. 0x101010 lies below luminance 128, so every pixel turns
  // black.
  bw.Fill(0x101010);
  EXPECT_EQ(bw.GetPixel(2, 2), 0u);
}

// A 24-bit image whose pixel (x, y) holds a colour made of x and y.
TQXBitmap Numbered(int w, int h) {
  TQXBitmap b(w, h, qx24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, 0x010000u * (x + 1) + 0x000100u * (y + 1) + 0x42);
  return b;
}
// Red is x + 1 and green is y + 1, with blue fixed at 0x42, so (2, 3) gives 0x030442. No pixel is
// zero, even at (0, 0). This must stay in step with the formula in Numbered.
TQXColor NumberedAt(int x, int y) { return 0x010000u * (x + 1) + 0x000100u * (y + 1) + 0x42; }

struct CropCase {
  // Corners are inclusive, and the second corner may lie outside the image.
  int x1, y1, x2, y2;
};

TEST(BitmapCrop, KeepsTheRectangleAndFillsWhatLiesOutside) {
  const int w = 6, h = 5;
  const TQXColor fill = 0xFFFFFF;
  const CropCase cases[] = {
      {1, 1, 3, 2},     // inside
      {0, 0, 5, 4},     // the whole image
      {-2, -1, 2, 2},   // beyond left and top
      {3, 2, 8, 7},     // beyond right and bottom
      {-1, -3, 7, 6},   // beyond every side
      {7, 6, 9, 8},     // entirely outside
      {-4, 0, -1, 1},   // entirely left of the image
      {2, 3, 2, 3},     // one pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    TQXBitmap b = Numbered(w, h);
    b.Crop(c.x1, c.y1, c.x2, c.y2, fill);
    // Because corners are inclusive, {-2, -1, 2, 2} gives a 5 x 4 result. Result pixel (x, y)
    // comes from source (x + x1, y + y1), or takes the fill colour when that point lies outside
    // the 6 x 5 source.
    ASSERT_EQ(b.Width(), c.x2 - c.x1 + 1);
    ASSERT_EQ(b.Height(), c.y2 - c.y1 + 1);
    ASSERT_EQ(b.PixelFormat(), qx24RGB);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const int ox = x + c.x1, oy = y + c.y1;
        const bool inside = ox >= 0 && ox < w && oy >= 0 && oy < h;
        ASSERT_EQ(b.GetPixel(x, y), inside ? NumberedAt(ox, oy) : fill) << x << "," << y;
      }
  }
}

TEST(BitmapCrop, WholeImageKeepsPixelsInPlace) {
  TQXBitmap a = Numbered(5, 3);
  const TQXBitmap before = a;
  const uint8_t* pixels = a.Bits();
  a.Crop(0, 0, 4, 2, 0xFFFFFF);
  // A crop covering the whole image keeps the very same buffer as well as its bytes.
  EXPECT_EQ(a.Bits(), pixels);  // no copy made
  EXPECT_EQ(a.Width(), 5);
  EXPECT_EQ(a.Height(), 3);
  EXPECT_EQ(0, std::memcmp(a.Bits(), before.Bits(), before.SizeInBytes()));
}

TEST(BitmapCrop, ReversedRectangleEmptiesTheBitmap) {
  TQXBitmap a = Numbered(4, 4);
  // A rectangle with x2 < x1, or y2 < y1, empties the bitmap.
  a.Crop(2, 0, 1, 3, 0);
  EXPECT_TRUE(a.IsEmpty());
  TQXBitmap b = Numbered(4, 4);
  b.Crop(0, 3, 3, 2, 0);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(BitmapCrop, OneBitImagesAtAnyBitOffset) {
  // 37 x 4 with an irregular pattern, so that a shifted copy shows.
  TQXBitmap src(37, 4, qx1g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 37; ++x)
      if ((x * 7 + y * 3) % 5 < 2) src.SetPixel(x, y, 0xFFFFFF);
  // Starts at x 3 and 5 force bits to shift across byte boundaries. Both fill colours are tried,
  // because filling must either set or clear bits.
  const CropCase cases[] = {
      {0, 0, 15, 3},    // byte-aligned start
      {8, 1, 36, 3},    // byte-aligned, up to the last pixel
      {3, 0, 20, 2},    // unaligned
      {5, 0, 33, 3},    // unaligned, several bytes
      {-3, -1, 10, 4},  // beyond left and top: filled
      {30, 2, 45, 5},   // beyond right and bottom
  };
  for (TQXColor fill : {0x000000u, 0xFFFFFFu}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2
                                      << " fill " << fill);
      TQXBitmap b = src;
      b.Crop(c.x1, c.y1, c.x2, c.y2, fill);
      ASSERT_EQ(b.PixelFormat(), qx1g);
      ASSERT_EQ(b.Width(), c.x2 - c.x1 + 1);
      ASSERT_EQ(b.Height(), c.y2 - c.y1 + 1);
      for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
          const int ox = x + c.x1, oy = y + c.y1;
          const bool inside = ox >= 0 && ox < 37 && oy >= 0 && oy < 4;
          ASSERT_EQ(b.GetPixel(x, y), inside ? src.GetPixel(ox, oy) : fill) << x << "," << y;
        }
    }
  }
}

TEST(BitmapCrop, DeepFormatsKeepEveryByte) {
  for (TQXPixelFormat f : {qx8g, qx16g, qx48RGB}) {
    SCOPED_TRACE(int(f));
    TQXBitmap src(9, 6, f);
    qxtest::FillNoise(src, 7);
    TQXBitmap b = src;
    b.Crop(2, 1, 6, 4, 0);
    // bpp is 1, 2 or 6 bytes. Comparing raw bytes also checks the low bytes of 16-bit samples that
    // GetPixel drops. Row y of the result must match source row y + 1 from pixel 2 onward, for 5
    // pixels.
    const size_t bpp = static_cast<size_t>(src.BitCount() / 8);
    for (int y = 0; y < 4; ++y)
      ASSERT_TRUE(std::equal(b.ScanLine(y), b.ScanLine(y) + 5 * bpp, src.ScanLine(y + 1) + 2 * bpp));
  }
}

TEST(Bitmap, InvertBitsInvertsEveryByteOfTheRows) {
  TQXBitmap b(10, 3, qx1g);
  qxtest::FillNoise(b, 3);
  const TQXBitmap before = b;
  b.InvertBits();
  ASSERT_EQ(b.SizeInBytes(), before.SizeInBytes());
  // Every byte is complemented, row padding included. Every one-bit pixel flips, and a second
  // inversion restores the original.
  for (size_t i = 0; i < b.SizeInBytes(); ++i)
    ASSERT_EQ(b.Bits()[i], static_cast<uint8_t>(~before.Bits()[i])) << i;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_NE(b.GetPixel(x, y), before.GetPixel(x, y));
  b.InvertBits();
  EXPECT_TRUE(qxtest::SamePixels(b, before));
}

TEST(Bitmap, CopiesAreIndependent) {
  TQXBitmap a = Numbered(3, 3);
  TQXBitmap b;
  // Assign copies the pixels, so a later change to the source does not reach b. The move
  // constructor keeps the pixels.
  b.Assign(a);
  a.SetPixel(0, 0, 0);
  EXPECT_EQ(b.GetPixel(0, 0), NumberedAt(0, 0));
  TQXBitmap c(std::move(b));
  EXPECT_EQ(c.GetPixel(1, 1), NumberedAt(1, 1));
}

// Small bitmaps live on the heap, page-sized ones in mappings of their own:
// both behave alike.
TEST(Bitmap, PixelsOfEverySizeAreZeroedCopiedAndMovedAlike) {
  const struct {
    int w, h;
  } kSizes[] = {{10, 3}, {1700, 1100}};  // 120 bytes; 5.6 MB
  for (const auto& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.w << "x" << size.h);
    TQXBitmap a(size.w, size.h, qx24RGB);
    ASSERT_FALSE(a.IsEmpty());
    for (size_t i = 0; i < a.SizeInBytes(); ++i) ASSERT_EQ(a.Bits()[i], 0) << i;
    // Every byte is set, and the last pixel gets a distinct value, so the copy comparison covers
    // the whole buffer.
    std::memset(a.Bits(), 0xA5, a.SizeInBytes());
    a.SetPixel(size.w - 1, size.h - 1, 0x123456);

    TQXBitmap copy(a);
    // A copy gets a buffer of its own.
    EXPECT_NE(copy.Bits(), a.Bits());
    EXPECT_TRUE(qxtest::SamePixels(copy, a));

    // A move takes the memory itself and leaves an empty bitmap.
    const uint8_t* memory = a.Bits();
    TQXBitmap moved(std::move(a));
    EXPECT_EQ(moved.Bits(), memory);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.SizeInBytes(), 0u);
    EXPECT_EQ(a.PixelFormat(), qxNone);
    EXPECT_TRUE(qxtest::SamePixels(moved, copy));
    TQXBitmap assigned;
    // Move assignment also hands over the buffer and leaves the source empty.
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Bits(), memory);
    EXPECT_TRUE(moved.IsEmpty());

    // Allocating again over written pixels gives zeros again.
    ASSERT_TRUE(assigned.Allocate(size.w, size.h, qx24RGB));
    for (size_t i = 0; i < assigned.SizeInBytes(); ++i) ASSERT_EQ(assigned.Bits()[i], 0) << i;
  }
}

TEST(Bitmap, UninitializedAllocationHasTheSameShapeAndLimits) {
  // AllocateUninitialized produces the same row length and size as the zeroing constructor. For
  // qx1g at width 1003, that is 126 bytes padded to 128.
  for (TQXPixelFormat f : {qx1g, qx8g, qx16g, qx24RGB, qx48RGB}) {
    TQXBitmap zeroed(1003, 7, f);
    TQXBitmap raw;
    ASSERT_TRUE(raw.AllocateUninitialized(1003, 7, f));
    EXPECT_EQ(raw.Width(), 1003);
    EXPECT_EQ(raw.Height(), 7);
    EXPECT_EQ(raw.PixelFormat(), f);
    EXPECT_EQ(raw.RowLen(), zeroed.RowLen());
    EXPECT_EQ(raw.SizeInBytes(), zeroed.SizeInBytes());
  }
  // The same shape again keeps the memory; another one does not.
  TQXBitmap page(1700, 1100, qx24RGB);
  const uint8_t* memory = page.Bits();
  // The same shape keeps the same buffer. For 1100 x 1700 the row is 3300 bytes, which is already
  // a multiple of four.
  ASSERT_TRUE(page.AllocateUninitialized(1700, 1100, qx24RGB));
  EXPECT_EQ(page.Bits(), memory);
  ASSERT_TRUE(page.AllocateUninitialized(1100, 1700, qx24RGB));
  EXPECT_EQ(page.Width(), 1100);
  EXPECT_EQ(page.RowLen(), 3300u);

  TQXBitmap b;
  // 70000 * 70000 * 6 bytes is refused and leaves the bitmap empty. A zero width succeeds and
  // stays empty.
  EXPECT_FALSE(b.AllocateUninitialized(70000, 70000, qx48RGB));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_TRUE(b.AllocateUninitialized(0, 5, qx24RGB));
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Bitmap, DisposableMarkStaysWithItsBitmap) {
  TQXBitmap lent = Numbered(3, 3);
  lent.SetDisposable(true);
  // The mark is not carried by copy construction, copy assignment or move. The moved-from bitmap
  // keeps its own mark, and reallocation does not clear it.
  TQXBitmap copy(lent);
  EXPECT_FALSE(copy.Disposable());
  copy = lent;
  EXPECT_FALSE(copy.Disposable());
  TQXBitmap taken(std::move(lent));
  EXPECT_FALSE(taken.Disposable());
  EXPECT_TRUE(lent.Disposable());
  lent.Allocate(2, 2, qx8g);
  EXPECT_TRUE(lent.Disposable());
}

}  // namespace
