// Acquiring from a DCIM source through the unified layer into both IO
// objects: the pictures in name order with their attributes, the events and
// the progress, aborting, the format list, files that cannot be read or
// decoded, a device that goes away, and the error boxes.
#include "dcimsupport.h"

#include <algorithm>

#include "acquire/acquireparams.h"
#include "imaging/imagefile.h"

namespace {

using namespace dcimtest;

using Sizes_t = std::vector<std::pair<int, int>>;
const Sizes_t kCameraSizes = {{640, 480}, {320, 240}, {480, 640}, {160, 120}};
const Sizes_t kCardSizes = {{320, 240}, {640, 480}, {240, 320}, {160, 120}};

class DcimAcquisition : public DcimTest {
 protected:
  // Records the events of an IO object as text, in order.
  void Watch(TQXAcquireIOObject& io, void* dcim) {
    io.OnProgress = [this, dcim](void* sender, int per) {
      events.push_back((sender == dcim ? "progress " : "io progress ") + std::to_string(per));
    };
    io.OnAcquireBitmap = [this](void*, TQXBitmap* bmp, int dpiX, int, bool&) {
      events.push_back("bitmap " + std::to_string(bmp->Width()) + "x" + std::to_string(bmp->Height()) + " " +
                       std::to_string(dpiX));
    };
    io.OnAfterAcquireBitmap = [this](void*, int index) { events.push_back("after " + std::to_string(index)); };
    io.OnFinishWork = [this](void*) { events.push_back("finish"); };
  }
  void WatchLog(TQXDcimAcquire& dcim) {
    dcim.SetOnLog([this](TQXPortableDevices*, const std::string& line) { log.push_back(line); });
  }
  bool Logged(const std::string& prefix) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  // A file that is no picture at all, under a picture's name.
  void AddBrokenPicture(const std::string& card, const std::string& file) {
    qxtest::WriteText(card + "/DCIM/100QXCAM/" + file, "this is no JPEG");
  }

  std::vector<std::string> events;
  std::vector<std::string> log;
};

TEST_F(DcimAcquisition, MultiImageObjectGetsEveryPictureInNameOrderWithItsAttributesAndProgress) {
  TQuorvexMIO mio;
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaDCIM, qx::Variant(kWpdVirtualCamera)));
  Watch(mio, &mio.DCIMParams());
  ASSERT_TRUE(mio.Acquire());
  TQXMultiBitmap& images = mio.MultiBitmap();
  EXPECT_EQ(Sizes(images), kCameraSizes);  // INFO.TXT and the hidden QXCAM.SYS are not pictures
  for (int i = 0; i < images.ImageCount(); ++i) {
    const TIOParams* p = images.Params(i);
    EXPECT_EQ(p->FileName, "QXC_000" + std::to_string(i + 1) + ".JPG");
    EXPECT_EQ(p->DpiX, 72);
    EXPECT_EQ(p->Width, kCameraSizes[static_cast<size_t>(i)].first);
    EXPECT_EQ(p->Height, kCameraSizes[static_cast<size_t>(i)].second);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"progress 0", "progress 0", "bitmap 640x480 72", "after 0", "progress 25",
                                              "bitmap 320x240 72", "after 1", "progress 50", "bitmap 480x640 72",
                                              "after 2", "progress 75", "bitmap 160x120 72", "after 3",
                                              "io progress 100", "finish"}));
  EXPECT_TRUE(Boxes().empty());
  // The pictures are still on the camera: a second run appends them again.
  ASSERT_TRUE(mio.Acquire());
  EXPECT_EQ(images.ImageCount(), 8);
}

TEST_F(DcimAcquisition, PicturesOfAllSubFoldersComeInNameOrderFromACard) {
  qxtest::CardTree card = CardOnly();
  TQuorvexMIO mio;
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaDCIM, qx::Variant("QXCARD")));
  ASSERT_TRUE(mio.Acquire());
  ASSERT_EQ(Sizes(mio.MultiBitmap()), kCardSizes);
  // The pixels are the files' own.
  for (int i = 0; i < 4; ++i) {
    TQXBitmap expected;
    TIOParams params;
    ASSERT_TRUE(QXLoadImageFile(card.pictures[static_cast<size_t>(i)], expected, params));
    const TQXBitmap* got = mio.MultiBitmap().GetBitmap(i);
    for (auto [x, y] : {std::pair{0, 0}, {17, 33}, {got->Width() - 1, got->Height() - 1}})
      EXPECT_EQ(got->GetPixel(x, y), expected.GetPixel(x, y)) << i;
  }
}

