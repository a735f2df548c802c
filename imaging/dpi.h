// Equalising the horizontal and vertical resolution of an image.
#pragma once
#include "imaging/bitmap.h"
#include "imaging/ioparams.h"

// Makes DpiX equal DpiY by scaling up the axis with the lower resolution.
// Returns `bmp` itself when nothing is to change (equal resolutions, either
// one not positive, an empty image, or a result too large to allocate);
// otherwise a new bitmap (the caller frees it) resampled nearest-neighbour,
// or bilinearly when `filtered` (1-bit images always nearest-neighbour), and
// `params` gets the new DpiX, DpiY, Width and Height.
TQXBitmap* QXAdjustDPI(TQXBitmap* bmp, TIOParams& params, bool filtered);

// The resampling behind QXAdjustDPI: `src` scaled to width x height into
// `dst`. False when the size cannot be allocated or `src` is empty.
bool QXResample(const TQXBitmap& src, TQXBitmap& dst, int width, int height, bool filtered);
