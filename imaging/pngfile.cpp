// PNG through libpng. libpng reports errors by longjmp to the setjmp point
// of the calling routine; everything those routines own lives in objects
// of the caller, so no C++ destructor is skipped by the jump.
#include <png.h>

#include <cmath>
#include <cstring>

#include "imaging/codecs.h"

namespace qximg {
namespace {

struct ReadState {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadCallback(png_structp png, png_bytep out, png_size_t n) {
  auto* st = static_cast<ReadState*>(png_get_io_ptr(png));
  if (n > st->size - st->pos) png_error(png, "read beyond the end of the data");
  std::memcpy(out, st->data + st->pos, n);
  st->pos += n;
}

void WriteCallback(png_structp png, png_bytep in, png_size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), in, in + n);
}
void FlushCallback(png_structp) {}

void ErrorCallback(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void WarningCallback(png_structp, png_const_charp) {}

// What the decoder found out and allocated; owned by DecodePNG.
struct DecodeResult {
  RowBuffer rows;
  TQXBitmap bmp;
  int bitsPerSample = 0;
  int samplesPerPixel = 0;
  int dpiX = 0, dpiY = 0;
};

// Returns false on any error. `r` is filled as decoding goes.
bool DecodeInto(png_structp png, png_infop info, ReadState* st, bool native, DecodeResult* r) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, st, ReadCallback);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int ctype = png_get_color_type(png, info);
  const int interlace = png_get_interlace_type(png, info);
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  // The rows are deflate-compressed, and deflate expands at most 1032-fold
  // (a 258-byte match in two bits): a header announcing more pixel data
  // than that describes a file which cannot hold its image.
  const uint64_t fileBits = uint64_t{png_get_channels(png, info)} * static_cast<unsigned>(depth);
  const uint64_t minData = (uint64_t{w} * fileBits + 7) / 8 * h;
  if (minData / 1032 > st->size) return false;
  if (!WithinPixelLimit(w, h)) return false;

  r->bitsPerSample = depth;
  r->samplesPerPixel = (ctype & PNG_COLOR_MASK_COLOR) && ctype != PNG_COLOR_TYPE_PALETTE ? 3 : 1;
  png_uint_32 resX = 0, resY = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER) {
    r->dpiX = static_cast<int>(std::lround(resX * 0.0254));
    r->dpiY = static_cast<int>(std::lround(resY * 0.0254));
  }

  const bool grey = !(ctype & PNG_COLOR_MASK_COLOR);
  TQXPixelFormat fmt;
  if (grey && depth == 1 && ctype == PNG_COLOR_TYPE_GRAY && interlace == PNG_INTERLACE_NONE) {
    fmt = qx1g;  // PNG grey: 1 is white, as ours
  } else if (grey && native) {
    fmt = depth == 16 ? qx16g : qx8g;
  } else if (!grey && ctype != PNG_COLOR_TYPE_PALETTE && native && depth == 16) {
    fmt = qx48RGB;
  } else {
    fmt = qx24RGB;
  }

  // Transformations to the chosen layout.
  if (ctype == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (grey && depth < 8 && fmt != qx1g) png_set_expand_gray_1_2_4_to_8(png);
  // Alpha, also the one a transparency chunk expands to, is dropped.
  png_set_strip_alpha(png);
  if (fmt == qx16g || fmt == qx48RGB) png_set_swap(png);  // to little-endian samples
  if (depth == 16 && fmt != qx16g && fmt != qx48RGB) png_set_strip_16(png);
  if (fmt == qx24RGB) {
    if (grey) png_set_gray_to_rgb(png);
    png_set_bgr(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int wantChannels = fmt == qx24RGB || fmt == qx48RGB ? 3 : 1;
  if (png_get_channels(png, info) != wantChannels) return false;

  if (!r->rows.Start(w, h, fmt, st->size)) return false;
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes > r->rows.RowLen()) return false;
  if (passes == 1) {
    for (png_uint_32 y = 0; y < h; ++y) {
      uint8_t* row = r->rows.Append();
      if (!row) return false;
      png_read_row(png, row, nullptr);
    }
  } else {
    // Every pass of an interlaced image adds to rows all over the image.
    if (!r->rows.AppendAll()) return false;
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, r->rows.Row(y), nullptr);
  }
  png_read_end(png, nullptr);
  return r->rows.Finish(r->bmp);
}

bool EncodeInto(png_structp png, png_infop info, const TQXBitmap* bmp, const TIOParams* params,
                std::vector<uint8_t>* out, std::vector<uint8_t>* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, WriteCallback, FlushCallback);
  int depth = 8, ctype = PNG_COLOR_TYPE_RGB;
  switch (bmp->PixelFormat()) {
    case qx1g: depth = 1; ctype = PNG_COLOR_TYPE_GRAY; break;
    case qx8g: ctype = PNG_COLOR_TYPE_GRAY; break;
    case qx16g: depth = 16; ctype = PNG_COLOR_TYPE_GRAY; break;
    case qx24RGB: break;
    case qx48RGB: depth = 16; break;
    default: return false;
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(bmp->Width()),
               static_cast<png_uint_32>(bmp->Height()), depth, ctype, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (params->DpiX > 0 && params->DpiY > 0)
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(params->DpiX / 0.0254)),
                 static_cast<png_uint_32>(std::lround(params->DpiY / 0.0254)), PNG_RESOLUTION_METER);
  png_write_info(png, info);
  if (depth == 16) png_set_swap(png);
  if (bmp->PixelFormat() == qx24RGB) png_set_bgr(png);
  for (int y = 0; y < bmp->Height(); ++y) {
    // libpng takes a non-const row; hand it a copy.
    std::memcpy(row->data(), bmp->ScanLine(y), bmp->RowLen());
    png_write_row(png, row->data());
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool DecodePNG(const uint8_t* data, size_t size, TQXBitmap& out, TIOParams& params) {
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return false;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // Refuse absurd sizes before any allocation (the bitmap checks again).
  png_set_user_limits(png, 1u << 24, 1u << 24);
  ReadState st{data, size, 0};
  DecodeResult r;
  const bool ok = DecodeInto(png, info, &st, params.NativePixelFormat, &r);
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return false;
  out = std::move(r.bmp);
  params.Width = out.Width();
  params.Height = out.Height();
  params.BitsPerSample = r.bitsPerSample;
  params.SamplesPerPixel = r.samplesPerPixel;
  params.ColorMap.clear();
  if (r.dpiX > 0) params.DpiX = r.dpiX;
  if (r.dpiY > 0) params.DpiY = r.dpiY;
  return true;
}

bool EncodePNG(const TQXBitmap& bmp, const TIOParams& params, std::vector<uint8_t>& out) {
  if (bmp.IsEmpty()) return false;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  std::vector<uint8_t> row(bmp.RowLen());
  out.clear();
  const bool ok = EncodeInto(png, info, &bmp, &params, &out, &row);
  png_destroy_write_struct(&png, &info);
  return ok;
}

}  // namespace qximg
