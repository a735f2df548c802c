// Pictures the pack's dialogs are made of: device icons, button glyphs and
// background textures, all drawn in code. Icons and glyphs are 24-bit
// bitmaps whose background pixels hold the transparent colour key
// QXTransparentColor (also the bottom-left pixel, so a "bottom-left pixel is
// transparent" reader agrees).
#pragma once
#include <cstdint>

#include "imaging/bitmap.h"
#include "platform/canvas.h"

constexpr TQXColor QXTransparentColor = 0xFF00FF;

// Side of the device icons.
constexpr int QXDeviceIconSize = 16;

enum TQXDeviceIcon : uint8_t { qxdiScanner, qxdiCamera, qxdiDrive, qxdiDevice };

// One 16 x 16 device icon (qx24RGB, keyed background).
TQXBitmap QXDeviceIcon(TQXDeviceIcon icon);

// The four device icons in the order scanner, camera, drive, other device.
qx::ImageList QXDeviceImageList();

enum TQXButtonGlyph : uint8_t { qxbgOK, qxbgCancel };

// Side of one state of a button glyph.
constexpr int QXGlyphSize = 16;

// A two-state button glyph: 32 x 16, the normal picture on the left half,
// the disabled (embossed grey) picture on the right half.
TQXBitmap QXButtonGlyph(TQXButtonGlyph glyph);

// Part `index` (0 .. numGlyphs - 1) of a glyph strip holding `numGlyphs`
// pictures side by side; empty when the index is out of range.
TQXBitmap QXGlyphPart(const TQXBitmap& glyph, int numGlyphs, int index);

// Converts a bitmap to a canvas image; with a key, pixels of that colour
// become transparent.
qx::CanvasImage QXToCanvasImage(const TQXBitmap& bmp);
qx::CanvasImage QXToCanvasImage(const TQXBitmap& bmp, TQXColor transparentKey);

// Background textures. Each allocates `dest` as qx24RGB of the given size
// and paints it; a size <= 0 leaves `dest` empty. The textures are a
// function of the pixel position (metal also of the height, for its light),
// so a larger paint extends a smaller one.
void QXPaintPaper(TQXBitmap& dest, int width, int height);
void QXPaintMetal(TQXBitmap& dest, int width, int height);

// Repeats `tile` over the whole of `dest` from its top-left corner, keeping
// dest's size and pixel format. Returns false (and leaves dest unchanged)
// when either is empty.
bool QXTileBitmap(TQXBitmap& dest, const TQXBitmap& tile);
