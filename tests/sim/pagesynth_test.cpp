/*
 * Tests the synthetic test chart that the simulated scanners return as page images. RenderTestPage
 * draws a whole page into a TQXBitmap from a PageRequest, which gives the size, resolution, pixel
 * format and page number. TestChart renders any clipped range of rows into a caller's buffer, with
 * a signed row stride and a choice of colour byte order. The checks sample the colour bars, grey
 * ramp and inch grid at known places and pin every byte with hashes. They also compare row ranges
 * with whole pages and cover invalid requests and the shared render-time counter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "devices/sim/pagesynth.h"
#include "tests/support/support.h"

namespace {

using qx::sim::PageRequest;
using qx::sim::RenderTestPage;

// Sizes a US Letter page, truncating to whole pixels: 50 dpi gives 425 x 550 and 37.5 dpi gives
// 318 x 412.
PageRequest Letter(TQXPixelFormat format, int page = 1, double dpi = 50) {
  PageRequest r;
  r.width = static_cast<int>(8.5 * dpi);
  r.height = static_cast<int>(11 * dpi);
  r.dpiX = r.dpiY = dpi;
  r.format = format;
  r.pageNumber = page;
  return r;
}

using qx::test::SamePixels;

// Expected colours of the red and blue bars for one pixel format: the grey formats read one grey
// value for each bar, and 1-bit reads both as black.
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

  // At 50 dpi barW = 425 / 8 = 53 and barY = 27, so the samples fall mid-bar at x = 26, 291, 344
  // and 397, in the first, sixth, seventh and eighth bars.
  const int barW = a.Width() / 8;
  const int barY = a.Height() * 5 / 100;
  EXPECT_EQ(a.GetPixel(barW / 2, barY), 0xFFFFFFu);            // white bar
  EXPECT_EQ(a.GetPixel(5 * barW + barW / 2, barY), c.red);      // red bar
  EXPECT_EQ(a.GetPixel(6 * barW + barW / 2, barY), c.blue);     // blue bar
  EXPECT_EQ(a.GetPixel(7 * barW + barW / 2, barY), 0x000000u);  // black bar

  // Row 88 crosses the ramp, which runs from black at the left edge to white at the right.
  const int rampY = a.Height() * 16 / 100;
  EXPECT_EQ(a.GetPixel(0, rampY), 0x000000u);
  EXPECT_EQ(a.GetPixel(a.Width() - 1, rampY), 0xFFFFFFu);

  ASSERT_TRUE(RenderTestPage(Letter(c.format, 7), b));
  EXPECT_TRUE(SamePixels(a, b));
  // Only the page number differs, yet the pixels must change.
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
  // Pixels 1 and 2 of ramp row 88, read as little-endian 16-bit samples from bytes 2-3 and 4-5.
  const uint16_t s1 = static_cast<uint16_t>(row[2] | row[3] << 8);
  const uint16_t s2 = static_cast<uint16_t>(row[4] | row[5] << 8);
  EXPECT_NE(s1, s2);
  EXPECT_NE(s1 & 0xFF, 0);
}

TEST(PageSynth, GridHasDarkLineEveryInch) {
  TQXBitmap bmp;
  const PageRequest r = Letter(qx24RGB, 1, 100);
  ASSERT_TRUE(RenderTestPage(r, bmp));
  // At 100 dpi the page is 850 x 1100, so y = 1088. There x = 100 and 200 lie on inch lines, 150
  // on the half-inch line and 160 on plain paper.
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
  // A zero width fails and leaves the bitmap empty.
  EXPECT_FALSE(RenderTestPage(r, bmp));
  EXPECT_TRUE(bmp.IsEmpty());
  r = Letter(qxNone);
  EXPECT_FALSE(RenderTestPage(r, bmp));
  r = Letter(qx8g);
  r.width = r.height = 1;
  r.dpiX = -3;
  r.dpiY = 0;
  r.pageNumber = 123456;
  // A 1 x 1 page with a negative and a zero resolution and a large page number still renders.
  EXPECT_TRUE(RenderTestPage(r, bmp));
  EXPECT_EQ(bmp.Width(), 1);
}

// The pixels of every format at a few sizes and resolutions, as FNV-1a
// hashes of the whole bitmap (padding included): the chart must not change
// under the tests that compare acquired pages with it.
TEST(PageSynth, PagesAreTheSameAsEver) {
  struct Case {
    PageRequest request;
    uint64_t hash;
  };
  auto req = [](int w, int h, double dx, double dy, TQXPixelFormat f, int page) {
    PageRequest r;
    r.width = w;
    r.height = h;
    r.dpiX = dx;
    r.dpiY = dy;
    r.format = f;
    r.pageNumber = page;
    return r;
  };
  // The cases cover odd widths, unequal and fractional resolutions, a 7 x 5 page and a 300 dpi
  // Letter page, each in all five formats. A changed hash means the chart's bytes changed for that
  // request.
  const Case cases[] = {
      {req(425, 550, 50, 50, qx1g, 7), 0x4c7a02c3f2ef3492ull},
      {req(425, 550, 50, 50, qx8g, 7), 0x46cfb96573d1b49bull},
      {req(425, 550, 50, 50, qx16g, 7), 0xba22ac39c12efe7bull},
      {req(425, 550, 50, 50, qx24RGB, 7), 0xfaa504a952de835bull},
      {req(425, 550, 50, 50, qx48RGB, 7), 0x69fbe6c8b944d2dfull},
      {req(300, 225, 150, 150, qx1g, 1), 0x94e4e55b918bd6d1ull},
      {req(300, 225, 150, 150, qx8g, 1), 0x5da95e770231f2c1ull},
      {req(300, 225, 150, 150, qx16g, 1), 0xa63d668144d200f8ull},
      {req(300, 225, 150, 150, qx24RGB, 1), 0x5344adec6be10b43ull},
      {req(300, 225, 150, 150, qx48RGB, 1), 0xa7ee8af595e8e98full},
      {req(1000, 700, 123.4, 77.7, qx1g, 42), 0x00c0dcb7d5db2ea8ull},
      {req(1000, 700, 123.4, 77.7, qx8g, 42), 0x2f1e98249c516de4ull},
      {req(1000, 700, 123.4, 77.7, qx16g, 42), 0xd088455f4748adf1ull},
      {req(1000, 700, 123.4, 77.7, qx24RGB, 42), 0xa08ee55f7568e2e6ull},
      {req(1000, 700, 123.4, 77.7, qx48RGB, 42), 0x7c79e8009c686f9dull},
      {req(7, 5, 300, 300, qx1g, 3), 0x8d40eb75f7f535ddull},
      {req(7, 5, 300, 300, qx8g, 3), 0x6ef30ed689c8b61bull},
      {req(7, 5, 300, 300, qx16g, 3), 0xf1dd780ae9e7aa72ull},
      {req(7, 5, 300, 300, qx24RGB, 3), 0x0940c5bf0f1cd00bull},
      {req(7, 5, 300, 300, qx48RGB, 3), 0x085ee201ecd6bc26ull},
      {req(2550, 3300, 300, 300, qx1g, 10), 0x36560a1f0954dd17ull},
      {req(2550, 3300, 300, 300, qx8g, 10), 0x96d5a422e2c1cd4bull},
      {req(2550, 3300, 300, 300, qx16g, 10), 0x822b9236a5ff59dbull},
      {req(2550, 3300, 300, 300, qx24RGB, 10), 0x0631ddea27c57d2bull},
      {req(2550, 3300, 300, 300, qx48RGB, 10), 0xc4504f0e486c0513ull},
      {req(851, 1100, 100, 100, qx1g, 1234), 0x6717910d291383d2ull},
      {req(851, 1100, 100, 100, qx8g, 1234), 0x0b6e86b1ed8ff8faull},
      {req(851, 1100, 100, 100, qx16g, 1234), 0x826491c1c7dd44d1ull},
      {req(851, 1100, 100, 100, qx24RGB, 1234), 0x70b35e1d3ae62a30ull},
      {req(851, 1100, 100, 100, qx48RGB, 1234), 0xad016e64586e83bdull},
  };
  for (const Case& c : cases) {
    const PageRequest& r = c.request;
    SCOPED_TRACE(testing::Message() << r.width << "x" << r.height << " at " << r.dpiX << "x" << r.dpiY
                                    << " format " << int(r.format) << " page " << r.pageNumber);
    TQXBitmap bmp;
    ASSERT_TRUE(RenderTestPage(r, bmp));
    // 64-bit FNV-1a: start from the offset basis, then for each byte XOR it in and multiply by the
    // FNV prime.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bmp.SizeInBytes(); ++i) h = (h ^ bmp.Bits()[i]) * 1099511628211ull;
    EXPECT_EQ(h, c.hash);
  }
}

// Any range of rows, top-down or bottom-up, in either colour order, is what
// the whole page holds there.
TEST(PageSynth, RowRangesMatchTheWholePageInEveryOrder) {
  for (TQXPixelFormat f : {qx1g, qx8g, qx16g, qx24RGB, qx48RGB}) {
    // 37.5 dpi gives a 318 x 412 page, whose width is not a multiple of 8 pixels, so partial bytes
    // and short last blocks get tested.
    for (const PageRequest& r : {Letter(f, 5, 50), Letter(f, 61, 37.5)}) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " dpi " << r.dpiX);
      TQXBitmap page;
      ASSERT_TRUE(RenderTestPage(r, page));
      const qx::sim::TestChart bgr(r);
      const qx::sim::TestChart rgb(r, qx::sim::ColourOrder::Rgb);
      ASSERT_TRUE(bgr.Valid());
      // RowBytes is the unpadded row size, rounded up to whole bytes: a 425-pixel 1-bit row is
      // (425 + 7) / 8 = 54 bytes. Only these n bytes of each padded scanline are compared.
      const size_t n = bgr.RowBytes();
      EXPECT_EQ(n, (static_cast<size_t>(r.width) * page.BitCount() + 7) / 8);
      EXPECT_EQ(rgb.RowBytes(), n);
      const int h = page.Height();

      // The page's bytes with each 24-bit pixel's first and third byte exchanged.
      std::vector<uint8_t> expectRgb(n * h);
      for (int y = 0; y < h; ++y) {
        uint8_t* d = expectRgb.data() + y * n;
        std::memcpy(d, page.ScanLine(y), n);
        // Only 24-bit RGB changes with colour order. For every other format, 48-bit RGB included,
        // both charts must give the page's own bytes.
        if (f == qx24RGB)
          for (size_t x = 0; x + 2 < n; x += 3) std::swap(d[x], d[x + 2]);
      }

      // Block h renders the page in one call, while 7 and 64 leave a short last block: 550 rows in
      // blocks of 64 end with 38.
      for (int block : {1, 7, 64, h}) {
        SCOPED_TRACE(testing::Message() << "block " << block);
        // The 0xEE fill makes any row that a call failed to write show up in the comparisons.
        std::vector<uint8_t> down(n * h, 0xEE), up(n * h, 0xEE), swapped(n * h, 0xEE);
        for (int y = 0; y < h; y += block) {
          const int rows = std::min(block, h - y);
          // Asking past the bottom is allowed, and the count returned is only the rows that exist,
          // min(block, h - y).
          ASSERT_EQ(bgr.RenderRows(y, y + block, down.data() + y * n, static_cast<ptrdiff_t>(n)), rows);
          // Bottom-up: row y is stored at row h - 1 - y.
          ASSERT_EQ(bgr.RenderRows(y, y + block, up.data() + (h - 1 - y) * n, -static_cast<ptrdiff_t>(n)), rows);
          ASSERT_EQ(rgb.RenderRows(y, y + block, swapped.data() + y * n, static_cast<ptrdiff_t>(n)), rows);
        }
        for (int y = 0; y < h; ++y) {
          ASSERT_EQ(std::memcmp(down.data() + y * n, page.ScanLine(y), n), 0) << "row " << y;
          ASSERT_EQ(std::memcmp(up.data() + (h - 1 - y) * n, page.ScanLine(y), n), 0) << "row " << y;
        }
        EXPECT_EQ(swapped, expectRgb);
      }
    }
  }
}

TEST(PageSynth, RowRangesAreClippedToThePage) {
  const qx::sim::TestChart chart(Letter(qx8g));
  std::vector<uint8_t> buf(chart.RowBytes() * 4, 0xEE);
  // Rows -2 .. 1: only rows 0 and 1 exist, written at the start.
  EXPECT_EQ(chart.RenderRows(-2, 2, buf.data(), static_cast<ptrdiff_t>(chart.RowBytes())), 2);
  // The buffer's third row keeps its 0xEE fill, so nothing was written for rows -2 and -1.
  EXPECT_EQ(buf[2 * chart.RowBytes()], 0xEE);
  // Starting at the last row, only one row exists, so the count is 1 whatever the stride.
  EXPECT_EQ(chart.RenderRows(chart.Height() - 1, chart.Height() + 5, buf.data(), 0), 1);
  EXPECT_EQ(chart.RenderRows(5, 5, buf.data(), 0), 0);
  // An empty range and a reversed range both render nothing.
  EXPECT_EQ(chart.RenderRows(9, 3, buf.data(), 0), 0);

  PageRequest bad = Letter(qx24RGB);
  bad.height = 0;
  const qx::sim::TestChart invalid(bad);
  // Zero height makes the chart invalid, and an invalid chart renders no rows.
  EXPECT_FALSE(invalid.Valid());
  EXPECT_EQ(invalid.RenderRows(0, 10, buf.data(), 0), 0);
  EXPECT_FALSE(qx::sim::TestChart(Letter(qxNone)).Valid());
}

TEST(PageSynth, CountsRenderTime) {
  // The render-time total builds up across renders, so it is reset first to keep earlier renders
  // out of the check.
  qx::sim::ResetRenderTime();
  EXPECT_EQ(qx::sim::RenderTimeNanoseconds(), 0u);
  TQXBitmap bmp;
  ASSERT_TRUE(RenderTestPage(Letter(qx24RGB), bmp));
  EXPECT_GT(qx::sim::RenderTimeNanoseconds(), 0u);
  qx::sim::ResetRenderTime();
  EXPECT_EQ(qx::sim::RenderTimeNanoseconds(), 0u);
}

}  // namespace
