/*
 * Implements the three WPD value containers (property values, key collections and property-variant
 * collections) as COM objects that NewValues, NewKeyCollection and NewPropVariantCollection
 * create. VariantList owns PROPVARIANT copies: it makes one copy per stored value and clears each
 * copy when the value is replaced, erased or destroyed. Values keeps keys_ and values_ as parallel
 * lists, so index i of one matches index i of the other, and it looks keys up by a linear scan in
 * insertion order. Its typed getters accept some neighbouring stored types, and its setters build
 * a temporary variant and pass it through SetValue.
 */
#include "devices/wpdsvc/collections.h"

#include <cinttypes>
#include <cstdio>
#include <new>
#include <vector>

namespace qx::wpdsvc {

using namespace qx::wpd;

namespace {

// Owns the strings, GUIDs and references of the variants it holds.
class VariantList {
 public:
  VariantList() = default;
  // Copying is deleted because the destructor clears every stored variant, so two lists sharing
  // the same strings and GUIDs would free them twice.
  VariantList(const VariantList&) = delete;
  VariantList& operator=(const VariantList&) = delete;
  ~VariantList() { Clear(); }
  void Clear() {
    for (auto& v : items_) PropVariantClear(&v);
    items_.clear();
  }
  size_t Size() const { return items_.size(); }
  PROPVARIANT& At(size_t i) { return items_[i]; }
  // On any failure the list is left as it was.
  HRESULT Append(const PROPVARIANT* v) {
    // Room first, so that the copy never has to be dropped.
    try {
      items_.reserve(items_.size() + 1);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    PROPVARIANT copy;
    HRESULT hr = PropVariantCopy(&copy, v);
    if (FAILED(hr)) return hr;
    items_.push_back(copy);
    return S_OK;
  }
  // The copy is made before the old value is cleared, so a failed copy leaves the stored value
  // intact. This order also stays correct when v points at items_[i] itself.
  HRESULT Replace(size_t i, const PROPVARIANT* v) {
    PROPVARIANT copy;
    HRESULT hr = PropVariantCopy(&copy, v);
    if (FAILED(hr)) return hr;
    PropVariantClear(&items_[i]);
    items_[i] = copy;
    return S_OK;
  }
  // Every later index moves down by one.
  void Erase(size_t i) {
    PropVariantClear(&items_[i]);
    items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
  }

 private:
  std::vector<PROPVARIANT> items_;
};

// The text form GetStringValue gives to a value that is not a string.
bool TextOf(const PROPVARIANT& v, std::string* out) {
  char buf[64];
  switch (v.vt) {
    case VT_LPWSTR: *out = v.pwszVal ? v.pwszVal : ""; return true;
    case VT_CLSID: *out = v.puuid ? GuidToString(*v.puuid) : ""; return true;
    case VT_I4: std::snprintf(buf, sizeof buf, "%" PRId32, v.lVal); break;
    case VT_UI4: std::snprintf(buf, sizeof buf, "%" PRIu32, v.ulVal); break;
    case VT_ERROR: std::snprintf(buf, sizeof buf, "%" PRId32, v.scode); break;
    case VT_I8: std::snprintf(buf, sizeof buf, "%" PRId64, v.hVal); break;
    case VT_UI8: std::snprintf(buf, sizeof buf, "%" PRIu64, v.uhVal); break;
    case VT_BOOL: std::snprintf(buf, sizeof buf, "%s", v.boolVal ? "True" : "False"); break;
    case VT_R8:
    case VT_DATE: std::snprintf(buf, sizeof buf, "%.17g", v.dblVal); break;
    default: return false;
  }
  *out = buf;
  return true;
}

class Values final : public ComObject<IPortableDeviceValues> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override { return QueryFor(iid, IID_IPortableDeviceValues, out); }
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(keys_.size());
    return S_OK;
  }
  HRESULT GetAt(uint32_t index, PROPERTYKEY* key, PROPVARIANT* value) override {
    // Both key and value are optional; a value is returned as a fresh copy the caller must clear.
    if (index >= keys_.size()) return E_INVALIDARG;
    if (key) *key = keys_[index];
    if (value) return PropVariantCopy(value, &values_.At(index));
    return S_OK;
  }
  // An existing key keeps its position and gets the new value. A new key is pushed only after its
  // value was appended, so keys_ and values_ keep the same length when Append fails.
  HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    int i = Find(key);
    if (i >= 0) return values_.Replace(static_cast<size_t>(i), value);
    HRESULT hr = values_.Append(value);
    if (SUCCEEDED(hr)) keys_.push_back(key);
    return hr;
  }
  HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // The output is initialised before the lookup, so a missing key leaves an empty variant rather
    // than caller garbage.
    PropVariantInit(value);
    int i = Find(key);
    if (i < 0) return E_WPD_NOT_FOUND;
    return PropVariantCopy(value, &values_.At(static_cast<size_t>(i)));
  }
  HRESULT SetStringValue(const PROPERTYKEY& key, const char* value) override {
    if (!value) return E_POINTER;
    PropVariant v;
    v.vt = VT_LPWSTR;
    v.pwszVal = CoTaskMemStrDup(value);
    return SetValue(key, &v);
  }
  HRESULT GetStringValue(const PROPERTYKEY& key, char** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    const PROPVARIANT* v = Lookup(key);
    if (!v) return E_WPD_NOT_FOUND;
    std::string text;
    if (!TextOf(*v, &text)) return DISP_E_TYPEMISMATCH;
    *value = CoTaskMemStrDup(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetUnsignedIntegerValue(const PROPERTYKEY& key, uint32_t value) override {
    PropVariant v;
    v.vt = VT_UI4;
    v.ulVal = value;
    return SetValue(key, &v);
  }
  // A stored VT_I4 is read bit for bit, so -1 comes back as 4294967295.
  HRESULT GetUnsignedIntegerValue(const PROPERTYKEY& key, uint32_t* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* v = Lookup(key);
    if (!v) return E_WPD_NOT_FOUND;
    if (v->vt == VT_UI4 || v->vt == VT_I4) {
      *value = v->ulVal;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  HRESULT SetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t value) override {
    PropVariant v;
    v.vt = VT_UI8;
    v.uhVal = value;
    return SetValue(key, &v);
  }
  // VT_I8 is read bit for bit and VT_UI4 is widened. A stored VT_I4 is refused with a type
  // mismatch.
  HRESULT GetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* v = Lookup(key);
    if (!v) return E_WPD_NOT_FOUND;
    if (v->vt == VT_UI8 || v->vt == VT_I8) {
      *value = v->uhVal;
      return S_OK;
    }
    if (v->vt == VT_UI4) {
      *value = v->ulVal;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  HRESULT SetBoolValue(const PROPERTYKEY& key, int32_t value) override {
    PropVariant v;
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return SetValue(key, &v);
  }
  HRESULT GetBoolValue(const PROPERTYKEY& key, int32_t* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* v = Lookup(key);
    if (!v) return E_WPD_NOT_FOUND;
    if (v->vt != VT_BOOL) return DISP_E_TYPEMISMATCH;
    // TRUE, as the published interface reports it (VARIANT_TRUE is -1).
    *value = v->boolVal ? 1 : 0;
    return S_OK;
  }
  // The GUID lives in task memory because the stored variant holds it by pointer and
  // PropVariantClear frees it.
  HRESULT SetGuidValue(const PROPERTYKEY& key, const GUID& value) override {
    PropVariant v;
    v.vt = VT_CLSID;
    v.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!v.puuid) return E_OUTOFMEMORY;
    *v.puuid = value;
    return SetValue(key, &v);
  }
  // A string value is also accepted when GuidFromString can parse it as a GUID.
  HRESULT GetGuidValue(const PROPERTYKEY& key, GUID* value) override {
    if (!value) return E_POINTER;
    const PROPVARIANT* v = Lookup(key);
    if (!v) return E_WPD_NOT_FOUND;
    if (v->vt == VT_CLSID && v->puuid) {
      *value = *v->puuid;
      return S_OK;
    }
    if (v->vt == VT_LPWSTR && v->pwszVal && GuidFromString(v->pwszVal, value)) return S_OK;
    return DISP_E_TYPEMISMATCH;
  }
  // The same index is removed from both lists so they stay paired.
  HRESULT RemoveValue(const PROPERTYKEY& key) override {
    int i = Find(key);
    if (i < 0) return E_WPD_NOT_FOUND;
    values_.Erase(static_cast<size_t>(i));
    keys_.erase(keys_.begin() + i);
    return S_OK;
  }
  HRESULT Clear() override {
    values_.Clear();
    keys_.clear();
    return S_OK;
  }

 private:
  // Returns -1 when the key is absent; when a key is stored more than once, the first match wins.
  int Find(const PROPERTYKEY& key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] == key) return static_cast<int>(i);
    return -1;
  }
  // The pointer stays valid only until the next change to values_.
  const PROPVARIANT* Lookup(const PROPERTYKEY& key) {
    int i = Find(key);
    return i < 0 ? nullptr : &values_.At(static_cast<size_t>(i));
  }
  std::vector<PROPERTYKEY> keys_;
  VariantList values_;
};

