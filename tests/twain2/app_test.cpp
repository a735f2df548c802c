// A TWAIN 2 application of its own process, written like the Linux ones
// (dlopen, DF_APP2, the DSM's memory functions, a callback), acquires from
// our DSM by every mechanism, a feeder batch included.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "tests/twain/twaintestsupport.h"

namespace {

struct AppRun {
  int status = -1;
  std::string output;
};

AppRun RunApp(const std::string& source, const std::string& mechanism, const std::string& folder) {
  const std::string cmd = std::string("'") + QX_TEST_TWAIN2_APP + "' '" + QX_TEST_OUR_DSM + "' '" + source + "' " +
                          mechanism + " '" + folder + "' 2>&1";
  AppRun r;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  std::array<char, 256> buf;
  while (fgets(buf.data(), buf.size(), p)) r.output += buf.data();
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

TEST(Twain2Application, AcquiresFromOurDsmByEveryMechanism) {
  struct Case {
    const char* mechanism;
    const char* line;  // what one image of 100 x 100 pixels looks like
  };
  const Case cases[] = {
      {"native", "image 100 100 dib\n"},
      {"memory", "image 100 100 rows 100\n"},
      {"file", "image 100 100 file\n"},
  };
  twaintest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechanism);
    const AppRun r = RunApp("Quorvex Virtual Flatbed", c.mechanism, dir.path());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, std::string(c.line) + "nested refused\ndone 1\n");
  }
}

TEST(Twain2Application, FeederBatchArrivesWhole) {
  twaintest::TempDir dir;
  const AppRun r = RunApp("Quorvex Virtual Feeder Duplex", "memory", dir.path());
  EXPECT_EQ(r.status, 0) << r.output;
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "image 100 100 rows 100\n";
  EXPECT_EQ(r.output, expected + "nested refused\ndone 5\n");
}

}  // namespace
