// Capability containers read from and written to a virtual source, the
// image layout, and the requested settings sent before enabling.
#include <gtest/gtest.h>

#include "platform/globalmem.h"
#include "twain/capabilities.h"
#include "twain/session.h"
#include "twaintestsupport.h"

namespace {

using namespace twaintest;
using qx::sim::TwainSourceProfile;

// The only source installed, and the name that keys its call counters, fault rules and set
// journal.
constexpr const char* kProbe = "Capability Probe";

// Each test opens one probe source to state 4 with buffered transfer, and TearDown checks that the
// global block count is back where it stood after opening.
class Capabilities : public DsmTest {
 protected:
  // Installs the probe source (a flatbed changed by `edit`) as the only one
  // and opens it.
  void OpenProbe(const std::function<void(TwainSourceProfile&)>& edit = {}) {
    // Starts from the stock flatbed profile, so a test states only the capabilities it changes.
    TwainSourceProfile p = qx::sim::MakeFlatbedProfile(kProbe);
    if (edit) edit(p);
    qx::sim::InstallTwainProfiles({p});
    // The source list is filled after the profile is installed, so that it names the probe.
    params_.FillSourceList();
    params_.SetCapabilitiesValid(true);
    PrepareSession(g_, params_);
    g_.TransferMode = tmBuffered;
    // An ASSERT in a void helper returns only from OpenProbe; the test body still runs, with
    // blocks_ not taken.
    ASSERT_EQ(OpenTo(g_, 4), 4);
    // Taken after opening, so only blocks that the test's own capability calls allocated and did
    // not free show up as a leak.
    blocks_ = qx::GlobalBlockCount();
  }
  void TearDown() override {
    // The leak check runs only while the source is still open, at state 4 or more; a test that
    // closed it, or whose open failed, skips it.
    if (g_.nState >= 4) {
      EXPECT_EQ(qx::GlobalBlockCount(), blocks_) << "containers leaked";
    }
    // Closes the session before the parameters free their resources and before the base fixture
    // tears down.
    CloseAll(g_);
    params_.FreeResources();
    DsmTest::TearDown();
  }
  // Counts every capability MSG_SET the probe received, whatever the capability.
  int Sets() const { return Calls(kProbe, DG_CONTROL, DAT_CAPABILITY, MSG_SET); }
  // A failed read marks the test failed, and the helper returns whatever current value the
  // unfilled list holds.
  double CurrentFix32(TW_UINT16 cap) {
    TQXDoubleList l;
    EXPECT_TRUE(GetFix32asDouble(g_, l, cap));
    return l.CurrentValue();
  }
  int32_t CurrentUInt16(TW_UINT16 cap) {
    TQXIntegerList l;
    EXPECT_TRUE(GetUINT16asInteger(g_, l, cap));
    return l.CurrentValue();
  }

  TQXTwainParams params_{nullptr};
  tgrec g_;
  size_t blocks_ = 0;
};

// Copies the items out so that a whole list compares in one EXPECT_EQ.
std::vector<double> Items(const TQXDoubleList& l) {
  std::vector<double> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Item(i));
  return v;
}

