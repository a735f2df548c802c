/*
 * Exercises the COM-style layer: GUID text parsing and formatting, the class registry behind
 * CoCreateInstance, server libraries found by name in the system directory, task memory,
 * PropVariant deep copies and Variant kinds. Registered classes are process-wide, so each test
 * unregisters or resets what it added. OLE initialisation is counted per thread, and each
 * OleInitialize here is paired with an OleUninitialize. The local Counter bumps a test variable
 * while it lives, which lets the tests see exactly when a factory or a ComPtr has released an
 * object.
 */
#include "platform/com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/propvariant.h"
#include "platform/system.h"
#include "platform/variant.h"
#include "comserver/served.h"
#include "test_util.h"

using namespace qx;
using qxtest::RunOnNewThread;

namespace {

// The braced upper-case form round-trips exactly. The first three groups fill Data1 to Data3, and
// the last two groups fill the eight Data4 bytes, from BE at Data4[0] to 2F at Data4[7].
TEST(Guid, TextRoundTrip) {
  const std::string text = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
  GUID g;
  ASSERT_TRUE(GuidFromString(text, &g));
  EXPECT_EQ(g.Data1, 0x6BDD1FC6u);
  EXPECT_EQ(g.Data2, 0x810F);
  EXPECT_EQ(g.Data3, 0x11D0);
  EXPECT_EQ(g.Data4[0], 0xBE);
  EXPECT_EQ(g.Data4[7], 0x2F);
  EXPECT_EQ(GuidToString(g), text);

  GUID lower;
  // Parsing accepts the text without braces and with lower-case digits, while GuidToString writes
  // braces and upper case.
  ASSERT_TRUE(GuidFromString("6bdd1fc6-810f-11d0-bec7-08002be2092f", &lower));
  EXPECT_EQ(lower, g);
  EXPECT_EQ(GuidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");

  // Each of these fails: empty text, empty braces, either brace missing, a last group one digit
  // short or one digit long, a wrong separator, a non-hex digit, or a missing dash with the length
  // made up at the end.
  for (const char* bad : {"", "{}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F", "6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
                          "{6BDD1FC6-810F-11D0-BEC7-08002BE2092}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092FF}",
                          "{6BDD1FC6+810F-11D0-BEC7-08002BE2092F}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092G}",
                          "{6BDD1FC6810F-11D0-BEC7-08002BE2092F0}"}) {
    // The output starts as a valid GUID, so the check below can see that a failed parse left it
    // unwritten.
    GUID out = g;
    EXPECT_FALSE(GuidFromString(bad, &out)) << bad;
    EXPECT_EQ(out, g) << "untouched on failure: " << bad;
  }
}

struct ICounter : IUnknown {
  virtual int Next() = 0;
};
const IID IID_ICounter = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
const CLSID CLSID_Counter = {0xC0C0C0C0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
const CLSID CLSID_Thrower = {0xC0C0C0C0, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 9}};

// Construction increments *alive and destruction decrements it, so the test can read the number of
// live objects. QueryFor answers IID_ICounter, and the test below also gets IID_IUnknown from it.
class Counter : public ComObject<ICounter> {
 public:
  explicit Counter(int* alive) : alive_(alive) { ++*alive_; }
  ~Counter() override { --*alive_; }
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_ICounter, out); }
  int Next() override { return ++n_; }

 private:
  int* alive_;
  int n_ = 0;
};

