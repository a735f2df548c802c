// The capabilities of one open source: their current values and
// constraints, and the DAT_CAPABILITY operations on them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "platform/globalmem.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

struct CapState {
  qx::sim::TwainCapSpec spec;   // values quantised to the item type
  double current = 0;
  std::vector<double> allowed;  // current constraint of a list capability
  double lo = 0, hi = 0;        // current constraint of a range or limited value
};

// Result of an operation: return code and condition code.
struct CapResult {
  TW_UINT16 rc = TWRC_SUCCESS;
  TW_UINT16 cc = TWCC_SUCCESS;
};

class CapabilityStore {
 public:
  void Load(const std::vector<qx::sim::TwainCapSpec>& specs);

  bool Has(TW_UINT16 cap) const { return caps_.count(cap) != 0; }
  CapState* Find(TW_UINT16 cap);
  const CapState* Find(TW_UINT16 cap) const;
  std::vector<TW_UINT16> Codes() const;
  double Current(TW_UINT16 cap, double fallback) const;

  // Container answering MSG_GET (the spec's container), MSG_GETCURRENT,
  // MSG_GETDEFAULT, MSG_RESET and MSG_QUERYSUPPORT. Null on low memory.
  qx::HGLOBAL BuildGet(const CapState& s, TW_UINT16 msg, TW_UINT16& conType) const;
  // Carries out MSG_SET with a parsed container.
  CapResult Set(CapState& s, TW_UINT16 conType, qx::HGLOBAL container);
  void Reset(CapState& s);
  void ResetAll();

  // Checks one value against the current constraint. `adjusted` receives
  // the value the source will use: the nearest allowed one for FIX32
  // capabilities (the caller then answers TWRC_CHECKSTATUS), the value itself
  // otherwise. False when the value cannot be taken at all.
  bool Accept(const CapState& s, double value, double& adjusted) const;

  // Settings block of DAT_CUSTOMDSDATA: the current values of the settable
  // capabilities, followed by `extra` values of the source's own (its
  // frame). Restore returns false for a malformed block and changes nothing
  // then; values no longer acceptable are skipped.
  void SaveValues(std::vector<uint8_t>& out, const std::vector<double>& extra) const;
  bool RestoreValues(const uint8_t* data, size_t size, std::vector<double>& extra);

 private:
  std::map<TW_UINT16, CapState> caps_;
};

}  // namespace qx::twaindsm
