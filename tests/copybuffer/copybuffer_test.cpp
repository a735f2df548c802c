// Placing memory-transfer blocks into the destination bitmap and cropping it.
#include "twain/copybuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/globalsettings.h"
#include "platform/globalmem.h"
#include "tests/support/support.h"

namespace {

// Fixture whose Recorder hands CopyBuffer and FixBitmapSize a log callback that appends to lines,
// so a test can check the exact log text or that nothing was logged at all.
class CopyBufferTest : public qx::test::ProcessStateTest {
 protected:

  // Records every log line.
  QXTWLogProc Recorder() {
    // The lambda captures this, so the callback is only usable while the fixture that owns lines
    // is alive, which holds for calls made inside one test body.
    return [this](const std::string& s) { lines.push_back(s); };
  }
  // Every line from every Recorder callback in one test, in call order; tests that pass {} as the
  // log leave it untouched.
  std::vector<std::string> lines;
};

TW_IMAGEMEMXFER Block(uint32_t x, uint32_t y, uint32_t cols, uint32_t rows, uint32_t bytesPerRow, void* mem) {
  TW_IMAGEMEMXFER b{};
  b.Compression = 0;
  b.BytesPerRow = bytesPerRow;
  b.Columns = cols;
  b.Rows = rows;
  b.XOffset = x;
  b.YOffset = y;
  b.BytesWritten = bytesPerRow * rows;
  // Handle tests replace TWMF_POINTER with TWMF_HANDLE and pass true as CopyBuffer's handle
  // argument.
  b.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
  b.Memory.Length = bytesPerRow * rows;
  b.Memory.TheMem = mem;
  return b;
}

// Seeded mt19937 makes the bytes depend only on n and seed, so a failing case reproduces exactly;
// each byte is the low 8 bits of one draw.
std::vector<uint8_t> Noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Copies a pointer block whose memory is exactly `data`.
void CopyFrom(TQXBitmap& bmp, TQXReceivedRect& rect, bool native, uint32_t bits, TW_IMAGEMEMXFER b,
              std::vector<uint8_t>& data, const QXTWLogProc& log = {}) {
  // Callers pass nullptr to Block and let this point the block at the vector, so the memory and
  // its announced size cannot drift apart.
  b.Memory.TheMem = data.data();
  // The false selects pointer memory, and data.size() is the byte count the copy may read, so a
  // short vector limits how many rows arrive.
  CopyBuffer(bmp, rect, native, bits, false, b, data.size(), log);
}

// Checks every byte, row padding included; together with the zero checks elsewhere, it relies on a
// new TQXBitmap starting zeroed.
bool AllZero(const TQXBitmap& bmp) {
  for (size_t i = 0; i < bmp.SizeInBytes(); ++i)
    if (bmp.Bits()[i] != 0) return false;
  return true;
}

// Straightforward per-pixel conversion of one source pixel into destination
// bytes, for comparison with the copy's row kernels.
std::vector<uint8_t> Convert(uint32_t bits, bool native, const uint8_t* s) {
  // Reference conversion used against the row kernels. Non-native 16-bit grey takes the high byte
  // s[1] of the little-endian sample into all three channels. Non-native 48-bit takes the high
  // byte of each 16-bit channel in reverse order: {01 A0 02 B0 03 C0} gives {C0 B0 A0}. Depth 1 is
  // compared bit by bit elsewhere, hence the empty default.
  switch (bits) {
    case 8: return native ? std::vector<uint8_t>{s[0]} : std::vector<uint8_t>{s[0], s[0], s[0]};
    case 16: return native ? std::vector<uint8_t>{s[0], s[1]} : std::vector<uint8_t>{s[1], s[1], s[1]};
    case 24: return {s[2], s[1], s[0]};
    case 48:
      return native ? std::vector<uint8_t>(s, s + 6) : std::vector<uint8_t>{s[5], s[3], s[1]};
    default: return {};
  }
}

// Destination format each depth is copied into: native keeps 8, 16 and 48 bits, non-native widens
// them to 24-bit RGB, and 1 and 24 bits have a single target.
TQXPixelFormat FormatFor(uint32_t bits, bool native) {
  switch (bits) {
    case 1: return qx1g;
    case 8: return native ? qx8g : qx24RGB;
    case 16: return native ? qx16g : qx24RGB;
    case 48: return native ? qx48RGB : qx24RGB;
    default: return qx24RGB;
  }
}

// Reads bit i most-significant-first within each byte; for i = 10 that is byte 1, shifted right by
// 7 - 2 = 5.
bool Bit(const uint8_t* row, uint64_t i) { return (row[i >> 3] >> (7 - (i & 7))) & 1; }

// ---------------------------------------------------------------------------
// Conversions

TEST_F(CopyBufferTest, TwentyFourBitBlockLandsAtItsOffsetWithRedAndBlueSwapped) {
  // 20 pixels of 3 bytes make 60 bytes per row; the block at column 10 covers bytes 30 to 44, and
  // everything around it must stay zero.
  TQXBitmap bmp(20, 2, qx24RGB);
  TQXReceivedRect rect;
  std::vector<uint8_t> src(2 * 15);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  CopyFrom(bmp, rect, false, 24, Block(10, 0, 5, 2, 15, nullptr), src);

  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(row[i], 0) << "byte " << i;
    for (int p = 0; p < 5; ++p) {
      // Source rows are 15 bytes, that is 5 pixels of 3 bytes, with no padding.
      const uint8_t* s = src.data() + y * 15 + 3 * p;
      EXPECT_EQ(row[30 + 3 * p], s[2]);
      EXPECT_EQ(row[31 + 3 * p], s[1]);
      EXPECT_EQ(row[32 + 3 * p], s[0]);
    }
    for (int i = 45; i < 60; ++i) EXPECT_EQ(row[i], 0) << "byte " << i;
  }
  // The received rectangle is inclusive: 10 + 5 - 1 gives Right 14, and two rows from row 0 give
  // Bottom 1.
  EXPECT_EQ(rect.Left, 10);
  EXPECT_EQ(rect.Top, 0);
  EXPECT_EQ(rect.Right, 14);
  EXPECT_EQ(rect.Bottom, 1);
}

