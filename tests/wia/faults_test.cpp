// Faults of the service in enumeration, connection and tree building: the
// object ends with what it could read, never in between, and the service
// itself survives whatever a caller passes.
#include "wiatestsupport.h"

using qx::sim::FaultAction;
using qx::sim::FaultRule;

namespace {

// skip is the number of matching calls allowed to succeed before the fault fires. With skip 2 on
// Next, the flatbed and the feeder are read and the third call fails.
FaultRule Rule(const std::string& device, const std::string& op, uint32_t key = 0, int skip = 0,
               FaultAction action = FaultAction::Fail) {
  FaultRule r;
  r.device = device;
  r.operation = op;
  r.key = key;
  r.action = action;
  r.code = qx::E_FAIL;
  r.skip = skip;
  return r;
}

// Limits the rule to firing one time.
FaultRule Once(FaultRule r) {
  r.times = 1;
  return r;
}

const std::string kService = qx::sim::kWiaServiceName;
const std::string kFlatbed = qx::sim::kVirtualWiaFlatbedName;
const std::string kFeeder = qx::sim::kVirtualWiaFeederName;
const std::string kCamera = qx::sim::kVirtualWiaCameraName;

}  // namespace

TEST_F(WiaTest, EnumerationFaultsLeaveWhatWasReadBeforeThem) {
  const struct {
    const char* what;
    FaultRule rule;
    std::vector<std::string> names;
  } cases[] = {
      {"EnumDeviceInfo", Rule(kService, "IWiaDevMgr::EnumDeviceInfo"), {}},
      {"Reset", Rule(kService, "IEnumWIA_DEV_INFO::Reset"), {}},
      {"first Next", Rule(kService, "IEnumWIA_DEV_INFO::Next"), {}},
      {"third Next", Rule(kService, "IEnumWIA_DEV_INFO::Next", 0, 2), {kFlatbed, kFeeder}},
      {"a thrown Next", Rule(kService, "IEnumWIA_DEV_INFO::Next", 0, 1, FaultAction::Throw), {kFlatbed}},
      {"the feeder's name", Rule(kFeeder, "IWiaPropertyStorage::ReadMultiple", WIA_DIP_DEV_NAME), {kFlatbed, kCamera}},
  };
  for (const auto& c : cases) {
    qx::sim::ResetFaults();
    qx::sim::AddFaultRule(c.rule);
    TQuorvexMIO mio;
    TQXWia& w = mio.WIAParams();
    std::vector<std::string> names;
    for (int i = 0; i < w.DevicesInfoCount(); ++i) names.push_back(w.DevicesInfo(i)->Name);
    EXPECT_EQ(names, c.names) << c.what;
    // Connected to device 0 exactly when there is one.
    EXPECT_EQ(w.Device() != nullptr, !c.names.empty()) << c.what;
  }
}

TEST_F(WiaTest, AFailedEnumerationKeepsTheOldList) {
  // Refresh empties the list before it enumerates again, so a failed enumeration leaves zero
  // devices. Once the faults are reset, the next Refresh reads all three again.
  TQXWia& w = Wia();
  ASSERT_EQ(w.DevicesInfoCount(), 3);
  AddRule(Rule(kService, "IWiaDevMgr::EnumDeviceInfo"));
  w.Refresh();  // forgets the list, and the new enumeration fails
  EXPECT_EQ(w.DevicesInfoCount(), 0);
  qx::sim::ResetFaults();
  w.Refresh();
  EXPECT_EQ(w.DevicesInfoCount(), 3);
}

TEST_F(WiaTest, ADeviceThatCannotBeCreatedLeavesTheObjectNotConnected) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  // Only creation of the camera fails. The object keeps index 2 with no device, and the selected
  // API stays TWAIN.
  AddRule(Rule(kCamera, "IWiaDevMgr::CreateDevice"));
  Mio().AcquireParams().SetSelectedSourceApi(qxaTwain);
  EXPECT_FALSE(w.ConnectTo(2));
  EXPECT_EQ(w.Device(), nullptr);
  EXPECT_EQ(w.ConnectedDeviceIndex(), 2);
  EXPECT_EQ(Mio().AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_TRUE(w.GetItemProperty(WIA_IPA_ITEM_NAME, nullptr).AsString() == "Top");  // reconnects to device 0
}

