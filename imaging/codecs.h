// Per-format decoders and encoders behind imagefile.h (internal).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/ioparams.h"

namespace qximg {

// Each decoder writes `out` and `params` only on success.
bool DecodePNG(const uint8_t* data, size_t size, TQXBitmap& out, TIOParams& params);
bool DecodeJPEG(const uint8_t* data, size_t size, TQXBitmap& out, TIOParams& params);
bool DecodeTIFF(const uint8_t* data, size_t size, TQXBitmap& out, TIOParams& params);

bool EncodePNG(const TQXBitmap& bmp, const TIOParams& params, std::vector<uint8_t>& out);
bool EncodeJPEG(const TQXBitmap& bmp, const TIOParams& params, int quality,
                std::vector<uint8_t>& out);
bool EncodeTIFF(const TQXBitmap& bmp, const TIOParams& params, std::vector<uint8_t>& out);

// Converts a row of `bmp` (any format) to 8-bit grey or B, G, R bytes.
void RowToGrey8(const TQXBitmap& bmp, int y, uint8_t* dst);
void RowToBGR24(const TQXBitmap& bmp, int y, uint8_t* dst);

}  // namespace qximg
