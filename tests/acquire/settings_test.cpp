// The common scan settings of TQXAcquireParams: what a TWAIN source receives
// for each of them, their conversions, the neutral values of the APIs
// without settings, and the WIA rows that need no device.
#include <gtest/gtest.h>

#include <cmath>

#include "dsmsupport.h"

namespace {

using namespace dsmtest;

// Builds on the simulated DSM of DsmAcquireTest. Each test starts with the flatbed selected as a
// TWAIN source, so the ap() setters and getters go to the TWAIN object's capability cache.
class TwainSettings : public DsmAcquireTest {
 protected:
  // A fatal assertion in a helper returns only from the helper, so a failed selection does not
  // stop the calling test by itself.
  void Select(const char* source) {
    ASSERT_TRUE(mio.AcquireParams().SetSource(qxaTwain, qx::Variant(source)));
  }
  void SetUp() override {
    DsmAcquireTest::SetUp();
    Select(kFlatbed);
  }
  // The TWAIN object's resources are freed before the base fixture's own tear-down runs.
  void TearDown() override {
    mio.TwainParams().FreeResources();
    DsmAcquireTest::TearDown();
  }
  TQXAcquireParams& ap() { return mio.AcquireParams(); }
  TQXTwainParams& tp() { return mio.TwainParams(); }

