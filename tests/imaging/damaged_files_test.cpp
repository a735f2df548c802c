// Files that lie about their size or lack their data: the pixel limit, what
// a file can hold, and JPEG data that libjpeg would patch over.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "craft.h"
#include "imaging/globalsettings.h"
#include "imaging/imagefile.h"
#include "testutil.h"

namespace {

class ScopedPixelLimit {
 public:
  explicit ScopedPixelLimit(int64_t limit) : saved_(QXGlobalSettings().MaxImagePixels.load()) {
    QXGlobalSettings().MaxImagePixels = limit;
  }
  ~ScopedPixelLimit() { QXGlobalSettings().MaxImagePixels = saved_; }

 private:
  int64_t saved_;
};

// A TIFF of zero samples written by libtiff: photometric RGB for three
// samples, else min-is-white; strips of `rowsPerStrip` rows, or tiles.
std::vector<uint8_t> BlankTiff(uint32_t w, uint32_t h, uint16_t bps, uint16_t spp, uint16_t compression,
                               uint32_t tile = 0) {
  const std::string path = (qxtest::OutputDir() / "blank.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spp == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFTileSize(t)), 0);
    for (uint32_t y = 0; y < h; y += tile)
      for (uint32_t x = 0; x < w; x += tile) TIFFWriteTile(t, buf.data(), x, y, 0, 0);
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(t)), 0);
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A grey progressive JPEG with arithmetic coding, written by libjpeg.
std::vector<uint8_t> ArithmeticProgressiveJpeg(int w, int h) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.arith_code = TRUE;
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(w), 0x80);
  JSAMPROW p = row.data();
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, &p, 1);
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

std::vector<uint8_t> PatchedTiff(std::vector<uint8_t> v, std::initializer_list<std::pair<uint16_t, uint32_t>> tags) {
  for (const auto& [tag, value] : tags)
    if (!qxtest::PatchTiffTag(v, tag, value)) return {};
  return v;
}

TEST(PixelLimit, RefusesImagesAboveItInEveryReader) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int w, h;
  };
  TQXBitmap colour(64, 48, qx24RGB);
  qxtest::FillNoise(colour, 5);
  const Case cases[] = {
      {"png", QXEncodeImage(qxffPNG, colour, TIOParams()), 64, 48},
      {"jpeg", QXEncodeImage(qxffJPEG, colour, TIOParams()), 64, 48},
      {"tiff, strips", QXEncodeImage(qxffTIFF, colour, TIOParams()), 64, 48},
      {"tiff, tiles", BlankTiff(64, 48, 1, 1, COMPRESSION_CCITTFAX4, 16), 64, 48},
      // A blank page compresses to a bit a row: small files may legitimately
      // hold huge images, and only the limit stops them.
      {"tiff, blank G4 page", QXEncodeImage(qxffTIFF, TQXBitmap(2000, 20000, qx1g), TIOParams()), 2000, 20000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    const int64_t pixels = int64_t{c.w} * c.h;
    {
      ScopedPixelLimit limit(pixels);
      TQXBitmap b;
      TIOParams p;
      ASSERT_TRUE(QXLoadImageBuffer(c.file.data(), c.file.size(), b, p));
      EXPECT_EQ(b.Width(), c.w);
      EXPECT_EQ(b.Height(), c.h);
    }
    {
      ScopedPixelLimit limit(pixels - 1);
      TQXBitmap b(3, 3, qx8g);
      TIOParams p;
      p.DpiX = 17;
      EXPECT_FALSE(QXLoadImageBuffer(c.file.data(), c.file.size(), b, p));
      EXPECT_EQ(b.Width(), 3);
      EXPECT_EQ(p.DpiX, 17);
    }
  }
  // The default lets a 2400 dpi US Letter page through.
  EXPECT_GE(QXGlobalSettings().MaxImagePixels.load(), int64_t{20400} * 26400);
}

