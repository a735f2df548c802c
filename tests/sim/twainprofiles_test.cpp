/*
 * Tests the registry of virtual TWAIN sources: the profile list and default source, the fault
 * lists each profile carries, call counting per triplet and the journal of settings. A profile's
 * failTriplets and throwOnce are stored as rules in the same fault store that WIA-style devices
 * use. So TwainBeforeCall and Decide consume the same rules and write the same counts and journal.
 * The DSM has rules of its own under a separate device name.
 */
#include <gtest/gtest.h>

#include "devices/sim/faults.h"
#include "devices/sim/twainprofiles.h"
#include "tests/support/support.h"

namespace {

using namespace qx::sim;

class TwainRegistry : public qx::test::ProcessStateTest {};

TEST_F(TwainRegistry, DefaultSetHasFlatbedAndDuplexFeeder) {
  const auto profiles = TwainProfiles();
  // The default registry holds two profiles, and the flatbed is the default source.
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(DefaultTwainSource(), kVirtualFlatbedName);
  const auto feeder = FindTwainProfile(kVirtualFeederName);
  ASSERT_TRUE(feeder);
  EXPECT_TRUE(feeder->feeder && feeder->duplex);
  EXPECT_TRUE(feeder->FindCap(CAP_DUPLEXENABLED));
  EXPECT_FALSE(FindTwainProfile(kVirtualFlatbedName)->FindCap(CAP_FEEDERENABLED));
}

TEST_F(TwainRegistry, InstallAddRemoveAndDefault) {
  // The named default is not among the profiles, so the first installed one, A, becomes the
  // default.
  InstallTwainProfiles({MakeFlatbedProfile("A"), MakeFlatbedProfile("B")}, "missing");
  EXPECT_EQ(DefaultTwainSource(), "A");
  EXPECT_TRUE(SetDefaultTwainSource("B"));
  EXPECT_FALSE(SetDefaultTwainSource("C"));
  auto b = MakeFeederProfile("B", false);
  // A profile with an existing name replaces that entry at its index, so the list stays at two
  // with B's feeder flag now set.
  AddTwainProfile(b);  // replaces in place
  ASSERT_EQ(TwainProfiles().size(), 2u);
  EXPECT_TRUE(TwainProfiles()[1].feeder);
  EXPECT_TRUE(RemoveTwainProfile("B"));
  // Removing the default source falls back to the remaining profile, A.
  EXPECT_EQ(DefaultTwainSource(), "A");
  EXPECT_FALSE(RemoveTwainProfile("B"));
  EXPECT_TRUE(UpdateTwainProfile("A", [](TwainSourceProfile& p) { p.maxConnections = 1; }));
  EXPECT_EQ(FindTwainProfile("A")->maxConnections, 1);
}

TEST_F(TwainRegistry, FaultsAreConsumedAndCallsCounted) {
  const TwainTriplet enable{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS};
  const TwainTriplet get{DG_CONTROL, DAT_CAPABILITY, MSG_GET};
  UpdateTwainProfile(kVirtualFlatbedName, [&](TwainSourceProfile& p) {
    // The values are triplet, return code, condition code and number of uses, with an optional
    // capability after them; times 2 fails only the next two enables.
    p.faults.failTriplets.push_back({enable, TWRC_FAILURE, TWCC_LOWMEMORY, 2});
    // With -1 uses and ICAP_GAMMA, the rule fails gets of that capability on both calls below and
    // leaves other capabilities alone.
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

  // Counts include the calls that faulted: three enables plus three gets make six for the source.
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName, enable), 3);
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName), 6);
  ResetTwainCallCounts();
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName), 0);
}

