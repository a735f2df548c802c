#include "imaging/dib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr double kInchesPerMeter = 0.0254;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

unsigned Luma(uint32_t rgb) {
  return (((rgb >> 16) & 0xFF) * 77 + ((rgb >> 8) & 0xFF) * 150 + (rgb & 0xFF) * 29) >> 8;
}

// One channel of a bit-field pixel, scaled to 0..255.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Field(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    bits = std::popcount(m);
  }
  uint8_t Get(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
    return static_cast<uint8_t>(v * 255u / ((1u << bits) - 1u));
  }
};

// The parsed header of a DIB: everything needed to read its rows.
struct DibLayout {
  int width = 0;
  int height = 0;  // absolute
  bool topDown = false;
  int bitCount = 0;
  bool bitFields = false;
  Field red, green, blue;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  size_t pixelOffset = 0;
  size_t stride = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
};

// Reads and checks the header at p[0..size). `fileOffset` is the pixel
// offset given by a BMP file header (0 when the rows follow the colour table).
bool ParseHeader(const uint8_t* p, size_t size, uint64_t fileOffset, DibLayout& d) {
  if (size < 12) return false;
  const uint32_t hs = U32(p);
  const bool core = hs == 12;
  if (!core && hs != 40 && hs != 52 && hs != 56 && hs != 108 && hs != 124) return false;
  if (hs > size) return false;

  int64_t width, height;
  uint32_t compression = 0, clrUsed = 0;
  if (core) {
    width = U16(p + 4);
    height = static_cast<int16_t>(U16(p + 6));
    d.bitCount = U16(p + 10);
  } else {
    width = I32(p + 4);
    height = I32(p + 8);
    d.bitCount = U16(p + 14);
    compression = U32(p + 16);
    d.xPelsPerMeter = I32(p + 24);
    d.yPelsPerMeter = I32(p + 28);
    clrUsed = U32(p + 32);
  }
  if (width <= 0 || height == 0 || width > INT32_MAX) return false;
  d.topDown = height < 0;
  height = height < 0 ? -height : height;
  if (height > INT32_MAX) return false;
  d.width = static_cast<int>(width);
  d.height = static_cast<int>(height);

  const int bc = d.bitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return false;
  // BI_RGB, or bit fields (3, and 6 with an alpha mask) for 16 and 32 bits.
  // Run-length, JPEG and PNG compressed rows are not read here.
  if (compression == 3 || compression == 6) {
    if (bc != 16 && bc != 32) return false;
    d.bitFields = true;
  } else if (compression != 0) {
    return false;
  }

  uint64_t pos = hs;
  if (d.bitFields) {
    uint32_t masks[3];
    if (hs >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = U32(p + 40 + 4 * i);
    } else {
      // The masks follow a 40-byte header (a fourth, alpha, for type 6).
      const uint64_t n = compression == 6 ? 16 : 12;
      if (pos + n > size) return false;
      for (int i = 0; i < 3; ++i) masks[i] = U32(p + pos + 4 * i);
      pos += n;
    }
    d.red = Field(masks[0]);
    d.green = Field(masks[1]);
    d.blue = Field(masks[2]);
  } else if (bc == 16) {
    d.red = Field(0x7C00);
    d.green = Field(0x03E0);
    d.blue = Field(0x001F);
  }

  // Colour table: required for palette depths, optional (and skipped) above.
  uint64_t entries = clrUsed;
  if (bc <= 8 && entries == 0) entries = uint64_t{1} << bc;
  if (entries > 65536) return false;
  const uint64_t entrySize = core ? 3 : 4;
  if (pos + entries * entrySize > size) return false;
  if (bc <= 8) {
    d.palette.resize(static_cast<size_t>(entries));
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t* e = p + pos + i * entrySize;
      d.palette[static_cast<size_t>(i)] = (uint32_t{e[2]} << 16) | (uint32_t{e[1]} << 8) | e[0];
    }
  }
  pos += entries * entrySize;

  if (fileOffset != 0) {
    if (fileOffset > size) return false;
    pos = fileOffset;
  }
  d.pixelOffset = static_cast<size_t>(pos);

  // Rows: every row but the last one needs its padding; the last one only
  // its pixel bytes.
  const uint64_t rowBytes = (static_cast<uint64_t>(d.width) * bc + 7) / 8;
  const uint64_t stride = ((static_cast<uint64_t>(d.width) * bc + 31) / 32) * 4;
  const uint64_t avail = size - pos;
  if (rowBytes > avail) return false;
  if (static_cast<uint64_t>(d.height - 1) > (avail - rowBytes) / stride) return false;
  d.stride = static_cast<size_t>(stride);
  return true;
}

