// The image of a native transfer: a TIFF, as Linux sources hand it over, or a
// device-independent bitmap.
#include <algorithm>
#include <cstring>

#include "imaging/dib.h"
#include "imaging/imagefile.h"
#include "twain/handles.h"
#include "twain/transfer.h"

namespace {

// A block whose size nobody told is read at most this far.
constexpr uint64_t kMaxUnsizedImage = uint64_t{1} << 31;

bool IsTiff(const uint8_t* p, size_t size) {
  if (size < 4) return false;
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 42 && p[3] == 0) ||
         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 42);
}

class TiffReader {
 public:
  TiffReader(const uint8_t* p, bool bigEndian) : p_(p), be_(bigEndian) {}
  uint16_t U16(uint64_t at) const {
    return be_ ? static_cast<uint16_t>(p_[at] << 8 | p_[at + 1]) : static_cast<uint16_t>(p_[at + 1] << 8 | p_[at]);
  }
  uint32_t U32(uint64_t at) const {
    return be_ ? (uint32_t{U16(at)} << 16 | U16(at + 2)) : (uint32_t{U16(at + 2)} << 16 | U16(at));
  }

 private:
  const uint8_t* p_;
  bool be_;
};

size_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                   // SHORT, SSHORT
    case 4: case 9: case 11: return 4;          // LONG, SLONG, FLOAT
    case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
  }
}

// The bytes a TIFF of unknown block size spans: its first directory, the
// values stored outside it, and the strips or tiles it names. Zero when the
// headers are not plausible.
uint64_t TiffExtent(const uint8_t* p) {
  const TiffReader r(p, p[0] == 'M');
  const uint64_t ifd = r.U32(4);
  if (ifd < 8 || ifd > kMaxUnsizedImage) return 0;
  const uint16_t entries = r.U16(ifd);
  if (entries == 0) return 0;
  uint64_t end = ifd + 2 + uint64_t{entries} * 12 + 4;
  uint64_t offsetsAt = 0, countsAt = 0, pieces = 0;
  uint16_t offsetsType = 0, countsType = 0;
  for (uint16_t i = 0; i < entries; ++i) {
    const uint64_t e = ifd + 2 + uint64_t{i} * 12;
    const uint16_t tag = r.U16(e), type = r.U16(e + 2);
    const uint32_t count = r.U32(e + 4);
    const uint64_t bytes = uint64_t{count} * TiffTypeSize(type);
    const uint64_t valueAt = bytes <= 4 ? e + 8 : r.U32(e + 8);
    if (bytes > 4) end = std::max(end, valueAt + bytes);
    if (end > kMaxUnsizedImage) return 0;
    if (tag == 273 || tag == 324) {  // StripOffsets, TileOffsets
      offsetsAt = valueAt;
      offsetsType = type;
      pieces = count;
    } else if (tag == 279 || tag == 325) {  // StripByteCounts, TileByteCounts
      countsAt = valueAt;
      countsType = type;
    }
  }
  if (!offsetsAt || !countsAt) return 0;
  for (uint64_t k = 0; k < pieces; ++k) {
    const uint64_t off = offsetsType == 3 ? r.U16(offsetsAt + 2 * k) : r.U32(offsetsAt + 4 * k);
    const uint64_t len = countsType == 3 ? r.U16(countsAt + 2 * k) : r.U32(countsAt + 4 * k);
    end = std::max(end, off + len);
    if (end > kMaxUnsizedImage) return 0;
  }
  return end;
}

// The bytes a DIB of unknown block size spans, from its information header.
uint64_t DibExtent(const uint8_t* p) {
  uint32_t headerSize = 0;
  std::memcpy(&headerSize, p, 4);
  if (headerSize == 12) {  // core header: 16-bit sizes, 3-byte colours
    uint16_t w = 0, h = 0, bits = 0;
    std::memcpy(&w, p + 4, 2);
    std::memcpy(&h, p + 6, 2);
    std::memcpy(&bits, p + 10, 2);
    const uint64_t colours = bits <= 8 ? (uint64_t{1} << bits) : 0;
    return 12 + colours * 3 + ((uint64_t{w} * bits + 31) / 32) * 4 * h;
  }
  if (headerSize < 40 || headerSize > 124) return 0;
  int32_t w = 0, h = 0;
  uint16_t bits = 0;
  uint32_t compression = 0, sizeImage = 0, used = 0;
  std::memcpy(&w, p + 4, 4);
  std::memcpy(&h, p + 8, 4);
  std::memcpy(&bits, p + 14, 2);
  std::memcpy(&compression, p + 16, 4);
  std::memcpy(&sizeImage, p + 20, 4);
  std::memcpy(&used, p + 32, 4);
  if (w <= 0 || h == 0 || bits == 0 || bits > 32) return 0;
  const uint64_t colours = used ? used : bits <= 8 ? (uint64_t{1} << bits) : 0;
  const uint64_t masks = (compression == 3 && headerSize == 40) ? 12 : 0;
  const uint64_t rows = static_cast<uint64_t>(h < 0 ? -static_cast<int64_t>(h) : h);
  const uint64_t pixels = compression == 0 || compression == 3 ? ((uint64_t(w) * bits + 31) / 32) * 4 * rows
                                                              : sizeImage;
  const uint64_t end = headerSize + masks + colours * 4 + pixels;
  return end > kMaxUnsizedImage ? 0 : end;
}

}  // namespace

bool QXTW_ReadNativeImage(const void* data, size_t size, TQXBitmap& out, bool nativePixelFormat) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (!p || size < 8) return false;
  const bool unsized = size == kUnknownHandleSize;
  if (IsTiff(p, size)) {
    if (unsized) size = static_cast<size_t>(TiffExtent(p));
    if (size < 8) return false;
    TIOParams read;
    read.NativePixelFormat = nativePixelFormat;
    return QXLoadImageBuffer(p, size, out, read);
  }
  if (unsized) size = static_cast<size_t>(DibExtent(p));
  return size > 0 && QXImportDIB(p, size, out, nullptr);
}
