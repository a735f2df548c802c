// Fixed-point conversions and the condition texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/twain.h"
#include "twain/capabilities.h"
#include "twain/conditions.h"
#include "twaintestsupport.h"

namespace {

// An input and the FIX32 expected for it, which reads as whole + frac / 65536.
struct Fix32Case {
  double value;
  int16_t whole;
  uint16_t frac;
};

// Each case scales the input by 65536 and rounds. 2.2 gives 144179.2, so 144179 = 2 * 65536 +
// 13107. -2.25 gives -147456 = -3 * 65536 + 49152: the whole part is below the integer part and
// the fraction is positive. 65537.5 gives 4295065600, which less 2^32 is 1 * 65536 + 32768.
TEST(Fix32Conversion, RoundsToNearestStepWithNegativesAwayFromZero) {
  const Fix32Case cases[] = {
      {0.0, 0, 0},
      {1.0, 1, 0},
      {2.2, 2, 13107},
      {300.0, 300, 0},
      {-0.5, -1, 32768},
      {-1.0, -1, 0},
      {-2.25, -3, 49152},
      // Half a step rounds away from zero on both sides.
      {0.5 / 65536.0, 0, 1},
      {-0.5 / 65536.0, -1, 65535},
      {0.4 / 65536.0, 0, 0},
      {-0.4 / 65536.0, 0, 0},
      // Beyond the 16-bit whole part only the low 32 bits remain.
      {32768.0, -32768, 0},
      {65537.5, 1, 32768},
  };
  for (const Fix32Case& c : cases) {
    SCOPED_TRACE(c.value);
    const TW_FIX32 f = DoubleToFIX32(c.value);
    EXPECT_EQ(f.Whole, c.whole);
    EXPECT_EQ(f.Frac, c.frac);
  }
}

// Scaled by 65536, none of these has a 64-bit integer form, and each must give the zero FIX32.
TEST(Fix32Conversion, ValuesOutsideSixtyFourBitsBecomeZero) {
  for (double v : {1e300, -1e300, std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    const TW_FIX32 f = DoubleToFIX32(v);
    EXPECT_EQ(f.Whole, 0) << v;
    EXPECT_EQ(f.Frac, 0) << v;
  }
}

// {-1, 32768} is -1 + 0.5; the last pair, the smallest whole with the largest fraction, lands just
// below -32767.
TEST(Fix32Conversion, ReadsWholeSignedAndFractionUnsigned) {
  EXPECT_EQ(FIX32ToDouble(TW_FIX32{-1, 32768}), -0.5);
  EXPECT_EQ(FIX32ToDouble(TW_FIX32{2, 13107}), 2.0 + 13107.0 / 65536.0);
  EXPECT_EQ(FIX32ToDouble(TW_FIX32{-32768, 65535}), -32768.0 + 65535.0 / 65536.0);
}

// Multiples of 1/65536 inside the FIX32 range, its largest value included, come back unchanged.
TEST(Fix32Conversion, ExactValuesSurviveTheRoundTrip) {
  for (double v : {300.0, -300.0, 0.25, -0.75, 1200.5, -32768.0, 32767.0 + 65535.0 / 65536.0})
    EXPECT_EQ(FIX32ToDouble(DoubleToFIX32(v)), v) << v;
  // Any value comes back within half a step.
  for (double v : {2.2, -2.2, 0.1, -17.333, 99.99})
    EXPECT_NEAR(FIX32ToDouble(DoubleToFIX32(v)), v, 0.5 / 65536.0 + 1e-12) << v;
}

// The conversion the sources use keeps to the range of FIX32 instead of
// wrapping: a length beyond it reads as the largest (or smallest) FIX32.
TEST(Fix32Conversion, SourcesConversionClampsToTheFix32Range) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // 32768 and the 40800-pixel width of the layout test below read as the largest FIX32 instead of
  // wrapping as DoubleToFIX32 does. Everything below -32768, such as -32768.5, reads as -32768
  // exactly.
  const Fix32Case cases[] = {
      {0.0, 0, 0},
      {2.2, 2, 13107},
      {-0.5, -1, 32768},
      {32767.0 + 65535.0 / 65536.0, 32767, 65535},
      {-32768.0, -32768, 0},
      {32768.0, 32767, 65535},
      {40800.0, 32767, 65535},
      {1e12, 32767, 65535},
      {kInf, 32767, 65535},
      {-32768.5, -32768, 0},
      {-1e12, -32768, 0},
      {-kInf, -32768, 0},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
  };
  for (const Fix32Case& c : cases) {
    SCOPED_TRACE(c.value);
    const TW_FIX32 f = TWFloatToFix32(c.value);
    EXPECT_EQ(f.Whole, c.whole);
    EXPECT_EQ(f.Frac, c.frac);
  }
}

// A frame in pixels at a high resolution: 8.5 x 11.69 inches at 4800 dpi
// are 40800 x 56112 pixels, beyond what FIX32 holds.
class HighResolutionLayout : public twaintest::DsmTest {
 protected:
  // CloseAll runs first so the session is down before FreeResources releases the library and proxy
  // window the parameters keep for later sessions.
  void TearDown() override {
    twaintest::CloseAll(g_);
    params_.FreeResources();
    DsmTest::TearDown();
  }
  TQXTwainParams params_{nullptr};
  tgrec g_;
};

TEST_F(HighResolutionLayout, FrameInPixelsStopsAtTheLargestFix32) {
  auto p = qx::sim::MakeFlatbedProfile("High Resolution Flatbed");
  for (TW_UINT16 cap : {ICAP_XRESOLUTION, ICAP_YRESOLUTION})
    p.SetCap(qx::sim::EnumCap(cap, TWTY_FIX32, {150, 2400, 4800}, 150));
  qx::sim::InstallTwainProfiles({p});
  params_.FillSourceList();
  params_.SetCapabilitiesValid(true);
  twaintest::PrepareSession(g_, params_);
  ASSERT_EQ(twaintest::OpenTo(g_, 4), 4);
  // With pixels as the unit, the frame's size grows with the resolution.
  ASSERT_TRUE(SetOneUINT16Capability(g_, TWUN_PIXELS, ICAP_UNITS));
  constexpr double kLargest = 32767.0 + 65535.0 / 65536.0;
  struct Case {
    double dpi;
    double right, bottom;
  };
  // At 2400 dpi the page is 8.5 * 2400 = 20400 by 11.69 * 2400 = 28056 pixels. At 4800 dpi, 40800
  // and 56112 both exceed the FIX32 range and stop at kLargest.
  for (const Case& c : {Case{2400, 20400, 28056}, Case{4800, kLargest, kLargest}}) {
    SCOPED_TRACE(c.dpi);
    ASSERT_TRUE(SetOneDoubleAsFIX32Capability(g_, ICAP_XRESOLUTION, c.dpi));
    ASSERT_TRUE(SetOneDoubleAsFIX32Capability(g_, ICAP_YRESOLUTION, c.dpi));
    TQXDRect frame{};
    ASSERT_TRUE(GetAcquireFrame(g_, frame));
    EXPECT_EQ(frame.Left, 0.0);
    EXPECT_EQ(frame.Top, 0.0);
    EXPECT_EQ(frame.Right, c.right);
    EXPECT_EQ(frame.Bottom, c.bottom);
  }
}

TEST(ConditionText, NamesEveryKnownConditionAndNumbersTheOthers) {
  EXPECT_EQ(QXTW_ConditionText(0), "Operation worked.");
  EXPECT_EQ(QXTW_ConditionText(3), "Source Manager unable to find the specified Source.");
  EXPECT_EQ(QXTW_ConditionText(11), "Illegal operation for current Source Manager Source state.");
  EXPECT_EQ(QXTW_ConditionText(19), "Operation failed because directory is not empty.");
  EXPECT_EQ(QXTW_ConditionText(20), "Transfer failed because of a feeder error");
  EXPECT_EQ(QXTW_ConditionText(21), QXTW_ConditionText(20));
  for (uint16_t unknown : {7, 8, 22, 29, 0x8000, 65535})
    EXPECT_EQ(QXTW_ConditionText(unknown), "Unknown Condition " + std::to_string(unknown));
  // Every number from 0 to 21 except 7 and 8 has a text of its own.
  for (uint16_t code = 0; code <= 21; ++code) {
    const bool known = code != 7 && code != 8;
    // rfind at position 0 matches only at the start, so this is true when the text does not begin
    // with the unknown prefix.
    EXPECT_EQ(QXTW_ConditionText(code).rfind("Unknown Condition", 0) != 0, known) << code;
  }
}

}  // namespace
