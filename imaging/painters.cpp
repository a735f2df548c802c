#include "imaging/painters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Small pixel-art pen over a bitmap; coordinates are inclusive.
class Pen {
 public:
  explicit Pen(TQXBitmap& bmp, int ox = 0) : bmp_(bmp), ox_(ox) {}
  void Px(int x, int y, TQXColor c) { bmp_.SetPixel(ox_ + x, y, c); }
  void Fill(int x1, int y1, int x2, int y2, TQXColor c) {
    for (int y = y1; y <= y2; ++y)
      for (int x = x1; x <= x2; ++x) Px(x, y, c);
  }
  void Frame(int x1, int y1, int x2, int y2, TQXColor c) {
    for (int x = x1; x <= x2; ++x) {
      Px(x, y1, c);
      Px(x, y2, c);
    }
    for (int y = y1; y <= y2; ++y) {
      Px(x1, y, c);
      Px(x2, y, c);
    }
  }
  void Line(int x0, int y0, int x1, int y1, TQXColor c) {
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      Px(x0, y0, c);
      if (x0 == x1 && y0 == y1) break;
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void Disc(int cx, int cy, int r, TQXColor c) {
    for (int y = cy - r; y <= cy + r; ++y)
      for (int x = cx - r; x <= cx + r; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r + r) Px(x, y, c);
  }

 private:
  TQXBitmap& bmp_;
  int ox_;
};

TQXBitmap KeyedBitmap(int width, int height) {
  TQXBitmap bmp(width, height, qx24RGB);
  bmp.Fill(QXTransparentColor);
  return bmp;
}

void DrawScanner(Pen& p) {
  // A sheet of paper coming out from under the lid.
  p.Fill(4, 0, 11, 3, 0xFFFFFF);
  p.Frame(4, 0, 11, 3, 0x8C8C8C);
  p.Fill(6, 1, 9, 1, 0x9CA8B8);
  // Lid.
  p.Fill(1, 4, 14, 5, 0x4E5662);
  p.Fill(1, 4, 14, 4, 0x727A86);
  // Glass seen under the raised lid.
  p.Fill(2, 6, 13, 6, 0x7EC2F2);
  // Body with front panel and power light.
  p.Fill(1, 7, 14, 13, 0xC9CDD2);
  p.Frame(1, 6, 14, 13, 0x3C4450);
  p.Fill(2, 11, 13, 12, 0xA6ABB2);
  p.Fill(11, 9, 12, 9, 0x20C040);
}

void DrawCamera(Pen& p) {
  // Viewfinder hump and shutter release.
  p.Fill(4, 3, 8, 4, 0x3A3E46);
  p.Fill(11, 4, 12, 4, 0xC83232);
  // Body.
  p.Fill(1, 5, 14, 13, 0x3A3E46);
  p.Frame(1, 5, 14, 13, 0x1E2026);
  p.Fill(2, 6, 13, 6, 0x5A5E66);
  // Flash window.
  p.Fill(2, 7, 3, 8, 0xF2F2E4);
  // Lens: silver ring, dark barrel, blue glass with a highlight.
  p.Disc(8, 9, 4, 0x9AA2AC);
  p.Disc(8, 9, 3, 0x182030);
  p.Disc(8, 9, 2, 0x3054A8);
  p.Px(7, 8, 0xB4CCFF);
}

void DrawDrive(Pen& p) {
  // A memory card with a cut corner, gold contacts and a label.
  p.Fill(3, 1, 12, 14, 0x2452A4);
  p.Frame(3, 1, 12, 14, 0x12285A);
  p.Fill(10, 1, 12, 1, QXTransparentColor);
  p.Fill(11, 2, 12, 2, QXTransparentColor);
  p.Px(12, 3, QXTransparentColor);
  p.Line(9, 1, 12, 4, 0x12285A);
  for (int x = 4; x <= 8; x += 2) p.Fill(x, 2, x, 4, 0xE2B232);
  p.Fill(4, 7, 11, 12, 0xF2F2F2);
  p.Fill(5, 9, 10, 9, 0x2452A4);
  p.Fill(5, 11, 8, 11, 0x8C8C8C);
}

void DrawDevice(Pen& p) {
  // A handheld device with a picture on its screen.
  p.Fill(4, 0, 11, 15, 0x30323A);
  p.Frame(4, 0, 11, 15, 0x101218);
  for (int x : {4, 11})
    for (int y : {0, 15}) p.Px(x, y, QXTransparentColor);
  p.Fill(5, 2, 10, 10, 0x62B2EA);
  p.Fill(5, 8, 10, 10, 0x3E9E42);
  p.Px(9, 3, 0xFFE040);
  p.Fill(7, 12, 8, 13, 0xA2A2AA);
}

// The shapes of the button glyphs, as masks on a 16 x 16 grid.
using Mask = bool[QXGlyphSize][QXGlyphSize];

void MaskLine(Mask& m, int x0, int y0, int x1, int y1) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    if (x0 >= 0 && x0 < QXGlyphSize && y0 >= 0 && y0 < QXGlyphSize) m[y0][x0] = true;
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void GlyphMask(TQXButtonGlyph glyph, Mask& m) {
  for (auto& row : m)
    for (bool& b : row) b = false;
  if (glyph == qxbgOK) {
    // A check mark, three pixels thick.
    for (int t = 0; t < 3; ++t) {
      MaskLine(m, 2, 7 + t, 6, 11 + t);
      MaskLine(m, 6, 11 + t, 13, 4 + t);
    }
  } else {
    // A cross, two pixels thick.
    for (int t = 0; t < 2; ++t) {
      MaskLine(m, 3 + t, 3, 12 + t, 12);
      MaskLine(m, 12 + t, 3, 3 + t, 12);
    }
  }
}

// Integer hash of a lattice point, for noise that depends on position only.
uint32_t Hash(int x, int y, uint32_t seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8DA6B343u ^ static_cast<uint32_t>(y) * 0xD8163841u ^
               seed * 0xCB1AB31Fu;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  h ^= h >> 16;
  return h;
}

// Uniform value in [-1, 1] at a lattice point.
double Noise(int x, int y, uint32_t seed) {
  return (Hash(x, y, seed) & 0xFFFF) / 32767.5 - 1.0;
}

// Smooth noise along x with lattice spacing `scale`, independent per row
// key `y`.
double SmoothX(int x, int y, int scale, uint32_t seed) {
  const int cell = x >= 0 ? x / scale : -((-x + scale - 1) / scale);
  const double t = static_cast<double>(x - cell * scale) / scale;
  const double s = t * t * (3 - 2 * t);
  return Noise(cell, y, seed) * (1 - s) + Noise(cell + 1, y, seed) * s;
}

// Smooth two-dimensional value noise with lattice spacing `scale`.
double Smooth2D(int x, int y, int scale, uint32_t seed) {
  const int cy = y / scale;
  const double t = static_cast<double>(y - cy * scale) / scale;
  const double s = t * t * (3 - 2 * t);
  return SmoothX(x, cy, scale, seed) * (1 - s) + SmoothX(x, cy + 1, scale, seed) * s;
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

TQXColor Rgb(double r, double g, double b) {
  return (TQXColor{Clamp8(r)} << 16) | (TQXColor{Clamp8(g)} << 8) | TQXColor{Clamp8(b)};
}

}  // namespace

TQXBitmap QXDeviceIcon(TQXDeviceIcon icon) {
  TQXBitmap bmp = KeyedBitmap(QXDeviceIconSize, QXDeviceIconSize);
  Pen p(bmp);
  switch (icon) {
    case qxdiScanner: DrawScanner(p); break;
    case qxdiCamera: DrawCamera(p); break;
    case qxdiDrive: DrawDrive(p); break;
    case qxdiDevice: DrawDevice(p); break;
  }
  return bmp;
}

qx::ImageList QXDeviceImageList() {
  qx::ImageList list(QXDeviceIconSize, QXDeviceIconSize);
  for (TQXDeviceIcon icon : {qxdiScanner, qxdiCamera, qxdiDrive, qxdiDevice})
    list.Add(QXToCanvasImage(QXDeviceIcon(icon), QXTransparentColor));
  return list;
}

TQXBitmap QXButtonGlyph(TQXButtonGlyph glyph) {
  TQXBitmap bmp = KeyedBitmap(2 * QXGlyphSize, QXGlyphSize);
  Mask m;
  GlyphMask(glyph, m);
  const TQXColor face = glyph == qxbgOK ? 0x18A028 : 0xD02424;
  const TQXColor edge = glyph == qxbgOK ? 0x0C6014 : 0x801010;
  Pen normal(bmp, 0), disabled(bmp, QXGlyphSize);
  for (int y = 0; y < QXGlyphSize; ++y)
    for (int x = 0; x < QXGlyphSize; ++x) {
      if (!m[y][x]) continue;
      // Pixels on the lower edge of the stroke are darker, which gives the
      // normal glyph some depth.
      const bool lowerEdge = y + 1 >= QXGlyphSize || !m[y + 1][x];
      normal.Px(x, y, lowerEdge ? edge : face);
      // Disabled: embossed, a white shadow one pixel down and right under
      // the shape in the button shadow colour.
      if (x + 1 < QXGlyphSize && y + 1 < QXGlyphSize) disabled.Px(x + 1, y + 1, qx::clWhite);
    }
  for (int y = 0; y < QXGlyphSize; ++y)
    for (int x = 0; x < QXGlyphSize; ++x)
      if (m[y][x]) disabled.Px(x, y, qx::clBtnShadow);
  return bmp;
}

TQXBitmap QXGlyphPart(const TQXBitmap& glyph, int numGlyphs, int index) {
  TQXBitmap part;
  if (glyph.IsEmpty() || numGlyphs <= 0 || index < 0 || index >= numGlyphs) return part;
  const int w = glyph.Width() / numGlyphs;
  if (w <= 0) return part;
  part.Allocate(w, glyph.Height(), qx24RGB);
  for (int y = 0; y < glyph.Height(); ++y)
    for (int x = 0; x < w; ++x) part.SetPixel(x, y, glyph.GetPixel(index * w + x, y));
  return part;
}

qx::CanvasImage QXToCanvasImage(const TQXBitmap& bmp) {
  qx::CanvasImage img(bmp.Width(), bmp.Height());
  for (int y = 0; y < img.Height; ++y)
    for (int x = 0; x < img.Width; ++x) img.SetPixel(x, y, 0xFF000000u | bmp.GetPixel(x, y));
  return img;
}

qx::CanvasImage QXToCanvasImage(const TQXBitmap& bmp, TQXColor transparentKey) {
  qx::CanvasImage img(bmp.Width(), bmp.Height());
  for (int y = 0; y < img.Height; ++y)
    for (int x = 0; x < img.Width; ++x) {
      const TQXColor c = bmp.GetPixel(x, y) & 0xFFFFFF;
      img.SetPixel(x, y, c == (transparentKey & 0xFFFFFF) ? 0u : 0xFF000000u | c);
    }
  return img;
}

void QXPaintPaper(TQXBitmap& dest, int width, int height) {
  dest.Free();
  if (width <= 0 || height <= 0 || !dest.Allocate(width, height, qx24RGB)) return;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dest.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Warm off-white with cloudy density changes, fine grain and faint
      // fibres running mostly across the sheet.
      const double cloud = Smooth2D(x, y, 24, 1) * 5.0;
      const double grain = Noise(x, y, 2) * 3.0;
      const double fibre = SmoothX(x, y / 2, 7, 3) > 0.93 ? -9.0 : 0.0;
      const double v = cloud + grain + fibre;
      row[3 * x + 0] = Clamp8(220 + v);  // B
      row[3 * x + 1] = Clamp8(236 + v);  // G
      row[3 * x + 2] = Clamp8(243 + v);  // R
    }
  }
}

