// Image transfers from the virtual sources: native (DIB in global memory),
// buffered memory blocks and files, compared with the synthesiser's pages.
#include <algorithm>
#include <map>

#include "devices/sim/pagesynth.h"
#include "imaging/dib.h"
#include "imaging/imagefile.h"
#include "tests/twaindsm/dsmfixture.h"

namespace dsmtest {
namespace {

using qx::sim::TwainTriplet;

// Renders the synthesiser's page for the given size, dpi, format and page number. EXPECT_TRUE is
// used because gtest's ASSERT macros need a void function, so a failed render is recorded and the
// test goes on.
TQXBitmap Expected(int w, int h, double dpi, TQXPixelFormat f, int page) {
  qx::sim::PageRequest r;
  r.width = w;
  r.height = h;
  r.dpiX = r.dpiY = dpi;
  r.format = f;
  r.pageNumber = page;
  TQXBitmap b;
  EXPECT_TRUE(qx::sim::RenderTestPage(r, b));
  return b;
}

// A bitmap row as a source sends it in memory: no padding, R G B order.
std::vector<uint8_t> TwainRow(const TQXBitmap& b, int y) {
  // Packed bytes per row, rounded up. For 150 pixels: 1 bit gives (150+7)/8 = 19, and 24 bits give
  // 450.
  const size_t n = (static_cast<size_t>(b.Width()) * b.BitCount() + 7) / 8;
  const uint8_t* p = b.ScanLine(y);
  std::vector<uint8_t> row(p, p + n);
  // Only qx24RGB pixels have their first and third bytes swapped to reach R G B order. Other
  // formats are copied as they are.
  if (b.PixelFormat() == qx24RGB)
    for (size_t x = 0; x + 2 < n; x += 3) std::swap(row[x], row[x + 2]);
  return row;
}

// Result of one block loop: the last return code, rows indexed by image row, and the record of
// each accepted block.
struct Received {
  TW_UINT16 rc = TWRC_FAILURE;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<TW_IMAGEMEMXFER> blocks;
};

class TransferTest : public DsmTest {
 protected:
  // Every transfer test starts with the DSM open.
  void SetUp() override {
    DsmTest::SetUp();
    app.OpenDsm();
  }
  void TearDown() override {
    // Deletes the files handed out by TempFile before the base teardown.
    for (const auto& f : files_) qx::DeleteFile(f);
    DsmTest::TearDown();
  }

  // Opens the source only when none is open (Id 0). Then it enables the source and requires
  // exactly one MSG_XFERREADY from the pump, which leaves the source in state 6.
  void Ready(const std::string& source) {
    if (app.src.Id == 0) app.OpenSource(source);
    app.Enable();
    ASSERT_EQ(app.Pump(), (std::vector<TW_UINT16>{MSG_XFERREADY}));
  }

  TW_IMAGEINFO Info() {
    TW_IMAGEINFO info{};
    EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    return info;
  }

  // Returns the number of pending transfers left; 0 means the batch is finished and the source is
  // back in state 5.
  TW_UINT16 EndXfer() {
    TW_PENDINGXFERS p{};
    EXPECT_EQ(app.Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p), TWRC_SUCCESS);
    return p.Count;
  }

  // Runs the block loop with a buffer of `size` bytes, by handle or pointer,
  // and puts the rows where the blocks say (YOffset less `offsetBias`).
  Received Memory(TW_UINT32 flags, TW_UINT32 size, TW_UINT32 offsetBias = 0) {
    Received r;
    qx::GlobalBlock buffer(qx::GHND, size);
    qx::GlobalLockGuard lock(buffer.get());
    for (int n = 0; n < 100000; ++n) {
      TW_IMAGEMEMXFER x{};
      x.Memory.Flags = TWMF_APPOWNS | flags;
      x.Memory.Length = size;
      // Handle mode passes the global handle and pointer mode the locked address. Either way the
      // rows are read back through the lock.
      x.Memory.TheMem = flags == TWMF_HANDLE ? static_cast<void*>(buffer.get()) : lock.get();
      r.rc = app.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      // Any result other than SUCCESS or XFERDONE ends the loop without recording the block, so
      // blocks holds only accepted ones.
      if (r.rc != TWRC_SUCCESS && r.rc != TWRC_XFERDONE) break;
      r.blocks.push_back(x);
      EXPECT_EQ(+x.BytesWritten, +x.Rows * x.BytesPerRow);
      EXPECT_EQ(+x.XOffset, 0u);
      const auto* p = static_cast<const uint8_t*>(lock.get());
      for (TW_UINT32 i = 0; i < x.Rows; ++i) {
        // Example: a first block at YOffset 100 with offsetBias 100 lands at row 0.
        const size_t y = x.YOffset - offsetBias + i;
        // Grows the vector to fit. Rows that no block covers stay empty and fail the row
        // comparisons.
        if (r.rows.size() <= y) r.rows.resize(y + 1);
        EXPECT_TRUE(r.rows[y].empty()) << "row " << y << " sent twice";
        r.rows[y].assign(p + i * x.BytesPerRow, p + (i + 1) * x.BytesPerRow);
      }
      // The XFERDONE block is recorded above before the loop stops.
      if (r.rc == TWRC_XFERDONE) break;
    }
    return r;
  }

