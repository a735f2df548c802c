// The test form's listings with the WIA service and its virtual devices.
#include <gtest/gtest.h>

#include "acquire/quorvexio.h"
#include "app/form1.h"
#include "platform/system.h"
#include "tests/support/support.h"

namespace {

class FormWiaListing : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override { qx::SetSystemDirectory(""); }  // the folder that holds the services
};

}  // namespace

TEST_F(FormWiaListing, ReportAndComboListTheWiaDevicesFirst) {
  TQuorvexMIO mio;
  const TSourceReport r = BuildSourceReport(mio);
  const std::string wia =
      "# WIA 3\nQuorvex Virtual WIA Flatbed\nQuorvex Virtual WIA Feeder Duplex\nQuorvex Virtual WIA Camera\n";
  EXPECT_EQ(r.Text.substr(0, wia.size()), wia);
  ASSERT_GE(r.ComboItems.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(r.ComboItems.begin(), r.ComboItems.begin() + 5),
            (std::vector<std::string>{"", "# WIA", "Quorvex Virtual WIA Flatbed", "Quorvex Virtual WIA Feeder Duplex",
                                      "Quorvex Virtual WIA Camera"}));
}
