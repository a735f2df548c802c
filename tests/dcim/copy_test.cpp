// Copying and moving pictures off a DCIM source: every file lands in the
// destination under a name of its own, a picture leaves the device only
// after its copy is complete, and a failed copy stops the run with the
// pictures that were not copied still on the device.
#include "dcimsupport.h"

#include <algorithm>

namespace {

using namespace dcimtest;

class DcimCopy : public DcimTest {
 protected:
  // The files left under the card's DCIM folder, as paths below it.
  std::vector<std::string> LeftOnCard(const qxtest::CardTree& card) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(card.path + "/DCIM"))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), card.path + "/DCIM").string());
    std::sort(out.begin(), out.end());
    return out;
  }

  qxtest::TempFolder dest{"qxdcimdest-"};
};

TEST_F(DcimCopy, MovingKeepsBothPicturesOfTheSameNameAndEmptiesTheDevice) {
  qxtest::CardTree card = CardOnly();
  // A second IMG_0001.JPG, in the other roll, with other content.
  const std::string twin = card.path + "/DCIM/101QXCAM/IMG_0001.JPG";
  qxtest::WriteBytes(twin, qxtest::ChartJpeg(200, 100, 9));
  // A file already in the destination is never replaced.
  qxtest::WriteText(dest.path() + "/IMG_0002.JPG", "keep me");
  const auto first = ReadBytes(card.pictures[0]), second = ReadBytes(twin), third = ReadBytes(card.pictures[1]);

  TQXDcimAcquire dcim(nullptr);
  std::vector<int> progress;
  // The destination without its trailing '/'.
  EXPECT_TRUE(dcim.CopyImages(dest.path(), [&](void*, int per) { progress.push_back(per); }, true));
  EXPECT_EQ(progress, (std::vector<int>{0, 0, 20, 40, 60, 80}));
  EXPECT_EQ(FolderNames(dest.path()),
            (std::vector<std::string>{"IMG_0001 (2).JPG", "IMG_0001.JPG", "IMG_0002 (2).JPG", "IMG_0002.JPG",
                                      "IMG_0003.jpg", "IMG_0101.JPG"}));
  // Name order puts 100QXCAM's IMG_0001.JPG first.
  EXPECT_EQ(ReadBytes(dest.path() + "/IMG_0001.JPG"), first);
  EXPECT_EQ(ReadBytes(dest.path() + "/IMG_0001 (2).JPG"), second);
  EXPECT_EQ(ReadBytes(dest.path() + "/IMG_0002 (2).JPG"), third);
  EXPECT_EQ(ReadBytes(dest.path() + "/IMG_0002.JPG"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
  // Only the file that is not in the format list stays.
  EXPECT_EQ(LeftOnCard(card), std::vector<std::string>{"100QXCAM/NOTES.TXT"});
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(DcimCopy, CopyingWithoutDeletionLeavesTheDeviceAsItWas) {
  qxtest::CardTree card = CardOnly();
  TQXDcimAcquire dcim(nullptr);
  EXPECT_TRUE(dcim.CopyImages(dest.path() + "/", nullptr, false));
  EXPECT_EQ(FolderNames(dest.path()),
            (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG"}));
  EXPECT_EQ(LeftOnCard(card).size(), 5u);
  // The same again: the copies take free names beside the first ones.
  EXPECT_TRUE(dcim.CopyImages(dest.path(), nullptr, false));
  EXPECT_EQ(FolderNames(dest.path()).size(), 8u);
  EXPECT_TRUE(fs::exists(dest.path() + "/IMG_0003 (2).jpg"));
}

TEST_F(DcimCopy, ACopyThatEndsShortStopsTheRunAndDeletesNothing) {
  qxtest::CardTree card = CardOnly();
  TQXDcimAcquire dcim(nullptr);
  ASSERT_EQ(dcim.SourceCount(), 1);
  // The card reports the end of the first file's data too early.
  qx::sim::AddFaultRule({.device = "QXCARD", .operation = "IStream::Read", .action = qx::sim::FaultAction::Lie,
                         .lie = "eof", .skip = 1, .times = 1});
  EXPECT_FALSE(dcim.CopyImages(dest.path(), nullptr, true));
  ExpectErrorBoxes({"Error encountered retrieving your images: Unable to copy to: " + dest.path() + "/IMG_0001.JPG"});
  EXPECT_TRUE(FolderNames(dest.path()).empty());  // no partial file, no temporary one
  EXPECT_EQ(LeftOnCard(card).size(), 5u);
}

TEST_F(DcimCopy, AFailedCopyAfterEarlierOnesLeavesTheRestOnTheDevice) {
  qxtest::CardTree card = CardOnly();
  TQXDcimAcquire dcim(nullptr);
  ASSERT_EQ(dcim.SourceCount(), 1);
  // Before the third file the card starts to end its data too early.
  auto onProgress = [&](void*, int per) {
    if (per == 50)
      qx::sim::AddFaultRule({.device = "QXCARD", .operation = "IStream::Read", .action = qx::sim::FaultAction::Lie,
                             .lie = "eof"});
  };
  EXPECT_FALSE(dcim.CopyImages(dest.path(), onProgress, true));
  EXPECT_EQ(FolderNames(dest.path()), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
  EXPECT_EQ(LeftOnCard(card),
            (std::vector<std::string>{"100QXCAM/IMG_0003.jpg", "100QXCAM/NOTES.TXT", "101QXCAM/IMG_0101.JPG"}));
  ExpectErrorBoxes({"Error encountered retrieving your images: Unable to copy to: " + dest.path() + "/IMG_0003.jpg"});
}

TEST_F(DcimCopy, VideosAndUndecodablePicturesAreMovedThoughTheyReachNoCallback) {
  qxtest::CardTree card = CardOnly();
  qxtest::WriteText(card.path + "/DCIM/100QXCAM/MVI_0001.AVI", "RIFF....AVI LIST");
  TQXDcimAcquire dcim(nullptr);
  std::vector<std::string> delivered;
  auto onImage = [&](TQXBitmap* bmp, TIOParams*&, int, int) {
    delivered.push_back(std::to_string(bmp->Width()));
  };
  // Decoded and moved in one run.
  EXPECT_TRUE(dcim.AcquireEx(true, nullptr, nullptr, onImage, dest.path(), true, nullptr));
  EXPECT_EQ(delivered, (std::vector<std::string>{"320", "640", "240", "160"}));
  EXPECT_EQ(FolderNames(dest.path()), (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg",
                                                                "IMG_0101.JPG", "MVI_0001.AVI"}));
  EXPECT_EQ(ReadBytes(dest.path() + "/MVI_0001.AVI").size(), 16u);
  EXPECT_EQ(LeftOnCard(card), std::vector<std::string>{"100QXCAM/NOTES.TXT"});
}

TEST_F(DcimCopy, DeviceFileNamesAreCutToTheirLastStepOrRefused) {
  const std::string into = dest.path() + "/in", outside = dest.path() + "/escape.jpg";
  for (const char* name : {"../escape.jpg", "BAD\x01.jpg"}) {
    SCOPED_TRACE(name);
    fs::remove_all(into);
    fs::create_directories(into);
    qx::sim::ResetFaults();
    qx::HeadlessBackend().Clear();
    // The camera names every file so.
    qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDeviceProperties::GetValues",
                           .action = qx::sim::FaultAction::Lie, .lie = std::string("filename=") + name});
    TQXDcimAcquire dcim(nullptr);
    ASSERT_EQ(dcim.SourceNameToIndex(kWpdVirtualCamera), 0);
    dcim.SetAcquireFormats("*.jpg");
    const bool copied = dcim.CopyImages(into, nullptr, false);
    EXPECT_FALSE(fs::exists(outside));
    if (std::string(name) != "../escape.jpg") {
      EXPECT_FALSE(copied);
      ExpectErrorBoxes({"Error encountered retrieving your images: Unable to copy to: " + into + "/" + name});
      EXPECT_TRUE(FolderNames(into).empty());
    } else {
      EXPECT_TRUE(copied);
      const auto names = FolderNames(into);
      ASSERT_FALSE(names.empty());
      EXPECT_EQ(names.back(), "escape.jpg");
      for (const auto& n : names) EXPECT_EQ(n.rfind("escape", 0), 0u) << n;
    }
  }
}

}  // namespace
