// A real camera or phone on USB, reached through libgphoto2. Skips when none
// is attached (or a desktop holds it); never changes anything on the camera.
// Run it in a process of its own (ctest does): the Directory Browse tests
// restrict the camera drivers of the process they run in.
#include "camera/streams.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

class GphotoHardwareTest : public WpdTest {
 protected:
  // The first camera found through libgphoto2 on a port of its own (the
  // folders served through disk: ports are not hardware).
  std::string AttachedCamera() {
    if (!pd.RefreshDevices()) return "";
    for (int i = 0; i < pd.DeviceCount(); ++i) {
      const std::string id = pd.Devices(i).ID;
      if (id.rfind("\\\\?\\gphoto#", 0) == 0 && id.rfind("\\\\?\\gphoto#disk:", 0) != 0) return id;
    }
    return "";
  }
};

TEST_F(GphotoHardwareTest, AnAttachedCameraListsItsStoragesAndDeliversItsPictures) {
  std::string id = AttachedCamera();
  if (id.empty()) GTEST_SKIP() << "no camera or phone attached through libgphoto2";
  TQXPortableDevice dev = pd.Devices(pd.DeviceIDToIndex(id));
  EXPECT_FALSE(dev.FriendlyName.empty());
  EXPECT_FALSE(dev.IsDrive);
  EXPECT_TRUE(dev.DeviceType == WPD_DEVICE_TYPE_CAMERA || dev.DeviceType == WPD_DEVICE_TYPE_PHONE ||
              dev.DeviceType == WPD_DEVICE_TYPE_MEDIA_PLAYER);
  ASSERT_TRUE(pd.NavigateToFolderID(id, "", false, qxwAllTypes)) << pd.LastError();
  ASSERT_GT(pd.ObjectCount(), 0) << "the camera has no storage (no card?)";
  for (int i = 0; i < pd.ObjectCount(); ++i) {
    EXPECT_TRUE(pd.ObjectIsFolder(i));
    EXPECT_FALSE(pd.Objects(i).FriendlyName.empty());
  }
  ASSERT_TRUE(pd.FindFilesOfType(id, "", "*.jpg;*.jpeg", -1)) << pd.LastError();
  if (pd.ObjectCount() == 0) GTEST_SKIP() << "the camera holds no JPEG picture";
  TQXWPDObject pic = pd.Objects(0);
  TQXMemoryStream full;
  ASSERT_TRUE(pd.CopyStreamFromDevice(0, &full, false)) << pd.LastError();
  ASSERT_EQ(static_cast<uint64_t>(full.Size()), pic.SizeBytes);
  EXPECT_EQ(full.Data()[0], 0xFF);
  EXPECT_EQ(full.Data()[1], 0xD8);
  // Read in blocks, or fetched once in one piece.
  EXPECT_LE(qx::sim::CallCount(dev.FriendlyName, "gp_camera_file_get"), 1);
  // The preview, or the full picture when the camera has none: a JPEG either way.
  TQXMemoryStream thumb;
  ASSERT_TRUE(pd.CopyStreamFromDevice(0, &thumb, true)) << pd.LastError();
  ASSERT_GE(thumb.Size(), 2);
  EXPECT_EQ(thumb.Data()[0], 0xFF);
  EXPECT_EQ(thumb.Data()[1], 0xD8);
  // The same ids on the next call, without opening the camera again.
  ASSERT_TRUE(pd.FindFilesOfType(id, "", "*.jpg;*.jpeg", -1));
  EXPECT_EQ(pd.Objects(0).ID, pic.ID);
  EXPECT_LE(qx::sim::CallCount(dev.FriendlyName, "gp_camera_init"), 1);
}

}  // namespace
}  // namespace qxtest
