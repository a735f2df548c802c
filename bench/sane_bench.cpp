// A feeder batch of US-Letter colour pages at 300 dpi from a SANE device,
// every page stored in the multi-image IO object's container: the program
// that sane_vs_scanimage.sh times as a whole process against scanimage
// --batch of the same backend. Two faces of the device:
//   twain  our DSM's SANE source through the TWAIN engine, buffered; the
//          device's test picture chosen through the source's dialog, as a
//          user would
//   wia    our WIA service's SANE scanner through the WIA client, banded;
//          the test picture written to the scan item's property of that
//          device option
//
// With --files DIR every page is instead written as it arrives to a BMP
// file in DIR (page1.bmp, ...) from the per-page event, and not kept: the
// same work as scanimage --batch writing its pages, and the engine keeps
// one page's memory for the whole batch.
//
// Prints the pages stored (or written), their size and the seconds the
// acquisition took.
//
// Usage: sane_bench [--wia] [--files DIR] DEVICE [pages] [picture]
//   DEVICE   the device's name ("Noname frontend-tester")
//   pages    pages accepted (default 10; the test backend's feeder holds 10;
//            the WIA face takes every page of the feeder)
//   picture  the test backend's test-picture option (default "Color pattern")
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "acquire/acquireparams.h"
#include "acquire/quorvexio.h"
#include "devices/sane/device.h"
#include "imaging/imagefile.h"
#include "platform/ui.h"
#include "protocol/wia.h"
#include "wia/wia.h"

namespace {

bool SetUpTwain(TQuorvexMIO& mio, const std::string& device, int pages, const std::string& picture) {
  if (!mio.AcquireParams().SetSource(qxaTwain, qx::Variant(device))) return false;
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
  qx::HeadlessBackend().PushModelessScript([picture](qx::ModelessDialog& d) {
    d.SetField("test-picture", picture);
    for (const auto& b : d.Buttons())
      if (b.caption == "Scan") d.Press(b.id);
  });
  return true;
}

// The scan item's property of a device option: the first private item
// property plus the option's index.
uint32_t OptionProperty(const std::string& device, const char* option) {
  qx::sane::DeviceInfo info;
  std::unique_ptr<qx::sane::Device> dev;
  if (!qx::sane::FindDevice(device, info) || qx::sane::Device::Open(info, dev) != SANE_STATUS_GOOD) return 0;
  const qx::sane::Option* o = dev->Find(option);
  return o ? WIA_PRIVATE_ITEMPROP + static_cast<uint32_t>(o->index) : 0;
}

bool SetUpWia(TQuorvexMIO& mio, const std::string& device, const std::string& picture) {
  const uint32_t pictureProp = OptionProperty(device, "test-picture");
  TQXAcquireParams& ap = mio.AcquireParams();
  if (!ap.SetSource(qxaWIA, qx::Variant(device))) return false;
  ap.SetVisibleDialog(false);
  ap.SetFeederEnabled(true);
  ap.SetPixelType(qxapFullColor);
  ap.SetXResolution(300);
  ap.SetYResolution(300);
  TQXWia& wia = mio.WIAParams();
  return wia.SetItemProperty(WIA_IPS_XPOS, 0) && wia.SetItemProperty(WIA_IPS_YPOS, 0) &&
         wia.SetItemProperty(WIA_IPS_XEXTENT, 2550) && wia.SetItemProperty(WIA_IPS_YEXTENT, 3300) &&
         (!pictureProp || wia.SetItemPropertyVariant(pictureProp, qx::Variant(picture)));
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool wia = false;
  std::string files;
  for (; arg < argc; ++arg) {
    if (std::strcmp(argv[arg], "--wia") == 0)
      wia = true;
    else if (std::strcmp(argv[arg], "--files") == 0 && arg + 1 < argc)
      files = argv[++arg];
    else
      break;
  }
  if (argc <= arg) {
    std::fprintf(stderr, "usage: sane_bench [--wia] [--files DIR] DEVICE [pages] [picture]\n");
    return 2;
  }
  const std::string device = argv[arg];
  const int pages = argc > arg + 1 ? std::max(1, std::atoi(argv[arg + 1])) : 10;
  const std::string picture = argc > arg + 2 ? argv[arg + 2] : "Color pattern";

  TQuorvexMIO mio(nullptr);
  if (!(wia ? SetUpWia(mio, device, picture) : SetUpTwain(mio, device, pages, picture))) {
    std::fprintf(stderr, "sane_bench: no %s device \"%s\"\n", wia ? "WIA" : "TWAIN", device.c_str());
    return 2;
  }
  int written = 0, width = 0, height = 0;
  bool writeFailed = false;
  if (!files.empty())
    mio.OnAcquireBitmap = [&](void*, TQXBitmap* page, int dpiX, int dpiY, bool& handled) {
      handled = true;
      if (!page) return;
      TIOParams io;
      io.DpiX = dpiX;
      io.DpiY = dpiY;
      io.Width = io.OriginalWidth = width = page->Width();
      io.Height = io.OriginalHeight = height = page->Height();
      const std::string path = files + "/page" + std::to_string(++written) + ".bmp";
      writeFailed |= !QXSaveImageFile(path, qxffBMP, *page, io);
    };

  const auto start = std::chrono::steady_clock::now();
  const bool ok = mio.Acquire(true) && !writeFailed;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (files.empty()) {
    const TQXBitmap* first = mio.MultiBitmap().GetBitmap(0);
    width = first ? first->Width() : 0;
    height = first ? first->Height() : 0;
  }
  const int done = files.empty() ? mio.MultiBitmap().ImageCount() : written;
  std::printf("%s: %d page(s) of %d x %d pixels %s in %.3f s\n", ok ? "ok" : "failed", done, width, height,
              files.empty() ? "stored" : "written", seconds);
  return ok && done == pages ? 0 : 1;
}
