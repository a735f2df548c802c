// DCIM acquisition from a camera reached through libgphoto2: its "Directory
// Browse" driver serves a card folder tree as a camera on a disk: port. As
// in the portable-device suite, libgphoto2 is pointed at that camera driver
// and the disk port driver alone.
#include <cstdlib>
#include <filesystem>

#include "imaging/imagefile.h"
#include "tests/dcim/dcimsupport.h"

namespace dcimtest {
namespace {

// One folder for the whole process: the service loads the drivers once.
const std::string& Drivers() {
  static qxtest::TempFolder folder{"qxgphotolibs-"};
  static const bool linked = [] {
    std::error_code ec;
    fs::create_symlink(std::string(QX_GPHOTO_IOLIBS) + "/disk.so", folder.path() + "/disk.so", ec);
    fs::create_symlink(std::string(QX_GPHOTO_CAMLIBS) + "/directory.so", folder.path() + "/directory.so", ec);
    return true;
  }();
  (void)linked;
  return folder.path();
}

class GphotoDcim : public DcimTest {
 protected:
  void SetUp() override {
    DcimTest::SetUp();
    setenv("IOLIBS", Drivers().c_str(), 1);
    setenv("CAMLIBS", Drivers().c_str(), 1);
    SwitchOff(kWpdVirtualCamera);
    SwitchOff(kWpdVirtualPhone);
    card = qxtest::MakeCardTree(disk.path(), "CAM");
    qx::sim::SetWpdGphotoDisk(std::vector<std::string>{card.path});
  }
  void TearDown() override {
    qx::sim::SetWpdGphotoDisk(std::vector<std::string>{});
    unsetenv("IOLIBS");
    unsetenv("CAMLIBS");
    DcimTest::TearDown();
  }

  qxtest::TempFolder disk{"qxgphotodisk-"};
  qxtest::CardTree card;
};

}  // namespace

TEST_F(GphotoDcim, TheCameraIsADcimSourceAndItsPicturesArriveInNameOrder) {
  TQXDcimAcquire dcim(nullptr);
  ASSERT_EQ(Names(dcim), std::vector<std::string>{"Directory Browse"});
  EXPECT_FALSE(dcim.Sources(0).IsDrive);

  TQuorvexMIO mio;
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaDCIM, qx::Variant("Directory Browse")));
  ASSERT_TRUE(mio.Acquire());
  ASSERT_EQ(Sizes(mio.MultiBitmap()),
            (std::vector<std::pair<int, int>>{{320, 240}, {640, 480}, {240, 320}, {160, 120}}));
  for (int i = 0; i < 4; ++i) {
    TQXBitmap expected;
    TIOParams params;
    ASSERT_TRUE(QXLoadImageFile(card.pictures[static_cast<size_t>(i)], expected, params));
    const TQXBitmap* got = mio.MultiBitmap().GetBitmap(i);
    for (auto [x, y] : {std::pair{0, 0}, {17, 33}, {got->Width() - 1, got->Height() - 1}})
      EXPECT_EQ(got->GetPixel(x, y), expected.GetPixel(x, y)) << i;
  }
}

TEST_F(GphotoDcim, MovingPicturesOffTheCameraKeepsEveryOne) {
  std::vector<std::vector<uint8_t>> originals;
  for (const std::string& picture : card.pictures) originals.push_back(ReadBytes(picture));
  TQXDcimAcquire dcim(nullptr);
  ASSERT_EQ(dcim.SourceCount(), 1);
  qxtest::TempFolder dest{"qxgphotodest-"};
  EXPECT_TRUE(dcim.CopyImages(dest.path(), nullptr, true));
  EXPECT_EQ(FolderNames(dest.path()),
            (std::vector<std::string>{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "IMG_0101.JPG"}));
  for (size_t i = 0; i < card.pictures.size(); ++i) {
    const std::string& picture = card.pictures[i];
    EXPECT_FALSE(fs::exists(picture)) << picture;
    EXPECT_EQ(ReadBytes(dest.path() + "/" + fs::path(picture).filename().string()), originals[i]) << picture;
  }
}

}  // namespace dcimtest
