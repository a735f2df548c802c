// The SANE adapter against SANE's test backend: discovery and names, the
// shared session, busy devices, the option model and pages read from the
// backend in every frame layout it produces.
#include <gtest/gtest.h>

#include "tests/sane/sanebackend.h"

#include <sane/saneopts.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devices/sane/device.h"
#include "devices/sane/runtime.h"
#include "devices/sane/status.h"

namespace {

using qx::sane::Device;
using qx::sane::DeviceInfo;
using qx::sane::Page;
using qx::sane::PixelKind;

// Uses EXPECT rather than ASSERT because ASSERT cannot return a value; with no devices it returns
// null, and the caller's ASSERT_TRUE stops the test. Open fills d through its out-parameter.
std::unique_ptr<Device> OpenFirst() {
  const std::vector<DeviceInfo> devices = qx::sane::Devices();
  EXPECT_FALSE(devices.empty());
  if (devices.empty()) return nullptr;
  std::unique_ptr<Device> d;
  EXPECT_EQ(Device::Open(devices[0], d), SANE_STATUS_GOOD);
  return d;
}

TEST(SaneDiscovery, AlikeDevicesGetUniqueNamesWithinTheProductNameField) {
  const std::vector<DeviceInfo> found = qx::sane::Devices();
  // The test backend offers two devices with the same vendor and model, so the second gets the "
  // #2" suffix while its SANE name stays distinct.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "Noname frontend-tester");
  EXPECT_EQ(found[1].name, "Noname frontend-tester #2");
  EXPECT_EQ(found[1].saneName, "test:1");

  // Long names are cut to 33 characters, the suffix included.
  std::vector<DeviceInfo> list(3);
  for (DeviceInfo& d : list) {
    d.vendor = "Very Long Vendor Name Incorporated";
    d.model = "Model";
  }
  list[2].vendor = "";
  list[2].model = "";
  list[2].saneName = "net:host:scanner";
  // Trace: the first name is cut to 33 characters, ending in "Incorporate"; the second leaves room
  // for the 3-character " #2", so its base is cut to 30, ending in "Incorpor". The third has empty
  // vendor and model and takes its SANE name.
  qx::sane::AssignNames(list);
  EXPECT_EQ(list[0].name, "Very Long Vendor Name Incorporate");
  EXPECT_EQ(list[1].name, "Very Long Vendor Name Incorpor #2");
  EXPECT_LE(list[1].name.size(), qx::sane::kMaxDeviceName);
  EXPECT_EQ(list[2].name, "net:host:scanner");
}

TEST(SaneSession, OneInitSharedByEveryUserAndEndedByTheLast) {
  // Starting at zero shows that no earlier test left a session or device open.
  ASSERT_EQ(qx::sane::SessionUsers(), 0);
  {
    qx::sane::Session a;
    ASSERT_TRUE(a.Ok());
    auto dev = OpenFirst();
    ASSERT_TRUE(dev);
    // The explicit session and the open device each count as a user; leaving the block destroys
    // dev before a, and the count returns to zero.
    EXPECT_EQ(qx::sane::SessionUsers(), 2);
  }
  EXPECT_EQ(qx::sane::SessionUsers(), 0);
}

TEST(SaneDevice, ASecondOpenOfAHeldDeviceIsBusyUntilItIsClosed) {
  const std::vector<DeviceInfo> devices = qx::sane::Devices();
  ASSERT_FALSE(devices.empty());
  std::unique_ptr<Device> first, second;
  ASSERT_EQ(Device::Open(devices[0], first), SANE_STATUS_GOOD);
  // The failed open leaves the out-pointer empty.
  EXPECT_EQ(Device::Open(devices[0], second), SANE_STATUS_DEVICE_BUSY);
  EXPECT_FALSE(second);
  // The alike device is another device.
  EXPECT_EQ(Device::Open(devices[1], second), SANE_STATUS_GOOD);
  // Closing the holder frees the device for a new open.
  first.reset();
  EXPECT_EQ(Device::Open(devices[0], first), SANE_STATUS_GOOD);
}

TEST(SaneDevice, ModelComesFromTheBackendsDescriptors) {
  auto dev = OpenFirst();
  ASSERT_TRUE(dev);
  // The option descriptors are optional members; an empty string means the backend has no such
  // mode or source.
  const qx::sane::ScanModel m = dev->Model();
  EXPECT_EQ(m.greyMode, "Gray");
  EXPECT_EQ(m.colourMode, "Color");
  // No lineart mode: lineart is grey at depth 1, and colour is never 1-bit.
  EXPECT_TRUE(m.lineartMode.empty());
  EXPECT_TRUE(m.lineartAsGreyDepth1);
  // Lineart offers only depth 1 because it is grey at depth 1; colour lists 8 and 16 only.
  EXPECT_EQ(m.DepthsOf(PixelKind::Lineart), std::vector<int>{1});
  EXPECT_EQ(m.DepthsOf(PixelKind::Colour), (std::vector<int>{8, 16}));
  ASSERT_TRUE(m.resolution);
  EXPECT_EQ(m.resolution->constraint, qx::sane::Option::Constraint::Range);
  EXPECT_DOUBLE_EQ(m.resolution->max, 1200);
  // The backend's default resolution is a fixed-point 50 read as dpi.
  EXPECT_LT(dev->Resolution(), 1.0);
  // Setting 150 and reading back 150 shows that setter and getter convert the value the same way.
  ASSERT_EQ(dev->SetResolution(150), SANE_STATUS_GOOD);
  EXPECT_DOUBLE_EQ(dev->Resolution(), 150);
  EXPECT_EQ(m.flatbedSource, "Flatbed");
  EXPECT_EQ(m.feederSource, "Automatic Document Feeder");
  EXPECT_TRUE(m.duplexSource.empty());
  ASSERT_TRUE(m.HasArea());
  // The scan area options exist and are not given in pixels.
  EXPECT_FALSE(m.AreaInPixels());
  EXPECT_DOUBLE_EQ(m.brX->max, 300);
  EXPECT_FALSE(m.brightness || m.contrast || m.threshold);
}

// One parameter row: label names the instantiation and appears in failure messages, and format is
// the pixel format the page must end in.
struct PageCase {
  const char* label;
  PixelKind kind;
  int depth;
  bool threePass;
  bool handScanner;
  TQXPixelFormat format;
};

class SanePages : public ::testing::TestWithParam<PageCase> {};

// Every layout the backend produces becomes the picture the parameters
// describe, with white pixels white: one-pass and three-pass, 1, 8 and 16
// bits, and pages of unknown length.
TEST_P(SanePages, FramesBecomeOnePictureOfTheReportedSize) {
  const PageCase& c = GetParam();
  auto dev = OpenFirst();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->SetPixels(c.kind, c.depth), SANE_STATUS_GOOD);
  ASSERT_EQ(dev->SetResolution(100), SANE_STATUS_GOOD);
  // The corners are (10,5) and (60.8,30.4), so the area is 50.8 by 25.4 mm; at 100 dpi that is 2
  // by 1 inches, or 200 by 100 pixels.
  ASSERT_EQ(dev->SetAreaMm(10, 5, 60.8, 30.4, 100), SANE_STATUS_GOOD);
  // A solid white picture lets one white-pixel check fit all eight cases.
  ASSERT_EQ(dev->SetByName("test-picture", std::string("Solid white")), SANE_STATUS_GOOD);
  if (c.threePass) {
    ASSERT_EQ(dev->SetByName("three-pass", 1.0), SANE_STATUS_GOOD);
  }
  if (c.handScanner) {
    ASSERT_EQ(dev->SetByName("hand-scanner", 1.0), SANE_STATUS_GOOD);
  }

