#include <gtest/gtest.h>

#include "devices/sim/twainprofiles.h"

namespace {

using namespace qx::sim;

class TwainRegistry : public ::testing::Test {
 protected:
  void SetUp() override { ResetTwainProfiles(); }
  void TearDown() override { ResetTwainProfiles(); }
};

TEST_F(TwainRegistry, DefaultSetHasFlatbedAndDuplexFeeder) {
  const auto profiles = TwainProfiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(DefaultTwainSource(), kVirtualFlatbedName);
  const auto feeder = FindTwainProfile(kVirtualFeederName);
  ASSERT_TRUE(feeder);
  EXPECT_TRUE(feeder->feeder && feeder->duplex);
  EXPECT_TRUE(feeder->FindCap(CAP_DUPLEXENABLED));
  EXPECT_FALSE(FindTwainProfile(kVirtualFlatbedName)->FindCap(CAP_FEEDERENABLED));
}

TEST_F(TwainRegistry, InstallAddRemoveAndDefault) {
  InstallTwainProfiles({MakeFlatbedProfile("A"), MakeFlatbedProfile("B")}, "missing");
  EXPECT_EQ(DefaultTwainSource(), "A");
  EXPECT_TRUE(SetDefaultTwainSource("B"));
  EXPECT_FALSE(SetDefaultTwainSource("C"));
  auto b = MakeFeederProfile("B", false);
  AddTwainProfile(b);  // replaces in place
  ASSERT_EQ(TwainProfiles().size(), 2u);
  EXPECT_TRUE(TwainProfiles()[1].feeder);
  EXPECT_TRUE(RemoveTwainProfile("B"));
  EXPECT_EQ(DefaultTwainSource(), "A");
  EXPECT_FALSE(RemoveTwainProfile("B"));
  EXPECT_TRUE(UpdateTwainProfile("A", [](TwainSourceProfile& p) { p.maxConnections = 1; }));
  EXPECT_EQ(FindTwainProfile("A")->maxConnections, 1);
}

TEST_F(TwainRegistry, FaultsAreConsumedAndCallsCounted) {
  const TwainTriplet enable{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS};
  const TwainTriplet get{DG_CONTROL, DAT_CAPABILITY, MSG_GET};
  UpdateTwainProfile(kVirtualFlatbedName, [&](TwainSourceProfile& p) {
    p.faults.failTriplets.push_back({enable, TWRC_FAILURE, TWCC_LOWMEMORY, 2});
    p.faults.failTriplets.push_back({get, TWRC_FAILURE, TWCC_BADCAP, -1, ICAP_GAMMA});
  });
  auto d = TwainBeforeCall(kVirtualFlatbedName, enable);
  ASSERT_TRUE(d.fault);
  EXPECT_EQ(d.fault->conditionCode, TWCC_LOWMEMORY);
  d = TwainBeforeCall(kVirtualFlatbedName, enable);
  EXPECT_TRUE(d.fault);
  EXPECT_FALSE(TwainBeforeCall(kVirtualFlatbedName, enable).fault);

  EXPECT_FALSE(TwainBeforeCall(kVirtualFlatbedName, get, ICAP_XRESOLUTION).fault);
  EXPECT_TRUE(TwainBeforeCall(kVirtualFlatbedName, get, ICAP_GAMMA).fault);
  EXPECT_TRUE(TwainBeforeCall(kVirtualFlatbedName, get, ICAP_GAMMA).fault);

  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName, enable), 3);
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName), 6);
  ResetTwainCallCounts();
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName), 0);
}

}  // namespace
