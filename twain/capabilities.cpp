/*
 * Reads and writes TWAIN capabilities of an open data source and applies the requested settings
 * before a session. Every exchange goes through GetCapability or SendContainer on the session
 * record g, whose rc field holds the source's answer. Returned containers are wrapped in
 * ReturnedContainer, which locks them, bounds every read and frees them on scope exit, while
 * OutgoingContainer builds a block to send. ReadList turns enumeration, one-value, array and range
 * answers into the list types, and WriteList sends only the parts a list marks as changed.
 * QXTW_SetCapabilities walks the cached settings in a fixed order and also decides g.TransferMode
 * and g.BWToInvert.
 */
#include "twain/capabilities.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "protocol/twain_names.h"
#include "twain/handles.h"
#include "twain/twainlog.h"

namespace {

// Byte offsets of the container fields (2-byte packing).
constexpr size_t kItemTypeSize = 2;
constexpr size_t kOneValueItem = 2;
constexpr size_t kEnumNumItems = 2;
constexpr size_t kEnumCurrentIndex = 6;
constexpr size_t kEnumDefaultIndex = 10;
// The item list starts after the header, so its offset is taken from the declared structure rather
// than counted by hand.
constexpr size_t kEnumItems = offsetof(TW_ENUMERATION, ItemList);
constexpr size_t kArrayNumItems = 2;
constexpr size_t kArrayItems = offsetof(TW_ARRAY, ItemList);
constexpr size_t kRangeMin = 2;
constexpr size_t kRangeMax = 6;
constexpr size_t kRangeStep = 10;
constexpr size_t kRangeDefault = 14;
constexpr size_t kRangeCurrent = 18;

// A block whose allocator does not tell its size holds at most this many
// items: a count beyond it is taken for a broken container.
constexpr uint64_t kMaxItemsOfUnsizedBlock = 65536;
// A string container of such a block is read up to the longest TWAIN string.
constexpr size_t kMaxUnsizedString = sizeof(TW_STR255);

// A container returned by a source: owned, locked for reading, and freed
// with the session's allocator when it goes. Reads outside the block fail
// instead of overrunning it.
class ReturnedContainer {
 public:
  // A container the answer names but that cannot be locked is counted: the
  // read it belonged to failed, whatever the source answered.
  ReturnedContainer(tgrec& g, TW_HANDLE h) : block_(g, h), lock_(g, block_.get()) {
    if (!lock_) ++g.unreadableContainers;
  }
  // True only when the block was locked; every read from an unlocked container fails.
  explicit operator bool() const { return static_cast<bool>(lock_); }
  template <class T>
  bool Read(size_t offset, T& value) const {
    // The offset is checked first so that size - offset cannot wrap. For example, a 6-byte block
    // allows a 4-byte read at offset 2 but not at offset 4. A failed read leaves value as it was,
    // which is why callers start from 0.
    if (!lock_ || offset > lock_.size() || lock_.size() - offset < sizeof(T)) return false;
    std::memcpy(&value, static_cast<const uint8_t*>(lock_.get()) + offset, sizeof(T));
    return true;
  }
  // Whether `count` items of `itemSize` bytes fit from `offset`.
  bool Holds(size_t offset, uint64_t count, size_t itemSize) const {
    if (!lock_ || offset > lock_.size()) return false;
    // When the block's size is unknown, only the item count can be bounded.
    if (lock_.size() == kUnknownHandleSize) return count <= kMaxItemsOfUnsizedBlock;
    // Dividing the room by the item size avoids overflowing count * itemSize. For example, a
    // 30-byte block with offset 14 and 4-byte items allows at most 4 items.
    return count <= (lock_.size() - offset) / itemSize;
  }
  const uint8_t* data() const { return static_cast<const uint8_t*>(lock_.get()); }
  size_t size() const { return lock_.size(); }

 private:
  // Declared before lock_, so the block exists when the lock is taken. Because members are
  // destroyed in reverse order, the block is unlocked before it is freed.
  TQXTWHandle block_;
  TQXTWLock lock_;
};

// A container to send: a zero-filled block of the session's allocator,
// written through a lock.
class OutgoingContainer {
 public:
  // Keeps a reference to g, so the container must not outlive the session record.
  OutgoingContainer(const tgrec& g, size_t bytes) : g_(g), block_(g, bytes), size_(bytes) {}
  explicit operator bool() const { return static_cast<bool>(block_); }
  template <class T>
  void Write(size_t offset, const T& value) {
    TQXTWLock lock(g_, block_.get());
    // A write that would cross the end of the block, or whose lock fails, is dropped without
    // notice.
    if (!lock || offset > size_ || size_ - offset < sizeof(T)) return;
    std::memcpy(static_cast<uint8_t*>(lock.get()) + offset, &value, sizeof(T));
  }
  TW_HANDLE get() const { return block_.get(); }

