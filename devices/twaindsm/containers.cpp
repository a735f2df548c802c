/*
 * Converts between doubles and TWAIN item encodings and lays out TWAIN containers in moveable
 * global memory. WriteItem truncates and clamps a value into the item's width, ReadItem widens it
 * back, and Quantize chains the two. Each builder allocates a zero-filled block sized for its
 * container, locks it, and writes the header fields and the items at their struct offsets.
 * ParseContainer does the reverse for an application's block, checking every offset against the
 * locked size before reading.
 */
#include "devices/twaindsm/containers.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace qx::twaindsm {
namespace {

// memcpy lets items be read at any offset in the block, aligned or not.
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Size of the item slot of a one-value: the 4-byte Item field, or the whole
// item when it is larger (strings, frames are stored inline).
size_t OneValueSlot(TW_UINT16 itemType) {
  // A UINT16 one-value still gets a 4-byte slot, while a larger item gets its full size.
  const size_t s = TWItemSize(itemType);
  return s > 4 ? s : 4;
}

qx::HGLOBAL Alloc(size_t bytes) { return qx::GlobalAlloc(qx::GHND, bytes); }

}  // namespace

bool IsNumericType(TW_UINT16 t) {
  switch (t) {
    case TWTY_INT8: case TWTY_INT16: case TWTY_INT32:
    case TWTY_UINT8: case TWTY_UINT16: case TWTY_UINT32:
    case TWTY_BOOL: case TWTY_FIX32:
      return true;
    default:
      return false;
  }
}

bool IsStringType(TW_UINT16 t) {
  return t == TWTY_STR32 || t == TWTY_STR64 || t == TWTY_STR128 || t == TWTY_STR255;
}

double ReadItem(const uint8_t* src, TW_UINT16 itemType) {
  switch (itemType) {
    case TWTY_INT8: return Load<int8_t>(src);
    case TWTY_UINT8: return Load<uint8_t>(src);
    case TWTY_INT16: return Load<int16_t>(src);
    case TWTY_UINT16: return Load<uint16_t>(src);
    // Any nonzero BOOL reads as 1.
    case TWTY_BOOL: return Load<uint16_t>(src) != 0 ? 1.0 : 0.0;
    case TWTY_INT32: return Load<int32_t>(src);
    case TWTY_UINT32: return Load<uint32_t>(src);
    case TWTY_FIX32: return TWFix32ToFloat(Load<TW_FIX32>(src));
    // String and other non-numeric types read as 0.
    default: return 0.0;
  }
}

void WriteItem(uint8_t* dst, TW_UINT16 itemType, double value) {
  // NaN and infinities are written as 0.
  const double v = std::isfinite(value) ? value : 0.0;
  // Truncates toward zero, then clamps: 300.9 into INT8 gives 127, and -3.7 into UINT8 gives 0.
  auto asInt = [v](double lo, double hi) { return static_cast<int64_t>(std::fmax(lo, std::fmin(hi, std::trunc(v)))); };
  switch (itemType) {
    case TWTY_INT8: Store<int8_t>(dst, static_cast<int8_t>(asInt(-128, 127))); break;
    case TWTY_UINT8: Store<uint8_t>(dst, static_cast<uint8_t>(asInt(0, 255))); break;
    case TWTY_INT16: Store<int16_t>(dst, static_cast<int16_t>(asInt(-32768, 32767))); break;
    case TWTY_UINT16: Store<uint16_t>(dst, static_cast<uint16_t>(asInt(0, 65535))); break;
    case TWTY_BOOL: Store<uint16_t>(dst, v != 0.0 ? 1 : 0); break;
    case TWTY_INT32: Store<int32_t>(dst, static_cast<int32_t>(asInt(-2147483648.0, 2147483647.0))); break;
    case TWTY_UINT32: Store<uint32_t>(dst, static_cast<uint32_t>(asInt(0, 4294967295.0))); break;
    // Clamped to the FIX32 range, staying just below its upper end.
    case TWTY_FIX32: Store<TW_FIX32>(dst, TWFloatToFix32(std::fmax(-32768.0, std::fmin(32767.99, v)))); break;
    default: break;
  }
}