TEST_F(DcimAcquisition, SingleImageObjectTakesTheFirstPictureThatDecodes) {
  qxtest::CardTree card = CardOnly();
  AddBrokenPicture(card.path, "IMG_0000.JPG");  // first in name order
  TQuorvexIO io;
  ASSERT_TRUE(io.AcquireParams().SetSource(qxaDCIM, qx::Variant::Int32(0)));
  WatchLog(io.DCIMParams());
  Watch(io, &io.DCIMParams());
  ASSERT_TRUE(io.Acquire());
  EXPECT_EQ(io.Bitmap().Width(), 320);
  EXPECT_EQ(io.Bitmap().Height(), 240);
  EXPECT_EQ(io.Params().FileName, "IMG_0001.JPG");
  EXPECT_EQ(io.Params().Width, 320);
  EXPECT_EQ(io.Params().DpiX, 150);  // the card's pictures say 150 dpi
  EXPECT_TRUE(Logged("Cannot decode IMG_0000.JPG"));
  // No progress from a single acquisition; the object's own 100 at the end.
  EXPECT_EQ(events, (std::vector<std::string>{"bitmap 320x240 150", "io progress 100", "finish"}));
}

TEST_F(DcimAcquisition, AbortStopsAfterTheCurrentFile) {
  struct Case {
    const char* name;
    bool fromProgress;  // else from the page event
    int expectedImages;
  };
  for (const Case c : {Case{"after the second page", false, 2}, Case{"from the progress before the third file", true, 3}}) {
    SCOPED_TRACE(c.name);
    TQuorvexMIO mio;
    ASSERT_TRUE(mio.AcquireParams().SetSource(qxaDCIM, qx::Variant::Int32(0)));
    if (c.fromProgress)
      mio.OnProgress = [&](void*, int per) {
        if (per == 50) mio.SetAborting(true);
      };
    else
      mio.OnAfterAcquireBitmap = [&](void*, int index) {
        if (index == 1) mio.SetAborting(true);
      };
    EXPECT_TRUE(mio.Acquire());
    EXPECT_EQ(mio.MultiBitmap().ImageCount(), c.expectedImages);
    // The next acquisition starts afresh.
    mio.OnProgress = nullptr;
    mio.OnAfterAcquireBitmap = nullptr;
    EXPECT_TRUE(mio.Acquire());
    EXPECT_EQ(mio.MultiBitmap().ImageCount(), c.expectedImages + 4);
  }
}

TEST_F(DcimAcquisition, FormatListChoosesTheFilesByExtension) {
  CardOnly();
  struct Case {
    const char* formats;
    bool result;
    int images;
    bool noImagesBox;
  };
  const Case cases[] = {
      {"", true, 4, false},               // the default list
      {"*.JPG", true, 4, false},          // letter case ignored: IMG_0003.jpg too
      {"*.png;.jpg", true, 4, false},     // an entry may leave out the asterisk
      {"*.png;*.tif", false, 0, true},    // nothing of these types
      {"jpg", false, 0, true},            // without the dot nothing matches
      {"*.txt", false, 0, false},         // NOTES.TXT is found but is no picture
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formats);
    qx::HeadlessBackend().Clear();
    TQuorvexMIO mio;
    mio.DCIMParams().SetAcquireFormats(c.formats);
    ASSERT_TRUE(mio.AcquireParams().SetSource(qxaDCIM, qx::Variant::Int32(0)));
    EXPECT_EQ(mio.Acquire(), c.result);
    EXPECT_EQ(mio.MultiBitmap().ImageCount(), c.images);
    ExpectErrorBoxes(c.noImagesBox ? std::vector<std::string>{"No images were found on the specified device."}
                                   : std::vector<std::string>{});
  }
  EXPECT_NE(TQXDcimAcquire::DefaultAcquireFormats().find("*.jpg"), std::string::npos);
  EXPECT_NE(TQXDcimAcquire::DefaultAcquireFormats().find(";*.AVI;*.MPE;*.MPG;*.MPEG;*.WMV"), std::string::npos);
}

