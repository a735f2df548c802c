// Capability negotiation with a virtual source: every container type, the
// constraints a set leaves, dependent capabilities, units, image layout and
// the custom settings block.
#include <algorithm>

#include "tests/twaindsm/dsmfixture.h"

namespace dsmtest {
namespace {

// Each test starts with the DSM open and the virtual "Test Flatbed" open in state 4, so
// capabilities can be both read and set.
class CapabilityTest : public DsmTest {
 protected:
  void SetUp() override {
    DsmTest::SetUp();
    app.OpenDsm();
    app.OpenSource("Test Flatbed");
  }

  // MSG_GET of a capability, decoded; the container is freed.
  Decoded Get(TW_UINT16 cap, TW_UINT16 expectedCon, TW_UINT16 msg = MSG_GET) {
    TW_CAPABILITY c;
    EXPECT_EQ(app.GetCap(cap, msg, c), TWRC_SUCCESS);
    EXPECT_EQ(c.ConType, expectedCon);
    Decoded d;
    // Only a returned container is decoded; the test owns the container and frees it.
    if (c.hContainer) d = Decode(c.ConType, static_cast<qx::HGLOBAL>(c.hContainer));
    qx::GlobalFree(static_cast<qx::HGLOBAL>(c.hContainer));
    return d;
  }

