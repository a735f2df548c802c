// The engine's debug log: header, line format, concurrent writers and a log
// that cannot be written.
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "platform/system.h"
#include "twain/session.h"
#include "twain/twainlog.h"
#include "twaintestsupport.h"

namespace {

using twaintest::LogCapture;

TEST(TwainLog, LinesCarryTheLocalesDateAndTimeBeforeTheMessage) {
  LogCapture log;
  const std::time_t before = std::time(nullptr);
  QXTW_Log("QXTW_EnableSource : ShowUI=%u", 65535u);
  const std::time_t after = std::time(nullptr);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Twain log. Core version 8.7.6 21-11-2019 * " + std::to_string(sizeof(void*) * 8) + " bit");
  const auto expected = [](std::time_t t) {
    return qx::FormatShortDate(t) + " " + qx::FormatLongTime(t) + " : QXTW_EnableSource : ShowUI=65535";
  };
  EXPECT_TRUE(lines[1] == expected(before) || lines[1] == expected(after)) << lines[1];
}

TEST(TwainLog, NothingIsWrittenWithoutALogFile) {
  TQXTwainParams::SetLogFile("");
  EXPECT_FALSE(QXTW_LogEnabled());
  QXTW_WriteLog("nowhere");  // no file, no failure
  LogCapture log;
  EXPECT_TRUE(QXTW_LogEnabled());
  EXPECT_TRUE(log.Messages().empty());
}

TEST(TwainLog, LongMessagesAreWrittenWhole) {
  LogCapture log;
  const std::string name(1000, 'n');
  QXTW_Log("Opening \"%s\"", name.c_str());
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_EQ(log.Messages()[0], "Opening \"" + name + "\"");
}

TEST(TwainLog, WritersOnSeveralThreadsNeverMixTheirLines) {
  LogCapture log;
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) QXTW_Log("thread %d line %d", t, i);
    });
  for (std::thread& th : threads) th.join();
  const std::vector<std::string> messages = log.Messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(log.Count("thread " + std::to_string(t) + " line " + std::to_string(i)), 1);
}

TEST(TwainLog, LogThatCannotBeWrittenDoesNotDisturbTheEngine) {
  twaintest::NoDsmInstalled nodsm;
  TQXTwainParams::SetLogFile(nodsm.path() + "/no-such-folder/twain.log");
  TQXTwainParams params(nullptr);
  EXPECT_NO_THROW(params.FillSourceList());
  EXPECT_NO_THROW(QXTW_WriteLog("dropped"));
  TQXTwainParams::SetLogFile("");
}

}  // namespace
