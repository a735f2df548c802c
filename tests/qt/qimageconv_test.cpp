// Display conversion of the pack's pixel buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/bitmap.h"
#include "ui/qt/qimageconv.h"

namespace {

TEST(QImageConvTest, EmptyBitmapGivesNullImage) {
  EXPECT_TRUE(qx::ToQImage(TQXBitmap()).isNull());
}

// Raw bytes written into the pixel rows, and the colours expected on screen.
TEST(QImageConvTest, EveryPixelFormatShowsItsStoredColours) {
  struct Case {
    const char* name;
    TQXPixelFormat format;
    int width;
    std::vector<uint8_t> row0;  // first bytes of row 0
    QImage::Format qformat;
    std::vector<QRgb> expected;  // pixels 0.. of row 0
  };
  const Case cases[] = {
      // 1 bit per pixel, most significant bit first, 1 = white.
      {"qx1g", qx1g, 10, {0xA0, 0x40}, QImage::Format_Grayscale8,
       {qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0), qRgb(0, 0, 0),
        qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(0, 0, 0), qRgb(255, 255, 255)}},
      {"qx8g", qx8g, 3, {0, 0x80, 0xFF}, QImage::Format_Grayscale8,
       {qRgb(0, 0, 0), qRgb(0x80, 0x80, 0x80), qRgb(255, 255, 255)}},
      // Little-endian samples; the high byte is shown.
      {"qx16g", qx16g, 2, {0xFF, 0x12, 0x00, 0xAB}, QImage::Format_Grayscale8,
       {qRgb(0x12, 0x12, 0x12), qRgb(0xAB, 0xAB, 0xAB)}},
      // Stored B, G, R.
      {"qx24RGB", qx24RGB, 2, {0x01, 0x02, 0x03, 0xFF, 0x00, 0x80}, QImage::Format_RGB32,
       {qRgb(0x03, 0x02, 0x01), qRgb(0x80, 0x00, 0xFF)}},
      // Three little-endian 16-bit samples R, G, B; the high bytes are shown.
      {"qx48RGB", qx48RGB, 2,
       {0x00, 0x11, 0xFF, 0x22, 0x80, 0x33, 0x00, 0xF0, 0x00, 0x0F, 0x00, 0x01},
       QImage::Format_RGB32, {qRgb(0x11, 0x22, 0x33), qRgb(0xF0, 0x0F, 0x01)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQXBitmap bmp(c.width, 3, c.format);
    std::memcpy(bmp.ScanLine(0), c.row0.data(), c.row0.size());
    // The last row is marked so that a row mix-up shows.
    bmp.SetPixel(0, 2, 0x00FFFFFF);
    QImage img = qx::ToQImage(bmp);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.format(), c.qformat);
    EXPECT_EQ(img.size(), QSize(c.width, 3));
    for (size_t x = 0; x < c.expected.size(); ++x) {
      EXPECT_EQ(img.pixel(static_cast<int>(x), 0), 0xFF000000u | c.expected[x]) << "pixel " << x;
      // The pack's own reading of the pixel agrees.
      EXPECT_EQ(img.pixel(static_cast<int>(x), 0) & 0xFFFFFFu, bmp.GetPixel(static_cast<int>(x), 0));
    }
    EXPECT_EQ(img.pixel(0, 1), qRgb(0, 0, 0));
    EXPECT_EQ(img.pixel(0, 2), qRgb(255, 255, 255));
  }
}

TEST(QImageConvTest, RowsWithPaddingConvertEveryPixel) {
  // 5 pixels of 3 bytes: 15 bytes padded to 16 per row.
  TQXBitmap bmp(5, 4, qx24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) bmp.SetPixel(x, y, static_cast<TQXColor>((x * 40) << 16 | (y * 60) << 8 | 7));
  QImage img = qx::ToQImage(bmp);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.pixel(x, y), 0xFF000000u | bmp.GetPixel(x, y)) << x << "," << y;
}

}  // namespace
