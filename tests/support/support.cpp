/*
 * Gives every test suite one reset of process-wide state, plus comparison, folder and log helpers
 * that report through gtest assertion results. ResetProcessState puts settings, registries and the
 * UI backend back to defaults. In the full build it also resets the simulated devices and the
 * TWAIN hooks. It takes the UI backend and system directory from a function-local Home, which
 * SetHomeUiBackend and SetHomeSystemDirectory fill in beforehand. SamePicture falls back on
 * SamePixels when the formats match, and LogCapture owns a TempDir whose file receives the TWAIN
 * debug log, which every reader method parses afresh.
 */
#include "tests/support/support.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "imaging/globalsettings.h"
#include "imaging/wordtable.h"
#include "platform/com.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/ui.h"
#if QX_TEST_SUPPORT_ALL_LAYERS
#include "acquire/acquireparams.h"
#include "devices/sim/faults.h"
#include "devices/sim/pagesynth.h"
#include "devices/sim/twainprofiles.h"
#include "devices/sim/wiadevices.h"
#include "devices/sim/wpddevices.h"
#include "twain/copybuffer.h"
#include "twain/session.h"
#include "twain/transfer.h"
#include "twain/twainparams.h"
#endif

namespace qx::test {

namespace {
// The values a reset restores; a null ui and an empty directory are passed on as they are when
// main() set nothing.
struct Home {
  qx::UiBackend* ui = nullptr;
  std::string systemDirectory;
};
// A function-local static is built on first use, so it is ready whatever the order in which static
// objects of other files are initialised.
Home& TheHome() {
  static Home home;
  return home;
}
}  // namespace

// Both setters only store the value; it takes effect at the next ResetProcessState.
void SetHomeUiBackend(qx::UiBackend* backend) { TheHome().ui = backend; }
void SetHomeSystemDirectory(const std::string& dir) { TheHome().systemDirectory = dir; }

// DrainQueue comes last, so any message still pending once every other step has run is gone before
// the next test starts.
void ResetProcessState() {
  // Settings and where services are found.
  QXGlobalSettings().Reset();
  QXClearCustomWords();
  qx::SetSystemDirectory(TheHome().systemDirectory);
  qx::CoResetServers();
  // User interface: the backend and its script.
  qx::SetUiBackend(TheHome().ui);
  // The backend is set before its headless script is cleared, and the headless script is cleared
  // even when the home backend is another one.
  qx::HeadlessBackend().Clear();
#if QX_TEST_SUPPORT_ALL_LAYERS
  // Virtual devices of every service, and the faults, counters and journal
  // they share.
  qx::sim::ResetFaults();
  qx::sim::ResetTwainProfiles();
  qx::sim::ResetWiaDevices();
  qx::sim::ResetWpdDevices();
  // The dialogs a test replaced.
  SetAcquireSourceDialog(nullptr);
  SetTwainSelectSourceProc(nullptr);
  // The TWAIN engine's hooks and log.
  QXTW_SetTransferRoutines({});
  QXTW_SetTransferLimits({});
  QXSetCopyBufferKernels(qxckAvx512Vbmi);  // the best the processor has
  // An empty name turns the TWAIN debug log off, the same call LogCapture's destructor makes.
  TQXTwainParams::SetLogFile("");
#endif
  DrainQueue();
}

// Removes every message, with no window or message range filter, until PeekMessage reports the
// queue empty; nothing is dispatched.
void DrainQueue() {
  qx::MSG m;
  while (qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) {
  }
}

::testing::AssertionResult SamePixels(const TQXBitmap& actual, const TQXBitmap& expected) {
  // Size and format are checked first, so the row loop below can read both bitmaps with the
  // expected one's row length.
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height() ||
      actual.PixelFormat() != expected.PixelFormat())
    return ::testing::AssertionFailure() << "image " << actual.Width() << "x" << actual.Height() << " format "
                                         << int(actual.PixelFormat()) << ", expected " << expected.Width() << "x"
                                         << expected.Height() << " format " << int(expected.PixelFormat());
  // Whole bytes of pixels, then the pixel bits of a last partial byte.
  const size_t bits = static_cast<size_t>(expected.Width()) * expected.BitCount();
  const size_t whole = bits / 8;
  const unsigned rest = bits % 8;
  // For example, 10 pixels at 1 bit give bits 10, whole 1 and rest 2; 0xFF00 >> 2 is 0x3FC0, whose
  // low byte 0xC0 keeps the two high bits, the last two pixels.
  const uint8_t mask = static_cast<uint8_t>(0xFF00u >> rest);
  for (int y = 0; y < expected.Height(); ++y) {
    const uint8_t* a = actual.ScanLine(y);
    const uint8_t* e = expected.ScanLine(y);
    // The partial byte is read only when rest is non-zero, so a row of whole bytes is never read
    // past its pixels; differing bits outside mask are ignored.
    if (std::memcmp(a, e, whole) != 0 || (rest && ((a[whole] ^ e[whole]) & mask)))
      return ::testing::AssertionFailure() << "pixels differ in row " << y;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePixels(const TQXBitmap* actual, const TQXBitmap& expected) {
  // A null pointer fails with a message instead of being dereferenced.
  if (!actual) return ::testing::AssertionFailure() << "no image";
  return SamePixels(*actual, expected);
}

::testing::AssertionResult SamePicture(const TQXBitmap& actual, const TQXBitmap& expected, double meanTolerance) {
  // Only size is checked here: formats may differ, because GetPixel reads every format as a
  // colour.
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
    return ::testing::AssertionFailure() << "size " << actual.Width() << "x" << actual.Height() << ", expected "
                                         << expected.Width() << "x" << expected.Height();
  double sum = 0;
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      const TQXColor a = actual.GetPixel(x, y), e = expected.GetPixel(x, y);
      // With zero tolerance the first unequal pixel fails at once, printed in hexadecimal, and the
      // sum is never used.
      if (meanTolerance == 0.0 && a != e) {
        std::ostringstream s;
        s << "pixel (" << x << ", " << y << ") is 0x" << std::hex << a << ", expected 0x" << e;
        return ::testing::AssertionFailure() << s.str();
      }
      // Adds the absolute difference of the three low bytes, at shifts 0, 8 and 16; bits above 24
      // are not compared. For 0x102030 against 0x10202A the sum grows by 6.
      for (int c = 0; c < 24; c += 8)
        sum += std::abs(static_cast<int>((a >> c) & 0xFF) - static_cast<int>((e >> c) & 0xFF));
    }
  }
  if (meanTolerance > 0.0) {
    // The mean is over three channels of every pixel: a 2x2 image whose only difference is one
    // channel off by 12 gives 12 / 12 = 1.
    const double mean = sum / (3.0 * actual.Width() * actual.Height());
    if (mean > meanTolerance)
      return ::testing::AssertionFailure() << "mean difference " << mean << " exceeds " << meanTolerance;
    return ::testing::AssertionSuccess();
  }
  // The same format: the samples too (GetPixel shows only the high byte of
  // a 16-bit sample).
  if (actual.PixelFormat() == expected.PixelFormat()) return SamePixels(actual, expected);
  return ::testing::AssertionSuccess();
}