bool Decode(const uint8_t* p, size_t size, uint64_t fileOffset, TQXBitmap& out, TIOParams* params) {
  if (!p) return false;
  DibLayout d;
  if (!ParseHeader(p, size, fileOffset, d)) return false;

  TQXBitmap bmp;
  if (!bmp.Allocate(d.width, d.height, d.bitCount == 1 ? qx1g : qx24RGB)) return false;

  // 1-bit: our bits mean 1 = white; invert when entry 0 is the brighter one.
  bool invert = false;
  if (d.bitCount == 1) {
    const uint32_t c0 = d.palette.size() > 0 ? d.palette[0] : 0;
    const uint32_t c1 = d.palette.size() > 1 ? d.palette[1] : 0;
    invert = Luma(c0) > Luma(c1);
  }
  auto paletteColor = [&](unsigned idx) -> uint32_t {
    return idx < d.palette.size() ? d.palette[idx] : 0;
  };

  for (int y = 0; y < d.height; ++y) {
    const int srcRow = d.topDown ? y : d.height - 1 - y;
    const uint8_t* s = p + d.pixelOffset + static_cast<size_t>(srcRow) * d.stride;
    uint8_t* o = bmp.ScanLine(y);
    switch (d.bitCount) {
      case 1: {
        const size_t n = (static_cast<size_t>(d.width) + 7) / 8;
        std::memcpy(o, s, n);
        if (invert)
          for (size_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(~o[i]);
        break;
      }
      case 4:
      case 8:
        for (int x = 0; x < d.width; ++x) {
          const unsigned idx =
              d.bitCount == 8 ? s[x] : ((x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4));
          const uint32_t c = paletteColor(idx);
          o[3 * x] = static_cast<uint8_t>(c);
          o[3 * x + 1] = static_cast<uint8_t>(c >> 8);
          o[3 * x + 2] = static_cast<uint8_t>(c >> 16);
        }
        break;
      case 16:
        for (int x = 0; x < d.width; ++x) {
          const uint32_t v = U16(s + 2 * x);
          o[3 * x] = d.blue.Get(v);
          o[3 * x + 1] = d.green.Get(v);
          o[3 * x + 2] = d.red.Get(v);
        }
        break;
      case 24:
        std::memcpy(o, s, static_cast<size_t>(d.width) * 3);
        break;
      case 32:
        if (d.bitFields) {
          for (int x = 0; x < d.width; ++x) {
            const uint32_t v = U32(s + 4 * x);
            o[3 * x] = d.blue.Get(v);
            o[3 * x + 1] = d.green.Get(v);
            o[3 * x + 2] = d.red.Get(v);
          }
        } else {
          // B, G, R and an unused (or alpha) byte, which is ignored.
          for (int x = 0; x < d.width; ++x) std::memcpy(o + 3 * x, s + 4 * x, 3);
        }
        break;
    }
  }

  if (params) {
    params->Width = d.width;
    params->Height = d.height;
    if (d.bitCount <= 8) {
      params->BitsPerSample = d.bitCount;
      params->SamplesPerPixel = 1;
      params->ColorMap.assign(d.palette.begin(), d.palette.end());
    } else {
      params->BitsPerSample = 8;
      params->SamplesPerPixel = 3;
      params->ColorMap.clear();
    }
    const long dx = std::lround(d.xPelsPerMeter * kInchesPerMeter);
    const long dy = std::lround(d.yPelsPerMeter * kInchesPerMeter);
    if (dx > 0) params->DpiX = static_cast<int>(dx);
    if (dy > 0) params->DpiY = static_cast<int>(dy);
  }
  out = std::move(bmp);
  return true;
}

int32_t PelsPerMeter(int dpi) {
  return dpi > 0 ? static_cast<int32_t>(std::lround(dpi / kInchesPerMeter)) : 0;
}

}  // namespace

bool QXImportDIB(const void* data, size_t size, TQXBitmap& out, TIOParams* params) {
  return Decode(static_cast<const uint8_t*>(data), size, 0, out, params);
}

bool QXImportBMPFile(const void* data, size_t size, TQXBitmap& out, TIOParams* params) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < 14 + 12 || p[0] != 'B' || p[1] != 'M') return false;
  const uint32_t offBits = U32(p + 10);
  // A zero pixel offset (seen in some writers) means: right after the table.
  if (offBits != 0 && offBits < 14 + 12) return false;
  return Decode(p + 14, size - 14, offBits ? offBits - 14 : 0, out, params);
}

