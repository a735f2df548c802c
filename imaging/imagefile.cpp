/*
 * Loads and saves images by format, dispatching to the BMP code in dib.h and to the decoders and
 * encoders of codecs.h. A load reads the whole file, picks the format from its leading bytes, not
 * its name, and decodes into locals, so `out` and `params` change only on success. A save encodes
 * into memory and writes it at once, except BMP, which is streamed band by band; a write or close
 * that fails deletes the file. Also implements RowBuffer, the pixel-limit check and the row
 * converters the encoders use.
 */
#include "imaging/imagefile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imaging/codecs.h"
#include "imaging/dib.h"
#include "imaging/globalsettings.h"
#include "platform/system.h"

namespace {

// Regular files only (platform/system.h): a directory, a FIFO or a device
// gives false at once instead of a bogus size or a wait for ever.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data) {
  qx::LocalFile f(path, qx::LocalFile::ForReading);
  return f.IsOpen() && f.ReadAll(data);
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data) {
  // An empty buffer is how QXEncodeImage reports failure, so no file is created for it.
  if (data.empty()) return false;
  qx::LocalFile f(path, qx::LocalFile::ForWriting);
  if (!f.IsOpen()) return false;
  const bool written = f.Write(data.data(), data.size());
  // Close's result counts as well, so a failure reported only on closing also removes the file.
  if (f.Close() && written) return true;
  // A file cut short by a full disk or a size limit is no image: it goes,
  // rather than look like a saved one.
  qx::DeleteFile(path);
  return false;
}

}  // namespace

