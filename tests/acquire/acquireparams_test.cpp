// Source model of the unified acquisition layer: lookups, selection by
// variant, by raw string and by name, listings and the selection dialog path.
#include <gtest/gtest.h>

#include <locale>
#include <stdexcept>

#include "imaging/exception.h"
#include "testsupport.h"

namespace {

// A multi-image IO object whose TWAIN source list holds three sources, as a
// DSM would have enumerated them.
class AcquireParamsTest : public HeadlessUiTest {
 protected:
  // Installs three sources so that their TWAIN indices are 0, 1 and 2, in an order that is neither
  // alphabetical nor uniform in case; the name lookups and sorting tests below rely on exactly
  // these names and positions.
  void SetUp() override {
    HeadlessUiTest::SetUp();
    InstallTwainSources(mio.TwainParams(), {"Zeta Flatbed Scan", "alpha WebCam", "Beta Device"});
  }
  // Returns the owner's acquisition parameters by reference, so every call within a test reaches
  // the same object that the TWAIN object beside it feeds.
  TQXAcquireParams& ap() { return mio.AcquireParams(); }
  TQuorvexMIO mio;
};

// The same, with no TWAIN source at all.
class NoSourcesTest : public HeadlessUiTest {
 protected:
  TQuorvexMIO mio;
};

// A fresh object must point back at its owner and at the owner's TWAIN and DCIM objects, start on
// TWAIN, not be aborting, and show the WIA dialog by default.
TEST_F(NoSourcesTest, NewParamsSelectTwainAndReferToTheOwnersObjects) {
  TQXAcquireParams& ap = mio.AcquireParams();
  EXPECT_EQ(ap.Owner(), &mio);
  EXPECT_EQ(ap.AttachedTwainParams(), &mio.TwainParams());
  EXPECT_EQ(ap.AttachedDCIMParams(), &mio.DCIMParams());
  EXPECT_EQ(ap.SelectedSourceApi(), qxaTwain);
  EXPECT_FALSE(ap.Aborting());
  EXPECT_TRUE(ap.WIAVisibleDialog());
  // No source: the selected TWAIN index 0 has no record.
  EXPECT_EQ(ap.SelectedSource(), TQXAcquireSource{});
}

// Replaces the fixture's three sources with four. "Desk CamScan" holds both a camera word and a
// scanner word and is expected as a scanner, and the lowercase "flatbed scanner" is matched too,
// so the device type does not depend on letter case.
TEST_F(AcquireParamsTest, TwainRecordTakesDeviceTypeFromTheName) {
  InstallTwainSources(mio.TwainParams(), {"Desk CamScan", "WebCam 3000", "Generic Device", "flatbed scanner"});
  struct Case {
    int index;
    TQXAcquireDeviceType type;
  } cases[] = {{0, qxadScanner}, {1, qxadCamera}, {2, qxadUnknown}, {3, qxadScanner}};
  for (const auto& c : cases) {
    const TQXAcquireSource r = ap().TwainSourceRecord(c.index);
    EXPECT_EQ(r.Api, qxaTwain);
    EXPECT_EQ(r.Location, c.index);
    EXPECT_EQ(r.Name, mio.TwainParams().SourceName(c.index));
    EXPECT_EQ(r.DeviceType, c.type) << r.Name;
  }
  // An index past the last source (4 of 0..3) or below zero yields the default-constructed record,
  // not an error.
  EXPECT_EQ(ap().TwainSourceRecord(4), TQXAcquireSource{});
  EXPECT_EQ(ap().TwainSourceRecord(-1), TQXAcquireSource{});
}

TEST_F(AcquireParamsTest, SelectedSourceFollowsTheSelectedApi) {
  mio.TwainParams().SetSelectedSource(1);
  const TQXAcquireSource r = ap().SelectedSource();
  // A raw device string has the form name||index||API code||device code, so source 1 gives "alpha
  // WebCam||1||TWN||CAM".
  EXPECT_EQ(RawDeviceStr(r), "alpha WebCam||1||TWN||CAM");

  // With the API set to none, and with DCIM while DCIM has no source, the selected record is the
  // empty one even though TWAIN still has a selection.
  ap().SetSelectedSourceApi(qxaNone);
  EXPECT_EQ(ap().SelectedSource(), TQXAcquireSource{});
  ap().SetSelectedSourceApi(qxaDCIM);
  EXPECT_EQ(ap().SelectedSource(), TQXAcquireSource{});  // no DCIM source
}

TEST_F(AcquireParamsTest, SetSourceInterpretsEachVariantKind) {
  // Expected TWAIN index after SetSource: names select by name, a 32-bit
  // integer by index, every other kind behaves as "no location" (default
  // source, the first one here).
  struct Case {
    const char* what;
    qx::Variant location;
    int32_t expected;
  } cases[] = {
      {"Int32 index", qx::Variant::Int32(2), 2},
      {"Int32 -1 (default source)", qx::Variant::Int32(-1), 0},
      {"UString name", qx::Variant::UString("beta device"), 2},
      {"String name", qx::Variant::String("ALPHA WEBCAM"), 1},
      {"empty UString", qx::Variant::UString(""), 0},
      {"Empty", qx::Variant(), 0},
      {"OleStr", qx::Variant::OleStr("Beta Device"), 0},
      {"Int8", qx::Variant::Int8(2), 0},
      {"Int16", qx::Variant::Int16(2), 0},
      {"Int64", qx::Variant::Int64(2), 0},
      {"Double", qx::Variant::Real(2.0), 0},
  };
  // Each case first selects a TWAIN index other than the expected one, so a SetSource that changed
  // nothing cannot pass. For example, "Int32 index" expects 2 and starts from 1, and "String name"
  // expects 1 and starts from 2.
  for (const auto& c : cases) {
    mio.TwainParams().SetSelectedSource(c.expected == 1 ? 2 : 1);
    // Resetting the API to none lets the next check show that SetSource itself switched to TWAIN.
    ap().SetSelectedSourceApi(qxaNone);
    EXPECT_TRUE(ap().SetSource(qxaTwain, c.location)) << c.what;
    EXPECT_EQ(mio.TwainParams().SelectedSource(), c.expected) << c.what;
    EXPECT_EQ(ap().SelectedSourceApi(), qxaTwain) << c.what;
  }
}

// An unmatched name returns false and keeps TWAIN index 1, but the selected API still becomes
// TWAIN.
TEST_F(AcquireParamsTest, TwainNameThatMatchesNothingFailsButSwitchesApi) {
  mio.TwainParams().SetSelectedSource(1);
  ap().SetSelectedSourceApi(qxaNone);
  EXPECT_FALSE(ap().SetSource(qxaTwain, qx::Variant("Nothing Like It")));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 1);
  EXPECT_EQ(ap().SelectedSourceApi(), qxaTwain);
  // A negative index other than -1 selects nothing.
  EXPECT_FALSE(ap().SetSource(qxaTwain, qx::Variant::Int32(-5)));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 1);
}