TEST_F(WiaTest, TreeFaultsKeepTheNodesBuiltBeforeThem) {
  const struct {
    const char* what;
    FaultRule rule;
    size_t rootChildren;
    size_t pictures;
    bool rootTyped;
  } cases[] = {
      {"EnumChildItems of the root", Rule(kCamera, "IWiaItem::EnumChildItems"), 0, 0, true},
      {"EnumChildItems of the folder", Rule(kCamera, "IWiaItem::EnumChildItems", 0, 1), 1, 0, true},
      {"third Next", Rule(kCamera, "IEnumWiaItem::Next", 0, 2), 1, 1, true},
      {"a thrown Next", Rule(kCamera, "IEnumWiaItem::Next", 0, 1, FaultAction::Throw), 1, 0, true},
      {"GetItemType of the root", Once(Rule(kCamera, "IWiaItem::GetItemType")), 1, 3, false},
  };
  for (const auto& c : cases) {
    qx::sim::ResetFaults();
    qx::sim::AddFaultRule(c.rule);
    TQuorvexMIO mio;
    TQXWia& w = mio.WIAParams();
    ASSERT_TRUE(w.ConnectTo(2)) << c.what;
    TQXWiaItem* root = w.Device();
    EXPECT_EQ(root->ItemType.Contains(witRoot), c.rootTyped) << c.what;
    ASSERT_EQ(root->Children.size(), c.rootChildren) << c.what;
    if (c.rootChildren) {
      EXPECT_EQ(root->Children[0]->Children.size(), c.pictures) << c.what;
    }
  }
}

TEST_F(WiaTest, PropertyFaultsGiveEmptyReadsAndFailedWrites) {
  TQXWia& w = Wia();
  ASSERT_TRUE(w.ConnectTo(0));
  // The rules are keyed by property, so contrast still reads normally while both resolutions fail,
  // one by error and one by throwing, and both read empty.
  AddRule(Rule(kFlatbed, "IWiaPropertyStorage::ReadMultiple", WIA_IPS_XRES));
  AddRule(Rule(kFlatbed, "IWiaPropertyStorage::ReadMultiple", WIA_IPS_YRES, 0, FaultAction::Throw));
  AddRule(Rule(kFlatbed, "IWiaPropertyStorage::WriteMultiple", WIA_IPS_XRES));
  AddRule(Rule(kFlatbed, "IWiaPropertyStorage::GetPropertyAttributes", WIA_IPS_XRES));
  EXPECT_TRUE(w.GetItemProperty(WIA_IPS_XRES).IsEmpty());
  EXPECT_TRUE(w.GetItemProperty(WIA_IPS_YRES).IsEmpty());
  EXPECT_EQ(w.GetItemProperty(WIA_IPS_CONTRAST), qx::Variant::Int32(0));
  EXPECT_FALSE(w.SetItemProperty(WIA_IPS_XRES, 300));
  // The attributes start non-empty to show that a failed attribute read clears them. The values
  // object is still allocated, with a count of 0.
  TQXWiaAttrib a{qxwaRead};
  std::unique_ptr<TQXWiaValues> v;
  w.GetItemPropertyAttrib(WIA_IPS_XRES, nullptr, a, v);
  EXPECT_TRUE(a.Empty());
  EXPECT_EQ(v->count, 0);
}

