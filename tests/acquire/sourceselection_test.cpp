// Selecting sources through the DSM loaded from disk and its virtual
// sources: indexes outside the source list, and the raw device strings that
// listings hand out for sources with awkward names.
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <vector>

#include "dsmsupport.h"

namespace {

using namespace dsmtest;

class SourceSelection : public DsmAcquireTest {
 protected:
  void TearDown() override {
    mio.TwainParams().FreeResources();
    DsmAcquireTest::TearDown();
  }
  TQXAcquireParams& ap() { return mio.AcquireParams(); }
  TQuorvexMIO mio;
};

TEST_F(SourceSelection, TwainIndexOutsideTheListSelectsNothing) {
  ASSERT_EQ(mio.TwainParams().SourceCount(), 2);
  ASSERT_TRUE(ap().SetSource(qxaTwain, qx::Variant::Int32(1)));  // the feeder
  for (int32_t index : {2, 99, INT32_MAX}) {
    ap().SetSelectedSourceApi(qxaNone);
    EXPECT_FALSE(ap().SetSource(qxaTwain, qx::Variant::Int32(index))) << index;
    EXPECT_EQ(mio.TwainParams().SelectedSource(), 1) << index;
    // A failed selection still switches the API, to the source that stays.
    EXPECT_EQ(RawDeviceStr(ap().SelectedSource()), std::string(kFeeder) + "||1||TWN||---") << index;
  }
  for (const char* s : {"x||5||TWN||SCN", "x||2||twn||scn"}) {
    EXPECT_FALSE(ap().SetSourceByStr(s)) << s;
    EXPECT_EQ(mio.TwainParams().SelectedSource(), 1) << s;
  }
  // The acquisition still goes to the feeder, not to the DSM's default
  // source (the flatbed, one page).
  mio.TwainParams().SetVisibleDialog(false);
  ASSERT_TRUE(mio.Acquire(true));
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), kSheets);
}

TEST_F(SourceSelection, ListingOfEveryApiSortsAccentedNamesAmongTheirLetters) {
  qx::sim::InstallTwainProfiles({SmallFlatbed("Zeta Scan"), SmallFlatbed("épson Photo"), SmallFlatbed("Épson Scan"),
                                 SmallFlatbed("alpha Scan")});
  qx::sim::SetWpdVolumeRoots(std::vector<std::string>{});  // no mounted card
  TQXStringList list;
  ap().FillListWithSources(list, {}, false);
  // The WIA and portable-device services' virtual devices sort among them.
  const std::vector<std::string> expected = {"alpha Scan||3||TWN||SCN",
                                             "épson Photo||1||TWN||---",
                                             "Épson Scan||2||TWN||SCN",
                                             "Quorvex Virtual Camera||0||DCM||DEV",
                                             "Quorvex Virtual Phone Internal storage||1||DCM||DEV",
                                             "Quorvex Virtual Phone SD card||2||DCM||DEV",
                                             "Quorvex Virtual WIA Camera||2||WIA||CAM",
                                             "Quorvex Virtual WIA Feeder Duplex||1||WIA||SCN",
                                             "Quorvex Virtual WIA Flatbed||0||WIA||SCN",
                                             "Zeta Scan||0||TWN||SCN"};
  EXPECT_EQ(list.Items(), expected);
}

// Names that hold the separator, end in '|' or look like a raw device
// string themselves, next to plain ones.
class AwkwardNames : public SourceSelection {
 protected:
  static constexpr const char* kNames[] = {
      "Dual||Pipe Scan",  "Trailing Pipe|", "|",        "||",         "Ends In Pipes||",
      "A||0||TWN||SCN",   "Scan||7",        "|||x|||",  "Plain Scanner",
  };
  void SetUp() override {
    DsmAcquireTest::SetUp();
    std::vector<qx::sim::TwainSourceProfile> profiles;
    for (const char* n : kNames) profiles.push_back(SmallFlatbed(n));
    // The feeder's name ends in '|': an acquisition from it shows that the
    // selection reached the right device.
    profiles.push_back(SmallFeeder("Feeder ||| Tray|"));
    qx::sim::InstallTwainProfiles(profiles, kNames[0]);
  }
};

TEST_F(AwkwardNames, EveryListedStringSelectsItsOwnSource) {
  const int32_t count = mio.TwainParams().SourceCount();
  ASSERT_EQ(count, static_cast<int32_t>(std::size(kNames)) + 1);
  // The TWAIN listing keeps the source order; the listing of every API is
  // sorted. Either way each string names its own source.
  for (TQXAcquireApis apis : {TQXAcquireApis{qxaTwain}, TQXAcquireApis{}}) {
    TQXStringList list;
    ap().FillListWithSources(list, apis, false);
    std::vector<std::string> twainRows;  // the listing of every API holds WIA devices too
    for (const std::string& s : list.Items())
      if (ParseRawDeviceStr(s).Api == qxaTwain) twainRows.push_back(s);
    ASSERT_EQ(static_cast<int32_t>(twainRows.size()), count);
    for (const std::string& s : twainRows) {
      const TQXAcquireSource parsed = ParseRawDeviceStr(s);
      EXPECT_EQ(parsed.Name, mio.TwainParams().SourceName(parsed.Location)) << s;
      ap().SetSelectedSourceApi(qxaNone);
      EXPECT_TRUE(ap().SetSourceByStr(s)) << s;
      EXPECT_EQ(mio.TwainParams().SelectedSource(), parsed.Location) << s;
      EXPECT_EQ(RawDeviceStr(ap().SelectedSource()), s);
    }
  }
}

TEST_F(AwkwardNames, SelectedByItsStringTheFeederDeliversItsPages) {
  TQXListItems items;
  ap().FillListWithSources(items, {qxaTwain}, false);
  const std::string feeder = "Feeder ||| Tray|||" + std::to_string(std::size(kNames)) + "||TWN||---";
  ASSERT_EQ(items.IndexOf(feeder), items.Count() - 1);
  ASSERT_TRUE(ap().SetSourceByStr(feeder));
  mio.TwainParams().SetVisibleDialog(false);
  ASSERT_TRUE(mio.Acquire(true));
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), kSheets);
}

}  // namespace