 private:
  const tgrec& g_;
  TQXTWHandle block_;
  size_t size_;
};

TW_FIX32 RawToFix32(TW_UINT32 raw) {
  TW_FIX32 f;
  // Copies the bits of the 32-bit slot into the Whole/Frac pair without converting any value.
  std::memcpy(&f, &raw, sizeof f);
  return f;
}

TW_UINT32 Fix32ToRaw(TW_FIX32 f) {
  TW_UINT32 raw;
  std::memcpy(&raw, &f, sizeof raw);
  return raw;
}

double RawFix32ToDouble(TW_UINT32 raw) { return FIX32ToDouble(RawToFix32(raw)); }

// Sends one capability container with MSG_SET; the block is freed after.
bool SendContainer(tgrec& g, TW_UINT16 code, TW_UINT16 conType, const OutgoingContainer& c) {
  // A block that could not be allocated fails before the source is ever called.
  if (!c) return false;
  TW_CAPABILITY cap{};
  cap.Cap = code;
  cap.ConType = conType;
  cap.hContainer = c.get();
  QXTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
  // The caller's OutgoingContainer still owns the block and frees it when it goes.
  return g.rc == TWRC_SUCCESS;
}

// Asks for the capability and throws the answer away: the writers send
// nothing for a capability the source does not know.
bool SourceKnows(tgrec& g, TW_UINT16 code) {
  TW_CAPABILITY cap{};
  // Only whether the get succeeded counts; discard frees the returned container at return.
  if (!GetCapability(g, code, cap)) return false;
  ReturnedContainer discard(g, cap.hContainer);
  return true;
}

// The one-value writers share everything but the item and the log lines.
bool SetOneValue(tgrec& g, TW_UINT16 code, TW_UINT16 itemType, TW_UINT32 item, const char* name,
                 const char* okLine, const char* failLine) {
  if (!SourceKnows(g, code)) return false;
  QXTW_WriteLog(name);
  OutgoingContainer c(g, sizeof(TW_ONEVALUE));
  // The item type goes at offset 0, and the value fills the whole 32-bit slot after it, whatever
  // the type's width.
  c.Write(0, itemType);
  c.Write(kOneValueItem, item);
  const bool ok = SendContainer(g, code, TWON_ONEVALUE, c);
  QXTW_WriteLog(ok ? okLine : failLine);
  return ok;
}

// How the list readers take their items: FIX32 (4 bytes) or 16-bit unsigned.
struct Fix32Items {
  using Value = double;
  static constexpr size_t kSize = 4;
  static double Item(const ReturnedContainer& c, size_t offset) {
    TW_UINT32 raw = 0;
    // A read beyond the block leaves raw at 0, so a short container yields 0.0 items rather than
    // bytes from outside it.
    c.Read(offset, raw);
    return RawFix32ToDouble(raw);
  }
  static double FromSlot(TW_UINT32 raw) { return RawFix32ToDouble(raw); }
};

struct UInt16Items {
  using Value = int32_t;
  static constexpr size_t kSize = 2;
  static int32_t Item(const ReturnedContainer& c, size_t offset) {
    TW_UINT16 v = 0;
    c.Read(offset, v);
    return v;
  }
  // One-value and range slots are 32 bits wide, and a 16-bit item sits in the low half.
  static int32_t FromSlot(TW_UINT32 raw) { return static_cast<int32_t>(raw & 0xFFFF); }
};

// The list reader of both item kinds. `emptyEnumerationOk`: an enumeration
// without items is a valid (empty) answer.
template <class Items, class List>
bool ReadList(tgrec& g, List& list, TW_UINT16 code, const char* name, bool emptyEnumerationOk) {
  TW_CAPABILITY cap{};
  if (!GetCapability(g, code, cap)) return false;
  // Owning the container here frees it on every return path below.
  ReturnedContainer c(g, cap.hContainer);
  // Clearing first means a failed read leaves no items from an earlier answer.
  list.Clear();
  QXTW_WriteLog(name);
  bool ok = false;
  switch (cap.ConType) {
    case TWON_ENUMERATION: {
      TW_UINT32 n = 0, current = 0;
      if (!c.Read(kEnumNumItems, n) || !c.Read(kEnumCurrentIndex, current)) break;
      // Read as signed, a count with its top bit set is refused. Zero items count as success only
      // for readers that allow empty enumerations: the UINT16 reader does, the FIX32 reader does
      // not.
      if (static_cast<TW_INT32>(n) <= 0) {
        ok = n == 0 && emptyEnumerationOk;
        break;
      }
      // This check runs before SetCount, so a broken count is never used to size the list.
      if (!c.Holds(kEnumItems, n, Items::kSize)) break;
      list.SetCount(static_cast<int>(n));
      for (TW_UINT32 i = 0; i < n; ++i) list.SetItem(static_cast<int>(i), Items::Item(c, kEnumItems + i * Items::kSize));
      // A current index beyond the items names no value: keep none.
      if (current < n) list.SetCurrentValue(list.Item(static_cast<int>(current)));
      ok = true;
      break;
    }
    case TWON_ONEVALUE: {
      TW_UINT32 raw = 0;
      if (!c.Read(kOneValueItem, raw)) break;
      typename Items::Value v = Items::FromSlot(raw);
      if constexpr (std::is_same_v<typename Items::Value, double>) {
        // Some sources report an unknown resolution as a negative one-value.
        if ((code == ICAP_XRESOLUTION || code == ICAP_YRESOLUTION) && v < 0) v = 300.0;
      }
      list.Add(v);
      list.SetCurrentValue(v);
      ok = true;
      break;
    }
    case TWON_ARRAY: {
      TW_UINT32 n = 0;
      // Unlike an enumeration, an array of zero items is accepted.
      if (!c.Read(kArrayNumItems, n) || static_cast<TW_INT32>(n) < 0) break;
      if (!c.Holds(kArrayItems, n, Items::kSize)) break;
      list.SetCount(static_cast<int>(n));
      for (TW_UINT32 i = 0; i < n; ++i) list.SetItem(static_cast<int>(i), Items::Item(c, kArrayItems + i * Items::kSize));
      ok = true;
      break;
    }
    case TWON_RANGE: {
      TW_UINT32 lo = 0, hi = 0, step = 0, current = 0;
      // The range's default value is not read. The list gets the bounds, step and current value,
      // but no items.
      if (!c.Read(kRangeMin, lo) || !c.Read(kRangeMax, hi) || !c.Read(kRangeStep, step) ||
          !c.Read(kRangeCurrent, current))
        break;
      list.SetRangeMin(Items::FromSlot(lo));
      list.SetRangeMax(Items::FromSlot(hi));
      list.SetRangeStep(Items::FromSlot(step));
      list.SetCurrentValue(Items::FromSlot(current));
      ok = true;
      break;
    }
    default:
      break;
  }
  QXTW_Log("%s : %s", name, ok ? "ok" : "FAILED!");
  return ok;
}

// Reads the 32-bit slot of a one-value answer; other containers fail.
bool ReadOneValueSlot(tgrec& g, TW_UINT16 code, TW_UINT32& raw) {
  TW_CAPABILITY cap{};
  if (!GetCapability(g, code, cap)) return false;
  ReturnedContainer c(g, cap.hContainer);
  // A successful answer in any other container type still fails the read.
  return cap.ConType == TWON_ONEVALUE && c.Read(kOneValueItem, raw);
}

// The list writers of both item kinds.
template <class List, class ToItem>
bool WriteList(tgrec& g, const List& list, TW_UINT16 code, TW_UINT16 itemType, size_t itemSize,
               ToItem toItem, bool sendRange, const char* name) {
  // A capability that the source cannot get is never set.
  if (!SourceKnows(g, code)) return false;
  QXTW_WriteLog(name);
  bool ok = true;
  if (list.Changed.Contains(qxlItems)) {
    const size_t count = static_cast<size_t>(list.Count());
    // The 16 bytes cover the enumeration header before the items. For example, three UINT16 items
    // need a 22-byte block, with the items at offsets 14, 16 and 18.
    OutgoingContainer c(g, count * itemSize + 16);
    c.Write(0, itemType);
    c.Write(kEnumNumItems, static_cast<TW_UINT32>(count));
    // 0xFFFFFFFF when the requested value is not among the items.
    c.Write(kEnumCurrentIndex, static_cast<TW_UINT32>(list.IndexOf(list.CurrentValue())));
    // The default index is always sent as 0.
    c.Write(kEnumDefaultIndex, TW_UINT32{0});
    for (size_t i = 0; i < count; ++i) {
      const auto item = toItem(list.Item(static_cast<int>(i)));
      c.Write(kEnumItems + i * itemSize, item);
    }
    // ok takes the result of each container sent, so the return value is that of the last one.
    // With nothing changed, nothing is sent and the result is true.
    ok = SendContainer(g, code, TWON_ENUMERATION, c);
  }
  if (list.Changed.Contains(qxlCurrentValue)) {
    OutgoingContainer c(g, sizeof(TW_ONEVALUE));
    c.Write(0, itemType);
    // The converted item widens into the 32-bit one-value slot.
    c.Write(kOneValueItem, static_cast<TW_UINT32>(toItem(list.CurrentValue())));
    ok = SendContainer(g, code, TWON_ONEVALUE, c);
  }
  // Only the FIX32 writer sends a range, and its default slot is sent as 0.
  if (sendRange && list.Changed.Contains(qxlRange)) {
    OutgoingContainer c(g, sizeof(TW_RANGE));
    c.Write(0, itemType);
    c.Write(kRangeMin, static_cast<TW_UINT32>(toItem(list.RangeMin())));
    c.Write(kRangeMax, static_cast<TW_UINT32>(toItem(list.RangeMax())));
    c.Write(kRangeStep, static_cast<TW_UINT32>(toItem(list.RangeStep())));
    c.Write(kRangeDefault, TW_UINT32{0});
    c.Write(kRangeCurrent, static_cast<TW_UINT32>(toItem(list.CurrentValue())));
    ok = SendContainer(g, code, TWON_RANGE, c);
  }
  QXTW_Log("%s : %s", name, ok ? "ok" : "FAILED!");
  return ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// Fixed point
// ---------------------------------------------------------------------------
TW_FIX32 DoubleToFIX32(double x) {
  // Rounds half away from zero in steps of 1/65536. For 1.5 the scaled value is 98304.5, which
  // truncates to 98304 (0x18000), giving Whole 1 and Frac 0x8000. For -1.5 the result is -98304,
  // whose low 32 bits 0xFFFE8000 give Whole -2 and Frac 0x8000, which is -2 + 0.5.
  const double scaled = x >= 0 ? x * 65536.0 + 0.5 : x * 65536.0 - 0.5;
  TW_FIX32 f{0, 0};
  // Outside the 64-bit range (and for NaN) the conversion gives zero.
  if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0)) return f;
  const int64_t v = static_cast<int64_t>(scaled);  // truncates toward zero
  // Only the low 32 bits are kept, so magnitudes of 32768 and above wrap into the 16-bit Whole.
  const auto low = static_cast<uint32_t>(static_cast<uint64_t>(v));
  f.Whole = static_cast<TW_INT16>(static_cast<uint16_t>(low >> 16));
  f.Frac = static_cast<TW_UINT16>(low & 0xFFFF);
  return f;
}