  // A standalone object: acquired pages go to its own image list.
  TQuorvexMIO mio;
};

// Setters write the TWAIN capability values, and AskSource reads what the source now holds. A
// fractional brightness is rounded on its way to the source.
TEST_F(TwainSettings, NumericSettingsReachTheSource) {
  ap().SetXResolution(300);
  ap().SetYResolution(75);
  ap().SetContrast(-250);
  ap().SetBrightness(125.5);
  ap().SetThreshold(64);
  const SourceView v = AskSource(tp());
  EXPECT_EQ(v.xres, 300);
  EXPECT_EQ(v.yres, 75);
  EXPECT_EQ(v.contrast, -250);
  EXPECT_EQ(v.brightness, 126);  // the source's step is 1
  EXPECT_EQ(v.threshold, 64);
  // And read back through the routing.
  EXPECT_EQ(ap().XResolution(), 300);
  EXPECT_EQ(ap().YResolution(), 75);
  EXPECT_EQ(ap().Contrast(), -250);
  EXPECT_EQ(ap().Threshold(), 64);
}

TEST_F(TwainSettings, FirstWriteFillsTheCacheSoTheValueIsNotLost) {
  // Booleans are stored in the cache; a fill after the write would have
  // replaced the value with the source's own. A new object (source index 0,
  // here the feeder) has not read its cache yet.
  qx::sim::InstallTwainProfiles({SmallFeeder(), SmallFlatbed()}, kFeeder);
  TQuorvexMIO fresh;
  TQXTwainParams& t = fresh.TwainParams();
  ASSERT_FALSE(t.CapabilitiesValid());
  // The first setter makes the TWAIN object read the source's capabilities, as CapabilitiesValid
  // turning true shows.
  fresh.AcquireParams().SetFeederEnabled(false);
  EXPECT_TRUE(t.CapabilitiesValid());
  fresh.AcquireParams().SetDuplexEnabled(true);
  fresh.AcquireParams().SetAutoFeed(false);
  const SourceView v = AskSource(t);
  EXPECT_FALSE(v.feederEnabled);
  EXPECT_TRUE(v.duplexEnabled);
  EXPECT_FALSE(fresh.AcquireParams().AutoFeed());  // the engine sends it only when on
  EXPECT_FALSE(fresh.AcquireParams().FeederEnabled());
  EXPECT_TRUE(fresh.AcquireParams().DuplexEnabled());
  // The fixture frees only mio, so this second object is freed here.
  t.FreeResources();
}

// The flatbed is 2 by 1.5 at 150 dpi, giving 300 by 225 pixels. At 75 dpi the width becomes 75 x 2
// = 150 pixels. The flatbed has no feeder or duplex; the feeder source has both.
TEST_F(TwainSettings, ReadOnlyFlagsAndPhysicalSizeComeFromTheSource) {
  EXPECT_DOUBLE_EQ(ap().PhysicalWidth(), 2.0);
  EXPECT_DOUBLE_EQ(ap().PhysicalHeight(), 1.5);
  EXPECT_EQ(ap().PhysicalWidthPixels(), 300);   // 150 dpi x 2 in
  EXPECT_EQ(ap().PhysicalHeightPixels(), 225);  // 150 dpi x 1.5 in
  ap().SetXResolution(75);
  EXPECT_EQ(ap().PhysicalWidthPixels(), 150);
  EXPECT_FALSE(ap().FeederLoaded());
  EXPECT_FALSE(ap().DuplexSupported());

  Select(kFeeder);
  EXPECT_TRUE(ap().FeederLoaded());
  EXPECT_TRUE(ap().PaperDetectable());
  EXPECT_TRUE(ap().DuplexSupported());
}

TEST_F(TwainSettings, PixelTypeOnASourceCountingBitsPerPixel) {
  // The flatbed offers 24 and 48 bits for colour.
  struct Case {
    // Expected TWAIN pixel type (0 black and white, 1 grey, 2 RGB) and bit depth at the source.
    TQXAcquirePixelType set;
    int32_t pixelType, bitDepth;
  };
  const Case cases[] = {
      {qxapFullColor, 2, 24},
      {qxapFullColor16, 2, 48},
      {qxapMonochrome, 0, 1},
  };
  for (const Case& c : cases) {
    ap().SetPixelType(c.set);
    const SourceView v = AskSource(tp());
    EXPECT_EQ(v.pixelType, c.pixelType) << int(c.set);
    EXPECT_EQ(v.bitDepth, c.bitDepth) << int(c.set);
    EXPECT_EQ(ap().PixelType(), c.set);
  }
  // Monochrome leaves the requested depth alone (48 from before).
  EXPECT_EQ(tp().BitDepth().CurrentValue(), 48);
}

TEST_F(TwainSettings, GreyPixelTypesAskOnlyForOfferedDepths) {
  // Read while the source was in colour, the offered depths are 24 and 48:
  // grey asks for the pixel type only and the source picks its grey depth.
  ap().SetPixelType(qxap8BitGrayScale);
  // In the cache only the pixel type changed; the depth of 24 left over from colour stays.
  EXPECT_EQ(tp().PixelType().CurrentValue(), 1);
  EXPECT_EQ(tp().BitDepth().CurrentValue(), 24);
  const SourceView v = AskSource(tp());
  EXPECT_EQ(v.pixelType, 1);
  EXPECT_EQ(v.bitDepth, 8);
  EXPECT_EQ(ap().PixelType(), qxapOther);  // grey with 24 bits in the cache
}

TEST_F(TwainSettings, PixelTypeOnASourceCountingBitsPerChannel) {
  // A source that starts in grey offers 8 and 16 bits: colour depths are
  // asked for per channel.
  qx::sim::TwainSourceProfile grey = SmallFlatbed("Grey Start");
  grey.SetCap(qx::sim::EnumCap(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_BW, TWPT_GRAY, TWPT_RGB}, TWPT_GRAY));
  grey.SetCap(qx::sim::EnumCap(ICAP_BITDEPTH, TWTY_UINT16, {1, 8, 16, 24, 48}, 16));
  qx::sim::AddTwainProfile(grey);
  // The TWAIN object is reset before the new source is selected, so the pixel type read below
  // comes from the grey start at 16 bits.
  tp().SetDefaultParams();
  Select("Grey Start");
  EXPECT_EQ(ap().PixelType(), qxap16BitGrayScale);
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxapFullColor16));  // 16 per channel

  // Per channel, 16-bit colour asks for depth 16 and 8-bit colour for 8, where the flatbed takes
  // 48 and 24.
  ap().SetPixelType(qxapFullColor16);
  EXPECT_EQ(tp().PixelType().CurrentValue(), 2);
  EXPECT_EQ(tp().BitDepth().CurrentValue(), 16);
  EXPECT_EQ(ap().PixelType(), qxapFullColor16);
  ap().SetPixelType(qxapFullColor);
  EXPECT_EQ(tp().BitDepth().CurrentValue(), 8);
  EXPECT_EQ(ap().PixelType(), qxapFullColor);
  ap().SetPixelType(qxapOther);  // changes nothing
  EXPECT_EQ(tp().PixelType().CurrentValue(), 2);
  EXPECT_EQ(tp().BitDepth().CurrentValue(), 8);
}

