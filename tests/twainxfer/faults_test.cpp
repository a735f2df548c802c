// Sources that lie: block geometry beyond the memory it came in, memory that
// is not ours, blocks that never end, sizes no image can have, bitmaps and
// files that do not hold what was agreed. Every case ends in a delivered
// correct picture or a failed transfer, and the session closes normally.
#include "imaging/imagefile.h"
#include "tests/twainxfer/tamper/tamperdsm.h"
#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

// Each test drives a real session through a DSM library loaded from the tamper folder. The script
// installed with Tamper alters what the source reports or hands back, and Record reads counters of
// what happened. The system directory is pointed at that folder before the load, and the fixture
// stops at once if either entry point is missing.
class Faults : public XferTest {
 protected:
  void SetUp() override {
    XferTest::SetUp();
    qx::SetSystemDirectory(QX_TEST_TAMPER_DIR);
    lib_ = qx::LoadLibrary(std::string(QX_TEST_TAMPER_DIR) + "/" + QX_TWAIN_DSM_LIBRARY);
    ASSERT_NE(lib_, nullptr) << qx::LastLoadError();
    set_ = reinterpret_cast<QxTamperSetProc>(qx::GetProcAddress(lib_, "qxtamper_set"));
    record_ = reinterpret_cast<QxTamperRecordProc>(qx::GetProcAddress(lib_, "qxtamper_record"));
    ASSERT_NE(set_, nullptr);
    ASSERT_NE(record_, nullptr);
  }
  void TearDown() override {
    // The script is cleared before the base teardown runs, so anything that teardown still does
    // through the DSM runs untampered. The fixture's own library reference is freed last.
    if (set_) set_(nullptr);
    XferTest::TearDown();
    if (lib_) qx::FreeLibrary(lib_);
  }

  void Tamper(const QxTamperScript& s) { set_(&s); }
  // Returns a fresh record filled by the library's record entry point. It reads counters such as
  // extraBlocks, memRequests and the last memory flags, so each test calls it right after the
  // acquisition it checks.
  QxTamperRecord Record() {
    QxTamperRecord r;
    record_(&r);
    return r;
  }
  // The feeder with images whose length is known only after the transfer.
  void UnknownLengthFeeder(int blockRows) {
    // Setting blockRows here and undefined image size on params_ makes the session see a length
    // only once the transfer ends. params_ outlives each loop pass, so callers reset
    // SetUndefinedImageSize(false) at the end of the pass.
    qx::sim::UpdateTwainProfile(kFeeder, [&](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = blockRows; });
    Use(kFeeder);
    params_.SetUndefinedImageSize(true);
  }

  qx::HMODULE lib_ = nullptr;
  QxTamperSetProc set_ = nullptr;
  QxTamperRecordProc record_ = nullptr;
};

struct GeometryCase {
  const char* name;
  QxTamperScript script;
  // When true the delivered page must match the expected picture exactly; when false only its
  // height is bounded, because rows were dropped.
  bool sameRows;  // the rows still land where they belong
};

std::vector<GeometryCase> GeometryCases() {
  std::vector<GeometryCase> cases;
  // One script object is reused and reset with s = {} before each case, so every case alters
  // exactly one aspect of the block geometry.
  QxTamperScript s;
  s.addRows = 1000000;
  cases.push_back({"rows beyond the memory", s, true});
  s = {};
  s.setBytesWritten = true;
  s.bytesWritten = 0xFFFFFFF0u;
  cases.push_back({"more bytes written than the buffer holds", s, true});
  s = {};
  s.addBytesPerRow = 4096;
  cases.push_back({"row stride beyond the memory", s, false});
  return cases;
}

