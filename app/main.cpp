// The test program: the form on a display, or with --headless a listing of
// the acquisition sources on standard output.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <locale>
#include <memory>
#include <stdexcept>

#include "acquire/quorvexio.h"
#include "app/form1.h"
#include "platform/ui.h"
#include "ui/qt/qtui.h"

namespace {

int RunHeadless() {
  std::printf("No display: headless demonstration\n");
  // No backend is installed: dialogs take their default answers.
  auto view = std::make_unique<TQuorvexMView>(nullptr);
  TQuorvexMIO& mio = TQuorvexMIO::Of(*view);

  TQXTwainParams& twain = mio.TwainParams();
  const int32_t twainCount = twain.SourceCount();
  std::printf("TWAIN sources: %d\n", twainCount);
  for (int32_t i = 0; i < twainCount; ++i) std::printf("  %s\n", twain.SourceName(i).c_str());

  TQXWia& wia = mio.WIAParams();
  const int32_t wiaCount = wia.DevicesInfoCount();
  std::printf("WIA devices: %d\n", wiaCount);
  for (int32_t i = 0; i < wiaCount; ++i) {
    const TQXWiaDeviceInfo* info = wia.DevicesInfo(i);
    std::printf("  %s\n", info ? info->Name.c_str() : "");
  }

  TQXDcimAcquire& dcim = mio.DCIMParams();
  const int32_t dcimCount = dcim.SourceCount();
  std::printf("DCIM sources: %d\n", dcimCount);
  for (int32_t i = 0; i < dcimCount; ++i) std::printf("  %s\n", dcim.Sources(i).Name.c_str());

  // What the listing button shows, built by the same code; the combo box
  // items are not needed here.
  const std::string report = RunSourceListing(mio, nullptr);
  for (const auto& shown : qx::HeadlessBackend().History())
    if (shown.what != "message") std::printf("[%s] %s\n", shown.what.c_str(), shown.text.c_str());
  std::printf("Report of the listing button:\n%s\n", report.c_str());

  auto describe = [](TQuorvexMView& pages) {
    for (int p = 0; p < pages.ImageCount(); ++p) {
      const TQXBitmap* bmp = pages.GetBitmap(p);
      const TIOParams* params = pages.MultiBitmap().Params(p);
      if (bmp && params)
        std::printf("  page %d: %d x %d pixels, %d bit, %d x %d dpi\n", p + 1, bmp->Width(), bmp->Height(),
                    bmp->BitCount(), params->DpiX, params->DpiY);
    }
  };

  // What the multi-image TWAIN button does, once per source: acquire with the
  // source's own dialog hidden into a fresh container.
  for (int32_t i = 0; i < twainCount; ++i) {
    auto pages = std::make_unique<TQuorvexMView>(nullptr);
    TQuorvexMIO& io = TQuorvexMIO::Of(*pages);
    io.AcquireParams().SetSource(qxaTwain, qx::Variant(i));
    io.TwainParams().SetVisibleDialog(false);
    const bool ok = io.Acquire(false);
    std::printf("Acquire from %s: %s, %d page(s)\n", twain.SourceName(i).c_str(), ok ? "ok" : "failed",
                pages->ImageCount());
    describe(*pages);
  }

  // What the multi-image WIA button does, once per device: take a picture
  // (cameras do, scanners refuse) and acquire, with the acquisition dialog
  // hidden, into a fresh container.
  for (int32_t i = 0; i < wiaCount; ++i) {
    auto pages = std::make_unique<TQuorvexMView>(nullptr);
    TQuorvexMIO& io = TQuorvexMIO::Of(*pages);
    const TQXWiaDeviceInfo* info = wia.DevicesInfo(i);
    const std::string name = info ? info->Name : std::string();
    bool ok = false;
    try {
      io.AcquireParams().SetSource(qxaWIA, qx::Variant(name));
      io.WIAParams().SetTakePicture(true);
      io.AcquireParams().SetVisibleDialog(false);
      ok = io.Acquire(false);
    } catch (const std::exception& e) {
      std::printf("Acquire from %s: %s\n", name.c_str(), e.what());
    }
    std::printf("Acquire from %s (WIA): %s, %d page(s)\n", name.c_str(), ok ? "ok" : "failed",
                pages->ImageCount());
    describe(*pages);
  }

  // Every picture of the virtual camera's DCIM folder into a fresh container.
  const int32_t camera = dcim.SourceNameToIndex("Quorvex Virtual Camera");
  if (camera >= 0) {
    auto pictures = std::make_unique<TQuorvexMView>(nullptr);
    TQuorvexMIO& io = TQuorvexMIO::Of(*pictures);
    io.AcquireParams().SetSource(qxaDCIM, qx::Variant::Int32(camera));
    const bool ok = io.Acquire(false);
    std::printf("Acquire from DCIM source %s: %s, %d picture(s)\n", dcim.Sources(camera).Name.c_str(),
                ok ? "ok" : "failed", pictures->ImageCount());
    for (int p = 0; p < pictures->ImageCount(); ++p) {
      const TQXBitmap* bmp = pictures->GetBitmap(p);
      const TIOParams* params = pictures->MultiBitmap().Params(p);
      if (bmp && params)
        std::printf("  %s: %d x %d pixels, %d x %d dpi\n", params->FileName.c_str(), bmp->Width(), bmp->Height(),
                    params->DpiX, params->DpiY);
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Sorted source lists follow the user's language: adopt the collation and
  // character classes of the environment's locale. Numbers keep the classic
  // format. An unknown locale in the environment leaves the classic one.
  try {
    std::locale::global(
        std::locale(std::locale::classic(), std::locale(""), std::locale::collate | std::locale::ctype));
  } catch (const std::runtime_error&) {
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--headless") == 0) return RunHeadless();

  QApplication app(argc, argv);
  qx::QtUi ui;
  ui.Install();
  TForm1 form;
  form.show();
  return app.exec();
}
