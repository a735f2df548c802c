// Device-independent bitmaps (DIB): the in-memory form of a BMP image that
// native TWAIN transfers and WIA memory transfers carry, and complete BMP
// files held in memory.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "platform/system.h"

// Imports a DIB that starts with its information header (BITMAPINFOHEADER,
// or a V4/V5 or core header), followed by the masks and colour table, then
// the rows (bottom-up, or top-down for a negative height, each padded to 4
// bytes). 1-bit images land as qx1g with 1 = white (the colour table decides
// the polarity); every other depth (4, 8, 16, 24, 32 bits) as qx24RGB.
// `params` (may be null) gets Width, Height, BitsPerSample,
// SamplesPerPixel, the colour map of a palette image, and DpiX / DpiY
// unless the header gives no resolution. Every size in the header is
// checked against `size`: a header that claims more data than there is, or
// that is malformed or compressed, gives false and leaves `out` and
// `params` unchanged.
bool QXImportDIB(const void* data, size_t size, TQXBitmap& out, TIOParams* params);

// The same for a complete BMP file (14-byte file header, then a DIB whose
// rows start at the file header's pixel offset).
bool QXImportBMPFile(const void* data, size_t size, TQXBitmap& out, TIOParams* params);

// A bottom-up DIB of the bitmap: qx1g as a 1-bit image with the colour
// table black, white; qx8g and qx16g as an 8-bit grey palette image;
// qx24RGB and qx48RGB as 24-bit colour. Resolutions <= 0 are written as 0.
// Empty for an empty bitmap.
std::vector<uint8_t> QXExportDIB(const TQXBitmap& bmp, int dpiX, int dpiY);

// QXExportDIB preceded by the BMP file header: the bytes of a .bmp file.
std::vector<uint8_t> QXExportBMPFile(const TQXBitmap& bmp, int dpiX, int dpiY);

// The bytes of QXExportBMPFile written to an open file a band of rows at a
// time, without a buffer the size of the image. False for an empty bitmap
// or when a write fails (the file then holds part of the image).
bool QXWriteBMPFile(qx::LocalFile& file, const TQXBitmap& bmp, int dpiX, int dpiY);
