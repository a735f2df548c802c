// What the acquisition benchmarks share: the process's memory figures and the
// US-Letter feeder they acquire from.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include "devices/sim/twainprofiles.h"

namespace qxbench {

constexpr const char* kSource = "Bench Letter Feeder";
constexpr double kDpi = 300.0;

// A figure of /proc/self/status, in KiB; -1 when missing.
inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Starts the peak resident memory over from the present figure.
inline bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out);
}

// A simplex feeder of US-Letter sheets at up to 600 dpi, 300 by default.
inline qx::sim::TwainSourceProfile LetterFeeder(int sheets) {
  auto p = qx::sim::MakeFeederProfile(kSource, false);
  p.physicalWidth = 8.5;
  p.physicalHeight = 11.0;
  p.feederConfig.sheets = sheets;
  p.feederConfig.sheetLengths = {11.0};
  p.SetCap(qx::sim::EnumCap(ICAP_XRESOLUTION, TWTY_FIX32, {100, 150, 200, 300, 600}, kDpi));
  p.SetCap(qx::sim::EnumCap(ICAP_YRESOLUTION, TWTY_FIX32, {100, 150, 200, 300, 600}, kDpi));
  return p;
}

}  // namespace qxbench
