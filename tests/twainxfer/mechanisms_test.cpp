// Every transfer mechanism and depth, in single-image and multi-image mode:
// the pixels that arrive are the synthesiser's page, and the image's
// description says what it is.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "tests/twainxfer/xfersupport.h"

namespace xfertest {
namespace {

// One requested depth: the pixel type and bit count sent through Settings, and the format the
// synthesised reference page is built in.
struct Depth {
  TW_UINT16 pixelType;
  int bits;
  TQXPixelFormat sourceFormat;
};
// Five depths from 1-bit black and white to 48-bit colour; the JPEG test takes entries 1 and 3
// (8-bit gray and 24-bit RGB) by index, so reordering this table changes what that test covers.
const Depth kDepths[] = {
    {TWPT_BW, 1, qx1g}, {TWPT_GRAY, 8, qx8g}, {TWPT_GRAY, 16, qx16g}, {TWPT_RGB, 24, qx24RGB}, {TWPT_RGB, 48, qx48RGB},
};

struct Mechanism {
  const char* name;
  TQXTWTransferMode mode;
  bool useHandle;
  TW_UINT16 fileFormat;  // file transfers: the format the source proposes
  bool keepsDepth;       // 16- and 48-bit samples can arrive unreduced
};
// Six mechanisms; only the three file rows use fileFormat, and only they call ProposeFileFormat.
const Mechanism kMechanisms[] = {
    {"native", tmNative, true, 0, false},
    {"memory by handle", tmBuffered, true, 0, true},
    {"memory by pointer", tmBuffered, false, 0, true},
    {"BMP file", tmFile, true, TWFF_BMP, false},
    {"TIFF file", tmFile, true, TWFF_TIFF, true},
    {"PNG file", tmFile, true, TWFF_PNG, true},
};

// The format an image lands in.
TQXPixelFormat Landing(const Mechanism& m, const Depth& d, bool native) {
  // 1-bit pages land as qx1g whatever the mechanism or flag. Deeper pages keep their format only
  // when the native pixel format was asked and the mechanism keeps depth; all others land as
  // 24-bit RGB. For example, 16-bit gray by memory with native lands as qx16g, the same without
  // native lands as qx24RGB, and by BMP file with native also lands as qx24RGB.
  if (d.bits == 1) return qx1g;
  if (native && m.keepsDepth) return d.sourceFormat;
  return qx24RGB;
}

// Bits per sample follow where the image landed, not what was asked. For example, 48 bits landing
// as qx48RGB report 16, but landing as qx24RGB report 8. A 24-bit page reports 8, and 1- and 8-bit
// pages report their own bit count.
int ExpectedBitsPerSample(const Depth& d, TQXPixelFormat landed) {
  if (d.bits == 16) return landed == qx16g ? 16 : 8;
  if (d.bits == 48) return landed == qx48RGB ? 16 : 8;
  return d.bits == 24 ? 8 : d.bits;
}

class Mechanisms : public XferTest {
 protected:
  // Replaces the flatbed's ICAP_IMAGEFILEFORMAT with four offered formats, making `format` the
  // current one the source proposes.
  void ProposeFileFormat(TW_UINT16 format) {
    qx::sim::UpdateTwainProfile(kFlatbed, [&](qx::sim::TwainSourceProfile& p) {
      p.SetCap(
          qx::sim::EnumCap(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, {TWFF_TIFF, TWFF_BMP, TWFF_JFIF, TWFF_PNG}, format));
    });
  }
};

// Six mechanisms, five depths and two native flags give 60 combinations, and each one runs both a
// single and a multi acquisition.
TEST_F(Mechanisms, EveryMechanismAndDepthDeliversTheSynthesisedPageInBothModes) {
  for (const Mechanism& m : kMechanisms) {
    // The proposal does not depend on depth, so it is set once per file mechanism, outside the
    // depth loop.
    if (m.mode == tmFile) ProposeFileFormat(m.fileFormat);
    for (const Depth& d : kDepths) {
      for (bool native : {false, true}) {
        Settings s;
        s.pixelType = d.pixelType;
        s.bitDepth = d.bits;
        s.mode = m.mode;
        s.useHandle = m.useHandle;
        // Use is applied for every combination, so each acquisition runs with fresh settings for
        // its own depth and mechanism.
        Use(kFlatbed, s);
        const TQXPixelFormat landed = Landing(m, d, native);
        // The reference is always built in the source's format, even when the image lands as
        // 24-bit RGB, so SamePicture has to compare across formats.
        const TQXBitmap expected = Expected(kWidth, kHeight, d.sourceFormat, 1);
        SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(d.bits) + " bits" +
                     (native ? ", native pixel format" : ""));

        // The flag asks for the native pixel format; Landing gets the same flag, so the expected
        // format follows it.
        Outcome single = AcquireSingle(native);
        ASSERT_TRUE(single.result);
        EXPECT_EQ(single.bitmap.PixelFormat(), landed);
        EXPECT_TRUE(SamePicture(single.bitmap, expected));
        EXPECT_EQ(single.io.Width, kWidth);
        EXPECT_EQ(single.io.Height, kHeight);
        EXPECT_EQ(single.io.OriginalWidth, kWidth);
        EXPECT_EQ(single.io.OriginalHeight, kHeight);
        EXPECT_EQ(single.io.DpiX, kDpi);
        EXPECT_EQ(single.io.DpiY, kDpi);
        // A 16-bit request reduced to 24-bit RGB must report 8 here, not the 16 that was asked.
        EXPECT_EQ(single.io.BitsPerSample, ExpectedBitsPerSample(d, landed));
        // Samples per pixel follow the requested depth only: 24 and 48 bits give 3, while 1, 8 and
        // 16 give 1, even when gray lands as 24-bit RGB.
        EXPECT_EQ(single.io.SamplesPerPixel, d.bits >= 24 ? 3 : 1);

        Outcome multi = AcquireMulti(native);
        ASSERT_TRUE(multi.result);
        // The flatbed holds a single page, so multi mode must deliver exactly one.
        ASSERT_EQ(multi.pages.size(), 1u);
        const Page& page = multi.pages.front();
        EXPECT_EQ(page.bitmap.PixelFormat(), landed);
        EXPECT_TRUE(SamePicture(page.bitmap, expected));
        // The page's own resolution fields and those in its io description are checked separately.
        EXPECT_EQ(page.dpiX, kDpi);
        EXPECT_EQ(page.dpiY, kDpi);
        EXPECT_EQ(page.io.Width, kWidth);
        EXPECT_EQ(page.io.Height, kHeight);
        EXPECT_EQ(page.io.DpiX, kDpi);
        EXPECT_EQ(page.io.BitsPerSample, ExpectedBitsPerSample(d, landed));
        EXPECT_EQ(page.io.SamplesPerPixel, d.bits >= 24 ? 3 : 1);
        // The caption travels with buffered images only.
        EXPECT_EQ(page.io.FileName, m.mode == tmBuffered ? "Page 1" : "");
      }
    }
  }
}

// Only 8-bit gray and 24-bit RGB are tried; JPEG is lossy, so pixels are matched within a
// tolerance rather than exactly.
TEST_F(Mechanisms, JpegFilesArriveWithinTheCompressionTolerance) {
  // Mean absolute difference per channel and pixel, on a chart of sharp
  // edges, at the encoder's default quality.
  constexpr double kTolerance = 4.0;
  // JFIF becomes the current proposal, so the file transfer arrives as a JPEG.
  ProposeFileFormat(TWFF_JFIF);
  for (const Depth& d : {kDepths[1], kDepths[3]}) {
    SCOPED_TRACE(std::to_string(d.bits) + " bits");
    Settings s;
    s.pixelType = d.pixelType;
    s.bitDepth = d.bits;
    s.mode = tmFile;
    Use(kFlatbed, s);
    const TQXBitmap expected = Expected(kWidth, kHeight, d.sourceFormat, 1);
    Outcome single = AcquireSingle();
    ASSERT_TRUE(single.result);
    // The third argument lets SamePicture accept the mean difference up to kTolerance.
    EXPECT_TRUE(SamePicture(single.bitmap, expected, kTolerance));
    Outcome multi = AcquireMulti();
    ASSERT_EQ(multi.pages.size(), 1u);
    EXPECT_TRUE(SamePicture(multi.pages.front().bitmap, expected, kTolerance));
  }
}

TEST_F(Mechanisms, PictProposalIsTurnedIntoBmpAndTheFileIsRemoved) {
  // The source offers only PICT and BMP, with PICT current; the page must still arrive as 24-bit
  // RGB through a file transfer.
  qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) {
    p.SetCap(qx::sim::EnumCap(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, {TWFF_PICT, TWFF_BMP}, TWFF_PICT));
  });
  Settings s;
  s.mode = tmFile;
  Use(kFlatbed, s);
  LogCapture log;
  Outcome single = AcquireSingle();
  ASSERT_TRUE(single.result);
  EXPECT_TRUE(SamePicture(single.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
  // Both lines together show the image came by file and the transfer completed.
  EXPECT_TRUE(log.Has("QXTW_XferReady : File transfer mode"));
  EXPECT_TRUE(log.Has("QXTW_XferReady : TWRC_XFERDONE"));
  // The folder check of the fixture finds no transfer file.
}

TEST_F(Mechanisms, CompatibilityModeTransfersThroughAFileAndKeepsTheSetting) {
  // Nothing is negotiated: a source that takes files as they come gets a
  // file transfer, one that holds to the negotiated mechanism (native, as
  // nothing was negotiated) refuses it and the image comes natively.
  for (bool lenient : {true, false}) {
    SCOPED_TRACE(lenient ? "lenient source" : "strict source");
    qx::sim::UpdateTwainProfile(kFlatbed, [&](qx::sim::TwainSourceProfile& p) { p.faults.lenientXferMech = lenient; });
    Use(kFlatbed);
    params_.SetCompatibilityMode(true);
    params_.SetFileTransfer(false);
    qx::sim::ResetTwainCallCounts();
    LogCapture log;
    Outcome single = AcquireSingle();
    ASSERT_TRUE(single.result);
    EXPECT_TRUE(params_.FileTransfer());
    EXPECT_TRUE(log.Has("QXTW_XferReady : File transfer mode"));
    // No ICAP_PIXELTYPE line in the log and an empty set journal together show that no capability
    // was negotiated.
    EXPECT_FALSE(log.Has("QXTW_SetCapabilities : ICAP_PIXELTYPE"));
    EXPECT_TRUE(qx::sim::TwainSetJournal(kFlatbed).empty()) << "a capability was sent";
    EXPECT_EQ(log.Has("QXTW_XferReady : file transfer refused, native transfer"), !lenient);
    // A strict source sends exactly one native transfer; a lenient one sends none, because the
    // file transfer went through.
    EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET), lenient ? 0 : 1);
    EXPECT_TRUE(SamePicture(single.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
    // Compatibility mode is switched off at the end of each pass, and the next pass switches it on
    // again after Use.
    params_.SetCompatibilityMode(false);
  }
}

TEST_F(Mechanisms, FileTransferNegotiatesTheFileMechanismOrGoesNative) {
  // One negotiation scenario. `asked` is whether the engine logs requesting TWSX_FILE, and
  // `byFile` is whether the image then came by DAT_IMAGEFILEXFER rather than natively.
  struct Case {
    const char* name;
    std::function<void(qx::sim::TwainSourceProfile&)> edit;
    bool asked;  // the source offers files: the engine asks for them
    bool byFile;
  };
  // "file offered" has an empty edit, so the installed profile is used unchanged.
  const Case cases[] = {
      {"file offered", {}, true, true},
      {"file not offered",
       [](qx::sim::TwainSourceProfile& p) {
         // ICAP_XFERMECH lists only native and memory, so the engine never asks for files and goes
         // native.
         p.SetCap(qx::sim::EnumCap(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, TWSX_NATIVE));
       },
       false, false},
      {"file refused",
       [](qx::sim::TwainSourceProfile& p) {
         // The source rejects the MSG_SET of ICAP_XFERMECH with TWCC_BADVALUE: the engine asks for
         // files, is refused, and falls back to native.
         qx::sim::TwainTripletFault f;
         f.triplet = {DG_CONTROL, DAT_CAPABILITY, MSG_SET};
         f.cap = ICAP_XFERMECH;
         f.conditionCode = TWCC_BADVALUE;
         p.faults.failTriplets.push_back(f);
       },
       true, false},
  };
  for (const Case& c : cases) {
    for (bool multi : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (multi ? ", multi" : ", single"));
      // Profiles are reinstalled on every pass, so an edit from an earlier case, such as an
      // injected fault, cannot carry into the next one.
      qx::sim::InstallTwainProfiles({SmallFlatbed(), SmallFeeder()}, kFlatbed);
      // An empty std::function converts to false, so the plain case skips the update.
      if (c.edit) qx::sim::UpdateTwainProfile(kFlatbed, c.edit);
      Settings s;
      s.mode = tmFile;
      Use(kFlatbed, s);
      qx::sim::ResetTwainCallCounts();
      LogCapture log;
      const Outcome out = multi ? AcquireMulti() : AcquireSingle();
      ASSERT_TRUE(out.result);
      EXPECT_TRUE(SamePicture(multi ? out.pages.at(0).bitmap : out.bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
      EXPECT_EQ(log.Has("QXTW_SetCapabilities : TWSX_FILE - ICAP_XFERMECH"), c.asked);
      // Exactly one of the file and native transfer requests is sent per acquisition, depending on
      // byFile.
      EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET), c.byFile ? 1 : 0);
      EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET), c.byFile ? 0 : 1);
      // The file transfer setting stays on even when the image came natively.
      EXPECT_TRUE(params_.FileTransfer()) << "the setting stays";
    }
  }
}

