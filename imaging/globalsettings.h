// The pack's program-wide settings object, created on first use.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/bitmap.h"

enum TMsgLanguage : uint8_t {
  msSystem, msEnglish, msItalian, msGerman, msSpanish, msFrench, msPortuguese, msGreek,
  msRussian, msDutch, msSwedish, msPolish, msJapanese, msCzech, msFinnish, msFarsi,
  msChinese, msChineseTraditionalBig5, msDanish, msTurkish, msKorean, msHungarian,
  msArabic, msSerbian, msNorwegian,
};

enum TQXDialogBackgroundStyle : uint8_t { qxdbDefault, qxdbPaper, qxdbMetal, qxdbCustom };

class TQXQuorvexGlobalSettings {
 public:
  bool ReleaseTwainResources = false;
  bool ModelessSelectTwainSource = false;
  // Set while a TWAIN operation runs; refuses a nested one. Atomic because
  // the single-image IO object may run a session on a worker thread.
  std::atomic<bool> IsInsideTwain{false};
  int32_t TwainTransferBufferSize = 1048576;
  bool TwainCropBufferedTransferedImage = true;
  std::string DefTempPath;
  TMsgLanguage MsgLanguage = msSystem;
  bool UseButtonGlyphsInDialogs = false;
  TQXDialogBackgroundStyle DialogBackgroundStyle = qxdbDefault;
  std::shared_ptr<TQXBitmap> DialogBackgroundImage;  // none by default
  // The largest image (width x height, in pixels) the PNG, JPEG and TIFF
  // readers decode; a file announcing more is refused before any pixel
  // memory is taken. The default is far above any scanned page. Atomic:
  // the single-image IO object may decode on a worker thread.
  std::atomic<int64_t> MaxImagePixels{1000000000};

  // Back to the defaults above (tests use it between cases).
  void Reset();
};

TQXQuorvexGlobalSettings& QXGlobalSettings();
