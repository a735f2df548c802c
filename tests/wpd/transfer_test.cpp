// Copies from and onto devices, deletion and cancellation.
#include <fstream>
#include <iterator>

#include "imaging/codecs.h"
#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

using Strings = std::vector<std::string>;
using qx::sim::kWpdVirtualCamera;

// Reads the whole file as bytes in binary mode. A file that cannot be opened gives an empty
// vector, which JpegSize then reports as 0 x 0.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Size of a JPEG picture in memory, or 0 x 0 when it does not decode.
std::pair<int, int> JpegSize(const std::vector<uint8_t>& bytes) {
  TQXBitmap bmp;
  TIOParams params;
  // Only the decoded bitmap's dimensions are used; params is filled by the codec and then dropped.
  if (!qximg::DecodeJPEG(bytes.data(), bytes.size(), bmp, params)) return {0, 0};
  return {bmp.Width(), bmp.Height()};
}

// Returns bare file names, sorted because directory_iterator gives no fixed order and the tests
// compare whole lists.
Strings FilesIn(const std::string& folder) {
  Strings out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every test starts in the camera's 100QXCAM folder. Id(i) is the object ID of listing entry i, so
// indexes 2 and 3 are the pictures with thumbnails and indexes 4 and 5 are those without.
class TransferTest : public WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    cam = CameraID();
    ASSERT_TRUE(pd.NavigateToFolderPath(cam, "Memory Card\\DCIM\\100QXCAM", false, qxwAllTypes));
    // INFO.TXT, QXCAM.SYS, QXC_0001.JPG (thumbnail), QXC_0002.JPG (thumbnail),
    // QXC_0003.JPG (none), QXC_0004.JPG (none)
    ASSERT_EQ(pd.ObjectCount(), 6);
  }
  std::string Id(int index) { return pd.Objects(index).ID; }
  std::string cam;
  // Each test gets its own empty destination folder, which is removed with its content afterwards.
  TempFolder dest{"qxwpddest-"};
};

TEST_F(TransferTest, AStreamCopyAppendsAtThePositionAndRewinds) {
  TQXMemoryStream stream;
  // Leaves the stream's position at 4, so the copy must append after "HEAD" rather than start at
  // 0.
  stream.Write("HEAD", 4);
  ASSERT_TRUE(pd.CopyStreamFromDevice(cam, Id(2), &stream, false));
  EXPECT_EQ(stream.Position(), 0);
  ASSERT_EQ(static_cast<uint64_t>(stream.Size()), 4 + pd.Objects(2).SizeBytes);
  std::vector<uint8_t> picture(stream.Data().begin() + 4, stream.Data().end());
  EXPECT_EQ(JpegSize(picture), std::make_pair(640, 480));
  EXPECT_EQ(std::string(stream.Data().begin(), stream.Data().begin() + 4), "HEAD");
  EXPECT_TRUE(Logged("Content: Valid"));
  EXPECT_TRUE(Logged("Stream: Valid"));
  // The client reads in blocks of 1024 bytes, plus the read that finds the end.
  uint64_t size = pd.Objects(2).SizeBytes;
  // Worked example: a 5000-byte object takes (5000 + 1023) / 1024 = 5 block reads plus one read
  // that meets the end, so 6 calls.
  EXPECT_EQ(qx::sim::CallCount(kWpdVirtualCamera, "IStream::Read"), static_cast<int>((size + 1023) / 1024 + 1));
  // Without a destination the data is read and dropped.
  EXPECT_TRUE(pd.CopyStreamFromDevice(2, nullptr, false));
}

TEST_F(TransferTest, AThumbnailCopyFallsBackToTheFullData) {
  TQXMemoryStream thumb;
  // With the thumbnail flag set, object 2 yields its 160 x 120 thumbnail rather than the full
  // picture.
  ASSERT_TRUE(pd.CopyStreamFromDevice(2, &thumb, true));
  EXPECT_EQ(JpegSize(thumb.Data()), std::make_pair(160, 120));
  // The thumbnail's size is not the object's: that is no reason to fail.
  EXPECT_NE(static_cast<uint64_t>(thumb.Size()), pd.Objects(2).SizeBytes);
  TQXMemoryStream full;
  // Object 4 has no thumbnail, so the full 480 x 640 picture comes back even though a thumbnail
  // was asked for.
  ASSERT_TRUE(pd.CopyStreamFromDevice(4, &full, true));
  EXPECT_EQ(JpegSize(full.Data()), std::make_pair(480, 640));
}

