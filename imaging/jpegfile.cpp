// JPEG through the libjpeg API (libjpeg-turbo). Errors leave libjpeg by
// longjmp to the setjmp point of the calling routine; what those routines
// allocate belongs to objects of their callers, so the jump skips no C++
// destructor.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/codecs.h"

namespace qximg {
namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool damaged = false;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Warnings are quiet, but every warning about the data fails the decoding:
// libjpeg carries on after missing or damaged data (premature end of the
// file or of a data segment, stray bytes, bad codes, lost restart markers)
// and paints what it could not decode grey. Only warnings about metadata
// leave the pixels whole.
void EmitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0) {
    switch (err->pub.msg_code) {
      case JWRN_ADOBE_XFORM:  // an unknown colour transform code: the default applies
      case JWRN_JFIF_MAJOR:   // a later JFIF revision
      case JWRN_BOGUS_ICC:    // a colour profile, which is not read
        break;
      default:
        err->damaged = true;
        break;
    }
    err->pub.num_warnings++;
  }
}

void OutputMessage(j_common_ptr) {}

void InitErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
}

struct DecodeResult {
  RowBuffer rows;
  TQXBitmap bmp;
  std::vector<uint8_t> row;  // for CMYK conversion
  int samples = 0;
  int dpiX = 0, dpiY = 0;
};

