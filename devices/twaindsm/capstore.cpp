/*
 * Keeps the capability state of one source in a map keyed by capability code. Load quantises each
 * numeric spec value to its item type and resets every state, and Reset derives the current value
 * and the constraint (an allowed list, or lo/hi) from the spec. BuildGet turns a state into a
 * global-memory container. Set parses an application's container, narrows the constraint and picks
 * the current value through Accept. SaveValues and RestoreValues carry the current values in a
 * byte block. Values are compared with a tiny tolerance, so every stored value must already be in
 * its quantised form.
 */
#include "devices/twaindsm/capstore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/twaindsm/containers.h"

namespace qx::twaindsm {
namespace {

// Far below the FIX32 resolution of 1/65536, so two distinct quantised values never count as the
// same.
constexpr double kEps = 1e-9;

bool Same(double a, double b) { return std::fabs(a - b) < kEps; }

// An array spec's items are only reported back; they never act as a constraint.
bool IsList(const CapState& s) {
  return !s.spec.items.empty() && s.spec.container != TWON_ARRAY;
}

// Equal bounds, as with both left at zero, mean no bounds, and Accept then takes any finite value.
bool IsBounded(const CapState& s) { return s.spec.maxValue > s.spec.minValue; }

int IndexOf(const std::vector<double>& v, double x) {
  for (size_t i = 0; i < v.size(); ++i)
    if (Same(v[i], x)) return static_cast<int>(i);
  return -1;
}

constexpr char kMagic[4] = {'Q', 'X', 'D', 'S'};
constexpr uint16_t kVersion = 1;
// With 3 saved capabilities and 1 extra value the block is 8 + 3*12 + 2 + 1*8 = 54 bytes.
constexpr size_t kHeader = 8;       // magic, version, count
constexpr size_t kRecord = 2 + 2 + 8;  // cap, item type, value

}  // namespace

void CapabilityStore::Load(const std::vector<qx::sim::TwainCapSpec>& specs) {
  // Load replaces every state rather than merging; a capability code that appears twice keeps its
  // later spec.
  caps_.clear();
  for (const auto& spec : specs) {
    CapState s;
    s.spec = spec;
    if (IsNumericType(spec.itemType)) {
      // For example, a UINT16 spec value of 300.7 is stored as 300, which is the form later
      // comparisons see.
      for (double& v : s.spec.items) v = Quantize(spec.itemType, v);
      s.spec.minValue = Quantize(spec.itemType, spec.minValue);
      s.spec.maxValue = Quantize(spec.itemType, spec.maxValue);
      s.spec.stepSize = Quantize(spec.itemType, spec.stepSize);
      s.spec.defaultValue = Quantize(spec.itemType, spec.defaultValue);
    }
    caps_[spec.cap] = s;
    Reset(caps_[spec.cap]);
  }
}

CapState* CapabilityStore::Find(TW_UINT16 cap) {
  auto it = caps_.find(cap);
  return it == caps_.end() ? nullptr : &it->second;
}

const CapState* CapabilityStore::Find(TW_UINT16 cap) const {
  auto it = caps_.find(cap);
  return it == caps_.end() ? nullptr : &it->second;
}

std::vector<TW_UINT16> CapabilityStore::Codes() const {
  std::vector<TW_UINT16> codes;
  for (const auto& [cap, s] : caps_) codes.push_back(cap);
  return codes;
}

double CapabilityStore::Current(TW_UINT16 cap, double fallback) const {
  const CapState* s = Find(cap);
  return s ? s->current : fallback;
}

void CapabilityStore::Reset(CapState& s) {
  s.current = s.spec.defaultValue;
  // Non-list capabilities keep an empty list; their constraint lives in lo and hi.
  s.allowed = IsList(s) ? s.spec.items : std::vector<double>{};
  s.lo = s.spec.minValue;
  s.hi = s.spec.maxValue;
}

void CapabilityStore::ResetAll() {
  for (auto& [cap, s] : caps_) Reset(s);
}

qx::HGLOBAL CapabilityStore::BuildGet(const CapState& s, TW_UINT16 msg, TW_UINT16& conType) const {
  const auto& spec = s.spec;
  conType = TWON_ONEVALUE;
  // The support flags always travel as an INT32 one-value, whatever the container; read-only
  // capabilities leave out set and reset.
  if (msg == MSG_QUERYSUPPORT) {
    TW_INT32 flags = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;
    if (!spec.readOnly) flags |= TWQC_SET | TWQC_RESET;
    return MakeOneValue(TWTY_INT32, flags);
  }
  // A string capability answers every other message with a one-value holding its stored text.
  if (IsStringType(spec.itemType)) return MakeOneValueString(spec.itemType, spec.text);
  // An array capability answers with the spec's full item list for every message, whatever its
  // current value.
  if (spec.container == TWON_ARRAY) {
    conType = TWON_ARRAY;
    return MakeArray(spec.itemType, spec.items);
  }
  if (msg == MSG_GETCURRENT) return MakeOneValue(spec.itemType, s.current);
  if (msg == MSG_GETDEFAULT) return MakeOneValue(spec.itemType, spec.defaultValue);

  // MSG_GET and MSG_RESET answer with the capability's own container.
  switch (spec.container) {
    case TWON_ENUMERATION: {
      // An enumeration with no list narrowing reports a one-item list holding the current value.
      // An index that is not in the list falls back to 0.
      std::vector<double> items = s.allowed.empty() ? std::vector<double>{s.current} : s.allowed;
      const int cur = IndexOf(items, s.current);
      const int def = IndexOf(items, spec.defaultValue);
      conType = TWON_ENUMERATION;
      return MakeEnumeration(spec.itemType, items, cur < 0 ? 0 : cur, def < 0 ? 0 : def);
    }
    case TWON_RANGE:
      conType = TWON_RANGE;
      // Reports the possibly narrowed lo and hi, together with the spec's step and default.
      return MakeRange(spec.itemType, s.lo, s.hi, spec.stepSize, spec.defaultValue, s.current);
    default:
      return MakeOneValue(spec.itemType, s.current);
  }
}

bool CapabilityStore::Accept(const CapState& s, double value, double& adjusted) const {
  const TW_UINT16 type = s.spec.itemType;
  // Strings and NaN or infinite values are refused outright.
  if (!IsNumericType(type) || !std::isfinite(value)) return false;
  const double q = Quantize(type, value);
  const bool fix = type == TWTY_FIX32;
  if (IsList(s)) {
    const int i = IndexOf(s.allowed, q);
    if (i >= 0) {
      adjusted = s.allowed[i];
      return true;
    }
    // Non-FIX32 values must be in the list. A FIX32 value takes the nearest allowed one: with
    // {100, 200, 300}, 240 gives 200, and on a tie such as 250 min_element keeps the first, 200.
    if (!fix || s.allowed.empty()) return false;
    adjusted = *std::min_element(s.allowed.begin(), s.allowed.end(), [q](double a, double b) {
      return std::fabs(a - q) < std::fabs(b - q);
    });
    return true;
  }
  double v = q;
  // Checks against the current lo and hi, which a range set may have narrowed.
  if (IsBounded(s)) {
    if (v < s.lo || v > s.hi) {
      if (!fix) return false;
      v = std::clamp(v, s.lo, s.hi);
    }
    const double step = s.spec.stepSize;
    if (step > 0) {
      // With lo 50, step 25 and v 110: round(60/25) = 2, so aligned is 100. The gap of 10 exceeds
      // 1e-4, so a non-FIX32 value is refused and a FIX32 value becomes 100. The 1e-4 slack
      // absorbs FIX32 rounding of fractional steps.
      const double aligned = Quantize(type, s.lo + std::round((v - s.lo) / step) * step);
      if (std::fabs(aligned - v) > 1e-4) {
        if (!fix) return false;
        // Rounding can overshoot hi when hi - lo is not a multiple of the step.
        v = std::clamp(aligned, s.lo, s.hi);
      }
    }
  }
  adjusted = v;
  return true;
}

CapResult CapabilityStore::Set(CapState& s, TW_UINT16 conType, qx::HGLOBAL container) {
  // Refused before the container is parsed.
  if (s.spec.readOnly) return {TWRC_FAILURE, TWCC_CAPBADOPERATION};
  ParsedContainer c;
  if (!ParseContainer(conType, container, c)) return {TWRC_FAILURE, TWCC_BADVALUE};

  if (IsStringType(s.spec.itemType)) {
    if (c.conType != TWON_ONEVALUE || !IsStringType(c.itemType)) return {TWRC_FAILURE, TWCC_BADVALUE};
    // No constraint applies to text, and Reset does not restore it.
    s.spec.text = c.text;
    return {};
  }
  if (!IsNumericType(c.itemType)) return {TWRC_FAILURE, TWCC_BADVALUE};

  switch (c.conType) {
    case TWON_ONEVALUE: {
      double v;
      if (c.items.empty() || !Accept(s, c.items[0], v)) return {TWRC_FAILURE, TWCC_BADVALUE};
      s.current = v;
      // Only a real adjustment, a FIX32 snap, reports CHECKSTATUS. Plain quantisation, such as
      // 300.7 becoming 300 for UINT16, still succeeds.
      if (!Same(v, Quantize(s.spec.itemType, c.items[0]))) return {TWRC_CHECKSTATUS, TWCC_SUCCESS};
      return {};
    }
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
      // Only list capabilities take these. Each item must be in the spec's full list, not just the
      // current constraint, and duplicates are dropped in first-seen order.
      if (!IsList(s) || c.items.empty()) return {TWRC_FAILURE, TWCC_BADVALUE};
      std::vector<double> allowed;
      for (double raw : c.items) {
        const double v = Quantize(s.spec.itemType, raw);
        if (IndexOf(s.spec.items, v) < 0) return {TWRC_FAILURE, TWCC_BADVALUE};
        if (IndexOf(allowed, v) < 0) allowed.push_back(v);
      }
      s.allowed = allowed;
      // An in-range current index chooses the new current value. Otherwise the old value stays if
      // it is still allowed, else the first allowed value is used with CHECKSTATUS.
      if (c.conType == TWON_ENUMERATION && c.currentIndex < c.items.size()) {
        s.current = Quantize(s.spec.itemType, c.items[c.currentIndex]);
        return {};
      }
      if (IndexOf(allowed, s.current) >= 0) return {};
      s.current = allowed.front();
      return {TWRC_CHECKSTATUS, TWCC_SUCCESS};
    }
    case TWON_RANGE: {
      // An inverted range is refused before anything changes.
      if (c.minValue > c.maxValue) return {TWRC_FAILURE, TWCC_BADVALUE};
      // On a list capability the range narrows the spec's items to those within [min, max], with
      // kEps slack.
      if (IsList(s)) {
        std::vector<double> allowed;
        for (double v : s.spec.items)
          if (v >= c.minValue - kEps && v <= c.maxValue + kEps) allowed.push_back(v);
        if (allowed.empty()) return {TWRC_FAILURE, TWCC_BADVALUE};
        s.allowed = allowed;
        const double cur = Quantize(s.spec.itemType, c.currentValue);
        if (IndexOf(allowed, cur) >= 0) {
          s.current = cur;
          return {};
        }
        if (IndexOf(allowed, s.current) < 0) s.current = allowed.front();
        return {TWRC_CHECKSTATUS, TWCC_SUCCESS};
      }
      // A range may only narrow the spec's own bounds, never widen them.
      if (!IsBounded(s) || c.minValue < s.spec.minValue - kEps || c.maxValue > s.spec.maxValue + kEps)
        return {TWRC_FAILURE, TWCC_BADVALUE};
      // lo and hi change first, so Accept checks the requested current value against the new
      // bounds.
      s.lo = Quantize(s.spec.itemType, c.minValue);
      s.hi = Quantize(s.spec.itemType, c.maxValue);
      double v;
      const double wanted = Quantize(s.spec.itemType, c.currentValue);
      if (Accept(s, wanted, v) && Same(v, wanted)) {
        s.current = v;
        return {};
      }
      // The previous current value is kept, pulled into the new bounds.
      s.current = std::clamp(s.current, s.lo, s.hi);
      return {TWRC_CHECKSTATUS, TWCC_SUCCESS};
    }
    default:
      return {TWRC_FAILURE, TWCC_BADVALUE};
  }
}

