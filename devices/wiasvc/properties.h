// Properties of the WIA service's devices and items: values, access flags
// and legal values, their exchange through PROPVARIANTs, and the check of a
// value written against what the property allows.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocol/wia.h"

namespace qx::wiasvc {

struct PropValue {
  VARTYPE vt = VT_EMPTY;
  int64_t i = 0;               // VT_I4, VT_UI4
  std::string s;               // VT_BSTR
  GUID g{};                    // VT_CLSID
  std::vector<uint8_t> bytes;  // VT_VECTOR | VT_UI1

  static PropValue Int(int32_t v);
  static PropValue UInt(uint32_t v);
  static PropValue Str(std::string v);
  static PropValue Guid(const GUID& v);
  static PropValue Bytes(std::vector<uint8_t> v);

  // Fills `out` (which the caller clears); false when out of memory.
  bool ToPropVariant(PROPVARIANT* out) const;
  // The value as the journal words it.
  std::string Text() const;
};

enum class Legal : uint8_t { None, Range, List, Flag };

struct Property {
  PropValue value;
  uint32_t access = WIA_PROP_READ;  // WIA_PROP_READ / WRITE / SYNC_REQUIRED / CACHEABLE
  Legal legal = Legal::None;
  // Range: min, nominal, max, step. Flag: the nominal value and every valid
  // bit. List of integers: the values (nominal in `nominal`).
  std::vector<int32_t> ints;
  int32_t nominal = 0;
  std::vector<GUID> guids;  // list of GUIDs

  uint32_t Flags() const;
  // The legal values as GetPropertyAttributes hands them out.
  bool AttributesTo(PROPVARIANT* out) const;
  // Checks a written value; on success `accepted` holds it in the
  // property's own type.
  HRESULT Accepts(const PROPVARIANT& v, PropValue* accepted) const;
};

using PropertyTable = std::map<PROPID, Property>;

// Builders.
Property ReadOnly(PropValue v);
Property RangeProp(int32_t value, int32_t min, int32_t max, int32_t step);
Property ListProp(int32_t value, std::vector<int32_t> values);
Property FlagProp(int32_t value, int32_t validBits);
Property GuidListProp(const GUID& value, std::vector<GUID> values);

// Braced upper-case text of a GUID for the journal.
std::string GuidText(const GUID& g);

}  // namespace qx::wiasvc
