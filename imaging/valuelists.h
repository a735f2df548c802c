// Small value lists used for device capabilities: items, a range, a current
// value, and the set of what changed since the last clear.
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

enum TQXListChange : uint8_t { qxlItems, qxlRange, qxlCurrentValue };

class TQXListChanges {
 public:
  // Each change kind owns the bit 1 << its enumerator value, so qxlItems is 0x1, qxlRange 0x2 and
  // qxlCurrentValue 0x4; including qxlRange and qxlCurrentValue gives bits_ 0x6.
  bool Contains(TQXListChange c) const { return bits_ & (1u << c); }
  void Include(TQXListChange c) { bits_ |= static_cast<uint8_t>(1u << c); }
  void Exclude(TQXListChange c) { bits_ &= static_cast<uint8_t>(~(1u << c)); }
  bool Empty() const { return bits_ == 0; }
  void Clear() { bits_ = 0; }
  friend bool operator==(const TQXListChanges&, const TQXListChanges&) = default;

 private:
  uint8_t bits_ = 0;
};

template <class T>
class TQXValueList {
 public:
  using CurrentValueHook = std::function<void(T&)>;

  int Count() const { return static_cast<int>(items_.size()); }
  void SetCount(int n);
  // Uses at(), so unlike SetItem and Delete, an out-of-range index (negative ones included) throws
  // std::out_of_range instead of being ignored.
  T Item(int i) const { return items_.at(static_cast<size_t>(i)); }
  void SetItem(int i, T v);
  int Add(T v);
  void Insert(int i, T v);
  void Delete(int i);
  void Clear();
  // Index of the item with exactly the same bytes, or -1.
  int IndexOf(T v) const;
  void Assign(const TQXValueList& source);

  T RangeMin() const { return rangeMin_; }
  T RangeMax() const { return rangeMax_; }
  T RangeStep() const { return rangeStep_; }
  void SetRangeMin(T v) { rangeMin_ = v; Changed.Include(qxlRange); }
  void SetRangeMax(T v) { rangeMax_ = v; Changed.Include(qxlRange); }
  void SetRangeStep(T v) { rangeStep_ = v; Changed.Include(qxlRange); }
  T CurrentValue() const;
  // Stores the value and marks it changed, unless it equals the present one.
  void SetCurrentValue(T v);
  size_t Capacity() const { return items_.capacity(); }

  // Set by the mutators below; only Clear empties it, and Assign overwrites it with the source's
  // flags.
  TQXListChanges Changed;
  CurrentValueHook OnReadCurrentValue;   // optional
  CurrentValueHook OnWriteCurrentValue;  // optional

 private:
  void Reserve(size_t n);
  std::vector<T> items_;
  T rangeMin_{}, rangeMax_{}, rangeStep_{}, current_{};
};

using TQXDoubleList = TQXValueList<double>;
using TQXIntegerList = TQXValueList<int32_t>;

// ---- implementation ----
template <class T>
void TQXValueList<T>::Reserve(size_t n) {
  // Grows to at least double the present capacity, so repeated Add costs amortised constant time:
  // capacity 4 and n 5 reserve 8.
  if (n > items_.capacity()) items_.reserve(std::max(items_.capacity() * 2, n));
}
template <class T>
void TQXValueList<T>::SetCount(int n) {
  // A negative count is taken as 0 and empties the list; items added by growing are
  // value-initialised, 0 for the numeric lists.
  if (n < 0) n = 0;
  Reserve(static_cast<size_t>(n));
  items_.resize(static_cast<size_t>(n));
  Changed.Include(qxlItems);
}
template <class T>
void TQXValueList<T>::SetItem(int i, T v) {
  // An out-of-range index is ignored and leaves Changed untouched.
  if (i < 0 || i >= Count()) return;
  items_[static_cast<size_t>(i)] = v;
  Changed.Include(qxlItems);
}
template <class T>
int TQXValueList<T>::Add(T v) {
  Reserve(items_.size() + 1);
  items_.push_back(v);
  Changed.Include(qxlItems);
  return Count() - 1;
}
template <class T>
void TQXValueList<T>::Insert(int i, T v) {
  // An i equal to Count is allowed and appends; anything outside 0..Count is ignored.
  if (i < 0 || i > Count()) return;
  Reserve(items_.size() + 1);
  items_.insert(items_.begin() + i, v);
  Changed.Include(qxlItems);
}
template <class T>
void TQXValueList<T>::Delete(int i) {
  if (i < 0 || i >= Count()) return;
  items_.erase(items_.begin() + i);
  Changed.Include(qxlItems);
}
template <class T>
void TQXValueList<T>::Clear() {
  items_.clear();
  // Items, range and current value are reset and then Changed is emptied, so a cleared list
  // reports no change at all rather than an items change.
  rangeMin_ = rangeMax_ = rangeStep_ = current_ = T{};
  Changed.Clear();
}
template <class T>
int TQXValueList<T>::IndexOf(T v) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (std::memcmp(&items_[i], &v, sizeof(T)) == 0) return static_cast<int>(i);
  return -1;
}
template <class T>
void TQXValueList<T>::Assign(const TQXValueList& s) {
  items_ = s.items_;
  // The change flags are copied as they stand and Assign adds none of its own; the two hooks are
  // not copied and stay those of the target.
  Changed = s.Changed;
  rangeMin_ = s.rangeMin_;
  rangeMax_ = s.rangeMax_;
  rangeStep_ = s.rangeStep_;
  current_ = s.current_;
}
template <class T>
T TQXValueList<T>::CurrentValue() const {
  T v = current_;
  // The hook works on a copy, so it can alter what the caller sees without changing the stored
  // value.
  if (OnReadCurrentValue) OnReadCurrentValue(v);
  return v;
}
template <class T>
void TQXValueList<T>::SetCurrentValue(T v) {
  // The write hook runs first and may adjust v, so both the equality test and the stored value use
  // the adjusted value.
  if (OnWriteCurrentValue) OnWriteCurrentValue(v);
  if (std::memcmp(&v, &current_, sizeof(T)) == 0) return;
  current_ = v;
  Changed.Include(qxlCurrentValue);
}
