// String lists that source listings are written into.
//
// TQXStrings is the plain list: items stay in the order they were added. It
// is what the items of a list box or a combo box are (TQXListItems names that
// use), and a front end may derive from it to mirror the items into a widget.
// TQXStringList is the sortable list: Sort orders its items with the list's
// own ordering, case-insensitive and by the program's locale by default.
#pragma once
#include <string>
#include <vector>

class TQXStrings {
 public:
  TQXStrings() = default;
  virtual ~TQXStrings() = default;
  TQXStrings(const TQXStrings&) = default;
  TQXStrings& operator=(const TQXStrings&) = default;

  virtual void Clear() { items_.clear(); }
  // Appends and returns the new item's index.
  virtual int Add(const std::string& s) {
    items_.push_back(s);
    return static_cast<int>(items_.size()) - 1;
  }
  int Count() const { return static_cast<int>(items_.size()); }
  // The item at Index; the empty string for an index outside the list.
  const std::string& Strings(int Index) const;
  const std::string& operator[](int Index) const { return Strings(Index); }
  // Index of the first item equal to s (case-sensitive), or -1.
  int IndexOf(const std::string& s) const;
  const std::vector<std::string>& Items() const { return items_; }

  // Whether Sort does anything: only the sortable string list sorts.
  virtual bool IsSortable() const { return false; }
  virtual void Sort() {}

 protected:
  std::vector<std::string> items_;
};

// The item list of a list box or combo box: never sorted by listings.
class TQXListItems : public TQXStrings {};

class TQXStringList : public TQXStrings {
 public:
  bool IsSortable() const override { return true; }
  // Stable sort. Items are UTF-8 text. When the global C++ locale orders
  // text by a language's rules, they are compared by its collation;
  // otherwise (the C locales) by their letters with accents set aside, then
  // by the accents. With CaseSensitive false (the default) the case of
  // letters does not count.
  void Sort() override;
  // The ordering Sort uses: -1, 0 or 1.
  int CompareStrings(const std::string& a, const std::string& b) const;

  bool CaseSensitive = false;
};