TEST_F(TransferTest, AReadErrorDuringACopyFailsIt) {
  // The read fault carries E_FAIL. The failure message and the log line both show that code as a
  // signed number.
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IStream::Read", .code = qx::E_FAIL, .skip = 2});
  TQXMemoryStream stream;
  EXPECT_FALSE(pd.CopyStreamFromDevice(cam, Id(2), &stream, false));
  EXPECT_EQ(pd.LastError(), "Unable to read from device (-2147467259)");
  EXPECT_TRUE(Logged("Read failure: -2147467259"));
}

TEST_F(TransferTest, ADefaultResourceShorterThanTheObjectFailsTheCopy) {
  // With skip 1, the first read returns its 1024 bytes and the next one claims the end, which is
  // why the error reads "1024 of" the object's size.
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IStream::Read",
                         .action = qx::sim::FaultAction::Lie, .lie = "eof", .skip = 1});
  TQXMemoryStream stream;
  EXPECT_FALSE(pd.CopyStreamFromDevice(cam, Id(2), &stream, false));
  EXPECT_EQ(pd.LastError(), "Incomplete transfer: 1024 of " + std::to_string(pd.Objects(2).SizeBytes) + " bytes");
  // The same for the full data standing in for a missing thumbnail.
  EXPECT_FALSE(pd.CopyStreamFromDevice(cam, Id(4), &stream, true));
}

TEST_F(TransferTest, AFileCopyWritesTheObjectAndAMoveRemovesItFromTheDevice) {
  // The two arguments after the target are the thumbnail flag and the move flag; this first call
  // is a plain full-size copy of object 3.
  std::string file = dest.path() + "/copy.jpg";
  ASSERT_TRUE(pd.CopyFileFromDevice(cam, Id(3), file, false, false));
  EXPECT_EQ(JpegSize(ReadFile(file)), std::make_pair(320, 240));
  EXPECT_EQ(FilesIn(dest.path()), Strings{"copy.jpg"});
  // This call goes by index and sets the move flag: object 5's data overwrites copy.jpg, and the
  // object is then deleted from the device.
  ASSERT_TRUE(pd.CopyFileFromDevice(5, file, false, true));  // replaces the file
  EXPECT_EQ(JpegSize(ReadFile(file)), std::make_pair(160, 120));
  EXPECT_TRUE(Logged("Deleting file: " + Id(5)));
  // Reloading the active folder refreshes the listing, which would otherwise still hold the
  // deleted object.
  ASSERT_TRUE(pd.NavigateToFolderID(cam, pd.ActiveFolderID(), false, qxwAllTypes));
  EXPECT_EQ(IndexOfName("QXC_0004.JPG"), -1);
  EXPECT_EQ(pd.ObjectCount(), 5);
}

TEST_F(TransferTest, AFailedFileCopyLeavesNothingBehindAndKeepsTheDeviceObject) {
  std::string file = dest.path() + "/keep.jpg";
  WriteText(file, "earlier content");
  // The read fault lands after some data has already been read. Even so, the old file must not
  // change, no partial file may appear and, despite the move flag, Delete must never be called.
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IStream::Read", .code = qx::E_FAIL, .skip = 3});
  EXPECT_FALSE(pd.CopyFileFromDevice(cam, Id(2), file, false, true));
  EXPECT_EQ(FilesIn(dest.path()), Strings{"keep.jpg"});
  auto kept = ReadFile(file);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier content");
  EXPECT_EQ(qx::sim::CallCount(kWpdVirtualCamera, "IPortableDeviceContent::Delete"), 0);
  // A copy that never started leaves nothing either.
  EXPECT_FALSE(pd.CopyFileFromDevice(cam, "no-such-object", dest.path() + "/none.jpg", false, false));
  EXPECT_EQ(FilesIn(dest.path()), Strings{"keep.jpg"});
  // A destination whose folder does not exist throws EQXException instead of returning false.
  EXPECT_THROW(pd.CopyFileFromDevice(cam, Id(2), dest.path() + "/no/such/folder.jpg", false, false), EQXException);
}

