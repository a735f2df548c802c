/*
 * Copies a TQXBitmap into a QImage row by row, picking grey or RGB32 output from the pixel format.
 * Any other format gives a null image.
 */
#include "ui/qt/qimageconv.h"

#include <cstring>

namespace qx {

QImage ToQImage(const TQXBitmap& bmp) {
  if (bmp.IsEmpty()) return QImage();
  const int w = bmp.Width();
  const int h = bmp.Height();
  const TQXPixelFormat fmt = bmp.PixelFormat();
  const bool grey = fmt == qx1g || fmt == qx8g || fmt == qx16g;
  if (!grey && fmt != qx24RGB && fmt != qx48RGB) return QImage();

  QImage img(w, h, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (img.isNull()) return img;  // out of memory
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = bmp.ScanLine(y);
    uchar* dst = img.scanLine(y);
    switch (fmt) {
      case qx1g:
        // Pixels are packed eight per byte, most significant bit first: x = 9 reads bit 0x40 of
        // byte 1.
        for (int x = 0; x < w; ++x) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        break;
      case qx8g:
        std::memcpy(dst, src, static_cast<size_t>(w));
        break;
      case qx16g:
        // Keeps the second byte of each two-byte sample, which the header documents as the high
        // byte.
        for (int x = 0; x < w; ++x) dst[x] = src[2 * x + 1];
        break;
      case qx24RGB: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        for (int x = 0; x < w; ++x, src += 3) out[x] = qRgb(src[2], src[1], src[0]);
        break;
      }
      case qx48RGB: {
        auto* out = reinterpret_cast<QRgb*>(dst);
        for (int x = 0; x < w; ++x, src += 6) out[x] = qRgb(src[1], src[3], src[5]);
        break;
      }
      default:
        break;
    }
  }
  return img;
}

}  // namespace qx