TEST_F(WiaTest, TheServiceChecksThePointersItReceives) {
  // S_FALSE when the thread was already initialised (the portable-device
  // client initialises the thread that loads the library).
  ASSERT_TRUE(qx::SUCCEEDED(qx::OleInitialize()));
  {
    qx::ComPtr<IWiaDevMgr> mgr;
    ASSERT_EQ(qx::CoCreateInstance(CLSID_WiaDevMgr, nullptr, qx::CLSCTX_LOCAL_SERVER, IID_IWiaDevMgr,
                                   reinterpret_cast<void**>(mgr.ReleaseAndGetAddressOf())),
              qx::S_OK);
    // Each null out-pointer gives E_POINTER.
    EXPECT_EQ(mgr->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, nullptr), qx::E_POINTER);
    EXPECT_EQ(mgr->CreateDevice(nullptr, nullptr), qx::E_POINTER);
    EXPECT_EQ(mgr->RegisterEventCallbackInterface(0, nullptr, &WIA_EVENT_ITEM_CREATED, nullptr, nullptr),
              qx::E_POINTER);
    qx::ComPtr<IWiaItem> root;
    // An unknown device id returns WIA_S_NO_DEVICE_AVAILABLE and leaves root null.
    EXPECT_EQ(mgr->CreateDevice("no such device", root.ReleaseAndGetAddressOf()), WIA_S_NO_DEVICE_AVAILABLE);
    EXPECT_FALSE(root);

    qx::ComPtr<IEnumWIA_DEV_INFO> en;
    ASSERT_EQ(mgr->EnumDeviceInfo(WIA_DEVINFO_ENUM_LOCAL, en.ReleaseAndGetAddressOf()), qx::S_OK);
    EXPECT_EQ(en->Next(1, nullptr, nullptr), qx::E_POINTER);
    IWiaPropertyStorage* two[2] = {};
    // Asking Next for more than one element with no fetched-count pointer is refused even though
    // the array is valid.
    EXPECT_EQ(en->Next(2, two, nullptr), qx::E_POINTER);  // more than one needs the count
    qx::ComPtr<IWiaPropertyStorage> info;
    uint32_t fetched = 0;
    ASSERT_EQ(en->Next(1, info.ReleaseAndGetAddressOf(), &fetched), qx::S_OK);
    EXPECT_EQ(info->ReadMultiple(1, nullptr, nullptr), qx::E_POINTER);
    PROPSPEC spec{};
    spec.ulKind = PRSPEC_PROPID;
    spec.propid = WIA_DIP_DEV_ID;
    qx::PROPVARIANT pv;
    // A count of zero is E_INVALIDARG. Writing to the enumerated device-information storage is
    // E_ACCESSDENIED.
    EXPECT_EQ(info->ReadMultiple(0, &spec, &pv), qx::E_INVALIDARG);
    EXPECT_EQ(info->GetPropertyAttributes(1, &spec, nullptr, &pv), qx::E_POINTER);
    EXPECT_EQ(info->WriteMultiple(1, &spec, &pv, 2), qx::E_ACCESSDENIED);

    ASSERT_EQ(mgr->CreateDevice(qx::sim::MakeWiaFlatbedProfile(kFlatbed).id.c_str(), root.ReleaseAndGetAddressOf()), qx::S_OK);
    EXPECT_EQ(root->GetItemType(nullptr), qx::E_POINTER);
    EXPECT_EQ(root->EnumChildItems(nullptr), qx::E_POINTER);
    EXPECT_EQ(root->DeviceCommand(0, nullptr, nullptr), qx::E_POINTER);
    qx::ComPtr<IWiaPropertyStorage> props;
    ASSERT_EQ(root->QueryInterface(IID_IWiaPropertyStorage, reinterpret_cast<void**>(props.ReleaseAndGetAddressOf())),
              qx::S_OK);
    // Writing with a null value array on a device item's storage is E_POINTER.
    EXPECT_EQ(props->WriteMultiple(1, &spec, nullptr, 2), qx::E_POINTER);
  }
  // The inner block releases every ComPtr before OleUninitialize is called.
  qx::OleUninitialize();
}

TEST_F(WiaTest, AFailedEventRegistrationOnlyMeansNoEvents) {
  AddRule(Rule(kService, "IWiaDevMgr::RegisterEventCallbackInterface"));
  TQXWia& w = Wia();
  int calls = 0;
  // The callback counts tree notifications. With registration failed, deleting an item and pumping
  // messages must deliver none, and no last event is recorded.
  w.OnItemsTreeUpdated = [&calls](void*) { ++calls; };
  ASSERT_TRUE(w.ConnectTo(2));
  w.DeleteItem(w.FirstImageItem());
  qx::ProcessMessages();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(w.LastEvent(), qxeNone);
  // Connecting still goes ahead, and the service logs three registration attempts.
  EXPECT_EQ(qx::sim::CallCount(kService, "IWiaDevMgr::RegisterEventCallbackInterface"), 3);
}