  std::string TempFile(const std::string& ext) {
    std::string f = qx::CreateTempFile(qx::GetTempPath(), "dsmxfer", ext);
    files_.push_back(f);
    return f;
  }

  std::vector<std::string> files_;
};

// Pairs a TWAIN pixel type and bit depth with the bitmap format that the synthesiser renders for
// comparison.
struct FormatCase {
  TW_UINT16 pixelType;
  TW_UINT16 bitDepth;
  TQXPixelFormat format;
};
const FormatCase kFormats[] = {
    {TWPT_BW, 1, qx1g},          {TWPT_GRAY, 8, qx8g},        {TWPT_GRAY, 16, qx16g},
    {TWPT_RGB, 24, qx24RGB},     {TWPT_RGB, 48, qx48RGB},
};

// Five formats in two buffer modes give ten transfers from one open flatbed. pageNumber counts
// each scan so the matching synthesised page can be rendered.
TEST_F(TransferTest, MemoryBlocksCarryThePageInEveryFormatByHandleAndPointer) {
  app.OpenSource("Test Flatbed");
  int pageNumber = 0;  // a flatbed numbers its scans since it was opened
  for (const FormatCase& f : kFormats) {
    for (TW_UINT32 mode : {TWMF_HANDLE, TWMF_POINTER}) {
      ++pageNumber;
      SCOPED_TRACE(std::to_string(f.bitDepth) + (mode == TWMF_HANDLE ? " handle" : " pointer"));
      ASSERT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, f.pixelType), TWRC_SUCCESS);
      ASSERT_EQ(app.SetOne(ICAP_BITDEPTH, TWTY_UINT16, f.bitDepth), TWRC_SUCCESS);
      ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
      Ready("Test Flatbed");
      const TW_IMAGEINFO info = Info();
      EXPECT_EQ(info.BitsPerPixel, f.bitDepth);
      TW_SETUPMEMXFER setup{};
      ASSERT_EQ(app.Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
      // One row is the minimum. For 150 pixels: 1 bit gives 19 bytes, 16 bits give 300, and 48
      // bits give 900.
      EXPECT_EQ(+setup.MinBufSize, (150u * f.bitDepth + 7) / 8);

      // A buffer of a little more than 10 rows: several blocks.
      const Received r = Memory(mode, setup.MinBufSize * 10 + 3);
      ASSERT_EQ(r.rc, TWRC_XFERDONE);
      EXPECT_GT(r.blocks.size(), 10u);
      // 150 by 225 pixels at 75 dpi, the flatbed's default page here.
      const TQXBitmap page = Expected(150, 225, 75, f.format, pageNumber);
      ASSERT_EQ(r.rows.size(), 225u);
      for (int y = 0; y < 225; ++y) ASSERT_EQ(r.rows[y], TwainRow(page, y)) << "row " << y;

      TW_IMAGEMEMXFER after{};
      // Once the image is done, the source is in state 7 and a further block request is a sequence
      // error.
      after.Memory = {TWMF_APPOWNS | TWMF_POINTER, 4096, &after};
      EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &after), TWRC_FAILURE) << "the image is complete";
      EXPECT_EQ(app.SourceStatus(), TWCC_SEQERROR);
      // The flatbed gives one image per enable, so EndXfer leaves no pending transfers before the
      // next Disable.
      EXPECT_EQ(EndXfer(), 0);
      app.Disable();
    }
  }
}