  // Sends one container with MSG_SET and frees it afterwards whatever the answer, since the
  // application keeps ownership of what it sends.
  TW_UINT16 Set(TW_UINT16 cap, TW_UINT16 conType, qx::HGLOBAL h) {
    TW_CAPABILITY c{cap, conType, h};
    const TW_UINT16 rc = app.Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    qx::GlobalFree(h);
    return rc;
  }
};

TEST_F(CapabilityTest, OneValueGetSetReset) {
  // The default gamma is 2.2 as a FIX32 one-value.
  Decoded d = Get(ICAP_GAMMA, TWON_ONEVALUE);
  EXPECT_EQ(d.itemType, TWTY_FIX32);
  EXPECT_NEAR(d.items.at(0), 2.2, 1e-4);

  EXPECT_EQ(app.SetOne(ICAP_GAMMA, TWTY_FIX32, 1.8), TWRC_SUCCESS);
  // Setting changes the current value but not the default.
  EXPECT_NEAR(app.GetCurrent(ICAP_GAMMA), 1.8, 1e-4);
  EXPECT_NEAR(Get(ICAP_GAMMA, TWON_ONEVALUE, MSG_GETDEFAULT).items.at(0), 2.2, 1e-4);

  // Beyond the limits a FIX32 value is clipped and reported.
  EXPECT_EQ(app.SetOne(ICAP_GAMMA, TWTY_FIX32, 7.0), TWRC_CHECKSTATUS);
  // 7.0 is above the limit, so the stored value is the limit 5.0 and the answer is
  // TWRC_CHECKSTATUS instead of a failure.
  EXPECT_NEAR(app.GetCurrent(ICAP_GAMMA), 5.0, 1e-4);

  // An integer outside its limits is refused.
  EXPECT_EQ(app.SetOne(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, -5), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);
  // 1000 lies within the limits and is stored as given.
  EXPECT_EQ(app.SetOne(ICAP_AUTODISCARDBLANKPAGES, TWTY_INT32, 1000), TWRC_SUCCESS);
  EXPECT_EQ(app.GetCurrent(ICAP_AUTODISCARDBLANKPAGES), 1000);

  // MSG_RESET answers with the default and makes it current again.
  d = Get(ICAP_GAMMA, TWON_ONEVALUE, MSG_RESET);
  EXPECT_NEAR(d.items.at(0), 2.2, 1e-4);
  EXPECT_NEAR(app.GetCurrent(ICAP_GAMMA), 2.2, 1e-4);
}

TEST_F(CapabilityTest, EnumerationConstraintsAndCurrentValue) {
  // Seven resolutions, with current and default both at the first one, 75.
  Decoded d = Get(ICAP_XRESOLUTION, TWON_ENUMERATION);
  EXPECT_EQ(d.itemType, TWTY_FIX32);
  EXPECT_EQ(d.items, (std::vector<double>{75, 100, 150, 200, 300, 600, 1200}));
  EXPECT_EQ(d.items.at(d.current), 75);
  EXPECT_EQ(d.items.at(d.deflt), 75);

  EXPECT_EQ(app.SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
  d = Get(ICAP_XRESOLUTION, TWON_ENUMERATION);
  EXPECT_EQ(d.items.at(d.current), 300);

  // A new list with its current value.
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWON_ENUMERATION, Enumeration(TWTY_FIX32, {100, 200}, 1)), TWRC_SUCCESS);
  d = Get(ICAP_XRESOLUTION, TWON_ENUMERATION);
  EXPECT_EQ(d.items, (std::vector<double>{100, 200}));
  // Current index 1 of {100, 200} picks 200.
  EXPECT_EQ(d.items.at(d.current), 200);
  // A value between the allowed ones is rounded to the nearest one.
  EXPECT_EQ(app.SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 130), TWRC_CHECKSTATUS);
  // 130 is 30 from 100 and 70 from 200, so 100 is taken and the rounding is reported with
  // TWRC_CHECKSTATUS.
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 100);
  // Without a valid current index the current value is kept when allowed.
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWON_ENUMERATION, Enumeration(TWTY_FIX32, {100, 600}, 0xFFFFFFFF)),
            TWRC_SUCCESS);
  // 100 is in {100, 600}, so it stays current and the set succeeds outright.
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 100);
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWON_ENUMERATION, Enumeration(TWTY_FIX32, {600}, 0xFFFFFFFF)),
            TWRC_CHECKSTATUS);
  // {600} no longer holds 100, so the current value moves to 600 and the change is reported.
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 600);
  // Values the device does not have are refused.
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWON_ENUMERATION, Enumeration(TWTY_FIX32, {100, 333}, 0)), TWRC_FAILURE);
  // 333 is not among the device's seven values, so the whole list is refused.
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);

  // Reset brings back all seven values with the first one current.
  Get(ICAP_XRESOLUTION, TWON_ENUMERATION, MSG_RESET);
  d = Get(ICAP_XRESOLUTION, TWON_ENUMERATION);
  EXPECT_EQ(d.items.size(), 7u);
  EXPECT_EQ(d.items.at(d.current), 75);

  // Codes are not rounded: an unknown pixel type is an error.
  EXPECT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_CMYK), TWRC_FAILURE);
  // TWPT_CMYK is not among this source's pixel types and, unlike a resolution, is not rounded to
  // one.
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);
}

TEST_F(CapabilityTest, ArrayOfSupportedCapabilitiesIsReadOnly) {
  // CAP_SUPPORTEDCAPS comes as a UINT16 array; the flatbed has no feeder, so CAP_FEEDERENABLED is
  // absent.
  const Decoded d = Get(CAP_SUPPORTEDCAPS, TWON_ARRAY);
  EXPECT_EQ(d.itemType, TWTY_UINT16);
  for (TW_UINT16 cap : {CAP_SUPPORTEDCAPS, ICAP_XRESOLUTION, ICAP_PIXELTYPE, ICAP_XFERMECH, CAP_XFERCOUNT})
    EXPECT_NE(std::find(d.items.begin(), d.items.end(), cap), d.items.end()) << cap;
  EXPECT_EQ(std::find(d.items.begin(), d.items.end(), CAP_FEEDERENABLED), d.items.end());
  // The list itself cannot be set: TWCC_CAPBADOPERATION, not TWCC_BADVALUE.
  EXPECT_EQ(app.SetOne(CAP_SUPPORTEDCAPS, TWTY_UINT16, 1), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_CAPBADOPERATION);
}