// Add keeps duplicates, and GetAt returns keys in the order they were added.
class KeyCollection final : public ComObject<IPortableDeviceKeyCollection> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return QueryFor(iid, IID_IPortableDeviceKeyCollection, out);
  }
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(keys_.size());
    return S_OK;
  }
  HRESULT GetAt(uint32_t index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (index >= keys_.size()) return E_INVALIDARG;
    *key = keys_[index];
    return S_OK;
  }
  HRESULT Add(const PROPERTYKEY& key) override {
    keys_.push_back(key);
    return S_OK;
  }
  HRESULT Clear() override {
    keys_.clear();
    return S_OK;
  }
  // Later keys move down one index.
  HRESULT RemoveAt(uint32_t index) override {
    if (index >= keys_.size()) return E_INVALIDARG;
    keys_.erase(keys_.begin() + index);
    return S_OK;
  }

 private:
  std::vector<PROPERTYKEY> keys_;
};

// Each Add stores a copy of the caller's variant, and GetAt hands out a further copy, so callers
// never share the stored values.
class PropVariantCollection final : public ComObject<IPortableDevicePropVariantCollection> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return QueryFor(iid, IID_IPortableDevicePropVariantCollection, out);
  }
  HRESULT GetCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<uint32_t>(items_.Size());
    return S_OK;
  }
  HRESULT GetAt(uint32_t index, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    if (index >= items_.Size()) return E_INVALIDARG;
    return PropVariantCopy(value, &items_.At(index));
  }
  HRESULT Add(const PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    return items_.Append(value);
  }
  HRESULT Clear() override {
    items_.Clear();
    return S_OK;
  }
  HRESULT RemoveAt(uint32_t index) override {
    if (index >= items_.Size()) return E_INVALIDARG;
    items_.Erase(index);
    return S_OK;
  }

 private:
  VariantList items_;
};

}  // namespace

// Attach adopts the newly created object rather than adding another reference to it.
ComPtr<IPortableDeviceValues> NewValues() { return ComPtr<IPortableDeviceValues>::Attach(new Values); }
ComPtr<IPortableDeviceKeyCollection> NewKeyCollection() {
  return ComPtr<IPortableDeviceKeyCollection>::Attach(new KeyCollection);
}
ComPtr<IPortableDevicePropVariantCollection> NewPropVariantCollection() {
  return ComPtr<IPortableDevicePropVariantCollection>::Attach(new PropVariantCollection);
}

}  // namespace qx::wpdsvc
