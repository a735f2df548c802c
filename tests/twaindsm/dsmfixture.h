// Fixture of the DSM tests: the DSM library loaded from disk, an application
// window, helpers that speak DSM_Entry, and a global-memory leak check.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "platform/globalmem.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "protocol/twain.h"
#include "tests/support/support.h"

namespace dsmtest {

// The loaded DSM, shared by every test of the process.
DSMENTRYPROC Entry();

std::string Name(const TW_IDENTITY& id);
TW_IDENTITY AppIdentity(const std::string& productName = "DSM Test");

// A small flatbed: 2 x 3 inches, 75 dpi by default, so that transfers
// render little.
qx::sim::TwainSourceProfile SmallFlatbed(const std::string& name = "Test Flatbed");
// A small duplex feeder: 2 x 3 inches, 75 dpi, `sheets` sheets.
qx::sim::TwainSourceProfile SmallFeeder(const std::string& name = "Test Feeder", int sheets = 3);

// One application talking to the DSM.
struct App {
  TW_IDENTITY id = AppIdentity();
  TW_IDENTITY src{};
  qx::HWND window = nullptr;

  TW_UINT16 Mgr(TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return Entry()(&id, nullptr, DG_CONTROL, dat, msg, data);
  }
  TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return Entry()(&id, &src, dg, dat, msg, data);
  }
  TW_UINT16 DsmStatus();
  TW_UINT16 SourceStatus();

  void OpenDsm();
  void CloseDsm();
  // Opens the source by product name (empty: the default source).
  void OpenSource(const std::string& name);
  void CloseSource();
  // Enables without the source's dialog.
  void Enable(bool showUi = false);
  // Brings the source back to state 5 from state 6 or 7 (MSG_RESET,
  // MSG_ENDXFER, MSG_RESET, each refused in a state that does not allow it),
  // then disables it: a source disables only in state 5.
  void Disable();
  void EndTransfers();

  // Dispatches the pending messages of the thread; every message first goes
  // to the source with MSG_PROCESSEVENT (while it is enabled) and the TWAIN
  // messages it recognises are returned in order.
  std::vector<TW_UINT16> Pump(bool toSource = true);

  // Capability helpers. Get returns the container type and keeps the handle
  // in `h` (the caller frees it).
  TW_UINT16 GetCap(TW_UINT16 cap, TW_UINT16 msg, TW_CAPABILITY& out);
  TW_UINT16 SetOne(TW_UINT16 cap, TW_UINT16 itemType, double value);
  double GetCurrent(TW_UINT16 cap);
};

// Builders of containers that an application sends.
qx::HGLOBAL OneValue(TW_UINT16 itemType, double value);
qx::HGLOBAL Enumeration(TW_UINT16 itemType, const std::vector<double>& items, TW_UINT32 current);
qx::HGLOBAL Range(TW_UINT16 itemType, double min, double max, double step, double current);
// Readers of a returned container (the handle stays the caller's).
double ReadValue(const uint8_t* p, TW_UINT16 itemType);
struct Decoded {
  TW_UINT16 itemType = 0;
  std::vector<double> items;
  TW_UINT32 current = 0, deflt = 0;
  double min = 0, max = 0, step = 0, def = 0, cur = 0;
  std::string text;
};
Decoded Decode(TW_UINT16 conType, qx::HGLOBAL h);

class DsmTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  App app;
  size_t blocksBefore_ = 0;
};

}  // namespace dsmtest
