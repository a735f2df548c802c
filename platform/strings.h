// Small text helpers shared by the acquisition layers. Device and source
// names are compared the way the acquisition API promises: ignoring the case
// of ASCII letters only, whatever the locale.
#pragma once
#include <string>

namespace qx {

inline char UpperAsciiChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string UpperAscii(std::string s) {
  for (char& c : s) c = UpperAsciiChar(c);
  return s;
}

// Equal when the texts differ at most in the case of ASCII letters.
inline bool SameTextAscii(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAsciiChar(a[i]) != UpperAsciiChar(b[i])) return false;
  return true;
}

}  // namespace qx
