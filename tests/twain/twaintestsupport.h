// Fixtures shared by the TWAIN engine tests: sessions opened and closed step
// by step, faults of chosen triplets, and a clean global state around every
// test (the shared helpers come from tests/support).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "imaging/globalsettings.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "tests/support/support.h"
#include "twain/session.h"
#include "twain/twainparams.h"

namespace twaintest {

using qx::test::DrainQueue;
using qx::test::LogCapture;
using qx::test::TempDir;

// Points the system directory at an empty folder: no DSM is installed.
class NoDsmInstalled {
 public:
  NoDsmInstalled() { qx::SetSystemDirectory(dir_.path()); }
  ~NoDsmInstalled() { qx::SetSystemDirectory(""); }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Every test starts from the embedded virtual sources, no faults, zero call
// counters, default global settings, an empty queue and a clean headless UI;
// the DSM is the one built next to the platform library.
class DsmTest : public qx::test::ProcessStateTest {};

// A session record as the entry points prepare it for `params`.
inline void PrepareSession(tgrec& g, TQXTwainParams& params, bool modal = true) {
  QXTW_InitSession(g);
  g.TWParams = &params;
  g.PTwainShared = &params.TwainShared;
  g.modal = modal;
  QXTW_SetAppIdentity(g);
  g.nErrDetail = ED_NONE;
}

// Runs the open steps up to `target` (2 to 5), as far as they succeed, with
// the proxy window as the DSM's parent. Returns the state reached.
inline int OpenTo(tgrec& g, int target) {
  g.proxywnd = CreateProxyWindow(g);
  if (target >= 2 && !QXTW_LoadSourceManager(g)) return g.nState;
  if (target >= 3 && !QXTW_OpenSourceManager(g, g.proxywnd)) return g.nState;
  if (target >= 4 && !QXTW_OpenSource(g)) return g.nState;
  if (target >= 5) QXTW_EnableSource(g, g.proxywnd);
  return g.nState;
}

// The close steps of an entry point, in reverse order of opening.
inline void CloseAll(tgrec& g) {
  const bool release = QXGlobalSettings().ReleaseTwainResources;
  QXTW_DisableSource(g);
  QXTW_CloseSource(g);
  QXTW_CloseSourceManager(g, g.proxywnd);
  QXTW_UnloadSourceManager(g, release);
  DestroyProxyWindow(g, release);
  QXTW_EnableWindowList(g);
}

// A fault of one triplet of a source, or of the DSM when `source` is empty.
inline void FailTriplet(const std::string& source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_UINT16 rc = TWRC_FAILURE, TW_UINT16 cc = TWCC_BUMMER, TW_UINT16 cap = 0,
                        int times = -1) {
  qx::sim::TwainTripletFault f;
  f.triplet = {dg, dat, msg};
  f.returnCode = rc;
  f.conditionCode = cc;
  f.cap = cap;
  f.times = times;
  if (source.empty()) {
    qx::sim::TwainDsmFaults faults = qx::sim::GetTwainDsmFaults();
    faults.failTriplets.push_back(f);
    qx::sim::SetTwainDsmFaults(faults);
  } else {
    qx::sim::UpdateTwainProfile(source, [&](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.push_back(f); });
  }
}

inline int Calls(const std::string& source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return qx::sim::TwainCallCount(source, qx::sim::TwainTriplet{dg, dat, msg});
}

constexpr const char* kFlatbed = qx::sim::kVirtualFlatbedName;
constexpr const char* kFeeder = qx::sim::kVirtualFeederName;

}  // namespace twaintest