std::vector<int32_t> Items(const TQXIntegerList& l) {
  std::vector<int32_t> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Item(i));
  return v;
}

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------
TEST_F(Capabilities, ListReadersDecodeEveryContainerType) {
  // Each FIX32 container type (enumeration, range, array, one-value), then a UINT16 enumeration
  // and range.
  OpenProbe([](TwainSourceProfile& p) {
    p.SetCap(qx::sim::EnumCap(ICAP_XRESOLUTION, TWTY_FIX32, {100, 200.5, 300}, 200.5));
    p.SetCap(qx::sim::RangeCap(ICAP_CONTRAST, TWTY_FIX32, -100, 100, 0.5, -20.25));
    qx::sim::TwainCapSpec array = qx::sim::EnumCap(ICAP_ROTATION, TWTY_FIX32, {-90, 0, 90}, 0);
    // The array is an enumeration spec with its container switched, so it keeps the item list.
    array.container = TWON_ARRAY;
    p.SetCap(array);
    p.SetCap(qx::sim::OneValueCap(ICAP_THRESHOLD, TWTY_FIX32, 127.5));
    p.SetCap(qx::sim::EnumCap(ICAP_ORIENTATION, TWTY_UINT16, {0, 1, 3}, 1));
    p.SetCap(qx::sim::RangeCap(ICAP_SUPPORTEDSIZES, TWTY_UINT16, 0, 54, 1, 3));
  });

  TQXDoubleList d;
  ASSERT_TRUE(GetFix32asDouble(g_, d, ICAP_XRESOLUTION));
  EXPECT_EQ(Items(d), (std::vector<double>{100, 200.5, 300}));
  EXPECT_EQ(d.CurrentValue(), 200.5);
  // A read marks in Changed what it filled: items and current value here, the range for the range
  // below.
  EXPECT_TRUE(d.Changed.Contains(qxlItems));
  EXPECT_TRUE(d.Changed.Contains(qxlCurrentValue));

  ASSERT_TRUE(GetFix32asDouble(g_, d, ICAP_CONTRAST));
  // A range fills the range fields and leaves no items.
  EXPECT_EQ(d.Count(), 0);
  EXPECT_EQ(d.RangeMin(), -100);
  EXPECT_EQ(d.RangeMax(), 100);
  EXPECT_EQ(d.RangeStep(), 0.5);
  EXPECT_EQ(d.CurrentValue(), -20.25);
  EXPECT_TRUE(d.Changed.Contains(qxlRange));

  ASSERT_TRUE(GetFix32asDouble(g_, d, ICAP_ROTATION));
  EXPECT_EQ(Items(d), (std::vector<double>{-90, 0, 90}));
  EXPECT_EQ(d.CurrentValue(), 0);  // an array names no current value

  ASSERT_TRUE(GetFix32asDouble(g_, d, ICAP_THRESHOLD));
  // A one-value reads as a single item that is also the current value.
  EXPECT_EQ(Items(d), (std::vector<double>{127.5}));
  EXPECT_EQ(d.CurrentValue(), 127.5);

  TQXIntegerList i;
  ASSERT_TRUE(GetUINT16asInteger(g_, i, ICAP_ORIENTATION));
  EXPECT_EQ(Items(i), (std::vector<int32_t>{0, 1, 3}));
  EXPECT_EQ(i.CurrentValue(), 1);
  ASSERT_TRUE(GetUINT16asInteger(g_, i, ICAP_SUPPORTEDSIZES));
  EXPECT_EQ(i.Count(), 0);
  EXPECT_EQ(i.RangeMax(), 54);
  EXPECT_EQ(i.RangeStep(), 1);
  EXPECT_EQ(i.CurrentValue(), 3);
}

TEST_F(Capabilities, UnknownResolutionReadsAsThreeHundred) {
  OpenProbe([](TwainSourceProfile& p) {
    p.SetCap(qx::sim::OneValueCap(ICAP_XRESOLUTION, TWTY_FIX32, -1, true));
    p.SetCap(qx::sim::OneValueCap(ICAP_THRESHOLD, TWTY_FIX32, -1));
  });
  TQXDoubleList x;
  ASSERT_TRUE(GetFix32asDouble(g_, x, ICAP_XRESOLUTION));
  // The -1 of a resolution becomes one item, 300, which is also current; the same -1 for the
  // threshold below is kept as it is.
  EXPECT_EQ(Items(x), (std::vector<double>{300.0}));
  EXPECT_EQ(x.CurrentValue(), 300.0);
  // Only the resolutions get that treatment.
  TQXDoubleList t;
  ASSERT_TRUE(GetFix32asDouble(g_, t, ICAP_THRESHOLD));
  EXPECT_EQ(t.CurrentValue(), -1.0);
}

// On a failed read the list keeps its items and current value, and the reason reaches the
// parameters' LastError and LastErrorStr.
TEST_F(Capabilities, FailedReadLeavesTheListAlone) {
  OpenProbe([](TwainSourceProfile& p) { p.RemoveCap(ICAP_CONTRAST); });
  TQXDoubleList d;
  // An item and current value are set beforehand, so any overwrite would show.
  d.Add(5);
  d.SetCurrentValue(5);
  EXPECT_FALSE(GetFix32asDouble(g_, d, ICAP_CONTRAST));
  EXPECT_EQ(Items(d), (std::vector<double>{5}));
  EXPECT_EQ(d.CurrentValue(), 5);
  EXPECT_EQ(params_.LastError, TWRC_FAILURE);
  EXPECT_EQ(params_.LastErrorStr, "Capability not supported by Source.");
}

