/*
 * Loads the DSM library once and hands its entry point to every test, and App wraps the triplets
 * an application sends through it. App passes its own identity on every call and, for source
 * triplets, the identity of the open source in src. The container builders write TWAIN containers
 * into global blocks with Put, and Decode reads returned ones back through ReadValue into a
 * Decoded value. DsmTest::SetUp installs a small flatbed and feeder, creates the parent window and
 * records the global block count. TearDown closes whatever is still open and compares the count,
 * so every container a test builds or receives must be freed before the test ends.
 */
#include "tests/twaindsm/dsmfixture.h"

#include <cstddef>

namespace dsmtest {

DSMENTRYPROC Entry() {
  // The function-local static runs the lambda once per process, so the library is loaded a single
  // time. A failed load or lookup is recorded as a test failure and leaves a null pointer for
  // good, which DsmTest::SetUp asserts against in every test.
  static DSMENTRYPROC entry = [] {
    const std::string path = qx::GetSystemDirectory() + "/" + QX_TWAIN_DSM_LIBRARY;
    qx::HMODULE lib = qx::LoadLibrary(path);
    if (!lib) ADD_FAILURE() << "cannot load " << path << ": " << qx::LastLoadError();
    auto fn = reinterpret_cast<DSMENTRYPROC>(qx::GetProcAddress(lib, QX_TWAIN_DSM_ENTRY));
    if (!fn) ADD_FAILURE() << "no " << QX_TWAIN_DSM_ENTRY << " in " << path;
    return fn;
  }();
  return entry;
}

std::string Name(const TW_IDENTITY& id) {
  // ProductName may fill its array without a terminator, so strnlen bounds the copy to the array
  // size.
  return std::string(id.ProductName, strnlen(id.ProductName, sizeof id.ProductName));
}

TW_IDENTITY AppIdentity(const std::string& productName) {
  TW_IDENTITY id{};
  id.Version.MajorNum = 1;
  id.Version.Language = TWLG_USERLOCALE;
  id.Version.Country = TWCY_USA;
  id.ProtocolMajor = 1;
  id.ProtocolMinor = 9;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE;
  // The identity is zeroed and at most size-1 bytes are copied, so ProductName stays terminated
  // and a longer name is truncated.
  std::strncpy(id.ProductName, productName.c_str(), sizeof id.ProductName - 1);
  return id;
}

namespace {
void Shrink(qx::sim::TwainSourceProfile& p) {
  p.physicalWidth = 2.0;
  p.physicalHeight = 3.0;
  // Both resolutions list 75 among the values. The tests expect 75 dpi on a 2 x 3 inch page, which
  // gives 150 x 225 pixels.
  p.SetCap(qx::sim::EnumCap(ICAP_XRESOLUTION, TWTY_FIX32, {75, 100, 150, 200, 300, 600, 1200}, 75));
  p.SetCap(qx::sim::EnumCap(ICAP_YRESOLUTION, TWTY_FIX32, {75, 100, 150, 200, 300, 600, 1200}, 75));
}
}  // namespace

qx::sim::TwainSourceProfile SmallFlatbed(const std::string& name) {
  auto p = qx::sim::MakeFlatbedProfile(name);
  Shrink(p);
  return p;
}

qx::sim::TwainSourceProfile SmallFeeder(const std::string& name, int sheets) {
  auto p = qx::sim::MakeFeederProfile(name, true);
  Shrink(p);
  // The tests change this count later through UpdateTwainProfile, down to zero in
  // EmptyTrayAsksToClose.
  p.feederConfig.sheets = sheets;
  p.feederConfig.sheetLengths = {2.0};
  return p;
}

TW_UINT16 App::DsmStatus() {
  TW_STATUS st{};
  // No destination identity means the DSM's own condition code. EXPECT_EQ records a failed status
  // call without stopping the test.
  EXPECT_EQ(Mgr(DAT_STATUS, MSG_GET, &st), TWRC_SUCCESS);
  return st.ConditionCode;
}

TW_UINT16 App::SourceStatus() {
  TW_STATUS st{};
  // The same status request sent to the open source; the tests read it right after a TWRC_FAILURE.
  EXPECT_EQ(Ds(DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_SUCCESS);
  return st.ConditionCode;
}

void App::OpenDsm() {
  qx::HWND parent = window;
  // MSG_OPENDSM takes a pointer to the window handle. On success the DSM sets a nonzero id.Id,
  // which TearDown checks before it closes the DSM.
  ASSERT_EQ(Mgr(DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
  ASSERT_NE(+id.Id, 0u);
}

void App::CloseDsm() {
  qx::HWND parent = window;
  EXPECT_EQ(Mgr(DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

void App::OpenSource(const std::string& name) {
  // Zeroing src sends Id 0, so the DSM selects the source by ProductName. Pump and TearDown treat
  // the nonzero Id the DSM returns as an open source.
  src = TW_IDENTITY{};
  std::strncpy(src.ProductName, name.c_str(), sizeof src.ProductName - 1);
  ASSERT_EQ(Mgr(DAT_IDENTITY, MSG_OPENDS, &src), TWRC_SUCCESS) << "opening " << name;
  ASSERT_NE(+src.Id, 0u);
}

void App::CloseSource() {
  EXPECT_EQ(Mgr(DAT_IDENTITY, MSG_CLOSEDS, &src), TWRC_SUCCESS);
  // src is cleared even if the close fails, so later Pump and TearDown calls no longer address
  // this source.
  src = TW_IDENTITY{};
}

void App::Enable(bool showUi) {
  TW_USERINTERFACE ui{};
  ui.ShowUI = showUi ? TW_TRUE : TW_FALSE;
  // hParent is the window that receives the source's posted notifications.
  ui.hParent = window;
  ASSERT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
}

void App::EndTransfers() {
  TW_PENDINGXFERS p{};
  // Return codes are ignored. From state 7 the first MSG_RESET is refused, MSG_ENDXFER goes to 6
  // or 5, and the last MSG_RESET drops what is left. From state 6 the first MSG_RESET reaches 5
  // and the rest are refused. In states 4 and 5 all three are refused.
  Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
  Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &p);
  Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &p);
}

void App::Disable() {
  // Transfers must end first, because the source refuses MSG_DISABLEDS outside state 5.
  EndTransfers();
  TW_USERINTERFACE ui{};
  ui.hParent = window;
  EXPECT_EQ(Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
}

std::vector<TW_UINT16> App::Pump(bool toSource) {
  std::vector<TW_UINT16> seen;
  qx::MSG m;
  // At most 10000 messages are handled per call, so a source that keeps posting cannot hang the
  // test.
  for (int n = 0; n < 10000 && qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE); ++n) {
    // While a source is open, each message goes to MSG_PROCESSEVENT first.
    if (toSource && src.Id != 0) {
      TW_EVENT ev{};
      ev.pEvent = &m;
      // TWRC_DSEVENT means the source consumed the message, so it is not dispatched. Only non-null
      // TWMessage values are collected.
      if (Ds(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &ev) == TWRC_DSEVENT) {
        if (ev.TWMessage != MSG_NULL) seen.push_back(ev.TWMessage);
        continue;
      }
    }
    qx::TranslateMessage(&m);
    qx::DispatchMessage(&m);
  }
  return seen;
}

TW_UINT16 App::GetCap(TW_UINT16 cap, TW_UINT16 msg, TW_CAPABILITY& out) {
  out = TW_CAPABILITY{};
  out.Cap = cap;
  // TWON_DONTCARE16 lets the source choose the container type. The returned hContainer belongs to
  // the caller, and if it is not freed TearDown reports a leak.
  out.ConType = TWON_DONTCARE16;
  return Ds(DG_CONTROL, DAT_CAPABILITY, msg, &out);
}

TW_UINT16 App::SetOne(TW_UINT16 cap, TW_UINT16 itemType, double value) {
  TW_CAPABILITY c{};
  c.Cap = cap;
  c.ConType = TWON_ONEVALUE;
  c.hContainer = OneValue(itemType, value);
  const TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  // The container is freed right after MSG_SET, whatever the return code.
  qx::GlobalFree(static_cast<qx::HGLOBAL>(c.hContainer));
  return rc;
}

double App::GetCurrent(TW_UINT16 cap) {
  TW_CAPABILITY c;
  if (GetCap(cap, MSG_GETCURRENT, c) != TWRC_SUCCESS) {
    ADD_FAILURE() << "MSG_GETCURRENT failed for capability " << cap;
    // -9999 marks two cases: a failed get, and a container that decodes to no items, such as a
    // string value.
    return -9999;
  }
  EXPECT_EQ(c.ConType, TWON_ONEVALUE);
  const Decoded d = Decode(c.ConType, static_cast<qx::HGLOBAL>(c.hContainer));
  // The handle is freed before the value is returned.
  qx::GlobalFree(static_cast<qx::HGLOBAL>(c.hContainer));
  return d.items.empty() ? -9999 : d.items[0];
}

// ---------------------------------------------------------------------------
// Containers
// ---------------------------------------------------------------------------
namespace {
// Writes v in the byte form of type. FIX32 goes through TWFloatToFix32, INT32 and UINT32 as a
// truncated int32, and every other type as 16 bits, so 2.9 as TWTY_INT16 becomes 2. memcpy allows
// unaligned targets.
void Put(uint8_t* p, TW_UINT16 type, double v) {
  switch (type) {
    case TWTY_FIX32: {
      TW_FIX32 f = TWFloatToFix32(v);
      std::memcpy(p, &f, 4);
      break;
    }
    case TWTY_INT32: case TWTY_UINT32: {
      auto x = static_cast<int32_t>(v);
      std::memcpy(p, &x, 4);
      break;
    }
    default: {
      auto x = static_cast<int16_t>(v);
      std::memcpy(p, &x, 2);
      break;
    }
  }
}
}  // namespace

// Reads what Put writes, but keeps signedness apart. INT16 is sign-extended, UINT32 is read
// unsigned, and every other type, such as TWTY_BOOL or TWTY_UINT16, is read as an unsigned 16-bit
// value.
double ReadValue(const uint8_t* p, TW_UINT16 type) {
  switch (type) {
    case TWTY_FIX32: {
      TW_FIX32 f;
      std::memcpy(&f, p, 4);
      return TWFix32ToFloat(f);
    }
    case TWTY_INT32: {
      int32_t x;
      std::memcpy(&x, p, 4);
      return x;
    }
    case TWTY_UINT32: {
      uint32_t x;
      std::memcpy(&x, p, 4);
      return x;
    }
    case TWTY_INT16: {
      int16_t x;
      std::memcpy(&x, p, 2);
      return x;
    }
    default: {
      uint16_t x;
      std::memcpy(&x, p, 2);
      return x;
    }
  }
}

qx::HGLOBAL OneValue(TW_UINT16 itemType, double value) {
  qx::HGLOBAL h = qx::GlobalAlloc(qx::GHND, sizeof(TW_ONEVALUE));
  auto* p = static_cast<uint8_t*>(qx::GlobalLock(h));
  // The item type takes the first two bytes and the value starts at offset 2. The caller owns the
  // returned handle.
  std::memcpy(p, &itemType, 2);
  Put(p + 2, itemType, value);
  qx::GlobalUnlock(h);
  return h;
}

qx::HGLOBAL Enumeration(TW_UINT16 itemType, const std::vector<double>& items, TW_UINT32 current) {
  const size_t size = TWItemSize(itemType);
  // Items start at byte 14, after ItemType (2 bytes) and NumItems, CurrentIndex and DefaultIndex
  // (4 each). For three FIX32 items the block is 14 + 12 + 2 = 28 bytes.
  qx::HGLOBAL h = qx::GlobalAlloc(qx::GHND, 14 + size * items.size() + 2);
  auto* p = static_cast<uint8_t*>(qx::GlobalLock(h));
  auto* e = reinterpret_cast<TW_ENUMERATION*>(p);
  e->ItemType = itemType;
  e->NumItems = static_cast<TW_UINT32>(items.size());
  e->CurrentIndex = current;
  // current is an index into items, and the default is always the first item.
  e->DefaultIndex = 0;
  for (size_t i = 0; i < items.size(); ++i) Put(p + 14 + i * size, itemType, items[i]);
  qx::GlobalUnlock(h);
  return h;
}

qx::HGLOBAL Range(TW_UINT16 itemType, double min, double max, double step, double current) {
  qx::HGLOBAL h = qx::GlobalAlloc(qx::GHND, sizeof(TW_RANGE));
  auto* p = static_cast<uint8_t*>(qx::GlobalLock(h));
  std::memcpy(p, &itemType, 2);
  // Offsets come from TW_RANGE itself. DefaultValue is not written by this builder.
  Put(p + offsetof(TW_RANGE, MinValue), itemType, min);
  Put(p + offsetof(TW_RANGE, MaxValue), itemType, max);
  Put(p + offsetof(TW_RANGE, StepSize), itemType, step);
  Put(p + offsetof(TW_RANGE, CurrentValue), itemType, current);
  qx::GlobalUnlock(h);
  return h;
}

Decoded Decode(TW_UINT16 conType, qx::HGLOBAL h) {
  Decoded d;
  // The guard locks the handle only for this call and never frees it.
  qx::GlobalLockGuard lock(h);
  if (!lock) {
    ADD_FAILURE() << "container handle cannot be locked";
    return d;
  }
  const auto* p = static_cast<const uint8_t*>(lock.get());
  // The item type is read first, because it fixes the item size for every container type.
  std::memcpy(&d.itemType, p, 2);
  const size_t size = TWItemSize(d.itemType);
  switch (conType) {
    case TWON_ONEVALUE:
      // TWTY_STR32 through TWTY_STR255 are read as a C string from offset 2 and leave items empty,
      // which GetCurrent turns into -9999.
      if (d.itemType >= TWTY_STR32 && d.itemType <= TWTY_STR255)
        d.text = reinterpret_cast<const char*>(p + 2);
      else
        d.items.push_back(ReadValue(p + 2, d.itemType));
      break;
    case TWON_ENUMERATION: {
      const auto* e = reinterpret_cast<const TW_ENUMERATION*>(p);
      d.current = e->CurrentIndex;
      d.deflt = e->DefaultIndex;
      // EXPECT_GE records a block too short for NumItems items as a failure.
      EXPECT_GE(lock.size(), 14 + size * e->NumItems);
      for (TW_UINT32 i = 0; i < e->NumItems; ++i) d.items.push_back(ReadValue(p + 14 + i * size, d.itemType));
      break;
    }
    case TWON_ARRAY: {
      const auto* a = reinterpret_cast<const TW_ARRAY*>(p);
      // An array header is 6 bytes: ItemType (2) and NumItems (4).
      EXPECT_GE(lock.size(), 6 + size * a->NumItems);
      for (TW_UINT32 i = 0; i < a->NumItems; ++i) d.items.push_back(ReadValue(p + 6 + i * size, d.itemType));
      break;
    }
    case TWON_RANGE:
      d.min = ReadValue(p + offsetof(TW_RANGE, MinValue), d.itemType);
      d.max = ReadValue(p + offsetof(TW_RANGE, MaxValue), d.itemType);
      d.step = ReadValue(p + offsetof(TW_RANGE, StepSize), d.itemType);
      d.def = ReadValue(p + offsetof(TW_RANGE, DefaultValue), d.itemType);
      d.cur = ReadValue(p + offsetof(TW_RANGE, CurrentValue), d.itemType);
      break;
    default:
      ADD_FAILURE() << "unknown container type " << conType;
  }
  return d;
}

// ---------------------------------------------------------------------------
// Fixture
// ---------------------------------------------------------------------------
void DsmTest::SetUp() {
  // The Entry assertion stops every test when the DSM cannot be loaded.
  ProcessStateTest::SetUp();
  ASSERT_NE(Entry(), nullptr);
  qx::sim::InstallTwainProfiles({SmallFlatbed(), SmallFeeder()}, "Test Flatbed");
  app.window = qx::CreateWindowEx("STATIC", "DSM test", 0);
  ASSERT_NE(app.window, nullptr);
  // Pump(false) drains the window's creation messages. The block count is taken last, so TearDown
  // compares only the blocks allocated during the test.
  app.Pump(false);
  blocksBefore_ = qx::GlobalBlockCount();
}

void DsmTest::TearDown() {
  // Close whatever a test left open, without judging it.
  TW_USERINTERFACE ui{};
  // Calls go straight to Entry, so nothing here is asserted. The order walks down the states: end
  // transfers, disable, close the source, then close the DSM.
  if (app.src.Id != 0) {
    app.EndTransfers();
    // Disable is sent whatever the state; a source still in state 4 just refuses it.
    Entry()(&app.id, &app.src, DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    Entry()(&app.id, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &app.src);
  }
  if (app.id.Id != 0) {
    qx::HWND parent = app.window;
    Entry()(&app.id, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
  }
  // Messages posted during shutdown are drained before the window goes. The block count then
  // catches any container the test did not free.
  app.Pump(false);
  qx::DestroyWindow(app.window);
  EXPECT_EQ(qx::GlobalBlockCount(), blocksBefore_) << "global memory leaked";
  ProcessStateTest::TearDown();
}

}  // namespace dsmtest
