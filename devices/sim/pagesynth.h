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
#pragma once
#include <cstdint>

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

// Renders the chart into `out` (allocated to the request's size and format).
// False, with `out` freed, when the size or the format is invalid or too
// large to allocate; a resolution <= 0 counts as 100 dpi.
bool RenderTestPage(const PageRequest& request, TQXBitmap& out);

// Time spent inside RenderTestPage since the last reset, in nanoseconds,
// summed over all threads (for benchmarks).
uint64_t RenderTimeNanoseconds();
void ResetRenderTime();

}  // namespace qx::sim