// Native transfers of the 1-bit, 8-bit gray and 24-bit RGB cases. No mechanism is set, so these
// rely on native being the default. Pixels are sampled every 7th row and every 3rd column.
TEST_F(TransferTest, NativeTransferHandsOverADib) {
  app.OpenSource("Test Flatbed");
  int pageNumber = 0;
  for (const FormatCase& f : {kFormats[0], kFormats[1], kFormats[3]}) {
    SCOPED_TRACE(f.bitDepth);
    ++pageNumber;
    ASSERT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, f.pixelType), TWRC_SUCCESS);
    Ready("Test Flatbed");
    TW_HANDLE h = nullptr;
    ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
    ASSERT_NE(h, nullptr);
    TQXBitmap got;
    TIOParams params;
    {
      // Scoped so the lock is released before the handle is freed.
      qx::GlobalLockGuard lock(static_cast<qx::HGLOBAL>(h));
      ASSERT_TRUE(QXImportDIB(lock.get(), lock.size(), got, &params));
    }
    // After TWRC_XFERDONE the application owns the DIB handle and frees it.
    qx::GlobalFree(static_cast<qx::HGLOBAL>(h));
    EXPECT_EQ(params.DpiX, 75);
    const TQXBitmap page = Expected(150, 225, 75, f.format, pageNumber);
    ASSERT_EQ(got.Width(), 150);
    ASSERT_EQ(got.Height(), 225);
    for (int y = 0; y < 225; y += 7)
      for (int x = 0; x < 150; x += 3) ASSERT_EQ(got.GetPixel(x, y), page.GetPixel(x, y)) << x << "," << y;
    EXPECT_EQ(EndXfer(), 0);
    app.Disable();
  }
}

// Writes one page per file format and checks the detected format and size. JPEG is lossy, so its
// pixels are not compared.
TEST_F(TransferTest, FileTransferWritesEachFormat) {
  app.OpenSource("Test Flatbed");
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE), TWRC_SUCCESS);
  const struct {
    TW_UINT16 twff;
    const char* ext;
    TQXFileFormat format;
    bool exact;
  } cases[] = {{TWFF_BMP, ".bmp", qxffBMP, true},
               {TWFF_PNG, ".png", qxffPNG, true},
               {TWFF_TIFF, ".tif", qxffTIFF, true},
               {TWFF_JFIF, ".jpg", qxffJPEG, false}};
  int pageNumber = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    Ready("Test Flatbed");
    ++pageNumber;
    TW_SETUPFILEXFER setup{};
    ASSERT_EQ(app.Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup), TWRC_SUCCESS);
    const std::string file = TempFile(c.ext);
    // Copies at most size minus 1 bytes, so the zeroed last byte keeps the name terminated.
    std::strncpy(setup.FileName, file.c_str(), sizeof setup.FileName - 1);
    setup.Format = c.twff;
    ASSERT_EQ(app.Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    EXPECT_EQ(QXDetectFileFormat(file), c.format);
    TQXBitmap got;
    TIOParams params;
    ASSERT_TRUE(QXLoadImageFile(file, got, params));
    EXPECT_EQ(got.Width(), 150);
    EXPECT_EQ(got.Height(), 225);
    if (c.exact) {
      const TQXBitmap page = Expected(150, 225, 75, qx24RGB, pageNumber);
      for (int y = 0; y < 225; y += 5)
        for (int x = 0; x < 150; x += 5) ASSERT_EQ(got.GetPixel(x, y), page.GetPixel(x, y));
    }
    EXPECT_EQ(EndXfer(), 0);
    app.Disable();
  }

  TW_SETUPFILEXFER setup{};
  // A PICT setup is refused at MSG_SET with TWCC_BADVALUE. A path in a missing directory is
  // accepted at MSG_SET but fails at transfer with TWCC_FILEWRITEERROR.
  std::strcpy(setup.FileName, "x.pict");
  setup.Format = TWFF_PICT;
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);
  std::strcpy(setup.FileName, "/nonexistent-dir/page.bmp");
  setup.Format = TWFF_BMP;
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
  Ready("Test Flatbed");
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_FILEWRITEERROR);
}