// With no source, both the default location -1 and a non-Int32 variant fail, and each still
// switches the API to TWAIN.
TEST_F(NoSourcesTest, TwainWithoutSourcesFailsButSwitchesApi) {
  TQXAcquireParams& ap = mio.AcquireParams();
  ap.SetSelectedSourceApi(qxaNone);
  EXPECT_FALSE(ap.SetSource(qxaTwain, qx::Variant::Int32(-1)));
  EXPECT_EQ(ap.SelectedSourceApi(), qxaTwain);
  ap.SetSelectedSourceApi(qxaNone);
  EXPECT_FALSE(ap.SetSource(qxaTwain, qx::Variant::Int16(0)));
  EXPECT_EQ(ap.SelectedSourceApi(), qxaTwain);
}

// The WIA object must not exist beforehand. Every location kind (a name, -1, 0, -3 and a real
// number) fails with no device, and each switches the API to WIA.
TEST_F(NoSourcesTest, WiaSelectionWithoutDevicesFailsButSwitchesApi) {
  TQXAcquireParams& ap = mio.AcquireParams();
  ASSERT_EQ(mio.WIAParamsIfCreated(), nullptr);
  const qx::Variant locations[] = {qx::Variant("Some Scanner"), qx::Variant::Int32(-1), qx::Variant::Int32(0),
                                   qx::Variant::Int32(-3), qx::Variant::Real(1.5)};
  for (const auto& loc : locations) {
    ap.SetSelectedSourceApi(qxaTwain);
    EXPECT_FALSE(ap.SetSource(qxaWIA, loc));
    EXPECT_EQ(ap.SelectedSourceApi(), qxaWIA);
  }
  // Selecting WIA fetched the owner's WIA object.
  EXPECT_NE(mio.WIAParamsIfCreated(), nullptr);
  // The attached WIA object is the one the owner created lazily.
  EXPECT_EQ(ap.AttachedWIAParams(), mio.WIAParamsIfCreated());
}