TEST(ComRegistry, CreatesRegisteredClassesOnInitialisedThreads) {
  int alive = 0;
  // The factory creates the object, asks it for the requested interface, then drops its own
  // reference. On success the caller's pointer keeps the object alive; on failure this release
  // destroys it, which the E_NOINTERFACE case below relies on.
  CoRegisterClass(CLSID_Counter, [&alive](const IID& iid, void** out) {
    auto* c = new Counter(&alive);
    HRESULT hr = c->QueryInterface(iid, out);
    c->Release();
    return hr;
  });
  // A factory that throws; CoCreateInstance is expected to turn the exception into E_FAIL rather
  // than let it escape.
  CoRegisterClass(CLSID_Thrower, [](const IID&, void**) -> HRESULT { throw std::runtime_error("service failed"); });

  // A fresh thread, so OLE starts uninitialised whatever the main test thread has done.
  RunOnNewThread([&] {
    // A non-null sentinel shows that even the not-initialised failure clears the out pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    // The first OleInitialize on a thread returns S_OK and a repeat returns S_FALSE. Each one
    // needs its own OleUninitialize, as the end of this lambda checks.
    EXPECT_EQ(OleInitialize(), S_OK);
    EXPECT_EQ(OleInitialize(), S_FALSE);

    ComPtr<ICounter> c;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, reinterpret_cast<void**>(c.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(c->Next(), 1);
    {
      // Copying a ComPtr adds a reference to the same object, so the copy sees the counter already
      // at 1 and its destruction leaves the object alive.
      ComPtr<ICounter> copy = c;
      EXPECT_EQ(copy->Next(), 2);
    }
    EXPECT_EQ(alive, 1) << "a copy's release leaves the object";

    ComPtr<IUnknown> unk;
    EXPECT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())), S_OK);
    unk.Reset();
    void* none = nullptr;
    // CLSID_Thrower is passed as the interface id here. Counter does not answer it, so the new
    // object is released inside the factory and the out pointer stays null.
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, CLSID_Thrower, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(alive, 1) << "the object that had no such interface is gone";
    c.Reset();
    EXPECT_EQ(alive, 0);

    // A throwing factory gives E_FAIL, an unregistered class id gives REGDB_E_CLASSNOTREG, and a
    // null out pointer gives E_POINTER.
    EXPECT_EQ(CoCreateInstance(CLSID_Thrower, IID_IUnknown, &none), E_FAIL);
    EXPECT_EQ(CoCreateInstance(GUID{}, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, nullptr), E_POINTER);

    // Unregistering removes the factory, so the call that succeeded above now reports the class as
    // not registered.
    CoUnregisterClass(CLSID_Counter);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, &none), REGDB_E_CLASSNOTREG);

    // Two initialisations need two uninitialisations: after the first, this thread is still
    // initialised while a nested thread is not. A surplus call is tolerated, and the next
    // OleInitialize starts again from S_OK.
    OleUninitialize();
    EXPECT_TRUE(IsOleInitialized()) << "counted";
    RunOnNewThread([] { EXPECT_FALSE(IsOleInitialized()) << "per thread"; });
    OleUninitialize();
    EXPECT_FALSE(IsOleInitialized());
    OleUninitialize();  // one too many is harmless
    EXPECT_EQ(OleInitialize(), S_OK);
    OleUninitialize();
  });
  // The throwing class is removed from the process-wide registry once the worker thread has
  // finished.
  CoUnregisterClass(CLSID_Thrower);
}

using qxtest::CLSID_Served;
using qxtest::IID_IServedCounter;
using qxtest::IServedCounter;