TEST_F(Faults, BlocksWhoseGeometryExceedsTheirMemoryAreClipped) {
  // 3 geometry cases × known or unknown length × handle or pointer memory give 12 sessions.
  for (const GeometryCase& c : GeometryCases()) {
    for (bool unknownLength : {false, true}) {
      for (bool handle : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (unknownLength ? ", unknown length" : "") +
                     (handle ? ", by handle" : ", by pointer"));
        Tamper({});
        if (unknownLength) {
          UnknownLengthFeeder(10);
        } else {
          qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 10; });
          Use(kFlatbed);
        }
        params_.SetUseMemoryHandle(handle);
        Tamper(c.script);
        LogCapture log;
        const Outcome out = AcquireMulti();
        EXPECT_TRUE(out.result);
        ASSERT_FALSE(out.pages.empty());
        // Unknown-length feeder images come out 150 rows tall, the others kHeight.
        const int height = unknownLength ? 150 : kHeight;
        if (c.sameRows)
          EXPECT_TRUE(SamePicture(out.pages[0].bitmap, Expected(kWidth, height, qx24RGB, 1)));
        else  // rows that did not fit their memory were not received, and are cropped away
          EXPECT_TRUE(out.pages[0].bitmap.Height() > 0 && out.pages[0].bitmap.Height() <= height);
        ExpectClosedCleanly(log);
        params_.SetUndefinedImageSize(false);
      }
    }
  }
}

TEST_F(Faults, MemoryTheSourceNamesInsteadOfOursIsNeverRead) {
  for (bool unknownLength : {false, true}) {
    SCOPED_TRACE(unknownLength ? "unknown length" : "known length");
    Tamper({});
    if (unknownLength)
      UnknownLengthFeeder(20);
    else
      Use(kFlatbed);
    QxTamperScript s;
    s.redirectMemory = true;
    // Even with the source pointing its blocks elsewhere, the page must equal the expected
    // picture, which holds only if the rows came from the memory the session supplied.
    Tamper(s);
    const Outcome out = AcquireMulti();
    ASSERT_FALSE(out.pages.empty());
    EXPECT_TRUE(SamePicture(out.pages[0].bitmap, Expected(kWidth, unknownLength ? 150 : kHeight, qx24RGB, 1)));
    params_.SetUndefinedImageSize(false);
  }
}

TEST_F(Faults, BlocksThatKeepComingAfterTheWholeImageFailIt) {
  Use(kFlatbed);
  QxTamperScript s;
  s.neverDone = true;
  s.extraRows = 5;
  // Each extra block claims 5 more rows and 5 × 450 bytes. At 7200 bytes per 16-row block a row is
  // 450 bytes, so the byte count agrees with the row count and only the never-ending blocks are at
  // fault.
  s.extraBytesWritten = 5 * 450;
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    Tamper(s);
    abortFlag = false;
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    // The blocks allowed while waiting for the end, and the one too many.
    EXPECT_EQ(Record().extraBlocks, static_cast<int>(QXTW_TransferLimits().MaxBlocksAfterComplete) + 1);
    EXPECT_TRUE(log.Has(std::string(multi ? "QXTW_XferReadyMulti" : "QXTW_XferReady") +
                        " : more blocks than the image holds, image not transferred"));
    // Only the multi-image path raises abortFlag when the image fails; the single path leaves it
    // false.
    EXPECT_EQ(abortFlag.load(), multi);
    ExpectClosedCleanly(log);
  }
}

