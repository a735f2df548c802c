// Conversion of the pack's pixel buffers into Qt images for display.
#pragma once
#include <QImage>

#include "imaging/bitmap.h"

namespace qx {

// A display copy of `bmp`: grey formats become Format_Grayscale8 (1-bit
// pixels 0 and 255, 16-bit samples their high byte), colour formats
// Format_RGB32 (24-bit pixels are stored B, G, R; 48-bit pixels R, G, B
// with the high byte of each sample). An empty bitmap gives a null image.
QImage ToQImage(const TQXBitmap& bmp);

}  // namespace qx
