// The unified acquisition layer over the WIA service: listings, device
// kinds, selection by index and name, refresh, and the common settings
// routed to the device's properties.
#include "acquire/acquireparams.h"
#include "acquire/stringlist.h"
#include "wiatestsupport.h"

namespace {

// The three virtual devices the fixture's service lists, in the order that gives them indexes 0, 1
// and 2 in the raw strings below.
const std::string kFlatbed = qx::sim::kVirtualWiaFlatbedName;
const std::string kFeeder = qx::sim::kVirtualWiaFeederName;
const std::string kCamera = qx::sim::kVirtualWiaCameraName;

// Copies a string list into a vector, so that a whole listing compares in one EXPECT_EQ and a
// mismatch prints every entry.
std::vector<std::string> Lines(const TQXStrings& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.Count(); ++i) out.push_back(s[i]);
  return out;
}

}  // namespace

TEST_F(WiaTest, ListingsGiveRawDeviceStringsWithKindsFromTheDeviceType) {
  TQXAcquireParams& ap = Mio().AcquireParams();
  TQXStrings list;
  // With the last argument false, each entry is a raw device string: the name, the index, the API
  // and the kind, joined by "||". The kind is SCN for the flatbed and the feeder and CAM for the
  // camera. With true, the list holds the names alone.
  ap.FillListWithSources(list, {qxaWIA}, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{kFlatbed + "||0||WIA||SCN", kFeeder + "||1||WIA||SCN",
                                                   kCamera + "||2||WIA||CAM"}));
  ap.FillListWithSources(list, {qxaWIA}, true);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{kFlatbed, kFeeder, kCamera}));
  EXPECT_EQ(ap.WiaSourceRecord(2).DeviceType, qxadCamera);
  // Index 3 is one past the last device, so the record comes back empty with Api qxaNone instead
  // of failing.
  EXPECT_EQ(ap.WiaSourceRecord(3).Api, qxaNone);
}

TEST_F(WiaTest, SelectionByIndexNameAndRawStringConnectsTheDevice) {
  TQXAcquireParams& ap = Mio().AcquireParams();
  // A string variant selects by name, and the match ignores case: the lower-case camera name
  // selects device 2.
  EXPECT_TRUE(ap.SetSource(qxaWIA, qx::Variant("quorvex virtual wia camera")));
  EXPECT_EQ(ap.SelectedSourceApi(), qxaWIA);
  EXPECT_EQ(RawDeviceStr(ap.SelectedSource()), kCamera + "||2||WIA||CAM");
  EXPECT_FALSE(Wia().TakePicture());

  // An Int32 variant selects by index instead of by name.
  EXPECT_TRUE(ap.SetSource(qxaWIA, qx::Variant::Int32(1)));
  EXPECT_EQ(ap.SelectedSource().Name, kFeeder);
  EXPECT_TRUE(ap.SetSourceByStr(kCamera + "||2||WIA||CAM"));
  EXPECT_EQ(Wia().ConnectedDeviceIndex(), 2);
  EXPECT_TRUE(ap.SetSource(qxaWIA, qx::Variant::Int32(-1)));  // the default: device 0
  EXPECT_EQ(ap.SelectedSource().Name, kFlatbed);
  EXPECT_FALSE(ap.SetSource(qxaWIA, qx::Variant::Int32(3)));
  EXPECT_EQ(ap.SelectedSource().Name, kFlatbed) << "an index outside the list selects nothing";

  // A name in capitals still finds the feeder's record, whose raw string carries index 1.
  EXPECT_EQ(RawDeviceStr(ap.FindSourceByName("QUORVEX VIRTUAL WIA FEEDER DUPLEX")), kFeeder + "||1||WIA||SCN");
}

TEST_F(WiaTest, RefreshOfTheUnifiedLayerReadsAnExistingWiaObjectAgain) {
  TQXAcquireParams& ap = Mio().AcquireParams();
  TQXStrings list;
  ap.FillListWithSources(list, {qxaWIA}, false);  // fetches the WIA object
  ASSERT_EQ(list.Count(), 3);
  // Replaces the service's devices with a single camera, while the WIA object keeps the list it
  // has already read.
  qx::sim::InstallWiaDevices({qx::sim::MakeWiaCameraProfile("Pocket Camera")});
  ap.FillListWithSources(list, {qxaWIA}, false);
  EXPECT_EQ(list.Count(), 3);  // kept until refreshed
  // Refresh makes the WIA object read the devices again, so the next listing holds only the new
  // camera.
  ap.Refresh({qxaWIA});
  ap.FillListWithSources(list, {qxaWIA}, false);
  // The lone camera takes index 0 and the kind CAM from its camera profile.
  EXPECT_EQ(Lines(list), std::vector<std::string>{"Pocket Camera||0||WIA||CAM"});
}

