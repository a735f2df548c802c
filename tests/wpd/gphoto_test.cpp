// Cameras through libgphoto2, tested on its "Directory Browse" driver: a
// folder tree with a DCIM folder served as a camera on a disk: port. That
// driver lists only files of known media types (no text files, no
// dot-files), has one storage ("Directory Driver"), no thumbnails, cannot
// read at an offset, and removes only empty folders.
//
// libgphoto2 is pointed at its Directory Browse camera driver and its disk
// port driver alone (CAMLIBS, IOLIBS): the camera needs nothing else, and
// some of the other drivers lose memory (libusb on a machine without USB
// devices, OpenSSL below a network camera driver), which the sanitizer
// builds would report.
#include <gphoto2/gphoto2-port-result.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <random>

#include "camera/streams.h"
#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

using Strings = std::vector<std::string>;
constexpr const char* kCamera = "Directory Browse";

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

Strings FilesIn(const std::string& folder) {
  Strings out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// One folder for the whole process: the service loads the camera drivers
// once and keeps their paths.
const std::string& Drivers() {
  static TempFolder folder{"qxgphotolibs-"};
  static bool linked = [] {
    std::error_code ec;
    std::filesystem::create_symlink(std::string(QX_GPHOTO_IOLIBS) + "/disk.so", folder.path() + "/disk.so", ec);
    std::filesystem::create_symlink(std::string(QX_GPHOTO_CAMLIBS) + "/directory.so",
                                    folder.path() + "/directory.so", ec);
    return true;
  }();
  (void)linked;
  return folder.path();
}

class GphotoTest : public WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    setenv("IOLIBS", Drivers().c_str(), 1);
    setenv("CAMLIBS", Drivers().c_str(), 1);
    card = MakeCardTree(disk.path(), "CAM");
    // A picture larger than the blocks the service reads a stream in.
    big = card.path + "/DCIM/101QXCAM/IMG_0102.JPG";
    std::vector<uint8_t> bytes(600000);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    bytes[0] = 0xFF, bytes[1] = 0xD8;
    WriteBytes(big, bytes);
    qx::sim::SetWpdGphotoDisk(std::vector<std::string>{card.path});
    id = pd.LookupDeviceID(kCamera);
    ASSERT_FALSE(id.empty());
  }
  void TearDown() override {
    unsetenv("IOLIBS");
    unsetenv("CAMLIBS");
    WpdTest::TearDown();
  }
  int Calls(const std::string& operation) { return qx::sim::CallCount(kCamera, operation); }

  TempFolder disk{"qxgphoto-"};
  TempFolder local{"qxgphotolocal-"};
  CardTree card;
  std::string big;
  std::string id;
};

TEST_F(GphotoTest, AFolderNamedInTheSettingsIsACameraWithOneStorage) {
  TQXPortableDevice dev = pd.Devices(pd.DeviceIDToIndex(id));
  EXPECT_EQ(dev.FriendlyName, kCamera);
  EXPECT_EQ(dev.Description, kCamera);
  EXPECT_EQ(dev.Manufacturer, "");
  EXPECT_EQ(dev.DeviceType, WPD_DEVICE_TYPE_CAMERA);
  EXPECT_FALSE(dev.IsDrive);
  ASSERT_TRUE(pd.NavigateToFolderID(id, "", false, qxwAllTypes));
  EXPECT_EQ(Names(), Strings{"Directory Driver"});
  EXPECT_TRUE(pd.ObjectIsFolder(0));
  // The storage holds the tree's folders; the dot-file is not served.
  ASSERT_TRUE(pd.NavigateToFolderID(id, pd.Objects(0).ID, false, qxwAllTypes));
  EXPECT_EQ(Names(), (Strings{"DCIM", "MISC"}));
}