TEST_F(Capabilities, OneValueReadersAcceptOnlyOneValueContainers) {
  OpenProbe([](TwainSourceProfile& p) {
    p.SetCap(qx::sim::OneValueCap(ICAP_GAMMA, TWTY_FIX32, 1.75));
    p.SetCap(qx::sim::OneValueCap(ICAP_HIGHLIGHT, TWTY_FIX32, -2.5));
  });
  double gamma = 0, highlight = 0;
  EXPECT_TRUE(GetOneFIX32asDouble(g_, gamma, ICAP_GAMMA));
  EXPECT_EQ(gamma, 1.75);
  EXPECT_TRUE(GetOneFIX32asDouble(g_, highlight, ICAP_HIGHLIGHT));
  EXPECT_EQ(highlight, -2.5);
  bool indicators = false;
  EXPECT_TRUE(GetOneBoolCapability(g_, indicators, CAP_INDICATORS));
  EXPECT_TRUE(indicators);
  int32_t count = 0, discard = 0, filter = -1;
  // The same stored value reads as -1 through the INT16 reader and as 65535 through the UINT16
  // one: the 16 bits are only reinterpreted.
  EXPECT_TRUE(GetOneINT16Capability(g_, count, CAP_XFERCOUNT));
  EXPECT_EQ(count, -1);
  EXPECT_TRUE(GetOneUINT16Capability(g_, count, CAP_XFERCOUNT));
  EXPECT_EQ(count, 65535);
  // The stock flatbed reports -2 for blank-page discard, and its filter is TWFT_NONE.
  EXPECT_TRUE(GetOneINT32Capability(g_, discard, ICAP_AUTODISCARDBLANKPAGES));
  EXPECT_EQ(discard, -2);
  EXPECT_TRUE(GetOneUINT16Capability(g_, filter, ICAP_FILTER));
  EXPECT_EQ(filter, TWFT_NONE);
  // An enumeration is no one-value: the target keeps its value.
  int32_t depth = 42;
  EXPECT_FALSE(GetOneUINT16Capability(g_, depth, ICAP_BITDEPTH));
  EXPECT_EQ(depth, 42);
  double missing = 7;
  // The flatbed offers no lamp state, so the read fails and the target keeps 7.
  EXPECT_FALSE(GetOneFIX32asDouble(g_, missing, ICAP_LAMPSTATE));
  EXPECT_EQ(missing, 7);
}

TEST_F(Capabilities, StringReaderTakesTheTextAfterTheItemType) {
  OpenProbe([](TwainSourceProfile& p) {
    // The spec carries a zero value; the string comes from its text field.
    qx::sim::TwainCapSpec author = qx::sim::OneValueCap(CAP_AUTHOR, TWTY_STR32, 0, true);
    author.text = "Quorvex Labs";
    p.SetCap(author);
  });
  std::string text = "old";
  EXPECT_TRUE(GetStringCapability(g_, text, CAP_AUTHOR));
  EXPECT_EQ(text, "Quorvex Labs");
  // The flatbed has no printer string, so this read fails.
  EXPECT_FALSE(GetStringCapability(g_, text, CAP_PRINTERSTRING));
}

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------
TEST_F(Capabilities, OneValueWritersReachTheSource) {
  OpenProbe();
  // Each writer is checked by reading the capability back, so both the request and the value the
  // source stored are covered.
  EXPECT_TRUE(SetOneDoubleAsFIX32Capability(g_, ICAP_XRESOLUTION, 300));
  EXPECT_EQ(CurrentFix32(ICAP_XRESOLUTION), 300);
  EXPECT_TRUE(SetOneUINT16Capability(g_, TWPT_GRAY, ICAP_PIXELTYPE));
  EXPECT_EQ(CurrentUInt16(ICAP_PIXELTYPE), TWPT_GRAY);
  EXPECT_TRUE(SetOnBoolCapability(g_, true, ICAP_AUTOBRIGHT));
  bool on = false;
  EXPECT_TRUE(GetOneBoolCapability(g_, on, ICAP_AUTOBRIGHT));
  EXPECT_TRUE(on);
  EXPECT_TRUE(SetOneINT16Capability(g_, 3, CAP_XFERCOUNT));
  int32_t count = 0;
  EXPECT_TRUE(GetOneINT16Capability(g_, count, CAP_XFERCOUNT));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(SetOneINT32Capability(g_, 1000, ICAP_AUTODISCARDBLANKPAGES));
  int32_t discard = 0;
  EXPECT_TRUE(GetOneINT32Capability(g_, discard, ICAP_AUTODISCARDBLANKPAGES));
  EXPECT_EQ(discard, 1000);
  // Five writers make five MSG_SET requests; the reads in between add none.
  EXPECT_EQ(Sets(), 5);
}

