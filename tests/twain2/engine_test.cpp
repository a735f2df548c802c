// The engine acquiring through a DSM that behaves like the usual one of a
// Linux system: plain-pointer handles from its memory functions, messages
// only through the callback (MSG_XFERREADY from a thread of its own while
// MSG_ENABLEDS runs), TIFF native transfers in either byte order, and the
// size of a handed-over image known only from its own headers.
#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"
#include "tests/twain/twaintestsupport.h"
#include "tests/twain2/linuxdsm/linuxdsm.h"
#include "twain/entrypoints.h"
#include "twain/twainparams.h"

namespace {

constexpr const char* kScanner = "Linux Test Scanner";

class LinuxDsm : public twaintest::DsmTest {
 protected:
  void SetUp() override {
    DsmTest::SetUp();
    qx::SetSystemDirectory(QX_TEST_LINUXDSM_DIR);
    // The same loaded library the engine calls, for its script and record.
    lib_ = qx::LoadLibrary(std::string(QX_TEST_LINUXDSM_DIR) + "/libqxtwaindsm.so");
    ASSERT_NE(lib_, nullptr);
    configure_ = reinterpret_cast<QxLinuxDsmConfigureProc>(qx::GetProcAddress(lib_, "qxlinuxdsm_configure"));
    record_ = reinterpret_cast<QxLinuxDsmRecordProc>(qx::GetProcAddress(lib_, "qxlinuxdsm_record"));
    ASSERT_TRUE(configure_ && record_);
    Configure({});
  }
  void TearDown() override {
    params_.FreeResources();
    if (configure_) configure_(nullptr);
    if (lib_) qx::FreeLibrary(lib_);
    DsmTest::TearDown();
  }
  void Configure(const QxLinuxDsmConfig& c) { configure_(&c); }
  QxLinuxDsmRecord Record() {
    QxLinuxDsmRecord r;
    record_(&r);
    return r;
  }
  void Select(TQXTWTransferMode mode) {
    params_.SetVisibleDialog(false);
    ASSERT_TRUE(params_.SelectSourceByName(kScanner));
    params_.SetBufferedTransfer(mode == tmBuffered);
    params_.SetFileTransfer(false);
  }
  // The pattern of the DSM's source, pixel by pixel.
  static ::testing::AssertionResult IsPattern(const TQXBitmap& b, int w, int h) {
    if (b.Width() != w || b.Height() != h)
      return ::testing::AssertionFailure() << "size " << b.Width() << "x" << b.Height();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t rgb[3];
        QxLinuxDsmPixel(x, y, rgb);
        const TQXColor want = (TQXColor{rgb[0]} << 16) | (TQXColor{rgb[1]} << 8) | rgb[2];
        if (b.GetPixel(x, y) != want)
          return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex << b.GetPixel(x, y);
      }
    return ::testing::AssertionSuccess();
  }
  TQXTwainParams params_{nullptr};
  qx::HMODULE lib_ = nullptr;
  QxLinuxDsmConfigureProc configure_ = nullptr;
  QxLinuxDsmRecordProc record_ = nullptr;
};

TEST_F(LinuxDsm, NativeImageOfAnyKindArrivesThroughTheCallback) {
  struct Kind {
    const char* name;
    bool bigEndian;
    bool dib;
  };
  for (const Kind& k : {Kind{"little-endian TIFF", false, false}, Kind{"big-endian TIFF", true, false},
                        Kind{"DIB", false, true}}) {
    SCOPED_TRACE(k.name);
    QxLinuxDsmConfig c;
    c.bigEndianTiff = k.bigEndian;
    c.nativeDib = k.dib;
    Configure(c);
    Select(tmNative);
    TQXBitmap bmp;
    TIOParams io;
    ASSERT_TRUE(QXTW_Acquire(&bmp, false, {}, params_, &io, nullptr, &params_.TwainShared, nullptr, false));
    EXPECT_TRUE(IsPattern(bmp, c.width, c.height));
    const QxLinuxDsmRecord r = Record();
    EXPECT_EQ(r.eventCalls, 0) << "the engine asked for events of a DSM that only calls back";
    EXPECT_EQ(r.nestedCalls, 0) << "a triplet came from inside the callback or the enable";
    EXPECT_TRUE(r.callbackFromOtherThread);
    EXPECT_TRUE(r.callbackDuringEnable);
    EXPECT_EQ(r.liveHandles, 0) << "containers or the image left unfreed";
  }
}

TEST_F(LinuxDsm, MemoryTransferUsesTheDsmsHandlesAndABatchArrivesWhole) {
  for (bool useHandle : {true, false}) {
    SCOPED_TRACE(useHandle ? "handle" : "pointer");
    QxLinuxDsmConfig c;
    c.images = 3;
    Configure(c);
    Select(tmBuffered);
    params_.SetUseMemoryHandle(useHandle);
    int pages = 0;
    bool allPattern = true;
    TQXMultiCallBack each = [&](TQXBitmap* bmp, TIOParams*&, int, int) {
      ++pages;
      allPattern = allPattern && IsPattern(*bmp, c.width, c.height);
    };
    ASSERT_TRUE(QXTW_Acquire(nullptr, true, each, params_, nullptr, nullptr, &params_.TwainShared, nullptr, false));
    EXPECT_EQ(pages, 3);
    EXPECT_TRUE(allPattern);
    const QxLinuxDsmRecord r = Record();
    // The engine's MSG_SET container was read as the plain memory it is.
    EXPECT_EQ(r.xferMechSet, TWSX_MEMORY);
    EXPECT_GT(r.memoryBlocks, 0);
    EXPECT_EQ(r.nestedCalls, 0);
    EXPECT_EQ(r.liveHandles, 0);
  }
}

TEST_F(LinuxDsm, CapabilityReadOfContainersTheEngineCannotLockIsReportedAsFailed) {
  // A DSM that does not answer DF_DSM2 yet hands out plain pointers: the
  // engine's global memory refuses them, and the read must say so.
  QxLinuxDsmConfig c;
  c.answerDsm2 = false;
  Configure(c);
  params_.SetVisibleDialog(false);
  ASSERT_TRUE(params_.SelectSourceByName(kScanner));
  twaintest::LogCapture log;
  EXPECT_FALSE(params_.GetFromScanner());
  bool reported = false;
  for (const std::string& m : log.Messages())
    reported = reported || m.rfind("GetFromScanner : FAILED! ", 0) == 0;
  EXPECT_TRUE(reported) << "the read was logged as fine";
}

}  // namespace
