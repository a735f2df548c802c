#include "platform/com.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/variant.h"
#include "test_util.h"

using namespace qx;
using qxtest::RunOnNewThread;

namespace {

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
  ASSERT_TRUE(GuidFromString("6bdd1fc6-810f-11d0-bec7-08002be2092f", &lower));
  EXPECT_EQ(lower, g);
  EXPECT_EQ(GuidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(GUID{}), "{00000000-0000-0000-0000-000000000000}");

  for (const char* bad : {"", "{}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F", "6BDD1FC6-810F-11D0-BEC7-08002BE2092F}",
                          "{6BDD1FC6-810F-11D0-BEC7-08002BE2092}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092FF}",
                          "{6BDD1FC6+810F-11D0-BEC7-08002BE2092F}", "{6BDD1FC6-810F-11D0-BEC7-08002BE2092G}",
                          "{6BDD1FC6810F-11D0-BEC7-08002BE2092F0}"}) {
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
  CoRegisterClass(CLSID_Counter, [&alive](const IID& iid, void** out) {
    auto* c = new Counter(&alive);
    HRESULT hr = c->QueryInterface(iid, out);
    c->Release();
    return hr;
  });
  CoRegisterClass(CLSID_Thrower, [](const IID&, void**) -> HRESULT { throw std::runtime_error("service failed"); });

  RunOnNewThread([&] {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(OleInitialize(), S_OK);
    EXPECT_EQ(OleInitialize(), S_FALSE);

    ComPtr<ICounter> c;
    ASSERT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, reinterpret_cast<void**>(c.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(c->Next(), 1);
    {
      ComPtr<ICounter> copy = c;
      EXPECT_EQ(copy->Next(), 2);
    }
    EXPECT_EQ(alive, 1) << "a copy's release leaves the object";

    ComPtr<IUnknown> unk;
    EXPECT_EQ(c->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unk.ReleaseAndGetAddressOf())), S_OK);
    unk.Reset();
    void* none = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, CLSID_Thrower, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(alive, 1) << "the object that had no such interface is gone";
    c.Reset();
    EXPECT_EQ(alive, 0);

    EXPECT_EQ(CoCreateInstance(CLSID_Thrower, IID_IUnknown, &none), E_FAIL);
    EXPECT_EQ(CoCreateInstance(GUID{}, IID_IUnknown, &none), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, nullptr), E_POINTER);

    CoUnregisterClass(CLSID_Counter);
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, IID_ICounter, &none), REGDB_E_CLASSNOTREG);

    OleUninitialize();
    EXPECT_TRUE(IsOleInitialized()) << "counted";
    RunOnNewThread([] { EXPECT_FALSE(IsOleInitialized()) << "per thread"; });
    OleUninitialize();
    EXPECT_FALSE(IsOleInitialized());
    OleUninitialize();  // one too many is harmless
    EXPECT_EQ(OleInitialize(), S_OK);
    OleUninitialize();
  });
  CoUnregisterClass(CLSID_Thrower);
}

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