TEST_F(Capabilities, WritersSendNothingForACapabilityTheSourceLacks) {
  // Nothing is sent for a missing capability; the flatbed also has no feeder switch, so
  // CAP_FEEDERENABLED fails the same way and Sets() stays 0.
  OpenProbe([](TwainSourceProfile& p) { p.RemoveCap(ICAP_CONTRAST); });
  TQXDoubleList contrast;
  contrast.SetCurrentValue(10);
  EXPECT_FALSE(SetDoubleAsFIX32Capability(g_, contrast, ICAP_CONTRAST));
  EXPECT_FALSE(SetOneDoubleAsFIX32Capability(g_, ICAP_CONTRAST, 10));
  EXPECT_FALSE(SetOnBoolCapability(g_, true, CAP_FEEDERENABLED));
  EXPECT_EQ(Sets(), 0);
}

TEST_F(Capabilities, RejectedSetReachesLastError) {
  OpenProbe();
  EXPECT_FALSE(SetOneDoubleAsFIX32Capability(g_, ICAP_PHYSICALWIDTH, 3));  // read only
  EXPECT_EQ(params_.LastError, TWRC_FAILURE);
  EXPECT_EQ(params_.LastErrorStr, "Operation not supported on capability.");
}

TEST_F(Capabilities, ListWithItemsAndCurrentValueSendsTheEnumerationFirst) {
  OpenProbe();
  TQXIntegerList orientation;
  orientation.Add(TWOR_ROT0);
  orientation.Add(TWOR_ROT180);
  orientation.SetCurrentValue(TWOR_ROT180);
  // The first request fails: the outcome is that of the second one, the
  // one-value, so the enumeration went first.
  FailTriplet(kProbe, DG_CONTROL, DAT_CAPABILITY, MSG_SET, TWRC_FAILURE, TWCC_BADVALUE, ICAP_ORIENTATION, 1);
  // With the enumeration refused, the writer still returns true because the one-value after it was
  // accepted; two requests in all.
  EXPECT_TRUE(SetIntegerAsUINT16Capability(g_, orientation, ICAP_ORIENTATION));
  EXPECT_EQ(Sets(), 2);
  // The current value ROT180 comes from the one-value, though the items were not taken.
  EXPECT_EQ(CurrentUInt16(ICAP_ORIENTATION), TWOR_ROT180);

  // Both accepted: the source now offers exactly the items sent.
  EXPECT_TRUE(SetIntegerAsUINT16Capability(g_, orientation, ICAP_ORIENTATION));
  TQXIntegerList back;
  ASSERT_TRUE(GetUINT16asInteger(g_, back, ICAP_ORIENTATION));
  // This time the enumeration is accepted, so the items read back are exactly the two sent.
  EXPECT_EQ(Items(back), (std::vector<int32_t>{TWOR_ROT0, TWOR_ROT180}));
  EXPECT_EQ(back.CurrentValue(), TWOR_ROT180);
}

TEST_F(Capabilities, CurrentValueOutsideTheItemsIsSentWithoutAnIndex) {
  OpenProbe();
  TQXDoubleList res;
  res.Add(100);
  res.Add(200);
  // Changed is cut down to the items alone, so only an enumeration is sent, and 300 is not among
  // its items.
  res.Changed.Clear();
  res.Changed.Include(qxlItems);
  res.SetCurrentValue(300);  // not among the items
  res.Changed.Exclude(qxlCurrentValue);
  // The enumeration carries no valid current index, so the source keeps a
  // value of its own choice among the new items and says so.
  EXPECT_FALSE(SetDoubleAsFIX32Capability(g_, res, ICAP_XRESOLUTION));
  // g_.rc keeps the source's last return code; TWRC_CHECKSTATUS makes the writer return false.
  EXPECT_EQ(g_.rc, TWRC_CHECKSTATUS);
  TQXDoubleList back;
  ASSERT_TRUE(GetFix32asDouble(g_, back, ICAP_XRESOLUTION));
  EXPECT_EQ(Items(back), (std::vector<double>{100, 200}));
  // Without a valid index the source takes the first item, 100.
  EXPECT_EQ(back.CurrentValue(), 100);
}

TEST_F(Capabilities, IntegerListWithOnlyItsRangeChangedSendsNothing) {
  OpenProbe();
  TQXIntegerList sizes;
  sizes.SetRangeMin(1);
  ASSERT_TRUE(sizes.Changed.Contains(qxlRange));
  // A range change on an integer list sends no request, yet the writer returns true.
  EXPECT_TRUE(SetIntegerAsUINT16Capability(g_, sizes, ICAP_SUPPORTEDSIZES));
  EXPECT_EQ(Sets(), 0);
}