  SANE_Parameters p{};
  ASSERT_EQ(dev->Start(p), SANE_STATUS_GOOD);
  // A hand scanner reports a negative line count, which SANE uses for a page of unknown length.
  EXPECT_EQ(p.lines < 0, c.handScanner);
  size_t lastDone = 0;
  int blocks = 0;
  Page page;
  // The progress callback must see a strictly growing byte count, and it returns true to keep
  // reading.
  ASSERT_EQ(dev->ReadPage(p, page, [&](size_t done, size_t) {
    EXPECT_GT(done, lastDone);
    lastDone = done;
    ++blocks;
    return true;
  }), SANE_STATUS_GOOD);
  // Cancel after the page ends the backend's scan before the device is destroyed.
  dev->Cancel();

  EXPECT_GT(blocks, 0);
  EXPECT_EQ(page.unknownLength, c.handScanner);
  EXPECT_EQ(page.image.PixelFormat(), c.format);
  EXPECT_EQ(page.image.Width(), p.pixels_per_line);
  // With an unknown length, only a nonzero height can be checked.
  if (c.handScanner) {
    EXPECT_GT(page.image.Height(), 0);
  } else {
    EXPECT_EQ(page.image.Height(), p.lines);
    // About 50.8 mm x 25.4 mm at 100 dpi, as the backend rounds.
    EXPECT_NEAR(page.image.Width(), 200, 1);
    EXPECT_NEAR(page.image.Height(), 100, 1);
  }
  EXPECT_DOUBLE_EQ(page.dpi, 100);
  // Samples the first and last rows at their left, middle and right pixels.
  for (int y : {0, page.image.Height() - 1})
    for (int x : {0, page.image.Width() / 2, page.image.Width() - 1})
      EXPECT_EQ(page.image.GetPixel(x, y), 0xFFFFFFu) << c.label << " at " << x << "," << y;
  // For 16-bit pages the first raw sample of row 0 is read as uint16.
  if (c.depth == 16) {
    const auto* s = reinterpret_cast<const uint16_t*>(page.image.ScanLine(0));
    EXPECT_EQ(s[0], 0xFFFF);  // every bit of the sample kept
  }
}

