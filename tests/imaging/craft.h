// Small damaged and hostile image files made from good ones: a header that
// announces another size, data cut short, stray bytes. Shared by the reader
// tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/imagefile.h"

namespace qxtest {

inline uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A PNG of `bmp` whose header announces width x height (the CRC is fixed up,
// so the file is damaged only in that its data does not match).
inline std::vector<uint8_t> PngAnnouncing(const TQXBitmap& bmp, uint32_t width, uint32_t height) {
  std::vector<uint8_t> v = QXEncodeImage(qxffPNG, bmp, TIOParams());
  // Signature (8), then IHDR: length (4), type (4), width, height, ...
  PutBE32(&v[16], width);
  PutBE32(&v[20], height);
  PutBE32(&v[29], Crc32(&v[12], 17));
  return v;
}

// Offset of the first JPEG marker `code` (the byte after 0xFF), or 0.
inline size_t JpegMarker(const std::vector<uint8_t>& v, uint8_t code) {
  for (size_t i = 2; i + 1 < v.size(); ++i)
    if (v[i] == 0xFF && v[i + 1] == code) return i;
  return 0;
}

// The JPEG `v` with its frame header (any SOFn) announcing width x height;
// empty when it has none.
inline std::vector<uint8_t> JpegFrameSize(std::vector<uint8_t> v, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < v.size(); ++i) {
    const uint8_t m = v[i + 1];
    if (v[i] != 0xFF || m < 0xC0 || m > 0xCF || m == 0xC4 || m == 0xC8 || m == 0xCC) continue;
    // FF Cn, length (2), precision (1), height (2), width (2).
    v[i + 5] = static_cast<uint8_t>(height >> 8);
    v[i + 6] = static_cast<uint8_t>(height);
    v[i + 7] = static_cast<uint8_t>(width >> 8);
    v[i + 8] = static_cast<uint8_t>(width);
    return v;
  }
  return {};
}

// A JPEG of `bmp` whose frame header announces width x height.
inline std::vector<uint8_t> JpegAnnouncing(const TQXBitmap& bmp, uint16_t width, uint16_t height) {
  return JpegFrameSize(QXEncodeImage(qxffJPEG, bmp, TIOParams(), 90), width, height);
}

// Sets a tag of the first directory of a little-endian classic TIFF to a
// LONG `value` (the tag must be there, with a count of 1).
inline bool PatchTiffTag(std::vector<uint8_t>& v, uint16_t tag, uint32_t value) {
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(v[at] | v[at + 1] << 8); };
  auto u32 = [&](size_t at) {
    return uint32_t{v[at]} | uint32_t{v[at + 1]} << 8 | uint32_t{v[at + 2]} << 16 | uint32_t{v[at + 3]} << 24;
  };
  if (v.size() < 8 || v[0] != 'I' || v[1] != 'I') return false;
  const size_t ifd = u32(4);
  if (ifd + 2 > v.size()) return false;
  const size_t n = u16(ifd);
  for (size_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (e + 12 > v.size()) return false;
    if (u16(e) != tag) continue;
    if (u32(e + 4) != 1) return false;
    v[e + 2] = 4;  // LONG
    v[e + 3] = 0;
    for (int k = 0; k < 4; ++k) v[e + 8 + k] = static_cast<uint8_t>(value >> (8 * k));
    return true;
  }
  return false;
}

}  // namespace qxtest
