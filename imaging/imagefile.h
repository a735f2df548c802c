// Image files: format detection by content, reading and writing BMP, PNG,
// JPEG and TIFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/ioparams.h"

enum TQXFileFormat : uint8_t { qxffUnknown, qxffBMP, qxffPNG, qxffJPEG, qxffTIFF };

// The format of the bytes (magic numbers only; the extension plays no part).
TQXFileFormat QXDetectBufferFormat(const void* data, size_t size);
// The format of the file's content; qxffUnknown when it cannot be read.
// Like every reader and writer below, it opens regular files only: a
// directory, FIFO, device or socket, and a name holding a NUL character,
// are refused at once (see qx::LocalFile).
TQXFileFormat QXDetectFileFormat(const std::string& path);

// Decodes a complete image file held in memory, whatever its format among
// the four. What lands in `out`:
//   1-bit images (BMP, bilevel TIFF, 1-bit grey PNG): qx1g, 1 = white;
//   with params.NativePixelFormat: 8-bit grey as qx8g, 16-bit grey as qx16g,
//   48-bit colour as qx48RGB (samples R, G, B);
//   everything else: qx24RGB.
// `params` gets Width, Height, OriginalWidth, OriginalHeight, BitsPerSample,
// SamplesPerPixel, and DpiX / DpiY when the file gives a resolution (else
// they are left). Unknown, truncated or corrupt data give false and leave
// `out` and `params` unchanged; so does a PNG, JPEG or TIFF image larger
// than TQXQuorvexGlobalSettings::MaxImagePixels, or one whose header
// announces more than the file can hold. Pixel memory grows with the rows
// decoded, so a file that runs out of data early costs little.
bool QXLoadImageBuffer(const void* data, size_t size, TQXBitmap& out, TIOParams& params);
// The same for a file, detected by content; params.FileName := path.
bool QXLoadImageFile(const std::string& path, TQXBitmap& out, TIOParams& params);

// Encodes the bitmap as a complete file image; empty on failure. The
// resolution written is params.DpiX / DpiY. `jpegQuality` is 1..100.
// JPEG stores grey formats as 8-bit grey and colour as 24-bit colour; PNG
// and TIFF keep every format's depth (1, 8, 16-bit grey, 24, 48-bit colour);
// BMP as QXExportBMPFile.
std::vector<uint8_t> QXEncodeImage(TQXFileFormat format, const TQXBitmap& bmp,
                                   const TIOParams& params, int jpegQuality = 90);

// File writers; false when the bitmap is empty or the file cannot be written.
// An existing file is truncated only when it is a regular file.
bool QXSaveBMP(const std::string& path, const TQXBitmap& bmp, const TIOParams& params);
bool QXSavePNG(const std::string& path, const TQXBitmap& bmp, const TIOParams& params);
bool QXSaveJPEG(const std::string& path, const TQXBitmap& bmp, const TIOParams& params,
                int quality = 90);
bool QXSaveTIFF(const std::string& path, const TQXBitmap& bmp, const TIOParams& params);
bool QXSaveImageFile(const std::string& path, TQXFileFormat format, const TQXBitmap& bmp,
                     const TIOParams& params, int jpegQuality = 90);

// Extensions (lower case, without the dot) of the files the readers above
// understand, grouped by format.
std::vector<std::string> QXReadableFileExtensions();
// The format an extension names ("jpg", ".TIF", ...); qxffUnknown if none.
TQXFileFormat QXFileFormatFromExtension(const std::string& ext);
