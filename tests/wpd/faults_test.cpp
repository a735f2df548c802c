// Every device call of listing, copying and deleting, made to fail in turn:
// the operation reports failure, and LastError and the log say what failed.
#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

using qx::sim::kWpdVirtualCamera;

// One call to fail, how many calls of it the rule lets through first, the expected LastError, and
// the start of the expected log line.
struct FaultCase {
  const char* operation;
  int skip;
  const char* lastError;  // with the HRESULT of E_FAIL at its end
  const char* logLine;
};

// Each test starts with the camera's 100QXCAM folder resolved and listed, and with the id of the
// third object in that listing kept as the picture to copy and delete.
class FaultTest : public WpdTest {
 protected:
  void SetUp() override {
    WpdTest::SetUp();
    cam = CameraID();
    folder = pd.PathToFolderID(cam, "Memory Card\\DCIM\\100QXCAM");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(pd.NavigateToFolderID(cam, folder, false, qxwAllTypes));
    picture = pd.Objects(2).ID;
  }
  // Clears earlier rules and log lines so that each case sees only its own. The rule fails the
  // camera's call with E_FAIL once c.skip calls have passed.
  void Fail(const FaultCase& c) {
    qx::sim::ResetFaults();
    log.clear();
    qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = c.operation, .code = qx::E_FAIL, .skip = c.skip});
  }
  // Only the start of a log line is compared, because some lines go on past the text the cases
  // name.
  bool LoggedPrefix(const std::string& start) const {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }
  std::string cam, folder, picture;
};

// Open failures give the same error and log line in every operation, so the tables share them.
const char* const kOpenError = "Unable to open device (-2147467259)";
const char* const kOpenLog = "PortableDev.Open Failure: -2147467259";

TEST_F(FaultTest, ListingAFolder) {
  // A failure of Properties is reported with the EnumObjects message. Next with a skip of 1
  // returns the first batch and then fails on the second.
  const FaultCase cases[] = {
      {"IPortableDevice::Open", 0, kOpenError, kOpenLog},
      {"IPortableDevice::Content", 0, "Unable to get device content (-2147467259)", "Content Failure: -2147467259"},
      {"IPortableDeviceContent::Properties", 0, "Unable to enumerate objects (-2147467259)",
       "EnumObjects Failure: -2147467259"},
      {"IPortableDeviceContent::EnumObjects", 0, "Unable to enumerate objects (-2147467259)",
       "EnumObjects Failure: -2147467259"},
      {"IEnumPortableDeviceObjectIDs::Next", 1, "Unable to enumerate objects (-2147467259)",
       "EnumObjects Failure: -2147467259"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    Fail(c);
    EXPECT_FALSE(pd.NavigateToFolderID(cam, folder, false, qxwAllTypes));
    // The failing call was made, past the calls the rule let through.
    EXPECT_GT(qx::sim::CallCount(kWpdVirtualCamera, c.operation), c.skip);
    EXPECT_EQ(pd.LastError(), c.lastError);
    EXPECT_TRUE(LoggedPrefix(c.logLine)) << c.logLine;
  }
}

TEST_F(FaultTest, ASubFolderThatCannotBeReadDoesNotFailTheListing) {
  // A skip of 1 lets the top folder's enumeration through and fails the next one, inside the
  // recursive listing below.
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDeviceContent::EnumObjects",
                         .code = qx::E_FAIL, .skip = 1});
  // The recursive listing still succeeds with DCIM alone, and LastError keeps the error of the
  // subfolder that could not be read.
  EXPECT_TRUE(pd.NavigateToFolderID(cam, "o1", true, qxwAllTypes));
  EXPECT_EQ(Names(), std::vector<std::string>{"DCIM"});
  EXPECT_EQ(pd.LastError(), "Unable to enumerate objects (-2147467259)");
}

TEST_F(FaultTest, ObjectsWhosePropertiesCannotBeReadAreListedByTheirIds) {
  for (const char* op : {"IPortableDeviceProperties::GetSupportedProperties", "IPortableDeviceProperties::GetValues"}) {
    SCOPED_TRACE(op);
    qx::sim::ResetFaults();
    qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = op, .code = qx::E_FAIL});
    ASSERT_TRUE(pd.NavigateToFolderID(cam, folder, false, qxwAllTypes));
    // All six objects are still counted. Each keeps its id, while its name, file name and size
    // stay empty or zero.
    ASSERT_EQ(pd.ObjectCount(), 6);
    TQXWPDObject o = pd.Objects(0);
    EXPECT_FALSE(o.ID.empty());
    EXPECT_EQ(o.FriendlyName, "");
    EXPECT_EQ(o.Filename, "");
    EXPECT_EQ(o.SizeBytes, 0u);
  }
}

