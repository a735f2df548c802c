// The text form of a source and its parser.
#include <gtest/gtest.h>

#include "acquire/acquireparams.h"
#include "imaging/exception.h"

namespace {

TQXAcquireSource Rec(TQXAcquireApi api, int32_t loc, const std::string& name, TQXAcquireDeviceType dt) {
  TQXAcquireSource r;
  r.Api = api;
  r.Location = loc;
  r.Name = name;
  r.DeviceType = dt;
  return r;
}

TEST(RawDeviceStr, FormatsEveryApiAndDeviceCode) {
  struct Case {
    TQXAcquireSource rec;
    const char* text;
  } cases[] = {
      {TQXAcquireSource{}, "||-1||---||---"},
      {Rec(qxaTwain, 1, "Flatbed 2 Scan", qxadScanner), "Flatbed 2 Scan||1||TWN||SCN"},
      {Rec(qxaWIA, 0, "Phone", qxadCamera), "Phone||0||WIA||CAM"},
      {Rec(qxaDCIM, 12, "E: Card", qxadDrive), "E: Card||12||DCM||DRV"},
      {Rec(qxaDCIM, 3, "Camera", qxadDevice), "Camera||3||DCM||DEV"},
      {Rec(qxaTwain, 0, "Other", qxadUnknown), "Other||0||TWN||---"},
      {Rec(qxaNone, -7, "x", qxadScanner), "x||-7||---||SCN"},
  };
  for (const auto& c : cases) EXPECT_EQ(RawDeviceStr(c.rec), c.text);
}

TEST(RawDeviceStr, ParsesBackWhatItFormats) {
  const TQXAcquireSource recs[] = {
      Rec(qxaTwain, 1, "Flatbed 2 Scan", qxadScanner),
      Rec(qxaWIA, 0, "Phone", qxadCamera),
      Rec(qxaDCIM, 12, "E: Card", qxadDrive),
      Rec(qxaDCIM, 2147483647, "Big", qxadDevice),
      Rec(qxaTwain, -1, "", qxadUnknown),
  };
  for (const auto& r : recs) EXPECT_EQ(ParseRawDeviceStr(RawDeviceStr(r)), r) << RawDeviceStr(r);
}

TEST(RawDeviceStr, ParserMatchesCodesWithoutRegardToCase) {
  const TQXAcquireSource r = ParseRawDeviceStr("scanner||0||twn||scn");
  EXPECT_EQ(r, Rec(qxaTwain, 0, "scanner", qxadScanner));
  EXPECT_EQ(ParseRawDeviceStr("cam||4||Wia||cAm"), Rec(qxaWIA, 4, "cam", qxadCamera));
  EXPECT_EQ(ParseRawDeviceStr("d||4||dcm||drv"), Rec(qxaDCIM, 4, "d", qxadDrive));
  // An unknown device code gives an unknown device, not an error.
  EXPECT_EQ(ParseRawDeviceStr("d||4||DCM||XYZ"), Rec(qxaDCIM, 4, "d", qxadUnknown));
}

TEST(RawDeviceStr, EmptyStringAndUnknownApiCodeGiveTheEmptyRecord) {
  EXPECT_EQ(ParseRawDeviceStr(""), TQXAcquireSource{});
  EXPECT_EQ(ParseRawDeviceStr("||-1||---||---"), TQXAcquireSource{});
  EXPECT_EQ(ParseRawDeviceStr("Scanner||0||XXX||SCN"), TQXAcquireSource{});
  // Unknown API: even a location that is not a number is not examined.
  EXPECT_EQ(ParseRawDeviceStr("Scanner||x||ABC||SCN"), TQXAcquireSource{});
}

TEST(RawDeviceStr, NameWithSeparatorNearTheStartIsReadByPosition) {
  // 15 characters: the tail is read by position, so the API code is "fgh"
  // (characters 8 to 10); not a valid code, hence the empty record.
  const std::string s = "ab||cdefghijklm";
  ASSERT_EQ(s.size(), 15u);
  EXPECT_FALSE(IsRawDeviceStr(s));
  EXPECT_EQ(ParseRawDeviceStr(s), TQXAcquireSource{});
}

TEST(RawDeviceStr, NameMayHoldTheSeparatorOrEndInABar) {
  // The location never holds '|': the last separator of the head ends the
  // name.
  const TQXAcquireSource recs[] = {
      Rec(qxaTwain, 2, "A||1", qxadUnknown),          Rec(qxaTwain, 0, "Trailing|", qxadScanner),
      Rec(qxaWIA, 3, "||", qxadCamera),               Rec(qxaDCIM, 1, "|", qxadDrive),
      Rec(qxaTwain, 4, "A||0||TWN||SCN", qxadScanner), Rec(qxaTwain, -1, "x|||", qxadUnknown),
  };
  for (const auto& r : recs) EXPECT_EQ(ParseRawDeviceStr(RawDeviceStr(r)), r) << RawDeviceStr(r);
  EXPECT_EQ(ParseRawDeviceStr("A||1||2||TWN||SCN"), Rec(qxaTwain, 2, "A||1", qxadScanner));
}

TEST(RawDeviceStr, MalformedStringsRaiseInvalidRawDeviceString) {
  const char* bad[] = {
      "Scanner||x||TWN||SCN",           // location not a number
      "Scanner||||TWN||SCN",            // empty location
      "Scanner||1x||TWN||SCN",          // trailing garbage
      "Scanner||99999999999||TWN||SCN", // beyond 32 bits
      "Scanner||1|2||TWN||SCN",         // location "1|2"
      "Scanner||1|||TWN||SCN",          // location "1|"
      "NoSeparatorHere||TWN||SCN",      // head without "||"
      "Flatbed",                        // too short to hold a head
  };
  for (const char* s : bad) {
    try {
      ParseRawDeviceStr(s);
      ADD_FAILURE() << "no exception for " << s;
    } catch (const EQXException& e) {
      EXPECT_STREQ(e.what(), "Invalid Raw Device String") << s;
    }
  }
}

TEST(RawDeviceStr, LocationAcceptsASignedDecimal) {
  EXPECT_EQ(ParseRawDeviceStr("n||-12||TWN||SCN").Location, -12);
  EXPECT_EQ(ParseRawDeviceStr("n||+3||TWN||SCN").Location, 3);
  EXPECT_EQ(ParseRawDeviceStr("n||-2147483648||TWN||SCN").Location, INT32_MIN);
}

TEST(RawDeviceStr, ShapeTestLooksAtBothSeparatorsOfTheTail) {
  struct Case {
    const char* s;
    bool raw;
  } cases[] = {
      {"||-1||---||---", true},
      {"A||0||TWN||SCN", true},
      {"||0||TWN||SCN", true},
      {"A||0||TWN|-SCN", false},  // second separator broken
      {"A|-0||TWN||SCN", true},   // only the tail is examined
      {"Flatbed", false},
      {"x||TWN||SCN", false},  // 11 characters
      {"Scanner 0 TWN||SCN", false},
      {"Scanner||0 TWN SCN", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRawDeviceStr(c.s), c.raw) << c.s;
  }
}

}  // namespace