bool DecodeInto(jpeg_decompress_struct* cinfo, ErrorManager* err, const uint8_t* data, size_t size,
                bool native, DecodeResult* r) {
  if (setjmp(err->jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || err->damaged) return false;
  if (!WithinPixelLimit(cinfo->image_width, cinfo->image_height)) return false;
  // Huffman coding spends at least one bit on every block of every
  // component (its DC code) in sequential and progressive files alike, so
  // a header announcing more blocks than the file has bits describes a file
  // that cannot hold its image. (Arithmetic coding has no such floor.)
  uint64_t blocks = 0;
  for (int c = 0; c < cinfo->num_components; ++c)
    blocks += uint64_t{cinfo->comp_info[c].width_in_blocks} * cinfo->comp_info[c].height_in_blocks;
  if (!cinfo->arith_code && blocks / 8 > size) return false;
  // Progressive and multi-scan files keep every coefficient (128 bytes a
  // block) until the last scan. What a Huffman-coded file can hold bounds
  // that; arithmetic-coded ones get a fixed allowance. libjpeg has no
  // backing store, so going beyond fails the decoding.
  constexpr uint64_t kMemoryAllowance = uint64_t{256} << 20;
  const uint64_t memoryCap = kMemoryAllowance + (cinfo->arith_code ? 0 : blocks * 128);
  cinfo->mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(memoryCap, LONG_MAX));

  const bool grey = cinfo->num_components == 1;
  const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  if (grey) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else if (cmyk) {
    cinfo->out_color_space = JCS_CMYK;
  } else {
    cinfo->out_color_space = JCS_EXT_BGR;
  }
  jpeg_start_decompress(cinfo);
  if (err->damaged) return false;
  const JDIMENSION w = cinfo->output_width, h = cinfo->output_height;
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
  r->samples = grey ? 1 : 3;
  if (cinfo->density_unit == 1) {
    r->dpiX = cinfo->X_density;
    r->dpiY = cinfo->Y_density;
  } else if (cinfo->density_unit == 2) {
    r->dpiX = static_cast<int>(std::lround(cinfo->X_density * 2.54));
    r->dpiY = static_cast<int>(std::lround(cinfo->Y_density * 2.54));
  }

  const TQXPixelFormat fmt = grey && native ? qx8g : qx24RGB;
  if (!r->rows.Start(w, h, fmt, size)) return false;
  r->row.resize(static_cast<size_t>(w) * 4);
  while (cinfo->output_scanline < h) {
    uint8_t* dst = r->rows.Append();
    if (!dst) return false;
    JSAMPROW rowPtr = (grey && fmt == qx24RGB) || cmyk ? r->row.data() : dst;
    if (jpeg_read_scanlines(cinfo, &rowPtr, 1) != 1) return false;
    if (grey && fmt == qx24RGB) {
      for (JDIMENSION x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = r->row[x];
    } else if (cmyk) {
      // Adobe writes CMYK inverted: each sample already means 255 - ink.
      for (JDIMENSION x = 0; x < w; ++x) {
        const unsigned c = r->row[4 * x], m = r->row[4 * x + 1], ye = r->row[4 * x + 2],
                       k = r->row[4 * x + 3];
        dst[3 * x] = static_cast<uint8_t>(ye * k / 255);
        dst[3 * x + 1] = static_cast<uint8_t>(m * k / 255);
        dst[3 * x + 2] = static_cast<uint8_t>(c * k / 255);
      }
    }
    if (err->damaged) return false;
  }
  jpeg_finish_decompress(cinfo);
  return !err->damaged && r->rows.Finish(r->bmp);
}

struct EncodeState {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> row;
};

bool EncodeInto(jpeg_compress_struct* cinfo, ErrorManager* err, const TQXBitmap* bmp,
                const TIOParams* params, int quality, EncodeState* st) {
  if (setjmp(err->jump)) return false;
  jpeg_create_compress(cinfo);
  jpeg_mem_dest(cinfo, &st->buffer, &st->size);
  const TQXPixelFormat f = bmp->PixelFormat();
  const bool grey = f == qx1g || f == qx8g || f == qx16g;
  cinfo->image_width = static_cast<JDIMENSION>(bmp->Width());
  cinfo->image_height = static_cast<JDIMENSION>(bmp->Height());
  cinfo->input_components = grey ? 1 : 3;
  cinfo->in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  if (params->DpiX > 0 && params->DpiY > 0 && params->DpiX <= 65535 && params->DpiY <= 65535) {
    cinfo->density_unit = 1;
    cinfo->X_density = static_cast<UINT16>(params->DpiX);
    cinfo->Y_density = static_cast<UINT16>(params->DpiY);
  }
  jpeg_start_compress(cinfo, TRUE);
  st->row.resize(static_cast<size_t>(bmp->Width()) * 3);
  while (cinfo->next_scanline < cinfo->image_height) {
    const int y = static_cast<int>(cinfo->next_scanline);
    if (grey)
      RowToGrey8(*bmp, y, st->row.data());
    else
      RowToBGR24(*bmp, y, st->row.data());
    JSAMPROW rowPtr = st->row.data();
    jpeg_write_scanlines(cinfo, &rowPtr, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool DecodeJPEG(const uint8_t* data, size_t size, TQXBitmap& out, TIOParams& params) {
  if (!data || size < 4) return false;
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  InitErrors(err);
  cinfo.err = &err.pub;
  DecodeResult r;
  const bool ok = DecodeInto(&cinfo, &err, data, size, params.NativePixelFormat, &r);
  jpeg_destroy_decompress(&cinfo);
  if (!ok) return false;
  out = std::move(r.bmp);
  params.Width = out.Width();
  params.Height = out.Height();
  params.BitsPerSample = 8;
  params.SamplesPerPixel = r.samples;
  params.ColorMap.clear();
  if (r.dpiX > 0) params.DpiX = r.dpiX;
  if (r.dpiY > 0) params.DpiY = r.dpiY;
  return true;
}

bool EncodeJPEG(const TQXBitmap& bmp, const TIOParams& params, int quality,
                std::vector<uint8_t>& out) {
  if (bmp.IsEmpty()) return false;
  if (bmp.Width() > JPEG_MAX_DIMENSION || bmp.Height() > JPEG_MAX_DIMENSION) return false;
  jpeg_compress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  ErrorManager err;
  InitErrors(err);
  cinfo.err = &err.pub;
  EncodeState st;
  const bool ok = EncodeInto(&cinfo, &err, &bmp, &params, quality, &st);
  jpeg_destroy_compress(&cinfo);
  if (ok && st.buffer) out.assign(st.buffer, st.buffer + st.size);
  std::free(st.buffer);
  return ok && !out.empty();
}

}  // namespace qximg
