// Fixtures shared by the TWAIN engine tests: a captured debug log, temporary
// folders, and a clean global state around every test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "imaging/globalsettings.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "twain/session.h"
#include "twain/twainparams.h"

namespace twaintest {

// A fresh folder under the temporary path, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = qx::GetTempPath() + "qxtwaintest-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Points the engine's log at a file of its own and reads the messages back
// without their date and time.
class LogCapture {
 public:
  LogCapture() : file_(dir_.path() + "/twain.log") { TQXTwainParams::SetLogFile(file_); }
  ~LogCapture() { TQXTwainParams::SetLogFile(""); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Starts over with an empty log (the header line comes back).
  void Restart() { TQXTwainParams::SetLogFile(file_); }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The messages: every line after the header, without "<date> <time> : ".
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    std::vector<std::string> lines = Lines();
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t p = lines[i].find(" : ");
      out.push_back(p == std::string::npos ? lines[i] : lines[i].substr(p + 3));
    }
    return out;
  }
  int Count(const std::string& message) const {
    int n = 0;
    for (const std::string& m : Messages()) n += m == message;
    return n;
  }
  bool Has(const std::string& message) const { return Count(message) > 0; }
  // Index of the first message equal to `message` at or after `from`, or -1.
  int IndexOf(const std::string& message, int from = 0) const {
    std::vector<std::string> m = Messages();
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < m.size(); ++i)
      if (m[i] == message) return static_cast<int>(i);
    return -1;
  }
  const std::string& file() const { return file_; }

 private:
  TempDir dir_;
  std::string file_;
};

// Points the system directory at an empty folder: no DSM is installed.
class NoDsmInstalled {
 public:
  NoDsmInstalled() { qx::SetSystemDirectory(dir_.path()); }
  ~NoDsmInstalled() { qx::SetSystemDirectory(""); }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Removes whatever is pending on the calling thread's queue, WM_QUIT too.
inline void DrainQueue() {
  qx::MSG m;
  while (qx::PeekMessage(&m, nullptr, 0, 0, qx::PM_REMOVE)) {
  }
}

// Every test starts from the embedded virtual sources, no faults, zero call
// counters, default global settings, an empty queue and a clean headless UI;
// the DSM is the one built next to the platform library.
class DsmTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  static void Clean() {
    qx::SetSystemDirectory("");
    QXGlobalSettings().Reset();
    qx::sim::ResetTwainProfiles();
    qx::sim::ResetTwainCallCounts();
    qx::SetUiBackend(nullptr);
    qx::HeadlessBackend().Clear();
    QXTW_SetTransferRoutines({});
    DrainQueue();
  }
};

// A session record as the entry points prepare it for `params`.
inline void PrepareSession(tgrec& g, TQXTwainParams& params, bool modal = true) {
  QXTW_InitSession(g);
  g.TWParams = &params;
  g.PTwainShared = &params.TwainShared;
  g.modal = modal;
  QXTW_SetAppIdentity(g);
  g.nErrDetail = ED_NONE;
}

// Runs the open steps up to `target` (2 to 5), as far as they succeed, with
// the proxy window as the DSM's parent. Returns the state reached.
inline int OpenTo(tgrec& g, int target) {
  g.proxywnd = CreateProxyWindow(g);
  if (target >= 2 && !QXTW_LoadSourceManager(g)) return g.nState;
  if (target >= 3 && !QXTW_OpenSourceManager(g, g.proxywnd)) return g.nState;
  if (target >= 4 && !QXTW_OpenSource(g)) return g.nState;
  if (target >= 5) QXTW_EnableSource(g, g.proxywnd);
  return g.nState;
}

// The close steps of an entry point, in reverse order of opening.
inline void CloseAll(tgrec& g) {
  const bool release = QXGlobalSettings().ReleaseTwainResources;
  QXTW_DisableSource(g);
  QXTW_CloseSource(g);
  QXTW_CloseSourceManager(g, g.proxywnd);
  QXTW_UnloadSourceManager(g, release);
  DestroyProxyWindow(g, release);
  QXTW_EnableWindowList(g);
}

// A fault of one triplet of a source, or of the DSM when `source` is empty.
inline void FailTriplet(const std::string& source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                        TW_UINT16 rc = TWRC_FAILURE, TW_UINT16 cc = TWCC_BUMMER, TW_UINT16 cap = 0,
                        int times = -1) {
  qx::sim::TwainTripletFault f;
  f.triplet = {dg, dat, msg};
  f.returnCode = rc;
  f.conditionCode = cc;
  f.cap = cap;
  f.times = times;
  if (source.empty()) {
    qx::sim::TwainDsmFaults faults = qx::sim::GetTwainDsmFaults();
    faults.failTriplets.push_back(f);
    qx::sim::SetTwainDsmFaults(faults);
  } else {
    qx::sim::UpdateTwainProfile(source, [&](qx::sim::TwainSourceProfile& p) { p.faults.failTriplets.push_back(f); });
  }
}

inline int Calls(const std::string& source, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg) {
  return qx::sim::TwainCallCount(source, qx::sim::TwainTriplet{dg, dat, msg});
}

constexpr const char* kFlatbed = qx::sim::kVirtualFlatbedName;
constexpr const char* kFeeder = qx::sim::kVirtualFeederName;

}  // namespace twaintest