// DCIM differs from TWAIN and WIA here: an unmatched name leaves the API unchanged, while a call
// without a name switches it even though it fails.
TEST_F(NoSourcesTest, DcimNameThatMatchesNothingLeavesTheApi) {
  TQXAcquireParams& ap = mio.AcquireParams();
  EXPECT_FALSE(ap.SetSource(qxaDCIM, qx::Variant("Camera")));
  EXPECT_EQ(ap.SelectedSourceApi(), qxaTwain);
  // Without a name the selection is attempted, fails, and switches the API.
  EXPECT_FALSE(ap.SetSource(qxaDCIM, qx::Variant::Int32(-1)));
  EXPECT_EQ(ap.SelectedSourceApi(), qxaDCIM);
}

// Selecting the none API always fails, whatever the location, yet it does set the API to none.
TEST_F(AcquireParamsTest, NoneApiSelectsNothing) {
  EXPECT_FALSE(ap().SetSource(qxaNone, qx::Variant::Int32(0)));
  EXPECT_EQ(ap().SelectedSourceApi(), qxaNone);
  EXPECT_FALSE(ap().SetSource(qxaNone, qx::Variant("Beta Device")));
}

// In a raw string the index decides, so the unmatched name "whatever" still selects 2. Lowercase
// codes are accepted, and a record's own raw string round-trips to its index.
TEST_F(AcquireParamsTest, SetSourceByStrSelectsByRawStringOrByName) {
  EXPECT_TRUE(ap().SetSourceByStr("whatever||2||twn||scn"));  // codes in any case; index counts
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 2);
  EXPECT_TRUE(ap().SetSourceByStr(RawDeviceStr(ap().TwainSourceRecord(1))));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 1);
  // A plain name is looked up.
  EXPECT_TRUE(ap().SetSourceByStr("zeta flatbed scan"));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 0);
  EXPECT_EQ(ap().SelectedSourceApi(), qxaTwain);
}

// Each string fails and leaves the API at none: the raw form of the empty record, the empty
// string, a string with a single separator, and an unknown name.
TEST_F(AcquireParamsTest, SetSourceByStrOfTheEmptyRecordSelectsNone) {
  const char* strings[] = {"||-1||---||---", "", "ab||cdefghijklm", "Unknown Device"};
  for (const char* s : strings) {
    ap().SetSelectedSourceApi(qxaTwain);
    EXPECT_FALSE(ap().SetSourceByStr(s)) << s;
    EXPECT_EQ(ap().SelectedSourceApi(), qxaNone) << s;
  }
}

// A string shaped like a raw record whose index is not numeric throws an EQXException with this
// message. The API is still TWAIN afterwards, so the exception comes before any selection change.
TEST_F(AcquireParamsTest, SetSourceByStrRaisesForRawShapedGarbage) {
  try {
    ap().SetSourceByStr("Scanner||x||TWN||SCN");
    FAIL() << "no exception";
  } catch (const EQXException& e) {
    EXPECT_STREQ(e.what(), "Invalid Raw Device String");
  }
  EXPECT_EQ(ap().SelectedSourceApi(), qxaTwain);
}

TEST_F(AcquireParamsTest, FindSourceByNameParsesRawStringsAndLooksUpNames) {
  // "Beta Device" names no device kind, so its device code is "---".
  EXPECT_EQ(RawDeviceStr(ap().FindSourceByName("BETA device")), "Beta Device||2||TWN||---");
  // A raw device string is taken as it is, without a lookup.
  EXPECT_EQ(RawDeviceStr(ap().FindSourceByName("Elsewhere||7||WIA||CAM")), "Elsewhere||7||WIA||CAM");
  EXPECT_EQ(ap().FindSourceByName("Beta"), TQXAcquireSource{});  // no partial match
  EXPECT_EQ(ap().FindSourceByName(""), TQXAcquireSource{});
  EXPECT_THROW(ap().FindSourceByName("Scanner||x||TWN||SCN"), EQXException);
}