TEST_F(CapabilityTest, RangeConstraintsAndClipping) {
  // The default brightness range is -1000 to 1000 in steps of 1, current 0.
  Decoded d = Get(ICAP_BRIGHTNESS, TWON_RANGE);
  EXPECT_EQ(d.itemType, TWTY_FIX32);
  EXPECT_EQ(d.min, -1000);
  EXPECT_EQ(d.max, 1000);
  EXPECT_EQ(d.step, 1);
  EXPECT_EQ(d.cur, 0);

  // A narrower range inside the device's limits is accepted along with its current value 50.
  EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_FIX32, -100, 100, 1, 50)), TWRC_SUCCESS);
  d = Get(ICAP_BRIGHTNESS, TWON_RANGE);
  EXPECT_EQ(d.min, -100);
  EXPECT_EQ(d.max, 100);
  EXPECT_EQ(d.cur, 50);
  // 500 is outside the narrowed range, so it is clipped to its new maximum 100.
  EXPECT_EQ(app.SetOne(ICAP_BRIGHTNESS, TWTY_FIX32, 500), TWRC_CHECKSTATUS);
  EXPECT_EQ(app.GetCurrent(ICAP_BRIGHTNESS), 100);
  // 10.5 falls between steps of 1, so it is adjusted and reported.
  EXPECT_EQ(app.SetOne(ICAP_BRIGHTNESS, TWTY_FIX32, 10.5), TWRC_CHECKSTATUS) << "step 1";
  // A minimum beyond the device's -1000 is refused, as is a range whose minimum exceeds its
  // maximum (10 to 5).
  EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_FIX32, -2000, 0, 1, 0)), TWRC_FAILURE);
  EXPECT_EQ(Set(ICAP_BRIGHTNESS, TWON_RANGE, Range(TWTY_FIX32, 10, 5, 1, 7)), TWRC_FAILURE);

  // A range applied to a list capability keeps the values inside it.
  EXPECT_EQ(Set(ICAP_YRESOLUTION, TWON_RANGE, Range(TWTY_FIX32, 100, 300, 0, 200)), TWRC_SUCCESS);
  // Range 100 to 300 applied to the seven-value list leaves 100, 150, 200 and 300, still answered
  // as an enumeration, with the range's 200 current.
  d = Get(ICAP_YRESOLUTION, TWON_ENUMERATION);
  EXPECT_EQ(d.items, (std::vector<double>{100, 150, 200, 300}));
  EXPECT_EQ(d.items.at(d.current), 200);
}

TEST_F(CapabilityTest, StatusOfUnsupportedAndMalformedRequests) {
  TW_CAPABILITY c;
  // An unsupported capability and a null TW_CAPABILITY fail with different condition codes.
  EXPECT_EQ(app.GetCap(CAP_FEEDERENABLED, MSG_GET, c), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_CAPUNSUPPORTED);
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, nullptr), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);

  TW_CAPABILITY set{ICAP_XRESOLUTION, TWON_ONEVALUE, nullptr};
  // A one-value set with a null container is a bad value.
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &set), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);

  // An enumeration that claims more items than its block holds.
  qx::HGLOBAL h = Enumeration(TWTY_FIX32, {100}, 0);
  // NumItems is raised after building a one-item block, so it claims far more than the block can
  // hold.
  static_cast<TW_ENUMERATION*>(qx::GlobalLock(h))->NumItems = 100000;
  qx::GlobalUnlock(h);
  EXPECT_EQ(Set(ICAP_XRESOLUTION, TWON_ENUMERATION, h), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);
  // A handle that is not a global memory block.
  int notABlock = 0;
  TW_CAPABILITY bogus{ICAP_XRESOLUTION, TWON_ONEVALUE, &notABlock};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &bogus), TWRC_FAILURE);
  // An unknown container type.
  EXPECT_EQ(Set(ICAP_XRESOLUTION, 99, OneValue(TWTY_FIX32, 100)), TWRC_FAILURE);
  // None of the failed sets changed the resolution, which is still 75.
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 75);

  // Zero images is not a transfer count.
  EXPECT_EQ(app.SetOne(CAP_XFERCOUNT, TWTY_INT16, 0), TWRC_FAILURE);
  // A positive count such as 3 is accepted and becomes current.
  EXPECT_EQ(app.SetOne(CAP_XFERCOUNT, TWTY_INT16, 3), TWRC_SUCCESS);
  EXPECT_EQ(app.GetCurrent(CAP_XFERCOUNT), 3);

  const Decoded q = Get(ICAP_PHYSICALWIDTH, TWON_ONEVALUE, MSG_QUERYSUPPORT);
  // Physical width answers MSG_QUERYSUPPORT with the three get operations only, so it is
  // read-only.
  EXPECT_EQ(static_cast<int>(q.items.at(0)), TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT);
}

