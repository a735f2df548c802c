// A memory card mounted as a folder tree: the whole round through the client.
#include <fstream>
#include <iterator>

#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

using Strings = std::vector<std::string>;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The card tree is built under the volume root that the base fixture hands to the simulator, and
// it shows up as the device QXCARD. Object IDs are slash paths from the card's root.
class VolumeTest : public WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    card = MakeCardTree(volumes.path());
    id = pd.LookupDeviceID("QXCARD");
    ASSERT_FALSE(id.empty());
  }
  CardTree card;
  std::string id;
  TempFolder local{"qxwpdlocal-"};
};

TEST_F(VolumeTest, ListsFindsAndResolvesTheCardsFolders) {
  // The path names the device first, then its storage, then the folders, all separated by
  // backslashes.
  ASSERT_TRUE(pd.NavigateToFolderPath("WPD:QXCARD\\QXCARD\\DCIM\\100QXCAM", false, qxwAllTypes));
  EXPECT_EQ(pd.ActiveFolderID(), "/DCIM/100QXCAM");
  EXPECT_EQ(Names(), (Strings{"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.jpg", "NOTES.TXT"}));
  TQXWPDObject pic = pd.Objects(1);
  EXPECT_EQ(pic.ID, "/DCIM/100QXCAM/IMG_0002.JPG");
  // The listed size must equal the size of the file on disk.
  EXPECT_EQ(pic.SizeBytes, std::filesystem::file_size(card.pictures[1]));
  // Checks that a modification date was filled in rather than left at zero.
  EXPECT_GT(pic.DateModified, 40000.0);
  // Folder lookup ignores letter case and answers with the ID in the card's own case.
  EXPECT_EQ(pd.PathToFolderID(id, "qxcard\\dcim\\101qxcam"), "/DCIM/101QXCAM");
  // The pattern matches ".jpg" and ".JPG" alike and reaches into both picture folders. The
  // returned paths start at the storage and leave out the device name.
  ASSERT_TRUE(pd.FindFilesOfType(id, "", "*.jpg", -1));
  EXPECT_EQ(Paths(), (Strings{"QXCARD\\DCIM\\100QXCAM\\IMG_0001.JPG", "QXCARD\\DCIM\\100QXCAM\\IMG_0002.JPG",
                              "QXCARD\\DCIM\\100QXCAM\\IMG_0003.jpg", "QXCARD\\DCIM\\101QXCAM\\IMG_0101.JPG"}));
}

// A file's content type and format follow its extension, in any letter
// case, as a camera driver's MIME types give them; anything else is a
// generic file.
TEST_F(VolumeTest, FilesAreTypedByTheirExtension) {
  struct Case {
    const char* name;
    TWPDContentType type;
    TWPDObjectFormat format;
  };
  const Case cases[] = {
      {"a.JPG", _WPD_CONTENT_TYPE_IMAGE, _WPD_OBJECT_FORMAT_EXIF},
      {"b.tiff", _WPD_CONTENT_TYPE_IMAGE, _WPD_OBJECT_FORMAT_TIFF},
      {"c.Mp4", _WPD_CONTENT_TYPE_VIDEO, _WPD_OBJECT_FORMAT_MP4},
      {"d.3gp", _WPD_CONTENT_TYPE_VIDEO, _WPD_OBJECT_FORMAT_3GP},
      {"e.mp3", _WPD_CONTENT_TYPE_AUDIO, _WPD_OBJECT_FORMAT_MP3},
      {"f.wav", _WPD_CONTENT_TYPE_AUDIO, _WPD_OBJECT_FORMAT_WAVE},
      {"g.txt", _WPD_CONTENT_TYPE_DOCUMENT, _WPD_OBJECT_FORMAT_TEXT},
      {"h.xyz", _WPD_CONTENT_TYPE_GENERIC_FILE, _WPD_OBJECT_FORMAT_UNSPECIFIED},
      {"noextension", _WPD_CONTENT_TYPE_GENERIC_FILE, _WPD_OBJECT_FORMAT_UNSPECIFIED},
  };
  // Each file holds a single byte, so only its name can decide the type.
  const std::string folder = volumes.path() + "/QXCARD/TYPES";
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) std::ofstream(folder + "/" + c.name) << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQXWPDObjectAdvancedProps props;
    // Objects are addressed directly by ID, without listing the folder first.
    ASSERT_TRUE(pd.GetObjectAdvancedProps(id, std::string("/TYPES/") + c.name, props));
    EXPECT_EQ(props.ContentType, c.type);
    EXPECT_EQ(props.ObjectFormat, c.format);
  }
}