TEST_F(CopyBufferTest, OneBitBlockChangesOnlyItsOwnBits) {
  // 32 one-bit pixels give 4 row bytes; the block writes bits 3 to 12 and must merge with the
  // neighbouring bits rather than overwrite whole bytes.
  TQXBitmap bmp(32, 1, qx1g);
  uint8_t* row = bmp.ScanLine(0);
  row[0] = 0xAA;  // 1010 1010
  row[1] = 0x55;  // 0101 0101
  row[2] = 0xF0;
  std::vector<uint8_t> src = {0xFF, 0xC0};  // ten 1 bits
  TQXReceivedRect rect;
  CopyFrom(bmp, rect, false, 1, Block(3, 0, 10, 1, 2, nullptr), src);
  // Bits 3..12 set; bits 0..2 (101) and 13..15 (101) kept.
  EXPECT_EQ(row[0], 0xBF);  // 1011 1111
  // Bits 8 to 12 come from the source, and bits 13 to 15 keep 101 from 0x55, giving 11111101.
  EXPECT_EQ(row[1], 0xFD);  // 1111 1101
  EXPECT_EQ(row[2], 0xF0);

  // Writing zeros over the same bits shows they are replaced, not ORed: 0xBF becomes 101 00000 =
  // 0xA0 and 0xFD becomes 00000 101 = 0x05.
  src = {0x00, 0x00};
  CopyFrom(bmp, rect, false, 1, Block(3, 0, 10, 1, 2, nullptr), src);
  EXPECT_EQ(row[0], 0xA0);
  EXPECT_EQ(row[1], 0x05);
  // Right is 3 + 10 - 1; the six unused low bits of 0xC0 never reach the bitmap.
  EXPECT_EQ(rect.Left, 3);
  EXPECT_EQ(rect.Right, 12);
}

TEST_F(CopyBufferTest, SixteenBitGreyKeepsItsSampleOnlyInNativeFormat) {
  std::vector<uint8_t> src = {0x34, 0x12};  // little-endian 0x1234
  TQXReceivedRect rect;

  TQXBitmap rgb(1, 1, qx24RGB);
  // Into 24-bit RGB, only the high byte 0x12 of the 0x1234 sample survives, repeated in all three
  // channels.
  CopyFrom(rgb, rect, false, 16, Block(0, 0, 1, 1, 2, nullptr), src);
  EXPECT_EQ(rgb.ScanLine(0)[0], 0x12);
  EXPECT_EQ(rgb.ScanLine(0)[1], 0x12);
  EXPECT_EQ(rgb.ScanLine(0)[2], 0x12);

  TQXBitmap grey(1, 1, qx16g);
  CopyFrom(grey, rect, true, 16, Block(0, 0, 1, 1, 2, nullptr), src);
  uint16_t v;
  // Native 16-bit keeps both bytes, so reading them back in host order gives the full sample.
  std::memcpy(&v, grey.ScanLine(0), 2);
  EXPECT_EQ(v, 0x1234);
}

// One row of the conversion table: a single source pixel and the destination bytes it must
// produce.
struct DepthCase {
  uint32_t bits;
  bool native;
  std::vector<uint8_t> pixel;     // one source pixel
  std::vector<uint8_t> expected;  // its destination bytes
};

