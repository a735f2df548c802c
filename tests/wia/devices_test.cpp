// The device list and connections of TQXWia against the WIA service.
#include <filesystem>

#include "acquire/acquireparams.h"
#include "wiatestsupport.h"

using qx::sim::MakeWiaCameraProfile;
using qx::sim::MakeWiaFlatbedProfile;
using qx::sim::WiaDeviceProfile;

// The three default devices appear in install order. Indices past the end or below zero give null.
TEST_F(WiaTest, ListsTheVirtualDevicesWithTheirSevenProperties) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ServiceAvailable());
  ASSERT_EQ(w.DevicesInfoCount(), 3);
  const TQXWiaDeviceInfo* flatbed = w.DevicesInfo(0);
  ASSERT_NE(flatbed, nullptr);
  EXPECT_EQ(flatbed->Name, qx::sim::kVirtualWiaFlatbedName);
  EXPECT_EQ(flatbed->ID, MakeWiaFlatbedProfile(qx::sim::kVirtualWiaFlatbedName).id);
  EXPECT_EQ(flatbed->DeviceType, qxwScanner);
  EXPECT_EQ(flatbed->Vendor, "Quorvex");
  EXPECT_EQ(flatbed->PortName, "VIRTUAL");
  EXPECT_EQ(flatbed->ServerName, "local");
  EXPECT_EQ(flatbed->DriverVersion, "1.0.0.1");
  EXPECT_EQ(w.DevicesInfo(1)->Name, qx::sim::kVirtualWiaFeederName);
  EXPECT_EQ(w.DevicesInfo(1)->DeviceType, qxwScanner);
  EXPECT_EQ(w.DevicesInfo(2)->Name, qx::sim::kVirtualWiaCameraName);
  EXPECT_EQ(w.DevicesInfo(2)->DeviceType, qxwDigitalCamera);
  EXPECT_EQ(w.DevicesInfo(3), nullptr);
  EXPECT_EQ(w.DevicesInfo(-1), nullptr);
  // The enumeration read the seven ids in their order from every device.
  std::vector<uint32_t> read;
  for (const auto& e : qx::sim::JournalOf(qx::sim::kVirtualWiaCameraName))
    if (e.operation == "IWiaPropertyStorage::ReadMultiple") read.push_back(e.key);
  // Only the camera's journal is checked; the device properties must be read one id at a time in
  // this order.
  EXPECT_EQ(read, (std::vector<uint32_t>{WIA_DIP_DEV_ID, WIA_DIP_DEV_NAME, WIA_DIP_DEV_TYPE, WIA_DIP_DRIVER_VERSION,
                                         WIA_DIP_PORT_NAME, WIA_DIP_SERVER_NAME, WIA_DIP_VEND_DESC}));
}

TEST_F(WiaTest, DeviceTypeComesFromTheStiTypeInTheHighWord) {
  const struct {
    int32_t sti;
    TQXWiaDeviceType expected;
  } cases[] = {{1, qxwScanner}, {2, qxwDigitalCamera}, {3, qxwStreamingVideo}, {4, qxwScanner}, {0x7FFF, qxwScanner}};
  std::vector<WiaDeviceProfile> devices;
  for (const auto& c : cases) {
    WiaDeviceProfile p = MakeWiaFlatbedProfile("Device " + std::to_string(c.sti));
    p.stiType = c.sti;
    // A nonzero low word shows that only the high STI type decides the device type.
    p.stiSubType = 0x1234;  // the low word does not count
    devices.push_back(p);
  }
  qx::sim::InstallWiaDevices(devices);
  TQXWia& w = Wia();
  ASSERT_EQ(w.DevicesInfoCount(), 5);
  // cases[i] lines up with DevicesInfo(i) because the devices are installed in case order.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(w.DevicesInfo(i)->DeviceType, cases[i].expected) << cases[i].sti;
}