// Shows the lookup order: an in-process registration first, otherwise a library named with
// CoRegisterServer, loaded from the system directory and asked for the class through its exported
// DllGetClassObject.
TEST(ComRegistry, ServerLibrariesAreLoadedFromTheSystemDirectoryOnFirstUse) {
  // Saved so the no-entry case below can go back to this directory after the test server directory
  // has been selected.
  const std::string platformDir = GetSystemDirectory();  // holds libqxplatform.so, which has no class entry
  const CLSID unservedByLibrary = {0x5E0D3A43, 0x7C2B, 0x4F0E, {0x9A, 0x51, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
  const CLSID noEntry = {0x5E0D3A44, 0x7C2B, 0x4F0E, {0x9A, 0x51, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60}};
  ASSERT_EQ(OleInitialize(), S_OK);
  // A non-null sentinel, so the test can see that a failed creation writes nullptr.
  void* none = reinterpret_cast<void*>(1);

  // Not registered at all, then registered to a library the folder lacks.
  EXPECT_EQ(CoCreateInstance(CLSID_Served, nullptr, CLSCTX_LOCAL_SERVER, IID_IServedCounter, &none),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(none, nullptr);
  // Registering records the library name without the file having to exist: the name reads back at
  // once, and only the creation attempt reports it missing.
  CoRegisterServer(CLSID_Served, "libqxtestserver.so");
  EXPECT_EQ(CoServerLibrary(CLSID_Served), "libqxtestserver.so");
  EXPECT_EQ(CoCreateInstance(CLSID_Served, IID_IServedCounter, &none), CO_E_DLLNOTFOUND)
      << "the default system directory has no such library";

  // The search now points at the directory holding the test library, so the same creation
  // succeeds.
  SetSystemDirectory(QX_TEST_COMSERVER_DIR);
  ComPtr<IServedCounter> c;
  ASSERT_EQ(CoCreateInstance(CLSID_Served, nullptr, CLSCTX_LOCAL_SERVER, IID_IServedCounter,
                             reinterpret_cast<void**>(c.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(c->Next(), 1);
  EXPECT_EQ(c->Next(), 2);
  // The served object answers only its own interface, and the library's factory refuses an outer
  // object with CLASS_E_NOAGGREGATION.
  EXPECT_EQ(CoCreateInstance(CLSID_Served, IID_ICounter, &none), E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_Served, c.Get(), CLSCTX_ALL, IID_IServedCounter, &none), CLASS_E_NOAGGREGATION);

  // The library is there but does not serve that class; a library without the entry point.
  CoRegisterServer(unservedByLibrary, "libqxtestserver.so");
  // The library loads, but its DllGetClassObject returns CLASS_E_CLASSNOTAVAILABLE for any class
  // other than CLSID_Served, and that code reaches the caller unchanged.
  EXPECT_EQ(CoCreateInstance(unservedByLibrary, IID_IServedCounter, &none), CLASS_E_CLASSNOTAVAILABLE);
  SetSystemDirectory(platformDir);
  CoRegisterServer(noEntry, "libqxplatform.so");
  // A library that loads but exports no DllGetClassObject gives CO_E_ERRORINDLL, with the out
  // pointer still cleared.
  EXPECT_EQ(CoCreateInstance(noEntry, IID_IUnknown, &none), CO_E_ERRORINDLL);
  EXPECT_EQ(none, nullptr);

  // An in-process registration wins over the library.
  int alive = 0;
  // An in-process factory under the same CLSID shadows the library. The alive count shows the
  // local Counter was built, and it answers IID_ICounter, which the served class refused above.
  CoRegisterClass(CLSID_Served, [&alive](const IID& iid, void** out) {
    auto* k = new Counter(&alive);
    HRESULT hr = k->QueryInterface(iid, out);
    k->Release();
    return hr;
  });
  ComPtr<ICounter> local;
  ASSERT_EQ(CoCreateInstance(CLSID_Served, IID_ICounter, reinterpret_cast<void**>(local.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(alive, 1);
  local.Reset();
  CoUnregisterClass(CLSID_Served);

  // Built-in registrations come back after a reset; test ones go.
  CoResetServers();
  EXPECT_EQ(CoServerLibrary(CLSID_Served), "");
  GUID wiaDevMgr;
  ASSERT_TRUE(GuidFromString("{A1F4E726-8CF1-11D1-BF92-0060081ED811}", &wiaDevMgr));
  EXPECT_EQ(CoServerLibrary(wiaDevMgr), "libqxwiasvc.so");
  // c still holds the object made by the loaded library; it is released here, before the directory
  // is cleared and OLE is uninitialised.
  c.Reset();
  SetSystemDirectory("");
  OleUninitialize();
}

// CoTaskMemAlloc gives a writable block of the requested size and a non-null pointer even for zero
// bytes, and CoTaskMemFree accepts null.
TEST(ComRegistry, TaskMemory) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(32));
  ASSERT_NE(p, nullptr);
  p[31] = 'x';
  CoTaskMemFree(p);
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);
}

// Counts its references; lives on the stack of the test.
struct Counted : IUnknown {
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Both calls only count and never delete, because the object is owned by the test's stack frame.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // Starts at 1 for the test's own hold, so during the test refs is 1 plus the number of
  // PropVariants holding the object.
  uint32_t refs = 1;
};

// Six sources cover a string, a CLSID pointer, an interface, a BSTR vector, an integer vector and
// a plain date. Each copy must have its own allocations and its own reference.
TEST(PropVariants, ACopyOwnsItsOwnDataAndClearingFreesOrReleasesIt) {
  Counted object;
  GUID guid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
  char* texts[] = {CoTaskMemStrDup("one"), nullptr, CoTaskMemStrDup("three")};
  uint32_t numbers[] = {7, 8, 9};

  std::vector<PropVariant> sources(6);
  sources[0].vt = VT_LPWSTR;
  sources[0].pwszVal = CoTaskMemStrDup("name");
  sources[1].vt = VT_CLSID;
  sources[1].puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  *sources[1].puuid = guid;
  sources[2].vt = VT_UNKNOWN;
  sources[2].punkVal = &object;
  // The source takes its own reference, moving refs from 1 to 2; copying adds a third, which the
  // check after the copy loop expects.
  object.AddRef();
  sources[3].vt = VT_VECTOR | VT_BSTR;
  // The vector takes a task-memory array of the three string pointers, including the null middle
  // one.
  sources[3].cabstr = {3, static_cast<BSTR*>(CoTaskMemAlloc(sizeof texts))};
  std::memcpy(sources[3].cabstr.pElems, texts, sizeof texts);
  sources[4].vt = VT_VECTOR | VT_UI4;
  sources[4].caul = {3, static_cast<uint32_t*>(CoTaskMemAlloc(sizeof numbers))};
  std::memcpy(sources[4].caul.pElems, numbers, sizeof numbers);
  sources[5].vt = VT_DATE;
  sources[5].date = 46000.25;

  std::vector<PropVariant> copies(sources.size());
  for (size_t i = 0; i < sources.size(); ++i) ASSERT_EQ(PropVariantCopy(&copies[i], &sources[i]), S_OK) << i;
  EXPECT_EQ(object.refs, 3u);
  // Destroying the sources releases one reference (3 to 2) and frees their memory, so reading the
  // copies afterwards shows they are deep copies.
  sources.clear();  // the copies must not share anything with them
  EXPECT_EQ(object.refs, 2u);
  EXPECT_STREQ(copies[0].pwszVal, "name");
  EXPECT_EQ(*copies[1].puuid, guid);
  EXPECT_EQ(copies[2].punkVal, &object);
  ASSERT_EQ(copies[3].cabstr.cElems, 3u);
  EXPECT_STREQ(copies[3].cabstr.pElems[0], "one");
  EXPECT_STREQ(copies[3].cabstr.pElems[1], "") << "a missing string element copies as empty";
  EXPECT_STREQ(copies[3].cabstr.pElems[2], "three");
  EXPECT_EQ(std::vector<uint32_t>(copies[4].caul.pElems, copies[4].caul.pElems + 3), (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(copies[5].date, 46000.25);
  // Destroying the copies drops the last extra reference, leaving refs at 1 for the test.
  copies.clear();
  EXPECT_EQ(object.refs, 1u);

  // A vector of a kind without a known element size is refused, not shared.
  PropVariant odd, copy;
  // A vector of interfaces is refused with E_INVALIDARG, and the destination is left VT_EMPTY.
  odd.vt = VT_VECTOR | VT_UNKNOWN;
  EXPECT_EQ(PropVariantCopy(&copy, &odd), E_INVALIDARG);
  EXPECT_EQ(copy.vt, VT_EMPTY);
  // Set back to empty so destroying odd finds no vector data to clear.
  odd.vt = VT_EMPTY;
}

// Each constructor picks a kind: a plain int gives Int32, a double gives Double, a string literal
// gives UString, and the named factories pick the others.
TEST(VariantKinds, EveryKindIsTold) {
  struct Case {
    Variant v;
    VarType type;
    bool integer;
    bool string;
  };
  const Case cases[] = {
      {Variant(), VarType::Empty, false, false},
      {Variant::Int8(-5), VarType::Int8, true, false},
      {Variant::Int16(300), VarType::Int16, true, false},
      {Variant(7), VarType::Int32, true, false},
      {Variant::Int64(int64_t{1} << 40), VarType::Int64, true, false},
      {Variant(2.5), VarType::Double, false, false},
      {Variant("name"), VarType::UString, false, true},
      {Variant::String("name"), VarType::String, false, true},
      {Variant::OleStr("name"), VarType::OleStr, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.Type(), c.type);
    EXPECT_EQ(c.v.IsInteger(), c.integer);
    EXPECT_EQ(c.v.IsString(), c.string);
    EXPECT_EQ(c.v.IsEmpty(), c.type == VarType::Empty);
  }
  // AsInt64 and AsDouble widen numeric kinds. Asking a number for a string, or a string for a
  // number, gives an empty result ("" or 0) instead of converting.
  EXPECT_EQ(Variant::Int8(-5).AsInt64(), -5);
  EXPECT_EQ(Variant::Int64(int64_t{1} << 40).AsInt64(), int64_t{1} << 40);
  EXPECT_EQ(Variant(7).AsDouble(), 7.0);
  EXPECT_EQ(Variant::OleStr("name").AsString(), "name");
  EXPECT_EQ(Variant(7).AsString(), "");
  EXPECT_EQ(Variant("7").AsInt64(), 0);
  // Same value, different kind: not equal.
  EXPECT_NE(Variant::String("name"), Variant::UString("name"));
  EXPECT_NE(Variant::Int8(5), Variant(5));
  EXPECT_EQ(Variant(5), Variant::Int32(5));
}

}  // namespace
