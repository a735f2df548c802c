#include "devices/sim/pagesynth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qx::sim {
namespace {

std::atomic<uint64_t> g_renderNs{0};

struct Rgb16 {
  uint16_t r, g, b;
};

constexpr Rgb16 kWhite{0xFFFF, 0xFFFF, 0xFFFF};
constexpr Rgb16 kBlack{0, 0, 0};
constexpr Rgb16 kLightGrey{0xC000, 0xC000, 0xC000};

constexpr Rgb16 kBars[8] = {
    {0xFFFF, 0xFFFF, 0xFFFF},  // white
    {0xFFFF, 0xFFFF, 0x0000},  // yellow
    {0x0000, 0xFFFF, 0xFFFF},  // cyan
    {0x0000, 0xFFFF, 0x0000},  // green
    {0xFFFF, 0x0000, 0xFFFF},  // magenta
    {0xFFFF, 0x0000, 0x0000},  // red
    {0x0000, 0x0000, 0xFFFF},  // blue
    {0x0000, 0x0000, 0x0000},  // black
};

// A filled rectangle [x0, x1) x [y0, y1) painted over the background.
struct Rect {
  int x0, y0, x1, y1;
  Rgb16 color;
};

// Segments a..g of a seven-segment digit, bit 0 = a.
constexpr uint8_t kSegments[10] = {
    0x3F,  // 0: a b c d e f
    0x06,  // 1: b c
    0x5B,  // 2: a b d e g
    0x4F,  // 3: a b c d g
    0x66,  // 4: b c f g
    0x6D,  // 5: a c d f g
    0x7D,  // 6: a c d e f g
    0x07,  // 7: a b c
    0x7F,  // 8: all
    0x6F,  // 9: a b c d f g
};

// Adds the segments of `text` (digits only) with the top left corner at
// (x, y) and digit height h.
void AddDigits(std::vector<Rect>& rects, const std::string& text, int x, int y, int h, Rgb16 color) {
  const int w = std::max(1, h / 2);
  const int t = std::max(1, h / 8);
  const int half = h / 2;
  for (char ch : text) {
    if (ch < '0' || ch > '9') continue;
    const uint8_t seg = kSegments[ch - '0'];
    const Rect parts[7] = {
        {x, y, x + w, y + t, color},                                  // a
        {x + w - t, y, x + w, y + half, color},                       // b
        {x + w - t, y + half, x + w, y + h, color},                   // c
        {x, y + h - t, x + w, y + h, color},                          // d
        {x, y + half, x + t, y + h, color},                           // e
        {x, y, x + t, y + half, color},                               // f
        {x, half + y - t / 2, x + w, half + y - t / 2 + t, color},    // g
    };
    for (int i = 0; i < 7; ++i)
      if (seg & (1u << i)) rects.push_back(parts[i]);
    x += w + std::max(1, h / 4);
  }
}

int DigitsWidth(const std::string& text, int h) {
  const int n = static_cast<int>(text.size());
  if (n == 0) return 0;
  return n * std::max(1, h / 2) + (n - 1) * std::max(1, h / 4);
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

// Everything drawn over the white grid area, in painting order.
std::vector<Rect> BuildOverlay(int width, int height, int gridTop, double dpiX, double dpiY,
                               int pageNumber) {
  std::vector<Rect> rects;
  const int gridHeight = height - gridTop;
  if (gridHeight <= 0) return rects;

  const int darkX = std::max(1, Round(dpiX / 100.0));
  const int darkY = std::max(1, Round(dpiY / 100.0));

  // Grid: light lines every quarter inch, dark lines every inch.
  for (int k = 1;; ++k) {
    const int x = Round(k * dpiX / 4.0);
    if (x >= width) break;
    if (k % 4 != 0) rects.push_back({x, gridTop, x + 1, height, kLightGrey});
  }
  for (int k = 1;; ++k) {
    const int y = gridTop + Round(k * dpiY / 4.0);
    if (y >= height) break;
    if (k % 4 != 0) rects.push_back({0, y, width, y + 1, kLightGrey});
  }
  for (int k = 1;; ++k) {
    const int x = Round(k * dpiX);
    if (x >= width) break;
    rects.push_back({x, gridTop, x + darkX, height, kBlack});
  }
  for (int k = 1;; ++k) {
    const int y = gridTop + Round(k * dpiY);
    if (y >= height) break;
    rects.push_back({0, y, width, y + darkY, kBlack});
  }

  // Rulers: ticks every eighth of an inch, longer at halves and inches.
  auto tickLength = [](int k, double dpi) {
    if (k % 8 == 0) return std::max(1, Round(dpi * 0.25));
    if (k % 4 == 0) return std::max(1, Round(dpi * 0.15));
    if (k % 2 == 0) return std::max(1, Round(dpi * 0.10));
    return std::max(1, Round(dpi * 0.05));
  };
  for (int k = 1;; ++k) {
    const int x = Round(k * dpiX / 8.0);
    if (x >= width) break;
    rects.push_back({x, gridTop, x + 1, gridTop + tickLength(k, dpiY), kBlack});
  }
  for (int k = 1;; ++k) {
    const int y = gridTop + Round(k * dpiY / 8.0);
    if (y >= height) break;
    rects.push_back({0, y, tickLength(k, dpiX), y + 1, kBlack});
  }
  // Inch numbers beside the inch ticks of the top ruler.
  const int labelHeight = std::max(3, Round(dpiY * 0.12));
  for (int k = 1;; ++k) {
    const int x = Round(k * dpiX);
    if (x >= width) break;
    AddDigits(rects, std::to_string(k), x + std::max(2, Round(dpiX * 0.04)),
              gridTop + tickLength(k * 8, dpiY) - labelHeight, labelHeight, kBlack);
  }

  // The page number, centred, at most 40 % of the grid area high and 80 %
  // of the page wide.
  const std::string number = std::to_string(std::max(0, pageNumber));
  int h = std::max(5, gridHeight * 2 / 5);
  while (h > 5 && DigitsWidth(number, h) > width * 4 / 5) h = h * 9 / 10;
  const int x = (width - DigitsWidth(number, h)) / 2;
  const int y = gridTop + (gridHeight - h) / 2;
  AddDigits(rects, number, x, y, h, kBlack);
  return rects;
}

// Luminance of a 16-bit colour, 16-bit (integer weights summing to 65536).
inline uint32_t Luma16(const Rgb16& c) {
  return (19595u * c.r + 38470u * c.g + 7471u * c.b) >> 16;
}

void StoreRow(const std::vector<Rgb16>& row, TQXPixelFormat format, ColourOrder order, uint8_t* dst) {
  const size_t w = row.size();
  switch (format) {
    case qx1g: {
      std::fill(dst, dst + (w + 7) / 8, uint8_t{0});
      for (size_t x = 0; x < w; ++x)
        if (Luma16(row[x]) >= 0x8000) dst[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
      break;
    }
    case qx8g:
      for (size_t x = 0; x < w; ++x) dst[x] = static_cast<uint8_t>(Luma16(row[x]) >> 8);
      break;
    case qx16g:
      for (size_t x = 0; x < w; ++x) {
        const uint32_t v = Luma16(row[x]);
        dst[2 * x] = static_cast<uint8_t>(v & 0xFF);
        dst[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case qx24RGB: {
      const bool rgb = order == ColourOrder::Rgb;
      for (size_t x = 0; x < w; ++x) {
        dst[3 * x] = static_cast<uint8_t>((rgb ? row[x].r : row[x].b) >> 8);
        dst[3 * x + 1] = static_cast<uint8_t>(row[x].g >> 8);
        dst[3 * x + 2] = static_cast<uint8_t>((rgb ? row[x].b : row[x].r) >> 8);
      }
      break;
    }
    case qx48RGB:
      // Samples R, G, B, little-endian 16-bit each.
      for (size_t x = 0; x < w; ++x) {
        const uint16_t s[3] = {row[x].r, row[x].g, row[x].b};
        for (int i = 0; i < 3; ++i) {
          dst[6 * x + 2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
          dst[6 * x + 2 * i + 1] = static_cast<uint8_t>(s[i] >> 8);
        }
      }
      break;
    default:
      break;
  }
}

// Adds the time of the outermost rendering call on this thread to the total.
class RenderTimer {
 public:
  RenderTimer() : outer_(depth_++ == 0) {
    if (outer_) start_ = std::chrono::steady_clock::now();
  }
  ~RenderTimer() {
    --depth_;
    if (!outer_) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    g_renderNs.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
  }

 private:
  static thread_local int depth_;
  bool outer_;
  std::chrono::steady_clock::time_point start_;
};

thread_local int RenderTimer::depth_ = 0;

}  // namespace

TestChart::TestChart(const PageRequest& request, ColourOrder order) {
  RenderTimer timer;
  const int width = request.width;
  const int height = request.height;
  const int bits = TQXBitmap::BitCountOf(request.format);
  if (width <= 0 || height <= 0 || bits == 0) return;
  const double dpiX = request.dpiX > 0 && std::isfinite(request.dpiX) ? request.dpiX : 100.0;
  const double dpiY = request.dpiY > 0 && std::isfinite(request.dpiY) ? request.dpiY : 100.0;
  width_ = width;
  height_ = height;
  rowBytes_ = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;

  const int barsBottom = height * 12 / 100;
  const int rampBottom = height * 20 / 100;
  const std::vector<Rect> overlay = BuildOverlay(width, height, rampBottom, dpiX, dpiY, request.pageNumber);

  std::vector<Rgb16> row(static_cast<size_t>(width));
  auto addPattern = [&] {
    const size_t at = patterns_.size();
    patterns_.resize(at + rowBytes_);
    StoreRow(row, request.format, order, patterns_.data() + at);
    return static_cast<uint32_t>(at / rowBytes_);
  };

  // Colour bars, then the grey ramp.
  if (barsBottom > 0) {
    for (int x = 0; x < width; ++x) row[x] = kBars[static_cast<int64_t>(x) * 8 / width];
    bands_.push_back({barsBottom, addPattern()});
  }
  if (rampBottom > barsBottom) {
    for (int x = 0; x < width; ++x) {
      const uint16_t v =
          width > 1 ? static_cast<uint16_t>(static_cast<uint64_t>(x) * 0xFFFF / (width - 1)) : 0;
      row[x] = {v, v, v};
    }
    bands_.push_back({rampBottom, addPattern()});
  }

  // The grid area: between two consecutive top or bottom edges of the
  // overlay's rectangles every row is painted by the same rectangles.
  std::vector<int> edges = {rampBottom, height};
  for (const Rect& r : overlay) {
    edges.push_back(std::clamp(r.y0, rampBottom, height));
    edges.push_back(std::clamp(r.y1, rampBottom, height));
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::map<std::vector<uint32_t>, uint32_t> known;  // painting rectangles -> pattern
  std::vector<uint32_t> painting;
  for (size_t e = 0; e + 1 < edges.size(); ++e) {
    const int y = edges[e];
    painting.clear();
    for (size_t i = 0; i < overlay.size(); ++i)
      if (y >= overlay[i].y0 && y < overlay[i].y1) painting.push_back(static_cast<uint32_t>(i));
    auto found = known.find(painting);
    if (found == known.end()) {
      std::fill(row.begin(), row.end(), kWhite);
      for (uint32_t i : painting) {
        const Rect& r = overlay[i];
        const int x0 = std::max(0, r.x0);
        const int x1 = std::min(width, r.x1);
        for (int x = x0; x < x1; ++x) row[x] = r.color;
      }
      found = known.emplace(painting, addPattern()).first;
    }
    bands_.push_back({edges[e + 1], found->second});
  }
  valid_ = true;
}

int TestChart::RenderRows(int y0, int y1, uint8_t* dst, ptrdiff_t stride) const {
  RenderTimer timer;
  if (!valid_) return 0;
  y0 = std::max(y0, 0);
  y1 = std::min(y1, height_);
  if (y0 >= y1) return 0;
  auto band = std::upper_bound(bands_.begin(), bands_.end(), y0, [](int y, const Band& b) { return y < b.y1; });
  for (int y = y0; y < y1; ++y, dst += stride) {
    while (y >= band->y1) ++band;
    std::memcpy(dst, patterns_.data() + size_t{band->pattern} * rowBytes_, rowBytes_);
  }
  return y1 - y0;
}

bool RenderTestPage(const PageRequest& request, TQXBitmap& out) {
  RenderTimer timer;
  const TestChart chart(request);
  // Every pixel byte is written below, the padding after each row too.
  if (!chart.Valid() || !out.AllocateUninitialized(request.width, request.height, request.format) ||
      out.IsEmpty()) {
    out.Free();
    return false;
  }
  chart.RenderRows(0, chart.Height(), out.Bits(), static_cast<ptrdiff_t>(out.RowLen()));
  const size_t padding = out.RowLen() - chart.RowBytes();
  if (padding > 0)
    for (int y = 0; y < chart.Height(); ++y) std::memset(out.ScanLine(y) + chart.RowBytes(), 0, padding);
  return true;
}

uint64_t RenderTimeNanoseconds() { return g_renderNs.load(std::memory_order_relaxed); }

void ResetRenderTime() { g_renderNs.store(0, std::memory_order_relaxed); }

}  // namespace qx::sim