TEST_F(GphotoTest, OnlyExistingFoldersNamedInTheSettingsAreServed) {
  qx::sim::SetWpdGphotoDisk(std::vector<std::string>{disk.path() + "/missing", "relative/CAM"});
  ASSERT_TRUE(pd.RefreshDevices());
  EXPECT_EQ(pd.DeviceIDToIndex(id), -1);
  qx::sim::SetWpdGphotoDisk(std::vector<std::string>{});
  EXPECT_EQ(pd.LookupDeviceID(kCamera), "");
  // The environment names the folders when no setting does.
  qx::sim::SetWpdGphotoDisk(std::nullopt);
  setenv("QX_WPD_GPHOTO_DISK", (disk.path() + "/missing:" + card.path).c_str(), 1);
  EXPECT_EQ(pd.LookupDeviceID(kCamera), id);
  unsetenv("QX_WPD_GPHOTO_DISK");
}

TEST_F(GphotoTest, ACameraAnotherProgramHoldsIsLeftOutAsBusy) {
  // The link is lost, and when the camera is back a desktop has claimed its
  // USB interface first.
  qx::sim::AddFaultRule(
      {.device = kCamera, .operation = "gp_camera_file_get", .code = GP_ERROR_IO_READ, .times = 1});
  qx::sim::AddFaultRule({.device = kCamera, .operation = "gp_camera_init", .code = GP_ERROR_IO_USB_CLAIM});
  TQXMemoryStream stream;
  EXPECT_FALSE(pd.CopyStreamFromDevice(id, "/DCIM/100QXCAM/IMG_0001.JPG", &stream, false));
  ASSERT_TRUE(pd.RefreshDevices());
  EXPECT_EQ(pd.DeviceIDToIndex(id), -1);
  EXPECT_FALSE(pd.NavigateToFolderID(id, "", false, qxwAllTypes));
  EXPECT_EQ(pd.LastError(), "Unable to open device (-2147024726)");
}

