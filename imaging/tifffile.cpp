// TIFF through libtiff, reading from and writing to memory. Errors and
// warnings go to per-handle handlers that swallow them (libtiff would print
// them otherwise); failures come back as return codes.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/codecs.h"

namespace qximg {
namespace {

// A seekable memory file: reads from `data` or writes into `out`.
struct MemFile {
  const uint8_t* data = nullptr;
  size_t size = 0;
  std::vector<uint8_t>* out = nullptr;
  uint64_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  const uint64_t size = f->out ? f->out->size() : f->size;
  const uint8_t* base = f->out ? f->out->data() : f->data;
  if (n <= 0 || f->pos >= size) return 0;
  const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), size - f->pos);
  std::memcpy(buf, base + f->pos, static_cast<size_t>(k));
  f->pos += k;
  return static_cast<tmsize_t>(k);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (!f->out || n < 0) return -1;
  const uint64_t end = f->pos + static_cast<uint64_t>(n);
  try {
    if (end > f->out->size()) f->out->resize(static_cast<size_t>(end));
  } catch (const std::exception&) {
    return -1;
  }
  std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
  f->pos = end;
  return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  const uint64_t size = f->out ? f->out->size() : f->size;
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  if (whence == SEEK_END) base = size;
  // Offsets are unsigned; a relative move backwards arrives wrapped.
  const uint64_t target = base + off;
  if (!f->out && target > size) return static_cast<toff_t>(-1);
  if (target > (uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  f->pos = target;
  return f->pos;
}

int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) {
  auto* f = static_cast<MemFile*>(h);
  return f->out ? f->out->size() : f->size;
}
// Reading maps the whole buffer (libtiff only reads through the mapping);
// writing has nothing to map.
int MemMap(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  if (f->out) return 0;
  *base = const_cast<uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
void MemUnmap(thandle_t, void*, toff_t) {}

int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenMem(MemFile& f, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietHandler, nullptr);
  // A corrupt header must not make libtiff allocate gigabytes.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t{1} << 30);
  TIFF* t = TIFFClientOpenExt("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                              MemMap, MemUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(t);
}

int ResolutionToDpi(float res, uint16_t unit) {
  if (!(res > 0) || !std::isfinite(res)) return 0;
  double dpi = res;
  if (unit == RESUNIT_CENTIMETER)
    dpi *= 2.54;
  else if (unit != RESUNIT_INCH)
    return 0;
  return dpi < 1e6 ? static_cast<int>(std::lround(dpi)) : 0;
}

// Reads through libtiff's RGBA interface: any layout, compression or
// colour space it knows, as 24-bit colour.
bool ReadRGBA(TIFF* tif, uint32_t w, uint32_t h, TQXBitmap& bmp) {
  char emsg[1024];
  if (!TIFFRGBAImageOK(tif, emsg)) return false;
  const uint64_t n = uint64_t{w} * h;
  if (n > TQXBitmap::MaxSizeInBytes / 4) return false;
  if (!bmp.Allocate(static_cast<int>(w), static_cast<int>(h), qx24RGB)) return false;
  std::vector<uint32_t> raster;
  try {
    raster.resize(static_cast<size_t>(n));
  } catch (const std::exception&) {
    return false;
  }
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1)) return false;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* d = bmp.ScanLine(static_cast<int>(y));
    const uint32_t* s = raster.data() + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      d[3 * x] = static_cast<uint8_t>(TIFFGetB(s[x]));
      d[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(s[x]));
      d[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(s[x]));
    }
  }
  return true;
}

}  // namespace

