// A feeder batch of US-Letter colour pages at 300 dpi from a SANE device
// through our DSM's SANE source and the TWAIN engine, buffered, every page
// stored in the multi-image IO object's container: the program that
// sane_vs_scanimage.sh times as a whole process against scanimage --batch
// of the same backend. The device's test picture is chosen through the
// source's dialog, as a user would.
//
// Prints the pages stored, their size and the seconds the acquisition took.
//
// Usage: sane_bench DEVICE [pages] [picture]
//   DEVICE   the TWAIN product name of the SANE device ("Noname frontend-tester")
//   pages    pages accepted (default 10; the test backend's feeder holds 10)
//   picture  the test backend's test-picture option (default "Color pattern")
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "acquire/quorvexio.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sane_bench DEVICE [pages] [picture]\n");
    return 2;
  }
  const std::string device = argv[1];
  const int pages = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  const std::string picture = argc > 3 ? argv[3] : "Color pattern";

  TQuorvexMIO mio(nullptr);
  if (!mio.AcquireParams().SetSource(qxaTwain, qx::Variant(device))) {
    std::fprintf(stderr, "sane_bench: no source \"%s\"\n", device.c_str());
    return 2;
  }
  TQXTwainParams& tw = mio.TwainParams();
  tw.SetVisibleDialog(true);
  tw.SetBufferedTransfer(true);
  tw.SetFileTransfer(false);
  tw.SetFeederEnabled(true);
  tw.SetAcceptedImages(pages);
  tw.PixelType().SetCurrentValue(TWPT_RGB);
  tw.BitDepth().SetCurrentValue(24);
  tw.XResolution().SetCurrentValue(300);
  tw.YResolution().SetCurrentValue(300);
  tw.SetAcquireFrameLeft(0);
  tw.SetAcquireFrameTop(0);
  tw.SetAcquireFrameRight(8.5);
  tw.SetAcquireFrameBottom(11);
  tw.SetAcquireFrameEnabled(true);
  qx::HeadlessBackend().PushModelessScript([&](qx::ModelessDialog& d) {
    d.SetField("test-picture", picture);
    for (const auto& b : d.Buttons())
      if (b.caption == "Scan") d.Press(b.id);
  });

  const auto start = std::chrono::steady_clock::now();
  const bool ok = mio.Acquire(true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int stored = mio.MultiBitmap().ImageCount();
  const TQXBitmap* first = mio.MultiBitmap().GetBitmap(0);
  std::printf("%s: %d page(s) of %d x %d pixels in %.3f s\n", ok ? "ok" : "failed", stored,
              first ? first->Width() : 0, first ? first->Height() : 0, seconds);
  return ok && stored == pages ? 0 : 1;
}
