// The engine's debug log: header, line format, concurrent writers and a log
// that cannot be written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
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
  // The first line is the log header. It ends with the pointer width in bits, such as 64 for
  // 8-byte pointers.
  EXPECT_EQ(lines[0], "Twain log. Core version 8.7.6 21-11-2019 * " + std::to_string(sizeof(void*) * 8) + " bit");
  const auto expected = [](std::time_t t) {
    return qx::FormatShortDate(t) + " " + qx::FormatLongTime(t) + " : QXTW_EnableSource : ShowUI=65535";
  };
  // The times before and after the call bracket the line's time stamp, so the test still passes if
  // the clock ticks to the next second in between.
  EXPECT_TRUE(lines[1] == expected(before) || lines[1] == expected(after)) << lines[1];
}

TEST(TwainLog, NothingIsWrittenWithoutALogFile) {
  // An empty name turns the log off, and writing after that does nothing.
  TQXTwainParams::SetLogFile("");
  EXPECT_FALSE(QXTW_LogEnabled());
  QXTW_WriteLog("nowhere");  // no file, no failure
  LogCapture log;
  // A new LogCapture opens a log of its own, and the write before it did not reach that log.
  EXPECT_TRUE(QXTW_LogEnabled());
  EXPECT_TRUE(log.Messages().empty());
}

TEST(TwainLog, LongMessagesAreWrittenWhole) {
  LogCapture log;
  const std::string name(1000, 'n');
  QXTW_Log("Opening \"%s\"", name.c_str());
  ASSERT_EQ(log.Messages().size(), 1u);
  // The 1000-character name is not truncated, so the whole message shows up in one line.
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
  // 4 threads times 200 lines gives 800 messages. Each text must appear exactly once, so no line
  // is lost, repeated or merged with another.
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      EXPECT_EQ(log.Count("thread " + std::to_string(t) + " line " + std::to_string(i)), 1);
}

// A log file that cannot be created raises the platform's file error, sets
// no log, and the engine goes on without one.
TEST(TwainLog, LogThatCannotBeCreatedIsReportedAndNotSet) {
  twaintest::NoDsmInstalled nodsm;
  const std::string dir = nodsm.path();
  const std::string fifo = dir + "/twain.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Someone listens on the FIFO: opening it for writing would succeed.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string cut = dir + "/cut.log";
  // The names tried are a missing folder, a directory, the FIFO, /dev/null, and a name with a NUL
  // inside that would shorten to cut.log.
  const std::string names[] = {dir + "/no-such-folder/twain.log", dir, fifo, "/dev/null",
                               cut + std::string(1, '\0') + ".txt"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // The capture opens a log, and the failed SetLogFile closes it, so the "dropped" write below
    // must not reach it.
    twaintest::LogCapture previous;  // an open log, closed by the attempt
    EXPECT_THROW(TQXTwainParams::SetLogFile(name), qx::FileOpenError);
    EXPECT_EQ(TQXTwainParams::LogFile(), "");
    EXPECT_FALSE(QXTW_LogEnabled());
    TQXTwainParams params(nullptr);
    // Without a log, enumerating and writing still raise no exceptions.
    EXPECT_NO_THROW(params.FillSourceList());
    EXPECT_NO_THROW(QXTW_WriteLog("dropped"));
    EXPECT_TRUE(previous.Messages().empty());
  }
  // The NUL name was not cut short and used as cut.log.
  EXPECT_FALSE(std::filesystem::exists(cut));
  char byte;
  // The non-blocking read returns 0 or -1, so nothing was written into the FIFO.
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
  try {
    TQXTwainParams::SetLogFile(dir);
    ADD_FAILURE() << "no exception";
  } catch (const qx::FileOpenError& e) {
    EXPECT_EQ(e.Path(), dir);
    // rfind from position 0 returns 0 only when the message starts with the "Cannot create file"
    // prefix for this path.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot create file \"" + dir + "\": ", 0), 0u) << e.what();
  }
}

}  // namespace