void CapabilityStore::SaveValues(std::vector<uint8_t>& out, const std::vector<double>& extra) const {
  std::vector<const CapState*> saved;
  // Only settable, numeric, non-array capabilities are saved, in ascending code order; restoring
  // looks each code up, so order does not matter.
  for (const auto& [cap, s] : caps_)
    if (!s.spec.readOnly && IsNumericType(s.spec.itemType) && s.spec.container != TWON_ARRAY)
      saved.push_back(&s);
  const uint16_t extraCount = static_cast<uint16_t>(extra.size());
  out.assign(kHeader + saved.size() * kRecord + 2 + extraCount * 8, 0);
  // Fields are copied in host byte order.
  std::memcpy(out.data(), kMagic, 4);
  const uint16_t count = static_cast<uint16_t>(saved.size());
  std::memcpy(out.data() + 4, &kVersion, 2);
  std::memcpy(out.data() + 6, &count, 2);
  uint8_t* p = out.data() + kHeader;
  for (const CapState* s : saved) {
    std::memcpy(p, &s->spec.cap, 2);
    std::memcpy(p + 2, &s->spec.itemType, 2);
    std::memcpy(p + 4, &s->current, 8);
    p += kRecord;
  }
  std::memcpy(p, &extraCount, 2);
  for (uint16_t i = 0; i < extraCount; ++i) std::memcpy(p + 2 + 8 * i, &extra[i], 8);
}

