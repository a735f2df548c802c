// A batch of US-Letter colour pages at 300 dpi from the virtual feeder
// through the multi-image IO object, buffered, every page stored in the
// object's own container: the program that acquire_vs_scanimage.sh times as
// a whole process against scanimage.
//
// Prints the pages stored, the seconds the acquisition took, and how far the
// peak resident memory (VmHWM, reset first through /proc/self/clear_refs)
// rose above the resident memory just before it, against the aim of the
// stored pages plus the transfer buffer.
//
// Usage: mio_bench [pages]   (default 10)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "acquire/quorvexio.h"
#include "bench/benchsupport.h"
#include "devices/sim/twainprofiles.h"
#include "imaging/globalsettings.h"

namespace {

using qxbench::kDpi;
using qxbench::kSource;
using qxbench::LetterFeeder;
using qxbench::ResetPeak;
using qxbench::StatusKiB;

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  qx::sim::InstallTwainProfiles({LetterFeeder(pages)}, kSource);

  TQuorvexMIO mio(nullptr);
  if (!mio.AcquireParams().SetSource(qxaTwain, qx::Variant(kSource))) {
    std::fprintf(stderr, "mio_bench: no source \"%s\"\n", kSource);
    return 2;
  }
  mio.TwainParams().SetVisibleDialog(false);
  mio.TwainParams().SetBufferedTransfer(true);
  mio.TwainParams().SetFileTransfer(false);
  mio.TwainParams().SetFeederEnabled(true);

  const bool peakReset = ResetPeak();
  const long baseKiB = StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const bool ok = mio.Acquire(true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peakKiB = peakReset ? StatusKiB("VmHWM") : -1;

  TQXMultiBitmap& images = mio.MultiBitmap();
  double pageMiB = 0;
  if (const TQXBitmap* first = images.GetBitmap(0)) pageMiB = first->SizeInBytes() / (1024.0 * 1024.0);
  const double bufferMiB = QXGlobalSettings().TwainTransferBufferSize / (1024.0 * 1024.0);
  const double growthMiB = (peakKiB - baseKiB) / 1024.0;
  const double aimMiB = images.ImageCount() * pageMiB + bufferMiB;
  std::printf("mio_bench: %d of %d US-Letter colour pages at %.0f dpi stored in %.3f s = %.2f pages/s\n",
              images.ImageCount(), pages, kDpi, seconds, images.ImageCount() / seconds);
  if (peakKiB >= 0)
    std::printf("memory: peak growth %.1f MiB; stored pages (%.1f MiB each) + transfer buffer (%.1f MiB) = %.1f MiB; "
                "ratio %.3f\n",
                growthMiB, pageMiB, bufferMiB, aimMiB, aimMiB > 0 ? growthMiB / aimMiB : 0.0);
  return ok && images.ImageCount() == pages ? 0 : 1;
}