namespace qximg {

bool WithinPixelLimit(uint64_t width, uint64_t height) {
  const int64_t limit = QXGlobalSettings().MaxImagePixels.load();
  // A limit of zero or less refuses every image.
  if (limit <= 0 || width == 0 || height == 0) return false;
  // Division instead of width * height avoids 64-bit overflow: with a limit of 1e9 and a height of
  // 50000, widths up to 20000 pass.
  return width <= static_cast<uint64_t>(limit) / height;
}

bool RowBuffer::Start(uint64_t width, uint64_t height, TQXPixelFormat format, size_t fileSize) {
  *this = RowBuffer();
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return false;
  if (!WithinPixelLimit(width, height)) return false;
  const size_t rowLen = TQXBitmap::RowLenOf(static_cast<int>(width), format);
  // Checks rowLen * height against the bitmap maximum by division, so the product cannot overflow.
  if (rowLen == 0 || rowLen > TQXBitmap::MaxSizeInBytes / height) return false;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  format_ = format;
  rowLen_ = rowLen;
  constexpr size_t kExpansion = 64, kAtLeast = size_t{1} << 20;
  // Example: a 100 KiB file gives a first reservation of 6.4 MiB, a 10 KiB file 640 KiB raised to
  // 1 MiB; the test keeps 64 * fileSize from overflowing.
  first_ = fileSize < TQXBitmap::MaxSizeInBytes / kExpansion ? std::max(kAtLeast, kExpansion * fileSize)
                                                             : TQXBitmap::MaxSizeInBytes;
  return true;
}

bool RowBuffer::Reserve(size_t bytes) {
  if (bytes <= pixels_.size()) return true;
  const size_t total = rowLen_ * static_cast<size_t>(height_);
  // At least the bytes asked for, at least double the current room and at least first_, never more
  // than the whole image.
  const size_t grown = std::min(total, std::max({bytes, 2 * pixels_.size(), first_}));
  return pixels_.Grow(grown);
}

bool RowBuffer::Expect(uint32_t rows) {
  if (rowLen_ == 0) return false;
  // A request beyond the image height is capped at the height.
  return Reserve(rowLen_ * std::min<size_t>(rows, static_cast<size_t>(height_)));
}

uint8_t* RowBuffer::Append() {
  if (rowLen_ == 0 || rows_ >= static_cast<uint32_t>(height_)) return nullptr;
  const size_t used = rowLen_ * rows_;
  if (!Reserve(used + rowLen_)) return nullptr;  // grown room comes zero-filled
  ++rows_;
  // The pointer is formed after Reserve, because growing may move the store.
  return pixels_.data() + used;
}

bool RowBuffer::AppendAll() {
  if (rowLen_ == 0) return false;
  const size_t total = rowLen_ * static_cast<size_t>(height_);
  if (!Reserve(total)) return false;
  rows_ = static_cast<uint32_t>(height_);
  return true;
}

uint8_t* RowBuffer::Row(uint32_t y) {
  return y < rows_ ? pixels_.data() + rowLen_ * y : nullptr;
}

bool RowBuffer::Finish(TQXBitmap& out) {
  if (rowLen_ == 0 || rows_ != static_cast<uint32_t>(height_)) return false;
  pixels_.Truncate(rowLen_ * static_cast<size_t>(height_));
  if (!out.Adopt(width_, height_, format_, std::move(pixels_))) return false;
  *this = RowBuffer();
  return true;
}

void RowToGrey8(const TQXBitmap& bmp, int y, uint8_t* dst) {
  const uint8_t* s = bmp.ScanLine(y);
  const int w = bmp.Width();
  switch (bmp.PixelFormat()) {
    case qx1g:
      // A set bit is white, 0xFF.
      for (int x = 0; x < w; ++x) dst[x] = ((s[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFF : 0;
      break;
    case qx8g: std::memcpy(dst, s, static_cast<size_t>(w)); break;
    case qx16g:
      // The second byte of each 16-bit sample serves as its 8-bit value.
      for (int x = 0; x < w; ++x) dst[x] = s[2 * x + 1];
      break;
    default:
      for (int x = 0; x < w; ++x) {
        const TQXColor c = bmp.GetPixel(x, y);
        // The weights 77, 150 and 29 sum to 256, so white gives 255 * 256 >> 8 = 255.
        dst[x] = static_cast<uint8_t>(
            (((c >> 16) & 0xFF) * 77 + ((c >> 8) & 0xFF) * 150 + (c & 0xFF) * 29) >> 8);
      }
      break;
  }
}

void RowToBGR24(const TQXBitmap& bmp, int y, uint8_t* dst) {
  const uint8_t* s = bmp.ScanLine(y);
  const int w = bmp.Width();
  switch (bmp.PixelFormat()) {
    case qx24RGB: std::memcpy(dst, s, static_cast<size_t>(w) * 3); break;
    case qx48RGB:
      for (int x = 0; x < w; ++x) {
        dst[3 * x] = s[6 * x + 5];
        dst[3 * x + 1] = s[6 * x + 3];
        dst[3 * x + 2] = s[6 * x + 1];
      }
      break;
    default:
      RowToGrey8(bmp, y, dst);
      // Grey is first written into the first w bytes, then spread from the right end, so each
      // dst[x] is read before positions 3x to 3x+2 overwrite it; going left to right, x = 0 would
      // clobber dst[1] before it was read.
      for (int x = w - 1; x >= 0; --x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = dst[x];
      break;
  }
}

}  // namespace qximg

TQXFileFormat QXDetectBufferFormat(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p) return qxffUnknown;
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size >= 8 && std::memcmp(p, kPng, 8) == 0) return qxffPNG;
  // Start-of-image marker, then the start of the next marker.
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return qxffJPEG;
  // Classic TIFF (42) and BigTIFF (43), in both byte orders.
  if (size >= 4 && ((p[0] == 'I' && p[1] == 'I' && (p[2] == 42 || p[2] == 43) && p[3] == 0) ||
                    (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (p[3] == 42 || p[3] == 43))))
    return qxffTIFF;
  // "BM" followed by a known information header size.
  if (size >= 18 && p[0] == 'B' && p[1] == 'M') {
    // The information header size sits right after the 14-byte file header, little-endian.
    const uint32_t hs = p[14] | (p[15] << 8) | (p[16] << 16) | (uint32_t{p[17]} << 24);
    if (hs == 12 || hs == 40 || hs == 52 || hs == 56 || hs == 108 || hs == 124) return qxffBMP;
  }
  return qxffUnknown;
}

TQXFileFormat QXDetectFileFormat(const std::string& path) {
  qx::LocalFile f(path, qx::LocalFile::ForReading);
  uint8_t head[32] = {};
  size_t got = 0;
  // Read may return fewer bytes than asked, hence the loop; an unopened or short file just gives
  // fewer bytes, and so qxffUnknown.
  while (f.IsOpen() && got < sizeof head) {
    const ptrdiff_t n = f.Read(head + got, sizeof head - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return QXDetectBufferFormat(head, got);
}

bool QXLoadImageBuffer(const void* data, size_t size, TQXBitmap& out, TIOParams& params) {
  const auto* p = static_cast<const uint8_t*>(data);
  TQXBitmap bmp;
  // Decoding goes into a copy of the caller's params: fields a decoder does not set keep their
  // values, and a failure leaves params untouched.
  TIOParams pr = params;
  bool ok = false;
  switch (QXDetectBufferFormat(p, size)) {
    case qxffBMP: ok = QXImportBMPFile(p, size, bmp, &pr); break;
    case qxffPNG: ok = qximg::DecodePNG(p, size, bmp, pr); break;
    case qxffJPEG: ok = qximg::DecodeJPEG(p, size, bmp, pr); break;
    case qxffTIFF: ok = qximg::DecodeTIFF(p, size, bmp, pr); break;
    default: return false;
  }
  if (!ok) return false;
  // The original size is recorded as the decoded size.
  pr.OriginalWidth = pr.Width;
  pr.OriginalHeight = pr.Height;
  out = std::move(bmp);
  params = std::move(pr);
  return true;
}

bool QXLoadImageFile(const std::string& path, TQXBitmap& out, TIOParams& params) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(path, data)) return false;
  if (!QXLoadImageBuffer(data.data(), data.size(), out, params)) return false;
  // FileName is set only after a successful load.
  params.FileName = path;
  return true;
}

std::vector<uint8_t> QXEncodeImage(TQXFileFormat format, const TQXBitmap& bmp,
                                   const TIOParams& params, int jpegQuality) {
  std::vector<uint8_t> out;
  if (bmp.IsEmpty()) return out;
  bool ok = false;
  switch (format) {
    case qxffBMP:
      out = QXExportBMPFile(bmp, params.DpiX, params.DpiY);
      // The BMP export reports failure by returning an empty vector.
      ok = !out.empty();
      break;
    case qxffPNG: ok = qximg::EncodePNG(bmp, params, out); break;
    case qxffJPEG: ok = qximg::EncodeJPEG(bmp, params, jpegQuality, out); break;
    case qxffTIFF: ok = qximg::EncodeTIFF(bmp, params, out); break;
    default: break;
  }
  // An empty result is the only sign of failure callers get.
  if (!ok) out.clear();
  return out;
}

bool QXSaveImageFile(const std::string& path, TQXFileFormat format, const TQXBitmap& bmp,
                     const TIOParams& params, int jpegQuality) {
  // Non-BMP formats go through memory; a failed encode yields empty data, which WriteWholeFile
  // refuses.
  if (format != qxffBMP) return WriteWholeFile(path, QXEncodeImage(format, bmp, params, jpegQuality));
  // A BMP file is the rows as they are: written band by band, never whole
  // in memory.
  if (bmp.IsEmpty()) return false;
  qx::LocalFile f(path, qx::LocalFile::ForWriting);
  if (!f.IsOpen()) return false;
  const bool written = QXWriteBMPFile(f, bmp, params.DpiX, params.DpiY);
  // Same rule as WriteWholeFile: a file not fully written and closed is deleted.
  if (f.Close() && written) return true;
  qx::DeleteFile(path);
  return false;
}

bool QXSavePNG(const std::string& path, const TQXBitmap& bmp, const TIOParams& params) {
  return QXSaveImageFile(path, qxffPNG, bmp, params);
}

bool QXSaveJPEG(const std::string& path, const TQXBitmap& bmp, const TIOParams& params,
                int quality) {
  return QXSaveImageFile(path, qxffJPEG, bmp, params, quality);
}

bool QXSaveTIFF(const std::string& path, const TQXBitmap& bmp, const TIOParams& params) {
  return QXSaveImageFile(path, qxffTIFF, bmp, params);
}

std::vector<std::string> QXReadableFileExtensions() {
  // The same extensions that QXFileFormatFromExtension maps to a format.
  return {"bmp", "dib", "png", "jpg", "jpeg", "jpe", "jfif", "tif", "tiff"};
}

TQXFileFormat QXFileFormatFromExtension(const std::string& ext) {
  std::string e = ext;
  // The leading dot is optional and case is ignored: ".JPG" becomes "jpg", which maps to qxffJPEG.
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (e == "bmp" || e == "dib") return qxffBMP;
  if (e == "png") return qxffPNG;
  if (e == "jpg" || e == "jpeg" || e == "jpe" || e == "jfif") return qxffJPEG;
  if (e == "tif" || e == "tiff") return qxffTIFF;
  return qxffUnknown;
}
