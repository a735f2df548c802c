// Memory cards and cameras mounted as volumes, seen through the
// portable-device service.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "camera/portabledevices.h"
#include "devices/sim/wpddevices.h"
#include "platform/com.h"
#include "tests/support/support.h"

namespace {

namespace fs = std::filesystem;

// Each test runs between OLE initialisation and uninitialisation. The base fixture's TearDown runs
// only after OLE has been uninitialised.
class MountedVolumes : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override { qx::OleInitialize(); }
  void TearDown() override {
    qx::OleUninitialize();
    ProcessStateTest::TearDown();
  }

  // Volumes under the machine's mount roots that hold a DCIM folder.
  static std::vector<fs::path> CardsWithDcim() {
    // Keeps each entry of every mount root that holds a DCIM subdirectory. The error_code
    // overloads make a missing or unreadable root yield no entries instead of throwing.
    std::vector<fs::path> cards;
    for (const std::string& root : qx::sim::WpdVolumeRoots()) {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(root, ec))
        if (fs::is_directory(entry.path() / "DCIM", ec)) cards.push_back(entry.path());
    }
    return cards;
  }
};

TEST_F(MountedVolumes, EveryVolumeWithADcimFolderIsADeviceListingItsFolders) {
  const std::vector<fs::path> cards = CardsWithDcim();
  if (cards.empty()) {
    std::string roots;
    // The skip message names the roots that were searched, joined with ", ", or says there were
    // none.
    for (const std::string& r : qx::sim::WpdVolumeRoots()) roots += (roots.empty() ? "" : ", ") + r;
    GTEST_SKIP() << "no mounted volume with a DCIM folder under " << (roots.empty() ? "(no mount roots)" : roots);
  }
  TQXPortableDevices pd;
  for (const fs::path& card : cards) {
    const std::string name = card.filename().string();
    SCOPED_TRACE(card.string());
    // The card's folder name is looked up as a device name, and it must resolve to an id.
    const std::string id = pd.LookupDeviceID(name);
    ASSERT_FALSE(id.empty()) << "the volume is no device";
    // The friendly names listed under /DCIM form the set that is checked against the directory on
    // disk, in both directions.
    ASSERT_TRUE(pd.NavigateToFolderID(id, "/DCIM", false, qxwAllTypes));
    std::set<std::string> listed;
    for (int i = 0; i < pd.ObjectCount(); ++i) listed.insert(pd.Objects(i).FriendlyName);
    // Every folder of pictures on the card shows; nothing shows that is not there.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(card / "DCIM", ec)) {
      const std::string n = entry.path().filename().string();
      // Entries whose names start with a dot are not required to appear in the device listing.
      if (entry.is_directory(ec) && n[0] != '.') {
        EXPECT_TRUE(listed.count(n)) << n << " is not listed";
      }
    }
    // Each listed name must exist under DCIM on disk, whether as a file or a folder.
    for (const std::string& n : listed) EXPECT_TRUE(fs::exists(card / "DCIM" / n, ec)) << n << " is not on the card";
  }
}

}  // namespace
