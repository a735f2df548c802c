/*
 * Builds property values and their descriptions, and passes them to and from PROPVARIANTs. The
 * PropValue factories set `vt` together with the one field that type uses. ToPropVariant and
 * AttributesTo fill caller-owned PROPVARIANTs from task memory. Accepts checks an incoming
 * PROPVARIANT against the property's access and legal values. The builders lay out `ints` in the
 * order the header gives, which is the order AttributesTo and Accepts read it in.
 */
#include "devices/wiasvc/properties.h"

#include <algorithm>
#include <limits>

namespace qx::wiasvc {

PropValue PropValue::Int(int32_t v) {
  PropValue p;
  p.vt = VT_I4;
  p.i = v;
  return p;
}
// Held in the int64 field, so the whole unsigned range keeps its value without a sign.
PropValue PropValue::UInt(uint32_t v) {
  PropValue p;
  p.vt = VT_UI4;
  p.i = v;
  return p;
}
PropValue PropValue::Str(std::string v) {
  PropValue p;
  p.vt = VT_BSTR;
  p.s = std::move(v);
  return p;
}
PropValue PropValue::Guid(const GUID& v) {
  PropValue p;
  p.vt = VT_CLSID;
  p.g = v;
  return p;
}
PropValue PropValue::Bytes(std::vector<uint8_t> v) {
  PropValue p;
  p.vt = VT_VECTOR | VT_UI1;
  p.bytes = std::move(v);
  return p;
}

// `vt` is stored only at the end, so after a failed allocation `out` still carries the type
// PropVariantInit gave it. An unhandled type leaves the union empty but still takes `vt`.
bool PropValue::ToPropVariant(PROPVARIANT* out) const {
  PropVariantInit(out);
  switch (vt) {
    case VT_I4: out->lVal = static_cast<int32_t>(i); break;
    case VT_UI4: out->ulVal = static_cast<uint32_t>(i); break;
    case VT_BSTR:
      out->bstrVal = SysAllocString(s);
      if (!out->bstrVal) return false;
      break;
    case VT_CLSID:
      out->puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
      if (!out->puuid) return false;
      *out->puuid = g;
      break;
    case VT_VECTOR | VT_UI1:
      out->caub.cElems = static_cast<uint32_t>(bytes.size());
      // At least one byte is allocated, so an empty vector still gets a non-null block and null
      // can only mean out of memory.
      out->caub.pElems = static_cast<uint8_t*>(CoTaskMemAlloc(std::max<size_t>(bytes.size(), 1)));
      if (!out->caub.pElems) return false;
      std::copy(bytes.begin(), bytes.end(), out->caub.pElems);
      break;
    default: break;
  }
  out->vt = vt;
  return true;
}

std::string GuidText(const GUID& g) { return GuidToString(g); }

std::string PropValue::Text() const {
  switch (vt) {
    case VT_I4:
    case VT_UI4: return std::to_string(i);
    case VT_BSTR: return s;
    case VT_CLSID: return GuidText(g);
    case VT_VECTOR | VT_UI1: return std::to_string(bytes.size()) + " bytes";
    default: return "";
  }
}

uint32_t Property::Flags() const {
  switch (legal) {
    case Legal::Range: return access | WIA_PROP_RANGE;
    case Legal::List: return access | WIA_PROP_LIST;
    case Legal::Flag: return access | WIA_PROP_FLAG;
    case Legal::None: break;
  }
  return access | WIA_PROP_NONE;
}

namespace {

bool IntVector(PROPVARIANT* out, const std::vector<int32_t>& v) {
  PropVariantInit(out);
  out->cal.pElems = static_cast<int32_t*>(CoTaskMemAlloc(std::max<size_t>(v.size(), 1) * sizeof(int32_t)));
  if (!out->cal.pElems) return false;
  std::copy(v.begin(), v.end(), out->cal.pElems);
  out->cal.cElems = static_cast<uint32_t>(v.size());
  out->vt = VT_VECTOR | VT_I4;
  return true;
}

// An integer written in any of the integer types.
bool IntegerOf(const PROPVARIANT& v, int64_t* out) {
  // Signed types are sign-extended and unsigned ones zero-extended into the int64. For example, a
  // VT_UI4 of 0xFFFFFFFF arrives as 4294967295, not -1, so the later range checks see its true
  // value.
  switch (v.vt) {
    case VT_I1: *out = v.cVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I4:
    case VT_INT: *out = v.lVal; return true;
    case VT_UI4:
    case VT_UINT: *out = v.ulVal; return true;
    default: return false;
  }
}

}  // namespace

bool Property::AttributesTo(PROPVARIANT* out) const {
  PropVariantInit(out);
  switch (legal) {
    case Legal::Range:
    case Legal::Flag: return IntVector(out, ints);
    case Legal::List: {
      // The list kind follows the property's own value type: GUIDs are copied as they are.
      if (value.vt == VT_CLSID) {
        out->cauuid.pElems = static_cast<GUID*>(CoTaskMemAlloc(std::max<size_t>(guids.size(), 1) * sizeof(GUID)));
        if (!out->cauuid.pElems) return false;
        std::copy(guids.begin(), guids.end(), out->cauuid.pElems);
        out->cauuid.cElems = static_cast<uint32_t>(guids.size());
        out->vt = VT_VECTOR | VT_CLSID;
        return true;
      }
      // An integer list goes out as count, nominal, then the values. For example, ListProp(300,
      // {150, 300, 600}) gives {3, 300, 150, 300, 600}.
      std::vector<int32_t> v{static_cast<int32_t>(ints.size()), nominal};
      v.insert(v.end(), ints.begin(), ints.end());
      return IntVector(out, v);
    }
    case Legal::None: break;
  }
  // Legal::None leaves the PROPVARIANT as PropVariantInit set it.
  return true;  // VT_EMPTY: no legal values
}

HRESULT Property::Accepts(const PROPVARIANT& v, PropValue* accepted) const {
  // Access is checked before the type, so a read-only property refuses every write with
  // E_ACCESSDENIED.
  if (!(access & WIA_PROP_WRITE)) return E_ACCESSDENIED;
  switch (value.vt) {
    case VT_I4:
    case VT_UI4: {
      int64_t n = 0;
      if (!IntegerOf(v, &n)) return E_INVALIDARG;
      // The bounds come from the property's own type, not the caller's. For example, -1 written to
      // a VT_UI4 property fails here.
      if (value.vt == VT_I4 && (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()))
        return E_INVALIDARG;
      if (value.vt == VT_UI4 && (n < 0 || n > std::numeric_limits<uint32_t>::max())) return E_INVALIDARG;
      switch (legal) {
        case Legal::Range: {
          const int64_t min = ints[WIA_RANGE_MIN], max = ints[WIA_RANGE_MAX], step = ints[WIA_RANGE_STEP];
          // Steps count from min. With min 50 and step 25, a write of 100 passes and 110 fails; a
          // step of 0 skips the step test.
          if (n < min || n > max || (step > 0 && (n - min) % step != 0)) return E_INVALIDARG;
          break;
        }
        case Legal::List:
          if (std::find(ints.begin(), ints.end(), n) == ints.end()) return E_INVALIDARG;
          break;
        case Legal::Flag: {
          // With fewer than two entries no bit is valid, so only 0 passes. With valid bits 0x5, a
          // write of 0x4 passes and 0x2 fails.
          const int64_t valid = ints.size() > 1 ? static_cast<uint32_t>(ints[WIA_FLAG_VALUES]) : 0;
          if ((n & ~valid) != 0) return E_INVALIDARG;
          break;
        }
        case Legal::None: break;
      }
      *accepted = value;
      accepted->i = n;
      return S_OK;
    }
    case VT_CLSID: {
      if (v.vt != VT_CLSID || !v.puuid) return E_INVALIDARG;
      if (legal == Legal::List && std::find(guids.begin(), guids.end(), *v.puuid) == guids.end())
        return E_INVALIDARG;
      *accepted = PropValue::Guid(*v.puuid);
      return S_OK;
    }
    case VT_BSTR:
      // A string property has no legal-value check; any non-null BSTR is taken.
      if (v.vt != VT_BSTR || !v.bstrVal) return E_INVALIDARG;
      *accepted = PropValue::Str(v.bstrVal);
      return S_OK;
    default: return E_INVALIDARG;
  }
}

Property ReadOnly(PropValue v) {
  Property p;
  p.value = std::move(v);
  return p;
}

Property RangeProp(int32_t value, int32_t min, int32_t max, int32_t step) {
  Property p;
  p.value = PropValue::Int(value);
  p.access = WIA_PROP_RW;
  p.legal = Legal::Range;
  // Nominal is the starting value, second in the layout.
  p.ints = {min, value, max, step};
  return p;
}

Property ListProp(int32_t value, std::vector<int32_t> values) {
  Property p;
  p.value = PropValue::Int(value);
  p.access = WIA_PROP_RW;
  p.legal = Legal::List;
  p.ints = std::move(values);
  // `ints` holds only the legal values, so the nominal needs its own field for AttributesTo.
  p.nominal = value;
  return p;
}

Property FlagProp(int32_t value, int32_t validBits) {
  Property p;
  p.value = PropValue::Int(value);
  p.access = WIA_PROP_RW;
  p.legal = Legal::Flag;
  // Flag layout: the nominal value, then the mask of valid bits that Accepts tests against.
  p.ints = {value, validBits};
  return p;
}

Property GuidListProp(const GUID& value, std::vector<GUID> values) {
  Property p;
  p.value = PropValue::Guid(value);
  p.access = WIA_PROP_RW;
  p.legal = Legal::List;
  p.guids = std::move(values);
  return p;
}

}  // namespace qx::wiasvc
