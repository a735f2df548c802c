// A US-Letter colour page at 300 dpi, acquired once by the banded
// memory-bitmap transfer from the virtual WIA flatbed and once by the TWAIN
// buffered memory transfer from the virtual TWAIN feeder, both from the same
// page synthesiser and in the same process. Each way runs once to warm up
// and then `runs` times; the medians and their ratio are reported (the aim:
// WIA at most 1.2 times TWAIN), with the rise of the peak resident memory
// during one more WIA transfer into an empty bitmap (the aim: one page of
// raw data plus the page's bitmap).
//
// Usage: wia_bench [runs]   (default 5)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acquire/quorvexio.h"
#include "bench/benchsupport.h"
#include "devices/sim/wiadevices.h"
#include "twain/entrypoints.h"
#include "twain/twainparams.h"
#include "wia/wia.h"

namespace {

using qxbench::kDpi;
using qxbench::kSource;

constexpr int kW = 2550, kH = 3300;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool SamePixels(const TQXBitmap& a, const TQXBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

  // TWAIN: one sheet per acquisition, buffered memory transfer.
  TQXTwainParams twain(nullptr);
  qx::sim::InstallTwainProfiles({qxbench::LetterFeeder(1)}, kSource);
  twain.SelectSourceByName(kSource);
  twain.GetFromScanner();
  twain.SetVisibleDialog(false);
  twain.SetBufferedTransfer(true);
  twain.SetFileTransfer(false);
  twain.SetFeederEnabled(true);
  TQXBitmap twainPage;
  auto twainOnce = [&] {
    std::atomic<bool> abortFlag{false};
    TProgressRec progress;
    progress.Aborting = &abortFlag;
    const TQXMultiCallBack keep = [&](TQXBitmap* bmp, TIOParams*&, int, int) {
      if (bmp) twainPage = *bmp;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok =
        QXTW_Acquire(nullptr, true, keep, twain, nullptr, &progress, &twain.TwainShared, nullptr, false);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) std::fprintf(stderr, "the TWAIN acquisition failed\n");
    return ok ? Seconds(t0, t1) : -1.0;
  };

  // WIA: the flatbed's item set to the same page.
  qx::sim::InstallWiaDevices({qx::sim::MakeWiaFlatbedProfile("Bench WIA Flatbed")});
  TQuorvexMIO owner;
  TQXWia& wia = owner.WIAParams();
  wia.OnProgress = nullptr;
  if (!wia.ConnectTo(0) || !wia.SetItemProperty(WIA_IPS_XRES, static_cast<int32_t>(kDpi)) ||
      !wia.SetItemProperty(WIA_IPS_YRES, static_cast<int32_t>(kDpi)) || !wia.SetItemProperty(WIA_IPS_XEXTENT, kW) ||
      !wia.SetItemProperty(WIA_IPS_YEXTENT, kH)) {
    std::fprintf(stderr, "the WIA flatbed cannot be set up\n");
    return 1;
  }
  TQXBitmap wiaPage;
  wia.ProcessingBitmap = &wiaPage;
  auto wiaOnce = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = wia.Transfer(nullptr, false);
    const auto t1 = std::chrono::steady_clock::now();
    if (!ok) std::fprintf(stderr, "the WIA transfer failed\n");
    return ok ? Seconds(t0, t1) : -1.0;
  };

  const double pageMiB = kW * static_cast<double>(kH) * 3.0 / (1024.0 * 1024.0);
  std::printf("wia_bench: one US-Letter colour page at %.0f dpi (%d x %d, %.1f MiB), %d runs each after one warm-up\n",
              kDpi, kW, kH, pageMiB, runs);
  if (twainOnce() < 0 || wiaOnce() < 0) return 1;
  if (!SamePixels(twainPage, wiaPage)) {
    std::fprintf(stderr, "the two ways delivered different pages\n");
    return 1;
  }

  std::vector<double> t, w;
  for (int i = 0; i < runs; ++i) t.push_back(twainOnce());
  for (int i = 0; i < runs; ++i) w.push_back(wiaOnce());
  if (std::count(t.begin(), t.end(), -1.0) || std::count(w.begin(), w.end(), -1.0)) return 1;
  // Memory of one more transfer into an empty bitmap.
  wiaPage.Free();
  const bool peakReset = qxbench::ResetPeak();
  const long base = qxbench::StatusKiB("VmRSS");
  if (wiaOnce() < 0) return 1;
  const long peak = peakReset ? qxbench::StatusKiB("VmHWM") : -1;

  const double mt = Median(t), mw = Median(w);
  std::printf("TWAIN buffered memory transfer: median %.1f ms per page\n", mt * 1000);
  std::printf("WIA banded memory-bitmap transfer: median %.1f ms per page\n", mw * 1000);
  std::printf("ratio WIA / TWAIN: %.2f (aim <= 1.20)\n", mw / mt);
  if (peak >= 0)
    std::printf("WIA peak resident growth: %.1f MiB (%.2f pages; aim <= 2: the raw page and its bitmap)\n",
                (peak - base) / 1024.0, (peak - base) / 1024.0 / pageMiB);
  twain.FreeResources();
  return 0;
}