// The TWAIN sources and a WIA-style device answer from the same rules: one
// API fails a triplet (keyed by capability) and a method (keyed by property
// id), counts both and journals both.
TEST_F(TwainRegistry, SharedRulesFailTwainTripletsAndWiaMethodsAlike) {
  const TwainTriplet set{DG_CONTROL, DAT_CAPABILITY, MSG_SET};
  const char* kReadMultiple = "IWiaPropertyStorage::ReadMultiple";
  constexpr uint32_t kWiaDpsHorizontalResolution = 6147;
  // The TWAIN side is a plain rule whose operation is the triplet's name and whose key is the
  // capability; code and detail come back as returnCode and conditionCode.
  AddFaultRule({.device = kVirtualFlatbedName, .operation = TwainOperation(set), .key = ICAP_XRESOLUTION,
                .code = TWRC_FAILURE, .detail = TWCC_BADVALUE, .times = 1});
  AddFaultRule({.device = "Quorvex Virtual WIA Flatbed", .operation = kReadMultiple,
                .key = kWiaDpsHorizontalResolution, .code = static_cast<int32_t>(0x80070057), .times = 1});

  EXPECT_FALSE(TwainBeforeCall(kVirtualFlatbedName, set, ICAP_YRESOLUTION).fault) << "another capability";
  EXPECT_FALSE(TwainBeforeCall(kVirtualFeederName, set, ICAP_XRESOLUTION).fault) << "another source";
  const auto twain = TwainBeforeCall(kVirtualFlatbedName, set, ICAP_XRESOLUTION);
  ASSERT_TRUE(twain.fault);
  EXPECT_EQ(twain.fault->returnCode, TWRC_FAILURE);
  EXPECT_EQ(twain.fault->conditionCode, TWCC_BADVALUE);
  EXPECT_FALSE(TwainBeforeCall(kVirtualFlatbedName, set, ICAP_XRESOLUTION).fault) << "spent";

  // A FaultDecision tests false when no rule matched, and key 6146 is not the one in the rule.
  EXPECT_FALSE(Decide("Quorvex Virtual WIA Flatbed", kReadMultiple, 6146));
  const FaultDecision wia = Decide("Quorvex Virtual WIA Flatbed", kReadMultiple, kWiaDpsHorizontalResolution);
  ASSERT_TRUE(wia.Is(FaultAction::Fail));
  EXPECT_EQ(wia.rule->code, static_cast<int32_t>(0x80070057));
  // Both times = 1 rules are spent, the WIA one by Decide, so the store is empty.
  EXPECT_TRUE(FaultRules().empty());

  // Both sides count and journal in the same place.
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName, set), 3);
  // TwainCallCount counts the set triplet across all capabilities (Y, then X twice), while
  // CallCount with a key sees only the two XRESOLUTION calls.
  EXPECT_EQ(CallCount(kVirtualFlatbedName, TwainOperation(set), ICAP_XRESOLUTION), 2);
  EXPECT_EQ(CallCount("Quorvex Virtual WIA Flatbed", kReadMultiple), 2);
  RecordTwainSet(kVirtualFlatbedName, {DAT_CAPABILITY, ICAP_XRESOLUTION});
  RecordTwainSet(kVirtualFlatbedName, {DAT_IMAGELAYOUT, kTwainLayoutMark});
  Journal({"Quorvex Virtual WIA Flatbed", "IWiaPropertyStorage::WriteMultiple", kWiaDpsHorizontalResolution, "300"});
  EXPECT_EQ(TwainSetJournal(kVirtualFlatbedName),
            (std::vector<TwainSetRecord>{{DAT_CAPABILITY, ICAP_XRESOLUTION}, {DAT_IMAGELAYOUT, kTwainLayoutMark}}));
  // TwainBeforeCall journals nothing. The two entries come from RecordTwainSet, and the layout
  // record is journaled under the DG_IMAGE group.
  ASSERT_EQ(JournalOf(kVirtualFlatbedName).size(), 2u);
  EXPECT_EQ(JournalOf(kVirtualFlatbedName)[1].operation, "DG_IMAGE/DAT_IMAGELAYOUT/MSG_SET");

  // Resetting the TWAIN counters leaves the other devices' record alone.
  ResetTwainCallCounts();
  EXPECT_EQ(TwainCallCount(kVirtualFlatbedName), 0);
  // The set journal is cleared together with the counters.
  EXPECT_TRUE(TwainSetJournal(kVirtualFlatbedName).empty());
  EXPECT_EQ(CallCount("Quorvex Virtual WIA Flatbed"), 2);
  EXPECT_EQ(JournalOf("Quorvex Virtual WIA Flatbed").size(), 1u);
}

// A profile's fault lists are a view of the shared rules: written through the
// registry they become rules, read back they show what is left of them.
TEST_F(TwainRegistry, ProfileFaultListsShowTheRulesInForce) {
  const TwainTriplet enable{DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS};
  const TwainTriplet info{DG_IMAGE, DAT_IMAGEINFO, MSG_GET};
  UpdateTwainProfile(kVirtualFeederName, [&](TwainSourceProfile& p) {
    p.faults.failTriplets.push_back({enable, TWRC_FAILURE, TWCC_LOWMEMORY, 2});
    p.faults.throwOnce = info;
  });
  ASSERT_EQ(FaultRules().size(), 2u);
  // The throwOnce rule comes first, and the enable rule, named by its triplet, second.
  EXPECT_EQ(FaultRules()[1].operation, "DG_CONTROL/DAT_USERINTERFACE/MSG_ENABLEDS");

  // throwOnce becomes a one-use rule, so only the first call asks the source to throw.
  EXPECT_TRUE(TwainBeforeCall(kVirtualFeederName, info).throwInside);
  EXPECT_FALSE(TwainBeforeCall(kVirtualFeederName, info).throwInside) << "once";
  EXPECT_TRUE(TwainBeforeCall(kVirtualFeederName, enable).fault);
  // Reading the profile back rebuilds its lists from the rules left: the throw is gone and the
  // enable rule has one of its two uses left.
  auto shown = FindTwainProfile(kVirtualFeederName)->faults;
  EXPECT_FALSE(shown.throwOnce);
  ASSERT_EQ(shown.failTriplets.size(), 1u);
  EXPECT_EQ(shown.failTriplets[0].triplet, enable);
  EXPECT_EQ(shown.failTriplets[0].times, 1) << "one use left";

  // Clearing the list through the registry removes the rule.
  UpdateTwainProfile(kVirtualFeederName, [](TwainSourceProfile& p) { p.faults.failTriplets.clear(); });
  EXPECT_TRUE(FaultRules().empty());
  EXPECT_FALSE(TwainBeforeCall(kVirtualFeederName, enable).fault);

  // The DSM's own faults are rules of their own device.
  SetTwainDsmFaults({{{enable, TWRC_FAILURE, TWCC_BUMMER}}, std::nullopt});
  EXPECT_FALSE(TwainBeforeCall(kVirtualFeederName, enable).fault);
  EXPECT_TRUE(TwainBeforeCall("", enable).fault);
  EXPECT_EQ(FaultRules().at(0).device, kTwainDsmDevice);
  EXPECT_EQ(GetTwainDsmFaults().failTriplets.size(), 1u);
  // Resetting the profiles also removes the DSM rule.
  ResetTwainProfiles();
  EXPECT_TRUE(FaultRules().empty());
}

}  // namespace
