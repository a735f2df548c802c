// Files in layouts our writers never produce, made with the codec libraries
// directly: palette, tiled, min-is-white, grey with alpha.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>

#include "imaging/imagefile.h"
#include "testutil.h"

namespace {

// Tests reuse file names, so each write replaces the previous file.
std::string TempPath(const std::string& name) { return (qxtest::OutputDir() / name).string(); }

// Writes a TIFF with the given layout; `pixels` holds the rows one after the
// other (scanline layout) and is cut into tiles when `tile` is non-zero.
void WriteTiff(const std::string& path, uint32_t w, uint32_t h, uint16_t bps, uint16_t spp,
               uint16_t photometric, const std::vector<uint8_t>& pixels, uint32_t tile = 0,
               const std::vector<uint16_t>* colormap = nullptr, uint32_t rowsPerStrip = 0,
               uint16_t orientation = ORIENTATION_TOPLEFT) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // A fatal assertion in this void helper returns only from the helper; the calling test then goes
  // on to read whatever was written.
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (colormap) {
    // The colormap holds three planes of 2^bps 16-bit entries, red then green then blue; for 8
    // bits that is 3 * 256 values.
    const size_t n = size_t{1} << bps;
    TIFFSetField(t, TIFFTAG_COLORMAP, colormap->data(), colormap->data() + n, colormap->data() + 2 * n);
  }
  // Rounded up to whole bytes: 16 pixels at 1 bit give 2 bytes.
  const size_t rowBytes = (static_cast<size_t>(w) * bps * spp + 7) / 8;
  if (tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    // Whole bytes per pixel; every tiled call here uses 8-bit samples.
    const size_t px = spp * bps / 8;
    std::vector<uint8_t> buf(static_cast<size_t>(tile) * tile * px);
    for (uint32_t ty = 0; ty < h; ty += tile)
      for (uint32_t tx = 0; tx < w; tx += tile) {
        // Cleared for each tile, so the parts of edge tiles past the image are zeros.
        std::fill(buf.begin(), buf.end(), 0);
        // Copies only pixels inside the image: with 16-pixel tiles and a width of 20, the second
        // tile column carries 4 columns.
        for (uint32_t y = 0; y < tile && ty + y < h; ++y)
          for (uint32_t x = 0; x < tile && tx + x < w; ++x)
            std::memcpy(&buf[(y * tile + x) * px], &pixels[(ty + y) * rowBytes + (tx + x) * px], px);
        ASSERT_GE(TIFFWriteTile(t, buf.data(), tx, ty, 0, 0), 0);
      }
  } else {
    // 0 means one strip for the whole image.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip ? rowsPerStrip : h);
    for (uint32_t y = 0; y < h; ++y)
      ASSERT_GE(TIFFWriteScanline(t, const_cast<uint8_t*>(&pixels[y * rowBytes]), y, 0), 0);
  }
  TIFFClose(t);
}