bool CapabilityStore::RestoreValues(const uint8_t* data, size_t size, std::vector<double>& extra) {
  // The checks run in this order: magic, version, then an exact total size. With 2 records and 1
  // extra value the size must be 8 + 24 + 2 + 8 = 42.
  if (!data || size < kHeader || std::memcmp(data, kMagic, 4) != 0) return false;
  uint16_t version, count, extraCount;
  std::memcpy(&version, data + 4, 2);
  std::memcpy(&count, data + 6, 2);
  const size_t records = kHeader + size_t{count} * kRecord;
  if (version != kVersion || size < records + 2) return false;
  std::memcpy(&extraCount, data + records, 2);
  if (size != records + 2 + size_t{extraCount} * 8) return false;
  // The extra values are filled in before any record is applied; refused records do not make the
  // call fail.
  extra.resize(extraCount);
  for (uint16_t i = 0; i < extraCount; ++i) std::memcpy(&extra[i], data + records + 2 + 8 * i, 8);
  const uint8_t* p = data + kHeader;
  for (uint16_t i = 0; i < count; ++i, p += kRecord) {
    uint16_t cap, type;
    double value;
    std::memcpy(&cap, p, 2);
    std::memcpy(&type, p + 2, 2);
    std::memcpy(&value, p + 4, 8);
    CapState* s = Find(cap);
    double v;
    // Records for unknown, read-only or retyped capabilities are skipped.
    if (!s || s->spec.readOnly || s->spec.itemType != type) continue;
    // Only values that Accept takes unchanged are restored, so a FIX32 value that would snap is
    // skipped rather than moved.
    if (Accept(*s, value, v) && Same(v, Quantize(type, value))) s->current = v;
  }
  return true;
}

}  // namespace qx::twaindsm
