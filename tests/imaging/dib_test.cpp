/*
 * Builds DIBs byte by byte in memory and checks that QXImportDIB turns them into bitmaps with the
 * expected pixel format, pixels and resolution. It also checks that any header which disagrees
 * with its data is refused, and that a refused import leaves the output bitmap and params
 * untouched. BuildDib writes the 40-byte header, any masks, the palette and then the padded rows,
 * with the rows stored bottom row first unless the height is negative. Tests hand it rows from the
 * top and read the result back through GetPixel. QXExportDIB and the BMP file functions are
 * checked by round trips through the importer.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "imaging/dib.h"
#include "testutil.h"

namespace {

// Builds a DIB in memory: 40-byte header, masks, colour table, rows.
struct DibSpec {
  int width = 0;
  int height = 0;  // negative: top-down
  int bits = 24;
  std::vector<uint32_t> palette;  // 0x00RRGGBB
  // Written at offset 16; the tests use 0 for plain rows and 3 for bit fields, which takes three
  // masks.
  uint32_t compression = 0;
  std::vector<uint32_t> masks;    // written after the header
  // Pixels per metre, written unconverted at offsets 24 and 28; 0 or negative leaves the
  // importer's prior dpi in place.
  int32_t xppm = 0, yppm = 0;
};

// Little-endian store of four bytes at `at`; the caller must have sized `v` to hold them.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// `rows` are the image's rows from the top, without padding.
std::vector<uint8_t> BuildDib(const DibSpec& s, const std::vector<std::vector<uint8_t>>& rows) {
  // Rows are padded to a multiple of four bytes: width 5 at 24 bits is 120 bits, (120 + 31) / 32 =
  // 4 words = 16 bytes; width 10 at 1 bit is 4 bytes.
  const size_t stride = ((static_cast<size_t>(s.width) * s.bits + 31) / 32) * 4;
  // Only the header, masks and palette are allocated here; the rows are appended below.
  std::vector<uint8_t> v(40 + s.masks.size() * 4 + s.palette.size() * 4);
  Put32(v, 0, 40);
  Put32(v, 4, static_cast<uint32_t>(s.width));
  Put32(v, 8, static_cast<uint32_t>(s.height));
  // Planes is a 16-bit field at offset 12; its high byte, like that of the bit count at 14, stays
  // zero from the vector's initialisation.
  v[12] = 1;
  v[14] = static_cast<uint8_t>(s.bits);
  Put32(v, 16, s.compression);
  // Uses the number of rows given, not the height, so damage cases that change the height alone
  // make header and data disagree.
  Put32(v, 20, static_cast<uint32_t>(stride * rows.size()));
  Put32(v, 24, static_cast<uint32_t>(s.xppm));
  Put32(v, 28, static_cast<uint32_t>(s.yppm));
  // Colours used equals the palette length, so it is 0 for true-colour images with no table.
  Put32(v, 32, static_cast<uint32_t>(s.palette.size()));
  size_t at = 40;
  // `(at += 4) - 4` writes at the old offset and then advances; masks go before the palette, the
  // order the bit-field cases rely on.
  for (uint32_t m : s.masks) Put32(v, (at += 4) - 4, m);
  for (uint32_t c : s.palette) Put32(v, (at += 4) - 4, c);  // B, G, R, 0 in memory
  const bool topDown = s.height < 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A bottom-up DIB stores the last image row first, so the source index runs backwards unless
    // the height is negative.
    const auto& r = rows[topDown ? i : rows.size() - 1 - i];
    std::vector<uint8_t> padded(r);
    // Zero padding up to the stride; a row longer than the stride would be cut to it.
    padded.resize(stride, 0);
    v.insert(v.end(), padded.begin(), padded.end());
  }
  return v;
}

// Most significant bit first within each byte, the order of 1-bit DIB rows.
bool BitAt(const std::vector<uint8_t>& row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

TEST(ImportDIB, OneBitLandsWithOneMeaningWhiteWhateverThePalette) {
  // Width 10 uses all 8 bits of the first byte and the top 2 of the second in each row.
  const std::vector<std::vector<uint8_t>> rows = {{0xA5, 0xC0}, {0x0F, 0x40}, {0xFF, 0x80}};
  const std::vector<uint32_t> palettes[] = {
      {0x000000, 0xFFFFFF},  // 1 = white already
      {0xFFFFFF, 0x000000},  // 0 = white: inverted on import
      {0xF0F0F0, 0x202020},  // not pure, but entry 0 is the light one
  };
  for (int height : {3, -3}) {
    for (const auto& pal : palettes) {
      SCOPED_TRACE(testing::Message() << "height " << height << " palette[0] " << std::hex << pal[0]);
      DibSpec s;
      s.width = 10;
      s.height = height;
      s.bits = 1;
      s.palette = pal;
      const auto dib = BuildDib(s, rows);
      TQXBitmap b;
      TIOParams p;
      ASSERT_TRUE(QXImportDIB(dib.data(), dib.size(), b, &p));
      ASSERT_EQ(b.PixelFormat(), qx1g);
      ASSERT_EQ(b.Width(), 10);
      ASSERT_EQ(b.Height(), 3);
      // Compares the blue bytes of the two entries; when entry 0 is the lighter one, a 0 bit must
      // come out white. Example: 0xF0 > 0x20 gives true for the third palette.
      const bool lightIsZero = (pal[0] & 0xFF) > (pal[1] & 0xFF);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 10; ++x) {
          // A set bit is light unless the palette is inverted, so the comparison flips the bit
          // exactly when entry 0 is lighter.
          const bool light = BitAt(rows[static_cast<size_t>(y)], x) != lightIsZero;
          ASSERT_EQ(b.GetPixel(x, y), light ? 0xFFFFFFu : 0u) << x << "," << y;
        }
      EXPECT_EQ(p.BitsPerSample, 1);
      EXPECT_EQ(p.SamplesPerPixel, 1);
      // The palette is reported as stored, even when the pixel bits were inverted on import.
      EXPECT_EQ(p.ColorMap, pal);
    }
  }
}

TEST(ImportDIB, PaletteImagesExpandToColour) {
  struct Case {
    const char* name;
    int bits;
    int width;
    std::vector<uint32_t> palette;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<std::vector<TQXColor>> expected;
  };
  // Entry i is the grey i, i, i, so index values come back as equal channels.
  const std::vector<uint32_t> grey = [] {
    std::vector<uint32_t> g(256);
    for (uint32_t i = 0; i < 256; ++i) g[i] = i * 0x010101u;
    return g;
  }();
  const Case cases[] = {
      {"8-bit colour, index beyond the table is black", 8, 3, {0xFF0000, 0x00FF00, 0x0000FF},
       {{0, 1, 2}, {2, 7, 0}},
       {{0xFF0000, 0x00FF00, 0x0000FF}, {0x0000FF, 0x000000, 0xFF0000}}},
      {"8-bit grey", 8, 2, grey, {{0, 255}, {0x80, 0x11}}, {{0, 0xFFFFFF}, {0x808080, 0x111111}}},
      {"4-bit, odd width", 4, 3, {0x000000, 0x123456, 0xABCDEF}, {{0x12, 0x00}, {0x21, 0x10}},
       {{0x123456, 0xABCDEF, 0x000000}, {0xABCDEF, 0x123456, 0x123456}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DibSpec s;
    s.width = c.width;
    s.height = static_cast<int>(c.rows.size());
    s.bits = c.bits;
    s.palette = c.palette;
    const auto dib = BuildDib(s, c.rows);
    TQXBitmap b;
    TIOParams p;
    ASSERT_TRUE(QXImportDIB(dib.data(), dib.size(), b, &p));
    ASSERT_EQ(b.PixelFormat(), qx24RGB);
    for (size_t y = 0; y < c.expected.size(); ++y)
      for (size_t x = 0; x < c.expected[y].size(); ++x)
        EXPECT_EQ(b.GetPixel(static_cast<int>(x), static_cast<int>(y)), c.expected[y][x])
            << x << "," << y;
    // BitsPerSample reports the depth of the file, not the 24-bit bitmap it lands in.
    EXPECT_EQ(p.BitsPerSample, c.bits);
    EXPECT_EQ(p.SamplesPerPixel, 1);
  }
}

TEST(ImportDIB, TrueColourDepths) {
  struct Case {
    const char* name;
    int bits;
    uint32_t compression;
    std::vector<uint32_t> masks;
    std::vector<uint8_t> row;  // two pixels
  };
  // Every case encodes the pixels 0x102030 and 0xFFFFFF (16-bit: 5 bits
  // per channel, so 0x102030 becomes 0x10, 0x21, 0x31 after scaling).
  const Case cases[] = {
      {"24-bit", 24, 0, {}, {0x30, 0x20, 0x10, 0xFF, 0xFF, 0xFF}},
      {"32-bit, fourth byte ignored", 32, 0, {}, {0x30, 0x20, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"32-bit bit fields, red in the low byte", 32, 3, {0x0000FF, 0x00FF00, 0xFF0000},
       {0x10, 0x20, 0x30, 0x00, 0xFF, 0xFF, 0xFF, 0x00}},
      {"16-bit 5-5-5", 16, 0, {}, {0x86, 0x08, 0xFF, 0x7F}},
      {"16-bit 5-6-5 bit fields", 16, 3, {0xF800, 0x07E0, 0x001F}, {0x06, 0x11, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DibSpec s;
    s.width = 2;
    s.height = 1;
    s.bits = c.bits;
    s.compression = c.compression;
    s.masks = c.masks;
    const auto dib = BuildDib(s, {c.row});
    TQXBitmap b;
    TIOParams p;
    ASSERT_TRUE(QXImportDIB(dib.data(), dib.size(), b, &p));
    ASSERT_EQ(b.PixelFormat(), qx24RGB);
    const TQXColor first = b.GetPixel(0, 0);
    if (c.bits == 16) {
      // A 5-bit channel moves in steps of 8 in 8-bit terms, so only nearness is asked of the
      // scaled value.
      EXPECT_NEAR(int(first >> 16), 0x10, 8);
      EXPECT_NEAR(int((first >> 8) & 0xFF), 0x20, 8);
      EXPECT_NEAR(int(first & 0xFF), 0x30, 8);
    } else {
      EXPECT_EQ(first, 0x102030u);
    }
    // 0x7FFF and 0xFFFF must scale up to exactly 255 per channel, not 248.
    EXPECT_EQ(b.GetPixel(1, 0), 0xFFFFFFu);
    // Every true-colour depth, 16-bit included, is reported as three 8-bit samples.
    EXPECT_EQ(p.BitsPerSample, 8);
    EXPECT_EQ(p.SamplesPerPixel, 3);
  }
}

TEST(ImportDIB, BottomUpAndTopDownGiveTheSameImage) {
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < 4; ++y) {
    std::vector<uint8_t> r;
    // Bytes are B = x, G = y, R = x * y, so GetPixel(3, y) reads back as 3y << 16 | y << 8 | 3.
    for (int x = 0; x < 5; ++x) r.insert(r.end(), {uint8_t(x), uint8_t(y), uint8_t(x * y)});
    rows.push_back(r);
  }
  TQXBitmap up, down;
  for (int h : {4, -4}) {
    DibSpec s;
    s.width = 5;
    s.height = h;
    const auto dib = BuildDib(s, rows);
    // The params pointer may be null.
    ASSERT_TRUE(QXImportDIB(dib.data(), dib.size(), h > 0 ? up : down, nullptr));
  }
  EXPECT_TRUE(qxtest::SamePixels(up, down));
  for (int y = 0; y < 4; ++y)
    EXPECT_EQ(up.GetPixel(3, y), (TQXColor(3 * y) << 16) | (TQXColor(y) << 8) | 3u) << y;
}

TEST(ImportDIB, ResolutionFromPelsPerMeter) {
  struct Case {
    int32_t xppm, yppm;
    int dpiX, dpiY;
  };
  const Case cases[] = {
      {5906, 11811, 150, 300},
      {0, 3937, 77, 100},  // no horizontal resolution: left as it was
      {0, 0, 77, 88},
      {-5, 2835, 77, 72},
  };
  for (const auto& c : cases) {
    DibSpec s;
    s.width = 1;
    s.height = 2;
    s.xppm = c.xppm;
    s.yppm = c.yppm;
    const auto dib = BuildDib(s, {{1, 2, 3}, {4, 5, 6}});
    TQXBitmap b;
    TIOParams p;
    p.DpiX = 77;
    p.DpiY = 88;
    ASSERT_TRUE(QXImportDIB(dib.data(), dib.size(), b, &p));
    EXPECT_EQ(p.DpiX, c.dpiX);
    EXPECT_EQ(p.DpiY, c.dpiY);
    // Width and Height in the params are filled from the image on success.
    EXPECT_EQ(p.Width, 1);
    EXPECT_EQ(p.Height, 2);
  }
}

TEST(ImportDIB, RejectsHeadersThatDoNotMatchTheData) {
  DibSpec base;
  base.width = 5;
  base.height = 4;
  base.bits = 8;
  base.palette.assign(256, 0x808080);
  const std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(5, 1));
  // An 8-bit image with a full 256-entry table; every case below damages a copy of it.
  const auto good = BuildDib(base, rows);

  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"height larger than the rows", [](auto& v) { Put32(v, 8, 5); }},
      {"negative height larger than the rows", [](auto& v) { Put32(v, 8, uint32_t(-5)); }},
      {"width larger than the rows", [](auto& v) { Put32(v, 4, 50); }},
      {"huge width", [](auto& v) { Put32(v, 4, 0x7FFFFFFF); }},
      {"huge height", [](auto& v) { Put32(v, 8, 0x7FFFFFFF); }},
      {"most negative height", [](auto& v) { Put32(v, 8, 0x80000000u); }},
      {"zero width", [](auto& v) { Put32(v, 4, 0); }},
      {"negative width", [](auto& v) { Put32(v, 4, uint32_t(-5)); }},
      {"zero height", [](auto& v) { Put32(v, 8, 0); }},
      {"colour table larger than the data", [](auto& v) { Put32(v, 32, 100000); }},
      {"colour table past the end", [](auto& v) { Put32(v, 32, 0x3FFFFFFF); }},
      {"unknown header size", [](auto& v) { Put32(v, 0, 41); }},
      {"header size beyond the data", [](auto& v) { Put32(v, 0, 124); v.resize(100); }},
      {"header size zero", [](auto& v) { Put32(v, 0, 0); }},
      {"bit depth 7", [](auto& v) { v[14] = 7; }},
      {"bit depth 0", [](auto& v) { v[14] = 0; }},
      {"run-length compression", [](auto& v) { Put32(v, 16, 1); }},
      {"bit fields on a palette image", [](auto& v) { Put32(v, 16, 3); }},
      {"last row cut short", [](auto& v) { v.erase(v.end() - 4, v.end()); }},
      {"only the header", [](auto& v) { v.resize(40); }},
      {"shorter than a header", [](auto& v) { v.resize(11); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dib = good;
    c.damage(dib);
    // The prefilled bitmap and p.Width = 42 show that a refused import writes nothing to either.
    TQXBitmap b(3, 3, qx8g);
    b.SetPixel(1, 1, 0x777777);
    TIOParams p;
    p.Width = 42;
    EXPECT_FALSE(QXImportDIB(dib.data(), dib.size(), b, &p));
    EXPECT_EQ(b.Width(), 3);  // left as it was
    EXPECT_EQ(b.GetPixel(1, 1), 0x777777u);
    EXPECT_EQ(p.Width, 42);
  }
  TQXBitmap b;
  // Null data is refused even with a nonzero size.
  EXPECT_FALSE(QXImportDIB(nullptr, 1000, b, nullptr));
}

TEST(ImportDIB, EveryTruncationIsRejected) {
  DibSpec s;
  s.width = 5;  // 15 pixel bytes padded to 16
  s.height = 4;
  const std::vector<std::vector<uint8_t>> rows(4, std::vector<uint8_t>(15, 9));
  const auto dib = BuildDib(s, rows);
  // 40 header bytes plus 4 rows of 16; no palette at 24 bits.
  ASSERT_EQ(dib.size(), 40u + 64u);
  TQXBitmap b;
  // The padding of the last row may be missing; nothing else may.
  for (size_t n = 0; n + 1 < dib.size(); ++n)
    ASSERT_FALSE(QXImportDIB(dib.data(), n, b, nullptr)) << n << " bytes";
  EXPECT_TRUE(QXImportDIB(dib.data(), dib.size() - 1, b, nullptr));
  // Extra bytes after the rows (a memory block rounded up) are fine.
  auto longer = dib;
  longer.resize(dib.size() + 100, 0xEE);
  // Trailing bytes after the last row are ignored.
  EXPECT_TRUE(QXImportDIB(longer.data(), longer.size(), b, nullptr));
}

TEST(ExportDIB, RoundTripsThroughImport) {
  struct Case {
    TQXPixelFormat in;
    TQXPixelFormat out;
    int bits;
  };
  const Case cases[] = {
      {qx1g, qx1g, 1}, {qx8g, qx24RGB, 8}, {qx16g, qx24RGB, 8}, {qx24RGB, qx24RGB, 24}, {qx48RGB, qx24RGB, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.in));
    TQXBitmap src(13, 7, c.in);
    qxtest::FillNoise(src, 21);
    const auto dib = QXExportDIB(src, 300, 200);
    ASSERT_FALSE(dib.empty());
    // Offset 14 holds the bit count chosen by the exporter.
    EXPECT_EQ(dib[14], c.bits);
    TQXBitmap b;
    TIOParams p;
    ASSERT_TRUE(QXImportDIB(dib.data(), dib.size(), b, &p));
    ASSERT_EQ(b.PixelFormat(), c.out);
    ASSERT_EQ(b.Width(), 13);
    ASSERT_EQ(b.Height(), 7);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(b.GetPixel(x, y), src.GetPixel(x, y)) << x << "," << y;
    EXPECT_EQ(p.DpiX, 300);
    EXPECT_EQ(p.DpiY, 200);
  }
  // An empty bitmap exports to an empty vector.
  EXPECT_TRUE(QXExportDIB(TQXBitmap(), 100, 100).empty());
}

TEST(ExportDIB, OneBitPaletteIsBlackThenWhite) {
  TQXBitmap src(8, 1, qx1g);
  src.ScanLine(0)[0] = 0xF0;
  const auto dib = QXExportDIB(src, 0, 0);
  ASSERT_GE(dib.size(), 40u + 8u + 4u);
  // The table starts at 40: entry 0 at 40 and entry 1, whose blue byte is at 44, make 8 bytes, so
  // the pixels start at 48.
  EXPECT_EQ(dib[32], 2);                                       // colours used
  EXPECT_EQ(std::memcmp(dib.data() + 40, "\0\0\0\0", 4), 0);  // black
  EXPECT_EQ(dib[44], 0xFF);                                    // white
  EXPECT_EQ(dib[48], 0xF0);                                    // pixels unchanged
  EXPECT_EQ(dib[24], 0);                                       // no resolution
}

TEST(BMPFile, RoundTripAndPixelOffset) {
  TQXBitmap src(6, 3, qx24RGB);
  qxtest::FillNoise(src, 8);
  const auto file = QXExportBMPFile(src, 96, 96);
  ASSERT_GE(file.size(), 54u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // 14-byte file header plus 40-byte header; 24-bit needs no table.
  EXPECT_EQ(file[10], 54);  // pixel offset: no colour table
  // Only the low 16 bits of the file size field are checked; this file is far smaller than 64 KiB.
  EXPECT_EQ(file[2] | (file[3] << 8), static_cast<int>(file.size()));
  TQXBitmap b;
  TIOParams p;
  ASSERT_TRUE(QXImportBMPFile(file.data(), file.size(), b, &p));
  EXPECT_TRUE(qxtest::SamePixels(b, src));
  EXPECT_EQ(p.DpiX, 96);

  // A pixel offset beyond the data, or pointing inside the file header.
  for (uint32_t off : {5000u, 3u}) {
    auto bad = file;
    Put32(bad, 10, off);
    EXPECT_FALSE(QXImportBMPFile(bad.data(), bad.size(), b, nullptr)) << off;
  }
  // A DIB is not a BMP file and the other way round.
  const auto dib = QXExportDIB(src, 96, 96);
  // Read as a DIB, its first four bytes ('B', 'M' and the low bytes of the size) are not a known
  // header size.
  EXPECT_FALSE(QXImportBMPFile(dib.data(), dib.size(), b, nullptr));
  EXPECT_FALSE(QXImportDIB(file.data(), file.size(), b, nullptr));
}

}  // namespace