// For TWAIN alone with sorting off, the list holds raw strings in the DSM's index order.
TEST_F(AcquireParamsTest, FillListKeepsTwainOrderForTwainAlone) {
  TQXStringList list;
  ap().FillListWithSources(list, {qxaTwain}, false);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "Zeta Flatbed Scan||0||TWN||SCN");
  EXPECT_EQ(list[1], "alpha WebCam||1||TWN||CAM");
  EXPECT_EQ(list[2], "Beta Device||2||TWN||---");
}

// For the empty set (all APIs), TWAIN+DCIM and TWAIN+WIA with sorting on, the list is cleared
// first, which is why "left over" disappears and the count is 3. It then gets plain names sorted
// without regard to case: alpha, Beta, Zeta. WIA and DCIM add nothing here.
TEST_F(AcquireParamsTest, FillListSortsASortableListForMixedSets) {
  const TQXAcquireApis sets[] = {TQXAcquireApis{}, TQXAcquireApis{qxaTwain, qxaDCIM},
                                 TQXAcquireApis{qxaTwain, qxaWIA}};
  for (const auto& apis : sets) {
    TQXStringList list;
    list.Add("left over");
    ap().FillListWithSources(list, apis, true);
    // Prints the set's bits so that a failing iteration can be told apart.
    ASSERT_EQ(list.Count(), 3) << int(apis.Bits());
    EXPECT_EQ(list[0], "alpha WebCam");
    EXPECT_EQ(list[1], "Beta Device");
    EXPECT_EQ(list[2], "Zeta Flatbed Scan");
  }
}

// An item list is not sortable, so the sort flag is ignored and the TWAIN order stays (Zeta first,
// Beta last).
TEST_F(AcquireParamsTest, FillListNeverSortsAnItemList) {
  TQXListItems items;
  ap().FillListWithSources(items, {}, true);
  ASSERT_EQ(items.Count(), 3);
  EXPECT_EQ(items[0], "Zeta Flatbed Scan");
  EXPECT_EQ(items[2], "Beta Device");
}

// The same list is filled twice, and a count of 0 after each call shows that it is cleared every
// time and that WIA or DCIM alone lists no TWAIN source.
TEST_F(AcquireParamsTest, FillListOfWiaOrDcimAloneHasNoTwainSources) {
  TQXStringList list;
  ap().FillListWithSources(list, {qxaWIA}, false);
  EXPECT_EQ(list.Count(), 0);
  ap().FillListWithSources(list, {qxaDCIM}, false);
  EXPECT_EQ(list.Count(), 0);
}

// Refreshing DCIM leaves the TWAIN list untouched. Refreshing TWAIN invalidates its source list,
// resets the selection to 0 and makes the dialog visible again.
TEST_F(AcquireParamsTest, RefreshOfTwainRereadsTheSourceList) {
  mio.TwainParams().SetSelectedSource(2);
  mio.TwainParams().SetVisibleDialog(false);
  ap().Refresh({qxaDCIM});
  EXPECT_EQ(mio.TwainParams().SourceCount(), 3);
  ap().Refresh({qxaTwain});
  EXPECT_FALSE(mio.TwainParams().SourceListValid());
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 0);
  EXPECT_TRUE(mio.TwainParams().VisibleDialog());
  // Refreshing does not create the WIA object.
  ap().Refresh({});
  EXPECT_EQ(mio.WIAParamsIfCreated(), nullptr);
}

// A multi-image IO object that serves a WIA object of its own.
class OwnWiaMIO : public TQuorvexMIO {
 public:
  // Overrides the owner's WIA getter so that the acquisition parameters receive this member
  // instead of a lazily created object.
  TQXWia& WIAParams() override { return own; }
  TQXWia own{this};
};