TEST_F(TransferTest, CopyingByIndexesWritesEachFileUnderItsNameInTheFolder) {
  // Indexes come as strings and may carry leading blanks. The call returns the count of copied
  // files, and each file takes the object's device name.
  EXPECT_EQ(pd.CopyFileFromDevice(Strings{"2", " 3", "0"}, dest.path(), false, false), 3);
  EXPECT_EQ(FilesIn(dest.path()), (Strings{"INFO.TXT", "QXC_0001.JPG", "QXC_0002.JPG"}));
  EXPECT_EQ(JpegSize(ReadFile(dest.path() + "/QXC_0002.JPG")), std::make_pair(320, 240));
  // Thumbnails where there are some, the full picture elsewhere.
  TempFolder thumbs;
  // A trailing separator on the folder is accepted. Index 4 has no thumbnail, so its full portrait
  // picture is written instead.
  EXPECT_EQ(pd.CopyFileFromDevice(Strings{"2", "4"}, thumbs.path() + "/", true, false), 2);
  EXPECT_EQ(JpegSize(ReadFile(thumbs.path() + "/QXC_0001.JPG")), std::make_pair(160, 120));
  EXPECT_EQ(JpegSize(ReadFile(thumbs.path() + "/QXC_0003.JPG")), std::make_pair(480, 640));
  // The first failure ends the run; what was copied stays.
  TempFolder partial;
  // "x" is not an index, so the run returns -1 after copying object 5, and object 2 is never
  // reached.
  EXPECT_EQ(pd.CopyFileFromDevice(Strings{"5", "x", "2"}, partial.path(), false, false), -1);
  EXPECT_EQ(FilesIn(partial.path()), Strings{"QXC_0004.JPG"});
}

// Each case makes the device report a chosen file name for object 2. A name with directory parts
// keeps only its last part, with both slash kinds taken as separators. Names that leave nothing
// usable, name a directory or hold a control character are refused.
TEST_F(TransferTest, DeviceSuppliedNamesNeverLeaveTheDestinationFolder) {
  struct Case {
    const char* deviceName;
    const char* localName;  // empty: refused
  };
  const Case cases[] = {
      {"../../escape.jpg", "escape.jpg"}, {"..\\..\\escape.jpg", "escape.jpg"}, {"C:\\DCIM\\pic.jpg", "pic.jpg"},
      {"..", ""}, {".", ""}, {"sub/..", ""}, {"folder\\", ""}, {"bad\x07name.jpg", ""},
  };
  TempFolder outer;
  std::string folder = outer.path() + "/in";
  std::filesystem::create_directories(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deviceName);
    // Clearing the rules keeps the previous case's filename lie from applying to this case.
    qx::sim::ResetFaults();
    qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDeviceProperties::GetValues",
                           .action = qx::sim::FaultAction::Lie, .lie = std::string("filename=") + c.deviceName});
    // Re-listing makes the client read the lied property, as the next assertion checks.
    ASSERT_TRUE(pd.NavigateToFolderID(cam, pd.ActiveFolderID(), false, qxwAllTypes));
    ASSERT_EQ(pd.Objects(2).Filename, c.deviceName);
    int32_t n = pd.CopyFileFromDevice(Strings{"2"}, folder, false, false);
    if (*c.localName) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(FilesIn(folder), Strings{c.localName});
    } else {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(pd.LastError(), std::string("Invalid file name: ") + c.deviceName);
      EXPECT_TRUE(FilesIn(folder).empty());
    }
    // The outer folder must still hold only "in", so nothing was written beside or above the
    // destination.
    EXPECT_EQ(FilesIn(outer.path()), Strings{"in"});
    // Empties the destination so each case starts from no files.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
}

