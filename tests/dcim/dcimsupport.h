// Fixture of the DCIM tests: the portable-device service loaded from disk
// with its virtual camera and phone in their original state, a folder of
// mounted volumes of the test's own, no fault rules, the headless message
// boxes, and helpers to build cards and read back what was acquired.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquire/quorvexio.h"
#include "camera/dcimacquire.h"
#include "devices/sim/faults.h"
#include "devices/sim/wpddevices.h"
#include "platform/com.h"
#include "platform/ui.h"
#include "tests/wpd/cardtree.h"
#include "tests/support/support.h"
#include "tests/wpd/wpdsupport.h"

namespace dcimtest {

using qx::sim::kWpdVirtualCamera;
using qx::sim::kWpdVirtualPhone;
namespace fs = std::filesystem;

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Names of the files in a local folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class DcimTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    qx::OleInitialize();
    qx::sim::SetWpdVolumeRoots(std::vector<std::string>{volumes.path()});
  }
  void TearDown() override {
    ProcessStateTest::TearDown();
    qx::OleUninitialize();
  }

  static void SwitchOff(const char* device) {
    qx::sim::WpdVirtualDeviceSettings s;
    s.present = false;
    qx::sim::SetWpdVirtualDevice(device, s);
  }
  // Only the card tree (no virtual devices).
  qxtest::CardTree CardOnly() {
    SwitchOff(kWpdVirtualCamera);
    SwitchOff(kWpdVirtualPhone);
    return qxtest::MakeCardTree(volumes.path());
  }
  static std::vector<std::string> Names(TQXDcimAcquire& dcim) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < dcim.SourceCount(); ++i) out.push_back(dcim.Sources(i).Name);
    return out;
  }
  // Texts of the message boxes shown so far.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto& s : qx::HeadlessBackend().History())
      if (s.what == "dialog") out.push_back(s.text);
    return out;
  }
  static void ExpectErrorBoxes(const std::vector<std::string>& texts) {
    EXPECT_EQ(Boxes(), texts);
    for (const auto& s : qx::HeadlessBackend().History()) {
      EXPECT_EQ(s.type, qx::mtError);
      EXPECT_EQ(s.buttons, qx::MsgDlgButtons({qx::mbOK}));
    }
  }
  // Sizes of the images of a container, in order.
  static std::vector<std::pair<int, int>> Sizes(TQXMultiBitmap& images) {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < images.ImageCount(); ++i)
      out.emplace_back(images.GetBitmap(i)->Width(), images.GetBitmap(i)->Height());
    return out;
  }

  qxtest::TempFolder volumes{"qxdcimvol-"};
};

}  // namespace dcimtest