TEST_F(GphotoTest, ListsFindsAndResolvesTheCamerasFolders) {
  ASSERT_TRUE(pd.NavigateToFolderPath("WPD:Directory Browse\\Directory Driver\\DCIM\\100QXCAM", false, qxwAllTypes));
  EXPECT_EQ(pd.ActiveFolderID(), "/DCIM/100QXCAM");
  // NOTES.TXT is there, but the driver serves media files only.
  EXPECT_EQ(Names(), (Strings{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg"}));
  TQXWPDObject pic = pd.Objects(1);
  EXPECT_EQ(pic.ID, "/DCIM/100QXCAM/IMG_0002.JPG");
  EXPECT_EQ(pic.Filename, "IMG_0002.JPG");
  EXPECT_EQ(pic.SizeBytes, std::filesystem::file_size(card.pictures[1]));
  struct stat st;
  ASSERT_EQ(stat(card.pictures[1].c_str(), &st), 0);
  EXPECT_NEAR(pic.DateModified, 25569.0 + static_cast<double>(st.st_mtime) / 86400.0, 1.0 / 86400.0);
  TQXWPDObjectAdvancedProps props;
  ASSERT_TRUE(pd.GetObjectAdvancedProps(1, props));
  EXPECT_EQ(props.ParentID, "/DCIM/100QXCAM");
  EXPECT_EQ(props.ContentType, _WPD_CONTENT_TYPE_IMAGE);
  EXPECT_EQ(props.ObjectFormat, _WPD_OBJECT_FORMAT_EXIF);
  ASSERT_TRUE(pd.GetObjectAdvancedProps(id, "/DCIM", props));
  EXPECT_EQ(props.ContentType, _WPD_CONTENT_TYPE_FOLDER);

  EXPECT_EQ(pd.PathToFolderID(id, "directory driver\\dcim\\101qxcam\\"), "/DCIM/101QXCAM");
  EXPECT_EQ(pd.PathToFolderID(id, "Directory Driver\\DCIM\\102QXCAM"), "");
  ASSERT_TRUE(pd.FindFilesOfType(id, "", "*.jpg", -1));
  EXPECT_EQ(Paths(), (Strings{"Directory Driver\\DCIM\\100QXCAM\\IMG_0001.JPG",
                              "Directory Driver\\DCIM\\100QXCAM\\IMG_0002.JPG",
                              "Directory Driver\\DCIM\\100QXCAM\\IMG_0003.jpg",
                              "Directory Driver\\DCIM\\101QXCAM\\IMG_0101.JPG",
                              "Directory Driver\\DCIM\\101QXCAM\\IMG_0102.JPG"}));
  ASSERT_TRUE(pd.FindFilesByName(id, "/DCIM", "img_01*", qxwAllTypes, -1));
  EXPECT_EQ(Names(), (Strings{"IMG_0101.JPG", "IMG_0102.JPG"}));
  // Ids a device does not have are refused, whatever they look like.
  for (const char* bad : {"/DCIM/../MISC", "/DCIM//100QXCAM", "DCIM", "/DCIM/100QXCAM/NOTES.TXT"})
    EXPECT_FALSE(pd.GetObjectAdvancedProps(id, bad, props)) << bad;
}

TEST_F(GphotoTest, TheCameraStaysOpenAndKeepsItsIdsBetweenCalls) {
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM/100QXCAM", false, qxwAllTypes));
  Strings first;
  for (int i = 0; i < pd.ObjectCount(); ++i) first.push_back(pd.Objects(i).ID);
  TQXMemoryStream stream;
  ASSERT_TRUE(pd.CopyStreamFromDevice(0, &stream, false));
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM/100QXCAM", false, qxwAllTypes));
  Strings again;
  for (int i = 0; i < pd.ObjectCount(); ++i) again.push_back(pd.Objects(i).ID);
  EXPECT_EQ(again, first);
  EXPECT_EQ(Calls("gp_camera_init"), 1);
}

TEST_F(GphotoTest, CopiesAndMovesPictures) {
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM/100QXCAM", false, qxwAllTypes));
  EXPECT_EQ(pd.CopyFileFromDevice(Strings{"0", "1"}, local.path(), false, false), 2);
  EXPECT_EQ(ReadAll(local.path() + "/IMG_0001.JPG"), ReadAll(card.pictures[0]));
  EXPECT_EQ(ReadAll(local.path() + "/IMG_0002.JPG"), ReadAll(card.pictures[1]));
  // The driver has no thumbnails: the full picture stands in.
  TQXMemoryStream thumb;
  ASSERT_TRUE(pd.CopyStreamFromDevice(1, &thumb, true));
  EXPECT_EQ(thumb.Data(), ReadAll(card.pictures[1]));
  auto original = ReadAll(card.pictures[2]);
  ASSERT_TRUE(pd.CopyFileFromDevice(2, local.path() + "/moved.jpg", false, true));
  EXPECT_EQ(ReadAll(local.path() + "/moved.jpg"), original);
  EXPECT_FALSE(std::filesystem::exists(card.pictures[2]));
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM/100QXCAM", false, qxwAllTypes));
  EXPECT_EQ(Names(), (Strings{"IMG_0001.JPG", "IMG_0002.JPG"}));
}

TEST_F(GphotoTest, AFileTheDriverCannotReadInBlocksIsFetchedOnce) {
  TQXMemoryStream stream;
  ASSERT_TRUE(pd.CopyStreamFromDevice(id, "/DCIM/101QXCAM/IMG_0102.JPG", &stream, false));
  EXPECT_EQ(stream.Data(), ReadAll(big));
  // The block read is tried once; the service reads the stream in several
  // chunks, all served from the one download.
  EXPECT_EQ(Calls("gp_camera_file_read"), 1);
  EXPECT_EQ(Calls("gp_camera_file_get"), 1);
}

TEST_F(GphotoTest, UploadsAPictureIntoAFolderOnce) {
  std::string source = local.path() + "/upload.jpg";
  WriteBytes(source, ChartJpeg(300, 200, 5));
  ASSERT_TRUE(pd.CopyFileToDevice(id, "/DCIM/100QXCAM", source, true));
  EXPECT_EQ(ReadAll(card.path + "/DCIM/100QXCAM/upload.jpg"), ChartJpeg(300, 200, 5));
  EXPECT_FALSE(std::filesystem::exists(source));
  EXPECT_EQ(FilesIn(card.path + "/DCIM/100QXCAM"),
            (Strings{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "NOTES.TXT", "upload.jpg"}));
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM/100QXCAM", false, qxwAllTypes));
  int index = IndexOfName("upload.jpg");
  ASSERT_GE(index, 0);
  EXPECT_EQ(pd.Objects(index).ID, "/DCIM/100QXCAM/upload.jpg");
  // A name the folder already has is refused, and the file stays as it was.
  WriteBytes(source, ChartJpeg(100, 100, 6));
  EXPECT_FALSE(pd.CopyFileToDevice(id, "/DCIM/100QXCAM", source, false));
  EXPECT_EQ(ReadAll(card.path + "/DCIM/100QXCAM/upload.jpg"), ChartJpeg(300, 200, 5));
  EXPECT_FALSE(pd.CopyFileToDevice(id, "/DCIM/100QXCAM/IMG_0001.JPG", source, false));
}

TEST_F(GphotoTest, DeletesPicturesAndFoldersOfPictures) {
  std::string text;
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM/100QXCAM/IMG_0001.JPG", false, text), 1);
  EXPECT_FALSE(std::filesystem::exists(card.pictures[0]));
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM", false, text), -1);
  EXPECT_EQ(text, "The directory is not empty.");
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM/101QXCAM", true, text), 1);
  EXPECT_FALSE(std::filesystem::exists(card.path + "/DCIM/101QXCAM"));
  EXPECT_EQ(pd.DeleteFromDevice(id, "/", true, text), -1);
  EXPECT_EQ(text, "Access is denied.");
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM/100QXCAM/IMG_0001.JPG", false, text), -1);
  EXPECT_EQ(text, "Element not found.");
  // A folder that holds a file the driver does not serve cannot be removed:
  // the delete fails, although the pictures in it are gone.
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM/100QXCAM", true, text), -1);
  EXPECT_EQ(FilesIn(card.path + "/DCIM/100QXCAM"), Strings{"NOTES.TXT"});
}

TEST_F(GphotoTest, ACameraUnpluggedMidCopyFailsTheCopyAndIsThenMissing) {
  // The camera goes away once the copy has its stream, before the data.
  pd.SetOnLog([&](TQXPortableDevices*, const std::string& msg) {
    if (msg == "Stream: Valid") std::filesystem::remove_all(card.path);
  });
  auto original = ReadAll(card.pictures[1]);
  std::string dest = local.path() + "/IMG_0002.JPG";
  EXPECT_FALSE(pd.CopyFileFromDevice(id, "/DCIM/100QXCAM/IMG_0002.JPG", dest, false, false));
  EXPECT_FALSE(std::filesystem::exists(dest) && ReadAll(dest) == original);
  EXPECT_FALSE(pd.NavigateToFolderID(id, "/DCIM", false, qxwAllTypes));
  EXPECT_EQ(pd.LastError(), "Unable to open device (-2147023729)");
  ASSERT_TRUE(pd.RefreshDevices());
  EXPECT_EQ(pd.DeviceIDToIndex(id), -1);
}

TEST_F(GphotoTest, ALostLinkFailsTheCopyAndTheNextCallOpensTheCameraAgain) {
  qx::sim::AddFaultRule(
      {.device = kCamera, .operation = "gp_camera_file_get", .code = GP_ERROR_IO_READ, .times = 1});
  TQXMemoryStream stream;
  EXPECT_FALSE(pd.CopyStreamFromDevice(id, "/DCIM/100QXCAM/IMG_0001.JPG", &stream, false));
  EXPECT_EQ(Calls("gp_camera_init"), 1);
  stream.Clear();
  ASSERT_TRUE(pd.CopyStreamFromDevice(id, "/DCIM/100QXCAM/IMG_0001.JPG", &stream, false));
  EXPECT_EQ(stream.Data(), ReadAll(card.pictures[0]));
  EXPECT_EQ(Calls("gp_camera_init"), 2);
}

}  // namespace
}  // namespace qxtest