TEST_F(CapabilityTest, PixelTypeDecidesTheBitDepths) {
  // With the default RGB pixel type the depths are 24 and 48.
  Decoded d = Get(ICAP_BITDEPTH, TWON_ENUMERATION);
  EXPECT_EQ(d.items, (std::vector<double>{24, 48}));
  EXPECT_EQ(app.SetOne(ICAP_BITDEPTH, TWTY_UINT16, 48), TWRC_SUCCESS);

  EXPECT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  // Switching to gray replaces the depth list with {8, 16} and moves current to 8, even though 48
  // was set before.
  d = Get(ICAP_BITDEPTH, TWON_ENUMERATION);
  EXPECT_EQ(d.items, (std::vector<double>{8, 16}));
  EXPECT_EQ(d.items.at(d.current), 8);
  // 24 is not a gray depth and is refused; 16 is.
  EXPECT_EQ(app.SetOne(ICAP_BITDEPTH, TWTY_UINT16, 24), TWRC_FAILURE);
  EXPECT_EQ(app.SetOne(ICAP_BITDEPTH, TWTY_UINT16, 16), TWRC_SUCCESS);

  EXPECT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  // Black and white brings the depth to 1 without any set of ICAP_BITDEPTH.
  EXPECT_EQ(app.GetCurrent(ICAP_BITDEPTH), 1);
  TW_IMAGEINFO info{};
  // Pump delivers MSG_XFERREADY, after which DAT_IMAGEINFO is allowed and reports the 1-bit
  // layout.
  app.Enable();
  app.Pump();
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.BitsPerPixel, 1);
  EXPECT_EQ(info.SamplesPerPixel, 1);
  EXPECT_EQ(info.PixelType, TWPT_BW);
}

TEST_F(CapabilityTest, CheckStatusSwitchAnswersForTheChosenCapability) {
  // The fault switch is changed while the source is already open and takes effect on the next set;
  // only ICAP_CONTRAST is named.
  qx::sim::UpdateTwainProfile("Test Flatbed", [](auto& p) { p.faults.checkStatusCaps = {ICAP_CONTRAST}; });
  EXPECT_EQ(app.SetOne(ICAP_CONTRAST, TWTY_FIX32, 20), TWRC_CHECKSTATUS);
  EXPECT_EQ(app.GetCurrent(ICAP_CONTRAST), 20) << "the value is still taken";
  // Brightness is not in the switch's list, so a valid value is plain success.
  EXPECT_EQ(app.SetOne(ICAP_BRIGHTNESS, TWTY_FIX32, 20), TWRC_SUCCESS);
}