TEST_F(Faults, EndlessBlocksOfAnImageOfUnknownLengthAreBounded) {
  UnknownLengthFeeder(16);
  TQXTWTransferLimits limits;
  // 256 × 1024 = 262144 bytes. In the bytes case the real 72000 bytes plus two extra 65536-byte
  // blocks make 203072, still under the limit, and a third makes 268608, over it, hence 3 extra
  // blocks.
  limits.MaxDelayedBytes = 256 * 1024;
  // In the count case the extra blocks carry no bytes, so only the block count can stop them: 10
  // real blocks plus 50 extra reach the 60 of MaxBlocks.
  limits.MaxBlocks = 60;
  QXTW_SetTransferLimits(limits);
  struct Case {
    const char* name;
    uint32_t bytesPerBlock;
    const char* line;
    int extraBlocks;
  };
  // The real image brings 10 blocks of 7200 bytes (72000 bytes).
  const Case cases[] = {
      {"bytes", 65536, "QXTW_XferReadyMulti : too much data for an image of unknown size, image not transferred", 3},
      {"count", 0, "QXTW_XferReadyMulti : too many blocks, image not transferred", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QxTamperScript s;
    s.neverDone = true;
    s.extraBytesWritten = c.bytesPerBlock;
    Tamper(s);
    LogCapture log;
    const Outcome out = AcquireMulti();
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    EXPECT_TRUE(log.Has(c.line));
    EXPECT_EQ(Record().extraBlocks, c.extraBlocks);
    ExpectClosedCleanly(log);
    // A failed multi-image transfer may leave abortFlag set, so it is cleared before the next
    // case.
    abortFlag = false;
  }
}

struct SizeCase {
  const char* name;
  QxTamperScript script;
};

// Five sizes: zero width, zero length, a negative width, a length still -1 once the transfer ends,
// and 200000 × 200000, which is 4 × 10^10 pixels.
std::vector<SizeCase> ImpossibleSizes() {
  std::vector<SizeCase> cases;
  QxTamperScript s;
  s.setWidth = true;
  s.width = 0;
  cases.push_back({"width 0", s});
  s = {};
  s.setLength = true;
  s.length = 0;
  cases.push_back({"length 0", s});
  s = {};
  s.setWidth = true;
  s.width = -5;
  cases.push_back({"width still negative after the transfer", s});
  s = {};
  s.setLength = true;
  s.length = -1;
  cases.push_back({"length still unknown after the transfer", s});
  s = {};
  s.setWidth = s.setLength = true;
  s.width = s.length = 200000;
  cases.push_back({"more pixels than a bitmap can hold", s});
  return cases;
}

TEST_F(Faults, ImageSizesNoImageCanHaveEndWithoutAnImage) {
  // 3 transfer modes × 5 sizes × single or multi give 30 sessions. Each must end without a page
  // and close normally.
  for (TQXTWTransferMode mode : {tmBuffered, tmNative, tmFile}) {
    Settings settings;
    settings.mode = mode;
    Tamper({});
    Use(kFeeder, settings);
    for (const SizeCase& c : ImpossibleSizes()) {
      for (bool multi : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(mode) + (multi ? ", multi" : ", single"));
        Tamper(c.script);
        LogCapture log;
        const Outcome out = multi ? AcquireMulti() : AcquireSingle();
        EXPECT_FALSE(out.result);
        EXPECT_TRUE(out.pages.empty());
        // Any progress reported must not start below zero, even though the size the source gave is
        // impossible.
        EXPECT_TRUE(out.progress.empty() || out.progress.front() >= 0);
        ExpectClosedCleanly(log);
        abortFlag = false;
      }
    }
  }
}

TEST_F(Faults, NativeBitmapCutShortOfItsHeaderIsNotDelivered) {
  Settings settings;
  settings.mode = tmNative;
  Use(kFlatbed, settings);
  // Each value cuts the native bitmap the source hands over down to that many bytes. Multi and
  // single share one log capture, and only the multi session's log line is checked.
  for (int64_t bytes : {int64_t{0}, int64_t{20}, int64_t{1000}}) {
    SCOPED_TRACE(bytes);
    QxTamperScript s;
    s.dibBytes = bytes;
    Tamper(s);
    LogCapture log;
    const Outcome multi = AcquireMulti();
    EXPECT_FALSE(multi.result);
    EXPECT_TRUE(multi.pages.empty());
    EXPECT_TRUE(log.Has("QXTW_XferReadyMulti : the native image could not be read"));
    const Outcome single = AcquireSingle();
    EXPECT_FALSE(single.result);
    ExpectClosedCleanly(log);
  }
}

