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
#include <new>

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

// True when the file holds every strip (or tile) of the image, and for
// uncompressed data every byte of it: a header announcing rows the file
// does not have is refused before any pixel memory is taken. (Compressed
// data has no such bound in general: a blank CCITT page is a bit a row.)
bool DataPresent(TIFF* tif, uint64_t fileSize) {
  const bool tiled = TIFFIsTiled(tif);
  const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t* offsets = nullptr;
  uint64_t* counts = nullptr;
  if (n == 0 ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
      !TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) ||
      !offsets || !counts)
    return false;
  uint64_t present = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (counts[i] == 0 || offsets[i] > fileSize || counts[i] > fileSize - offsets[i]) return false;
    present += counts[i];
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE) return true;
  // Every tile is stored whole; the strips of a plane hold its rows.
  uint16_t planar = PLANARCONFIG_CONTIG, spp = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  uint32_t h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  const uint64_t planes = planar == PLANARCONFIG_SEPARATE ? spp : 1;
  const uint64_t unit = tiled ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, h);
  const uint64_t units = tiled ? n : planes;
  return unit > 0 && unit <= present / units;
}

// Turns a page read bottom row first the right way up.
void ReverseRows(RowBuffer& rows, uint32_t h) {
  std::vector<uint8_t> tmp(rows.RowLen());
  for (uint32_t y = 0; y < h / 2; ++y) {
    uint8_t* a = rows.Row(y);
    uint8_t* b = rows.Row(h - 1 - y);
    std::memcpy(tmp.data(), a, tmp.size());
    std::memcpy(a, b, tmp.size());
    std::memcpy(b, tmp.data(), tmp.size());
  }
}

// Reads through libtiff's RGBA interface: any layout, compression or
// colour space it knows, as 24-bit colour. The image is read in bands of
// whole strips or tile rows, each converted into rows as it arrives.
bool ReadRGBA(TIFF* tif, uint32_t w, uint32_t h, RowBuffer& rows) {
  char emsg[1024];
  if (!TIFFRGBAImageOK(tif, emsg)) return false;
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 0, emsg)) return false;
  struct End {
    TIFFRGBAImage* img;
    ~End() { TIFFRGBAImageEnd(img); }
  } end{&img};

  // A band comes in the file's row order, turned to the requested
  // orientation within the band. A file stored bottom row first is read
  // as it is stored and its rows are reversed at the end.
  const bool bottomUp = img.orientation == ORIENTATION_BOTLEFT || img.orientation == ORIENTATION_BOTRIGHT ||
                        img.orientation == ORIENTATION_LEFTBOT || img.orientation == ORIENTATION_RIGHTBOT;
  img.req_orientation = bottomUp ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT;

  uint32_t unit = 0;
  if (TIFFIsTiled(tif))
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
  if (unit == 0 || unit > h) unit = h;
  // Whole units only: libtiff decodes a strip from its start on every read.
  uint32_t band = unit;
  while (band < 64 && band <= h - unit) band += unit;
  const uint64_t bandPixels = uint64_t{w} * band;
  if (bandPixels > TQXBitmap::MaxSizeInBytes / 4) return false;
  // Not zeroed: only what libtiff decodes is ever touched.
  std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<size_t>(bandPixels)]);
  if (!raster) return false;

  for (uint32_t top = 0; top < h; top += band) {
    const uint32_t n = std::min(band, h - top);
    img.row_offset = static_cast<int>(top);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster.get(), w, n) || !rows.Expect(top + n)) return false;
    for (uint32_t y = 0; y < n; ++y) {
      uint8_t* d = rows.Append();
      if (!d) return false;
      const uint32_t* s = raster.get() + static_cast<size_t>(y) * w;
      for (uint32_t x = 0; x < w; ++x) {
        d[3 * x] = static_cast<uint8_t>(TIFFGetB(s[x]));
        d[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(s[x]));
        d[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(s[x]));
      }
    }
  }
  if (bottomUp) ReverseRows(rows, h);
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
  if (!WithinPixelLimit(w, h) || !DataPresent(t, size)) return false;
  uint16_t bps = 1, spp = 1, planar = PLANARCONFIG_CONTIG, photo = 0xFFFF, unit = RESUNIT_INCH;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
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
  // Rows read one by one come in the file's order: top row first, or bottom
  // row first and reversed at the end. Other orientations (mirrored or
  // turned) go through the RGBA interface, which knows them.
  const bool bottomUp = orientation == ORIENTATION_BOTLEFT;
  const bool scanlines = !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG &&
                         (orientation == ORIENTATION_TOPLEFT || bottomUp);

  // Layouts read row by row, keeping depth where asked to.
  TQXPixelFormat fmt = qxNone;
  if (scanlines && greyPhoto && spp == 1) {
    if (bps == 1) fmt = qx1g;
    else if (bps == 8) fmt = native ? qx8g : qx24RGB;
    else if (bps == 16) fmt = native ? qx16g : qx24RGB;
  } else if (scanlines && photo == PHOTOMETRIC_RGB && spp >= 3 && (bps == 8 || bps == 16)) {
    fmt = bps == 16 && native ? qx48RGB : qx24RGB;
  }

  RowBuffer rows;
  if (!rows.Start(w, h, fmt != qxNone ? fmt : qx24RGB, size)) return false;
  if (fmt != qxNone) {
    const tmsize_t lineSize = TIFFScanlineSize(t);
    const uint64_t needed = (uint64_t{w} * spp * bps + 7) / 8;
    if (lineSize <= 0 || static_cast<uint64_t>(lineSize) < needed) return false;
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(t, line.data(), y, 0) < 0) return false;
      uint8_t* d = rows.Append();
      if (!d) return false;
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
    if (bottomUp) ReverseRows(rows, h);
  } else if (!ReadRGBA(t, w, h, rows)) {
    return false;
  }

  TQXBitmap bmp;
  if (!rows.Finish(bmp)) return false;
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