// Each of these announces an image of gigabytes and holds a few hundred
// bytes: it must fail at once, without taking the memory it announces.
TEST(DamagedFiles, TinyFilesAnnouncingHugeImagesFailCleanly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
  };
  const Case cases[] = {
      {"png beyond the pixel limit", qxtest::PngAnnouncing(TQXBitmap(16, 1, qx24RGB), 37000, 37000)},
      {"png within the limit", qxtest::PngAnnouncing(TQXBitmap(16, 1, qx24RGB), 30000, 30000)},
      {"jpeg", qxtest::JpegAnnouncing(TQXBitmap(8, 8, qx8g), 30000, 30000)},
      {"arithmetic-coded progressive jpeg", qxtest::JpegFrameSize(ArithmeticProgressiveJpeg(8, 8), 30000, 30000)},
      {"uncompressed tiff",
       PatchedTiff(BlankTiff(10, 10, 8, 1, COMPRESSION_NONE), {{256, 30000}, {257, 30000}, {278, 30000}})},
      {"lzw tiff",
       PatchedTiff(QXEncodeImage(qxffTIFF, TQXBitmap(16, 16, qx24RGB), TIOParams()),
                   {{256, 20000}, {257, 20000}, {278, 20000}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    EXPECT_LT(c.file.size(), 1000u);
    for (bool native : {false, true}) {
      TQXBitmap b;
      TIOParams p;
      p.NativePixelFormat = native;
      EXPECT_FALSE(QXLoadImageBuffer(c.file.data(), c.file.size(), b, p));
      EXPECT_TRUE(b.IsEmpty());
    }
  }
}

// libjpeg decodes what it can of a damaged file, paints the rest grey and
// only warns; a JPEG with missing or damaged data is a failed read.
TEST(DamagedFiles, JpegWithMissingOrDamagedDataIsRefused) {
  TQXBitmap src(16, 16, qx24RGB);
  qxtest::FillNoise(src, 8);
  const std::vector<uint8_t> good = QXEncodeImage(qxffJPEG, src, TIOParams(), 90);
  const size_t eoi = good.size() - 2;
  ASSERT_EQ(good[eoi + 1], 0xD9);
  const size_t sos = qxtest::JpegMarker(good, 0xDA);
  ASSERT_GT(sos, 0u);
  const size_t scan = sos + 2 + (good[sos + 2] << 8 | good[sos + 3]);
  ASSERT_LT(scan + 40, eoi);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool loads;
  };
  std::vector<Case> cases;
  cases.push_back({"intact", good, true});
  // The frame announces 128 x 128 and the data covers 16 x 16.
  cases.push_back({"data segment ends early", qxtest::JpegFrameSize(good, 128, 128), false});
  {
    // More than the decoder reads ahead of the data it needs.
    auto v = good;
    v.insert(v.begin() + static_cast<ptrdiff_t>(eoi), 32, 0x5A);
    cases.push_back({"stray bytes before the end marker", v, false});
  }
  {
    // A stuffed 0xFF byte is eight one bits; sixteen of them are no code.
    auto v = good;
    for (size_t i = scan + 10; i < scan + 30; i += 2) {
      v[i] = 0xFF;
      v[i + 1] = 0x00;
    }
    cases.push_back({"bad Huffman codes", v, false});
  }
  {
    cases.push_back({"file cut before its end", std::vector<uint8_t>(good.begin(), good.begin() + (scan + eoi) / 2),
                     false});
  }
  {
    // A later JFIF revision says nothing about the pixels.
    auto v = good;
    const size_t app0 = qxtest::JpegMarker(v, 0xE0);
    ASSERT_GT(app0, 0u);
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&v[app0 + 4]), 4), "JFIF");
    v[app0 + 9] = 2;
    cases.push_back({"unknown JFIF revision", v, true});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQXBitmap b;
    TIOParams p;
    EXPECT_EQ(QXLoadImageBuffer(c.file.data(), c.file.size(), b, p), c.loads);
    EXPECT_EQ(b.IsEmpty(), !c.loads);
  }
}

}  // namespace