TEST_F(Capabilities, DoubleListSendsItsRange) {
  OpenProbe();
  TQXDoubleList contrast;
  contrast.SetRangeMin(-50);
  contrast.SetRangeMax(50);
  contrast.SetRangeStep(1);
  contrast.SetCurrentValue(10);
  // With the current value excluded, the range is the only change; the range request still carries
  // 10 as its current value, as the read-back below shows.
  contrast.Changed.Exclude(qxlCurrentValue);
  EXPECT_TRUE(SetDoubleAsFIX32Capability(g_, contrast, ICAP_CONTRAST));
  EXPECT_EQ(Sets(), 1);
  TQXDoubleList back;
  ASSERT_TRUE(GetFix32asDouble(g_, back, ICAP_CONTRAST));
  EXPECT_EQ(back.RangeMin(), -50);
  EXPECT_EQ(back.RangeMax(), 50);
  EXPECT_EQ(back.CurrentValue(), 10);
}

TEST_F(Capabilities, FrameTravelsInInches) {
  OpenProbe();
  // Left, top, right and bottom in inches, read back unchanged.
  SetAcquireFrame(g_, 0.5, 1.25, 4.5, 6.75);
  TQXDRect f;
  ASSERT_TRUE(GetAcquireFrame(g_, f));
  EXPECT_EQ(f.Left, 0.5);
  EXPECT_EQ(f.Top, 1.25);
  EXPECT_EQ(f.Right, 4.5);
  EXPECT_EQ(f.Bottom, 6.75);
  // With the image-layout get made to fail, GetAcquireFrame returns false and leaves the caller's
  // rectangle as it was.
  FailTriplet(kProbe, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET);
  TQXDRect kept{1, 2, 3, 4};
  EXPECT_FALSE(GetAcquireFrame(g_, kept));
  EXPECT_EQ(kept.Right, 3);
}

// ---------------------------------------------------------------------------
// QXTW_SetCapabilities
// ---------------------------------------------------------------------------
std::vector<std::string> RowLines(const LogCapture& log) {
  std::vector<std::string> rows;
  const std::string prefix = "QXTW_SetCapabilities : ";
  for (const std::string& m : log.Messages())
    if (m.rfind(prefix, 0) == 0) rows.push_back(m.substr(prefix.size()));
  return rows;
}

