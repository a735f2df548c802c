// Helpers every test suite shares, and the one reset of process-wide state.
//
// A fixture derives from qx::test::ProcessStateTest (or calls
// ResetProcessState() in its SetUp and TearDown): every registry, setting,
// script and hook that outlives a test is put back to its default there, so
// that tests pass in any order. A new piece of process-wide state adds its
// reset to ResetProcessState() and nowhere else.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace qx {
class UiBackend;
}

namespace qx::test {

// ---------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------

// Puts back: global settings and custom words, the system directory, the
// class registry's server libraries, the virtual devices of every service
// (TWAIN profiles, WIA devices, portable devices and volume roots), the fault
// rules, counters and journal they share, the UI backend with an empty
// headless script, the acquisition's dialog replacements, the TWAIN transfer
// routines, limits, copy kernels and debug log, and the calling thread's
// message queue.
//
// The platform and imaging suites link a build of this library for the
// lower layers alone (loading the acquisition library would initialise COM
// on the loading thread, which those suites test); there the reset puts back
// the state of those layers only.
void ResetProcessState();

// What a reset returns to where a suite's main() chooses it for all its
// tests: the UI backend (by default none, the headless one) and the system
// directory (by default the folder that holds the platform library).
void SetHomeUiBackend(qx::UiBackend* backend);
void SetHomeSystemDirectory(const std::string& dir);

// A fixture that starts and ends every test from the reset state. The reset
// comes before the derived fixture's members are built, so that an object
// under test that is a member starts from it too.
class ProcessStateTest : public ::testing::Test {
 protected:
  ProcessStateTest() { ResetProcessState(); }
  void SetUp() override {}
  void TearDown() override { ResetProcessState(); }
};

// Removes whatever is pending on the calling thread's queue, WM_QUIT too.
void DrainQueue();

// ---------------------------------------------------------------------------
// Pages and pixels
// ---------------------------------------------------------------------------

#if QX_TEST_SUPPORT_ALL_LAYERS
// The page a virtual device renders: page number `page`, `width` x `height`
// pixels at the given resolution and format.
TQXBitmap ExpectedPage(int page, int width, int height, double dpiX = 150, double dpiY = 150,
                       TQXPixelFormat format = qx24RGB);
#endif

// Same size, same pixel format and the same pixel bytes in every row; row
// padding and the bits past the last pixel of a 1-bit row are no part of the
// picture. The failure names the first row that differs.
::testing::AssertionResult SamePixels(const TQXBitmap& actual, const TQXBitmap& expected);
::testing::AssertionResult SamePixels(const TQXBitmap* actual, const TQXBitmap& expected);

// Same size and every pixel equal as GetPixel reads it, so that different
// formats holding the same picture compare equal; with a tolerance, the mean
// absolute difference per colour channel must stay within it.
::testing::AssertionResult SamePicture(const TQXBitmap& actual, const TQXBitmap& expected,
                                       double meanTolerance = 0.0);

// ---------------------------------------------------------------------------
// Files and logs
// ---------------------------------------------------------------------------

// A fresh folder under the temporary path, removed with its content.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qxtest-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#if QX_TEST_SUPPORT_ALL_LAYERS
// Points the TWAIN engine's debug log at a file of its own and reads the
// messages back without their date and time; the log is off again after.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Starts over with an empty log (the header line comes back).
  void Restart();

  std::vector<std::string> Lines() const;
  // The messages: every line after the header, without "<date> <time> : ".
  std::vector<std::string> Messages() const;
  int Count(const std::string& message) const;
  bool Has(const std::string& message) const { return Count(message) > 0; }
  // Index of the first message equal to `message` at or after `from`, or -1.
  int IndexOf(const std::string& message, int from = 0) const;
  // These messages in this order, others allowed in between.
  ::testing::AssertionResult HasInOrder(const std::vector<std::string>& messages) const;
  const std::string& file() const { return file_; }

 private:
  TempDir dir_{"qxlog-"};
  std::string file_;
};
#endif

}  // namespace qx::test