// The name generator turns each label into the test's suffix, e.g.
// Layouts/SanePages.FramesBecomeOnePictureOfTheReportedSize/grey16.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SanePages,
    ::testing::Values(PageCase{"lineart", PixelKind::Lineart, 1, false, false, qx1g},
                      PageCase{"grey8", PixelKind::Grey, 8, false, false, qx8g},
                      PageCase{"grey16", PixelKind::Grey, 16, false, false, qx16g},
                      PageCase{"colour8", PixelKind::Colour, 8, false, false, qx24RGB},
                      PageCase{"colour16", PixelKind::Colour, 16, false, false, qx48RGB},
                      PageCase{"threepass8", PixelKind::Colour, 8, true, false, qx24RGB},
                      PageCase{"threepass16", PixelKind::Colour, 16, true, false, qx48RGB},
                      PageCase{"hand", PixelKind::Grey, 8, false, true, qx8g}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SaneDevice, ThreePassFramesLandInTheirOwnChannels) {
  // The colour pattern differs per channel; a three-pass scan in any frame
  // order must give the same picture as a one-pass scan.
  auto dev = OpenFirst();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->SetPixels(PixelKind::Colour, 8), SANE_STATUS_GOOD);
  // At 50 dpi the page stays small, so the pixel-by-pixel comparison stays quick.
  ASSERT_EQ(dev->SetResolution(50), SANE_STATUS_GOOD);
  ASSERT_EQ(dev->SetByName("test-picture", std::string("Color pattern")), SANE_STATUS_GOOD);
  auto scan = [&](Page& page) {
    SANE_Parameters p{};
    ASSERT_EQ(dev->Start(p), SANE_STATUS_GOOD);
    ASSERT_EQ(dev->ReadPage(p, page), SANE_STATUS_GOOD);
    dev->Cancel();
  };
  Page onePass, threePass;
  scan(onePass);
  ASSERT_EQ(dev->SetByName("three-pass", 1.0), SANE_STATUS_GOOD);
  // With an order other than RGB, placing frames by arrival order alone would put the channels in
  // the wrong place.
  ASSERT_EQ(dev->SetByName("three-pass-order", std::string("GBR")), SANE_STATUS_GOOD);
  scan(threePass);
  ASSERT_EQ(onePass.image.Width(), threePass.image.Width());
  ASSERT_EQ(onePass.image.Height(), threePass.image.Height());
  int diffs = 0;
  // Every mismatch is counted, but only the first four are reported.
  for (int y = 0; y < onePass.image.Height(); ++y)
    for (int x = 0; x < onePass.image.Width(); ++x)
      if (onePass.image.GetPixel(x, y) != threePass.image.GetPixel(x, y) && ++diffs < 5)
        ADD_FAILURE() << x << "," << y << " " << std::hex << onePass.image.GetPixel(x, y) << " " << threePass.image.GetPixel(x, y);
  EXPECT_EQ(diffs, 0);
}

TEST(SaneDevice, FeederBatchEndsWithNoDocuments) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  auto dev = OpenFirst();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->SetResolution(25), SANE_STATUS_GOOD);
  // In feeder mode the backend runs out of paper after a batch.
  ASSERT_EQ(dev->SetSource(qx::sane::SourceKind::Feeder), SANE_STATUS_GOOD);
  // Duplex is rejected as UNSUPPORTED because the model has no duplex source.
  EXPECT_EQ(dev->SetSource(qx::sane::SourceKind::Duplex), SANE_STATUS_UNSUPPORTED);
  int pages = 0;
  SANE_Status st = SANE_STATUS_GOOD;
  // The bound of 20 stops the loop if the feeder never empties; the batch of ten pages ends when
  // Start returns NO_DOCS.
  for (; pages < 20; ++pages) {
    SANE_Parameters p{};
    if ((st = dev->Start(p)) != SANE_STATUS_GOOD) break;
    Page page;
    ASSERT_EQ(dev->ReadPage(p, page), SANE_STATUS_GOOD);
  }
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(pages, 10);
}

