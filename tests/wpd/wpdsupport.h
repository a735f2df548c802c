// Fixture of the portable-device tests: the service loaded from disk, the
// virtual camera and phone in their original state, an empty folder of
// mounted volumes, no fault rules, and the client's log captured.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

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

namespace qxtest {

class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix = "qxwpdtest-") {
    std::string tmpl = qx::GetTempPath() + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class WpdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::OleInitialize();
    qx::sim::ResetFaults();
    qx::sim::ResetWpdDevices();
    qx::sim::SetWpdVolumeRoots(std::vector<std::string>{volumes.path()});
    pd.SetOnLog([this](TQXPortableDevices* sender, const std::string& msg) {
      EXPECT_EQ(sender, &pd);
      log.push_back(msg);
    });
  }
  void TearDown() override {
    qx::sim::ResetFaults();
    qx::sim::ResetWpdDevices();
    qx::OleUninitialize();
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