double Quantize(TW_UINT16 itemType, double value) {
  // Eight bytes cover every numeric item; non-numeric types leave the buffer zero and come back as
  // 0.
  uint8_t buf[8] = {};
  WriteItem(buf, itemType, value);
  return ReadItem(buf, itemType);
}

qx::HGLOBAL MakeOneValue(TW_UINT16 itemType, double value) {
  qx::HGLOBAL h = Alloc(offsetof(TW_ONEVALUE, Item) + OneValueSlot(itemType));
  qx::GlobalLockGuard lock(h);
  // A handle that cannot be locked is returned as is, without its fields written.
  if (!lock) return h;
  auto* p = static_cast<uint8_t*>(lock.get());
  Store<TW_UINT16>(p, itemType);
  WriteItem(p + offsetof(TW_ONEVALUE, Item), itemType, value);
  return h;
}

qx::HGLOBAL MakeOneValueString(TW_UINT16 itemType, const std::string& text) {
  const size_t slot = OneValueSlot(itemType);
  qx::HGLOBAL h = Alloc(offsetof(TW_ONEVALUE, Item) + slot);
  qx::GlobalLockGuard lock(h);
  if (!lock) return h;
  auto* p = static_cast<uint8_t*>(lock.get());
  Store<TW_UINT16>(p, itemType);
  // Zero-terminated, cut to the string type's size.
  const size_t n = text.size() < slot - 1 ? text.size() : slot - 1;
  std::memcpy(p + offsetof(TW_ONEVALUE, Item), text.data(), n);
  return h;
}

qx::HGLOBAL MakeEnumeration(TW_UINT16 itemType, const std::vector<double>& items,
                            TW_UINT32 currentIndex, TW_UINT32 defaultIndex) {
  const size_t itemSize = TWItemSize(itemType);
  // An empty list still gets one item slot, while NumItems records 0.
  qx::HGLOBAL h = Alloc(offsetof(TW_ENUMERATION, ItemList) + itemSize * (items.empty() ? 1 : items.size()));
  qx::GlobalLockGuard lock(h);
  if (!lock) return h;
  auto* p = static_cast<uint8_t*>(lock.get());
  Store<TW_UINT16>(p + offsetof(TW_ENUMERATION, ItemType), itemType);
  Store<TW_UINT32>(p + offsetof(TW_ENUMERATION, NumItems), static_cast<TW_UINT32>(items.size()));
  Store<TW_UINT32>(p + offsetof(TW_ENUMERATION, CurrentIndex), currentIndex);
  Store<TW_UINT32>(p + offsetof(TW_ENUMERATION, DefaultIndex), defaultIndex);
  for (size_t i = 0; i < items.size(); ++i)
    WriteItem(p + offsetof(TW_ENUMERATION, ItemList) + i * itemSize, itemType, items[i]);
  return h;
}

qx::HGLOBAL MakeArray(TW_UINT16 itemType, const std::vector<double>& items) {
  const size_t itemSize = TWItemSize(itemType);
  qx::HGLOBAL h = Alloc(offsetof(TW_ARRAY, ItemList) + itemSize * (items.empty() ? 1 : items.size()));
  qx::GlobalLockGuard lock(h);
  if (!lock) return h;
  auto* p = static_cast<uint8_t*>(lock.get());
  Store<TW_UINT16>(p + offsetof(TW_ARRAY, ItemType), itemType);
  Store<TW_UINT32>(p + offsetof(TW_ARRAY, NumItems), static_cast<TW_UINT32>(items.size()));
  for (size_t i = 0; i < items.size(); ++i)
    WriteItem(p + offsetof(TW_ARRAY, ItemList) + i * itemSize, itemType, items[i]);
  return h;
}