// With duplex on, the feeder batch holds six images. Each must match its numbered synthesised page
// and carry the caption "Page N". The pending count falls from 5 to 0, and DAT_IMAGELAYOUT is
// refused while in state 7.
TEST_F(TransferTest, FeederPagesAreNumberedAndCaptioned) {
  app.OpenSource("Test Feeder");
  ASSERT_EQ(app.SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  Ready("Test Feeder");
  for (int page = 1; page <= 6; ++page) {
    SCOPED_TRACE(page);
    const Received r = Memory(TWMF_HANDLE, 64 * 1024);
    ASSERT_EQ(r.rc, TWRC_XFERDONE);
    const TQXBitmap expected = Expected(150, 225, 75, qx8g, page);
    for (int y = 0; y < 225; ++y) ASSERT_EQ(r.rows.at(y), TwainRow(expected, y));
    TW_CAPABILITY c;
    ASSERT_EQ(app.GetCap(CAP_CAPTION, MSG_GETCURRENT, c), TWRC_SUCCESS);
    EXPECT_EQ(Decode(c.ConType, static_cast<qx::HGLOBAL>(c.hContainer)).text, "Page " + std::to_string(page));
    // The caption container is a global handle the application frees.
    qx::GlobalFree(static_cast<qx::HGLOBAL>(c.hContainer));
    TW_IMAGELAYOUT layout{};
    ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_FAILURE) << "state 7";
    EXPECT_EQ(EndXfer(), 6 - page);
  }
}

// The profile sends 7-row blocks starting at YOffset 100 and accepts only its 8192-byte preferred
// buffer. A 1 MiB buffer is refused with TWCC_BADVALUE before any block is sent. The 8192 buffer
// then succeeds, with a bias of 100 to map rows back to 0.
TEST_F(TransferTest, OddBlocksWithOffsetAndPreferredBufferOnly) {
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) {
    p.faults.blockRows = 7;
    p.faults.firstYOffset = 100;
    p.faults.rejectNonPreferredBuffer = true;
    p.preferredBufferSize = 8192;
  });
  app.OpenSource("Test Flatbed");
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  Ready("Test Flatbed");
  Received r = Memory(TWMF_HANDLE, 1024 * 1024);
  EXPECT_EQ(r.rc, TWRC_FAILURE);
  EXPECT_TRUE(r.blocks.empty());
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);

  r = Memory(TWMF_HANDLE, 8192, 100);
  ASSERT_EQ(r.rc, TWRC_XFERDONE);
  // 225 rows are 32 full blocks of 7 plus one block of a single row, 33 in all.
  ASSERT_EQ(r.blocks.size(), 33u);  // 225 rows in blocks of 7
  EXPECT_EQ(+r.blocks.front().YOffset, 100u);
  EXPECT_EQ(+r.blocks[1].YOffset, 107u);
  EXPECT_EQ(+r.blocks.back().Rows, 225u % 7);
  const TQXBitmap expected = Expected(150, 225, 75, qx8g, 1);
  for (int y = 0; y < 225; ++y) ASSERT_EQ(r.rows.at(y), TwainRow(expected, y));
}

// A row at the default pixel type is 450 bytes. Each malformed buffer is refused with
// TWCC_BADVALUE, and a native GET with a null pointer is refused too. None of these may consume
// the image.
TEST_F(TransferTest, MalformedMemoryBuffersAreRefused) {
  app.OpenSource("Test Flatbed");
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  Ready("Test Flatbed");
  qx::GlobalBlock small(qx::GHND, 100);
  const struct {
    TW_UINT32 flags;
    TW_UINT32 length;
    void* mem;
  } cases[] = {
      {TWMF_APPOWNS | TWMF_HANDLE, 449, small.get()},       // less than one row
      {TWMF_APPOWNS | TWMF_HANDLE, 4096, small.get()},      // block smaller than Length
      {TWMF_APPOWNS | TWMF_POINTER, 4096, nullptr},         // no memory
      {TWMF_APPOWNS, 4096, small.get()},                    // neither handle nor pointer
  };
  for (const auto& c : cases) {
    TW_IMAGEMEMXFER x{};
    x.Memory = {c.flags, c.length, c.mem};
    EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);
  }
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, nullptr), TWRC_FAILURE);
  // The image is still whole after the refusals.
  const Received r = Memory(TWMF_HANDLE, 450 * 225);
  EXPECT_EQ(r.rc, TWRC_XFERDONE);
  EXPECT_EQ(r.blocks.size(), 1u);
}

