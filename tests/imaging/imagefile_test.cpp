/*
 * Tests the image file layer end to end: bitmaps are saved or encoded, their format is detected,
 * and they are loaded back and compared, across the file and pixel formats that each table lists.
 * Every file goes into the shared test folder through PathFor, and the cases of one test often
 * share a path, so each save overwrites what the previous case left. Besides return values, the
 * tests check what a call leaves behind: the target bitmap and TIOParams after a failed load, and
 * whether a file exists or was truncated. Opens of FIFOs go through ExpectNoWaitOnFifo, which
 * turns a blocked open into a test failure instead of a hang.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

#include "imaging/dib.h"
#include "imaging/imagefile.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

// All test files live under qxtest::OutputDir, so a name only has to be unique within this file,
// and an equal name means the file is overwritten.
std::string PathFor(const std::string& name) { return (qxtest::OutputDir() / name).string(); }

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  // trunc drops any earlier content, so a short input never keeps the tail of a longer one written
  // to the same path; the unreadable-data test reuses one path for every input and relies on this.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A smooth picture for the lossy codec: gradients in every channel.
TQXBitmap Gradient(int w, int h, TQXPixelFormat f) {
  TQXBitmap b(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, (TQXColor(x * 255 / w) << 16) | (TQXColor(y * 255 / h) << 8) | 0x60);
  return b;
}

// Gives the extension used in file names and also the label shown in trace messages; any format
// that is not listed maps to "unknown".
const char* Name(TQXFileFormat f) {
  switch (f) {
    case qxffBMP: return "bmp";
    case qxffPNG: return "png";
    case qxffJPEG: return "jpg";
    case qxffTIFF: return "tif";
    default: return "unknown";
  }
}

// One row of the lossless table: the format that is written, the source pixel format, whether the
// loader is asked for the file's own depth, and the pixel format the loader must return.
struct LosslessCase {
  TQXFileFormat file;
  TQXPixelFormat pixels;
  bool native;              // read with NativePixelFormat
  TQXPixelFormat expected;  // format after reading
};

TEST(ImageFile, LosslessRoundTrips) {
  // The rows show what the loader does: 1-bit and 24-bit pictures come back unchanged, while 8-,
  // 16- and 48-bit pictures come back as qx24RGB unless NativePixelFormat is set. BMP has no
  // native row here.
  const LosslessCase cases[] = {
      {qxffBMP, qx1g, false, qx1g},       {qxffBMP, qx24RGB, false, qx24RGB},
      {qxffBMP, qx8g, false, qx24RGB},    {qxffPNG, qx1g, false, qx1g},
      {qxffPNG, qx8g, true, qx8g},        {qxffPNG, qx8g, false, qx24RGB},
      {qxffPNG, qx16g, true, qx16g},      {qxffPNG, qx24RGB, false, qx24RGB},
      {qxffPNG, qx48RGB, true, qx48RGB},  {qxffPNG, qx48RGB, false, qx24RGB},
      {qxffTIFF, qx1g, false, qx1g},      {qxffTIFF, qx8g, true, qx8g},
      {qxffTIFF, qx8g, false, qx24RGB},   {qxffTIFF, qx16g, true, qx16g},
      {qxffTIFF, qx24RGB, false, qx24RGB}, {qxffTIFF, qx48RGB, true, qx48RGB},
      {qxffTIFF, qx48RGB, false, qx24RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(c.file) << " format " << int(c.pixels)
                                    << (c.native ? " native" : ""));
    // A width of 37 does not fill whole bytes; e.g. a 1-bit row holds 37 bits, which is 5 bytes
    // with 3 bits spare.
    TQXBitmap src(37, 11, c.pixels);
    qxtest::FillNoise(src, 99);
    TIOParams wp;
    wp.DpiX = 300;
    wp.DpiY = 200;
    const std::string path = PathFor(std::string("roundtrip.") + Name(c.file));
    ASSERT_TRUE(QXSaveImageFile(path, c.file, src, wp));
    EXPECT_EQ(QXDetectFileFormat(path), c.file);

    TQXBitmap b;
    TIOParams p;
    p.NativePixelFormat = c.native;
    ASSERT_TRUE(QXLoadImageFile(path, b, p));
    ASSERT_EQ(b.PixelFormat(), c.expected);
    ASSERT_EQ(b.Width(), 37);
    ASSERT_EQ(b.Height(), 11);
    // When the format changed, the raw bytes cannot match, so the pixels are compared as TQXColor
    // values through GetPixel. The inner assertion reports the first pixel that differs by its
    // coordinates.
    if (c.expected == c.pixels) {
      EXPECT_TRUE(qxtest::SamePixels(b, src));
    } else {
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) ASSERT_EQ(b.GetPixel(x, y), src.GetPixel(x, y)) << x << "," << y;
    }
    // The loader fills p from the file: the resolution saved from wp, the size, and the path it
    // opened.
    EXPECT_EQ(p.DpiX, 300);
    EXPECT_EQ(p.DpiY, 200);
    EXPECT_EQ(p.Width, 37);
    EXPECT_EQ(p.Height, 11);
    EXPECT_EQ(p.OriginalWidth, 37);
    EXPECT_EQ(p.FileName, path);
  }
}

// A BMP file is written band by band; its bytes are those of the file
// made whole in memory, for every pixel format, with padded rows and more
// rows than one band holds.
TEST(ImageFile, BmpFilesWrittenBandByBandMatchTheWholeFileInMemory) {
  // Every format is written to the same path, so each save overwrites the file of the previous
  // format.
  for (TQXPixelFormat f : {qx1g, qx8g, qx16g, qx24RGB, qx48RGB}) {
    SCOPED_TRACE(int(f));
    TQXBitmap src(1001, 301, f);
    qxtest::FillNoise(src, 7);
    TIOParams wp;
    wp.DpiX = 300;
    wp.DpiY = 150;
    const std::string path = PathFor("banded.bmp");
    ASSERT_TRUE(QXSaveImageFile(path, qxffBMP, src, wp));
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file back as bytes. The extra parentheses stop the declaration from being
    // parsed as a function.
    const std::vector<uint8_t> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // QXExportBMPFile builds the file in memory with the same 300 by 150 resolution, so any
    // difference in header or row padding makes the two vectors unequal.
    EXPECT_TRUE(written == QXExportBMPFile(src, 300, 150));
  }
}

// Encodes a blank 4 by 4 bitmap in memory for each case, then checks the depth that loading the
// bytes reports; e.g. qx48RGB as TIFF reads back as 3 samples of 16 bits, and qx1g as 1 sample of
// 1 bit.
TEST(ImageFile, SavedFilesDescribeTheirDepth) {
  struct Case {
    TQXFileFormat file;
    TQXPixelFormat pixels;
    int bitsPerSample, samplesPerPixel;
  };
  const Case cases[] = {
      {qxffPNG, qx1g, 1, 1},  {qxffPNG, qx16g, 16, 1},  {qxffPNG, qx24RGB, 8, 3},
      {qxffTIFF, qx1g, 1, 1}, {qxffTIFF, qx48RGB, 16, 3}, {qxffBMP, qx1g, 1, 1},
      {qxffJPEG, qx8g, 8, 1}, {qxffJPEG, qx24RGB, 8, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(c.file) << " format " << int(c.pixels));
    // No file is written here: QXEncodeImage returns the bytes, and an empty vector means failure,
    // which the next assertion catches.
    const auto bytes = QXEncodeImage(c.file, TQXBitmap(4, 4, c.pixels), TIOParams());
    ASSERT_FALSE(bytes.empty());
    TQXBitmap b;
    TIOParams p;
    ASSERT_TRUE(QXLoadImageBuffer(bytes.data(), bytes.size(), b, p));
    EXPECT_EQ(p.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(p.SamplesPerPixel, c.samplesPerPixel);
  }
}

TEST(ImageFile, JpegRoundTripWithinTolerance) {
  struct Case {
    TQXPixelFormat pixels;
    bool native;
    TQXPixelFormat expected;
  };
  const Case cases[] = {
      {qx24RGB, false, qx24RGB}, {qx48RGB, false, qx24RGB}, {qx8g, true, qx8g}, {qx8g, false, qx24RGB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.pixels) << (c.native ? " native" : ""));
    const TQXBitmap src = Gradient(64, 48, c.pixels);
    TIOParams wp;
    wp.DpiX = 600;
    wp.DpiY = 600;
    const std::string path = PathFor("roundtrip.jpg");
    ASSERT_TRUE(QXSaveJPEG(path, src, wp, 95));
    TQXBitmap b;
    TIOParams p;
    p.NativePixelFormat = c.native;
    ASSERT_TRUE(QXLoadImageFile(path, b, p));
    ASSERT_EQ(b.PixelFormat(), c.expected);
    ASSERT_EQ(b.Width(), 64);
    // worst holds the largest difference in the blue, green or red byte (shifts 0, 8 and 16) over
    // all 64 by 48 pixels; e.g. a source byte of 0x7F read back as 0x83 counts as 4.
    int worst = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const TQXColor a = src.GetPixel(x, y), r = b.GetPixel(x, y);
        for (int sh : {0, 8, 16})
          worst = std::max(worst, std::abs(int((a >> sh) & 0xFF) - int((r >> sh) & 0xFF)));
      }
    EXPECT_LE(worst, 12);
    // Only DpiX is checked here; it shows that the 600 from wp went through the JPEG file.
    EXPECT_EQ(p.DpiX, 600);
  }
  // Lower quality gives a smaller file.
  const TQXBitmap noisy = [] {
    TQXBitmap n(64, 64, qx24RGB);
    qxtest::FillNoise(n, 4);
    return n;
  }();
  // Noise is hard to compress, so the size gap between quality 20 and quality 95 shows clearly.
  // The fourth argument of QXEncodeImage is the quality.
  EXPECT_LT(QXEncodeImage(qxffJPEG, noisy, TIOParams(), 20).size(),
            QXEncodeImage(qxffJPEG, noisy, TIOParams(), 95).size());
}

TEST(ImageFile, DetectsTheFormatByContentNotByExtension) {
  const TQXBitmap src = Gradient(16, 8, qx24RGB);
  const TQXFileFormat formats[] = {qxffBMP, qxffPNG, qxffJPEG, qxffTIFF};
  for (TQXFileFormat f : formats) {
    SCOPED_TRACE(Name(f));
    // The wrong extension on purpose: a PNG called .bmp and so on.
    const std::string path = PathFor(std::string("misnamed-") + Name(f) + (f == qxffBMP ? ".png" : ".bmp"));
    // Every format goes through the same generic save with default parameters, and then both
    // detection and loading must find the format from the bytes alone.
    ASSERT_TRUE(QXSaveImageFile(path, f, src, TIOParams()));
    EXPECT_EQ(QXDetectFileFormat(path), f);
    TQXBitmap b;
    TIOParams p;
    ASSERT_TRUE(QXLoadImageFile(path, b, p));
    EXPECT_EQ(b.Width(), 16);
    EXPECT_EQ(b.Height(), 8);
  }
}

// Each bad input is written to one file and also passed as a buffer, and both loaders must fail.
// The file loader must also leave the target bitmap's size and format unchanged, and leave p with
// its DpiX and an empty FileName.
TEST(ImageFile, UnreadableDataIsRejectedAndLeavesTheTargetAlone) {
  // Noise, so that the compressed pixels make up most of each file.
  TQXBitmap src(64, 64, qx24RGB);
  qxtest::FillNoise(src, 12);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs;
  inputs.push_back({"empty", {}});
  inputs.push_back({"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}});
  std::vector<uint8_t> garbage(5000);
  // A reproducible filler. The same array also serves as the tail of the "magic then garbage"
  // inputs.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<uint8_t>(i * 131 + 7);
  inputs.push_back({"garbage", garbage});
  for (TQXFileFormat f : {qxffBMP, qxffPNG, qxffJPEG, qxffTIFF}) {
    // The real encoding of the noise image in each format; the prefixes below are cut from it.
    const auto whole = QXEncodeImage(f, src, TIOParams());
    ASSERT_FALSE(whole.empty());
    // Right magic number, nothing after it; and cut in the middle.
    inputs.push_back({std::string(Name(f)) + " magic only",
                      std::vector<uint8_t>(whole.begin(), whole.begin() + 8)});
    inputs.push_back({std::string(Name(f)) + " cut in half",
                      std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)});
    inputs.push_back({std::string(Name(f)) + " last tenth missing",
                      std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() * 9 / 10)});
    // The right magic number followed by garbage.
    auto bad = garbage;
    // Overwrites the first 8 bytes of a copy of the garbage with the file's start, so the header
    // bytes match format f but nothing after them does.
    std::copy(whole.begin(), whole.begin() + 8, bad.begin());
    inputs.push_back({std::string(Name(f)) + " magic then garbage", bad});
  }
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    const std::string path = PathFor("unreadable.bin");
    WriteBytes(path, bytes);
    // The target is set up beforehand as a 2 by 2 qx8g bitmap, and p gets DpiX 33, so any change
    // made by a failing load shows.
    TQXBitmap b(2, 2, qx8g);
    TIOParams p;
    p.DpiX = 33;
    EXPECT_FALSE(QXLoadImageFile(path, b, p));
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.PixelFormat(), qx8g);
    EXPECT_EQ(p.DpiX, 33);
    EXPECT_TRUE(p.FileName.empty());
    // The buffer loader gets the same bytes. For the empty input, the size is 0 and data() may be
    // null.
    EXPECT_FALSE(QXLoadImageBuffer(bytes.data(), bytes.size(), b, p));
  }
  TQXBitmap b;
  TIOParams p;
  // A missing file also fails to load, and detection reports qxffUnknown for it.
  EXPECT_FALSE(QXLoadImageFile(PathFor("does-not-exist.png"), b, p));
  EXPECT_EQ(QXDetectFileFormat(PathFor("does-not-exist.png")), qxffUnknown);
}

TEST(ImageFile, WritersRefuseWhatTheyCannotWrite) {
  // The writers return false for an empty bitmap and for a path inside a folder that does not
  // exist, and the encoder returns no bytes for qxffUnknown.
  EXPECT_FALSE(QXSavePNG(PathFor("empty.png"), TQXBitmap(), TIOParams()));
  EXPECT_FALSE(QXSaveBMP(PathFor("empty.bmp"), TQXBitmap(), TIOParams()));
  const TQXBitmap b(4, 4, qx24RGB);
  EXPECT_FALSE(QXSaveTIFF(PathFor("no-such-folder/x.tif"), b, TIOParams()));
  EXPECT_TRUE(QXEncodeImage(qxffUnknown, b, TIOParams()).empty());
}

// Runs `call`, which opens the FIFO `fifo` for reading (or for writing),
// and fails the test when it blocks: the other end is then opened, which
// lets the call go on, and closed once the call has returned.
template <typename Call>
void ExpectNoWaitOnFifo(const std::string& fifo, bool callReads, Call call) {
  // The call runs on its own thread so that this thread can time it; 20 seconds is the limit
  // before it counts as blocked.
  auto done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return;
  ADD_FAILURE() << "blocked opening the FIFO " << fifo;
  // Opens the other end without blocking: a writer when the call reads, which releases the call's
  // blocked open, or a reader when the call writes.
  const int fd = open(fifo.c_str(), (callReads ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
  // The writer is closed at once, so the reading call sees end of file and returns.
  if (callReads && fd >= 0) close(fd);
  done.wait();
  // For a writing call, the reader stays open until the call is done, so the call never writes
  // into a FIFO without a reader, which would raise SIGPIPE.
  if (!callReads && fd >= 0) close(fd);
}

TEST(ImageFile, ReadersOpenRegularFilesOnly) {
  const std::string good = PathFor("regular.png");
  ASSERT_TRUE(QXSavePNG(good, Gradient(8, 8, qx24RGB), TIOParams()));
  const std::string dir = PathFor("a-folder.png");
  fs::create_directories(dir);
  const std::string fifo = PathFor("fifo.png");
  // mkfifo fails when the name already exists, so any FIFO left from an earlier run is removed
  // first.
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // A name with a NUL is not cut short at the NUL: that would be another file.
  const std::string names[] = {dir, fifo, "/dev/zero", good + std::string(1, '\0') + ".txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each name goes through the helper, though only the FIFO can block. /dev/zero would hand
    // endless zero bytes to a reader that accepted it.
    ExpectNoWaitOnFifo(fifo, true, [&] {
      TQXBitmap b;
      TIOParams p;
      EXPECT_FALSE(QXLoadImageFile(name, b, p));
      EXPECT_TRUE(b.IsEmpty());
      EXPECT_EQ(QXDetectFileFormat(name), qxffUnknown);
    });
  }
  TQXBitmap b;
  TIOParams p;
  // The regular file made at the start still loads, which shows that the failures above come from
  // the names and not from a broken reader.
  EXPECT_TRUE(QXLoadImageFile(good, b, p));
  fs::remove(fifo);
}

TEST(ImageFile, WritersWriteRegularFilesOnly) {
  const TQXBitmap img = Gradient(8, 8, qx24RGB);
  // The NUL case: neither the name before the NUL nor anything else appears.
  const std::string cut = PathFor("cut.bmp");
  fs::remove(cut);
  // The name holds an embedded NUL. A writer that passed c_str() to the system would create
  // cut.bmp, and the next check catches that.
  EXPECT_FALSE(QXSaveBMP(cut + std::string(1, '\0') + ".txt", img, TIOParams()));
  EXPECT_FALSE(fs::exists(cut));

  const std::string dir = PathFor("folder.png");
  fs::create_directories(dir);
  EXPECT_FALSE(QXSavePNG(dir, img, TIOParams()));
  // /dev/null exists and accepts writes but is not a regular file, so the save must fail.
  EXPECT_FALSE(QXSavePNG("/dev/null", img, TIOParams()));

  // A FIFO without a reader, and one with a reader that must get nothing.
  const std::string fifo = PathFor("fifo.tif");
  fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // With no reader, an open for writing would block; the helper turns that into a failure.
  ExpectNoWaitOnFifo(fifo, false, [&] { EXPECT_FALSE(QXSaveTIFF(fifo, img, TIOParams())); });
  // A non-blocking reader lets a writer's open go through. The writer must still refuse, and read
  // must return 0 or -1, which means no byte arrived.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_FALSE(QXSaveTIFF(fifo, img, TIOParams()));
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  fs::remove(fifo);

  // Writing over a regular file truncates it.
  const std::string file = PathFor("over.jpg");
  // 100000 bytes of 0xAB is far more than an 8 by 8 JPEG, so a save that did not truncate would
  // leave the file at least that long.
  WriteBytes(file, std::vector<uint8_t>(100000, 0xAB));
  ASSERT_TRUE(QXSaveJPEG(file, img, TIOParams()));
  EXPECT_LT(fs::file_size(file), 100000u);
  TQXBitmap b;
  TIOParams p;
  // The file also loads, so no stale 0xAB tail is left to break it.
  EXPECT_TRUE(QXLoadImageFile(file, b, p));
}

TEST(ImageFile, AWriteCutShortLeavesNoPartialFile) {
  // A file size limit makes the write fail part way, as a full disk does.
  const TQXBitmap img = Gradient(300, 300, qx24RGB);
  const std::string file = PathFor("cut-short.bmp");
  fs::remove(file);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; ignoring the signal
  // makes the write fail with an error instead.
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 4096 bytes is far less than this BMP needs: 300 * 300 * 3 = 270000 bytes of pixels alone.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = QXSaveBMP(file, img, TIOParams());
  // The limit and the handler are restored before any expectation runs, so a failing check cannot
  // leave them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  // There must be no file at all, not even a piece of up to 4096 bytes.
  EXPECT_FALSE(fs::exists(file));
  // Once the limit is gone, the same save succeeds, which shows that the earlier failure came from
  // the limit.
  EXPECT_TRUE(QXSaveBMP(file, img, TIOParams()));
}

TEST(ImageFile, ExtensionTable) {
  // Matching ignores case and a leading dot, as ".JPG" and "tiff" show, and every extension that
  // the readers list must map to a known format.
  EXPECT_EQ(QXFileFormatFromExtension(".JPG"), qxffJPEG);
  EXPECT_EQ(QXFileFormatFromExtension("tiff"), qxffTIFF);
  EXPECT_EQ(QXFileFormatFromExtension("gif"), qxffUnknown);
  for (const auto& e : QXReadableFileExtensions())
    EXPECT_NE(QXFileFormatFromExtension(e), qxffUnknown) << e;
}

}  // namespace