TEST_F(TransferTest, DeletingReportsTheFirstResultAsText) {
  std::string text = "stale";
  // The third argument asks for a recursive delete. On success the call returns 1, and the text
  // receives the system's message for the first result, replacing whatever it held.
  EXPECT_EQ(pd.DeleteFromDevice(cam, Id(0), false, text), 1);
  EXPECT_EQ(text, "The operation completed successfully.");
  EXPECT_TRUE(Logged("Deleting file: " + Id(0)));
  EXPECT_TRUE(Logged("Delete: The operation completed successfully."));
  // A folder with content is not deleted without its content.
  std::string dcim = pd.PathToFolderID(cam, "Memory Card\\DCIM");
  // Without recursion, a folder with content is refused with -1 and the "not empty" message.
  EXPECT_EQ(pd.DeleteFromDevice(cam, dcim, false, text), -1);
  EXPECT_EQ(text, "The directory is not empty.");
  // Even with recursion, the device object itself cannot be deleted.
  EXPECT_EQ(pd.DeleteFromDevice(cam, "DEVICE", true, text), -1);
  EXPECT_EQ(text, "Access is denied.");
  EXPECT_EQ(pd.DeleteFromDevice(cam, "no-such-object", true, text), -1);
  EXPECT_EQ(text, "Element not found.");
  // Several at once; by indexes of the listing.
  log.clear();
  EXPECT_EQ(pd.DeleteFromDevice(cam, Strings{Id(2), Id(3)}, false, text), 2);
  EXPECT_TRUE(Logged("Deleting file: "));
  // This overload takes listing indexes 4 and 5, with no device ID and no result text, and returns
  // the count deleted.
  EXPECT_EQ(pd.DeleteFromDevice(Strings{"4", "5"}, false), 2);
  // A recursive delete of DCIM takes its remaining content with it, leaving Memory Card empty.
  EXPECT_EQ(pd.DeleteFromDevice(cam, dcim, true), 1);
  ASSERT_TRUE(pd.NavigateToFolderPath(cam, "Memory Card", false, qxwAllTypes));
  EXPECT_EQ(pd.ObjectCount(), 0);
}

TEST_F(TransferTest, CancelNeedsAnActiveDevice) {
  // Cancel is forwarded to the device exactly once, and the device's result decides the return
  // value.
  EXPECT_TRUE(pd.Cancel());
  EXPECT_EQ(qx::sim::CallCount(kWpdVirtualCamera, "IPortableDevice::Cancel"), 1);
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDevice::Cancel", .code = qx::E_FAIL});
  EXPECT_FALSE(pd.Cancel());
  TQXPortableDevices fresh;
  // A client that has opened no device has nothing to cancel.
  EXPECT_FALSE(fresh.Cancel());
}

class CopyToDeviceTest : public WpdTest {
 protected:
  // Each test uploads NEW_0001.JPG, a 200 x 150 chart picture written to a private local folder,
  // into the phone's 100PHONE folder.
  void SetUp() override {
    WpdTest::SetUp();
    phone = PhoneID();
    folder = pd.PathToFolderID(phone, "SD card\\DCIM\\100PHONE");
    ASSERT_FALSE(folder.empty());
    source = local.path() + "/NEW_0001.JPG";
    bytes = ChartJpeg(200, 150, 9);
    WriteBytes(source, bytes);
  }
  std::string phone, folder, source;
  std::vector<uint8_t> bytes;
  TempFolder local;
};