// SetSource fails with no WIA device yet attaches the overridden object. An acquisition with the
// WIA dialog hidden fails too, but it sets the page handler on that object. Because the base's own
// WIA object is never created, every WIA access went through the virtual getter.
TEST_F(HeadlessUiTest, AcquisitionParametersFetchWiaThroughTheOverriddenGetter) {
  OwnWiaMIO mio;
  TQXAcquireParams& ap = mio.AcquireParams();
  EXPECT_FALSE(ap.SetSource(qxaWIA, qx::Variant::Int32(0)));
  EXPECT_EQ(ap.AttachedWIAParams(), &mio.own);
  ap.SetWIAVisibleDialog(false);
  EXPECT_FALSE(mio.Acquire(true));
  EXPECT_TRUE(static_cast<bool>(mio.own.OnGetPage));  // the dispatch handed the page handler to it
  EXPECT_EQ(mio.WIAParamsIfCreated(), nullptr);
}

// ---- SelectSource -----------------------------------------------------------

TEST_F(NoSourcesTest, SelectSourceWithNoDeviceShowsTheErrorOnce) {
  // None of these sets (all APIs, TWAIN+DCIM, DCIM alone) finds a device, so the selection dialog
  // is never called and the only thing shown is an error box at the default position (-1, -1) with
  // an OK button.
  const TQXAcquireApis sets[] = {TQXAcquireApis{}, TQXAcquireApis{qxaTwain, qxaDCIM}, TQXAcquireApis{qxaDCIM}};
  for (const auto& apis : sets) {
    // The history is cleared for each set, so exactly one entry is expected every time.
    qx::HeadlessBackend().Clear();
    int dialogCalls = 0;
    SetAcquireSourceDialog([&](TQXAcquireParams&, const TQXStrings&, const std::string&) {
      ++dialogCalls;
      return std::string();
    });
    EXPECT_FALSE(mio.SelectAcquireSource(apis));
    EXPECT_EQ(dialogCalls, 0);
    const auto history = qx::HeadlessBackend().History();
    ASSERT_EQ(history.size(), 1u) << int(apis.Bits());
    EXPECT_EQ(history[0].what, "dialog");
    EXPECT_EQ(history[0].text, "No acquisition devices could be located on your computer.");
    EXPECT_EQ(history[0].type, qx::mtError);
    EXPECT_EQ(history[0].buttons, qx::MsgDlgButtons({qx::mbOK}));
    EXPECT_EQ(history[0].x, -1);
    EXPECT_EQ(history[0].y, -1);
  }
}

// The dialog receives raw strings in TWAIN order, not sorted, and the raw string of the current
// selection as the preselection. Returning entry 2 selects Beta Device, and nothing is shown.
TEST_F(AcquireParamsTest, SelectSourceHandsTheUnsortedListAndPreselectionToTheDialog) {
  mio.TwainParams().SetSelectedSource(1);
  std::vector<std::string> seen;
  std::string preselected;
  SetAcquireSourceDialog([&](TQXAcquireParams& p, const TQXStrings& sources, const std::string& pre) {
    EXPECT_EQ(&p, &ap());
    seen = sources.Items();
    preselected = pre;
    return sources[2];
  });
  EXPECT_TRUE(mio.SelectAcquireSource({}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], "Zeta Flatbed Scan||0||TWN||SCN");
  EXPECT_EQ(preselected, "alpha WebCam||1||TWN||CAM");
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 2);
  EXPECT_TRUE(qx::HeadlessBackend().History().empty());
}

// An empty answer from the dialog counts as a cancel: the result is false and both the TWAIN index
// and the API stay as they were.
TEST_F(AcquireParamsTest, CancelledDialogKeepsTheSelection) {
  mio.TwainParams().SetSelectedSource(1);
  SetAcquireSourceDialog([](TQXAcquireParams&, const TQXStrings&, const std::string&) { return std::string(); });
  EXPECT_FALSE(mio.SelectAcquireSource({qxaTwain, qxaDCIM}));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 1);
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_TRUE(qx::HeadlessBackend().History().empty());
}