TEST_F(DcimAcquisition, AnUndecodableFileNeverReachesTheCallbackAndTheOthersStillCome) {
  qxtest::CardTree card = CardOnly();
  AddBrokenPicture(card.path, "IMG_0001B.JPG");
  // A truncated JPEG: it starts like one but ends early.
  std::vector<uint8_t> half = ReadBytes(card.pictures[1]);
  half.resize(half.size() / 2);
  qxtest::WriteBytes(card.path + "/DCIM/100QXCAM/IMG_0002B.JPG", half);

  TQXDcimAcquire dcim(nullptr);
  WatchLog(dcim);
  std::vector<std::string> seen;
  std::vector<TIOParams> handedBack(4);
  size_t calls = 0;
  auto onImage = [&](TQXBitmap* bmp, TIOParams*& params, int dpiX, int dpiY) {
    seen.push_back(std::to_string(bmp->Width()) + "x" + std::to_string(bmp->Height()) + "@" + std::to_string(dpiX) +
                   "," + std::to_string(dpiY));
    // The first two hand back a parameters object, the others none.
    if (calls < 2) params = &handedBack[calls];
    ++calls;
  };
  EXPECT_TRUE(dcim.Acquire(onImage, nullptr));
  EXPECT_EQ(seen, (std::vector<std::string>{"320x240@150,150", "640x480@150,150", "240x320@150,150", "160x120@150,150"}));
  EXPECT_EQ(handedBack[0].FileName, "IMG_0001.JPG");
  EXPECT_EQ(handedBack[0].Width, 320);
  EXPECT_EQ(handedBack[1].FileName, "IMG_0002.JPG");
  EXPECT_EQ(handedBack[1].Height, 480);
  EXPECT_EQ(handedBack[2].FileName, "");  // not handed back: nothing written
  EXPECT_TRUE(Logged("Cannot decode IMG_0001B.JPG"));
  EXPECT_TRUE(Logged("Cannot decode IMG_0002B.JPG"));
  EXPECT_TRUE(Boxes().empty());

  // Only undecodable files: nothing acquired, no stale picture handed on.
  TQXBitmap bmp;
  TIOParams params;
  dcim.SetAcquireFormats("*.txt");
  EXPECT_FALSE(dcim.Acquire(&bmp, &params));
  EXPECT_TRUE(bmp.IsEmpty());
  EXPECT_EQ(params.FileName, "");
}

TEST_F(DcimAcquisition, ADeviceThatGoesAwayMidwayEndsCleanlyKeepingWhatWasDelivered) {
  TQuorvexMIO mio;
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaDCIM, qx::Variant(kWpdVirtualCamera)));
  WatchLog(mio.DCIMParams());
  // After the second picture the camera no longer opens.
  mio.OnAfterAcquireBitmap = [&](void*, int index) {
    if (index == 1)
      qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDevice::Open",
                             .action = qx::sim::FaultAction::Fail, .code = static_cast<int64_t>(0x8007048F)});
  };
  EXPECT_TRUE(mio.Acquire());
  EXPECT_EQ(Sizes(mio.MultiBitmap()), (Sizes_t{{640, 480}, {320, 240}}));
  EXPECT_TRUE(Logged("Cannot read QXC_0003.JPG"));
  EXPECT_TRUE(Logged("Cannot read QXC_0004.JPG"));
  // The log sink, set after the device access existed, also has its lines.
  EXPECT_TRUE(Logged("Stream: Valid"));
  EXPECT_TRUE(Boxes().empty());

  // A read that fails inside a file leaves that file out as well.
  qx::sim::ResetFaults();
  TQuorvexMIO again;
  ASSERT_TRUE(again.AcquireParams().SetSource(qxaDCIM, qx::Variant(kWpdVirtualCamera)));
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IStream::Read",
                         .action = qx::sim::FaultAction::Fail, .code = static_cast<int64_t>(0x8007001F),
                         .skip = 3, .times = 1});
  EXPECT_TRUE(again.Acquire());
  EXPECT_EQ(Sizes(again.MultiBitmap()), (Sizes_t{{320, 240}, {480, 640}, {160, 120}}));
}

TEST_F(DcimAcquisition, FailuresBeforeTheFirstFileShowTheirErrorBox) {
  {
    SCOPED_TRACE("no source");
    SwitchOff(kWpdVirtualCamera);
    SwitchOff(kWpdVirtualPhone);
    TQuorvexMIO mio;
    mio.AcquireParams().SetSelectedSourceApi(qxaDCIM);
    EXPECT_FALSE(mio.Acquire());
    ExpectErrorBoxes({"Error encountered retrieving your images: No device available"});
  }
  qx::sim::ResetWpdDevices();
  qx::HeadlessBackend().Clear();
  {
    SCOPED_TRACE("folder cannot be listed");
    TQuorvexIO io;
    ASSERT_TRUE(io.AcquireParams().SetSource(qxaDCIM, qx::Variant::Int32(0)));
    qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDeviceContent::EnumObjects",
                           .action = qx::sim::FaultAction::Fail});
    EXPECT_FALSE(io.Acquire());
    ExpectErrorBoxes({"Error encountered retrieving your images: Cannot access device"});
  }
}

}  // namespace
