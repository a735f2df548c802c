// libFuzzer target for the TWAIN engine's transfers: one modal acquisition
// per input, through a DSM loaded from disk whose source answers every
// question about the image from the input (fuzzdsm/fuzzdsm.cpp describes the
// script). Whatever the source says, the acquisition must end, free every
// global memory block it received, leave no transfer file behind and release
// the TWAIN operation.
//   fuzz_twaintransfer -max_len=4096 -timeout=10 corpus/
//   QX_FUZZ_TWAIN_LOG=twain.log fuzz_twaintransfer crash-...   (the engine's log)
//
// Byte 0 of the input chooses the acquisition:
//   bit 0      multi-image (else single-image)
//   bit 1      NativePixelFormat
//   bit 2      memory blocks by handle (else by pointer)
//   bits 3..4  native, buffered, file, buffered
//   bit 5      compatibility mode
//   bit 6      the progress event raises the caller's abort flag
//   bit 7      BufferedTransfer set besides a file transfer
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/globalsettings.h"
#include "imaging/ioparams.h"
#include "platform/globalmem.h"
#include "platform/system.h"
#include "protocol/twain.h"
#include "twain/entrypoints.h"
#include "twain/transfer.h"
#include "twain/twainparams.h"

namespace {

using SetProc = void (*)(const uint8_t*, size_t, const char*);
SetProc g_set = nullptr;
std::string g_tempDir;

void Fatal(const char* what) {
  std::fprintf(stderr, "fuzz_twaintransfer: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string tmpl = qx::GetTempPath() + "qxfuzzxfer-XXXXXX";
  if (!mkdtemp(tmpl.data())) Fatal("no temporary folder");
  g_tempDir = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove(g_tempDir, ec);  // only when empty
  });
  qx::SetSystemDirectory(QX_FUZZ_DSM_DIR);
  // Kept loaded: the engine's loads of the same file share it.
  qx::HMODULE lib = qx::LoadLibrary(std::string(QX_FUZZ_DSM_DIR) + "/" + QX_TWAIN_DSM_LIBRARY);
  if (!lib) Fatal(qx::LastLoadError().c_str());
  g_set = reinterpret_cast<SetProc>(qx::GetProcAddress(lib, "qxfuzzdsm_set"));
  if (!g_set) Fatal("the DSM has no qxfuzzdsm_set");

  // Small bounds keep each input fast; the rules they guard stay the same.
  TQXTWTransferLimits limits;
  limits.MaxDelayedBytes = 4u << 20;
  limits.MaxBlocks = 64;
  limits.MaxBlocksAfterComplete = 4;
  limits.MaxTransferBuffer = 1u << 20;
  QXTW_SetTransferLimits(limits);
  QXGlobalSettings().TwainTransferBufferSize = 64 * 1024;
  QXGlobalSettings().DefTempPath = g_tempDir;
  // The engine's log of what it did with an input, when reproducing one.
  if (const char* log = std::getenv("QX_FUZZ_TWAIN_LOG")) TQXTwainParams::SetLogFile(log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const bool multi = flags & 1;
  const int mode = (flags >> 3) & 3;
  g_set(data, size, g_tempDir.c_str());

  const size_t blocksBefore = qx::GlobalBlockCount();
  {
    TQXTwainParams params(nullptr);
    params.SetVisibleDialog(false);
    params.SetSourceListValid(true);  // empty: the default source
    params.SetCapabilitiesValid(true);
    params.SetUseMemoryHandle(flags & 4);
    params.SetFileTransfer(mode == 2);
    params.SetBufferedTransfer(mode == 1 || mode == 3 || (flags & 0x80));
    params.SetCompatibilityMode(flags & 0x20);

    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    if (flags & 0x40) progress.fOnProgress = [&](void*, int per) { aborting = per >= 50; };
    TQXMultiCallBack callback = [](TQXBitmap* bmp, TIOParams*&, int, int) {
      if (!bmp || bmp->Width() <= 0 || bmp->Height() <= 0) Fatal("an empty image was delivered");
    };
    TQXBitmap bitmap;
    TIOParams io;
    QXTW_Acquire(multi ? nullptr : &bitmap, multi, callback, params, multi ? nullptr : &io, &progress,
                 &params.TwainShared, nullptr, flags & 2);
    params.FreeResources();
    if (QXGlobalSettings().IsInsideTwain.load()) Fatal("the TWAIN operation is still marked as running");
  }
  if (qx::GlobalBlockCount() != blocksBefore) Fatal("global memory leaked");
  std::error_code ec;
  if (!std::filesystem::is_empty(g_tempDir, ec)) {
    std::filesystem::remove_all(g_tempDir, ec);
    std::filesystem::create_directory(g_tempDir, ec);
    Fatal("a transfer file was left behind");
  }
  return 0;
}