TEST_F(CopyBufferTest, EveryDepthConvertsOnePixelAsTheTableSays) {
  // 24 bits gives the same reversed byte order whether native or not; only 8, 16 and 48 bits
  // depend on the native flag.
  const std::vector<DepthCase> cases = {
      {8, true, {0x7B}, {0x7B}},
      {8, false, {0x7B}, {0x7B, 0x7B, 0x7B}},
      {16, true, {0xCD, 0xAB}, {0xCD, 0xAB}},
      {16, false, {0xCD, 0xAB}, {0xAB, 0xAB, 0xAB}},
      {24, true, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
      {24, false, {0x11, 0x22, 0x33}, {0x33, 0x22, 0x11}},
      {48, true, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
      {48, false, {0x01, 0xA0, 0x02, 0xB0, 0x03, 0xC0}, {0xC0, 0xB0, 0xA0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, native " << c.native);
    // A 4x3 bitmap with the pixel placed at column 2, row 1, so bytes exist before and after it in
    // the same row and in other rows.
    TQXBitmap bmp(4, 3, FormatFor(c.bits, c.native));
    TQXReceivedRect rect;
    std::vector<uint8_t> src = c.pixel;
    CopyFrom(bmp, rect, c.native, c.bits, Block(2, 1, 1, 1, static_cast<uint32_t>(src.size()), nullptr), src);
    // The expected vector's length is the destination's bytes per pixel.
    const size_t bpp = c.expected.size();
    const uint8_t* row = bmp.ScanLine(1);
    EXPECT_EQ(std::vector<uint8_t>(row + 2 * bpp, row + 3 * bpp), c.expected);
    // Nothing else of the bitmap changed.
    std::vector<uint8_t> rest(bmp.Bits(), bmp.Bits() + bmp.SizeInBytes());
    // Zeroes the block's own bytes in a copy of the bitmap; the count check below then proves no
    // other byte was written.
    std::fill(rest.begin() + static_cast<ptrdiff_t>(bmp.RowLen() + 2 * bpp),
              rest.begin() + static_cast<ptrdiff_t>(bmp.RowLen() + 3 * bpp), 0);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 0), static_cast<ptrdiff_t>(rest.size()));
    // A one-pixel block gives a rectangle with Left == Right and Top == Bottom.
    EXPECT_EQ(rect.Left, 2);
    EXPECT_EQ(rect.Top, 1);
    EXPECT_EQ(rect.Right, 2);
    EXPECT_EQ(rect.Bottom, 1);
  }
}

// Long rows at every offset and width up to a few vector widths, compared
// pixel by pixel with the plain conversion, and with the bytes around the
// block checked untouched.
void ExpectWideRowsMatchPerPixelConversion() {
  for (uint32_t bits : {8u, 16u, 24u, 48u}) {
    for (bool native : {false, true}) {
      const uint32_t srcBpp = bits / 8;
      const TQXPixelFormat fmt = FormatFor(bits, native);
      // Destination bytes per pixel come from the format, not the source depth; 8-bit non-native,
      // for instance, reads 1 byte and writes 3.
      const size_t dstBpp = static_cast<size_t>(TQXBitmap::BitCountOf(fmt)) / 8;
      for (uint32_t x : {0u, 1u, 5u, 16u}) {
        for (uint32_t cols = 1; cols <= 140; ++cols) {
          SCOPED_TRACE(testing::Message() << bits << " bits native " << native << " x " << x << " cols " << cols);
          // Three spare columns after the block let the check see any overrun past the last pixel.
          TQXBitmap bmp(static_cast<int>(x + cols + 3), 2, fmt);
          // 0x5A marks untouched bytes, so written zeros and untouched bytes can be told apart.
          std::memset(bmp.Bits(), 0x5A, bmp.SizeInBytes());
          // Three padding bytes per source row make the kernels step by BytesPerRow; the padding
          // holds noise that would show if it were read as pixels.
          const uint32_t stride = cols * srcBpp + 3;
          auto src = Noise(2 * stride, cols * 131 + x + bits);
          TQXReceivedRect rect;
          CopyFrom(bmp, rect, native, bits, Block(x, 0, cols, 2, stride, nullptr), src);
          for (int y = 0; y < 2; ++y) {
            const uint8_t* row = bmp.ScanLine(y);
            // Bytes before the block must still be the fill value.
            for (size_t i = 0; i < x * dstBpp; ++i) ASSERT_EQ(row[i], 0x5A);
            for (uint32_t p = 0; p < cols; ++p) {
              const auto want = Convert(bits, native, src.data() + y * stride + p * srcBpp);
              ASSERT_EQ(std::vector<uint8_t>(row + (x + p) * dstBpp, row + (x + p + 1) * dstBpp), want)
                  << "pixel " << p << " row " << y;
            }
            // Checks to RowLen, so destination row padding must stay untouched too.
            for (size_t i = (x + cols) * dstBpp; i < bmp.RowLen(); ++i) ASSERT_EQ(row[i], 0x5A);
          }
        }
      }
    }
  }
}

// With every row conversion code the processor has.
TEST_F(CopyBufferTest, WideRowsMatchThePerPixelConversionAtEveryOffsetAndWidth) {
  // QXSetCopyBufferKernels returns the kernels actually in use; when that differs from the
  // request, the processor lacks them and the set is skipped.
  for (TQXCopyKernels kernels : {qxckScalar, qxckSsse3, qxckAvx512Vbmi}) {
    if (QXSetCopyBufferKernels(kernels) != kernels) continue;  // not on this processor
    SCOPED_TRACE(testing::Message() << "kernels " << int(kernels));
    ExpectWideRowsMatchPerPixelConversion();
  }
}

// Every bit phase, short rows of every width and rows long enough for
// several vector steps of each row conversion code the processor has.
TEST_F(CopyBufferTest, OneBitRowsMatchBitByBitCopyAtEveryPhase) {
  std::vector<uint32_t> widths;
  // All widths from 1 to 160, then widths at and around multiples of 256 and 512 and some odd
  // lengths, so vector loops and their tails both run.
  for (uint32_t cols = 1; cols <= 160; ++cols) widths.push_back(cols);
  for (uint32_t cols : {255u, 256u, 257u, 511u, 512u, 513u, 519u, 520u, 521u, 777u, 1031u, 1100u, 2047u})
    widths.push_back(cols);
  for (TQXCopyKernels kernels : {qxckScalar, qxckSsse3, qxckAvx512Vbmi}) {
    if (QXSetCopyBufferKernels(kernels) != kernels) continue;  // not on this processor
    // Offsets 0 to 16 cover every bit phase inside a byte at least twice.
    for (uint32_t x = 0; x < 17; ++x) {
      for (uint32_t cols : widths) {
        SCOPED_TRACE(testing::Message() << "kernels " << int(kernels) << " x " << x << " cols " << cols);
        TQXBitmap bmp(static_cast<int>(x + cols + 9), 1, qx1g);
        // Random bits before the copy make any wrongly cleared or set neighbour bit visible, which
        // a zeroed row would hide.
        auto before = Noise(bmp.RowLen(), x * 100 + cols);
        std::memcpy(bmp.ScanLine(0), before.data(), before.size());
        // Source rows are padded to whole bytes: 10 columns need (10 + 7) / 8 = 2 bytes.
        const uint32_t stride = (cols + 7) / 8;
        auto src = Noise(stride, cols + 7 * x);
        TQXReceivedRect rect;
        CopyFrom(bmp, rect, true, 1, Block(x, 0, cols, 1, stride, nullptr), src);
        const uint8_t* row = bmp.ScanLine(0);
        // Compares every bit of the row, padding bits included, against the source inside the
        // block and the old row outside it.
        for (uint64_t i = 0; i < bmp.RowLen() * 8; ++i) {
          const bool want = (i >= x && i < x + cols) ? Bit(src.data(), i - x) : Bit(before.data(), i);
          ASSERT_EQ(Bit(row, i), want) << "bit " << i;
        }
      }
    }
  }
}

TEST_F(CopyBufferTest, UnsupportedDepthOrMismatchedBitmapCopiesNothing) {
  std::vector<uint8_t> src(64, 0xEE);
  struct Case {
    uint32_t bits;
    bool native;
    TQXPixelFormat fmt;
  };
  // Covers depths the copy does not handle (4, 32, 0) and supported depths paired with a
  // destination format other than the one FormatFor gives for that flag.
  for (const Case& c : {Case{4, true, qx8g}, Case{32, false, qx24RGB}, Case{0, false, qx24RGB},
                        Case{24, false, qx8g}, Case{8, true, qx24RGB}, Case{48, true, qx24RGB},
                        Case{1, false, qx24RGB}, Case{16, false, qx16g}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits into format " << int(c.fmt));
    TQXBitmap bmp(4, 2, c.fmt);
    TQXReceivedRect rect;
    // Two rows of stride 32 need exactly the 64 source bytes, so short memory cannot be why
    // nothing is copied.
    CopyFrom(bmp, rect, c.native, c.bits, Block(0, 0, 4, 2, 32, nullptr), src);
    EXPECT_TRUE(AllZero(bmp));
    EXPECT_TRUE(rect.IsEmpty());
  }
}

// ---------------------------------------------------------------------------
// Clipping to the bitmap and the received rectangle

TEST_F(CopyBufferTest, RowsBeyondTheBottomAreDropped) {
  TQXBitmap bmp(4, 10, qx8g);
  std::vector<uint8_t> src(4 * 6, 0x77);
  TQXReceivedRect rect;
  // The block starts at row 7 with 6 rows, but only rows 7, 8 and 9 exist in a 10-row bitmap.
  CopyFrom(bmp, rect, true, 8, Block(0, 7, 4, 6, 4, nullptr), src);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(bmp.ScanLine(y)[0], y >= 7 ? 0x77 : 0) << "row " << y;
  EXPECT_EQ(rect.Top, 7);
  EXPECT_EQ(rect.Bottom, 9);
}

TEST_F(CopyBufferTest, ColumnsBeyondTheRightEdgeAreDropped) {
  TQXBitmap bmp(6, 1, qx24RGB);
  std::vector<uint8_t> src(3 * 8, 0x42);
  TQXReceivedRect rect;
  // Eight pixels at column 4 in a 6-pixel bitmap: only pixels 4 and 5 fit, bytes 12 to 17.
  CopyFrom(bmp, rect, false, 24, Block(4, 0, 8, 1, 24, nullptr), src);
  const uint8_t* row = bmp.ScanLine(0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(row[i], 0);
  for (int i = 12; i < 18; ++i) EXPECT_EQ(row[i], 0x42);
  // Row padding beyond the 18 pixel bytes must not receive the clipped pixels.
  for (size_t i = 18; i < bmp.RowLen(); ++i) EXPECT_EQ(row[i], 0) << "padding byte " << i;
  EXPECT_EQ(rect.Right, 5);
}

TEST_F(CopyBufferTest, TwoHalvesMakeTheWholeRectangleAndCroppingRemovesTheUnreceivedRows) {
  TQXBitmap bmp(100, 120, qx8g);
  std::vector<uint8_t> src(100 * 50, 0x33);
  TQXReceivedRect rect;
  CopyFrom(bmp, rect, true, 8, Block(0, 0, 100, 50, 100, nullptr), src);
  // The same 50-row source fills rows 50 to 99; the rectangles join into 0..99 while rows 100 to
  // 119 stay unreceived.
  CopyFrom(bmp, rect, true, 8, Block(0, 50, 100, 50, 100, nullptr), src);
  EXPECT_EQ(rect.Left, 0);
  EXPECT_EQ(rect.Top, 0);
  EXPECT_EQ(rect.Right, 99);
  EXPECT_EQ(rect.Bottom, 99);

  TQXBitmap uncropped = bmp;
  // With cropping switched off, FixBitmapSize keeps the 120-row height and logs nothing.
  QXGlobalSettings().TwainCropBufferedTransferedImage = false;
  FixBitmapSize(&uncropped, rect, Recorder());
  EXPECT_EQ(uncropped.Width(), 100);
  EXPECT_EQ(uncropped.Height(), 120);
  EXPECT_TRUE(lines.empty());

  QXGlobalSettings().TwainCropBufferedTransferedImage = true;
  FixBitmapSize(&bmp, rect, Recorder());
  EXPECT_EQ(bmp.Width(), 100);
  EXPECT_EQ(bmp.Height(), 100);
  EXPECT_EQ(bmp.ScanLine(99)[99], 0x33);
  // The log line gives Left, Top, Right and Bottom of the rectangle the bitmap was cropped to.
  EXPECT_EQ(lines, std::vector<std::string>{"FixBitmapSize: 0 0 99 99"});
}

TEST_F(CopyBufferTest, CropKeepsThePixelsOfAnOffsetRectangle) {
  TQXBitmap bmp(10, 10, qx24RGB);
  std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  TQXReceivedRect rect;
  // A 2x2 block at (3, 4); cropping must move it to (0, 0) and not keep the top-left corner of the
  // bitmap.
  CopyFrom(bmp, rect, false, 24, Block(3, 4, 2, 2, 6, nullptr), src);
  FixBitmapSize(&bmp, rect, {});
  ASSERT_EQ(bmp.Width(), 2);
  ASSERT_EQ(bmp.Height(), 2);
  // The first source pixel's bytes 1, 2, 3 read back as 0x010203 and the last pixel's bytes 10,
  // 11, 12 as 0x0A0B0C.
  EXPECT_EQ(bmp.GetPixel(0, 0), 0x010203u);
  EXPECT_EQ(bmp.GetPixel(1, 1), 0x0A0B0Cu);
}

TEST_F(CopyBufferTest, FixBitmapSizeLeavesBitmapAloneWithoutAReceivedRectangle) {
  TQXBitmap bmp(8, 8, qx8g);
  // An empty rectangle leaves the bitmap as it is.
  FixBitmapSize(&bmp, TQXReceivedRect{}, Recorder());
  // A rectangle that never grew past column 0 or row 0 is not cropped.
  FixBitmapSize(&bmp, TQXReceivedRect{0, 0, 0, 5}, Recorder());
  FixBitmapSize(&bmp, TQXReceivedRect{0, 0, 5, 0}, Recorder());
  // A null bitmap with a valid rectangle is ignored and logs nothing.
  FixBitmapSize(nullptr, TQXReceivedRect{0, 0, 5, 5}, Recorder());
  EXPECT_EQ(bmp.Width(), 8);
  EXPECT_EQ(bmp.Height(), 8);
  EXPECT_TRUE(lines.empty());
}

// ---------------------------------------------------------------------------
// Handle and pointer blocks

TEST_F(CopyBufferTest, HandleBlockIsLockedForTheCopyAndUnlockedAfter) {
  qx::GlobalBlock mem(qx::GHND, 2 * 6);
  {
    // The guard's scope ends before the copy, so the lock count starts at 0 and the check below
    // sees only the copy's own lock and unlock.
    qx::GlobalLockGuard g(mem.get());
    const uint8_t px[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    std::memcpy(g.get(), px, sizeof px);
  }
  TQXBitmap bmp(2, 2, qx24RGB);
  TQXReceivedRect rect;
  auto b = Block(0, 0, 2, 2, 6, mem.get());
  b.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
  // Size 0 is passed; the handle's own allocation limits the read.
  CopyBuffer(bmp, rect, false, 24, true, b, 0, {});
  EXPECT_EQ(qx::GlobalLockCount(mem.get()), 0u);
  // Source bytes 10, 20, 30 read back as 0x0A141E.
  EXPECT_EQ(bmp.GetPixel(0, 0), 0x0A141Eu);
  EXPECT_EQ(bmp.GetPixel(1, 1), 0x646E78u);
  EXPECT_EQ(rect.Right, 1);
  EXPECT_EQ(rect.Bottom, 1);
}

TEST_F(CopyBufferTest, HandleThatCannotBeLockedCopiesNothing) {
  // Allocating and freeing at once leaves a handle that can no longer be locked.
  qx::HGLOBAL stale = qx::GlobalAlloc(qx::GHND, 64);
  qx::GlobalFree(stale);
  TQXBitmap bmp(4, 4, qx8g);
  TQXReceivedRect rect;
  CopyBuffer(bmp, rect, true, 8, true, Block(0, 0, 4, 4, 4, stale), 64, Recorder());
  EXPECT_TRUE(AllZero(bmp));
  EXPECT_TRUE(rect.IsEmpty());
  // Even with nothing copied, the usual three log lines appear and the last one reports Ok.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "CopyBuffer : Ok");
}

TEST_F(CopyBufferTest, HandleShorterThanTheBlockGivesOnlyTheRowsItHolds) {
  // Three rows of 8 bytes announced, the handle holds two and a half.
  qx::GlobalBlock mem(qx::GHND, 20);
  {
    qx::GlobalLockGuard g(mem.get());
    std::memset(g.get(), 0x99, 20);
  }
  TQXBitmap bmp(8, 4, qx8g);
  TQXReceivedRect rect;
  // 20 bytes hold rows 0 and 1 (16 bytes) but only 4 of row 2's 8, so row 2 is dropped; the 1 <<
  // 20 size does not extend the read past the handle.
  CopyBuffer(bmp, rect, true, 8, true, Block(0, 0, 8, 3, 8, mem.get()), 1 << 20, {});
  EXPECT_EQ(bmp.ScanLine(1)[7], 0x99);
  EXPECT_EQ(bmp.ScanLine(2)[0], 0);
  EXPECT_EQ(rect.Bottom, 1);
  EXPECT_EQ(qx::GlobalLockCount(mem.get()), 0u);
}

TEST_F(CopyBufferTest, ExceptionWhileCopyingIsLoggedPassedOnAndTheHandleUnlocked) {
  qx::GlobalBlock mem(qx::GHND, 16);
  TQXBitmap bmp(4, 4, qx8g);
  TQXReceivedRect rect;
  // Throws on the second log line, which starts with SrcH=, after recording it; the third line
  // starts with Exception, so the same callback records it without throwing again.
  QXTWLogProc log = [this](const std::string& s) {
    lines.push_back(s);
    // rfind with position 0 is a starts-with test.
    if (s.rfind("SrcH=", 0) == 0) throw std::runtime_error("log full");
  };
  EXPECT_THROW(CopyBuffer(bmp, rect, true, 8, true, Block(0, 0, 4, 4, 4, mem.get()), 0, log), std::runtime_error);
  EXPECT_EQ(qx::GlobalLockCount(mem.get()), 0u);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "Exception : \"log full\"");
}

TEST_F(CopyBufferTest, LogLinesDescribeTheBlockAndTheCopy) {
  TQXBitmap bmp(10, 4, qx24RGB);
  std::vector<uint8_t> src(3 * 6 * 2);
  TQXReceivedRect rect;
  // A 6x2 block at (7, 3) in a 10x4 bitmap fits 3 columns (7 to 9) and 1 row (3), which the
  // colrowCount 3x1 in the second line reflects.
  auto b = Block(7, 3, 6, 2, 18, src.data());
  b.BytesWritten = 36;
  CopyBuffer(bmp, rect, false, 24, false, b, src.size(), Recorder());
  char expected[200];
  // For pointer memory, SrcH and SrcPtr both print the vector's address, and NativPxFrmt is 0
  // because native is false.
  std::snprintf(expected, sizeof expected,
                "SrcH=%p SrcPtr=%p NativPxFrmt=0 DestPixFrmt=%u DestSize:10x4 colrowCount:3x1",
                static_cast<void*>(src.data()), static_cast<void*>(src.data()), unsigned{qx24RGB});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "CopyBuffer : Comp=0 BytesPerRow=18 Cols=6 Rows=2 XOff=7 YOff=3 BytesWrt=36 BitsPerPx=24");
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(lines[2], "CopyBuffer : Ok");
}

// ---------------------------------------------------------------------------
// Blocks whose description does not fit their memory or the bitmap

TEST_F(CopyBufferTest, ShortMemoryCopiesOnlyTheRowsThatFitIt) {
  TQXBitmap bmp(4, 8, qx24RGB);
  // 47 bytes hold three 12-byte rows and 11 bytes of a fourth, while BytesWritten claims all eight
  // rows.
  std::vector<uint8_t> src(12 * 3 + 11, 0x21);  // three rows and a partial one
  TQXReceivedRect rect;
  auto b = Block(0, 0, 4, 8, 12, nullptr);
  b.BytesWritten = 12 * 8;
  CopyFrom(bmp, rect, false, 24, b, src);
  EXPECT_EQ(bmp.ScanLine(2)[11], 0x21);
  EXPECT_EQ(bmp.ScanLine(3)[0], 0);
  EXPECT_EQ(rect.Bottom, 2);
}

TEST_F(CopyBufferTest, LastRowNeedsOnlyItsPixelsNotTheWholeStride) {
  // Rows padded to 8 bytes, the last one delivered without its padding.
  TQXBitmap bmp(5, 2, qx8g);
  // Row 0 takes bytes 0 to 7 and row 1 starts at 8; its 5 remaining bytes are exactly its 5
  // pixels, so it is copied without its padding.
  std::vector<uint8_t> src(8 + 5, 0x61);
  TQXReceivedRect rect;
  CopyFrom(bmp, rect, true, 8, Block(0, 0, 5, 2, 8, nullptr), src);
  EXPECT_EQ(bmp.ScanLine(1)[4], 0x61);
  EXPECT_EQ(rect.Bottom, 1);
}

TEST_F(CopyBufferTest, ColumnsBeyondTheRowStrideAreDropped) {
  // 10 columns of 3 bytes claimed in rows of 9 bytes: three pixels per row.
  TQXBitmap bmp(10, 2, qx24RGB);
  std::vector<uint8_t> src(18, 0x10);
  TQXReceivedRect rect;
  // A 9-byte stride holds three 3-byte pixels, so Right is 2 and the fourth pixel's first byte,
  // byte 9, stays zero.
  CopyFrom(bmp, rect, false, 24, Block(0, 0, 10, 2, 9, nullptr), src);
  EXPECT_EQ(bmp.ScanLine(1)[8], 0x10);
  EXPECT_EQ(bmp.ScanLine(1)[9], 0);
  EXPECT_EQ(rect.Right, 2);
  EXPECT_EQ(rect.Bottom, 1);

  // A zero stride holds no column at all.
  TQXReceivedRect none;
  // With stride 0 not even one pixel fits a row, so the rectangle stays empty.
  CopyFrom(bmp, none, false, 24, Block(0, 0, 10, 2, 0, nullptr), src);
  EXPECT_TRUE(none.IsEmpty());
}

TEST_F(CopyBufferTest, BytesWrittenLargerThanTheMemoryIsNotTrusted) {
  TQXBitmap bmp(4, 4, qx8g);
  std::vector<uint8_t> src(8, 0x44);
  TQXReceivedRect rect;
  auto b = Block(0, 0, 4, 4, 4, nullptr);
  // The claim of 0xFFFFFFFF bytes is ignored in favour of the 8-byte memory, which holds two
  // 4-byte rows.
  b.BytesWritten = 0xFFFFFFFF;
  CopyFrom(bmp, rect, true, 8, b, src);
  EXPECT_EQ(bmp.ScanLine(1)[3], 0x44);
  EXPECT_EQ(bmp.ScanLine(2)[0], 0);
  EXPECT_EQ(rect.Bottom, 1);
}

TEST_F(CopyBufferTest, OffsetsAtOrPastTheEdgesCopyNothingAndCannotEnlargeTheImage) {
  TQXBitmap bmp(50, 40, qx8g);
  std::vector<uint8_t> src(50 * 40, 0x0F);
  TQXReceivedRect rect;
  // A good block fills rows 0 to 19, giving a rectangle the lying blocks below must not change.
  CopyFrom(bmp, rect, true, 8, Block(0, 0, 50, 20, 50, nullptr), src);
  // Lying blocks after a good one: beyond the right edge, beyond the bottom,
  // and offsets near the top of the unsigned range with sizes that would
  // wrap a 32-bit sum.
  CopyFrom(bmp, rect, true, 8, Block(50, 0, 10, 10, 50, nullptr), src);
  CopyFrom(bmp, rect, true, 8, Block(0, 40, 50, 10, 50, nullptr), src);
  // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look like a block ending inside the
  // 50-pixel width.
  CopyFrom(bmp, rect, true, 8, Block(0xFFFFFFF0u, 0, 0x20, 5, 50, nullptr), src);
  CopyFrom(bmp, rect, true, 8, Block(0, 0xFFFFFFFFu, 50, 0xFFFFFFFFu, 50, nullptr), src);
  // 0x7FFFFFFF plus 2 passes the largest int, so signed end coordinates would overflow.
  CopyFrom(bmp, rect, true, 8, Block(0x7FFFFFFFu, 0x7FFFFFFFu, 2, 2, 50, nullptr), src);
  EXPECT_EQ(rect.Left, 0);
  EXPECT_EQ(rect.Top, 0);
  EXPECT_EQ(rect.Right, 49);
  EXPECT_EQ(rect.Bottom, 19);
  for (int y = 20; y < 40; ++y) ASSERT_EQ(bmp.ScanLine(y)[0], 0) << "row " << y;

  // Cropping to the rectangle gives 50x20, which shows no lying block stretched it.
  FixBitmapSize(&bmp, rect, {});
  EXPECT_EQ(bmp.Width(), 50);
  EXPECT_EQ(bmp.Height(), 20);
}

TEST_F(CopyBufferTest, HugeCountsAtSmallOffsetsAreClippedWithoutWrapping) {
  TQXBitmap bmp(8, 8, qx1g);
  std::vector<uint8_t> src(64, 0xFF);
  TQXReceivedRect rect;
  // Columns and stride near the top of the unsigned range: the bit count of
  // the stride and the row offsets need more than 32 bits.
  CopyFrom(bmp, rect, true, 1, Block(2, 3, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, nullptr), src);
  // One row fits the 64 bytes (the second would start at 4 GiB).
  EXPECT_EQ(bmp.ScanLine(3)[0], 0x3F);
  EXPECT_EQ(bmp.ScanLine(4)[0], 0);
  EXPECT_EQ(rect.Left, 2);
  EXPECT_EQ(rect.Top, 3);
  EXPECT_EQ(rect.Right, 7);
  EXPECT_EQ(rect.Bottom, 3);
}

TEST_F(CopyBufferTest, EmptyBitmapOrMissingMemoryCopiesNothing) {
  std::vector<uint8_t> src(64, 1);
  TQXReceivedRect rect;
  TQXBitmap empty;
  // An empty bitmap takes nothing and leaves the rectangle empty.
  CopyFrom(empty, rect, false, 24, Block(0, 0, 4, 4, 12, nullptr), src);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(rect.IsEmpty());

  TQXBitmap bmp(4, 4, qx24RGB);
  // Pointer memory that is null copies nothing, even with 48 bytes announced.
  CopyBuffer(bmp, rect, false, 24, false, Block(0, 0, 4, 4, 12, nullptr), 48, Recorder());
  src.resize(0);
  // An empty vector passes a zero size, so nothing can be read.
  CopyFrom(bmp, rect, false, 24, Block(0, 0, 4, 4, 12, nullptr), src);
  EXPECT_TRUE(AllZero(bmp));
  EXPECT_TRUE(rect.IsEmpty());
  // Only the call with Recorder logs, and it still ends with Ok.
  EXPECT_EQ(lines.back(), "CopyBuffer : Ok");
}

TEST_F(CopyBufferTest, ReceivedRectangleOnlyGrows) {
  TQXBitmap bmp(20, 20, qx8g);
  std::vector<uint8_t> src(400, 5);
  TQXReceivedRect rect;
  CopyFrom(bmp, rect, true, 8, Block(5, 5, 10, 10, 10, nullptr), src);
  // A block inside the rectangle leaves it as it is; the rectangle is the union of all received
  // blocks.
  CopyFrom(bmp, rect, true, 8, Block(8, 8, 2, 2, 2, nullptr), src);
  EXPECT_EQ(rect.Left, 5);
  EXPECT_EQ(rect.Top, 5);
  EXPECT_EQ(rect.Right, 14);
  EXPECT_EQ(rect.Bottom, 14);
  CopyFrom(bmp, rect, true, 8, Block(1, 2, 1, 1, 1, nullptr), src);
  // Two columns from 18 reach Right 19 and row 19 reaches Bottom 19, while the earlier block at
  // (1, 2) moved Left and Top.
  CopyFrom(bmp, rect, true, 8, Block(18, 19, 2, 1, 2, nullptr), src);
  EXPECT_EQ(rect.Left, 1);
  EXPECT_EQ(rect.Top, 2);
  EXPECT_EQ(rect.Right, 19);
  EXPECT_EQ(rect.Bottom, 19);
}

}  // namespace
