// End-to-end acquisition benchmark: a feeder batch of US-Letter colour pages
// at 300 dpi through the modal multi-image path in buffered memory mode,
// with the DSM loaded from disk and a page callback that discards pages.
//
// Reports, per batch: pages per second, the share of the time spent outside
// the virtual source's page rendering (the synthesiser counts its own time),
// and how far the peak resident memory (VmHWM) rose above the resident
// memory measured just before the batch (the peak is reset first through
// /proc/self/clear_refs). The aim for the latter is at most two page images
// plus the transfer buffer: the page the source rendered and the bitmap it
// is copied into.
//
// Usage: acquire_bench [pages] [batches]   (defaults 10 and 3)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devices/sim/pagesynth.h"
#include "bench/benchsupport.h"
#include "devices/sim/twainprofiles.h"
#include "imaging/globalsettings.h"
#include "twain/entrypoints.h"
#include "twain/twainparams.h"

namespace {

using qxbench::kDpi;
using qxbench::kSource;
using qxbench::LetterFeeder;
using qxbench::ResetPeak;
using qxbench::StatusKiB;

struct BatchResult {
  int pages = 0;
  double seconds = 0;
  double renderSeconds = 0;
  long baseKiB = 0;
  long peakKiB = 0;
};

BatchResult RunBatch(TQXTwainParams& params, int sheets) {
  BatchResult r;
  std::atomic<bool> abortFlag{false};
  TProgressRec progress;
  progress.Aborting = &abortFlag;
  const TQXMultiCallBack discard = [&](TQXBitmap* bmp, TIOParams*&, int, int) {
    if (bmp && !bmp->IsEmpty()) ++r.pages;
  };
  qx::sim::InstallTwainProfiles({LetterFeeder(sheets)}, kSource);
  params.SetVisibleDialog(false);
  params.SelectSourceByName(kSource);
  params.SetBufferedTransfer(true);
  params.SetFileTransfer(false);
  params.SetFeederEnabled(true);

  const bool peakReset = ResetPeak();
  r.baseKiB = StatusKiB("VmRSS");
  qx::sim::ResetRenderTime();
  const auto start = std::chrono::steady_clock::now();
  const bool ok = QXTW_Acquire(nullptr, true, discard, params, nullptr, &progress, &params.TwainShared, nullptr, false);
  const auto end = std::chrono::steady_clock::now();
  r.seconds = std::chrono::duration<double>(end - start).count();
  r.renderSeconds = static_cast<double>(qx::sim::RenderTimeNanoseconds()) / 1e9;
  r.peakKiB = peakReset ? StatusKiB("VmHWM") : -1;
  if (!ok) std::fprintf(stderr, "the acquisition failed\n");
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int sheets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int batches = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  TQXTwainParams params(nullptr);
  // The capability cache and the source list are read once, outside the
  // measured batches.
  qx::sim::InstallTwainProfiles({LetterFeeder(sheets)}, kSource);
  params.SelectSourceByName(kSource);
  params.GetFromScanner();

  const double pageMiB = 2550.0 * 3300.0 * 3.0 / (1024.0 * 1024.0);
  const double bufferMiB = QXGlobalSettings().TwainTransferBufferSize / (1024.0 * 1024.0);
  std::printf("acquire_bench: %d US-Letter colour pages at %.0f dpi (%.1f MiB each), buffered, modal multi-image\n",
              sheets, kDpi, pageMiB);
  std::printf("memory aim: peak growth <= 2 pages + transfer buffer = %.1f MiB\n", 2 * pageMiB + bufferMiB);

  std::vector<BatchResult> results;
  for (int b = 0; b < batches; ++b) {
    const BatchResult r = RunBatch(params, sheets);
    results.push_back(r);
    const double outside = r.seconds > 0 ? 100.0 * (r.seconds - r.renderSeconds) / r.seconds : 0;
    std::printf(
        "batch %d: %d pages in %.3f s = %.2f pages/s; rendering %.3f s, outside rendering %.1f %%; "
        "resident before %.1f MiB, peak %.1f MiB, growth %.1f MiB (%.2f pages)\n",
        b + 1, r.pages, r.seconds, r.pages / r.seconds, r.renderSeconds, outside, r.baseKiB / 1024.0,
        r.peakKiB / 1024.0, (r.peakKiB - r.baseKiB) / 1024.0, (r.peakKiB - r.baseKiB) / 1024.0 / pageMiB);
  }
  params.FreeResources();
  for (const BatchResult& r : results)
    if (r.pages != sheets) return 1;
  return 0;
}