TEST_F(WiaTest, CountingTheDevicesConnectsToTheFirstWithoutSelectingWia) {
  TQXWia& w = Wia();
  Mio().AcquireParams().SetSelectedSourceApi(qxaTwain);
  EXPECT_EQ(w.Device(), nullptr);
  // Reading the count connects to device 0 as a side effect, while the selected API stays TWAIN.
  EXPECT_EQ(w.DevicesInfoCount(), 3);
  ASSERT_NE(w.Device(), nullptr);
  EXPECT_EQ(w.ConnectedDeviceIndex(), 0);
  EXPECT_EQ(Mio().AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_EQ(NameOf(w, w.Device()), "Root");
}

TEST_F(WiaTest, ConnectingByIndexSelectsWiaAndAFailedAttemptKeepsTheIndex) {
  TQXWia& w = Wia();
  Mio().AcquireParams().SetSelectedSourceApi(qxaTwain);
  // Connecting by index switches the selected API to WIA.
  EXPECT_TRUE(w.ConnectTo(2));
  EXPECT_EQ(w.ConnectedDeviceIndex(), 2);
  EXPECT_EQ(Mio().AcquireParams().SelectedSourceApi(), qxaWIA);
  EXPECT_EQ(w.GetDeviceProperty(WIA_DIP_DEV_NAME).AsString(), qx::sim::kVirtualWiaCameraName);

  // Index 3 equals the device count, so the connection fails and leaves no device; the requested
  // index is stored anyway, as it is for -1.
  EXPECT_FALSE(w.ConnectTo(3));  // the count
  EXPECT_EQ(w.Device(), nullptr);
  EXPECT_EQ(w.ConnectedDeviceIndex(), 3);
  EXPECT_FALSE(w.ConnectTo(-1));
  EXPECT_EQ(w.ConnectedDeviceIndex(), -1);
}

TEST_F(WiaTest, ConnectingByNameIgnoresAsciiCaseAndAnEmptyNameTouchesNothing) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(1));
  TQXWiaItem* before = w.Device();
  // An empty name returns false and keeps both the device and its index.
  EXPECT_FALSE(w.ConnectTo(std::string()));
  EXPECT_EQ(w.Device(), before);
  EXPECT_EQ(w.ConnectedDeviceIndex(), 1);

  // The name matches whatever its ASCII case, and SourceNameToIndex needs the whole name: the
  // shorter prefix below gives -1.
  EXPECT_TRUE(w.ConnectTo(std::string("qUORVEX virtual wia CAMERA")));
  EXPECT_EQ(w.ConnectedDeviceIndex(), 2);
  EXPECT_FALSE(w.ConnectTo(std::string("No Such Device")));
  EXPECT_EQ(w.SourceNameToIndex("QUORVEX VIRTUAL WIA FEEDER DUPLEX"), 1);
  EXPECT_EQ(w.SourceNameToIndex("Quorvex Virtual WIA"), -1);
}

TEST_F(WiaTest, ACameraConnectionClearsTakePictureAndAScannerConnectionSetsIt) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(2));
  EXPECT_FALSE(w.TakePicture());
  w.SetTakePicture(true);
  // Connecting to the camera clears TakePicture even after it was set; connecting to a scanner
  // sets it.
  ASSERT_TRUE(w.ConnectTo(2));
  EXPECT_FALSE(w.TakePicture());
  ASSERT_TRUE(w.ConnectTo(0));
  EXPECT_TRUE(w.TakePicture());
  // A failed connection leaves it alone.
  w.SetTakePicture(false);
  EXPECT_FALSE(w.ConnectTo(7));
  EXPECT_FALSE(w.TakePicture());
}

TEST_F(WiaTest, OfTwoDevicesWithTheSameNameTheFirstIsTaken) {
  WiaDeviceProfile a = MakeWiaFlatbedProfile("Twin");
  WiaDeviceProfile b = MakeWiaCameraProfile("TWIN");
  // b gets its own id so the id read after connecting shows which twin was taken: the first match,
  // a, at index 1.
  b.id = "twin-2";
  qx::sim::InstallWiaDevices({MakeWiaFlatbedProfile("Other"), a, b});
  TQXWia& w = Wia();
  EXPECT_EQ(w.SourceNameToIndex("twin"), 1);
  EXPECT_TRUE(w.ConnectTo(std::string("twin")));
  EXPECT_EQ(w.ConnectedDeviceIndex(), 1);
  EXPECT_EQ(w.GetDeviceProperty(WIA_DIP_DEV_ID).AsString(), a.id);
}

TEST_F(WiaTest, RefreshReadsTheDeviceListAgain) {
  TQXWia& w = Wia();
  ASSERT_EQ(w.DevicesInfoCount(), 3);
  qx::sim::InstallWiaDevices({MakeWiaCameraProfile("Only Camera")});
  // The count stays at the old list until Refresh reads the new one.
  EXPECT_EQ(w.DevicesInfoCount(), 3);  // the list is kept until a refresh
  w.Refresh();
  ASSERT_EQ(w.DevicesInfoCount(), 1);
  EXPECT_EQ(w.DevicesInfo(0)->Name, "Only Camera");
}

TEST_F(WiaTest, WithoutTheServiceLibraryNothingIsListedAndNothingRaised) {
  // An empty per-process folder made the system directory, so the service library cannot be found
  // there.
  const auto empty = std::filesystem::temp_directory_path() / ("qx_wia_nosvc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  qx::SetSystemDirectory(empty.string());
  {
    TQuorvexMIO mio;
    TQXWia& w = mio.WIAParams();
    EXPECT_FALSE(w.ServiceAvailable());
    EXPECT_EQ(w.DevicesInfoCount(), 0);
    EXPECT_FALSE(w.ConnectTo(0));
    EXPECT_TRUE(w.GetItemProperty(WIA_IPS_XRES).IsEmpty());
    EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XRES, 300));
    // attrib starts at qxwaRead so the check can see it was not written; values is still
    // allocated.
    TQXWiaAttrib attrib{qxwaRead};
    std::unique_ptr<TQXWiaValues> values;
    w.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, attrib, values);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(attrib, TQXWiaAttrib{qxwaRead});  // untouched
    qx::TTreeNodes nodes;
    // Filling the tree view without a service adds no nodes.
    w.FillTreeView(nodes, true);
    EXPECT_EQ(nodes.Count(), 0);
  }
  std::filesystem::remove_all(empty);
}