bool DecodeTIFF(const uint8_t* data, size_t size, TQXBitmap& out, TIOParams& params) {
  if (!data || size < 8) return false;
  MemFile f;
  f.data = data;
  f.size = size;
  TiffPtr tif = OpenMem(f, "r");
  if (!tif) return false;
  TIFF* t = tif.get();

  uint32_t w = 0, h = 0;
  if (!TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h))
    return false;
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photo = 0xFFFF, unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photo);
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  float xres = 0, yres = 0;
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);

  const bool native = params.NativePixelFormat;
  const bool greyPhoto = photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE;
  const bool invert = photo == PHOTOMETRIC_MINISWHITE;
  const bool scanlines = !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG;

  // Layouts read row by row, keeping depth where asked to.
  TQXPixelFormat fmt = qxNone;
  if (scanlines && greyPhoto && spp == 1) {
    if (bps == 1) fmt = qx1g;
    else if (bps == 8) fmt = native ? qx8g : qx24RGB;
    else if (bps == 16) fmt = native ? qx16g : qx24RGB;
  } else if (scanlines && photo == PHOTOMETRIC_RGB && spp >= 3 && (bps == 8 || bps == 16)) {
    fmt = bps == 16 && native ? qx48RGB : qx24RGB;
  }

  TQXBitmap bmp;
  if (fmt != qxNone) {
    if (!bmp.Allocate(static_cast<int>(w), static_cast<int>(h), fmt)) return false;
    const tmsize_t lineSize = TIFFScanlineSize(t);
    const uint64_t needed = (uint64_t{w} * spp * bps + 7) / 8;
    if (lineSize <= 0 || static_cast<uint64_t>(lineSize) < needed) return false;
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, line.data(), y, 0) < 0) return false;
      uint8_t* d = bmp.ScanLine(static_cast<int>(y));
      const uint8_t* s = line.data();
      if (bps == 1) {
        const size_t n = (w + 7) / 8;
        for (size_t i = 0; i < n; ++i) d[i] = invert ? static_cast<uint8_t>(~s[i]) : s[i];
        continue;
      }
      if (spp == 1) {
        for (uint32_t x = 0; x < w; ++x) {
          // 16-bit samples come in host (little-endian) order.
          uint16_t v = bps == 16 ? static_cast<uint16_t>(s[2 * x] | (s[2 * x + 1] << 8))
                                 : static_cast<uint16_t>(s[x] * 257);
          if (invert) v = static_cast<uint16_t>(0xFFFF - v);
          switch (fmt) {
            case qx8g: d[x] = static_cast<uint8_t>(v >> 8); break;
            case qx16g: d[2 * x] = static_cast<uint8_t>(v); d[2 * x + 1] = static_cast<uint8_t>(v >> 8); break;
            default: d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<uint8_t>(v >> 8); break;
          }
        }
        continue;
      }
      const size_t px = static_cast<size_t>(spp) * (bps / 8);
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = s + x * px;
        if (fmt == qx48RGB) {
          std::memcpy(d + 6 * x, p, 6);
        } else if (bps == 16) {
          d[3 * x] = p[5];
          d[3 * x + 1] = p[3];
          d[3 * x + 2] = p[1];
        } else {
          d[3 * x] = p[2];
          d[3 * x + 1] = p[1];
          d[3 * x + 2] = p[0];
        }
      }
    }
  } else if (!ReadRGBA(t, w, h, bmp)) {
    return false;
  }

  out = std::move(bmp);
  params.Width = static_cast<int>(w);
  params.Height = static_cast<int>(h);
  params.BitsPerSample = bps;
  params.SamplesPerPixel = photo == PHOTOMETRIC_RGB ? std::min<int>(spp, 3) : spp;
  params.ColorMap.clear();
  const int dx = ResolutionToDpi(xres, unit), dy = ResolutionToDpi(yres, unit);
  if (dx > 0) params.DpiX = dx;
  if (dy > 0) params.DpiY = dy;
  return true;
}

bool EncodeTIFF(const TQXBitmap& bmp, const TIOParams& params, std::vector<uint8_t>& out) {
  if (bmp.IsEmpty()) return false;
  out.clear();
  MemFile f;
  f.out = &out;
  TiffPtr tif = OpenMem(f, "w");
  if (!tif) return false;
  TIFF* t = tif.get();

  const TQXPixelFormat fmt = bmp.PixelFormat();
  uint16_t bps = 8, spp = 1, photo = PHOTOMETRIC_MINISBLACK;
  switch (fmt) {
    case qx1g: bps = 1; break;  // 1 = white, as MINISBLACK says
    case qx8g: break;
    case qx16g: bps = 16; break;
    case qx24RGB: spp = 3; photo = PHOTOMETRIC_RGB; break;
    case qx48RGB: bps = 16; spp = 3; photo = PHOTOMETRIC_RGB; break;
    default: return false;
  }
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bmp.Width()));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bmp.Height()));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photo);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, fmt == qx1g ? COMPRESSION_CCITTFAX4 : COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (params.DpiX > 0 && params.DpiY > 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(params.DpiX));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(params.DpiY));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }

  std::vector<uint8_t> line(bmp.RowLen());
  for (int y = 0; y < bmp.Height(); ++y) {
    const uint8_t* s = bmp.ScanLine(y);
    std::memcpy(line.data(), s, bmp.RowLen());
    if (fmt == qx24RGB) {
      for (int x = 0; x < bmp.Width(); ++x) std::swap(line[3 * x], line[3 * x + 2]);
    }
    if (TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0) return false;
  }
  if (!TIFFWriteDirectory(t)) return false;
  tif.reset();
  return !out.empty();
}

}  // namespace qximg