// TWAIN alone never uses the list dialog. It calls the TWAIN select-source procedure, and when
// none is installed nothing is chosen.
TEST_F(AcquireParamsTest, TwainAloneUsesTheTwainSelectionDialog) {
  bool packDialogUsed = false;
  SetAcquireSourceDialog([&](TQXAcquireParams&, const TQXStrings&, const std::string&) {
    packDialogUsed = true;
    return std::string();
  });
  // No TWAIN dialog installed: nothing chosen.
  EXPECT_FALSE(mio.SelectAcquireSource({qxaTwain}));

  // The procedure's chosen name is looked up, so "Beta Device" selects index 2.
  SetTwainSelectSourceProc([&](qx::HWND parent, TQXTwainParams& tp, std::string& chosen) {
    EXPECT_EQ(&tp, &mio.TwainParams());
    EXPECT_EQ(parent, nullptr);  // a standalone IO object has no window
    chosen = "Beta Device";
    return true;
  });
  // Clearing the API shows that a successful choice switches it back to TWAIN.
  ap().SetSelectedSourceApi(qxaNone);
  EXPECT_TRUE(mio.SelectAcquireSource({qxaTwain}));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 2);
  EXPECT_EQ(ap().SelectedSourceApi(), qxaTwain);

  // A procedure that reports no choice returns false and keeps index 2.
  SetTwainSelectSourceProc([](qx::HWND, TQXTwainParams&, std::string&) { return false; });
  EXPECT_FALSE(mio.SelectAcquireSource({qxaTwain}));
  EXPECT_EQ(mio.TwainParams().SelectedSource(), 2);
  EXPECT_FALSE(packDialogUsed);
}

// WIA alone with no service returns false silently: the API is unchanged and no error box appears,
// unlike the no-device path above.
TEST_F(NoSourcesTest, WiaAloneWithoutServiceChoosesNothing) {
  EXPECT_FALSE(mio.SelectAcquireSource({qxaWIA}));
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaTwain);
  EXPECT_TRUE(qx::HeadlessBackend().History().empty());
}

// ---- String lists -----------------------------------------------------------

TEST(StringLists, SortableListSortsWithoutRegardToCase) {
  TQXStringList list;
  // The two spellings of alpha tie, and stability keeps "alpha" ahead of "ALPHA" as added.
  for (const char* s : {"delta", "Bravo", "alpha", "Charlie", "ALPHA"}) list.Add(s);
  list.Sort();
  const std::vector<std::string> expected = {"alpha", "ALPHA", "Bravo", "Charlie", "delta"};
  EXPECT_EQ(list.Items(), expected);  // stable: equal keys keep their order
  EXPECT_LT(list.CompareStrings("apple", "Banana"), 0);
  EXPECT_EQ(list.CompareStrings("Same", "sAME"), 0);
}

// Makes a locale the program's global one for the life of the object.
class GlobalLocale {
 public:
  // std::locale::global returns the previous global locale, which the destructor restores, so that
  // a failing check cannot leave its locale to later tests.
  explicit GlobalLocale(const std::locale& loc) : saved_(std::locale::global(loc)) {}
  ~GlobalLocale() { std::locale::global(saved_); }

 private:
  std::locale saved_;
};

// Builds a list from the items with the given case sensitivity, sorts it and returns the order.
std::vector<std::string> Sorted(std::initializer_list<const char*> items, bool caseSensitive = false) {
  TQXStringList list;
  list.CaseSensitive = caseSensitive;
  for (const char* s : items) list.Add(s);
  list.Sort();
  return list.Items();
}