// Each status the backend can be told to return from sane_read reaches the
// caller, the device is cancelled, and the table gives the meaning.
TEST(SaneDevice, ReadFaultsReachTheCallerAndCancelTheScan) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  struct Case {
    const char* value;
    SANE_Status status;
    TW_UINT16 rc;
    TW_UINT16 cc;
  };
  // Each row gives the value the backend option takes, the status ReadPage must return, and the
  // TWAIN return code and condition code that Meaning maps that status to.
  const Case cases[] = {
      {"SANE_STATUS_UNSUPPORTED", SANE_STATUS_UNSUPPORTED, TWRC_FAILURE, TWCC_BADPROTOCOL},
      {"SANE_STATUS_CANCELLED", SANE_STATUS_CANCELLED, TWRC_CANCEL, TWCC_SUCCESS},
      {"SANE_STATUS_DEVICE_BUSY", SANE_STATUS_DEVICE_BUSY, TWRC_FAILURE, TWCC_MAXCONNECTIONS},
      {"SANE_STATUS_INVAL", SANE_STATUS_INVAL, TWRC_FAILURE, TWCC_BADVALUE},
      {"SANE_STATUS_EOF", SANE_STATUS_EOF, TWRC_XFERDONE, TWCC_SUCCESS},
      {"SANE_STATUS_JAMMED", SANE_STATUS_JAMMED, TWRC_FAILURE, TWCC_PAPERJAM},
      {"SANE_STATUS_NO_DOCS", SANE_STATUS_NO_DOCS, TWRC_FAILURE, TWCC_NOMEDIA},
      {"SANE_STATUS_COVER_OPEN", SANE_STATUS_COVER_OPEN, TWRC_FAILURE, TWCC_INTERLOCK},
      {"SANE_STATUS_IO_ERROR", SANE_STATUS_IO_ERROR, TWRC_FAILURE, TWCC_CHECKDEVICEONLINE},
      {"SANE_STATUS_NO_MEM", SANE_STATUS_NO_MEM, TWRC_FAILURE, TWCC_LOWMEMORY},
      {"SANE_STATUS_ACCESS_DENIED", SANE_STATUS_ACCESS_DENIED, TWRC_FAILURE, TWCC_DENIED},
  };
  auto dev = OpenFirst();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->SetResolution(25), SANE_STATUS_GOOD);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(dev->SetByName("read-return-value", std::string(c.value)), SANE_STATUS_GOOD);
    SANE_Parameters p{};
    ASSERT_EQ(dev->Start(p), SANE_STATUS_GOOD);
    // The count is taken after Start, so only cancels done by ReadPage are counted.
    const int cancels = dev->CancelCount();
    Page page;
    // The backend answers EOF at once: a page without rows.
    EXPECT_EQ(dev->ReadPage(p, page), c.status);
    EXPECT_TRUE(page.image.IsEmpty());
    // A fault makes ReadPage cancel the scan itself; EOF ends the page normally and cancels
    // nothing.
    if (c.status != SANE_STATUS_EOF) {
      EXPECT_EQ(dev->CancelCount(), cancels + 1);
    }
    // Cancel after each case so the next Start begins a new scan.
    dev->Cancel();
    const qx::sane::StatusMeaning& m = qx::sane::Meaning(c.status);
    EXPECT_EQ(m.twainReturn, c.rc);
    EXPECT_EQ(m.twainCondition, c.cc);
  }
  // Back to normal reading, the device still works.
  ASSERT_EQ(dev->SetByName("read-return-value", std::string("Default")), SANE_STATUS_GOOD);
  SANE_Parameters p{};
  ASSERT_EQ(dev->Start(p), SANE_STATUS_GOOD);
  Page page;
  EXPECT_EQ(dev->ReadPage(p, page), SANE_STATUS_GOOD);
}

TEST(SaneDevice, ProgressCanCancelInTheMiddleOfAPage) {
  QX_SKIP_WHEN_THE_BACKEND_CANCEL_IS_UNSAFE();
  auto dev = OpenFirst();
  ASSERT_TRUE(dev);
  ASSERT_EQ(dev->SetResolution(200), SANE_STATUS_GOOD);
  // read-limit caps each read at 4096 bytes, so the page arrives in several blocks; the 200 dpi
  // page must need at least three of them.
  ASSERT_EQ(dev->SetByName("read-limit", 1.0), SANE_STATUS_GOOD);
  ASSERT_EQ(dev->SetByName("read-limit-size", 4096.0), SANE_STATUS_GOOD);
  SANE_Parameters p{};
  ASSERT_EQ(dev->Start(p), SANE_STATUS_GOOD);
  const int cancels = dev->CancelCount();
  int blocks = 0;
  Page page;
  // total is the whole page, bytes per line times lines; the third call returns false, asking to
  // stop.
  EXPECT_EQ(dev->ReadPage(p, page, [&](size_t, size_t total) {
    EXPECT_EQ(total, static_cast<size_t>(p.bytes_per_line) * p.lines);
    return ++blocks < 3;
  }), SANE_STATUS_CANCELLED);
  // ReadPage stops at the call that refused, cancels the scan once and leaves the page empty.
  EXPECT_EQ(blocks, 3);
  EXPECT_EQ(dev->CancelCount(), cancels + 1);
  EXPECT_TRUE(page.image.IsEmpty());
}

}  // namespace