TEST_F(Capabilities, EveryRequestedSettingIsSentInTheFixedOrder) {
  OpenProbe([](TwainSourceProfile& p) {
    p.SetCap(qx::sim::BoolCap(CAP_FEEDERENABLED, false));
    p.SetCap(qx::sim::BoolCap(CAP_AUTOFEED, false));
    p.SetCap(qx::sim::BoolCap(CAP_DUPLEXENABLED, false));
    p.SetCap(qx::sim::BoolCap(ICAP_UNDEFINEDIMAGESIZE, false));
    // A planar source in centimetres: both get corrected.
    p.SetCap(qx::sim::EnumCap(ICAP_PLANARCHUNKY, TWTY_UINT16, {TWPC_CHUNKY, TWPC_PLANAR}, TWPC_PLANAR));
    // Changes the units default on the stock spec in place; FindCap's result is dereferenced, so
    // the flatbed must have ICAP_UNITS.
    p.FindCap(ICAP_UNITS)->defaultValue = TWUN_CENTIMETERS;
  });
  // Every field is moved off its default so that every optional row is logged; the fixed rows come
  // either way, as the default-settings test shows.
  TQXTWSourceCaps& c = params_.Caps();
  c.fPixelType.SetCurrentValue(TWPT_RGB);
  c.fBitDepth.SetCurrentValue(24);
  c.fAutoBright = true;
  c.fBrightness.SetCurrentValue(10);
  c.fUndefinedImageSize = true;
  c.fContrast.SetCurrentValue(-10);
  c.fFilter = qxtwBlue;
  c.fThreshold.SetCurrentValue(100);
  c.fRotation.SetCurrentValue(90);
  c.fXResolution.SetCurrentValue(300);
  c.fYResolution.SetCurrentValue(600);
  c.fXScaling.SetCurrentValue(2);
  c.fYScaling.SetCurrentValue(0.5);
  c.fFeederEnabled = true;
  c.fAutoFeed = true;
  c.fAutoDeskew = true;
  c.fAutoBorderDetection = true;
  c.fAutoRotate = true;
  c.fAutoDiscardBlankPages = 500;
  c.fHighlight = 250;
  c.fShadow = 5;
  c.fAutoScan = true;
  c.fAcceptedImages = 3;
  c.fStandardSize.SetCurrentValue(TWSS_A4);
  c.fOrientation.SetCurrentValue(TWOR_ROT90);
  c.fIndicators = false;
  c.fDuplexSupported = true;
  c.fDuplexEnabled = true;
  c.fAcquireFrameEnabled = true;
  c.fAcquireFrame = TQXDRect{1, 1, 5, 7};

  // The capture starts after the open, so only the negotiation's messages are read.
  LogCapture log;
  EXPECT_TRUE(QXTW_SetCapabilities(g_));
  EXPECT_EQ(RowLines(log), (std::vector<std::string>{
                               "ICAP_PIXELTYPE", "ICAP_BITDEPTH", "ICAP_UNITS", "ICAP_AUTOBRIGHT",
                               "ICAP_BRIGHTNESS", "ICAP_UNDEFINEDIMAGESIZE", "ICAP_CONTRAST", "ICAP_FILTER",
                               "ICAP_THRESHOLD", "ICAP_ROTATION", "ICAP_PIXELFLAVOR", "ICAP_COMPRESSION",
                               "ICAP_XRESOLUTION", "ICAP_YRESOLUTION", "ICAP_XSCALING", "ICAP_YSCALING",
                               "TWPC_CHUNKY - ICAP_PLANARCHUNKY", "TWSX_MEMORY - ICAP_XFERMECH",
                               "CAP_FEEDERENABLED", "CAP_AUTOFEED", "ICAP_AUTOMATICDESKEW",
                               "ICAP_AUTOMATICBORDERDETECTION", "ICAP_AUTOMATICROTATE",
                               "ICAP_AUTODISCARDBLANKPAGES", "ICAP_HIGHLIGHT", "ICAP_SHADOW", "CAP_AUTOSCAN",
                               "CAP_XFERCOUNT", "ICAP_SUPPORTEDSIZES", "ICAP_ORIENTATION", "CAP_INDICATORS",
                               "CAP_DUPLEXENABLED", "SETACQUIREFRAME", "end"}));
  // One capability request per row (two for the units: enumeration and
  // one-value), and the frame through the image layout.
  EXPECT_EQ(Sets(), 33);
  EXPECT_EQ(Calls(kProbe, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET), 1);
  // The source received them in exactly that order, the frame last.
  std::vector<qx::sim::TwainSetRecord> expected;
  // ICAP_UNITS is listed twice, for its two requests: 33 capability entries, then the layout.
  for (TW_UINT16 cap :
       {ICAP_PIXELTYPE, ICAP_BITDEPTH, ICAP_UNITS, ICAP_UNITS, ICAP_AUTOBRIGHT, ICAP_BRIGHTNESS,
        ICAP_UNDEFINEDIMAGESIZE, ICAP_CONTRAST, ICAP_FILTER, ICAP_THRESHOLD, ICAP_ROTATION, ICAP_PIXELFLAVOR,
        ICAP_COMPRESSION, ICAP_XRESOLUTION, ICAP_YRESOLUTION, ICAP_XSCALING, ICAP_YSCALING, ICAP_PLANARCHUNKY,
        ICAP_XFERMECH, CAP_FEEDERENABLED, CAP_AUTOFEED, ICAP_AUTOMATICDESKEW, ICAP_AUTOMATICBORDERDETECTION,
        ICAP_AUTOMATICROTATE, ICAP_AUTODISCARDBLANKPAGES, ICAP_HIGHLIGHT, ICAP_SHADOW, CAP_AUTOSCAN,
        CAP_XFERCOUNT, ICAP_SUPPORTEDSIZES, ICAP_ORIENTATION, CAP_INDICATORS, CAP_DUPLEXENABLED})
    expected.push_back({DAT_CAPABILITY, cap});
  // The layout request is journalled with the simulator's mark in place of a capability.
  expected.push_back({DAT_IMAGELAYOUT, qx::sim::kTwainLayoutMark});
  const std::vector<qx::sim::TwainSetRecord> journal = qx::sim::TwainSetJournal(kProbe);
  ASSERT_EQ(journal.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(journal[i].dat, expected[i].dat) << "request " << i;
    EXPECT_EQ(journal[i].cap, expected[i].cap) << "request " << i;
  }
  // Memory was offered and accepted, so the buffered mode stays.
  EXPECT_EQ(g_.TransferMode, tmBuffered);

  // The source took the values.
  EXPECT_EQ(CurrentUInt16(ICAP_UNITS), TWUN_INCHES);
  EXPECT_EQ(CurrentUInt16(ICAP_PLANARCHUNKY), TWPC_CHUNKY);
  EXPECT_EQ(CurrentUInt16(ICAP_XFERMECH), TWSX_MEMORY);
  EXPECT_EQ(CurrentFix32(ICAP_XRESOLUTION), 300);
  EXPECT_EQ(CurrentFix32(ICAP_YRESOLUTION), 600);
  EXPECT_EQ(CurrentFix32(ICAP_ROTATION), 90);
  int32_t filter = -1, count = 0;
  EXPECT_TRUE(GetOneUINT16Capability(g_, filter, ICAP_FILTER));
  EXPECT_EQ(filter, TWFT_BLUE);
  EXPECT_TRUE(GetOneINT16Capability(g_, count, CAP_XFERCOUNT));
  EXPECT_EQ(count, 3);
  bool indicators = true, duplex = false;
  EXPECT_TRUE(GetOneBoolCapability(g_, indicators, CAP_INDICATORS));
  EXPECT_FALSE(indicators);
  EXPECT_TRUE(GetOneBoolCapability(g_, duplex, CAP_DUPLEXENABLED));
  EXPECT_TRUE(duplex);
  TQXDRect frame;
  ASSERT_TRUE(GetAcquireFrame(g_, frame));
  EXPECT_EQ(frame.Right, 5);
  EXPECT_EQ(frame.Bottom, 7);
  // The requested lists keep what the caller changed.
  EXPECT_FALSE(c.fXResolution.Changed.Empty());
}

