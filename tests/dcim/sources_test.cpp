// DCIM sources: finding them on the virtual camera and phone and on mounted
// cards, their names, lookup by name and drive letter, the selection and its
// survival across a refresh, and the unified layer's listings and selection.
#include "dcimsupport.h"

#include "acquire/acquireparams.h"
#include "acquire/stringlist.h"

namespace {

using namespace dcimtest;

using DcimSources = DcimTest;

std::vector<std::string> Items(const TQXStrings& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.Count(); ++i) out.push_back(s[i]);
  return out;
}

TEST_F(DcimSources, StoragesWithADcimFolderBecomeSourcesInDeviceAndStorageOrder) {
  qxtest::MakeCardTree(volumes.path());
  fs::create_directories(volumes.path() + "/NOPICS/MISC");     // no DCIM folder: no source
  fs::create_directories(volumes.path() + "/lower/dcim/100");  // found in any letter case
  TQuorvexMIO mio;
  TQXDcimAcquire& dcim = mio.DCIMParams();
  // One storage: the device's name; several: the name and the storage.
  const std::vector<std::string> expected = {kWpdVirtualCamera, std::string(kWpdVirtualPhone) + " Internal storage",
                                             std::string(kWpdVirtualPhone) + " SD card", "QXCARD", "lower"};
  ASSERT_EQ(Names(dcim), expected);

  const TQXPortableDevicesSource camera = dcim.Sources(0), sd = dcim.Sources(2), card = dcim.Sources(3);
  EXPECT_EQ(camera.Path, "Memory Card\\DCIM\\");
  EXPECT_EQ(camera.DeviceName, kWpdVirtualCamera);
  EXPECT_FALSE(camera.IsDrive);
  EXPECT_EQ(sd.Path, "SD card\\DCIM\\");
  EXPECT_EQ(sd.DeviceName, kWpdVirtualPhone);
  EXPECT_EQ(sd.DeviceID, dcim.Sources(1).DeviceID);
  EXPECT_NE(sd.FolderID, dcim.Sources(1).FolderID);
  EXPECT_EQ(card.Path, "QXCARD\\DCIM\\");
  EXPECT_TRUE(card.IsDrive);
  EXPECT_FALSE(card.FolderID.empty());
  EXPECT_EQ(dcim.Sources(5), TQXPortableDevicesSource{});
  EXPECT_EQ(dcim.Sources(-1), TQXPortableDevicesSource{});

  // The unified layer: raw strings with the device kinds, names only (both
  // sorted, as every listing but TWAIN or WIA alone), and the records of the
  // lookups.
  TQXAcquireParams& ap = mio.AcquireParams();
  TQXStringList raw, names;
  ap.FillListWithSources(raw, {qxaDCIM}, false);
  ap.FillListWithSources(names, {qxaDCIM}, true);
  EXPECT_EQ(Items(raw), (std::vector<std::string>{
                            "lower||4||DCM||DRV", "Quorvex Virtual Camera||0||DCM||DEV",
                            "Quorvex Virtual Phone Internal storage||1||DCM||DEV",
                            "Quorvex Virtual Phone SD card||2||DCM||DEV", "QXCARD||3||DCM||DRV"}));
  EXPECT_EQ(Items(names), (std::vector<std::string>{"lower", expected[0], expected[1], expected[2], "QXCARD"}));
  EXPECT_EQ(ap.FindSourceByName("qxcard"), (TQXAcquireSource{qxaDCIM, 3, "QXCARD", qxadDrive}));
  EXPECT_EQ(ap.FindSourceByName(kWpdVirtualPhone),
            (TQXAcquireSource{qxaDCIM, 1, "Quorvex Virtual Phone Internal storage", qxadDevice}));
}