namespace {

// The layout of the DIB that the exports write for a bitmap.
struct DibShape {
  int bits = 0;
  size_t paletteEntries = 0;
  size_t stride = 0;  // bytes of a row, padded to four
  size_t header = 0;  // information header and colour table
  size_t imageSize = 0;
};

DibShape ShapeOf(const TQXBitmap& bmp) {
  DibShape d;
  const TQXPixelFormat f = bmp.PixelFormat();
  d.bits = f == qx1g ? 1 : (f == qx8g || f == qx16g) ? 8 : 24;
  d.paletteEntries = d.bits == 1 ? 2 : d.bits == 8 ? 256 : 0;
  d.stride = ((static_cast<size_t>(bmp.Width()) * d.bits + 31) / 32) * 4;
  d.header = 40 + d.paletteEntries * 4;
  d.imageSize = d.stride * static_cast<size_t>(bmp.Height());
  return d;
}

// The information header and colour table, at `at` of `v`.
void PutDibHeader(std::vector<uint8_t>& v, size_t at, const TQXBitmap& bmp, const DibShape& d, int dpiX,
                  int dpiY) {
  Put32(v, at, 40);
  Put32(v, at + 4, static_cast<uint32_t>(bmp.Width()));
  Put32(v, at + 8, static_cast<uint32_t>(bmp.Height()));  // positive: bottom-up
  Put16(v, at + 12, 1);
  Put16(v, at + 14, static_cast<uint16_t>(d.bits));
  Put32(v, at + 16, 0);  // BI_RGB
  Put32(v, at + 20, d.imageSize <= UINT32_MAX ? static_cast<uint32_t>(d.imageSize) : 0);
  Put32(v, at + 24, static_cast<uint32_t>(PelsPerMeter(dpiX)));
  Put32(v, at + 28, static_cast<uint32_t>(PelsPerMeter(dpiY)));
  Put32(v, at + 32, static_cast<uint32_t>(d.paletteEntries));
  for (size_t i = 0; i < d.paletteEntries; ++i) {
    const uint8_t g = d.bits == 1 ? static_cast<uint8_t>(i ? 0xFF : 0) : static_cast<uint8_t>(i);
    v[at + 40 + 4 * i] = v[at + 41 + 4 * i] = v[at + 42 + 4 * i] = g;
  }
}

// Row `y` of the bitmap in the DIB's form, padding included.
void PutDibRow(const TQXBitmap& bmp, int y, const DibShape& d, uint8_t* o) {
  const uint8_t* s = bmp.ScanLine(y);
  const size_t w = static_cast<size_t>(bmp.Width());
  size_t n = 0;
  switch (bmp.PixelFormat()) {
    case qx1g: std::memcpy(o, s, n = (w + 7) / 8); break;
    case qx8g: std::memcpy(o, s, n = w); break;
    case qx16g:
      for (size_t x = 0; x < w; ++x) o[x] = s[2 * x + 1];
      n = w;
      break;
    case qx24RGB: std::memcpy(o, s, n = w * 3); break;
    case qx48RGB:
      // R, G, B 16-bit samples to B, G, R bytes.
      for (size_t x = 0; x < w; ++x) {
        o[3 * x] = s[6 * x + 5];
        o[3 * x + 1] = s[6 * x + 3];
        o[3 * x + 2] = s[6 * x + 1];
      }
      n = w * 3;
      break;
    default: break;
  }
  std::memset(o + n, 0, d.stride - n);
}

// The 14-byte BMP file header in front of a DIB of shape `d`.
void PutFileHeader(std::vector<uint8_t>& v, const DibShape& d) {
  const size_t size = 14 + d.header + d.imageSize;
  v[0] = 'B';
  v[1] = 'M';
  Put32(v, 2, size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0);
  Put32(v, 10, static_cast<uint32_t>(14 + d.header));
}

// The DIB (after `front` bytes left for a file header), rows bottom-up.
std::vector<uint8_t> ExportDib(const TQXBitmap& bmp, int dpiX, int dpiY, size_t front) {
  if (bmp.IsEmpty()) return {};
  const DibShape d = ShapeOf(bmp);
  std::vector<uint8_t> v(front + d.header + d.imageSize);
  PutDibHeader(v, front, bmp, d, dpiX, dpiY);
  const int h = bmp.Height();
  for (int y = 0; y < h; ++y) PutDibRow(bmp, y, d, v.data() + front + d.header + static_cast<size_t>(h - 1 - y) * d.stride);
  return v;
}

}  // namespace

std::vector<uint8_t> QXExportDIB(const TQXBitmap& bmp, int dpiX, int dpiY) { return ExportDib(bmp, dpiX, dpiY, 0); }

std::vector<uint8_t> QXExportBMPFile(const TQXBitmap& bmp, int dpiX, int dpiY) {
  std::vector<uint8_t> v = ExportDib(bmp, dpiX, dpiY, 14);
  if (!v.empty()) PutFileHeader(v, ShapeOf(bmp));
  return v;
}

bool QXWriteBMPFile(qx::LocalFile& file, const TQXBitmap& bmp, int dpiX, int dpiY) {
  if (bmp.IsEmpty() || !file.IsOpen()) return false;
  const DibShape d = ShapeOf(bmp);
  std::vector<uint8_t> head(14 + d.header);
  PutFileHeader(head, d);
  PutDibHeader(head, 14, bmp, d, dpiX, dpiY);
  if (!file.Write(head.data(), head.size())) return false;
  // Rows bottom-up, a band of about 256 KiB at a time.
  const size_t rowsPerBand = std::max<size_t>(1, (size_t{256} << 10) / d.stride);
  std::vector<uint8_t> band(rowsPerBand * d.stride);
  for (int y = bmp.Height() - 1; y >= 0;) {
    size_t n = 0;
    for (; n < rowsPerBand && y >= 0; ++n, --y) PutDibRow(bmp, y, d, band.data() + n * d.stride);
    if (!file.Write(band.data(), n * d.stride)) return false;
  }
  return true;
}
