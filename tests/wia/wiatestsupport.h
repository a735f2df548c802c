// Fixtures of the WIA tests: the service loaded from the default system
// directory with the embedded virtual devices, no fault rules, and an IO
// object as the owner of the WIA object under test.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acquire/quorvexio.h"
#include "devices/sim/faults.h"
#include "devices/sim/wiadevices.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/wia.h"
#include "tests/support/support.h"
#include "wia/wia.h"

class WiaTest : public qx::test::ProcessStateTest {
 protected:
  void TearDown() override {
    mio_.reset();
    // Events still queued for this thread go now, to released registrations.
    qx::ProcessMessages();
    ProcessStateTest::TearDown();
  }

  // The IO object owning the WIA object (created on first use).
  TQuorvexMIO& Mio() {
    if (!mio_) mio_ = std::make_unique<TQuorvexMIO>();
    return *mio_;
  }
  TQXWia& Wia() { return Mio().WIAParams(); }

  static int DeviceIndex(TQXWia& w, const std::string& name) { return w.SourceNameToIndex(name); }

  // The text of an item's name property.
  static std::string NameOf(TQXWia& w, TQXWiaItem* item) {
    return item ? w.GetItemProperty(WIA_IPA_ITEM_NAME, item).AsString() : std::string("<none>");
  }

  static int AddRule(qx::sim::FaultRule r) { return qx::sim::AddFaultRule(std::move(r)); }

 private:
  std::unique_ptr<TQuorvexMIO> mio_;
};