// The transfer file is judged by its bytes, not by the format agreed. A valid PNG is delivered
// although BMP was negotiated, while junk, half of a BMP or no file at all fail with the log line
// below.
TEST_F(Faults, TransferFileIsReadByItsContent) {
  Settings settings;
  settings.mode = tmFile;
  Use(kFlatbed, settings);
  const TQXBitmap page = Expected(kWidth, kHeight, qx24RGB, 1);
  TIOParams io;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool readable;
  };
  const Case cases[] = {
      {"PNG where BMP was agreed", QXEncodeImage(qxffPNG, page, io), true},
      {"not an image", std::vector<uint8_t>(5000, 0x42), false},
      {"a truncated BMP", [&] {
         std::vector<uint8_t> b = QXEncodeImage(qxffBMP, page, io);
         // Keeping only the first half of the encoded BMP leaves a file whose header promises more
         // than it holds.
         b.resize(b.size() / 2);
         return b;
       }(), false},
      {"no file at all", {}, false},
  };
  for (const Case& c : cases) {
    for (bool multi : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (multi ? ", multi" : ", single"));
      QxTamperScript s;
      s.replaceFile = true;
      s.fileBytes = c.bytes;
      Tamper(s);
      LogCapture log;
      const Outcome out = multi ? AcquireMulti() : AcquireSingle();
      EXPECT_EQ(out.result, c.readable);
      if (c.readable) {
        EXPECT_TRUE(SamePicture(multi ? out.pages.at(0).bitmap : out.bitmap, page));
      } else {
        EXPECT_TRUE(out.pages.empty());
        EXPECT_TRUE(log.Has(std::string(multi ? "QXTW_XferReadyMulti" : "QXTW_XferReady") +
                            " : the transfer file could not be read"));
      }
      ExpectClosedCleanly(log);
      // The fixture finds the temporary folder empty.
    }
  }
}