TEST_F(TwainSettings, PixelTypeReadFromTheCache) {
  // Flatbed: per-pixel depths (24, 48 offered).
  struct Case {
    int32_t pixelType, bitDepth;
    TQXAcquirePixelType expected;
  };
  // Values written straight into the cache map back to a type. Black and white at any depth is
  // monochrome. Grey at 8 or 16 and RGB at 24 or 48 have their own types. Any other pair, pixel
  // type 3 included, gives qxapOther.
  const Case cases[] = {
      {0, 1, qxapMonochrome},      {0, 8, qxapMonochrome},  {1, 8, qxap8BitGrayScale},
      {1, 16, qxap16BitGrayScale}, {1, 24, qxapOther},      {2, 24, qxapFullColor},
      {2, 48, qxapFullColor16},    {2, 8, qxapOther},       {2, 16, qxapOther},
      {3, 24, qxapOther},
  };
  for (const Case& c : cases) {
    tp().PixelType().SetCurrentValue(c.pixelType);
    tp().BitDepth().SetCurrentValue(c.bitDepth);
    EXPECT_EQ(ap().PixelType(), c.expected) << c.pixelType << "/" << c.bitDepth;
  }
}

// Support follows the offered types and depths. 16-bit grey needs 16 among the offered depths, and
// qxapOther is accepted here.
TEST_F(TwainSettings, SupportedPixelTypesFollowTheOfferedValues) {
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxapMonochrome));
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxap8BitGrayScale));
  EXPECT_FALSE(ap().IsPixelTypeSupported(qxap16BitGrayScale));  // no 16 among 24, 48
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxapFullColor));
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxapFullColor16));  // 48 per pixel
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxapOther));

  // A source that offers only RGB at 24 supports full colour and nothing else of the five types.
  qx::sim::TwainSourceProfile colourOnly = SmallFlatbed("Colour Only");
  colourOnly.SetCap(qx::sim::EnumCap(ICAP_PIXELTYPE, TWTY_UINT16, {TWPT_RGB}, TWPT_RGB));
  colourOnly.SetCap(qx::sim::EnumCap(ICAP_BITDEPTH, TWTY_UINT16, {24}, 24));
  qx::sim::AddTwainProfile(colourOnly);
  tp().SetDefaultParams();
  Select("Colour Only");
  EXPECT_FALSE(ap().IsPixelTypeSupported(qxapMonochrome));
  EXPECT_FALSE(ap().IsPixelTypeSupported(qxap8BitGrayScale));
  EXPECT_TRUE(ap().IsPixelTypeSupported(qxapFullColor));
  EXPECT_FALSE(ap().IsPixelTypeSupported(qxapFullColor16));
}

// Orientation travels as a TWAIN number: portrait 0, rotate 90 1, rotate 180 2, landscape 3. The
// unknown value 7 reads back as portrait.
TEST_F(TwainSettings, OrientationAndRotationTravelAsTwainValues) {
  struct OCase {
    TQXAcquireOrientation o;
    int32_t twain;
  };
  for (const OCase& c : {OCase{qxaoLandscape, 3}, OCase{qxaoRotate90, 1}, OCase{qxaoRotate180, 2},
                         OCase{qxaoPortrait, 0}}) {
    ap().SetOrientation(c.o);
    EXPECT_EQ(tp().Orientation().CurrentValue(), c.twain);
    EXPECT_EQ(ap().Orientation(), c.o);
  }
  ap().SetOrientation(qxaoLandscape);
  ap().SetRotation(qxar270CW);
  const SourceView v = AskSource(tp());
  EXPECT_EQ(v.orientation, 3);
  EXPECT_EQ(v.rotation, 270);

  tp().Orientation().SetCurrentValue(7);
  EXPECT_EQ(ap().Orientation(), qxaoPortrait);

  struct RCase {
    double twain;
    TQXAcquireRotation r;
  };
  // Reads fold degrees into the three turns. Negative angles count the other way, so -90 is 270
  // clockwise and -270 is 90. 90.5 still reads as 90, while 45, 0 and 360 give no rotation.
  const RCase reads[] = {{90, qxar90CW},   {-270, qxar90CW},  {180.0, qxar180CW}, {-180, qxar180CW},
                         {270, qxar270CW}, {-90.0, qxar270CW}, {45.0, qxarNone},   {90.5, qxar90CW},
                         {0, qxarNone},    {360, qxarNone}};
  for (const RCase& c : reads) {
    tp().Rotation().SetCurrentValue(c.twain);
    EXPECT_EQ(ap().Rotation(), c.r) << c.twain;
  }
  // Writes send the degrees, with 0 for no rotation.
  for (auto [r, deg] : {std::pair{qxar90CW, 90.0}, {qxar180CW, 180.0}, {qxarNone, 0.0}}) {
    ap().SetRotation(r);
    EXPECT_EQ(tp().Rotation().CurrentValue(), deg);
  }
}