TEST_F(FaultTest, CopyingFromTheDevice) {
  const FaultCase cases[] = {
      {"IPortableDevice::Open", 0, kOpenError, kOpenLog},
      {"IPortableDevice::Content", 0, "Unable to get device content (-2147467259)", "Content Failure: -2147467259"},
      {"IPortableDeviceContent::Transfer", 0, "Unable to get device resources (-2147467259)",
       "Transfer Failure: -2147467259"},
      {"IPortableDeviceResources::GetStream", 0, "Unable to open the object's data (-2147467259)",
       "GetStream Failure: -2147467259"},
      {"IStream::Read", 0, "Unable to read from device (-2147467259)", "Read failure: -2147467259"},
      {"IStream::Read", 5, "Unable to read from device (-2147467259)", "Read failure: -2147467259"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " skip " + std::to_string(c.skip));
    Fail(c);
    TempFolder dest;
    EXPECT_FALSE(pd.CopyFileFromDevice(cam, picture, dest.path() + "/pic.jpg", false, true));
    EXPECT_EQ(pd.LastError(), c.lastError);
    EXPECT_TRUE(LoggedPrefix(c.logLine)) << c.logLine;
    // No partial file is left, and because the copy failed, the move's delete is never attempted.
    EXPECT_TRUE(std::filesystem::is_empty(dest.path()));
    EXPECT_EQ(qx::sim::CallCount(kWpdVirtualCamera, "IPortableDeviceContent::Delete"), 0);
  }
  // The object is still there.
  qx::sim::ResetFaults();
  // A copy into no stream succeeds, which shows that the picture is still on the device.
  EXPECT_TRUE(pd.CopyStreamFromDevice(cam, picture, nullptr, false));
}

TEST_F(FaultTest, CopyingOntoTheDevice) {
  TempFolder local;
  std::string source = local.path() + "/UP.JPG";
  WriteBytes(source, ChartJpeg(200, 100, 3));
  const FaultCase cases[] = {
      {"IPortableDevice::Open", 0, kOpenError, kOpenLog},
      {"IPortableDevice::Content", 0, "Unable to get device content (-2147467259)", "Content Failure: -2147467259"},
      {"IPortableDeviceContent::CreateObjectWithPropertiesAndData", 0, "Unable to create the object (-2147467259)",
       "CreateObject Failure: -2147467259"},
      {"IStream::Write", 2, "Unable to write to device (-2147467259)", "Write failure: -2147467259"},
      {"IStream::Commit", 0, "Unable to commit the object (-2147467259)", "Commit failure!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    Fail(c);
    EXPECT_FALSE(pd.CopyFileToDevice(cam, folder, source, true));
    EXPECT_EQ(pd.LastError(), c.lastError);
    EXPECT_TRUE(LoggedPrefix(c.logLine)) << c.logLine;
    // The local file stays, although the call was asked to move it.
    EXPECT_TRUE(std::filesystem::exists(source));
  }
  qx::sim::ResetFaults();
  ASSERT_TRUE(pd.NavigateToFolderID(cam, folder, false, qxwAllTypes));
  EXPECT_EQ(IndexOfName("UP.JPG"), -1);  // no failed attempt left an object behind
}

TEST_F(FaultTest, Deleting) {
  const FaultCase cases[] = {
      {"IPortableDevice::Open", 0, kOpenError, kOpenLog},
      {"IPortableDevice::Content", 0, "Unable to get device content (-2147467259)", "Content Failure: -2147467259"},
      {"IPortableDeviceContent::Delete", 0, "Unable to delete (-2147467259)", "Deleting file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    Fail(c);
    // Starts with "stale" to show that a failed delete clears the text.
    std::string text = "stale";
    EXPECT_EQ(pd.DeleteFromDevice(cam, picture, false, text), -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(pd.LastError(), c.lastError);
    EXPECT_TRUE(LoggedPrefix(c.logLine)) << c.logLine;
  }
  qx::sim::ResetFaults();
  EXPECT_TRUE(pd.CopyStreamFromDevice(cam, picture, nullptr, false));
}

TEST_F(FaultTest, AFolderThatContainsItselfIsListedOnce) {
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IPortableDeviceContent::EnumObjects",
                         .action = qx::sim::FaultAction::Lie, .lie = "cycle"});
  std::string dcim = pd.PathToFolderID(cam, "Memory Card\\DCIM");
  ASSERT_FALSE(dcim.empty());
  ASSERT_TRUE(pd.NavigateToFolderID(cam, dcim, true, qxwAllTypes));
  // Every folder lists itself once more among its children, but no folder
  // is entered again: 100QXCAM, its six files and itself, and DCIM itself.
  EXPECT_EQ(pd.ObjectCount(), 9);
  // Counts the entries named DCIM, which must appear exactly once.
  int dcims = 0;
  for (int i = 0; i < pd.ObjectCount(); ++i) dcims += pd.Objects(i).FriendlyName == "DCIM";
  EXPECT_EQ(dcims, 1);
}

TEST_F(FaultTest, SlowDevicesAreWaitedFor) {
  qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = "IStream::Read",
                         .action = qx::sim::FaultAction::Delay, .delay = std::chrono::milliseconds(1), .times = 3});
  TQXMemoryStream s;
  EXPECT_TRUE(pd.CopyStreamFromDevice(cam, picture, &s, false));
  EXPECT_EQ(static_cast<uint64_t>(s.Size()), pd.Objects(2).SizeBytes);
}

}  // namespace
}  // namespace qxtest