TEST_F(CapabilityTest, UnitsApplyToPhysicalSizeAndLayout) {
  // The glass is 2 inches wide, and 3 high as the layout reset further down shows.
  EXPECT_EQ(app.GetCurrent(ICAP_PHYSICALWIDTH), 2.0);
  ASSERT_EQ(app.SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_CENTIMETERS), TWRC_SUCCESS);
  // 2 × 2.54 = 5.08 cm and 3 × 2.54 = 7.62 cm.
  EXPECT_NEAR(app.GetCurrent(ICAP_PHYSICALWIDTH), 5.08, 1e-3);
  EXPECT_NEAR(app.GetCurrent(ICAP_PHYSICALHEIGHT), 7.62, 1e-3);
  TW_IMAGELAYOUT layout{};
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  // The layout frame is reported in the current units too.
  EXPECT_NEAR(TWFix32ToFloat(layout.Frame.Right), 5.08, 1e-3);

  ASSERT_EQ(app.SetOne(ICAP_UNITS, TWTY_UINT16, TWUN_PIXELS), TWRC_SUCCESS);
  EXPECT_EQ(app.GetCurrent(ICAP_PHYSICALWIDTH), 150.0) << "2 inches at 75 dpi";
  // 42 is not a unit code and is refused.
  EXPECT_EQ(app.SetOne(ICAP_UNITS, TWTY_UINT16, 42), TWRC_FAILURE);
}

TEST_F(CapabilityTest, ImageLayoutSetsTheFrameAndTheImageSize) {
  TW_IMAGELAYOUT layout{};
  // TW_FRAME is Left, Top, Right, Bottom: a 1 × 1 inch frame starting at (0.5, 1.0).
  layout.Frame = {TWFloatToFix32(0.5), TWFloatToFix32(1.0), TWFloatToFix32(1.5), TWFloatToFix32(2.0)};
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  TW_IMAGELAYOUT got{};
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &got), TWRC_SUCCESS);
  EXPECT_EQ(TWFix32ToFloat(got.Frame.Left), 0.5);
  EXPECT_EQ(TWFix32ToFloat(got.Frame.Bottom), 2.0);

  // Beyond the glass: clipped.
  layout.Frame.Right = TWFloatToFix32(9.0);
  // 9.0 is past the 2-inch glass; the source writes the clipped value back into the caller's
  // structure.
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_CHECKSTATUS);
  EXPECT_EQ(TWFix32ToFloat(layout.Frame.Right), 2.0);
  // Empty or inverted: refused.
  layout.Frame.Right = layout.Frame.Left;
  // Right equal to Left makes an empty frame; the refused set leaves the frame from 0.5 to 2.0 in
  // place.
  EXPECT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);

  app.Enable();
  app.Pump();
  TW_IMAGEINFO info{};
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  // From 0.5 to the clipped 2.0 is 1.5 inches, and 1.5 × 75 = 112.5, which comes out as 113.
  EXPECT_EQ(+info.ImageWidth, 113);   // 1.5 inches at 75 dpi
  EXPECT_EQ(+info.ImageLength, 75);   // 1 inch
  EXPECT_EQ(TWFix32ToFloat(info.XResolution), 75.0);
  app.Disable();

  // Reset restores the whole glass, 2 × 3 inches.
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &got), TWRC_SUCCESS);
  EXPECT_EQ(TWFix32ToFloat(got.Frame.Right), 2.0);
  EXPECT_EQ(TWFix32ToFloat(got.Frame.Bottom), 3.0);
}