TEST_F(VolumeTest, CopiesAndMovesFilesOffTheCard) {
  ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM/100QXCAM", false, qxwAllTypes));
  // Listing indexes 0 and 1 are copied under their own names and must match byte for byte.
  EXPECT_EQ(pd.CopyFileFromDevice(Strings{"0", "1"}, local.path(), false, false), 2);
  EXPECT_EQ(ReadAll(local.path() + "/IMG_0001.JPG"), ReadAll(card.pictures[0]));
  EXPECT_EQ(ReadAll(local.path() + "/IMG_0002.JPG"), ReadAll(card.pictures[1]));
  auto original = ReadAll(card.pictures[2]);
  // Moving index 2 writes moved.jpg and then removes the source file from the card.
  ASSERT_TRUE(pd.CopyFileFromDevice(2, local.path() + "/moved.jpg", false, true));
  EXPECT_EQ(ReadAll(local.path() + "/moved.jpg"), original);
  EXPECT_FALSE(std::filesystem::exists(card.pictures[2]));
}

TEST_F(VolumeTest, ALargeFileCopiesByteForByteIntoAFileAndAStream) {
  // Larger than the chunks the service reads and the local file buffers,
  // and no whole number of blocks.
  std::vector<uint8_t> bytes(3 * 256 * 1024 + 777);
  uint32_t x = 12345;
  // A linear congruential step keeps the content the same on every run but free of repeats that
  // could hide a misplaced block. The top byte of each new state becomes the next byte.
  for (auto& b : bytes) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  WriteBytes(card.path + "/MISC/big.bin", bytes);
  // LastError is printed only if the copy fails.
  ASSERT_TRUE(pd.CopyFileFromDevice(id, "/MISC/big.bin", local.path() + "/big.bin", false, false)) << pd.LastError();
  EXPECT_EQ(ReadAll(local.path() + "/big.bin"), bytes);
  TQXMemoryStream stream;
  ASSERT_TRUE(pd.CopyStreamFromDevice(id, "/MISC/big.bin", &stream, false));
  EXPECT_EQ(stream.Data(), bytes);
}

TEST_F(VolumeTest, CopiesAFileOntoTheCard) {
  std::string source = local.path() + "/upload.jpg";
  WriteBytes(source, ChartJpeg(300, 200, 5));
  // The move flag removes the local file once the upload has succeeded.
  ASSERT_TRUE(pd.CopyFileToDevice(id, "/MISC", source, true));
  EXPECT_EQ(ReadAll(card.path + "/MISC/upload.jpg"), ChartJpeg(300, 200, 5));
  EXPECT_FALSE(std::filesystem::exists(source));
  // Nothing else appeared beside it (no temporary file left over).
  Strings names;
  // Only readme.txt and the upload may appear in the listing.
  for (const auto& e : std::filesystem::directory_iterator(card.path + "/MISC"))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"readme.txt", "upload.jpg"}));
}

TEST_F(VolumeTest, DeletesFilesAndFoldersWithTheirContent) {
  std::string text;
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM/100QXCAM/NOTES.TXT", false, text), 1);
  EXPECT_FALSE(std::filesystem::exists(card.path + "/DCIM/100QXCAM/NOTES.TXT"));
  // Without recursion, a non-empty folder is refused and its files stay.
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM", false, text), -1);
  EXPECT_EQ(text, "The directory is not empty.");
  EXPECT_TRUE(std::filesystem::exists(card.pictures[0]));
  EXPECT_EQ(pd.DeleteFromDevice(id, "/DCIM", true, text), 1);
  EXPECT_FALSE(std::filesystem::exists(card.path + "/DCIM"));
  // The card's root cannot be deleted, even recursively.
  EXPECT_EQ(pd.DeleteFromDevice(id, "/", true, text), -1);
  EXPECT_EQ(text, "Access is denied.");
  EXPECT_TRUE(std::filesystem::exists(card.path + "/MISC/readme.txt"));
}

TEST_F(VolumeTest, ALoopingLinkDoesNotMakeAnUnlimitedListingEndless) {
  // The link points back at the card's root, so following it would recurse forever.
  std::filesystem::create_directory_symlink(card.path, card.path + "/DCIM/100QXCAM/loop");
  // The third argument lists the whole tree from the root.
  ASSERT_TRUE(pd.NavigateToFolderID(id, "", true, qxwAllTypes));
  EXPECT_EQ(pd.ObjectCount(), 12);  // the storage, 4 folders, 7 files; the link is not an object
  EXPECT_EQ(IndexOfName("loop"), -1);
}

}  // namespace
}  // namespace qxtest