TEST(ForeignFiles, TiffMinIsWhiteIsInverted) {
  const std::string path = TempPath("miniswhite.tif");
  // 1-bit: 0 means white here, the opposite of ours.
  WriteTiff(path, 8, 2, 1, 1, PHOTOMETRIC_MINISWHITE, {0x0F, 0xFF});
  TQXBitmap b;
  TIOParams p;
  ASSERT_TRUE(QXLoadImageFile(path, b, p));
  ASSERT_EQ(b.PixelFormat(), qx1g);
  EXPECT_EQ(b.GetPixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(b.GetPixel(7, 0), 0u);
  EXPECT_EQ(b.GetPixel(3, 1), 0u);

  WriteTiff(path, 2, 1, 8, 1, PHOTOMETRIC_MINISWHITE, {0x00, 0xC0});
  // Keeps the 8-bit grey format, so the raw bytes show the inversion: 0x00 becomes 0xFF and 0xC0
  // becomes 0x3F.
  p.NativePixelFormat = true;
  ASSERT_TRUE(QXLoadImageFile(path, b, p));
  ASSERT_EQ(b.PixelFormat(), qx8g);
  EXPECT_EQ(b.ScanLine(0)[0], 0xFF);
  EXPECT_EQ(b.ScanLine(0)[1], 0x3F);
}

TEST(ForeignFiles, TiffPaletteAndTiledImagesLandAsColour) {
  const std::string path = TempPath("palette.tif");
  std::vector<uint16_t> cmap(3 * 256, 0);
  cmap[1] = 0xFFFF;            // entry 1: red
  cmap[256 + 2] = 0xFFFF;      // entry 2: green
  // Only the high byte of a 16-bit entry survives: 0x8080 reads back as 0x80.
  cmap[512 + 3] = 0x8080;      // entry 3: half blue
  WriteTiff(path, 4, 1, 8, 1, PHOTOMETRIC_PALETTE, {0, 1, 2, 3}, 0, &cmap);
  TQXBitmap b;
  TIOParams p;
  ASSERT_TRUE(QXLoadImageFile(path, b, p));
  ASSERT_EQ(b.PixelFormat(), qx24RGB);
  EXPECT_EQ(b.GetPixel(0, 0), 0x000000u);
  EXPECT_EQ(b.GetPixel(1, 0), 0xFF0000u);
  EXPECT_EQ(b.GetPixel(2, 0), 0x00FF00u);
  EXPECT_EQ(b.GetPixel(3, 0), 0x000080u);

  // A tiled RGB image whose size is not a multiple of the tile size.
  const uint32_t w = 20, h = 18;
  std::vector<uint8_t> rgb(w * h * 3);
  for (uint32_t i = 0; i < w * h; ++i) {
    // Values peak at 190 for x and 170 for y, so they fit in a byte.
    rgb[3 * i] = static_cast<uint8_t>(i % w * 10);  // R from x
    rgb[3 * i + 1] = static_cast<uint8_t>(i / w * 10);  // G from y
    rgb[3 * i + 2] = 0x55;
  }
  const std::string tiled = TempPath("tiled.tif");
  WriteTiff(tiled, w, h, 8, 3, PHOTOMETRIC_RGB, rgb, 16);
  ASSERT_TRUE(QXLoadImageFile(tiled, b, p));
  ASSERT_EQ(b.Width(), 20);
  ASSERT_EQ(b.Height(), 18);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      ASSERT_EQ(b.GetPixel(int(x), int(y)), (x * 10u << 16) | (y * 10u << 8) | 0x55u) << x << "," << y;
}

// Layouts read through libtiff's RGBA interface come in bands of strips or
// tiles; the rows must land in order, also for a file stored bottom up.
TEST(ForeignFiles, TiffBandsAssembleIntoRowsInDisplayOrder) {
  struct Case {
    const char* name;
    uint32_t tile, rowsPerStrip;
    uint16_t orientation;
  };
  const Case cases[] = {
      {"palette strips of 7 rows", 0, 7, ORIENTATION_TOPLEFT},
      {"palette tiles", 16, 0, ORIENTATION_TOPLEFT},
      {"palette strips, bottom row first", 0, 7, ORIENTATION_BOTLEFT},
      {"palette tiles, bottom row first", 16, 0, ORIENTATION_BOTLEFT},
  };
  // Grey ramp palette; pixel value = row, so every row is told apart.
  std::vector<uint16_t> cmap(3 * 256);
  // i * 257 turns the 8-bit ramp into full-scale 16-bit entries.
  for (int i = 0; i < 256; ++i) cmap[i] = cmap[256 + i] = cmap[512 + i] = static_cast<uint16_t>(i * 257);
  // 150 rows split into 21 strips of 7 and one of 3, or 9 tile rows of 16 and one of 6, so the
  // last band is partial in every layout.
  const uint32_t w = 5, h = 150;
  std::vector<uint8_t> pixels(w * h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) pixels[y * w + x] = static_cast<uint8_t>(y);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("bands.tif");
    WriteTiff(path, w, h, 8, 1, PHOTOMETRIC_PALETTE, pixels, c.tile, &cmap, c.rowsPerStrip, c.orientation);
    TQXBitmap b;
    TIOParams p;
    ASSERT_TRUE(QXLoadImageFile(path, b, p));
    ASSERT_EQ(b.Height(), int(h));
    for (uint32_t y = 0; y < h; ++y) {
      // For a file stored bottom row first, display row y holds stored row h - 1 - y.
      const uint32_t stored = c.orientation == ORIENTATION_BOTLEFT ? h - 1 - y : y;
      // Grey entry v reads back as v in each channel.
      ASSERT_EQ(b.GetPixel(int(w) - 1, int(y)), stored * 0x010101u) << "row " << y;
    }
  }
}

