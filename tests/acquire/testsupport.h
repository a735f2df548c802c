// Fixtures shared by the acquisition tests.
#pragma once
#include <cstring>
#include <initializer_list>
#include <string>

#include "acquire/acquireparams.h"
#include "acquire/quorvexio.h"
#include "platform/ui.h"
#include "protocol/twain.h"
#include "tests/support/support.h"
#include "twain/twainparams.h"

// The identity a DSM reports for an installed source.
inline TW_IDENTITY SourceIdentity(const std::string& productName) {
  TW_IDENTITY id;
  std::memset(&id, 0, sizeof(id));
  std::strncpy(id.ProductName, productName.c_str(), sizeof(id.ProductName) - 1);
  return id;
}

// Stores a source list as the enumeration would have left it: the records in
// DSM order, the list marked as read.
inline void InstallTwainSources(TQXTwainParams& tp, std::initializer_list<const char*> names) {
  tp.SourceListData().clear();
  for (const char* n : names) tp.SourceListData().push_back(SourceIdentity(n));
  tp.SetSourceListValid(true);
}

// Headless UI with an empty history, no selection dialogs installed, and
// every other piece of process-wide state at its default.
class HeadlessUiTest : public qx::test::ProcessStateTest {};
