// Fixture of the portable-device tests: the service loaded from disk, the
// virtual camera and phone in their original state, an empty folder of
// mounted volumes, no fault rules, and the client's log captured.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/portabledevices.h"
#include "imaging/exception.h"
#include "devices/sim/faults.h"
#include "devices/sim/wpddevices.h"
#include "platform/com.h"
#include "platform/system.h"
#include "tests/support/support.h"

namespace qxtest {

// A fresh folder under the temporary path, removed with its content.
class TempFolder : public qx::test::TempDir {
 public:
  explicit TempFolder(const std::string& prefix = "qxwpdtest-") : TempDir(prefix) {}
};

class WpdTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    qx::OleInitialize();
    qx::sim::SetWpdVolumeRoots(std::vector<std::string>{volumes.path()});
    pd.SetOnLog([this](TQXPortableDevices* sender, const std::string& msg) {
      EXPECT_EQ(sender, &pd);
      log.push_back(msg);
    });
  }
  void TearDown() override {
    qx::OleUninitialize();
    ProcessStateTest::TearDown();
  }

  std::string CameraID() { return pd.LookupDeviceID(qx::sim::kWpdVirtualCamera); }
  std::string PhoneID() { return pd.LookupDeviceID(qx::sim::kWpdVirtualPhone); }
  bool Logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
  int LoggedCount(const std::string& line) const {
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
  // Names of the current listing, in order.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int i = 0; i < pd.ObjectCount(); ++i) out.push_back(pd.Objects(i).FriendlyName);
    return out;
  }
  std::vector<std::string> Paths() {
    std::vector<std::string> out;
    for (int i = 0; i < pd.ObjectCount(); ++i) out.push_back(pd.Objects(i).Path);
    return out;
  }
  int IndexOfName(const std::string& name) {
    for (int i = 0; i < pd.ObjectCount(); ++i)
      if (pd.Objects(i).FriendlyName == name) return i;
    return -1;
  }

  TempFolder volumes;
  TQXPortableDevices pd;
  std::vector<std::string> log;
};

}  // namespace qxtest