// With an undefined image size, ImageLength reads -1 before the transfer. The frame asks for 3
// inches but the sheet ends after 150 rows at 75 dpi, and ImageInfo then reports that length.
TEST_F(TransferTest, UnknownLengthIsKnownAfterTheTransfer) {
  app.OpenSource("Test Feeder");
  ASSERT_EQ(app.SetOne(ICAP_UNDEFINEDIMAGESIZE, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  TW_IMAGELAYOUT layout{};
  layout.Frame = {TWFloatToFix32(0), TWFloatToFix32(0), TWFloatToFix32(2), TWFloatToFix32(3)};
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  Ready("Test Feeder");
  EXPECT_EQ(+Info().ImageLength, -1);
  const Received r = Memory(TWMF_POINTER, 450 * 16);
  ASSERT_EQ(r.rc, TWRC_XFERDONE);
  EXPECT_EQ(r.rows.size(), 150u) << "the sheet is 2 inches long, the frame 3";
  EXPECT_EQ(+Info().ImageLength, 150);
}

// Four sheets with faults on sheets 2, 3 and 4; lenientXferMech allows both mechanisms in one
// batch. Sheet 1 transfers, then sheet 2 jams once and its retry succeeds. Sheet 3 double-feeds
// and EndXfer discards it, and sheet 4 finds no media.
TEST_F(TransferTest, FeederFaultsFailTheTransferOfTheirImage) {
  qx::sim::UpdateTwainProfile("Test Feeder", [](auto& p) {
    p.feederConfig.sheets = 4;
    p.feederConfig.faults = {{qx::sim::FeedFault::PaperJam, 2}, {qx::sim::FeedFault::DoubleFeed, 3},
                             {qx::sim::FeedFault::NoMedia, 4}};
    p.faults.lenientXferMech = true;  // one batch, by memory and natively
  });
  app.OpenSource("Test Feeder");
  Ready("Test Feeder");
  EXPECT_EQ(Memory(TWMF_HANDLE, 64 * 1024).rc, TWRC_XFERDONE);
  EXPECT_EQ(EndXfer(), 3);
  TW_HANDLE h = nullptr;
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_PAPERJAM);
  // The jammed sheet is still there: transferring again succeeds.
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
  qx::GlobalFree(static_cast<qx::HGLOBAL>(h));
  EXPECT_EQ(EndXfer(), 2);
  EXPECT_EQ(Memory(TWMF_HANDLE, 64 * 1024).rc, TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_PAPERDOUBLEFEED);
  EXPECT_EQ(EndXfer(), 1) << "ending the image drops its sheet";
  EXPECT_EQ(Memory(TWMF_HANDLE, 64 * 1024).rc, TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_NOMEDIA);
  EXPECT_EQ(EndXfer(), 0);
}

// With vanilla pixel flavor, the gray rows are the synthesised values inverted, 255 minus v.
// ImageInfo reports Group 4 compression while the rows are still compared byte for byte, on every
// 9th row.
TEST_F(TransferTest, VanillaGreyIsInvertedAndReportsCompressionAsAsked) {
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) { p.faults.reportCompression = TWCP_GROUP4; });
  app.OpenSource("Test Flatbed");
  ASSERT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
  Ready("Test Flatbed");
  EXPECT_EQ(Info().Compression, TWCP_GROUP4);
  const Received r = Memory(TWMF_HANDLE, 64 * 1024);
  ASSERT_EQ(r.rc, TWRC_XFERDONE);
  const TQXBitmap expected = Expected(150, 225, 75, qx8g, 1);
  for (int y = 0; y < 225; y += 9) {
    std::vector<uint8_t> row = TwainRow(expected, y);
    for (auto& v : row) v = static_cast<uint8_t>(255 - v);
    ASSERT_EQ(r.rows.at(y), row);
  }
}

