#include "acquire/stringlist.h"

#include <algorithm>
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

std::string LowerAscii(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

}  // namespace

int TQXStringList::CompareStrings(const std::string& a, const std::string& b) const {
  const std::locale loc;
  const auto& coll = std::use_facet<std::collate<char>>(loc);
  if (CaseSensitive) return coll.compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  const std::string la = LowerAscii(a), lb = LowerAscii(b);
  return coll.compare(la.data(), la.data() + la.size(), lb.data(), lb.data() + lb.size());
}

void TQXStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(), [this](const std::string& a, const std::string& b) {
    return CompareStrings(a, b) < 0;
  });
}