// The frame edges reach the source's image layout unchanged.
TEST_F(TwainSettings, AcquireFrameIsTheImageLayoutFrame) {
  ap().SetAcquireFrameEnabled(true);
  ap().SetAcquireFrameLeft(0.5);
  ap().SetAcquireFrameTop(0.25);
  ap().SetAcquireFrameRight(1.5);
  ap().SetAcquireFrameBottom(1.25);
  EXPECT_TRUE(ap().AcquireFrameEnabled());
  EXPECT_EQ(ap().AcquireFrameRight(), 1.5);
  const SourceView v = AskSource(tp());
  EXPECT_DOUBLE_EQ(v.frame.Left, 0.5);
  EXPECT_DOUBLE_EQ(v.frame.Top, 0.25);
  EXPECT_DOUBLE_EQ(v.frame.Right, 1.5);
  EXPECT_DOUBLE_EQ(v.frame.Bottom, 1.25);
}

// With TWAIN selected, the dialog switch reaches only the TWAIN object, and the WIA switch keeps
// its true value.
TEST_F(TwainSettings, VisibleDialogIsTheTwainSwitch) {
  ap().SetVisibleDialog(false);
  EXPECT_FALSE(tp().VisibleDialog());
  EXPECT_FALSE(ap().VisibleDialog());
  EXPECT_TRUE(ap().WIAVisibleDialog());
}

TEST_F(TwainSettings, AcquisitionUsesTheSettings) {
  // Resolution, pixel type and frame show in the pixels that arrive.
  ap().SetXResolution(100);
  ap().SetYResolution(200);
  ap().SetPixelType(qxapMonochrome);
  ap().SetAcquireFrameEnabled(true);
  ap().SetAcquireFrameLeft(0);
  ap().SetAcquireFrameTop(0);
  ap().SetAcquireFrameRight(1.0);
  ap().SetAcquireFrameBottom(0.5);
  // The source's dialog is hidden so the acquisition runs without user input.
  tp().SetVisibleDialog(false);
  ASSERT_TRUE(mio.Acquire(true));
  ASSERT_EQ(mio.MultiBitmap().ImageCount(), 1);
  // The frame is 1.0 by 0.5 at 100 by 200 dpi, so the page is 100 x 1.0 = 100 by 200 x 0.5 = 100
  // pixels, one bit each.
  EXPECT_TRUE(SamePixels(mio.MultiBitmap().GetBitmap(0), ExpectedPage(1, 100, 100, 100, 200, qx1g)));
  const TIOParams* p = mio.MultiBitmap().Params(0);
  EXPECT_EQ(p->DpiX, 100);
  EXPECT_EQ(p->DpiY, 200);
  EXPECT_EQ(p->BitsPerSample, 1);
}

// With duplex, each sheet gives two images.
TEST_F(TwainSettings, DuplexOnTheFeederScansBothSides) {
  Select(kFeeder);
  ap().SetDuplexEnabled(true);
  tp().SetVisibleDialog(false);
  ASSERT_TRUE(mio.Acquire(true));
  EXPECT_EQ(mio.MultiBitmap().ImageCount(), 2 * kSheets);
}

// ---- APIs without settings ----------------------------------------------------

class NeutralSettings : public ::testing::TestWithParam<TQXAcquireApi> {};