// Under the classic locale and under C.UTF-8 alike, accented letters sort next to their base
// letters, case is ignored, and the lone high byte comes last.
TEST(StringLists, CLocalesSortAccentedLettersWithTheirBaseLetter) {
  const std::vector<std::string> expected = {"Alpha",      "Ångström",  "Eagle",     "émile",    "epson scan",
                                             "Épson Scan", "Zeta Scan", "zulu",      "Zürich",   "\xff"};
  auto check = [&] {
    EXPECT_EQ(Sorted({"Zeta Scan", "\xff", "Épson Scan", "zulu", "Zürich", "émile", "epson scan", "Eagle", "Ångström",
                      "Alpha"}),
              expected);
    TQXStringList list;
    EXPECT_EQ(list.CompareStrings("ÉPSON", "épson"), 0);
    EXPECT_EQ(list.CompareStrings("Straße", "STRASSE"), 1);  // same letters, then the accent-free spelling first
    EXPECT_EQ(list.CompareStrings("Œuvre", "oeuvre"), 1);
    list.CaseSensitive = true;
    EXPECT_NE(list.CompareStrings("ÉPSON", "épson"), 0);
    EXPECT_LT(list.CompareStrings("épson", "Zeta"), 0);
  };
  check();  // the classic locale of a program that adopted none
  try {
    // Constructing a missing named locale throws std::runtime_error, and the test is skipped only
    // after the classic-locale check has already run.
    GlobalLocale utf8(std::locale("C.UTF-8"));
    check();
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
}

// Orders text backwards: shows that a sortable list follows the collation
// of the global locale.
class ReverseCollate : public std::collate<wchar_t> {
 protected:
  // Reverses the wide-string order: returns 1 when a precedes b. It shows that the list compares
  // through the global locale's collate<wchar_t> facet.
  int do_compare(const wchar_t* a1, const wchar_t* a2, const wchar_t* b1, const wchar_t* b2) const override {
    const std::wstring a(a1, a2), b(b1, b2);
    return a < b ? 1 : (b < a ? -1 : 0);
  }
};

TEST(StringLists, SortFollowsTheCollationOfTheGlobalLocale) {
  // Case-insensitively, "A" and "a" tie and keep their input order, giving c, b, A, a.
  // Case-sensitively, 'a' is greater than 'A' in code order, so reversing puts "a" first.
  GlobalLocale reverse(std::locale(std::locale::classic(), new ReverseCollate));
  EXPECT_EQ(Sorted({"b", "A", "c", "a"}), (std::vector<std::string>{"c", "b", "A", "a"}));
  EXPECT_EQ(Sorted({"b", "A", "c", "a"}, true), (std::vector<std::string>{"c", "b", "a", "A"}));
}

TEST(StringLists, LanguageLocaleSortsAccentedCapitalsAmongTheirLetters) {
  std::locale language;
  bool found = false;
  // The first of these locales that can be constructed is adopted, and the test is skipped when
  // none exists.
  for (const char* name : {"en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
    try {
      language = std::locale(name);
      found = true;
      break;
    } catch (const std::runtime_error&) {
    }
  }
  if (!found) GTEST_SKIP() << "no language locale installed";
  GlobalLocale adopted(language);
  EXPECT_EQ(Sorted({"Zeta Scan", "épson scan", "beta", "Épson Scan", "Alpha"}),
            (std::vector<std::string>{"Alpha", "beta", "épson scan", "Épson Scan", "Zeta Scan"}));
}

// Sort leaves an item list in insertion order, an index past the end yields an empty string, and
// IndexOf finds "a" at 1.
TEST(StringLists, ItemListIsNotSortable) {
  TQXListItems items;
  items.Add("b");
  items.Add("a");
  EXPECT_FALSE(items.IsSortable());
  items.Sort();
  EXPECT_EQ(items[0], "b");
  EXPECT_EQ(items[5], "");  // outside the list
  EXPECT_EQ(items.IndexOf("a"), 1);
}

TEST(AcquireApis, EmptySetMeansAllThreeApis) {
  // Each API is one bit (TWAIN 1, WIA 2, DCIM 4), and the empty set normalises to 7, that is, all
  // three.
  EXPECT_EQ(TQXAcquireApis{}.Normalized().Bits(), 7);
  EXPECT_EQ((TQXAcquireApis{qxaTwain}.Bits()), 1);
  EXPECT_EQ((TQXAcquireApis{qxaWIA}.Bits()), 2);
  EXPECT_EQ((TQXAcquireApis{qxaDCIM}.Bits()), 4);
  EXPECT_TRUE((TQXAcquireApis{qxaWIA}.IsExactly(qxaWIA)));
  EXPECT_FALSE((TQXAcquireApis{qxaWIA, qxaTwain}.IsExactly(qxaWIA)));
  // The set and both enumerations must fit in a single byte.
  static_assert(sizeof(TQXAcquireApis) == 1);
  static_assert(sizeof(TQXAcquireApi) == 1 && sizeof(TQXAcquireDeviceType) == 1);
}

}  // namespace