void QXPaintMetal(TQXBitmap& dest, int width, int height) {
  dest.Free();
  if (width <= 0 || height <= 0 || !dest.Allocate(width, height, qx24RGB)) return;
  for (int y = 0; y < height; ++y) {
    // Light falls from above: brighter at the top, darker at the bottom.
    const double light = height > 1 ? 16.0 - 32.0 * y / (height - 1) : 0.0;
    uint8_t* row = dest.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Brushed: long horizontal streaks that change from row to row.
      const double streak = SmoothX(x, y, 40, 4) * 7.0 + SmoothX(x, y, 9, 5) * 3.0;
      const double grain = Noise(x, y, 6) * 2.0;
      const double v = 190 + light + streak + grain;
      const TQXColor c = Rgb(v - 5, v, v + 6);
      row[3 * x + 0] = c & 0xFF;
      row[3 * x + 1] = (c >> 8) & 0xFF;
      row[3 * x + 2] = (c >> 16) & 0xFF;
    }
  }
}

bool QXTileBitmap(TQXBitmap& dest, const TQXBitmap& tile) {
  if (dest.IsEmpty() || tile.IsEmpty()) return false;
  const int tw = tile.Width(), th = tile.Height();
  if (dest.PixelFormat() == tile.PixelFormat() && dest.BitCount() % 8 == 0) {
    // Same byte-aligned format: copy whole pixel runs.
    const size_t bpp = static_cast<size_t>(dest.BitCount() / 8);
    for (int y = 0; y < dest.Height(); ++y) {
      uint8_t* d = dest.ScanLine(y);
      const uint8_t* s = tile.ScanLine(y % th);
      for (int x = 0; x < dest.Width(); x += tw) {
        const int n = std::min(tw, dest.Width() - x);
        std::copy(s, s + n * bpp, d + static_cast<size_t>(x) * bpp);
      }
    }
    return true;
  }
  for (int y = 0; y < dest.Height(); ++y)
    for (int x = 0; x < dest.Width(); ++x) dest.SetPixel(x, y, tile.GetPixel(x % tw, y % th));
  return true;
}
