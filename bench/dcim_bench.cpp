// DCIM import benchmark: twenty 4000 x 3000 baseline JPEG pictures (4:2:0,
// quality 90; made here) on a card mounted under a volume root, imported
// through the portable-device service by the multi-image IO object with a
// page event that discards the pixels, against djpeg decoding the same files
// to /dev/null in the same run (one djpeg process per file, as a shell loop
// would run it).
//
// Reports each round's pair, the best of the rounds for both, their ratio
// and the median of the rounds' ratios (the aim: at most 1.1 times djpeg's
// time), and how far the peak resident memory (VmHWM) rose
// above the resident memory just before an import (the peak is reset first
// through /proc/self/clear_refs), against the aim of two decoded pictures
// plus one file.
//
// Usage: dcim_bench [rounds] [pictures]   (defaults 5 and 20)
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "acquire/quorvexio.h"
#include "bench/benchsupport.h"
#include "devices/sim/wpddevices.h"
#include "imaging/imagefile.h"
#include "platform/com.h"
#include "platform/system.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 4000, kHeight = 3000;
constexpr const char* kCard = "BENCHCARD";

// A picture with smooth shading and sensor-like noise, so that the file is
// about as large as a camera's at this quality.
TQXBitmap Photo(int number) {
  TQXBitmap bmp(kWidth, kHeight, qx24RGB);
  std::mt19937 rng(static_cast<unsigned>(number));
  std::uniform_int_distribution<int> noise(-12, 12);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const int base = (x * 255 / kWidth + y * 255 / kHeight + number * 17) / 2;
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(base + c * 40 % 255 + noise(rng), 0, 255));
    }
  }
  return bmp;
}

bool RunDjpeg(const std::string& file) {
  const char* args[] = {"djpeg", "-outfile", "/dev/null", file.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int pictures = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;

  std::string root = qx::GetTempPath() + "qxdcimbench-XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  const std::string folder = root + "/" + kCard + "/DCIM/100BENCH";
  fs::create_directories(folder);
  std::vector<std::string> files;
  uint64_t largest = 0, total = 0;
  for (int i = 0; i < pictures; ++i) {
    TIOParams params;
    params.DpiX = params.DpiY = 72;
    const std::vector<uint8_t> jpeg = QXEncodeImage(qxffJPEG, Photo(i + 1), params, 90);
    char name[32];
    std::snprintf(name, sizeof name, "/IMG_%04d.JPG", i + 1);
    files.push_back(folder + name);
    std::ofstream(files.back(), std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                        static_cast<std::streamsize>(jpeg.size()));
    largest = std::max<uint64_t>(largest, jpeg.size());
    total += jpeg.size();
  }
  std::printf("%d pictures of %dx%d, %.1f MB in all, largest %.1f MB\n", pictures, kWidth, kHeight, total / 1e6,
              largest / 1e6);

  qx::OleInitialize();
  qx::sim::SetWpdVolumeRoots(std::vector<std::string>{root});
  qx::sim::SetWpdVirtualDevice(qx::sim::kWpdVirtualCamera, {.present = false});
  qx::sim::SetWpdVirtualDevice(qx::sim::kWpdVirtualPhone, {.present = false});

  double bestOurs = 1e30, bestDjpeg = 1e30;
  std::vector<double> ratios;
  long peakRise = 0;
  bool ok = true;
  auto runDjpeg = [&] {
    const auto start = Clock::now();
    for (const auto& f : files) ok = ok && RunDjpeg(f);
    return Seconds(start);
  };
  auto runImport = [&] {
    TQuorvexMIO mio;
    int delivered = 0;
    mio.OnAcquireBitmap = [&](void*, TQXBitmap* bmp, int, int, bool& handled) {
      delivered += bmp->Width() == kWidth && bmp->Height() == kHeight;
      handled = true;  // the pixels are dropped
    };
    const long before = qxbench::StatusKiB("VmRSS");
    qxbench::ResetPeak();
    const auto start = Clock::now();
    ok = ok && mio.AcquireParams().SetSource(qxaDCIM, qx::Variant(kCard)) && mio.Acquire();
    const double seconds = Seconds(start);
    peakRise = std::max(peakRise, qxbench::StatusKiB("VmHWM") - before);
    if (delivered != pictures) ok = false;
    return seconds;
  };
  for (int r = 0; r < rounds && ok; ++r) {
    // Alternate which side goes first, so that neither always meets a
    // warmer or a busier machine.
    double djpeg = 0, ours = 0;
    if (r % 2 == 0) {
      djpeg = runDjpeg();
      ours = runImport();
    } else {
      ours = runImport();
      djpeg = runDjpeg();
    }
    bestDjpeg = std::min(bestDjpeg, djpeg);
    bestOurs = std::min(bestOurs, ours);
    ratios.push_back(ours / djpeg);
    std::printf("round %d: import %.3f s, djpeg %.3f s, ratio %.2f\n", r + 1, ours, djpeg, ours / djpeg);
  }
  fs::remove_all(root);
  if (!ok) {
    std::fprintf(stderr, "import or djpeg failed\n");
    return 1;
  }
  const double picture = 3.0 * kWidth * kHeight / 1024.0, aim = 2 * picture + largest / 1024.0;
  std::sort(ratios.begin(), ratios.end());
  std::printf("best: import %.3f s, djpeg %.3f s, ratio %.2f; median of the rounds' ratios %.2f (aim <= 1.10)\n",
              bestOurs, bestDjpeg, bestOurs / bestDjpeg, ratios[ratios.size() / 2]);
  std::printf("peak memory rise %ld KiB, aim <= %.0f KiB (two decoded pictures and one file): %s\n", peakRise, aim,
              peakRise <= aim ? "met" : "missed");
  return 0;
}