TEST_F(Mechanisms, FileTransferFailsWhenNoTransferFileNameFitsAndTouchesNoOtherFile) {
  // A temporary folder so deep that no file name in it fits the 254
  // characters the protocol carries.
  std::string deep = temp_.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  std::filesystem::create_directories(deep);
  QXGlobalSettings().DefTempPath = deep;
  // A file of the user's in the current folder.
  TempDir cwd;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  const std::string userFile = cwd.path() + "/quorvextwain03.bmp";
  { std::ofstream(userFile) << "the user's data"; }

  Settings s;
  s.mode = tmFile;
  Use(kFlatbed, s);
  // Call counts are not reset between the two passes; the file-transfer count must stay at zero
  // after both.
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multi" : "single");
    LogCapture log;
    const Outcome out = multi ? AcquireMulti() : AcquireSingle();
    // The acquisition fails and no page is delivered, because no transfer file could be named.
    EXPECT_FALSE(out.result);
    EXPECT_TRUE(out.pages.empty());
    EXPECT_TRUE(log.Has(std::string(multi ? "QXTW_XferReadyMulti" : "QXTW_XferReady") +
                        " : no transfer file could be created, image not transferred"));
    EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET), 0);
    ExpectClosedCleanly(log);
  }
  // The current folder is restored before the user's file is read back and checked for changes.
  std::filesystem::current_path(before);
  std::ifstream in(userFile);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "the user's data");
  // The deep folder must stay empty: no partial transfer file may be created there.
  EXPECT_TRUE(std::filesystem::is_empty(deep)) << "a file was left in the temporary folder";
  // Removing the first segment under the temporary folder removes the whole deep chain.
  std::filesystem::remove_all(temp_.path() + "/" + std::string(60, 'd'));
  QXGlobalSettings().DefTempPath = temp_.path();
}

