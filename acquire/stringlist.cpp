#include "acquire/stringlist.h"

#include <algorithm>
#include <iterator>
#include <locale>

const std::string& TQXStrings::Strings(int Index) const {
  static const std::string empty;
  if (Index < 0 || Index >= Count()) return empty;
  return items_[static_cast<size_t>(Index)];
}

int TQXStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)] == s) return i;
  return -1;
}

namespace {

// UTF-8 to code points. A byte that starts no valid sequence stands for
// itself as U+DC00 + the byte (the way such bytes are usually carried
// through wide text), so different texts stay different.
std::wstring DecodeUtf8(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0, min = 0;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b < 0xF0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b < 0xF5) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) ok = false;
    if (ok) {
      out.push_back(static_cast<wchar_t>(cp));
      i += len;
    } else {
      out.push_back(static_cast<wchar_t>(0xDC00 + b));
      ++i;
    }
  }
  return out;
}

// Lower case of the letters of the Latin, Greek and Cyrillic alphabets;
// every other character stays as it is.
wchar_t FoldCase(wchar_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? static_cast<wchar_t>(c + 32) : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<wchar_t>(c + 32);
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return L'i';
    if (c == 0x178) return 0xFF;
    const bool evenUpper = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenUpper && c % 2 == 0 && c != 0x138) || (oddUpper && c % 2 == 1)) return static_cast<wchar_t>(c + 1);
    return c;
  }
  if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2) || (c >= 0x410 && c <= 0x42F)) return static_cast<wchar_t>(c + 32);
  if (c == 0x3C2) return 0x3C3;  // final sigma
  if (c >= 0x400 && c <= 0x40F) return static_cast<wchar_t>(c + 80);
  return c;
}

// Base letters of U+00C0 .. U+017F: the letter without its accents, lower
// case; ligatures and the sharp s spelled out. Empty: not a letter.
const char* const kLatinBase[] = {
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // U+00C0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "ss",   // U+00D0
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",   // U+00E0
    "d", "n", "o", "o", "o", "o", "o", "", "o", "u", "u", "u", "u", "y", "th", "y",    // U+00F0
    "a", "a", "a", "a", "a", "a", "c", "c", "c", "c", "c", "c", "c", "c", "d", "d",    // U+0100
    "d", "d", "e", "e", "e", "e", "e", "e", "e", "e", "e", "e", "g", "g", "g", "g",    // U+0110
    "g", "g", "g", "g", "h", "h", "h", "h", "i", "i", "i", "i", "i", "i", "i", "i",    // U+0120
    "i", "i", "ij", "ij", "j", "j", "k", "k", "k", "l", "l", "l", "l", "l", "l", "l",  // U+0130
    "l", "l", "l", "n", "n", "n", "n", "n", "n", "n", "n", "n", "o", "o", "o", "o",    // U+0140
    "o", "o", "oe", "oe", "r", "r", "r", "r", "r", "r", "s", "s", "s", "s", "s", "s",  // U+0150
    "s", "s", "t", "t", "t", "t", "t", "t", "u", "u", "u", "u", "u", "u", "u", "u",    // U+0160
    "u", "u", "u", "u", "w", "w", "y", "y", "y", "z", "z", "z", "z", "z", "z", "s",    // U+0170
};
static_assert(std::size(kLatinBase) == 0x180 - 0xC0);

// The text case-folded, and the same without accents.
struct FoldedText {
  std::wstring folded;
  std::wstring base;
};

FoldedText Fold(const std::wstring& w) {
  FoldedText t;
  t.folded.reserve(w.size());
  t.base.reserve(w.size());
  for (wchar_t c : w) {
    const wchar_t f = FoldCase(c);
    t.folded.push_back(f);
    const char* base = (c >= 0xC0 && c < 0x180) ? kLatinBase[c - 0xC0] : "";
    if (*base)
      while (*base) t.base.push_back(static_cast<wchar_t>(*base++));
    else
      t.base.push_back(f);
  }
  return t;
}

int Sign(int v) { return (v > 0) - (v < 0); }

int CompareCodePoints(const std::wstring& a, const std::wstring& b) { return Sign(a.compare(b)); }

// Whether the locale orders text by a language's rules. The C locales
// (C, POSIX, C.UTF-8) only compare code points, which puts every accented
// capital after 'z'.
bool CollatesByLanguage(const std::locale& loc) {
  const auto& coll = std::use_facet<std::collate<wchar_t>>(loc);
  if (&coll == &std::use_facet<std::collate<wchar_t>>(std::locale::classic())) return false;
  std::string name = loc.name();
  if (name == "*") return true;  // a collation the program installed itself
  // A locale mixed from several names lists each category.
  const size_t p = name.find("LC_COLLATE=");
  if (p != std::string::npos) {
    const size_t start = p + 11;
    name = name.substr(start, name.find(';', start) - start);
  }
  return !(name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0);
}

}  // namespace

int TQXStringList::CompareStrings(const std::string& a, const std::string& b) const {
  const std::wstring wa = DecodeUtf8(a), wb = DecodeUtf8(b);
  const std::locale loc;  // the program's global locale
  if (CollatesByLanguage(loc)) {
    const auto& coll = std::use_facet<std::collate<wchar_t>>(loc);
    if (CaseSensitive) return Sign(coll.compare(wa.data(), wa.data() + wa.size(), wb.data(), wb.data() + wb.size()));
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(loc);
    std::wstring la = Fold(wa).folded, lb = Fold(wb).folded;
    ctype.tolower(la.data(), la.data() + la.size());
    ctype.tolower(lb.data(), lb.data() + lb.size());
    return Sign(coll.compare(la.data(), la.data() + la.size(), lb.data(), lb.data() + lb.size()));
  }
  // Without a language's rules: letters first by their base letter, then by
  // their accents, and only a case-sensitive list looks at the case last.
  const FoldedText fa = Fold(wa), fb = Fold(wb);
  if (int r = CompareCodePoints(fa.base, fb.base)) return r;
  if (int r = CompareCodePoints(fa.folded, fb.folded)) return r;
  return CaseSensitive ? CompareCodePoints(wa, wb) : 0;
}

void TQXStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const std::string& a, const std::string& b) {
    return CompareStrings(a, b) < 0;
  });
}