TEST_F(CapabilityTest, CustomDataRestoresSettingsInAFreshSession) {
  // Four settings that differ from the defaults, so the restore below shows in each of them.
  ASSERT_EQ(app.SetOne(ICAP_XRESOLUTION, TWTY_FIX32, 300), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  ASSERT_EQ(app.SetOne(ICAP_GAMMA, TWTY_FIX32, 1.5), TWRC_SUCCESS);
  TW_IMAGELAYOUT layout{};
  layout.Frame = {TWFloatToFix32(0), TWFloatToFix32(0), TWFloatToFix32(1), TWFloatToFix32(1)};
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);

  TW_CUSTOMDSDATA data{};
  // The source packs its settings into a global block that the application then holds.
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_GET, &data), TWRC_SUCCESS);
  const TW_HANDLE block = data.hData;  // (no reference to a packed member)
  ASSERT_NE(block, nullptr);
  // InfoLength counts the bytes used, which may be fewer than the block holds.
  EXPECT_GE(qx::GlobalSize(static_cast<qx::HGLOBAL>(block)), size_t{+data.InfoLength});

  // A fresh session starts from the defaults, as the resolution of 75 shows.
  app.CloseSource();
  app.OpenSource("Test Flatbed");
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 75);
  // Sending the block back restores all four settings at once.
  ASSERT_EQ(app.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data), TWRC_SUCCESS);
  EXPECT_EQ(app.GetCurrent(ICAP_XRESOLUTION), 300);
  EXPECT_EQ(app.GetCurrent(ICAP_PIXELTYPE), TWPT_GRAY);
  EXPECT_NEAR(app.GetCurrent(ICAP_GAMMA), 1.5, 1e-4);
  ASSERT_EQ(app.Ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  EXPECT_EQ(TWFix32ToFloat(layout.Frame.Right), 1.0);

  // A block that is not ours, or shorter than it says, is refused whole.
  {
    qx::GlobalLockGuard lock(static_cast<qx::HGLOBAL>(data.hData));
    // Overwriting the first byte makes the block unrecognisable to the source.
    static_cast<char*>(lock.get())[0] = 'X';
  }
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &data), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_BADVALUE);
  // Claiming 100 bytes more than were written is refused as well.
  TW_CUSTOMDSDATA tooLong{data.InfoLength + 100, data.hData};
  EXPECT_EQ(app.Ds(DG_CONTROL, DAT_CUSTOMDSDATA, MSG_SET, &tooLong), TWRC_FAILURE);
  // The application frees the block once it is done with it.
  qx::GlobalFree(static_cast<qx::HGLOBAL>(data.hData));
}

TEST_F(CapabilityTest, FeederCapabilitiesAndCaptionString) {
  app.CloseSource();
  app.OpenSource("Test Feeder");
  // The feeder source reports a loaded, enabled feeder and one-pass duplex, with duplex off by
  // default.
  EXPECT_EQ(app.GetCurrent(CAP_FEEDERENABLED), 1);
  EXPECT_EQ(app.GetCurrent(CAP_FEEDERLOADED), 1);
  EXPECT_EQ(app.GetCurrent(CAP_DUPLEX), TWDX_1PASSDUPLEX);
  EXPECT_EQ(app.GetCurrent(CAP_DUPLEXENABLED), 0);
  // CAP_FEEDERLOADED is read-only, so setting it is a bad operation rather than a bad value.
  EXPECT_EQ(app.SetOne(CAP_FEEDERLOADED, TWTY_BOOL, 0), TWRC_FAILURE);
  EXPECT_EQ(app.SourceStatus(), TWCC_CAPBADOPERATION);
  EXPECT_EQ(app.SetOne(CAP_DUPLEXENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);

  TW_CAPABILITY c;
  // The caption is a string one-value, read raw from its container below rather than through
  // Decode.
  ASSERT_EQ(app.GetCap(CAP_CAPTION, MSG_GET, c), TWRC_SUCCESS);
  ASSERT_EQ(c.ConType, TWON_ONEVALUE);
  {
    // The text starts right after the item type.
    qx::GlobalLockGuard lock(static_cast<qx::HGLOBAL>(c.hContainer));
    const auto* p = static_cast<const char*>(lock.get());
    TW_UINT16 type;
    std::memcpy(&type, p, 2);
    EXPECT_EQ(type, TWTY_STR255);
    EXPECT_STREQ(p + 2, "Page 0");
  }
  // The returned container belongs to the test and is freed here.
  qx::GlobalFree(static_cast<qx::HGLOBAL>(c.hContainer));
}

}  // namespace
}  // namespace dsmtest