// Frac always adds a positive part, so {-2, 0x8000} reads back as -1.5.
double FIX32ToDouble(TW_FIX32 f) { return static_cast<double>(f.Whole) + static_cast<double>(f.Frac) / 65536.0; }

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
bool GetCapability(tgrec& g, TW_UINT16 code, TW_CAPABILITY& cap) {
  cap.Cap = code;
  // TWON_DONTCARE16 lets the source pick the container type. hContainer starts null so that a
  // failed get leaves no stale handle.
  cap.ConType = TWON_DONTCARE16;
  cap.hContainer = nullptr;
  QXTW_Log("GetCapability : $%.4x", static_cast<unsigned>(code));
  QXTW_DS(g, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
  // On success the caller owns cap.hContainer and must wrap it in a ReturnedContainer to have it
  // freed.
  const bool ok = g.rc == TWRC_SUCCESS;
  QXTW_WriteLog(ok ? "GetCapability : Ok" : "GetCapability : FAILED!");
  return ok;
}

bool GetFix32asDouble(tgrec& g, TQXDoubleList& list, TW_UINT16 code) {
  // FIX32 lists treat an empty enumeration as a failure.
  return ReadList<Fix32Items>(g, list, code, "GetFix32asDouble", false);
}

bool GetUINT16asInteger(tgrec& g, TQXIntegerList& list, TW_UINT16 code) {
  // Integer lists accept an empty enumeration as a valid answer.
  return ReadList<UInt16Items>(g, list, code, "GetUINT16asInteger", true);
}

bool GetOneFIX32asDouble(tgrec& g, double& value, TW_UINT16 code) {
  TW_CAPABILITY cap{};
  if (!GetCapability(g, code, cap)) return false;
  ReturnedContainer c(g, cap.hContainer);
  QXTW_WriteLog("GetOnFIX32asDouble");
  TW_UINT32 raw = 0;
  // value is written only on success.
  const bool ok = cap.ConType == TWON_ONEVALUE && c.Read(kOneValueItem, raw);
  if (ok) value = RawFix32ToDouble(raw);
  QXTW_WriteLog(ok ? "GetOneFIX32asDouble : ok" : "GetOneFIX32asDouble : FAILED!");
  return ok;
}

bool GetOneBoolCapability(tgrec& g, bool& value, TW_UINT16 code) {
  TW_UINT32 raw = 0;
  if (!ReadOneValueSlot(g, code, raw)) return false;
  // Only the low 16 bits count, and any non-zero value there reads as true.
  value = (raw & 0xFFFF) != 0;
  return true;
}

bool GetOneUINT16Capability(tgrec& g, int32_t& value, TW_UINT16 code) {
  TW_UINT32 raw = 0;
  if (!ReadOneValueSlot(g, code, raw)) return false;
  value = static_cast<int32_t>(raw & 0xFFFF);
  return true;
}

bool GetOneINT16Capability(tgrec& g, int32_t& value, TW_UINT16 code) {
  TW_UINT32 raw = 0;
  if (!ReadOneValueSlot(g, code, raw)) return false;
  // Sign-extends the 16-bit item, so a slot of 0xFFFF reads as -1.
  value = static_cast<int16_t>(static_cast<uint16_t>(raw & 0xFFFF));
  return true;
}

bool GetOneINT32Capability(tgrec& g, int32_t& value, TW_UINT16 code) {
  TW_UINT32 raw = 0;
  if (!ReadOneValueSlot(g, code, raw)) return false;
  value = static_cast<int32_t>(raw);
  return true;
}

bool GetStringCapability(tgrec& g, std::string& value, TW_UINT16 code) {
  TW_CAPABILITY cap{};
  if (!GetCapability(g, code, cap)) return false;
  ReturnedContainer c(g, cap.hContainer);
  value.clear();
  // A container that cannot be read is a failed read, not an empty text.
  if (!c || c.size() <= kItemTypeSize) {
    QXTW_WriteLog("GetStringCapability : FAILED!");
    return false;
  }
  // room stops the read at the block's end and at the length of TW_STR255. For example, a 300-byte
  // block gives min(298, 256) = 256 bytes, and text with no terminator within room is cut there.
  const size_t room = std::min(c.size() - kItemTypeSize, kMaxUnsizedString);
  const char* text = reinterpret_cast<const char*>(c.data()) + kItemTypeSize;
  value.assign(text, strnlen(text, room));
  return true;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
bool SetOnBoolCapability(tgrec& g, bool value, TW_UINT16 code) {
  return SetOneValue(g, code, TWTY_BOOL, value ? 1u : 0u, "SetOnBoolCapability", "SetOnBoolCapability : Ok",
                     "SetOnBoolCapability : FAILED!");
}

bool SetOneUINT16Capability(tgrec& g, uint16_t value, TW_UINT16 code) {
  return SetOneValue(g, code, TWTY_UINT16, value, "SetOneUINT16Capability", "SetOneUINT16Capability : ok",
                     "SetOneUINT16Capability : FAILED!");
}

bool SetOneINT16Capability(tgrec& g, int16_t value, TW_UINT16 code) {
  // Passing through uint16_t keeps a negative value's two's-complement bits in the low half: -1 is
  // sent as 0xFFFF, not sign-extended to 0xFFFFFFFF.
  return SetOneValue(g, code, TWTY_INT16, static_cast<uint16_t>(value), "SetOneINT16Capability",
                     "SetOneINT16Capability : ok", "SetOneINT16Capability : FAILED!");
}

bool SetOneINT32Capability(tgrec& g, int32_t value, TW_UINT16 code) {
  return SetOneValue(g, code, TWTY_INT32, static_cast<TW_UINT32>(value), "SetOneINT32Capability",
                     "SetOneINT32Capability : ok", "SetOneINT32Capability : FAILED!");
}

// Takes the capability code before the value, unlike the other one-value setters.
bool SetOneDoubleAsFIX32Capability(tgrec& g, TW_UINT16 code, double value) {
  return SetOneValue(g, code, TWTY_FIX32, Fix32ToRaw(DoubleToFIX32(value)), "SetOneDoubleAsFIX32Capability",
                     "SetOneDoubleAsFIX32Capability : ok", "SetOneDoubleAsFIX32Capability : FAILED!");
}

bool SetIntegerAsUINT16Capability(tgrec& g, const TQXIntegerList& list, TW_UINT16 code) {
  // UINT16 items take 2 bytes each, and no range is ever sent.
  return WriteList(
      g, list, code, TWTY_UINT16, 2, [](int32_t v) { return static_cast<TW_UINT16>(v); }, false,
      "SetIntegerAsUINT16Capability");
}

bool SetDoubleAsFIX32Capability(tgrec& g, const TQXDoubleList& list, TW_UINT16 code) {
  // FIX32 items take 4 bytes each, and a changed range is sent as well.
  return WriteList(
      g, list, code, TWTY_FIX32, 4, [](double v) { return Fix32ToRaw(DoubleToFIX32(v)); }, true,
      "SetDoubleAsFIX32Capability");
}

// ---------------------------------------------------------------------------
// Image layout
// ---------------------------------------------------------------------------
bool GetAcquireFrame(tgrec& g, TQXDRect& frame) {
  QXTW_WriteLog("GetAcquireFrame");
  TW_IMAGELAYOUT layout{};
  // Success here is QXTW_DS's return value; on failure, frame is left as it was.
  if (QXTW_DS(g, DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout)) {
    frame.Left = FIX32ToDouble(layout.Frame.Left);
    frame.Top = FIX32ToDouble(layout.Frame.Top);
    frame.Right = FIX32ToDouble(layout.Frame.Right);
    frame.Bottom = FIX32ToDouble(layout.Frame.Bottom);
    QXTW_WriteLog("GetAcquireFrame : ok");
    return true;
  }
  QXTW_WriteLog("GetAcquireFrame : FAILED!");
  return false;
}

void SetAcquireFrame(tgrec& g, double Left, double Top, double Right, double Bottom) {
  QXTW_WriteLog("SetAcquireFrame");
  TW_IMAGELAYOUT layout{};
  layout.Frame.Left = DoubleToFIX32(Left);
  layout.Frame.Top = DoubleToFIX32(Top);
  layout.Frame.Right = DoubleToFIX32(Right);
  layout.Frame.Bottom = DoubleToFIX32(Bottom);
  // The source's answer is not checked, and the function reports nothing back.
  QXTW_DS(g, DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  QXTW_WriteLog("SetAcquireFrame : end");
}

// ---------------------------------------------------------------------------
// The requested settings
// ---------------------------------------------------------------------------
namespace {
void LogSetting(TW_UINT16 cap) {
  QXTW_Log("QXTW_SetCapabilities : %s", qx::twain::CapabilityName(cap).c_str());
}
}  // namespace

// Every path returns true. A failed step only changes what later steps do, through ok and
// g.TransferMode.
bool QXTW_SetCapabilities(tgrec& g) {
  QXTW_WriteLog("QXTW_SetCapabilities");
  if (!g.TWParams) {
    QXTW_WriteLog("QXTW_SetCapabilities : end");
    return true;
  }
  TQXTwainParams& p = *g.TWParams;
  if (p.CompatibilityMode()) {
    // The minimal protocol: nothing is negotiated, images come as files.
    g.TransferMode = tmFile;
    QXTW_WriteLog("QXTW_SetCapabilities : end");
    return true;
  }
  // Outside the negotiation state, nothing is sent and the transfer mode is left as it was.
  if (!QXTW_CheckState(g, twopNegotiate, "QXTW_SetCapabilities")) {
    QXTW_WriteLog("QXTW_SetCapabilities : end");
    return true;
  }
  // The values are read from the cache as it stands: the callers fill it
  // before the session, and a fill from inside a session would nest one.
  TQXTWSourceCaps& c = p.Caps();

  // 1. Pixel type; only black and white, grey and RGB are asked for.
  LogSetting(ICAP_PIXELTYPE);
  // Clamping changes the cached setting itself, so step 17 compares against the clamped value.
  if (c.fPixelType.CurrentValue() > TWPT_RGB) c.fPixelType.SetCurrentValue(TWPT_RGB);
  // ok records whether the pixel type was accepted; steps 17 and 18 depend on it.
  bool ok = SetIntegerAsUINT16Capability(g, c.fPixelType, ICAP_PIXELTYPE);

  // 2. Bit depth.
  if (!c.fBitDepth.Changed.Empty()) {
    LogSetting(ICAP_BITDEPTH);
    SetIntegerAsUINT16Capability(g, c.fBitDepth, ICAP_BITDEPTH);
  }

  // 3. Units: every length of the settings is in inches.
  LogSetting(ICAP_UNITS);
  {
    TQXIntegerList units;
    // A source whose units cannot be read gets no units request at all.
    if (GetUINT16asInteger(g, units, ICAP_UNITS) && units.CurrentValue() != TWUN_INCHES) {
      units.SetCurrentValue(TWUN_INCHES);
      SetIntegerAsUINT16Capability(g, units, ICAP_UNITS);
    }
  }

  // 4 to 10.
  if (c.fAutoBright) {
    LogSetting(ICAP_AUTOBRIGHT);
    SetOnBoolCapability(g, true, ICAP_AUTOBRIGHT);
  }
  if (!c.fBrightness.Changed.Empty()) {
    LogSetting(ICAP_BRIGHTNESS);
    SetDoubleAsFIX32Capability(g, c.fBrightness, ICAP_BRIGHTNESS);
  }
  if (c.fUndefinedImageSize) {
    LogSetting(ICAP_UNDEFINEDIMAGESIZE);
    SetOnBoolCapability(g, true, ICAP_UNDEFINEDIMAGESIZE);
  }
  if (!c.fContrast.Changed.Empty()) {
    LogSetting(ICAP_CONTRAST);
    SetDoubleAsFIX32Capability(g, c.fContrast, ICAP_CONTRAST);
  }
  if (c.fFilter != qxtwUndefined) {
    LogSetting(ICAP_FILTER);
    // qxtwUndefined sends nothing; any other value is sent less one.
    SetOneUINT16Capability(g, static_cast<uint16_t>(c.fFilter - 1), ICAP_FILTER);
  }
  if (!c.fThreshold.Changed.Empty()) {
    LogSetting(ICAP_THRESHOLD);
    SetDoubleAsFIX32Capability(g, c.fThreshold, ICAP_THRESHOLD);
  }
  if (!c.fRotation.Changed.Empty()) {
    LogSetting(ICAP_ROTATION);
    SetDoubleAsFIX32Capability(g, c.fRotation, ICAP_ROTATION);
  }

  // 11. Pixel flavour: ask for 0 = black; a source that keeps 0 = white
  // gets its 1-bit images inverted.
  LogSetting(ICAP_PIXELFLAVOR);
  // Pixel flavour is requested unconditionally and then read back, because the source may keep its
  // own.
  SetOneUINT16Capability(g, TWPF_CHOCOLATE, ICAP_PIXELFLAVOR);
  {
    TQXIntegerList flavor;
    // A failed read counts as no inversion; only a confirmed TWPF_VANILLA turns inversion on.
    g.BWToInvert = GetUINT16asInteger(g, flavor, ICAP_PIXELFLAVOR) && flavor.CurrentValue() == TWPF_VANILLA;
  }

  // 12. No compression.
  LogSetting(ICAP_COMPRESSION);
  SetOneUINT16Capability(g, TWCP_NONE, ICAP_COMPRESSION);

  // 13 to 16.
  if (!c.fXResolution.Changed.Empty()) {
    LogSetting(ICAP_XRESOLUTION);
    SetDoubleAsFIX32Capability(g, c.fXResolution, ICAP_XRESOLUTION);
  }
  if (!c.fYResolution.Changed.Empty()) {
    LogSetting(ICAP_YRESOLUTION);
    SetDoubleAsFIX32Capability(g, c.fYResolution, ICAP_YRESOLUTION);
  }
  if (!c.fXScaling.Changed.Empty()) {
    LogSetting(ICAP_XSCALING);
    SetDoubleAsFIX32Capability(g, c.fXScaling, ICAP_XSCALING);
  }
  if (!c.fYScaling.Changed.Empty()) {
    LogSetting(ICAP_YSCALING);
    SetDoubleAsFIX32Capability(g, c.fYScaling, ICAP_YSCALING);
  }

  // 17. Chunky RGB, when the source is planar and RGB was accepted.
  {
    TQXIntegerList planar;
    // The read's result is not checked, so the comparison below uses whatever current value the
    // list holds.
    GetUINT16asInteger(g, planar, ICAP_PLANARCHUNKY);
    // Chunky is requested only if the pixel type write succeeded and RGB is current. ok then
    // becomes the chunky result, which step 18 needs for a buffered transfer.
    if (planar.CurrentValue() != TWPC_CHUNKY && ok && c.fPixelType.CurrentValue() == TWPT_RGB) {
      QXTW_WriteLog("QXTW_SetCapabilities : TWPC_CHUNKY - ICAP_PLANARCHUNKY");
      ok = SetOneUINT16Capability(g, TWPC_CHUNKY, ICAP_PLANARCHUNKY);
    }
  }

  // 18. The mechanism of a buffered or a file transfer, when the source
  // offers it, accepts it and reads it back; native otherwise. A buffered
  // transfer also needs the pixel type accepted; a file is read by content.
  if ((g.TransferMode == tmBuffered && ok) || g.TransferMode == tmFile) {
    const bool file = g.TransferMode == tmFile;
    const uint16_t wanted = file ? TWSX_FILE : TWSX_MEMORY;
    TQXIntegerList mech;
    GetUINT16asInteger(g, mech, ICAP_XFERMECH);
    if (mech.IndexOf(wanted) < 0) {
      g.TransferMode = tmNative;
    } else {
      QXTW_WriteLog(file ? "QXTW_SetCapabilities : TWSX_FILE - ICAP_XFERMECH"
                         : "QXTW_SetCapabilities : TWSX_MEMORY - ICAP_XFERMECH");
      if (!SetOneUINT16Capability(g, wanted, ICAP_XFERMECH)) {
        g.TransferMode = tmNative;
      } else {
        // Cleared before reading back so that only the source's new answer counts.
        mech.Clear();
        GetUINT16asInteger(g, mech, ICAP_XFERMECH);
        if (mech.CurrentValue() != wanted) g.TransferMode = tmNative;
      }
    }
  } else {
    g.TransferMode = tmNative;
  }

  // 19 to 33.
  LogSetting(CAP_FEEDERENABLED);
  // Feeder, auto-scan and indicators are always sent, whether true or false. The rest of this
  // block depends on a flag, a sentinel or a change mark.
  SetOnBoolCapability(g, c.fFeederEnabled, CAP_FEEDERENABLED);
  if (c.fAutoFeed) {
    LogSetting(CAP_AUTOFEED);
    SetOnBoolCapability(g, true, CAP_AUTOFEED);
  }
  if (c.fAutoDeskew) {
    LogSetting(ICAP_AUTOMATICDESKEW);
    SetOnBoolCapability(g, true, ICAP_AUTOMATICDESKEW);
  }
  if (c.fAutoBorderDetection) {
    LogSetting(ICAP_AUTOMATICBORDERDETECTION);
    SetOnBoolCapability(g, true, ICAP_AUTOMATICBORDERDETECTION);
  }
  if (c.fAutoRotate) {
    LogSetting(ICAP_AUTOMATICROTATE);
    SetOnBoolCapability(g, true, ICAP_AUTOMATICROTATE);
  }
  // A value of -2 sends nothing; any other value goes out as INT32.
  if (c.fAutoDiscardBlankPages != -2) {
    LogSetting(ICAP_AUTODISCARDBLANKPAGES);
    SetOneINT32Capability(g, c.fAutoDiscardBlankPages, ICAP_AUTODISCARDBLANKPAGES);
  }
  // A value of -1.0 sends nothing, for highlight as for shadow.
  if (c.fHighlight != -1.0) {
    LogSetting(ICAP_HIGHLIGHT);
    SetOneDoubleAsFIX32Capability(g, ICAP_HIGHLIGHT, c.fHighlight);
  }
  if (c.fShadow != -1.0) {
    LogSetting(ICAP_SHADOW);
    SetOneDoubleAsFIX32Capability(g, ICAP_SHADOW, c.fShadow);
  }
  LogSetting(CAP_AUTOSCAN);
  SetOnBoolCapability(g, c.fAutoScan, CAP_AUTOSCAN);
  if (c.fAcceptedImages != -2) {
    LogSetting(CAP_XFERCOUNT);
    // Keeps the low 16 bits as a signed value, so -1 stays -1 while 65535 is also sent as -1.
    SetOneINT16Capability(g, static_cast<int16_t>(static_cast<uint16_t>(c.fAcceptedImages & 0xFFFF)),
                          CAP_XFERCOUNT);
  }
  if (!c.fStandardSize.Changed.Empty()) {
    LogSetting(ICAP_SUPPORTEDSIZES);
    SetIntegerAsUINT16Capability(g, c.fStandardSize, ICAP_SUPPORTEDSIZES);
  }
  if (!c.fOrientation.Changed.Empty()) {
    LogSetting(ICAP_ORIENTATION);
    SetIntegerAsUINT16Capability(g, c.fOrientation, ICAP_ORIENTATION);
  }
  LogSetting(CAP_INDICATORS);
  SetOnBoolCapability(g, c.fIndicators, CAP_INDICATORS);
  // Duplex is sent only to a source that supports it, and then whether it is enabled or not.
  if (c.fDuplexSupported) {
    LogSetting(CAP_DUPLEXENABLED);
    SetOnBoolCapability(g, c.fDuplexEnabled, CAP_DUPLEXENABLED);
  }
  // The frame goes through the image layout rather than a capability, and its result is not
  // checked.
  if (c.fAcquireFrameEnabled) {
    QXTW_WriteLog("QXTW_SetCapabilities : SETACQUIREFRAME");
    const TQXDRect& f = c.fAcquireFrame;
    SetAcquireFrame(g, f.Left, f.Top, f.Right, f.Bottom);
  }

  QXTW_WriteLog("QXTW_SetCapabilities : end");
  return true;
}
