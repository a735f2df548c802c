// The page synthesiser of the virtual devices: renders a test chart into a
// bitmap of any size, resolution and pixel format.
//
// The chart, from the top: a band of eight colour bars (white, yellow, cyan,
// green, magenta, red, blue, black), a grey ramp from black on the left to
// white on the right, then a white area with a grid (a dark line every inch,
// a light line every quarter inch), rulers along its top and left edges
// (ticks every eighth of an inch, the inch numbers on the top ruler) and the
// page number in large seven-segment digits in its middle.
//
// Rendering is deterministic: the same request gives the same pixels, so a
// test can render a page again and compare bytes.
//
// A TestChart renders any range of rows straight into a caller's memory, in
// the byte order the caller asks for, so that a source can stream a page
// block by block without holding it whole; RenderTestPage renders the whole
// page into a bitmap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"

namespace qx::sim {

struct PageRequest {
  int width = 0;   // pixels
  int height = 0;  // pixels
  double dpiX = 300.0;
  double dpiY = 300.0;
  TQXPixelFormat format = qx24RGB;
  int pageNumber = 1;
};

// Byte order of the samples of a 24-bit colour row: B, G, R as TQXBitmap
// and DIBs keep them, or R, G, B as TWAIN sends them. Other formats have one
// layout (48-bit: R, G, B little-endian 16-bit samples).
enum class ColourOrder : uint8_t { Bgr, Rgb };

class TestChart {
 public:
  // Invalid (Valid() false) when the size or the format is invalid; a
  // resolution <= 0 counts as 100 dpi.
  explicit TestChart(const PageRequest& request, ColourOrder order = ColourOrder::Bgr);

  bool Valid() const { return valid_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Bytes written per row: the pixel bytes, without padding (the unused
  // low bits of the last byte of a 1-bit row are zero).
  size_t RowBytes() const { return rowBytes_; }

  // Writes rows [y0, y1), clipped to the page: row y at dst + (y - y0) *
  // stride. A negative stride writes upwards from dst (a bottom-up DIB
  // passes its row of y0 and minus its stride). Returns the rows written.
  int RenderRows(int y0, int y1, uint8_t* dst, ptrdiff_t stride) const;

 private:
  struct Band {
    int y1;             // first row after the band
    uint32_t pattern;   // index of the band's row in patterns_
  };

  bool valid_ = false;
  int width_ = 0;
  int height_ = 0;
  size_t rowBytes_ = 0;
  // The chart is made of horizontal bands whose rows are all alike; each
  // band's row is rendered once (identical rows shared).
  std::vector<Band> bands_;
  std::vector<uint8_t> patterns_;  // rowBytes_ per pattern
};

// Renders the chart into `out` (allocated to the request's size and format).
// False, with `out` freed, when the size or the format is invalid or too
// large to allocate; a resolution <= 0 counts as 100 dpi.
bool RenderTestPage(const PageRequest& request, TQXBitmap& out);

// Time spent inside RenderTestPage since the last reset, in nanoseconds,
// summed over all threads (for benchmarks).
uint64_t RenderTimeNanoseconds();
void ResetRenderTime();

}  // namespace qx::sim