TEST_F(Capabilities, DefaultSettingsSendOnlyTheFixedRows) {
  OpenProbe();
  LogCapture log;
  EXPECT_TRUE(QXTW_SetCapabilities(g_));
  EXPECT_EQ(RowLines(log),
            (std::vector<std::string>{"ICAP_PIXELTYPE", "ICAP_UNITS", "ICAP_PIXELFLAVOR", "ICAP_COMPRESSION",
                                      "TWSX_MEMORY - ICAP_XFERMECH", "CAP_FEEDERENABLED", "CAP_AUTOSCAN",
                                      "CAP_INDICATORS", "end"}));
  // Pixel flavour, compression, mechanism, auto scan, indicators (the
  // flatbed has no feeder switch).
  EXPECT_EQ(Sets(), 5);
  EXPECT_EQ(g_.TransferMode, tmBuffered);
  // With a settable pixel flavour no black-and-white inversion is set.
  EXPECT_FALSE(g_.BWToInvert);
  // Negotiation leaves the session in state 4.
  EXPECT_EQ(g_.nState, 4);
}

TEST_F(Capabilities, CompatibilityModeNegotiatesNothingAndUsesFiles) {
  OpenProbe();
  params_.SetCompatibilityMode(true);
  const int before = qx::sim::TwainCallCount(kProbe);
  EXPECT_TRUE(QXTW_SetCapabilities(g_));
  // No triplet of any kind reaches the source, and the transfer mode becomes file.
  EXPECT_EQ(qx::sim::TwainCallCount(kProbe), before);
  EXPECT_EQ(g_.TransferMode, tmFile);
}

TEST_F(Capabilities, PixelTypesBeyondRgbAreAskedAsRgb) {
  OpenProbe();
  params_.Caps().fPixelType.SetCurrentValue(TWPT_CMYK);
  QXTW_SetCapabilities(g_);
  // The requested CMYK is rewritten to RGB in the caller's list, and RGB is what the source
  // received.
  EXPECT_EQ(params_.Caps().fPixelType.CurrentValue(), TWPT_RGB);
  EXPECT_EQ(CurrentUInt16(ICAP_PIXELTYPE), TWPT_RGB);
}

