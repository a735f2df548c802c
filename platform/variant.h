// The variant type of the acquisition API: what a caller may pass as the
// location of a source. It tells apart every kind that the source selection
// distinguishes.
#pragma once
#include <cstdint>
#include <string>
#include <variant>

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

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsInteger() const {
    return type_ == VarType::Int8 || type_ == VarType::Int16 || type_ == VarType::Int32 ||
           type_ == VarType::Int64;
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

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  template <class T>
  Variant(VarType t, T v) : type_(t), value_(std::move(v)) {}
  VarType type_ = VarType::Empty;
  std::variant<std::monostate, int64_t, double, std::string> value_;
};

}  // namespace qx
