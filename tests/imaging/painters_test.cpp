/*
 * Tests the built-in pictures: the device icons and their image list, the two-part button glyph
 * strips that QXGlyphPart cuts, the paper and metal textures, and tiling with QXTileBitmap. Pixels
 * are read as TQXColor through GetPixel, and QXTransparentColor marks the background of icons and
 * glyphs. CountPixels and Pixels flatten a bitmap so it can be counted or compared whole, either
 * in a std::set or with ==.
 */
#include "imaging/painters.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

int CountPixels(const TQXBitmap& bmp, TQXColor c) {
  int n = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x)
      if (bmp.GetPixel(x, y) == c) ++n;
  return n;
}

// Pixels are listed row by row from the top, so equal vectors mean the same colours in the same
// order.
std::vector<TQXColor> Pixels(const TQXBitmap& bmp) {
  std::vector<TQXColor> v;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) v.push_back(bmp.GetPixel(x, y));
  return v;
}

TEST(Painters, DeviceIconsAreDistinctKeyedPictures) {
  // A set drops duplicate pixel vectors, so ending with 4 entries shows that the four icons all
  // differ.
  std::set<std::vector<TQXColor>> seen;
  for (TQXDeviceIcon icon : {qxdiScanner, qxdiCamera, qxdiDrive, qxdiDevice}) {
    const TQXBitmap bmp = QXDeviceIcon(icon);
    ASSERT_EQ(bmp.Width(), 16);
    ASSERT_EQ(bmp.Height(), 16);
    EXPECT_EQ(bmp.PixelFormat(), qx24RGB);
    // The bottom-left pixel is background, and the picture covers a good
    // part of the square without filling it.
    EXPECT_EQ(bmp.GetPixel(0, 15), QXTransparentColor) << int(icon);
    const int keyed = CountPixels(bmp, QXTransparentColor);
    EXPECT_GT(keyed, 10) << int(icon);
    // Of the 256 pixels, more than 10 are background and fewer than 196 are, so at least 60 belong
    // to the picture.
    EXPECT_LT(keyed, 256 - 60) << int(icon);
    seen.insert(Pixels(bmp));
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Painters, DeviceImageListHoldsTheIconsInOrderWithTransparency) {
  const qx::ImageList list = QXDeviceImageList();
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Width(), 16);
  EXPECT_EQ(list.Height(), 16);
  const TQXDeviceIcon order[] = {qxdiScanner, qxdiCamera, qxdiDrive, qxdiDevice};
  for (int i = 0; i < 4; ++i) {
    const TQXBitmap bmp = QXDeviceIcon(order[i]);
    const qx::CanvasImage* img = list.Image(i);
    ASSERT_NE(img, nullptr);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TQXColor c = bmp.GetPixel(x, y);
        const uint32_t p = img->Pixel(x, y);
        // In the list, background pixels become fully transparent (alpha byte 0), and every other
        // pixel keeps its colour with alpha 0xFF; e.g. 0x336699 becomes 0xFF336699.
        if (c == QXTransparentColor)
          EXPECT_EQ(p >> 24, 0u);
        else
          EXPECT_EQ(p, 0xFF000000u | c);
      }
  }
}

TEST(Painters, ButtonGlyphsHaveANormalAndAGreyDisabledHalf) {
  for (TQXButtonGlyph g : {qxbgOK, qxbgCancel}) {
    const TQXBitmap strip = QXButtonGlyph(g);
    ASSERT_EQ(strip.Width(), 32);
    ASSERT_EQ(strip.Height(), 16);
    // QXGlyphPart(strip, 2, i) returns part i of 2 equal parts, each 16 pixels of the 32-pixel
    // strip: part 0 is the normal glyph and part 1 the disabled one.
    const TQXBitmap normal = QXGlyphPart(strip, 2, 0);
    const TQXBitmap disabled = QXGlyphPart(strip, 2, 1);
    ASSERT_EQ(normal.Width(), 16);
    ASSERT_EQ(disabled.Width(), 16);
    EXPECT_EQ(normal.GetPixel(0, 15), QXTransparentColor);
    EXPECT_EQ(disabled.GetPixel(0, 15), QXTransparentColor);
    bool colouredNormal = false;
    int greyDisabled = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TQXColor n = normal.GetPixel(x, y), d = disabled.GetPixel(x, y);
        const int r = (n >> 16) & 0xFF, gr = (n >> 8) & 0xFF, b = n & 0xFF;
        // A normal pixel counts as coloured when its red, green and blue bytes are not all equal.
        if (n != QXTransparentColor && (r != gr || gr != b)) colouredNormal = true;
        if (d == QXTransparentColor) continue;
        // Disabled pixels are shades of grey only.
        EXPECT_EQ((d >> 16) & 0xFF, d & 0xFF);
        EXPECT_EQ((d >> 8) & 0xFF, d & 0xFF);
        ++greyDisabled;
      }
    EXPECT_TRUE(colouredNormal);
    EXPECT_GT(greyDisabled, 10);
  }
  EXPECT_NE(Pixels(QXButtonGlyph(qxbgOK)), Pixels(QXButtonGlyph(qxbgCancel)));
}

