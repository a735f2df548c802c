// A server library for the class registry's tests: serves one class whose
// object answers a counter interface, and counts the objects alive.
#include "served.h"

using namespace qx;

namespace {

using qxtest::CLSID_Served;
using qxtest::IID_IServedCounter;
using qxtest::IServedCounter;

// Next counts per object, starting from 1, so the registry test can tell that its calls reach this
// library's object.
class Counter final : public ComObject<IServedCounter> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IServedCounter, out); }
  int Next() override { return ++n_; }

 private:
  int n_ = 0;
};

class Factory final : public ComObject<IClassFactory> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IClassFactory, out); }
  // Aggregation is refused. The new object goes straight into a ComPtr so that a failed
  // QueryInterface destroys it on release, while on success the caller's reference keeps it alive.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto obj = ComPtr<Counter>::Attach(new Counter);
    return obj->QueryInterface(iid, out);
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

}  // namespace

// The entry point the registry looks up by name in a loaded library. It clears *out first so every
// later failure leaves null, answers only CLSID_Served, and makes a new factory on each call,
// handing it over through QueryInterface.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid,
                                                                           void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(clsid == CLSID_Served)) return CLASS_E_CLASSNOTAVAILABLE;
  auto f = ComPtr<Factory>::Attach(new Factory);
  return f->QueryInterface(iid, out);
}
