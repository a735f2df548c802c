// The source list, source selection and the capability cache of the TWAIN
// parameters, against the DSM and its virtual sources.
#include <gtest/gtest.h>

#include "acquire/quorvexio.h"
#include "platform/globalmem.h"
#include "twain/capabilities.h"
#include "twain/session.h"
#include "twaintestsupport.h"

namespace {

using namespace twaintest;
using qx::sim::TwainSourceProfile;

class SourceList : public DsmTest {
 protected:
  TQXTwainParams& tp() { return io_.TwainParams(); }
  // Counts the MSG_OPENDS calls the DSM saw for one source; the capability tests use it to tell
  // whether a step opened the source to read capabilities or was answered from the cache.
  int Opens(const std::string& source) { return Calls(source, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS); }
  TQuorvexMIO io_;
};

// Replaces the simulated DSM's sources with flatbed profiles, in the order given, and passes
// defaultSource to the simulator as the source it should report as the default.
void InstallFlatbeds(std::initializer_list<const char*> names, const std::string& defaultSource = "") {
  std::vector<TwainSourceProfile> profiles;
  for (const char* n : names) profiles.push_back(qx::sim::MakeFlatbedProfile(n));
  qx::sim::InstallTwainProfiles(profiles, defaultSource);
}

// ---------------------------------------------------------------------------
// Source list
// ---------------------------------------------------------------------------
TEST_F(SourceList, IsReadOnceInDsmOrder) {
  // The list is not read when the parameters are built; the first SourceCount call reads it and
  // marks it valid.
  EXPECT_FALSE(tp().SourceListValid());
  EXPECT_EQ(tp().SourceCount(), 2);
  EXPECT_TRUE(tp().SourceListValid());
  EXPECT_EQ(tp().SourceName(0), kFlatbed);
  EXPECT_EQ(tp().SourceName(1), kFeeder);
  // Indexes past either end of the list give an empty name.
  EXPECT_EQ(tp().SourceName(2), "");
  EXPECT_EQ(tp().SourceName(-1), "");
  EXPECT_EQ(tp().SourceListData()[1].ProtocolMajor, TWON_PROTOCOLMAJOR);
  // A second count is answered from the list already read, so the DSM still sees only one
  // MSG_GETFIRST.
  tp().SourceCount();
  EXPECT_EQ(Calls("", DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST), 1);
  EXPECT_EQ(tp().LastError, 0);
  // The operation guard taken for the enumeration has been released again.
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

TEST_F(SourceList, DsmThatNeverEndsItsListIsStopped) {
  // Every MSG_GETNEXT answers success with an empty identity.
  FailTriplet("", DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, TWRC_SUCCESS, TWCC_SUCCESS);
  // The stuck enumeration is cut off after one MSG_GETFIRST and 1023 MSG_GETNEXT calls, 1024 reads
  // in all. The count stays 1, so the empty identities are not added to the list.
  EXPECT_EQ(tp().SourceCount(), 1);
  EXPECT_TRUE(tp().SourceListValid());
  EXPECT_EQ(Calls("", DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT), 1023);
}

TEST_F(SourceList, FailingEnumerationKeepsWhatWasRead) {
  // A failing MSG_GETNEXT ends the read, but the one source from MSG_GETFIRST is kept and the list
  // is still marked valid.
  FailTriplet("", DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT);
  EXPECT_EQ(tp().SourceCount(), 1);
  EXPECT_TRUE(tp().SourceListValid());
  EXPECT_EQ(tp().SourceName(0), kFlatbed);
}

TEST_F(SourceList, EnumerationThatReadsNothingIsTriedAgain) {
  // Only the first MSG_GETFIRST fails. That read yields no sources and leaves the list invalid, so
  // the next SourceCount enumerates again and finds both sources, with 2 MSG_GETFIRST calls in
  // all.
  FailTriplet("", DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, TWRC_FAILURE, TWCC_BUMMER, 0, 1);
  EXPECT_EQ(tp().SourceCount(), 0);
  EXPECT_FALSE(tp().SourceListValid());
  EXPECT_EQ(tp().SourceCount(), 2);
  EXPECT_EQ(Calls("", DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST), 2);
}

TEST_F(SourceList, NoSourcesInstalled) {
  // With an empty list there is no default index, and no name can be matched, not even by prefix.
  qx::sim::InstallTwainProfiles({});
  EXPECT_EQ(tp().SourceCount(), 0);
  EXPECT_TRUE(tp().SourceListValid());
  EXPECT_EQ(tp().GetDefaultSource(), -1);
  EXPECT_FALSE(tp().SelectSourceByName(kFlatbed));
}

// ---------------------------------------------------------------------------
// Default source and names
// ---------------------------------------------------------------------------
TEST_F(SourceList, DefaultSourceIsFoundInTheList) {
  InstallFlatbeds({"Flatbed 200", "Flatbed 200 Pro"}, "Flatbed 200 Pro");
  // "Flatbed 200 Pro" is the DSM's default, and it sits at index 1.
  EXPECT_EQ(tp().GetDefaultSource(), 1);
  EXPECT_EQ(tp().SelectedSource(), 0);  // asking does not select
  // A DSM without a default answer: the first source.
  FailTriplet("", DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT);
  // If MSG_GETDEFAULT fails, the first entry, index 0, is used.
  EXPECT_EQ(tp().GetDefaultSource(), 0);
}

struct NameCase {
  const char* request;
  bool found;
  int index;
};

TEST_F(SourceList, SelectsByExactTrimmedNameThenByLongestPrefix) {
  InstallFlatbeds({"Flatbed 200", "Flatbed 200 Pro", " Padded\t"});
  const NameCase cases[] = {
      {"flatbed 200", true, 0},             // exact, case ignored
      {"FLATBED 200 PRO", true, 1},         // exact beats the shorter prefix
      {"padded", true, 2},                  // the list's names are trimmed
      {"FLATBED", true, 0},                 // prefix of both: the first wins
      {"Flatbed 200 Pro Driver", true, 1},  // 15 characters beat 11
      {"Flatbed 2000", true, 0},            // common prefix "Flatbed 200"
      {"", false, -1},
      {"Scanner", false, -1},
      {" flatbed 200", false, -1},          // the request is not trimmed
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.request);
    tp().SetCapabilitiesValid(true);
    // The selection is saved first so that a failed request can be checked to leave it as it was.
    const int32_t before = tp().SelectedSource();
    EXPECT_EQ(tp().SelectSourceByName(c.request), c.found);
    // A match selects the matched index. A miss returns false and keeps the earlier selection.
    EXPECT_EQ(tp().SelectedSource(), c.found ? c.index : before);
  }
}

TEST_F(SourceList, NameToIndexIgnoresCaseButNotBlanks) {
  InstallFlatbeds({"Flatbed 200", "Flatbed 200 Pro"});
  // Only a whole name matches here, with case ignored; unlike SelectSourceByName, neither prefixes
  // nor untrimmed requests match.
  EXPECT_EQ(tp().SourceNameToIndex("FLATBED 200"), 0);
  EXPECT_EQ(tp().SourceNameToIndex("flatbed 200 pro"), 1);
  EXPECT_EQ(tp().SourceNameToIndex(" Flatbed 200"), -1);
  EXPECT_EQ(tp().SourceNameToIndex("Flatbed"), -1);
  // Looking up an index does not change the selection.
  EXPECT_EQ(tp().SelectedSource(), 0);
}

// ---------------------------------------------------------------------------
// Selection
// ---------------------------------------------------------------------------
TEST_F(SourceList, SelectingAnotherSourceReadsItsCapabilitiesAtOnce) {
  // The acquire API is set to WIA first so the test can see that selecting a TWAIN source switches
  // it back to TWAIN.
  io_.AcquireParams().SetSelectedSourceApi(qxaWIA);
  tp().SetSelectedSource(1);
  EXPECT_EQ(io_.AcquireParams().SelectedSourceApi(), qxaTwain);
  // Moving to index 1 opens the feeder once to fill the capability cache, which the next checks
  // read.
  EXPECT_EQ(Opens(kFeeder), 1);
  EXPECT_TRUE(tp().CapabilitiesValid());
  EXPECT_TRUE(tp().Caps().fFeederLoaded);
  EXPECT_TRUE(tp().Caps().fDuplexSupported);

  // The same index again: no reading, but TWAIN becomes the selected API.
  io_.AcquireParams().SetSelectedSourceApi(qxaWIA);
  tp().SetSelectedSource(1);
  EXPECT_EQ(io_.AcquireParams().SelectedSourceApi(), qxaTwain);
  // Choosing the index already selected opens nothing, so the count stays at 1.
  EXPECT_EQ(Opens(kFeeder), 1);

  // Selecting by the name of the selected source re-reads nothing either.
  io_.AcquireParams().SetSelectedSourceApi(qxaWIA);
  EXPECT_TRUE(tp().SelectSourceByName(kFeeder));
  EXPECT_EQ(io_.AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_EQ(Opens(kFeeder), 1);
  EXPECT_TRUE(tp().SelectSourceByName(kFlatbed));
  // A different name is a real switch, so the flatbed is opened once to read its capabilities.
  EXPECT_EQ(Opens(kFlatbed), 1);
}

// ---------------------------------------------------------------------------
// Capability cache
// ---------------------------------------------------------------------------
TEST_F(SourceList, FirstCapabilityReadOpensTheSourceOnceAndTheSecondNotAtAll) {
  EXPECT_FALSE(tp().CapabilitiesValid());
  // The tolerance of 1/65536 is one step of the 16-bit fraction in a TW_FIX32 value.
  EXPECT_NEAR(tp().Gamma(), 2.2, 1.0 / 65536);
  EXPECT_TRUE(tp().CapabilitiesValid());
  EXPECT_EQ(Opens(kFlatbed), 1);
  EXPECT_EQ(tp().PhysicalWidth(), 8.5);
  EXPECT_EQ(tp().XResolution().CurrentValue(), 150);
  EXPECT_EQ(tp().XResolution().Count(), 7);
  EXPECT_TRUE(tp().DeviceOnline());
  EXPECT_EQ(tp().Filter(), qxtwNone);
  EXPECT_EQ(tp().AcceptedImages(), -1);
  // All the getters after Gamma were answered from the cache filled by that one open.
  EXPECT_EQ(Opens(kFlatbed), 1);
  // Transfer switches never touch the device.
  tp().BufferedTransfer();
  tp().FileTransfer();
  tp().UndefinedImageSize();
  EXPECT_EQ(Opens(kFlatbed), 1);
  // A read leaves nothing marked as requested.
  for (const TQXListChanges* set : {&tp().XResolution().Changed, &tp().PixelType().Changed,
                                    &tp().Orientation().Changed, &tp().XScaling().Changed})
    EXPECT_TRUE(set->Empty());
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

TEST_F(SourceList, CapabilitiesTheSourceLacksTakeTheirNeutralValues) {
  qx::sim::UpdateTwainProfile(kFlatbed, [](TwainSourceProfile& p) {
    for (TW_UINT16 cap : {ICAP_GAMMA, ICAP_XSCALING, ICAP_ORIENTATION, CAP_INDICATORS, CAP_XFERCOUNT, ICAP_FILTER,
                          ICAP_HIGHLIGHT, ICAP_AUTODISCARDBLANKPAGES, ICAP_CONTRAST})
      p.RemoveCap(cap);
  });
  // Values stored before the fill are overwritten by it.
  TQXTWSourceCaps& c = tp().Caps();
  // These values are stored before any read, so the fill that the first getter starts writes over
  // them.
  c.fGamma = 5;
  c.fIndicators = false;
  c.fAcceptedImages = 9;
  c.fHighlight = 9;
  c.fAutoDiscardBlankPages = 9;
  c.fFilter = qxtwRed;
  c.fContrast.SetCurrentValue(3);
  // This AutoScan request comes before the fill too, and the fill turns it back to false.
  tp().SetAutoScan(true);

  EXPECT_EQ(tp().Gamma(), 2.2);
  EXPECT_EQ(tp().XScaling().Count(), 1);
  EXPECT_EQ(tp().XScaling().Item(0), 1.0);
  EXPECT_TRUE(tp().XScaling().Changed.Empty());
  EXPECT_EQ(tp().Orientation().Count(), 1);
  EXPECT_EQ(tp().Orientation().Item(0), TWOR_ROT0);
  EXPECT_TRUE(tp().ProgressIndicators());
  // For capabilities the source does not have, the fill stores neutral values: gamma 2.2, one
  // scaling of 1.0, one orientation of ROT0, indicators on, -2 accepted images, -1.0 highlight, -2
  // for blank-page discarding, an undefined filter and an empty contrast list.
  EXPECT_EQ(tp().AcceptedImages(), -2);
  EXPECT_EQ(tp().Highlight(), -1.0);
  EXPECT_EQ(tp().AutoDiscardBlankPages(), -2);
  EXPECT_EQ(tp().Filter(), qxtwUndefined);
  EXPECT_EQ(tp().Contrast().Count(), 0);
  EXPECT_EQ(tp().Contrast().CurrentValue(), 0);
  EXPECT_FALSE(tp().AutoScan());
  EXPECT_FALSE(tp().FeederEnabled());  // a flatbed has no feeder switch

  // Values written after the fill stay.
  tp().SetAutoScan(true);
  EXPECT_TRUE(tp().AutoScan());
}

TEST_F(SourceList, SourceThatCannotBeOpenedKeepsTheCacheAndMarksItValid) {
  FailTriplet(kFlatbed, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS);
  tp().Caps().fGamma = 1.5;
  // When the source cannot be opened, the read fails but the cache is still marked valid. Later
  // getters therefore return the stored 1.5 without trying the source again, and LastError keeps
  // the DSM's return code.
  EXPECT_FALSE(tp().GetFromScanner());
  EXPECT_TRUE(tp().CapabilitiesValid());
  EXPECT_EQ(tp().Gamma(), 1.5);
  EXPECT_EQ(tp().LastError, TWRC_FAILURE);
}

TEST_F(SourceList, LengthsAreReadInInches) {
  // The source reports its lengths in centimeters. The test expects them in inches, 8.5 by 11.69,
  // within one TW_FIX32 step.
  qx::sim::UpdateTwainProfile(kFlatbed, [](TwainSourceProfile& p) { p.FindCap(ICAP_UNITS)->defaultValue = TWUN_CENTIMETERS; });
  EXPECT_TRUE(tp().GetFromScanner());
  EXPECT_NEAR(tp().PhysicalWidth(), 8.5, 1.0 / 65536);
  EXPECT_NEAR(tp().PhysicalHeight(), 11.69, 1.0 / 65536);
}

TEST_F(SourceList, CompatibilityModeReadsOnlyTheResolutionsAndForcesFiles) {
  tp().SetCompatibilityMode(true);
  tp().Caps().fGamma = 1.5;
  // In compatibility mode only two capabilities are read with MSG_GET and none are set. File
  // transfer is forced on, and gamma keeps the 1.5 stored before the read.
  EXPECT_TRUE(tp().GetFromScanner());
  EXPECT_TRUE(tp().FileTransfer());
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_CAPABILITY, MSG_GET), 2);
  EXPECT_EQ(Calls(kFlatbed, DG_CONTROL, DAT_CAPABILITY, MSG_SET), 0);
  EXPECT_EQ(tp().XResolution().CurrentValue(), 150);
  EXPECT_EQ(tp().Gamma(), 1.5);
}

TEST_F(SourceList, UpdateSendsTheRequestsThenReadsBackAndKeepsThemRequested) {
  ASSERT_TRUE(tp().GetFromScanner());
  tp().XResolution().SetCurrentValue(300);
  tp().SetAcquireFrameEnabled(true);
  tp().SetAcquireFrameRight(4);
  tp().SetAcquireFrameBottom(5);
  // Update opens the source a second time, sends the requested resolution and frame, and then
  // reads them back.
  tp().Update();
  EXPECT_EQ(Opens(kFlatbed), 2);
  EXPECT_EQ(tp().XResolution().CurrentValue(), 300);
  // After Update the resolution is still marked as requested, so a later Update sends it again.
  EXPECT_TRUE(tp().XResolution().Changed.Contains(qxlCurrentValue));
  EXPECT_EQ(tp().AcquireFrameRight(), 4);
  EXPECT_EQ(tp().AcquireFrameBottom(), 5);
  // A plain read forgets the requests.
  EXPECT_TRUE(tp().GetFromScanner());
  EXPECT_TRUE(tp().XResolution().Changed.Empty());
  // The simulated source starts each session from its defaults, so once the request is forgotten
  // the resolution reads back as 150.
  EXPECT_EQ(tp().XResolution().CurrentValue(), 150);  // a new session starts from the defaults
}

TEST_F(SourceList, CapabilitySupportIsAskedOfTheSelectedSource) {
  // The global block count is saved to check that the support queries leave no global memory
  // blocks allocated.
  const size_t blocks = qx::GlobalBlockCount();
  EXPECT_TRUE(tp().IsCapabilitySupported(ICAP_XRESOLUTION));
  EXPECT_FALSE(tp().IsCapabilitySupported(CAP_FEEDERENABLED));
  tp().SetCapabilitiesValid(true);
  tp().SetSelectedSource(1);
  // After the switch to index 1, the question goes to the feeder, which has CAP_FEEDERENABLED
  // where the flatbed lacks it.
  EXPECT_TRUE(tp().IsCapabilitySupported(CAP_FEEDERENABLED));
  EXPECT_EQ(qx::GlobalBlockCount(), blocks);
  EXPECT_FALSE(QXTW_IsInsideTwain());
}

TEST_F(SourceList, OperationsAreRefusedInsideAnotherTwainOperation) {
  // Holding the guard stands for another TWAIN operation already running.
  TQXTwainOperationGuard running;
  ASSERT_TRUE(running.Acquired());
  // Each call is refused before it reaches the DSM: the count is 0, the read fails, the cache is
  // still marked valid, no triplet is sent, and the guard stays held.
  EXPECT_EQ(tp().SourceCount(), 0);
  EXPECT_FALSE(tp().GetFromScanner());
  EXPECT_TRUE(tp().CapabilitiesValid());
  EXPECT_FALSE(tp().IsCapabilitySupported(ICAP_XRESOLUTION));
  EXPECT_EQ(qx::sim::TwainCallCount(""), 0);
  EXPECT_TRUE(QXTW_IsInsideTwain());
}

TEST_F(SourceList, ActiveWindowComesBackAfterAnOperation) {
  const qx::HWND form = qx::CreateWindowEx("STATIC", "form", qx::WS_VISIBLE);
  qx::SetActiveWindow(form);
  tp().GetFromScanner();
  // The window that was active before the operation is active and enabled again afterwards.
  EXPECT_EQ(qx::GetActiveWindow(), form);
  EXPECT_TRUE(qx::IsWindowEnabled(form));
  qx::DestroyWindow(form);
}

TEST_F(SourceList, ResourcesAreParkedBetweenOperationsAndFreedWithTheParameters) {
  LogCapture log;
  qx::HWND proxy = nullptr;
  {
    TQuorvexMIO io;
    io.TwainParams().SourceCount();
    io.TwainParams().GetFromScanner();
    proxy = io.TwainParams().TwainShared.hproxy;
    EXPECT_TRUE(qx::IsWindow(proxy));
    // The second operation finds the source manager still loaded. Between operations the manager
    // and proxy window stay parked, and they are released only when the parameters are destroyed.
    EXPECT_EQ(log.Count("QXTW_LoadSourceManager : Load OK"), 1);
    EXPECT_EQ(log.Count("QXTW_LoadSourceManager : already loaded"), 1);
  }
  EXPECT_FALSE(qx::IsWindow(proxy));
  EXPECT_TRUE(log.Has("QXTW_UnloadSourceManager : Unload OK"));
}

}  // namespace
