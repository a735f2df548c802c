#include <gtest/gtest.h>

#include <cstring>

#include "devices/sim/pagesynth.h"

namespace {

using qx::sim::PageRequest;
using qx::sim::RenderTestPage;

PageRequest Letter(TQXPixelFormat format, int page = 1, double dpi = 50) {
  PageRequest r;
  r.width = static_cast<int>(8.5 * dpi);
  r.height = static_cast<int>(11 * dpi);
  r.dpiX = r.dpiY = dpi;
  r.format = format;
  r.pageNumber = page;
  return r;
}

bool SamePixels(const TQXBitmap& a, const TQXBitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.PixelFormat() == b.PixelFormat() &&
         a.SizeInBytes() == b.SizeInBytes() && std::memcmp(a.Bits(), b.Bits(), a.SizeInBytes()) == 0;
}

struct FormatCase {
  TQXPixelFormat format;
  TQXColor red;    // what GetPixel reads in the red bar
  TQXColor blue;   // and in the blue bar
};

class PageFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PageFormats, RendersBarsRampAndIsDeterministic) {
  const FormatCase c = GetParam();
  TQXBitmap a, b;
  ASSERT_TRUE(RenderTestPage(Letter(c.format, 7), a));
  EXPECT_EQ(a.PixelFormat(), c.format);
  EXPECT_EQ(a.Width(), 425);
  EXPECT_EQ(a.Height(), 550);

  const int barW = a.Width() / 8;
  const int barY = a.Height() * 5 / 100;
  EXPECT_EQ(a.GetPixel(barW / 2, barY), 0xFFFFFFu);            // white bar
  EXPECT_EQ(a.GetPixel(5 * barW + barW / 2, barY), c.red);      // red bar
  EXPECT_EQ(a.GetPixel(6 * barW + barW / 2, barY), c.blue);     // blue bar
  EXPECT_EQ(a.GetPixel(7 * barW + barW / 2, barY), 0x000000u);  // black bar

  const int rampY = a.Height() * 16 / 100;
  EXPECT_EQ(a.GetPixel(0, rampY), 0x000000u);
  EXPECT_EQ(a.GetPixel(a.Width() - 1, rampY), 0xFFFFFFu);

  ASSERT_TRUE(RenderTestPage(Letter(c.format, 7), b));
  EXPECT_TRUE(SamePixels(a, b));
  ASSERT_TRUE(RenderTestPage(Letter(c.format, 8), b));
  EXPECT_FALSE(SamePixels(a, b)) << "the page number must show in the pixels";
}

INSTANTIATE_TEST_SUITE_P(
    AllFormats, PageFormats,
    ::testing::Values(FormatCase{qx1g, 0x000000, 0x000000}, FormatCase{qx8g, 0x4C4C4C, 0x1D1D1D},
                      FormatCase{qx16g, 0x4C4C4C, 0x1D1D1D}, FormatCase{qx24RGB, 0xFF0000, 0x0000FF},
                      FormatCase{qx48RGB, 0xFF0000, 0x0000FF}));

TEST(PageSynth, SixteenBitRampKeepsLowBits) {
  TQXBitmap g;
  ASSERT_TRUE(RenderTestPage(Letter(qx16g), g));
  // Neighbouring ramp pixels differ in the low byte although their high
  // bytes may be equal: the 16-bit output is not 8-bit data widened.
  const uint8_t* row = g.ScanLine(g.Height() * 16 / 100);
  const uint16_t s1 = static_cast<uint16_t>(row[2] | row[3] << 8);
  const uint16_t s2 = static_cast<uint16_t>(row[4] | row[5] << 8);
  EXPECT_NE(s1, s2);
  EXPECT_NE(s1 & 0xFF, 0);
}

TEST(PageSynth, GridHasDarkLineEveryInch) {
  TQXBitmap bmp;
  const PageRequest r = Letter(qx24RGB, 1, 100);
  ASSERT_TRUE(RenderTestPage(r, bmp));
  const int y = bmp.Height() - 12;  // near the bottom, between grid rows
  EXPECT_EQ(bmp.GetPixel(100, y), 0x000000u);  // one inch
  EXPECT_EQ(bmp.GetPixel(200, y), 0x000000u);  // two inches
  EXPECT_EQ(bmp.GetPixel(150, y), 0xC0C0C0u);  // half inch: light line
  EXPECT_EQ(bmp.GetPixel(160, y), 0xFFFFFFu);  // paper
}

TEST(PageSynth, RefusesInvalidRequestsAndSurvivesTinyPages) {
  TQXBitmap bmp;
  PageRequest r = Letter(qx24RGB);
  r.width = 0;
  EXPECT_FALSE(RenderTestPage(r, bmp));
  EXPECT_TRUE(bmp.IsEmpty());
  r = Letter(qxNone);
  EXPECT_FALSE(RenderTestPage(r, bmp));
  r = Letter(qx8g);
  r.width = r.height = 1;
  r.dpiX = -3;
  r.dpiY = 0;
  r.pageNumber = 123456;
  EXPECT_TRUE(RenderTestPage(r, bmp));
  EXPECT_EQ(bmp.Width(), 1);
}

TEST(PageSynth, CountsRenderTime) {
  qx::sim::ResetRenderTime();
  EXPECT_EQ(qx::sim::RenderTimeNanoseconds(), 0u);
  TQXBitmap bmp;
  ASSERT_TRUE(RenderTestPage(Letter(qx24RGB), bmp));
  EXPECT_GT(qx::sim::RenderTimeNanoseconds(), 0u);
  qx::sim::ResetRenderTime();
  EXPECT_EQ(qx::sim::RenderTimeNanoseconds(), 0u);
}

}  // namespace
