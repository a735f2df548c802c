/*
 * Tests QXAdjustDPI, which evens out unequal horizontal and vertical resolution by scaling the
 * lower-resolution axis up to the higher one. It returns the source pointer when there is nothing
 * to do or the result would be too large, and otherwise a new heap bitmap that the Adjusted helper
 * frees. On success it sets both dpi values to the higher one and writes the new Width and Height
 * into the params, and on refusal it leaves them alone. The filtered flag picks interpolation over
 * pixel repetition.
 */
#include <gtest/gtest.h>

#include <memory>

#include "imaging/dpi.h"
#include "testutil.h"

namespace {

// Frees the result of QXAdjustDPI when it is a new bitmap.
struct Adjusted {
  TQXBitmap* source;
  TQXBitmap* result;
  ~Adjusted() {
    // Sources are stack bitmaps, so only a distinct result may be deleted; deleting `source` would
    // free stack memory.
    if (result != source) delete result;
  }
};

TEST(AdjustDPI, ReturnsTheSameBitmapWhenNothingIsToChange) {
  struct Case {
    const char* name;
    int dpiX, dpiY;
    bool empty;
  };
  // Unequal dpi with either axis zero or negative counts as unknown, and an empty image has
  // nothing to scale; each is returned as is.
  const Case cases[] = {
      {"equal", 300, 300, false},   {"x zero", 0, 300, false},      {"y zero", 300, 0, false},
      {"x negative", -1, 300, false}, {"y negative", 200, -100, false}, {"empty image", 100, 200, true},
  };
  for (bool filtered : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (filtered ? " filtered" : ""));
      TQXBitmap b;
      if (!c.empty) b.Allocate(7, 5, qx24RGB);
      TIOParams p;
      p.DpiX = c.dpiX;
      p.DpiY = c.dpiY;
      p.Width = 7;
      p.Height = 5;
      // Destroyed at the end of each iteration, so each new bitmap lives only for its case.
      Adjusted a{&b, QXAdjustDPI(&b, p, filtered)};
      EXPECT_EQ(a.result, &b);
      EXPECT_EQ(p.DpiX, c.dpiX);
      EXPECT_EQ(p.DpiY, c.dpiY);
      EXPECT_EQ(p.Width, 7);
      EXPECT_EQ(b.Width(), c.empty ? 0 : 7);
    }
  }
}

TEST(AdjustDPI, ScalesTheLowerResolutionAxisUp) {
  struct Case {
    int w, h, dpiX, dpiY, newW, newH;
  };
  const Case cases[] = {
      {100, 100, 100, 200, 200, 100},  // horizontal resolution lower: wider
      {10, 10, 300, 150, 10, 20},      // vertical resolution lower: taller
      {3, 7, 200, 300, 5, 7},          // 4.5 rounds to 5
      {1, 1, 75, 600, 8, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.dpiX << "x" << c.dpiY);
    TQXBitmap b(c.w, c.h, qx24RGB);
    TIOParams p;
    p.DpiX = c.dpiX;
    p.DpiY = c.dpiY;
    p.OriginalWidth = c.w;
    Adjusted a{&b, QXAdjustDPI(&b, p, false)};
    ASSERT_NE(a.result, &b);
    EXPECT_EQ(a.result->Width(), c.newW);
    EXPECT_EQ(a.result->Height(), c.newH);
    EXPECT_EQ(a.result->PixelFormat(), qx24RGB);
    EXPECT_EQ(p.DpiX, std::max(c.dpiX, c.dpiY));
    EXPECT_EQ(p.DpiY, p.DpiX);
    EXPECT_EQ(p.Width, c.newW);
    EXPECT_EQ(p.Height, c.newH);
    // OriginalWidth is not touched by the adjustment.
    EXPECT_EQ(p.OriginalWidth, c.w);
    EXPECT_EQ(b.Width(), c.w);  // the source is left alone
  }
}

