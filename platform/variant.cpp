// Conversions of the variant type.
#include "platform/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace qx {

namespace {

// The target named in the message is always Integer, since VarToInt32 is the only caller.
[[noreturn]] void CannotConvert(const char* what) {
  throw EVariantError(std::string("Could not convert variant of type (") + what + ") into type (Integer)");
}

// nearbyint follows the current rounding mode. The range test is done on the rounded value:
// 2147483647.4 becomes 2147483647 and passes, while 2147483647.5 becomes 2147483648 and overflows.
int32_t RoundToInt32(double d) {
  if (!std::isfinite(d)) CannotConvert("Double");
  const double r = std::nearbyint(d);  // the default rounding: halves to even
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    throw EVariantError("Variant overflow");
  return static_cast<int32_t>(r);
}

}  // namespace

// Every integer kind is held as int64_t. A UInt32 of 4294967295 therefore fails the range test,
// rather than wrapping to -1.
int32_t VarToInt32(const Variant& v) {
  switch (v.Type()) {
    case VarType::Empty: return 0;
    case VarType::Int8:
    case VarType::Int16:
    case VarType::Int32:
    case VarType::Int64:
    case VarType::UInt32: {
      const int64_t i = v.AsInt64();
      if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max())
        throw EVariantError("Variant overflow");
      return static_cast<int32_t>(i);
    }
    case VarType::Double: return RoundToInt32(v.AsDouble());
    case VarType::UString:
    case VarType::String:
    case VarType::OleStr: {
      const std::string& s = v.AsString();
      const char* begin = s.c_str();
      char* end = nullptr;
      errno = 0;
      // strtod skips leading whitespace, and the loop below skips trailing spaces only. So " 12.5
      // " gives 12 (half to even), "12x" and "" are rejected, and "1e400" fails through ERANGE.
      const double d = std::strtod(begin, &end);
      while (end && *end == ' ') ++end;
      if (s.empty() || end == begin || *end != '\0' || errno == ERANGE) CannotConvert("String");
      return RoundToInt32(d);
    }
    case VarType::ByteArray:
    case VarType::Int16Array: CannotConvert("Array");
  }
  // Reached only for a VarType value outside the enumerators.
  CannotConvert("Unknown");
}

}  // namespace qx