TEST_F(Capabilities, WhiteZeroSourcesGetTheirBlackAndWhiteInverted) {
  struct Case {
    const char* what;
    std::function<void(TwainSourceProfile&)> edit;
    bool invert;
  };
  // Only a pixel flavour that exists but is fixed at vanilla leads to inversion; a missing one is
  // treated like a settable one.
  const Case cases[] = {
      {"flavour settable", {}, false},
      {"flavour stuck at vanilla",
       [](TwainSourceProfile& p) { p.SetCap(qx::sim::OneValueCap(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA, true)); },
       true},
      {"flavour unknown", [](TwainSourceProfile& p) { p.RemoveCap(ICAP_PIXELFLAVOR); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Closing and reopening for each case gives each case a freshly installed profile.
    CloseAll(g_);
    OpenProbe(c.edit);
    QXTW_SetCapabilities(g_);
    EXPECT_EQ(g_.BWToInvert, c.invert);
  }
}

TEST_F(Capabilities, TransferModeFallsBackToNativeWhenMemoryOrFileCannotBeHad) {
  struct Case {
    const char* what;
    TQXTWTransferMode requested;
    std::function<void(TwainSourceProfile&)> edit;
    TQXTWTransferMode expected;
  };
  // Buffered needs memory offered, the set accepted without CHECKSTATUS and a known pixel type.
  // File needs file offered and accepted, whatever the pixel type. Every other case ends in
  // native.
  const Case cases[] = {
      {"memory offered and set", tmBuffered, {}, tmBuffered},
      {"memory not offered", tmBuffered,
       [](TwainSourceProfile& p) { p.SetCap(qx::sim::EnumCap(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE}, 0)); },
       tmNative},
      {"mechanism refused", tmBuffered,
       [](TwainSourceProfile& p) {
         qx::sim::TwainTripletFault f;
         f.triplet = {DG_CONTROL, DAT_CAPABILITY, MSG_SET};
         f.cap = ICAP_XFERMECH;
         p.faults.failTriplets.push_back(f);
       },
       tmNative},
      {"mechanism taken only approximately", tmBuffered,
       [](TwainSourceProfile& p) { p.faults.checkStatusCaps.insert(ICAP_XFERMECH); }, tmNative},
      {"pixel type unknown", tmBuffered, [](TwainSourceProfile& p) { p.RemoveCap(ICAP_PIXELTYPE); }, tmNative},
      {"native stays native", tmNative, {}, tmNative},
      {"file offered and set, pixel type unknown", tmFile, [](TwainSourceProfile& p) { p.RemoveCap(ICAP_PIXELTYPE); },
       tmFile},
      {"file not offered", tmFile,
       [](TwainSourceProfile& p) {
         p.SetCap(qx::sim::EnumCap(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_MEMORY}, 0));
       },
       tmNative},
      {"file refused", tmFile,
       [](TwainSourceProfile& p) {
         qx::sim::TwainTripletFault f;
         f.triplet = {DG_CONTROL, DAT_CAPABILITY, MSG_SET};
         f.cap = ICAP_XFERMECH;
         p.faults.failTriplets.push_back(f);
       },
       tmNative},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseAll(g_);
    OpenProbe(c.edit);
    g_.TransferMode = c.requested;
    QXTW_SetCapabilities(g_);
    EXPECT_EQ(g_.TransferMode, c.expected);
    // The source transfers by the mechanism the session settled on.
    if (c.requested != tmBuffered) {
      // Checked only for native and file requests: the mechanism the source holds matches the mode
      // settled on.
      EXPECT_EQ(CurrentUInt16(ICAP_XFERMECH), c.expected == tmFile ? TWSX_FILE : TWSX_NATIVE);
    }
  }
}

TEST_F(Capabilities, DefaultTransferCountAndUndefinedSettingsSendNothing) {
  OpenProbe();
  QXTW_SetCapabilities(g_);
  int32_t count = 0;
  EXPECT_TRUE(GetOneINT16Capability(g_, count, CAP_XFERCOUNT));
  EXPECT_EQ(count, -1);  // untouched
  int32_t filter = -1;
  EXPECT_TRUE(GetOneUINT16Capability(g_, filter, ICAP_FILTER));
  // With no filter requested, the source keeps TWFT_NONE.
  EXPECT_EQ(filter, TWFT_NONE);
  double highlight = 0;
  EXPECT_TRUE(GetOneFIX32asDouble(g_, highlight, ICAP_HIGHLIGHT));
  // The highlight keeps its default of 255, so an unset highlight sends nothing.
  EXPECT_EQ(highlight, 255);
}

TEST_F(Capabilities, NegotiationOutsideStateFourSendsNothing) {
  OpenProbe();
  // Closing the source drops the session to state 3, as the log line below states.
  ASSERT_TRUE(QXTW_CloseSource(g_));
  LogCapture log;
  const int before = qx::sim::TwainCallCount(kProbe);
  // Returns true yet sends nothing, and the log says why.
  EXPECT_TRUE(QXTW_SetCapabilities(g_));
  EXPECT_EQ(qx::sim::TwainCallCount(kProbe), before);
  EXPECT_TRUE(log.Has("QXTW_SetCapabilities : state = 3, nothing negotiated"));
}

}  // namespace