TEST(Painters, GlyphPartOutOfRangeIsEmpty) {
  const TQXBitmap strip = QXButtonGlyph(qxbgOK);
  // Index 2 is past the last of 2 parts, -1 is before the first, a count of 0 gives no parts, and
  // an empty strip has nothing to cut; each case must give an empty bitmap.
  EXPECT_TRUE(QXGlyphPart(strip, 2, 2).IsEmpty());
  EXPECT_TRUE(QXGlyphPart(strip, 2, -1).IsEmpty());
  EXPECT_TRUE(QXGlyphPart(strip, 0, 0).IsEmpty());
  EXPECT_TRUE(QXGlyphPart(TQXBitmap(), 2, 0).IsEmpty());
}

TEST(Painters, TexturesFillTheRequestedSizeWithVariedPixels) {
  using PaintFn = void (*)(TQXBitmap&, int, int);
  for (PaintFn paint : {PaintFn{QXPaintPaper}, PaintFn{QXPaintMetal}}) {
    TQXBitmap bmp;
    paint(bmp, 314, 266);
    ASSERT_EQ(bmp.Width(), 314);
    ASSERT_EQ(bmp.Height(), 266);
    EXPECT_EQ(bmp.PixelFormat(), qx24RGB);
    std::set<TQXColor> colours;
    long long sum = 0;
    for (TQXColor c : Pixels(bmp)) {
      colours.insert(c);
      // Only the green byte goes into the brightness mean.
      sum += (c >> 8) & 0xFF;
    }
    EXPECT_GT(colours.size(), 20u);  // a texture, not a flat fill
    const double meanGreen = double(sum) / (314.0 * 266.0);
    EXPECT_GT(meanGreen, 150.0);  // light enough to write black text on
    // A new paint replaces the old picture; a size <= 0 empties it.
    paint(bmp, 0, 10);
    EXPECT_TRUE(bmp.IsEmpty());
  }
}

TEST(Painters, PaperIsAFunctionOfPositionSoLargerPaintsExtendSmallerOnes) {
  TQXBitmap small, large;
  QXPaintPaper(small, 40, 30);
  QXPaintPaper(large, 400, 300);
  // Paper depends only on position, so the small paint must match the top-left corner of the large
  // one pixel for pixel.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(small.GetPixel(x, y), large.GetPixel(x, y));
}

TEST(Painters, MetalIsLighterAtTheTop) {
  TQXBitmap bmp;
  QXPaintMetal(bmp, 64, 200);
  auto rowMean = [&](int y) {
    long long s = 0;
    for (int x = 0; x < 64; ++x) s += bmp.GetPixel(x, y) & 0xFF;
    return double(s) / 64;
  };
  // Compares the blue bytes (& 0xFF) of the first and last rows; the top row must be more than 10
  // levels brighter.
  EXPECT_GT(rowMean(0), rowMean(199) + 10);
}

TEST(Painters, TilingRepeatsTheTileFromTheTopLeft) {
  TQXBitmap tile(3, 2, qx24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) tile.SetPixel(x, y, 0x102030u * (y * 3 + x + 1));
  TQXBitmap dest(10, 7, qx24RGB);
  ASSERT_TRUE(QXTileBitmap(dest, tile));
  EXPECT_EQ(dest.Width(), 10);
  EXPECT_EQ(dest.Height(), 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(dest.GetPixel(x, y), tile.GetPixel(x % 3, y % 2));
}

TEST(Painters, TilingConvertsOtherPixelFormats) {
  TQXBitmap tile(2, 2, qx8g);
  tile.SetPixel(0, 0, 0x000000);
  tile.SetPixel(1, 0, 0xFFFFFF);
  tile.SetPixel(0, 1, 0x808080);
  tile.SetPixel(1, 1, 0x404040);
  TQXBitmap dest(5, 5, qx24RGB);
  // An 8-bit grey tile in a 24-bit destination. dest (3, 3) maps to tile (1, 1) with period 2,
  // whose grey comes out as 0x404040 with equal red, green and blue.
  ASSERT_TRUE(QXTileBitmap(dest, tile));
  EXPECT_EQ(dest.PixelFormat(), qx24RGB);
  EXPECT_EQ(dest.GetPixel(3, 0), 0xFFFFFFu);
  EXPECT_EQ(dest.GetPixel(4, 3), 0x808080u);
  EXPECT_EQ(dest.GetPixel(3, 3), 0x404040u);
}

TEST(Painters, TilingWithAnEmptyTileOrDestinationChangesNothing) {
  TQXBitmap dest(4, 4, qx24RGB);
  dest.Fill(0x123456);
  // Both calls return false and leave their bitmap as it was.
  EXPECT_FALSE(QXTileBitmap(dest, TQXBitmap()));
  EXPECT_EQ(dest.GetPixel(3, 3), 0x123456u);
  TQXBitmap empty;
  EXPECT_FALSE(QXTileBitmap(empty, dest));
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
