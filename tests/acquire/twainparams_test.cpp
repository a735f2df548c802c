// TWAIN parameters: defaults, reset, copy, identity strings, the log file and
// the capability lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/system.h"
#include "testsupport.h"
#include "tests/support/support.h"

namespace {

// Pairs a property name, printed when a check fails, with a predicate that is true while the
// property still holds the value a new object gets; the reset test below reuses the table and
// skips the entries a reset keeps.
struct DefaultCase {
  const char* name;
  std::function<bool(TQXTwainParams&)> isDefault;
};

// Every property of a new object, except those whose default depends on the
// owner (tested separately).
const DefaultCase kDefaults[] = {
    {"VisibleDialog", [](TQXTwainParams& t) { return t.VisibleDialog(); }},
    {"ShowSettingsOnly", [](TQXTwainParams& t) { return !t.ShowSettingsOnly(); }},
    {"SourceSettings", [](TQXTwainParams& t) { return t.SourceSettings().empty(); }},
    {"SourceListValid", [](TQXTwainParams& t) { return !t.SourceListValid(); }},
    {"SelectedSource", [](TQXTwainParams& t) { return t.SelectedSource() == 0; }},
    {"CompatibilityMode", [](TQXTwainParams& t) { return !t.CompatibilityMode(); }},
    {"CapabilitiesValid", [](TQXTwainParams& t) { return !t.CapabilitiesValid(); }},
    {"Language", [](TQXTwainParams& t) { return t.Language() == 65535; }},
    {"Country", [](TQXTwainParams& t) { return t.Country() == 1; }},
    {"XResolution", [](TQXTwainParams& t) { return t.Caps().fXResolution.Count() == 0; }},
    {"Gamma", [](TQXTwainParams& t) { return t.Caps().fGamma == 2.2; }},
    {"PhysicalHeight", [](TQXTwainParams& t) { return t.Caps().fPhysicalHeight == 0; }},
    {"PhysicalWidth", [](TQXTwainParams& t) { return t.Caps().fPhysicalWidth == 0; }},
    {"AutoDeskew", [](TQXTwainParams& t) { return !t.Caps().fAutoDeskew; }},
    {"AutoBorderDetection", [](TQXTwainParams& t) { return !t.Caps().fAutoBorderDetection; }},
    {"AutoBright", [](TQXTwainParams& t) { return !t.Caps().fAutoBright; }},
    {"AutoRotate", [](TQXTwainParams& t) { return !t.Caps().fAutoRotate; }},
    {"AutoDiscardBlankPages", [](TQXTwainParams& t) { return t.Caps().fAutoDiscardBlankPages == -2; }},
    {"Filter", [](TQXTwainParams& t) { return t.Caps().fFilter == qxtwUndefined; }},
    {"Highlight", [](TQXTwainParams& t) { return t.Caps().fHighlight == -1.0; }},
    {"Shadow", [](TQXTwainParams& t) { return t.Caps().fShadow == -1.0; }},
    {"AcceptedImages", [](TQXTwainParams& t) { return t.Caps().fAcceptedImages == -2; }},
    {"AutoScan", [](TQXTwainParams& t) { return !t.Caps().fAutoScan; }},
    {"DeviceOnline", [](TQXTwainParams& t) { return !t.Caps().fDeviceOnline; }},
    {"FeederLoaded", [](TQXTwainParams& t) { return !t.Caps().fFeederLoaded; }},
    {"PaperDetectable", [](TQXTwainParams& t) { return !t.Caps().fPaperDetectable; }},
    {"DuplexSupported", [](TQXTwainParams& t) { return !t.Caps().fDuplexSupported; }},
    {"ProgressIndicators", [](TQXTwainParams& t) { return t.Caps().fIndicators; }},
    {"AcquireFrameEnabled", [](TQXTwainParams& t) { return !t.Caps().fAcquireFrameEnabled; }},
    {"AcquireFrame",
     [](TQXTwainParams& t) {
       const TQXDRect& f = t.Caps().fAcquireFrame;
       return f.Left == 0 && f.Top == 0 && f.Right == 0 && f.Bottom == 0;
     }},
    {"BufferedTransfer", [](TQXTwainParams& t) { return t.BufferedTransfer(); }},
    {"UseMemoryHandle", [](TQXTwainParams& t) { return t.UseMemoryHandle(); }},
    {"FileTransfer", [](TQXTwainParams& t) { return !t.FileTransfer(); }},
    {"UndefinedImageSize", [](TQXTwainParams& t) { return !t.UndefinedImageSize(); }},
    {"Lists empty",
     [](TQXTwainParams& t) {
       const TQXTWSourceCaps& c = t.Caps();
       // The two groups are different list types, so each needs its own braced list of pointers;
       // every list must have no items, no Changed flags and a current value of 0.
       for (auto* l : {&c.fYResolution, &c.fXScaling, &c.fYScaling, &c.fContrast, &c.fBrightness, &c.fThreshold,
                       &c.fRotation})
         if (l->Count() != 0 || !l->Changed.Empty() || l->CurrentValue() != 0) return false;
       for (auto* l : {&c.fPixelType, &c.fBitDepth, &c.fOrientation, &c.fStandardSize})
         if (l->Count() != 0 || !l->Changed.Empty() || l->CurrentValue() != 0) return false;
       return true;
     }},
    {"App strings",
     [](TQXTwainParams& t) {
       // The application identity strings start as "n/a", not as empty strings.
       return t.AppVersionInfo() == "n/a" && t.AppManufacturer() == "n/a" && t.AppProductFamily() == "n/a" &&
              t.AppProductName() == "n/a";
     }},
    {"LastError", [](TQXTwainParams& t) { return t.LastError == 0 && t.LastErrorStr.empty(); }},
    {"TwainShared",
     [](TQXTwainParams& t) {
       // Creating the object alone loads no DSM library, entry point or proxy window.
       return t.TwainShared.hDSMLib == nullptr && t.TwainShared.DSM_Entry == nullptr &&
              t.TwainShared.hproxy == nullptr;
     }},
};

// Runs every table entry against a single-image owner's object, then reads a few cached values a
// second time through their property getters.
TEST(TwainParams, NewObjectHasTheDocumentedDefaults) {
  TQuorvexIO io;
  TQXTwainParams& tp = io.TwainParams();
  for (const auto& c : kDefaults) EXPECT_TRUE(c.isDefault(tp)) << c.name;
  // The property getters give the same values as the stored cache.
  EXPECT_EQ(tp.Gamma(), 2.2);
  EXPECT_EQ(tp.Filter(), qxtwUndefined);
  EXPECT_EQ(tp.AcceptedImages(), -2);
  EXPECT_TRUE(tp.ProgressIndicators());
}

// Feeder, duplex and automatic feed start on only when the owner is a multi-image IO object,
// whether created directly or taken from a view; a single-image owner or no owner gives off.
TEST(TwainParams, FeederAndDuplexDefaultsDependOnTheOwner) {
  TQuorvexMIO mio;
  TQuorvexIO io;
  TQuorvexMView mview;
  TQuorvexVect vect;
  // Built with a null owner, so the owner-dependent defaults have no owner to consult.
  TQXTwainParams noOwner(nullptr);
  struct Case {
    const char* owner;
    TQXTwainParams& tp;
    bool expected;
  } cases[] = {
      {"multi-image IO object", mio.TwainParams(), true},
      {"multi-image IO object of a view", TQuorvexMIO::Of(mview).TwainParams(), true},
      {"single-image IO object", io.TwainParams(), false},
      {"single-image IO object of a view", TQuorvexIO::Of(vect).TwainParams(), false},
      {"no owner", noOwner, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.tp.FeederEnabled(), c.expected) << c.owner;
    EXPECT_EQ(c.tp.DuplexEnabled(), c.expected) << c.owner;
    EXPECT_EQ(c.tp.AutoFeed(), c.expected) << c.owner;
  }
}

// Moves nearly every setting away from its default, then checks that SetDefaultParams brings each
// back while keeping what a source reported, the DSM handles and the list objects themselves.
TEST(TwainParams, SetDefaultParamsResetsSettingsButKeepsSharedHandles) {
  TQuorvexMIO mio;
  TQXTwainParams& tp = mio.TwainParams();
  // Two installed sources make the reset's clearing of the source list visible as SourceCount 0.
  InstallTwainSources(tp, {"A", "B"});
  // The address is kept to show that the reset clears the existing list object rather than
  // replacing it.
  TQXDoubleList* xres = &tp.XResolution();

  tp.SetVisibleDialog(false);
  tp.SetShowSettingsOnly(true);
  tp.SetCompatibilityMode(true);
  tp.SetLanguage(2);
  tp.SetCountry(49);
  tp.SetSelectedSource(1);
  tp.SourceSettings().assign({1, 2, 3});
  tp.XResolution().Add(300);
  tp.XResolution().SetCurrentValue(300);
  tp.StandardSize().SetCurrentValue(1);
  tp.Caps().fGamma = 1.0;
  // Turned off on a multi-image owner so that the reset must recompute these from the owner and
  // turn them back on.
  tp.SetFeederEnabled(false);
  tp.SetDuplexEnabled(false);
  tp.SetAutoFeed(false);
  tp.SetAutoDeskew(true);
  tp.SetAutoDiscardBlankPages(5);
  tp.SetFilter(qxtwBlue);
  tp.SetHighlight(200);
  tp.SetShadow(10);
  tp.SetAcceptedImages(3);
  tp.SetAutoScan(true);
  tp.SetProgressIndicators(false);
  tp.SetAcquireFrameEnabled(true);
  // Writes 1.5, 2.5, 3.5 and 4.5 to edges 0 to 3; every one must read 0 after the reset.
  for (int i = 0; i < 4; ++i) tp.SetAcquireFrame(i, 1.5 + i);
  tp.SetBufferedTransfer(false);
  tp.SetUseMemoryHandle(false);
  tp.SetFileTransfer(true);
  tp.SetUndefinedImageSize(true);
  tp.SetAppProductName("Test");
  tp.LastError = 9;
  tp.LastErrorStr = "failure";
  // Values that only a source reports, and handles of a loaded DSM.
  tp.Caps().fFeederLoaded = true;
  tp.Caps().fDuplexSupported = true;
  tp.Caps().fPaperDetectable = true;
  int fakeWindow = 0;
  // The handle is only compared after the reset, so a non-null pointer that is no real window is
  // enough.
  tp.TwainShared.hproxy = reinterpret_cast<qx::HWND>(&fakeWindow);

  tp.SetDefaultParams();
  // Checked before anything reads from the DSM: a session would replace a
  // proxy handle that is no window.
  EXPECT_EQ(tp.TwainShared.hproxy, reinterpret_cast<qx::HWND>(&fakeWindow));

  for (const auto& c : kDefaults) {
    // These four entries were set away from their defaults above and the reset is meant to keep
    // them, so the default check skips them.
    const std::string name = c.name;
    if (name == "TwainShared" || name == "FeederLoaded" || name == "PaperDetectable" || name == "DuplexSupported")
      continue;
    EXPECT_TRUE(c.isDefault(tp)) << c.name;
  }
  EXPECT_EQ(tp.SourceCount(), 0);
  EXPECT_TRUE(tp.FeederEnabled());  // multi-image owner
  EXPECT_TRUE(tp.DuplexEnabled());
  EXPECT_TRUE(tp.AutoFeed());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(tp.GetAcquireFrame(i), 0) << i;
  // Kept: what the source reported, the shared handles, the list objects.
  EXPECT_TRUE(tp.Caps().fFeederLoaded);
  EXPECT_TRUE(tp.Caps().fDuplexSupported);
  EXPECT_TRUE(tp.Caps().fPaperDetectable);
  EXPECT_EQ(&tp.XResolution(), xres);
  // Clears the handle before the scope ends: fakeWindow, declared after mio, is destroyed first,
  // so the object must not keep a pointer to it.
  tp.TwainShared = TQXTwainShared{};
}

// Indexes 0 to 3 are the only valid edges: writes to 4 or -1 leave the edges set through the named
// setters untouched, and reads of them give 0.
TEST(TwainParams, FrameEdgesOutsideZeroToThreeReadZeroAndWriteNothing) {
  TQuorvexIO io;
  TQXTwainParams& tp = io.TwainParams();
  tp.SetAcquireFrameLeft(1);
  tp.SetAcquireFrameTop(2);
  tp.SetAcquireFrameRight(3);
  tp.SetAcquireFrameBottom(4);
  tp.SetAcquireFrame(4, 9);
  tp.SetAcquireFrame(-1, 9);
  EXPECT_EQ(tp.GetAcquireFrame(4), 0);
  EXPECT_EQ(tp.GetAcquireFrame(-1), 0);
  const TQXDRect& f = tp.Caps().fAcquireFrame;
  EXPECT_EQ(f.Left, 1);
  EXPECT_EQ(f.Top, 2);
  EXPECT_EQ(f.Right, 3);
  EXPECT_EQ(f.Bottom, 4);
  EXPECT_EQ(tp.AcquireFrameBottom(), 4);
}

// Copies from a multi-image owner's object into a single-image owner's. Settings, the source list
// and the lists' Changed flags travel; the capabilities-valid flag, the values a source reported,
// the last error and the owner stay with the destination.
TEST(TwainParams, AssignCopiesSettingsIntoIndependentLists) {
  TQuorvexMIO srcOwner;
  TQuorvexIO dstOwner;
  TQXTwainParams& src = srcOwner.TwainParams();
  TQXTwainParams& dst = dstOwner.TwainParams();
  InstallTwainSources(src, {"First", "Second"});
  src.SetSelectedSource(1);
  src.SetVisibleDialog(false);
  src.SetLanguage(7);
  src.SourceSettings().assign({4, 5});
  src.StandardSize().Add(3);
  src.StandardSize().SetCurrentValue(3);
  // Only the range minimum is set, so the copied list must carry the qxlRange flag.
  src.XResolution().SetRangeMin(75);
  src.SetFilter(qxtwCyan);
  src.SetAcquireFrameRight(8.5);
  src.SetFileTransfer(true);
  src.SetAppManufacturer("Maker");
  // Not copied:
  src.SetCapabilitiesValid(true);
  src.Caps().fFeederLoaded = true;
  src.Caps().fDuplexSupported = true;
  src.Caps().fPaperDetectable = true;
  src.LastError = 4;
  src.LastErrorStr = "bad";

  dst.Assign(src);
  // Checked before the first capability read, which fills the cache.
  EXPECT_FALSE(dst.CapabilitiesValid());

  EXPECT_EQ(dst.SourceCount(), 2);
  EXPECT_EQ(dst.SourceName(1), "Second");
  EXPECT_TRUE(dst.SourceListValid());
  EXPECT_EQ(dst.SelectedSource(), 1);
  EXPECT_FALSE(dst.VisibleDialog());
  EXPECT_EQ(dst.Language(), 7);
  EXPECT_EQ(dst.SourceSettings(), (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(dst.StandardSize().Count(), 1);
  EXPECT_EQ(dst.StandardSize().CurrentValue(), 3);
  EXPECT_TRUE(dst.StandardSize().Changed.Contains(qxlCurrentValue));
  EXPECT_TRUE(dst.XResolution().Changed.Contains(qxlRange));
  EXPECT_EQ(dst.XResolution().RangeMin(), 75);
  EXPECT_EQ(dst.Filter(), qxtwCyan);
  EXPECT_EQ(dst.AcquireFrameRight(), 8.5);
  EXPECT_TRUE(dst.FileTransfer());
  EXPECT_TRUE(dst.FeederEnabled());  // copied from the multi-image owner's object
  EXPECT_EQ(dst.AppManufacturer(), "Maker");

  EXPECT_FALSE(dst.Caps().fFeederLoaded);
  EXPECT_FALSE(dst.Caps().fDuplexSupported);
  EXPECT_FALSE(dst.Caps().fPaperDetectable);
  EXPECT_EQ(dst.LastError, 0);
  EXPECT_EQ(dst.LastErrorStr, "");
  EXPECT_EQ(dst.Owner(), &dstOwner);

  // Each object keeps its own lists and records.
  EXPECT_NE(&dst.StandardSize(), &src.StandardSize());
  // Changing the copy's list and its first source record must leave the source object as it was,
  // which shows that Assign copies records and list contents instead of sharing them.
  dst.StandardSize().Add(9);
  dst.SourceListData()[0] = SourceIdentity("Changed");
  EXPECT_EQ(src.StandardSize().Count(), 1);
  EXPECT_EQ(src.SourceName(0), "First");
}

// A 40-character input keeps its first 32 characters in each of the three setters; a shorter
// string is stored whole.
TEST(TwainParams, ApplicationStringsKeepTheirFirst32Characters) {
  TQuorvexIO io;
  TQXTwainParams& tp = io.TwainParams();
  const std::string forty = "0123456789012345678901234567890123456789";
  tp.SetAppProductName(forty);
  tp.SetAppVersionInfo(forty);
  tp.SetAppManufacturer(forty);
  tp.SetAppProductFamily("short");
  EXPECT_EQ(tp.AppProductName(), forty.substr(0, 32));
  EXPECT_EQ(tp.AppVersionInfo(), forty.substr(0, 32));
  EXPECT_EQ(tp.AppManufacturer(), forty.substr(0, 32));
  EXPECT_EQ(tp.AppProductFamily(), "short");
}

// Setting the value the list already holds (0 after clearing) raises no flag; a different value
// raises qxlCurrentValue alone, and adding an item raises qxlItems alone.
TEST(TwainParams, CurrentValueChangesOnlyForADifferentValue) {
  TQuorvexIO io;
  TQXDoubleList& xres = io.TwainParams().XResolution();
  xres.SetCurrentValue(0);  // the cleared list's value
  EXPECT_TRUE(xres.Changed.Empty());
  xres.SetCurrentValue(300);
  EXPECT_TRUE(xres.Changed.Contains(qxlCurrentValue));
  EXPECT_FALSE(xres.Changed.Contains(qxlItems));
  TQXIntegerList& pt = io.TwainParams().PixelType();
  pt.Add(2);
  EXPECT_TRUE(pt.Changed.Contains(qxlItems));
  EXPECT_FALSE(pt.Changed.Contains(qxlCurrentValue));
}

// Gives each test two new temporary files for log output; SetUp stops the test if either one
// cannot be created.
class TwainLogFile : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    path1 = qx::CreateTempFile(qx::GetTempPath(), "qxtwlog", ".log");
    path2 = qx::CreateTempFile(qx::GetTempPath(), "qxtwlog", ".log");
    ASSERT_FALSE(path1.empty());
    ASSERT_FALSE(path2.empty());
  }
  void TearDown() override {
    // Restores process-wide state first, then deletes both files.
    ProcessStateTest::TearDown();
    std::remove(path1.c_str());
    std::remove(path2.c_str());
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string path1, path2;
};

// SetUp already created the file and old text is written into it, so the check shows that
// SetLogFile truncates it and writes only the header line; the bit count in that line comes from
// the pointer size, where 8-byte pointers give 64.
TEST_F(TwainLogFile, SettingANameWritesTheHeaderLine) {
  {
    std::ofstream old(path1);
    old << "stale content\n";
  }
  TQXTwainParams::SetLogFile(path1);
  EXPECT_EQ(TQXTwainParams::LogFile(), path1);
  const std::string bits = std::to_string(sizeof(void*) * 8);
  EXPECT_EQ(ReadAll(path1), "Twain log. Core version 8.7.6 21-11-2019 * " + bits + " bit\n");
  EXPECT_EQ(bits, "64");
}

// Each change of name starts the new file with the header. Later lines go only to the file named
// at that moment, and an empty name turns logging off. AppendLogLine writes the text alone on its
// line, while WriteLog puts the text after " : ".
TEST_F(TwainLogFile, LinesGoToTheCurrentFileOnly) {
  TQXTwainParams::SetLogFile(path1);
  TQXTwainParams::AppendLogLine("first");
  TQXTwainParams::SetLogFile(path2);
  TQXTwainParams::WriteLog("second");
  TQXTwainParams::SetLogFile("");
  EXPECT_EQ(TQXTwainParams::LogFile(), "");
  TQXTwainParams::AppendLogLine("nowhere");

  const std::string log1 = ReadAll(path1), log2 = ReadAll(path2);
  EXPECT_NE(log1.find("\nfirst\n"), std::string::npos);
  EXPECT_EQ(log1.find("second"), std::string::npos);
  EXPECT_NE(log2.find(" : second\n"), std::string::npos);
  EXPECT_EQ(log2.rfind("Twain log. Core version", 0), 0u);
  EXPECT_EQ(log2.find("nowhere"), std::string::npos);
}

// The log file name is static: setting it through one owner's parameters is visible through an
// owner of a different kind.
TEST_F(TwainLogFile, IsSharedByAllInstances) {
  TQuorvexIO a;
  TQuorvexMIO b;
  a.TwainParams().SetLogFile(path1);
  EXPECT_EQ(b.TwainParams().LogFile(), path1);
}

}  // namespace