// Layouts read row by row (grey, colour, 1-bit) follow the orientation tag
// as the RGBA path does: stored bottom row first, or mirrored.
TEST(ForeignFiles, TiffScanlineLayoutsFollowTheirOrientation) {
  struct Case {
    const char* name;
    uint16_t bps, spp, photometric, orientation;
    bool native;
  };
  const Case cases[] = {
      {"grey, top row first", 8, 1, PHOTOMETRIC_MINISBLACK, ORIENTATION_TOPLEFT, true},
      {"grey, bottom row first", 8, 1, PHOTOMETRIC_MINISBLACK, ORIENTATION_BOTLEFT, true},
      {"colour, bottom row first", 8, 3, PHOTOMETRIC_RGB, ORIENTATION_BOTLEFT, false},
      {"1-bit, bottom row first", 1, 1, PHOTOMETRIC_MINISBLACK, ORIENTATION_BOTLEFT, false},
      {"grey, mirrored", 8, 1, PHOTOMETRIC_MINISBLACK, ORIENTATION_TOPRIGHT, false},
  };
  // Stored pixel (x, y): white exactly at x == 0 on row 0 and at x == w - 1
  // on row h - 1, black elsewhere, so flips in either direction show.
  const uint32_t w = 16, h = 6;
  // One white pixel in opposite corners of the stored image; a vertical or horizontal flip moves
  // each one to a corner that must be black.
  auto white = [&](uint32_t x, uint32_t y) { return (y == 0 && x == 0) || (y == h - 1 && x == w - 1); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t rowBytes = (size_t{w} * c.bps * c.spp + 7) / 8;
    std::vector<uint8_t> pixels(rowBytes * h, 0);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        if (!white(x, y)) continue;
        if (c.bps == 1)
          pixels[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        else
          for (uint16_t i = 0; i < c.spp; ++i) pixels[y * rowBytes + x * c.spp + i] = 0xFF;
      }
    const std::string path = TempPath("orientation.tif");
    WriteTiff(path, w, h, c.bps, c.spp, c.photometric, pixels, 0, nullptr, 0, c.orientation);
    TQXBitmap b;
    TIOParams p;
    p.NativePixelFormat = c.native;
    ASSERT_TRUE(QXLoadImageFile(path, b, p));
    ASSERT_EQ(b.Width(), int(w));
    ASSERT_EQ(b.Height(), int(h));
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Maps each displayed pixel to the stored pixel the orientation puts there.
        const uint32_t sx = c.orientation == ORIENTATION_TOPRIGHT ? w - 1 - x : x;
        const uint32_t sy = c.orientation == ORIENTATION_BOTLEFT ? h - 1 - y : y;
        ASSERT_EQ(b.GetPixel(int(x), int(y)), white(sx, sy) ? 0xFFFFFFu : 0u) << x << "," << y;
      }
  }
}

TEST(ForeignFiles, InterlacedPngIsReadWhole) {
  const int w = 19, h = 13;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> file;
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  // 19 by 13 is not a multiple of the 8-pixel Adam7 grid, so some passes cover partial rows and
  // columns.
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      rgb[(y * w + x) * 3] = static_cast<uint8_t>(x * 10);
      rgb[(y * w + x) * 3 + 1] = static_cast<uint8_t>(y * 10);
      rgb[(y * w + x) * 3 + 2] = 7;
    }
  std::vector<png_bytep> rows(h);
  for (int y = 0; y < h; ++y) rows[y] = &rgb[static_cast<size_t>(y) * w * 3];
  // png_write_image builds the interlace passes from the whole rows.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);

  TQXBitmap b;
  TIOParams p;
  ASSERT_TRUE(QXLoadImageBuffer(file.data(), file.size(), b, p));
  ASSERT_EQ(b.Width(), w);
  ASSERT_EQ(b.Height(), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(b.GetPixel(x, y), TQXColor(x * 10) << 16 | TQXColor(y * 10) << 8 | 7);
}

// Writes a PNG with libpng's simplified interface.
std::vector<uint8_t> SimplePng(png_uint_32 format, int w, int h, const std::vector<uint8_t>& pixels,
                               const std::vector<uint8_t>* colormap = nullptr, int entries = 0) {
  png_image img;
  // The simplified API requires a zeroed structure, opaque pointer included.
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = format;
  img.colormap_entries = static_cast<png_uint_32>(entries);
  png_alloc_size_t size = 0;
  const void* cmap = colormap ? colormap->data() : nullptr;
  // With a null buffer this call only reports the size needed in `size`; its result is not
  // checked.
  png_image_write_to_memory(&img, nullptr, &size, 0, pixels.data(), 0, cmap);
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, pixels.data(), 0, cmap)) out.clear();
  // Shrinks to the bytes actually written, or keeps the vector empty when the write failed.
  out.resize(size);
  return out;
}

TEST(ForeignFiles, PngPaletteAndAlphaAreFlattenedToColour) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    TQXColor first, second;
  };
  // A palette with a transparent entry, and grey with alpha.
  const std::vector<uint8_t> cmap = {255, 0, 0, 255, 0, 0, 255, 0};  // RGBA entries
  const Case cases[] = {
      {"palette", SimplePng(PNG_FORMAT_RGBA_COLORMAP, 2, 1, {0, 1}, &cmap, 2), 0xFF0000, 0x0000FF},
      {"grey and alpha", SimplePng(PNG_FORMAT_GA, 2, 1, {0x40, 0xFF, 0xC0, 0x80}), 0x404040, 0xC0C0C0},
      {"rgb and alpha", SimplePng(PNG_FORMAT_RGBA, 2, 1, {1, 2, 3, 255, 4, 5, 6, 9}), 0x010203, 0x040506},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.file.empty());
    for (bool native : {false, true}) {
      TQXBitmap b;
      TIOParams p;
      p.NativePixelFormat = native;
      ASSERT_TRUE(QXLoadImageBuffer(c.file.data(), c.file.size(), b, p));
      EXPECT_EQ(b.GetPixel(0, 0), c.first);
      EXPECT_EQ(b.GetPixel(1, 0), c.second);
    }
  }
}

}  // namespace