TEST_F(DcimSources, NamesDeviceNamesAndDriveLettersFindTheirSource) {
  // A mounted volume whose name begins with a drive designation.
  fs::create_directories(volumes.path() + "/E: Card/DCIM");
  TQXDcimAcquire dcim(nullptr);
  ASSERT_EQ(dcim.SourceCount(), 4);
  struct Case {
    const char* name;
    int32_t index;
  };
  const Case cases[] = {
      {"", -1},
      {"Quorvex Virtual Camera", 0},
      {"QUORVEX VIRTUAL PHONE SD CARD", 2},
      {"quorvex virtual phone", 1},  // the device's first source
      {"E: Card", 3},
      {"e", 3},
      {"E:", 3},
      {"e:\\DCIM\\100", 3},
      {"F:", -1},
      {"Ex", 3},  // shorter than three characters: a designation
      {"Exa", -1},
      {"Quorvex", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(dcim.SourceNameToIndex(c.name), c.index) << '"' << c.name << '"';
}

TEST_F(DcimSources, SelectionDefaultsToTheFirstSourceAndSurvivesARefreshByIds) {
  TQuorvexMIO mio;
  TQXDcimAcquire& dcim = mio.DCIMParams();
  EXPECT_EQ(dcim.SelectedSource(), 0);
  dcim.SetSelectedSource(2);  // the phone's SD card
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaDCIM);
  EXPECT_EQ(dcim.SelectedSource(), 2);
  dcim.SetSelectedSource(7);  // outside the list: the selection stays
  EXPECT_EQ(dcim.SelectedSource(), 2);

  // Without a refresh the list stays as found.
  SwitchOff(kWpdVirtualCamera);
  EXPECT_EQ(dcim.SourceCount(), 3);
  EXPECT_TRUE(dcim.Refresh());
  EXPECT_EQ(dcim.SourceCount(), 2);
  EXPECT_EQ(dcim.SelectedSource(), 1);  // the same storage, now second
  // The selected source gone: the default again.
  SwitchOff(kWpdVirtualPhone);
  qxtest::MakeCardTree(volumes.path());
  mio.AcquireParams().Refresh({qxaDCIM});
  EXPECT_EQ(Names(dcim), std::vector<std::string>{"QXCARD"});
  EXPECT_EQ(dcim.SelectedSource(), 0);
  // No source at all.
  fs::remove_all(volumes.path() + "/QXCARD");
  EXPECT_TRUE(dcim.Refresh());
  EXPECT_EQ(dcim.SourceCount(), 0);
  EXPECT_EQ(dcim.SelectedSource(), -1);
}

TEST_F(DcimSources, AFailingDeviceEnumerationGivesNoSourcesUntilItWorksAgain) {
  const int rule = qx::sim::AddFaultRule({.device = "PortableDeviceManager",
                                         .operation = "IPortableDeviceManager::GetDevices",
                                         .action = qx::sim::FaultAction::Throw});
  TQXDcimAcquire dcim(nullptr);
  EXPECT_EQ(dcim.SourceCount(), 0);
  EXPECT_FALSE(dcim.Refresh());
  EXPECT_EQ(dcim.SelectedSource(), -1);
  // Finding the sources fails silently in an acquisition too.
  TQXBitmap bmp;
  EXPECT_FALSE(dcim.Acquire(&bmp, nullptr));
  EXPECT_TRUE(Boxes().empty());
  qx::sim::RemoveFaultRule(rule);
  EXPECT_EQ(dcim.SourceCount(), 3);  // not current yet: found on this use
}

TEST_F(DcimSources, UnifiedLayerSelectsByIndexNameDeviceNameAndRawString) {
  TQuorvexMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  TQXDcimAcquire& dcim = mio.DCIMParams();
  auto selected = [&] { return ap.SelectedSource(); };

  EXPECT_TRUE(ap.SetSource(qxaDCIM, qx::Variant::Int32(1)));
  EXPECT_EQ(selected(), (TQXAcquireSource{qxaDCIM, 1, "Quorvex Virtual Phone Internal storage", qxadDevice}));
  EXPECT_TRUE(ap.SetSource(qxaDCIM, qx::Variant("quorvex virtual phone sd card")));
  EXPECT_EQ(dcim.SelectedSource(), 2);
  EXPECT_TRUE(ap.SetSource(qxaDCIM, qx::Variant(kWpdVirtualCamera)));
  EXPECT_EQ(dcim.SelectedSource(), 0);
  EXPECT_TRUE(ap.SetSourceByStr("Quorvex Virtual Phone SD card||2||DCM||DEV"));
  EXPECT_EQ(selected().Location, 2);
  EXPECT_TRUE(ap.SetSourceByStr(kWpdVirtualPhone));  // a plain name goes through the lookup
  EXPECT_EQ(selected().Location, 1);
  EXPECT_EQ(ap.SelectedSourceApi(), qxaDCIM);
  // A name that matches nothing selects nothing and keeps the API.
  EXPECT_FALSE(ap.SetSource(qxaDCIM, qx::Variant("No Such Camera")));
  EXPECT_EQ(selected().Location, 1);
  EXPECT_FALSE(ap.SetSource(qxaDCIM, qx::Variant::Int32(9)));
  EXPECT_EQ(dcim.SelectedSource(), 1);
}

}  // namespace