TEST_F(WiaTest, CommonSettingsReachTheScannerProperties) {
  TQXAcquireParams& ap = Mio().AcquireParams();
  ASSERT_TRUE(ap.SetSource(qxaWIA, qx::Variant(kFlatbed)));
  // The flatbed's starting values read through the common layer: 150 dpi, 24-bit full colour, an
  // 8.5 by 11.7 bed, threshold 128 and no duplex.
  EXPECT_EQ(ap.XResolution(), 150);
  EXPECT_EQ(ap.BitDepth(), 24);
  EXPECT_EQ(ap.PixelType(), qxapFullColor);
  EXPECT_DOUBLE_EQ(ap.PhysicalWidth(), 8.5);
  EXPECT_DOUBLE_EQ(ap.PhysicalHeight(), 11.7);
  EXPECT_EQ(ap.Threshold(), 128);
  EXPECT_FALSE(ap.DuplexSupported());

  ap.SetXResolution(300);
  ap.SetYResolution(300);
  ap.SetBrightness(250);
  ap.SetContrast(-100);
  // Choosing 8-bit grayscale also moves BitDepth to 8 and the item's current intent to the
  // grayscale intent, as checked below.
  ap.SetPixelType(qxap8BitGrayScale);
  ap.SetOrientation(qxaoLandscape);
  ap.SetAcquireFrameLeft(1.0);
  EXPECT_EQ(ap.XResolution(), 300);
  EXPECT_EQ(ap.Brightness(), 250);
  EXPECT_EQ(ap.Contrast(), -100);
  EXPECT_EQ(ap.PixelType(), qxap8BitGrayScale);
  EXPECT_EQ(ap.BitDepth(), 8);
  EXPECT_EQ(ap.Orientation(), qxaoLandscape);
  EXPECT_DOUBLE_EQ(ap.AcquireFrameLeft(), 1.0);
  // Reads the intent back from the device item itself, so the test sees the setting where the
  // device holds it.
  EXPECT_EQ(Wia().GetItemProperty(WIA_IPS_CUR_INTENT), qx::Variant::Int32(WIA_INTENT_IMAGE_TYPE_GRAYSCALE));
}

TEST_F(WiaTest, FeederSettingsReachTheDocumentHandlingProperties) {
  TQXAcquireParams& ap = Mio().AcquireParams();
  ASSERT_TRUE(ap.SetSource(qxaWIA, qx::Variant(kFeeder)));
  // The feeder profile reports duplex, paper detection and loaded sheets, but feeding is off until
  // it is enabled.
  EXPECT_TRUE(ap.DuplexSupported());
  EXPECT_TRUE(ap.PaperDetectable());
  EXPECT_TRUE(ap.FeederLoaded());
  EXPECT_FALSE(ap.FeederEnabled());
  ap.SetFeederEnabled(true);
  ap.SetDuplexEnabled(true);
  EXPECT_TRUE(ap.FeederEnabled());
  EXPECT_TRUE(ap.DuplexEnabled());
  // Both switches end up in the one document handling select property, as the bitwise OR of the
  // two flags.
  EXPECT_EQ(Wia().GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT), qx::Variant::Int32(FEEDER | DUPLEX));

  // An empty feeder, and one that reports a jam through a lie of its status.
  qx::sim::WiaDeviceProfile empty = qx::sim::MakeWiaFeederProfile("Empty Feeder", true);
  // With zero sheets in the tray, FeederLoaded below reports false.
  empty.feederSheets = 0;
  qx::sim::InstallWiaDevices({empty});
  // The WIA object is refreshed so that it reads the newly installed device before the selection
  // by name.
  Wia().Refresh();
  ASSERT_TRUE(ap.SetSource(qxaWIA, qx::Variant("Empty Feeder")));
  EXPECT_FALSE(ap.FeederLoaded());
  qx::sim::InstallWiaDevices({qx::sim::MakeWiaFeederProfile("Jammed Feeder", true)});
  Wia().Refresh();
  ASSERT_TRUE(ap.SetSource(qxaWIA, qx::Variant("Jammed Feeder")));
  EXPECT_TRUE(ap.FeederLoaded());
  // The rule makes ReadMultiple report PAPER_JAM as the document handling status. FeederLoaded
  // then turns false, although the device still holds sheets.
  qx::sim::FaultRule jam;
  jam.operation = "IWiaPropertyStorage::ReadMultiple";
  jam.key = WIA_DPS_DOCUMENT_HANDLING_STATUS;
  jam.action = qx::sim::FaultAction::Lie;
  jam.lie = "value=" + std::to_string(PAPER_JAM);
  AddRule(jam);
  EXPECT_FALSE(ap.FeederLoaded());
}