TEST_F(CopyToDeviceTest, AFileCopiedOntoTheDeviceReadsBackTheSame) {
  ASSERT_TRUE(pd.CopyFileToDevice(phone, folder, source, false));
  EXPECT_TRUE(Logged("Copying " + source + " to folder: " + folder));
  EXPECT_TRUE(Logged("Stream: Valid"));
  EXPECT_TRUE(Logged("File copied"));
  // Worked example: a 3000-byte file is read as two 1024-byte blocks, one block of 952 bytes and a
  // final read of 0, and it is written in 3 blocks.
  int blocks = static_cast<int>((bytes.size() + 1023) / 1024);
  EXPECT_EQ(LoggedCount("Bytes read: 1024"), static_cast<int>(bytes.size() / 1024));
  EXPECT_TRUE(Logged("Bytes read: " + std::to_string(bytes.size() % 1024)));
  EXPECT_TRUE(Logged("Bytes read: 0"));
  EXPECT_EQ(qx::sim::CallCount(qx::sim::kWpdVirtualPhone, "IStream::Write"), blocks);
  ASSERT_TRUE(pd.NavigateToFolderID(phone, folder, false, qxwAllTypes));
  int i = IndexOfName("NEW_0001.JPG");
  ASSERT_GE(i, 0);
  TQXMemoryStream back;
  // Reading the uploaded object back by its listing index must return exactly the bytes that were
  // written.
  ASSERT_TRUE(pd.CopyStreamFromDevice(i, &back, false));
  EXPECT_EQ(back.Data(), bytes);
  EXPECT_TRUE(std::filesystem::exists(source));
  // The same name again: the device refuses to overwrite.
  EXPECT_FALSE(pd.CopyFileToDevice(phone, folder, source, true));
  EXPECT_TRUE(std::filesystem::exists(source));
}

TEST_F(CopyToDeviceTest, AMoveRemovesTheLocalFileOnlyAfterSuccess) {
  ASSERT_TRUE(pd.CopyFileToDevice(phone, folder, source, true));
  EXPECT_FALSE(std::filesystem::exists(source));
  WriteBytes(source, bytes);
  // Commit fails only for the second upload; the first upload, a move, has already removed its
  // local file.
  qx::sim::AddFaultRule({.device = qx::sim::kWpdVirtualPhone, .operation = "IStream::Commit", .code = qx::E_FAIL});
  std::string second = local.path() + "/NEW_0002.JPG";
  WriteBytes(second, bytes);
  EXPECT_FALSE(pd.CopyFileToDevice(phone, folder, second, true));
  EXPECT_TRUE(Logged("Commit failure!"));
  EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(CopyToDeviceTest, AFailedBlockWriteCarriesOnButFailsTheCopy) {
  // skip 1 together with times 1 makes only the second block write report an error.
  qx::sim::AddFaultRule({.device = qx::sim::kWpdVirtualPhone, .operation = "IStream::Write",
                         .action = qx::sim::FaultAction::Lie, .lie = "error", .skip = 1, .times = 1});
  EXPECT_FALSE(pd.CopyFileToDevice(phone, folder, source, true));
  EXPECT_TRUE(Logged("Write failure: -2147467259"));
  EXPECT_TRUE(Logged("Bytes read: 0"));  // the copy went on to the end
  EXPECT_TRUE(Logged("File copied"));
  // The write error survives the rest of the copy and decides the result, so the move keeps the
  // local file.
  EXPECT_EQ(pd.LastError(), "Unable to write to device (-2147467259)");
  EXPECT_TRUE(std::filesystem::exists(source));
}

TEST_F(CopyToDeviceTest, ArgumentsAndTheFileListAreChecked) {
  // A failed lookup sets a known LastError, so the next checks can show that the empty-argument
  // refusals leave it untouched.
  pd.PathToFolderID(phone, "SD card\\Nothing");
  ASSERT_FALSE(pd.LastError().empty());
  EXPECT_FALSE(pd.CopyFileToDevice("", folder, source, false));
  EXPECT_FALSE(pd.CopyFileToDevice(phone, "", source, false));
  EXPECT_EQ(pd.LastError(), "Unable to locate path: SD card\\Nothing");  // untouched
  // A missing local file throws instead of returning false.
  EXPECT_THROW(pd.CopyFileToDevice(phone, folder, local.path() + "/missing.jpg", false), EQXException);
  std::string other = local.path() + "/NEW_0002.JPG";
  WriteBytes(other, bytes);
  // The list overload returns the number of files uploaded.
  EXPECT_EQ(pd.CopyFileToDevice(phone, folder, Strings{source, other}, false), 2);
  // Copied already: the first one fails and ends the list.
  EXPECT_EQ(pd.CopyFileToDevice(phone, folder, Strings{source, other}, false), -1);
}

}  // namespace
}  // namespace qxtest