TEST_F(Mechanisms, CompressedImagesTravelNativelyWhenMemoryWasAsked) {
  // A source that sends natively although memory blocks were negotiated.
  qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) {
    // The source reports Group 4 compression and, being lenient, sends natively even though memory
    // transfer was negotiated.
    p.faults.reportCompression = TWCP_GROUP4;
    p.faults.lenientXferMech = true;
  });
  Use(kFlatbed);
  LogCapture log;
  // With the native flag set, the page must arrive natively and no DAT_IMAGEMEMXFER request may be
  // sent.
  Outcome multi = AcquireMulti(true);
  ASSERT_EQ(multi.pages.size(), 1u);
  EXPECT_TRUE(log.Has("QXTW_XferReadyMulti : Native transfer mode"));
  EXPECT_FALSE(log.Has("QXTW_XferReadyMulti : buffered transfer mode"));
  EXPECT_EQ(Calls(kFlatbed, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET), 0);
  EXPECT_TRUE(SamePicture(multi.pages.front().bitmap, Expected(kWidth, kHeight, qx24RGB, 1)));
}

TEST_F(Mechanisms, VanillaBlackAndWhiteIsInvertedOnlyWhenItCameAsRawSamples) {
  // A source that keeps zero = white whatever is asked.
  qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) {
    // The only pixel flavour the source offers is vanilla, so none of the three mechanisms can
    // negotiate another.
    p.SetCap(qx::sim::EnumCap(ICAP_PIXELFLAVOR, TWTY_UINT16, {TWPF_VANILLA}, TWPF_VANILLA));
  });
  const TQXBitmap expected = Expected(kWidth, kHeight, qx1g, 1);
  for (TQXTWTransferMode mode : {tmBuffered, tmNative, tmFile}) {
    // The mode is traced by its integer value.
    SCOPED_TRACE(static_cast<int>(mode));
    Settings s;
    s.pixelType = TWPT_BW;
    s.bitDepth = 1;
    s.mode = mode;
    Use(kFlatbed, s);
    Outcome single = AcquireSingle();
    ASSERT_TRUE(single.result);
    EXPECT_TRUE(SamePicture(single.bitmap, expected));
    Outcome multi = AcquireMulti();
    ASSERT_EQ(multi.pages.size(), 1u);
    EXPECT_TRUE(SamePicture(multi.pages.front().bitmap, expected));
  }
}