qx::HGLOBAL MakeRange(TW_UINT16 itemType, double minValue, double maxValue, double stepSize,
                      double defaultValue, double currentValue) {
  qx::HGLOBAL h = Alloc(sizeof(TW_RANGE));
  qx::GlobalLockGuard lock(h);
  if (!lock) return h;
  auto* p = static_cast<uint8_t*>(lock.get());
  Store<TW_UINT16>(p + offsetof(TW_RANGE, ItemType), itemType);
  // Range values sit in 32-bit slots whatever the item type.
  WriteItem(p + offsetof(TW_RANGE, MinValue), itemType, minValue);
  WriteItem(p + offsetof(TW_RANGE, MaxValue), itemType, maxValue);
  WriteItem(p + offsetof(TW_RANGE, StepSize), itemType, stepSize);
  WriteItem(p + offsetof(TW_RANGE, DefaultValue), itemType, defaultValue);
  WriteItem(p + offsetof(TW_RANGE, CurrentValue), itemType, currentValue);
  return h;
}

bool ParseContainer(TW_UINT16 conType, qx::HGLOBAL handle, ParsedContainer& out) {
  qx::GlobalLockGuard lock(handle);
  if (!lock) return false;
  const size_t size = lock.size();
  const auto* p = static_cast<const uint8_t*>(lock.get());
  // The item type field alone takes two bytes.
  if (size < 2) return false;
  ParsedContainer c;
  c.conType = conType;
  c.itemType = Load<TW_UINT16>(p);
  const size_t itemSize = TWItemSize(c.itemType);
  // Zero-sized (unknown) types, handles and frames are refused.
  if (itemSize == 0 || c.itemType == TWTY_HANDLE || c.itemType == TWTY_FRAME) return false;

  switch (conType) {
    case TWON_ONEVALUE: {
      // A string one-value needs just one byte past the header. The text is read up to the slot
      // size or the block's end, whichever is smaller, and strnlen stops there even without a
      // terminator.
      const size_t need = offsetof(TW_ONEVALUE, Item) + (IsStringType(c.itemType) ? 1 : itemSize);
      if (size < need) return false;
      if (IsStringType(c.itemType)) {
        const size_t avail = size - offsetof(TW_ONEVALUE, Item);
        const size_t limit = avail < itemSize ? avail : itemSize;
        const char* s = reinterpret_cast<const char*>(p + offsetof(TW_ONEVALUE, Item));
        c.text.assign(s, strnlen(s, limit));
      } else {
        c.items.push_back(ReadItem(p + offsetof(TW_ONEVALUE, Item), c.itemType));
      }
      break;
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
      // Lists of strings are refused.
      if (IsStringType(c.itemType)) return false;
      const size_t head = conType == TWON_ENUMERATION ? offsetof(TW_ENUMERATION, ItemList)
                                                      : offsetof(TW_ARRAY, ItemList);
      if (size < head) return false;
      const TW_UINT32 n = Load<TW_UINT32>(p + (conType == TWON_ENUMERATION
                                                   ? offsetof(TW_ENUMERATION, NumItems)
                                                   : offsetof(TW_ARRAY, NumItems)));
      // Dividing avoids overflow in n * itemSize. For example, 12 bytes past the header allow at
      // most 6 UINT16 items.
      if (n > (size - head) / itemSize) return false;
      if (conType == TWON_ENUMERATION) {
        c.currentIndex = Load<TW_UINT32>(p + offsetof(TW_ENUMERATION, CurrentIndex));
        c.defaultIndex = Load<TW_UINT32>(p + offsetof(TW_ENUMERATION, DefaultIndex));
      }
      c.items.reserve(n);
      for (TW_UINT32 i = 0; i < n; ++i) c.items.push_back(ReadItem(p + head + i * itemSize, c.itemType));
      break;
    }
    case TWON_RANGE: {
      // A range needs the full struct and a numeric item type.
      if (size < sizeof(TW_RANGE) || !IsNumericType(c.itemType)) return false;
      c.minValue = ReadItem(p + offsetof(TW_RANGE, MinValue), c.itemType);
      c.maxValue = ReadItem(p + offsetof(TW_RANGE, MaxValue), c.itemType);
      c.stepSize = ReadItem(p + offsetof(TW_RANGE, StepSize), c.itemType);
      c.defaultValue = ReadItem(p + offsetof(TW_RANGE, DefaultValue), c.itemType);
      c.currentValue = ReadItem(p + offsetof(TW_RANGE, CurrentValue), c.itemType);
      break;
    }
    default:
      return false;
  }
  // out is written only when the whole container has been read.
  out = std::move(c);
  return true;
}

}  // namespace qx::twaindsm