TEST(AdjustDPI, NearestNeighbourRepeatsPixelsInEveryFormat) {
  for (TQXPixelFormat f : {qx1g, qx8g, qx16g, qx24RGB, qx48RGB}) {
    SCOPED_TRACE(int(f));
    TQXBitmap b(9, 4, f);
    qxtest::FillNoise(b, 11);
    TIOParams p;
    p.DpiX = 100;
    p.DpiY = 200;
    Adjusted a{&b, QXAdjustDPI(&b, p, false)};
    ASSERT_EQ(a.result->Width(), 18);
    ASSERT_EQ(a.result->PixelFormat(), f);
    // Zero for 1-bit and 1 for 8-bit, so the byte check below runs only for the 16, 24 and 48-bit
    // formats.
    const size_t bpp = static_cast<size_t>(b.BitCount() / 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 18; ++x) {
        // The factor is exactly 2, so destination x repeats source x / 2.
        ASSERT_EQ(a.result->GetPixel(x, y), b.GetPixel(x / 2, y)) << x << "," << y;
        if (bpp > 1) {  // every byte, not only the high ones
          ASSERT_TRUE(std::equal(a.result->ScanLine(y) + x * bpp, a.result->ScanLine(y) + (x + 1) * bpp,
                                 b.ScanLine(y) + (x / 2) * bpp));
        }
      }
  }
}

TEST(AdjustDPI, FilteredInterpolatesBetweenNeighbours) {
  TQXBitmap b(2, 1, qx8g);
  b.ScanLine(0)[0] = 0;
  b.ScanLine(0)[1] = 200;
  TIOParams p;
  p.DpiX = 150;
  p.DpiY = 300;
  Adjusted a{&b, QXAdjustDPI(&b, p, true)};
  ASSERT_EQ(a.result->Width(), 4);
  const uint8_t* r = a.result->ScanLine(0);
  EXPECT_EQ(r[0], 0);
  // The expected values match sampling at (x + 0.5) / 2 - 0.5 clamped to the edges: -0.25, 0.25,
  // 0.75 and 1.25 give 0, 50, 150 and 200.
  EXPECT_EQ(r[1], 50);
  EXPECT_EQ(r[2], 150);
  EXPECT_EQ(r[3], 200);

  // The same along the vertical axis, in 16-bit samples and in colour.
  TQXBitmap c(1, 2, qx48RGB);
  for (int i = 0; i < 6; ++i) c.ScanLine(1)[i] = 0xFF;  // white below black
  TIOParams q;
  q.DpiX = 400;
  q.DpiY = 200;
  Adjusted d{&c, QXAdjustDPI(&c, q, true)};
  ASSERT_EQ(d.result->Height(), 4);
  const auto sample = [&](int y) {
    const uint8_t* s = d.result->ScanLine(y);
    // The first channel's 16-bit sample, stored little-endian.
    return s[0] | (s[1] << 8);
  };
  EXPECT_EQ(sample(0), 0);
  // 65535 / 4 is 16383.75 and 65535 * 3 / 4 is 49151.25.
  EXPECT_EQ(sample(1), 16384);  // a quarter of 65535, rounded
  EXPECT_EQ(sample(2), 49151);
  EXPECT_EQ(sample(3), 65535);
}

TEST(AdjustDPI, FilteredOneBitImagesStayOneBit) {
  TQXBitmap b(5, 3, qx1g);
  qxtest::FillNoise(b, 5);
  TIOParams p;
  p.DpiX = 200;
  p.DpiY = 100;
  Adjusted a{&b, QXAdjustDPI(&b, p, true)};
  ASSERT_EQ(a.result->PixelFormat(), qx1g);
  ASSERT_EQ(a.result->Height(), 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(a.result->GetPixel(x, y), b.GetPixel(x, y / 2));
}

TEST(AdjustDPI, ResultTooLargeLeavesEverythingAlone) {
  TQXBitmap b(60000, 1, qx48RGB);
  // 6 * 10^9 pixels wide (beyond a 32-bit width), and 1.8 * 10^9 pixels
  // wide (a width, but beyond the buffer limit).
  for (int dpiY : {100000, 30000}) {
    TIOParams p;
    p.DpiX = 1;
    p.DpiY = dpiY;
    Adjusted a{&b, QXAdjustDPI(&b, p, false)};
    EXPECT_EQ(a.result, &b);
    EXPECT_EQ(p.DpiX, 1);
    // Width stays at its default of 0, showing the params were not written.
    EXPECT_EQ(p.Width, 0);
  }
}

}  // namespace