// With DCIM or no API selected, the settings are fixed neutral values. The TWAIN cache is marked
// valid so no source is read, and it holds 300 dpi to show that reads do not reach TWAIN.
TEST_P(NeutralSettings, ReadFixedValuesAndIgnoreWrites) {
  TQuorvexMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  TQXTwainParams& tp = mio.TwainParams();
  tp.SetCapabilitiesValid(true);  // keep the cache away from any source
  tp.XResolution().SetCurrentValue(300);
  ap.SetSelectedSourceApi(GetParam());

  EXPECT_FALSE(ap.VisibleDialog());
  EXPECT_EQ(ap.XResolution(), 0);
  EXPECT_EQ(ap.YResolution(), 0);
  EXPECT_EQ(ap.Contrast(), 0);
  EXPECT_EQ(ap.Brightness(), 0);
  EXPECT_EQ(ap.Threshold(), 0);
  EXPECT_EQ(ap.BitDepth(), 8);
  EXPECT_EQ(ap.PixelType(), qxapFullColor);
  EXPECT_EQ(ap.Orientation(), qxaoPortrait);
  EXPECT_EQ(ap.Rotation(), qxarNone);
  EXPECT_FALSE(ap.FeederEnabled());
  EXPECT_FALSE(ap.AutoFeed());
  EXPECT_FALSE(ap.DuplexEnabled());
  EXPECT_FALSE(ap.FeederLoaded());
  EXPECT_FALSE(ap.PaperDetectable());
  EXPECT_FALSE(ap.DuplexSupported());
  EXPECT_EQ(ap.PhysicalWidth(), 0);
  EXPECT_EQ(ap.PhysicalHeight(), 0);
  EXPECT_EQ(ap.PhysicalWidthPixels(), 0);
  EXPECT_EQ(ap.PhysicalHeightPixels(), 0);
  EXPECT_TRUE(ap.AcquireFrameEnabled());
  EXPECT_EQ(ap.AcquireFrameLeft(), 0);
  EXPECT_EQ(ap.AcquireFrameBottom(), 0);
  // Of the pixel types, only qxapOther is reported as supported.
  for (TQXAcquirePixelType t : {qxapMonochrome, qxap8BitGrayScale, qxap16BitGrayScale, qxapFullColor,
                                qxapFullColor16})
    EXPECT_FALSE(ap.IsPixelTypeSupported(t)) << int(t);
  EXPECT_TRUE(ap.IsPixelTypeSupported(qxapOther));

  // Writes change nothing anywhere.
  const bool feeder = tp.FeederEnabled();
  ap.SetXResolution(75);
  ap.SetVisibleDialog(false);
  ap.SetPixelType(qxapMonochrome);
  ap.SetAcquireFrameEnabled(true);
  ap.SetAcquireFrameLeft(1);
  ap.SetFeederEnabled(true);
  EXPECT_EQ(tp.XResolution().CurrentValue(), 300);
  EXPECT_TRUE(tp.VisibleDialog());
  EXPECT_TRUE(ap.WIAVisibleDialog());
  EXPECT_TRUE(tp.PixelType().Changed.Empty());
  EXPECT_FALSE(tp.AcquireFrameEnabled());
  EXPECT_EQ(tp.AcquireFrameLeft(), 0);
  EXPECT_EQ(tp.FeederEnabled(), feeder);
  // Writes also leave the selected API as it was.
  EXPECT_EQ(ap.SelectedSourceApi(), GetParam());
}

// Runs once for DCIM and once with no API selected.
INSTANTIATE_TEST_SUITE_P(DcimAndNone, NeutralSettings, ::testing::Values(qxaDCIM, qxaNone));

// ---- WIA rows that need no device ---------------------------------------------

TEST(WiaSettings, DialogSwitchAndFrameNeedNoDevice) {
  TQuorvexMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  // The TWAIN cache is marked valid so no source is read. With WIA selected, the dialog switch
  // sets only the WIA flag. The frame reads as enabled even after it is switched off, and 16-bit
  // colour counts as supported without a device.
  mio.TwainParams().SetCapabilitiesValid(true);
  ap.SetSelectedSourceApi(qxaWIA);
  ap.SetVisibleDialog(false);
  EXPECT_FALSE(ap.WIAVisibleDialog());
  EXPECT_FALSE(ap.VisibleDialog());
  EXPECT_TRUE(mio.TwainParams().VisibleDialog());
  EXPECT_TRUE(ap.AcquireFrameEnabled());
  ap.SetAcquireFrameEnabled(false);
  EXPECT_TRUE(ap.AcquireFrameEnabled());
  EXPECT_TRUE(ap.IsPixelTypeSupported(qxapFullColor16));
}

TEST(WiaSettings, WithoutADeviceReadsGiveEmptyValues) {
  // No WIA service: every property reads as an empty value, writes go
  // nowhere, nothing raises.
  TQuorvexMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  ap.SetSelectedSourceApi(qxaWIA);
  ap.SetXResolution(300);
  ap.SetPixelType(qxapFullColor);
  ap.SetFeederEnabled(true);
  ap.SetDuplexEnabled(true);
  ap.SetAcquireFrameRight(1.0);
  EXPECT_EQ(ap.XResolution(), 0);
  // With no device, the bit depth reads as 0, unlike the 8 of DCIM and of no API.
  EXPECT_EQ(ap.BitDepth(), 0);
  EXPECT_EQ(ap.PixelType(), qxapOther);
  EXPECT_FALSE(ap.FeederEnabled());
  EXPECT_EQ(ap.PhysicalWidth(), 0);
  EXPECT_EQ(ap.AcquireFrameRight(), 0);  // no resolution to divide by
  EXPECT_EQ(ap.Rotation(), qxarNone);
  EXPECT_EQ(ap.Orientation(), qxaoPortrait);
}

}  // namespace
