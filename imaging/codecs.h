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

// True when an image of width x height pixels is within the program's
// pixel limit (TQXQuorvexGlobalSettings::MaxImagePixels).
bool WithinPixelLimit(uint64_t width, uint64_t height);

// The pixel rows of an image being decoded, top row first. Memory grows
// with the rows delivered instead of being taken and zeroed for the
// announced size at once, so a file that announces a huge image and then
// runs out of data costs only what it delivered. The first reservation
// covers what `fileSize` bytes usually expand to (64 times, at least 1 MiB);
// beyond that it doubles, up to the whole image.
class RowBuffer {
 public:
  // False when the size is refused: beyond the pixel limit, or more than a
  // bitmap can hold.
  bool Start(uint64_t width, uint64_t height, TQXPixelFormat format, size_t fileSize);
  // Makes room for `rows` rows in all (a decoder that has the next rows in
  // hand saves the copies of growing row by row); false when memory runs out.
  bool Expect(uint32_t rows);
  // The next row, zero-filled; null when every row is there or memory runs
  // out. Earlier rows may move: take them again with Row().
  uint8_t* Append();
  // Appends every remaining row (for decoders that revisit rows); false
  // when memory runs out.
  bool AppendAll();
  // Row y of those appended so far; null beyond.
  uint8_t* Row(uint32_t y);
  uint32_t Rows() const { return rows_; }
  size_t RowLen() const { return rowLen_; }
  // Moves the image into `out`; false unless every row was appended.
  bool Finish(TQXBitmap& out);

 private:
  bool Reserve(size_t bytes);

  int width_ = 0;
  int height_ = 0;
  TQXPixelFormat format_ = qxNone;
  size_t rowLen_ = 0;
  size_t first_ = 0;
  uint32_t rows_ = 0;
  TQXPixelStore pixels_;  // its size is the room reserved so far
};

// Converts a row of `bmp` (any format) to 8-bit grey or B, G, R bytes.
void RowToGrey8(const TQXBitmap& bmp, int y, uint8_t* dst);
void RowToBGR24(const TQXBitmap& bmp, int y, uint8_t* dst);

}  // namespace qximg
