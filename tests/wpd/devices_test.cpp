// Device enumeration and reading through the service loaded from disk.
#include "protocol/wpd.h"
#include "tests/wpd/cardtree.h"
#include "tests/wpd/wpdsupport.h"

namespace qxtest {
namespace {

using qx::sim::kWpdVirtualCamera;
using qx::sim::kWpdVirtualPhone;

TEST_F(WpdTest, ListsTheVirtualCameraAndPhoneWithTheirIdentity) {
  // The service provides the virtual camera as device 0 and the phone as device 1.
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_EQ(pd.DeviceCount(), 2);
  TQXPortableDevice cam = pd.Devices(0);
  EXPECT_EQ(cam.FriendlyName, kWpdVirtualCamera);
  EXPECT_EQ(cam.Manufacturer, "Quorvex");
  EXPECT_EQ(cam.Description, "QX-C100 Virtual Camera");
  EXPECT_EQ(cam.DeviceType, WPD_DEVICE_TYPE_CAMERA);
  EXPECT_FALSE(cam.IsDrive);
  EXPECT_EQ(pd.Devices(1).DeviceType, WPD_DEVICE_TYPE_PHONE);
  // Ids parse as \\?\ paths: no '\' after the prefix.
  for (int i = 0; i < 2; ++i) {
    std::string id = pd.Devices(i).ID;
    // rfind at position 0 checks that the id starts with the four characters \\?\, and the find
    // from position 4 looks only past them.
    EXPECT_EQ(id.rfind("\\\\?\\", 0), 0u) << id;
    EXPECT_EQ(id.find('\\', 4), std::string::npos) << id;
  }
  // The log records the enumeration and then, for each device, the connect, the read of its values
  // and the connected state.
  EXPECT_TRUE(Logged("Device count: 2"));
  EXPECT_TRUE(Logged("Enumerate devices"));
  EXPECT_TRUE(Logged("Device ID: " + cam.ID));
  EXPECT_TRUE(Logged("Connecting to: " + cam.ID));
  EXPECT_TRUE(Logged("DeviceValues: Valid"));
  EXPECT_TRUE(Logged("Connected to: " + cam.ID));
  // Unknown ids give -1 and an empty friendly name rather than an error.
  EXPECT_EQ(pd.DeviceIDToIndex(cam.ID), 0);
  EXPECT_EQ(pd.DeviceIDToIndex("\\\\?\\nothing"), -1);
  EXPECT_EQ(pd.LookupDeviceFriendlyName(cam.ID), kWpdVirtualCamera);
  EXPECT_EQ(pd.LookupDeviceFriendlyName("\\\\?\\nothing"), "");
  // The client introduced itself when it opened the device.
  auto journal = qx::sim::JournalOf(kWpdVirtualCamera);
  ASSERT_FALSE(journal.empty());
  EXPECT_EQ(journal[0].operation, "IPortableDevice::Open");
  EXPECT_EQ(journal[0].detail, "WPDClient access 0xC0000000");
}

TEST_F(WpdTest, AMountedVolumeIsAGenericDriveNamedAfterItsFolder) {
  // The card folder under the volume root becomes a third device, after the two virtual ones.
  MakeCardTree(volumes.path(), "NIKON D50");
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_EQ(pd.DeviceCount(), 3);
  TQXPortableDevice card = pd.Devices(2);
  EXPECT_EQ(card.FriendlyName, "NIKON D50");
  EXPECT_EQ(card.DeviceType, WPD_DEVICE_TYPE_GENERIC);
  EXPECT_TRUE(card.IsDrive);
  EXPECT_EQ(card.ID.find('\\', 4), std::string::npos);
  // LookupDeviceID matches the friendly name regardless of case.
  EXPECT_EQ(pd.LookupDeviceID("nikon d50"), card.ID);
}

TEST_F(WpdTest, NoDeviceGivesAnEmptyListThatIsEnumeratedAgainAtEveryAccess) {
  qx::sim::SetWpdVirtualDevice(kWpdVirtualCamera, {.present = false});
  qx::sim::SetWpdVirtualDevice(kWpdVirtualPhone, {.present = false});
  EXPECT_TRUE(pd.RefreshDevices());
  EXPECT_TRUE(Logged("Device count: 0"));
  // The count is taken after the refresh. On an empty list each DeviceCount call enumerates again,
  // so the two calls below add exactly two.
  int refreshes = qx::sim::CallCount("PortableDeviceManager", "IPortableDeviceManager::RefreshDeviceList");
  EXPECT_EQ(pd.DeviceCount(), 0);
  EXPECT_EQ(pd.DeviceCount(), 0);
  EXPECT_EQ(qx::sim::CallCount("PortableDeviceManager", "IPortableDeviceManager::RefreshDeviceList"), refreshes + 2);
  EXPECT_EQ(pd.Devices(0).ID, "");
}

TEST_F(WpdTest, DevicesOutsideTheListGiveEmptyRecords) {
  int count = pd.DeviceCount();
  ASSERT_EQ(count, 2);
  // Minus one, exactly the count, and far past the end all give the same empty record: empty id
  // and name, generic type and not a drive.
  for (int index : {-1, count, 1000}) {
    TQXPortableDevice d = pd.Devices(index);
    EXPECT_EQ(d.ID, "");
    EXPECT_EQ(d.FriendlyName, "");
    EXPECT_EQ(d.DeviceType, WPD_DEVICE_TYPE_GENERIC);
    EXPECT_FALSE(d.IsDrive);
  }
}

TEST_F(WpdTest, HideEmptyDevicesLeavesOutADeviceWithoutStorage) {
  // The phone has no storage. It is still listed by default, and is left out only after
  // HideEmptyDevices is set and the devices are refreshed.
  qx::sim::SetWpdVirtualDevice(kWpdVirtualPhone, {.empty = true});
  ASSERT_TRUE(pd.RefreshDevices());
  EXPECT_EQ(pd.DeviceCount(), 2);
  pd.SetHideEmptyDevices(true);
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_EQ(pd.DeviceCount(), 1);
  EXPECT_EQ(pd.Devices(0).FriendlyName, kWpdVirtualCamera);
}

TEST_F(WpdTest, ADeviceThatRefusesReadWriteOpensForReading) {
  qx::sim::SetWpdVirtualDevice(kWpdVirtualCamera, {.refuseReadWrite = true});
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_EQ(pd.DeviceCount(), 2);
  std::string id = pd.Devices(0).ID;
  EXPECT_EQ(pd.Devices(0).FriendlyName, kWpdVirtualCamera);
  std::vector<std::string> opens;
  for (const auto& e : qx::sim::JournalOf(kWpdVirtualCamera))
    if (e.operation == "IPortableDevice::Open") opens.push_back(e.detail);
  // The first open asks for read-write access and is refused; the single retry, which asks for
  // reading only, succeeds. So no open failure is logged.
  EXPECT_EQ(opens, (std::vector<std::string>{"WPDClient access 0xC0000000", "WPDClient access 0x80000000"}));
  EXPECT_FALSE(Logged("PortableDev.Open Failure: -2147024891"));
  // Opened for reading only, the device lists but does not delete.
  EXPECT_TRUE(pd.NavigateToFolderPath(id, "Memory Card\\DCIM\\100QXCAM", false, qxwAllTypes));
  std::string text;
  EXPECT_EQ(pd.DeleteFromDevice(id, pd.Objects(0).ID, false, text), -1);
  EXPECT_EQ(text, "Access is denied.");
}

TEST_F(WpdTest, ADeviceThatCannotBeOpenedIsLeftOutWithItsReason) {
  // Every Open of the phone is refused with access denied.
  qx::sim::AddFaultRule({.device = kWpdVirtualPhone, .operation = "IPortableDevice::Open",
                         .code = qx::E_ACCESSDENIED});
  ASSERT_TRUE(pd.RefreshDevices());
  ASSERT_EQ(pd.DeviceCount(), 1);
  EXPECT_EQ(pd.Devices(0).FriendlyName, kWpdVirtualCamera);
  // Both opens were refused: the retry for reading happened once, no more.
  EXPECT_EQ(qx::sim::CallCount(kWpdVirtualPhone, "IPortableDevice::Open"), 2);
  // The phone's failure is logged and kept in LastError, while the refresh as a whole succeeds
  // with the camera alone.
  EXPECT_TRUE(Logged("PortableDev.Open Failure: -2147024891"));
  EXPECT_EQ(pd.LastError(), "Unable to open device (-2147024891)");
}

TEST_F(WpdTest, ADeviceWhosePropertiesCannotBeReadIsLeftOut) {
  // Each of these calls in turn is made to fail on the camera. The camera is dropped and the phone
  // becomes device 0. Faults are reset at the start of each round and the rule is removed at its
  // end.
  for (const char* op : {"IPortableDevice::Content", "IPortableDeviceContent::Properties",
                         "IPortableDeviceProperties::GetSupportedProperties", "IPortableDeviceProperties::GetValues"}) {
    SCOPED_TRACE(op);
    qx::sim::ResetFaults();
    int rule = qx::sim::AddFaultRule({.device = kWpdVirtualCamera, .operation = op, .code = qx::E_FAIL});
    ASSERT_TRUE(pd.RefreshDevices());
    ASSERT_EQ(pd.DeviceCount(), 1);
    EXPECT_EQ(pd.Devices(0).FriendlyName, kWpdVirtualPhone);
    qx::sim::RemoveFaultRule(rule);
  }
}

TEST_F(WpdTest, ManagerFailuresEndTheEnumerationWithTheirMessage) {
  struct Case {
    const char* operation;
    int skip;
    const char* message;
  };
  // A skip of 1 lets the first GetDevices call through and fails the second. Unlike a failure on
  // one device, a failure in the manager makes the whole refresh return false.
  const Case cases[] = {
      {"IPortableDeviceManager::RefreshDeviceList", 0, "Failed to refresh device list (-2147467259)"},
      {"IPortableDeviceManager::GetDevices", 0, "Failed to get device (-2147467259)"},
      {"IPortableDeviceManager::GetDevices", 1, "Failed to get device (-2147467259)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " skip " + std::to_string(c.skip));
    qx::sim::ResetFaults();
    // The log is cleared so that Logged sees only this round's lines.
    log.clear();
    qx::sim::AddFaultRule({.device = "PortableDeviceManager", .operation = c.operation, .code = qx::E_FAIL,
                           .skip = c.skip});
    EXPECT_FALSE(pd.RefreshDevices());
    EXPECT_EQ(pd.LastError(), c.message);
    EXPECT_TRUE(Logged(std::string("Exception: (") + c.message + ")"));
  }
}

TEST_F(WpdTest, AMissingServiceIsReportedByRefreshAndRaisedByDeviceOperations) {
  TempFolder empty;
  // An empty system directory, so the server library registered below cannot be found there.
  qx::SetSystemDirectory(empty.path());
  // Fresh instance: nothing of the service has been loaded through the
  // registry for these class ids in this folder.
  qx::CoRegisterServer(qx::wpd::CLSID_PortableDeviceManager, "libqxwpdsvc-missing.so");
  qx::CoRegisterServer(qx::wpd::CLSID_PortableDevice, "libqxwpdsvc-missing.so");
  EXPECT_FALSE(pd.RefreshDevices());
  // Only the code inside LastError is checked, not the wording around it.
  EXPECT_NE(pd.LastError().find("(-2147221000)"), std::string::npos) << pd.LastError();
  EXPECT_TRUE(Logged("Exception: (" + pd.LastError() + ")"));
  // Where the refresh only reports false, a device operation throws EQXException.
  EXPECT_THROW(pd.NavigateToFolderID("\\\\?\\x", "", false, qxwAllTypes), EQXException);
  // Registrations and the system directory are restored so that later tests load the service
  // normally.
  qx::CoResetServers();
  qx::SetSystemDirectory("");
}

}  // namespace
}  // namespace qxtest
