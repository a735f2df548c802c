// The variant type of the acquisition API: what a caller may pass as the
// location of a source. It tells apart every kind that the source selection
// distinguishes.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qx {

enum class VarType : uint8_t {
  Empty,
  Int8,
  Int16,
  Int32,
  Int64,
  Double,
  UString,  // the platform's native string
  String,   // the narrow string
  OleStr,   // the OLE automation string
  UInt32,
  ByteArray,   // array of bytes, bounds 0 to n - 1
  Int16Array,  // array of 16-bit integers, bounds 0 to n - 1
};

// The variant conversion error: a variant that has no meaning in the type
// asked for.
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Variant {
 public:
  Variant() = default;
  Variant(int32_t v) : type_(VarType::Int32), value_(int64_t{v}) {}
  Variant(const char* s) : type_(VarType::UString), value_(std::string(s)) {}
  Variant(const std::string& s) : type_(VarType::UString), value_(s) {}
  Variant(double v) : type_(VarType::Double), value_(v) {}

  static Variant Int8(int8_t v) { return Variant(VarType::Int8, int64_t{v}); }
  static Variant Int16(int16_t v) { return Variant(VarType::Int16, int64_t{v}); }
  static Variant Int32(int32_t v) { return Variant(VarType::Int32, int64_t{v}); }
  static Variant Int64(int64_t v) { return Variant(VarType::Int64, v); }
  static Variant Real(double v) { return Variant(VarType::Double, v); }
  static Variant UString(const std::string& s) { return Variant(VarType::UString, s); }
  static Variant String(const std::string& s) { return Variant(VarType::String, s); }
  static Variant OleStr(const std::string& s) { return Variant(VarType::OleStr, s); }
  static Variant UInt32(uint32_t v) { return Variant(VarType::UInt32, int64_t{v}); }
  static Variant Bytes(std::vector<uint8_t> v) { return Variant(VarType::ByteArray, std::move(v)); }
  static Variant Int16s(std::vector<int16_t> v) { return Variant(VarType::Int16Array, std::move(v)); }

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsInteger() const {
    return type_ == VarType::Int8 || type_ == VarType::Int16 || type_ == VarType::Int32 ||
           type_ == VarType::Int64 || type_ == VarType::UInt32;
  }
  bool IsString() const {
    return type_ == VarType::UString || type_ == VarType::String || type_ == VarType::OleStr;
  }
  // Value accessors; a kind that does not hold the asked value gives 0 / "".
  int64_t AsInt64() const {
    if (auto p = std::get_if<int64_t>(&value_)) return *p;
    return 0;
  }
  double AsDouble() const {
    if (auto p = std::get_if<double>(&value_)) return *p;
    if (auto p = std::get_if<int64_t>(&value_)) return static_cast<double>(*p);
    return 0;
  }
  const std::string& AsString() const {
    static const std::string empty;
    if (auto p = std::get_if<std::string>(&value_)) return *p;
    return empty;
  }

  bool IsArray() const { return type_ == VarType::ByteArray || type_ == VarType::Int16Array; }
  // The elements of an array variant (empty for any other kind).
  const std::vector<uint8_t>& AsBytes() const {
    static const std::vector<uint8_t> none;
    if (auto p = std::get_if<std::vector<uint8_t>>(&value_)) return *p;
    return none;
  }
  const std::vector<int16_t>& AsInt16s() const {
    static const std::vector<int16_t> none;
    if (auto p = std::get_if<std::vector<int16_t>>(&value_)) return *p;
    return none;
  }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  template <class T>
  Variant(VarType t, T v) : type_(t), value_(std::move(v)) {}
  VarType type_ = VarType::Empty;
  std::variant<std::monostate, int64_t, double, std::string, std::vector<uint8_t>, std::vector<int16_t>>
      value_;
};

// The variant as a 32-bit signed integer: integers in range, reals rounded
// to the nearest (halves to even), strings holding a number, and empty as 0.
// Anything else raises EVariantError.
int32_t VarToInt32(const Variant& v);

}  // namespace qx