// The setup and transfer triplets of a mechanism other than the negotiated
// one are refused as a sequence error, or as a protocol error when the
// source does not offer that mechanism; the lenient switch serves them all.
TEST_F(TransferTest, TransferTripletsFollowTheNegotiatedMechanism) {
  // One temporary file serves every attempt and every file transfer in this test.
  const std::string file = TempFile(".bmp");
  struct Attempt {
    TW_UINT32 dg;
    TW_UINT16 dat;
    TW_UINT16 msg;
    TW_UINT16 mechanism;
  };
  const Attempt attempts[] = {
      {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, TWSX_MEMORY},  {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, TWSX_MEMORY},
      {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, TWSX_FILE},   {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, TWSX_FILE},
      {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, TWSX_FILE},     {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, TWSX_NATIVE},
  };
  // Tries every triplet of the other mechanisms in state 6, then transfers
  // the image by the negotiated one.
  auto check = [&](TW_UINT16 negotiated, const std::vector<TW_UINT16>& offered) {
    ASSERT_EQ(app.SetOne(ICAP_XFERMECH, TWTY_UINT16, negotiated), TWRC_SUCCESS);
    Ready(Name(app.src));
    qx::GlobalBlock buffer(qx::GHND, 64 * 1024);
    for (const Attempt& a : attempts) {
      if (a.mechanism == negotiated) continue;
      SCOPED_TRACE("negotiated " + std::to_string(negotiated) + ", triplet " + std::to_string(a.dat) + "/" +
                   std::to_string(a.msg));
      TW_SETUPMEMXFER setupMem{};
      TW_SETUPFILEXFER setupFile{};
      std::strncpy(setupFile.FileName, file.c_str(), sizeof setupFile.FileName - 1);
      setupFile.Format = TWFF_BMP;
      TW_IMAGEMEMXFER mem{};
      mem.Memory = {TWMF_APPOWNS | TWMF_HANDLE, 64 * 1024, buffer.get()};
      TW_HANDLE native = nullptr;
      // Each triplet gets the structure its DAT expects. The file-transfer GET gets null.
      void* data = a.dat == DAT_SETUPMEMXFER    ? static_cast<void*>(&setupMem)
                   : a.dat == DAT_SETUPFILEXFER ? static_cast<void*>(&setupFile)
                   : a.dat == DAT_IMAGEMEMXFER  ? static_cast<void*>(&mem)
                   : a.dat == DAT_IMAGENATIVEXFER ? static_cast<void*>(&native)
                                                  : nullptr;
      EXPECT_EQ(app.Ds(a.dg, a.dat, a.msg, data), TWRC_FAILURE);
      const bool isOffered = std::find(offered.begin(), offered.end(), a.mechanism) != offered.end();
      EXPECT_EQ(app.SourceStatus(), isOffered ? TWCC_SEQERROR : TWCC_BADPROTOCOL);
      // A refused native GET must not hand back a handle.
      EXPECT_EQ(native, nullptr);
    }
    if (negotiated == TWSX_MEMORY) {
      EXPECT_EQ(Memory(TWMF_HANDLE, 64 * 1024).rc, TWRC_XFERDONE);
    } else if (negotiated == TWSX_NATIVE) {
      TW_HANDLE h = nullptr;
      ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_XFERDONE);
      qx::GlobalFree(static_cast<qx::HGLOBAL>(h));
    } else {
      TW_SETUPFILEXFER setup{};
      std::strncpy(setup.FileName, file.c_str(), sizeof setup.FileName - 1);
      setup.Format = TWFF_BMP;
      ASSERT_EQ(app.Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
      EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    }
    // The pending count is not checked; this only returns the source to state 5 before Disable.
    EndXfer();
    app.Disable();
  };

  app.OpenSource("Test Flatbed");
  // The flatbed offers all three mechanisms, so every refusal here must be a sequence error.
  for (TW_UINT16 mechanism : {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE}) check(mechanism, {TWSX_NATIVE, TWSX_MEMORY, TWSX_FILE});
  app.CloseSource();

  // A source without file transfers.
  qx::sim::UpdateTwainProfile("Test Feeder", [](auto& p) {
    // Drops file from the feeder's transfer mechanisms, so the file triplets must fail as protocol
    // errors while the native one stays a sequence error.
    p.SetCap(qx::sim::EnumCap(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, TWSX_NATIVE));
  });
  app.OpenSource("Test Feeder");
  check(TWSX_MEMORY, {TWSX_NATIVE, TWSX_MEMORY});
  app.CloseSource();

  // Lenient: memory blocks although native was negotiated.
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) {
    // lenientXferMech lets memory blocks be sent although native is still the negotiated
    // mechanism, and ImageInfo reports a width of 0.
    p.faults.lenientXferMech = true;
    p.faults.reportZeroWidth = true;
  });
  app.OpenSource("Test Flatbed");
  Ready("Test Flatbed");
  EXPECT_EQ(+Info().ImageWidth, 0);
  EXPECT_EQ(Memory(TWMF_HANDLE, 64 * 1024).rc, TWRC_XFERDONE);
}

}  // namespace
}  // namespace dsmtest