TEST_F(Faults, ImagesMemoryCannotCarryTravelNatively) {
  struct Case {
    const char* name;
    QxTamperScript script;
  };
  std::vector<Case> cases(3);
  cases[0].name = "palette";
  cases[0].script.setPixelType = true;
  cases[0].script.pixelType = TWPT_PALETTE;
  cases[1].name = "CMYK";
  cases[1].script.setPixelType = true;
  cases[1].script.pixelType = TWPT_CMYK;
  cases[2].name = "planar";
  cases[2].script.setPlanar = true;
  // A source that sends natively although memory blocks were negotiated.
  qx::sim::UpdateTwainProfile(kFeeder, [](qx::sim::TwainSourceProfile& p) { p.faults.lenientXferMech = true; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tamper({});
    Use(kFeeder);
    Tamper(c.script);
    LogCapture log;
    const Outcome out = AcquireMulti(true);
    ASSERT_EQ(out.pages.size(), 3u);
    // Pages are numbered from 1, so page i must match expected picture i + 1.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(SamePicture(out.pages[i].bitmap, Expected(kWidth, kHeight, qx24RGB, i + 1)));
    EXPECT_EQ(log.Count("QXTW_XferReadyMulti : Native transfer mode"), 3);
    // A zero memRequests count shows that none of the three images was attempted by memory blocks.
    EXPECT_EQ(Record().memRequests, 0);
  }
}

TEST_F(Faults, WhenTheSourceRefusesNativeMemoryBlocksCarryWhatTheyCan) {
  // The feeder holds to the negotiated memory mechanism and says its images
  // are compressed.
  qx::sim::UpdateTwainProfile(kFeeder,
                              [](qx::sim::TwainSourceProfile& p) { p.faults.reportCompression = TWCP_GROUP4; });
  struct Case {
    const char* name;
    QxTamperScript script;
    bool delivered;
    const char* line;  // after the name of the routine
  };
  // Only the first case delivers. The other four are refused with a log line, and cases 2 to 4
  // share the same line and are then named and scripted one by one.
  std::vector<Case> cases(5);
  cases[0] = {"blocks uncompressed after all", {}, true, "native transfer refused, memory transfer"};
  cases[1] = {"compressed blocks", {}, false, "compressed memory blocks, image not transferred"};
  cases[1].script.setBlockCompression = true;
  cases[1].script.blockCompression = TWCP_GROUP4;
  for (int i = 2; i < 5; ++i) cases[i] = {"", {}, false, "memory blocks cannot carry this image, image not transferred"};
  cases[2].name = "palette";
  cases[2].script.setPixelType = true;
  cases[2].script.pixelType = TWPT_PALETTE;
  cases[3].name = "CMYK";
  cases[3].script.setPixelType = true;
  cases[3].script.pixelType = TWPT_CMYK;
  cases[4].name = "planar";
  cases[4].script.setPlanar = true;
  for (const Case& c : cases) {
    for (bool multi : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (multi ? ", multi" : ", single"));
      Tamper({});
      Use(kFeeder);
      Tamper(c.script);
      qx::sim::ResetTwainCallCounts();
      abortFlag = false;
      LogCapture log;
      const Outcome out = multi ? AcquireMulti() : AcquireSingle();
      const std::string routine = multi ? "QXTW_XferReadyMulti" : "QXTW_XferReady";
      EXPECT_TRUE(log.Has(routine + " : " + c.line));
      EXPECT_EQ(out.result, c.delivered);
      if (c.delivered) {
        if (multi) {
          ASSERT_EQ(out.pages.size(), 3u);
          for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(SamePicture(out.pages[i].bitmap, Expected(kWidth, kHeight, qx24RGB, i + 1)));
        } else {
          EXPECT_TRUE(SamePicture(out.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
        }
        // One refusal per batch: the later images go by memory at once.
        EXPECT_EQ(Calls(kFeeder, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET), 1);
      } else {
        EXPECT_TRUE(out.pages.empty());
      }
      // Pixel types or layouts that memory blocks cannot carry are rejected before any block is
      // requested.
      if (c.script.setPixelType || c.script.setPlanar) {
        EXPECT_EQ(Record().memRequests, 0);
      }
      ExpectClosedCleanly(log);
    }
  }
}

TEST_F(Faults, MemoryBlocksCarryAHandleOrAPointerAsAsked) {
  Use(kFlatbed);
  for (bool handle : {true, false}) {
    params_.SetUseMemoryHandle(handle);
    Tamper({});
    const Outcome out = AcquireSingle();
    ASSERT_TRUE(out.result);
    const QxTamperRecord r = Record();
    EXPECT_EQ(r.lastMemFlags, handle ? 0x11u : 0x09u);
    EXPECT_EQ(r.lastMemWasHandle, handle);
    // The session offers each block in a buffer of 1048576 bytes, that is 1 MiB, whether it passes
    // a handle or a pointer.
    EXPECT_EQ(r.lastMemLength, 1048576u);
    EXPECT_TRUE(SamePicture(out.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
  }
}

TEST_F(Faults, AnExceptionLeavingTheDsmStopsTheRetry) {
  QxTamperScript s;
  // escapeOnce makes the first memory-block request leave the DSM by an exception rather than a
  // return code.
  s.escapeOnce = true;
  s.escapeDg = DG_IMAGE;
  s.escapeDat = DAT_IMAGEMEMXFER;
  s.escapeMsg = MSG_GET;
  Tamper(s);
  Use(kFeeder);
  LogCapture log;
  const Outcome out = AcquireMulti();
  EXPECT_FALSE(out.result);
  EXPECT_TRUE(out.pages.empty());
  // After the exception the session does not retry with a reallocated buffer. It logs
  // TWRC_FAILURE, fails the image and still closes normally.
  EXPECT_FALSE(log.Has("QXTW_XferReadyMulti : try to realloc"));
  EXPECT_TRUE(log.Has("QXTW_XferReadyMulti : TWRC_FAILURE"));
  ExpectClosedCleanly(log);
}

}  // namespace
}  // namespace xfertest