TEST_F(Mechanisms, LogLinesOfABufferedTransfer) {
  // Blocks of 100 rows: two with TWRC_SUCCESS, the last with TWRC_XFERDONE.
  qx::sim::UpdateTwainProfile(kFlatbed, [](qx::sim::TwainSourceProfile& p) { p.faults.blockRows = 100; });
  Use(kFlatbed);
  {
    LogCapture log;
    ASSERT_TRUE(AcquireSingle().result);
    // The lines must appear in this order: two memory blocks with TWRC_SUCCESS, then a failing
    // DAT_IMAGEMEMXFER that carries TWRC_XFERDONE.
    EXPECT_TRUE(LogHasInOrder(log, {
                                       "QXTW_Acquire",
                                       "QXTW_XferReady",
                                       "QXTW_XferReady.ImageInfo",
                                       "QXTW_XferReady.ImageInfo : end",
                                       "QXTW_XferReady : buffered transfer mode",
                                       "QXTW_XferReady : DAT_SETUPMEMXFER Ok",
                                       "AllocXFerBuffer: bufsize = 1048576, actual = 1048576",
                                       "QXTW_XferReady : DAT_IMAGEMEMXFER Ok",
                                       "QXTW_XferReady : TWRC_SUCCESS begin",
                                       "QXTW_XferReady : TWRC_SUCCESS or TWRC_XFERDONE end",
                                       "QXTW_XferReady : DAT_IMAGEMEMXFER Ok",
                                       "QXTW_XferReady : TWRC_SUCCESS begin",
                                       "QXTW_XferReady : TWRC_SUCCESS or TWRC_XFERDONE end",
                                       "QXTW_XferReady : DAT_IMAGEMEMXFER FAILED! (image terminated?)",
                                       "QXTW_XferReady : TWRC_XFERDONE begin",
                                       "QXTW_AbortAllPendingXfers",
                                       "QXTW_XferReady : end",
                                       "QXTW_MessageHook : processed MSG_XFERREADY",
                                       "QXTW_Acquire : end",
                                   }));
    // The ordered check would still pass with extra SUCCESS blocks, so the exact count of two is
    // checked separately.
    EXPECT_EQ(log.Count("QXTW_XferReady : TWRC_SUCCESS begin"), 2);
  }
  {
    LogCapture log;
    // Multi mode logs each return code as a number: 0 is TWRC_SUCCESS and 6 is TWRC_XFERDONE.
    ASSERT_TRUE(AcquireMulti().result);
    EXPECT_TRUE(LogHasInOrder(log, {
                                       "QXTW_XferReadyMulti",
                                       "QXTW_XferReadyMulti : getting another image",
                                       "QXTW_XferReadyMulti.ImageInfo",
                                       "QXTW_XferReadyMulti.ImageInfo : end",
                                       "QXTW_XferReadyMulti : buffered transfer mode",
                                       "QXTW_XferReadyMulti : DAT_SETUPMEMXFER Ok",
                                       "AllocXFerBuffer : bufsize = 1048576, actual = 1048576",
                                       "QXTW_XferReadyMulti : rc = 0",
                                       "QXTW_XferReadyMulti : TWRC_SUCCESS begin",
                                       "QXTW_XferReadyMulti : TWRC_SUCCESS or TWRC_XFERDONE end",
                                       "QXTW_XferReadyMulti : rc = 6",
                                       "QXTW_XferReadyMulti : TWRC_XFERDONE begin",
                                       "QXTW_XferReadyMulti : end",
                                   }));
    // With one page, the loop must fetch an image exactly once.
    EXPECT_EQ(log.Count("QXTW_XferReadyMulti : getting another image"), 1);
  }
}

// One Settings object is reused: native for the single acquisition, then switched to file for the
// multi one.
TEST_F(Mechanisms, LogLinesOfNativeAndFileTransfers) {
  Settings s;
  s.mode = tmNative;
  Use(kFlatbed, s);
  {
    LogCapture log;
    ASSERT_TRUE(AcquireSingle().result);
    EXPECT_TRUE(LogHasInOrder(log, {"QXTW_XferReady", "QXTW_XferReady : Native transfer mode",
                                    "QXTW_XferReady : TWRC_XFERDONE", "QXTW_XferReady : end"}));
  }
  s.mode = tmFile;
  Use(kFlatbed, s);
  {
    LogCapture log;
    ASSERT_TRUE(AcquireMulti().result);
    EXPECT_TRUE(LogHasInOrder(log, {"QXTW_XferReadyMulti", "QXTW_XferReadyMulti : File transfer mode",
                                    "QXTW_XferReadyMulti : TWRC_XFERDONE", "QXTW_XferReadyMulti : end"}));
  }
}

}  // namespace
}  // namespace xfertest