TempDir::TempDir(const std::string& prefix) {
  // mkdtemp rewrites the six trailing X characters in place, hence the writable, NUL-terminated
  // copy in buf.
  std::string tmpl = qx::GetTempPath() + prefix + "XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // On failure path_ stays empty, the test is marked failed but goes on, and the destructor
  // removes nothing.
  if (mkdtemp(buf.data()))
    path_ = buf.data();
  else
    ADD_FAILURE() << "cannot create a folder like " << tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

#if QX_TEST_SUPPORT_ALL_LAYERS
// Renders through the page synthesiser's RenderTestPage; if that fails the test is marked failed
// and the bitmap returned is whatever the call left in b.
TQXBitmap ExpectedPage(int page, int width, int height, double dpiX, double dpiY, TQXPixelFormat format) {
  qx::sim::PageRequest r;
  r.width = width;
  r.height = height;
  r.dpiX = dpiX;
  r.dpiY = dpiY;
  r.format = format;
  r.pageNumber = page;
  TQXBitmap b;
  EXPECT_TRUE(qx::sim::RenderTestPage(r, b)) << "cannot render page " << page;
  return b;
}

// dir_ is declared before file_, so the folder exists when file_ is built from its path; the log
// is switched on at once.
LogCapture::LogCapture() : file_(dir_.path() + "/twain.log") { TQXTwainParams::SetLogFile(file_); }
// The log is turned off in the body, before dir_ is destroyed and its folder removed.
LogCapture::~LogCapture() { TQXTwainParams::SetLogFile(""); }

// Only points the log at the same file again; no file is touched here.
void LogCapture::Restart() { TQXTwainParams::SetLogFile(file_); }

std::vector<std::string> LogCapture::Lines() const {
  std::vector<std::string> lines;
  // A missing or unreadable file gives an empty list rather than a failure.
  std::ifstream in(file_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out;
  const std::vector<std::string> lines = Lines();
  // Starts at 1 to skip the header line. Only the first " : " is cut, so "<date> <time> : A : B"
  // becomes "A : B", and a line without it is kept whole.
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t p = lines[i].find(" : ");
    out.push_back(p == std::string::npos ? lines[i] : lines[i].substr(p + 3));
  }
  return out;
}

int LogCapture::Count(const std::string& message) const {
  const std::vector<std::string> m = Messages();
  // Each call reads the file again, so the count reflects the log at that moment and matches whole
  // messages only.
  return static_cast<int>(std::count(m.begin(), m.end(), message));
}

int LogCapture::IndexOf(const std::string& message, int from) const {
  const std::vector<std::string> m = Messages();
  // A negative from is treated as 0.
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < m.size(); ++i)
    if (m[i] == message) return static_cast<int>(i);
  return -1;
}

::testing::AssertionResult LogCapture::HasInOrder(const std::vector<std::string>& messages) const {
  const std::vector<std::string> m = Messages();
  size_t at = 0;
  for (const std::string& line : messages) {
    while (at < m.size() && m[at] != line) ++at;
    if (at == m.size()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\"";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

#endif

}  // namespace qx::test
