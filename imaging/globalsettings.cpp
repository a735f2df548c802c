#include "imaging/globalsettings.h"

void TQXQuorvexGlobalSettings::Reset() {
  ReleaseTwainResources = false;
  ModelessSelectTwainSource = false;
  IsInsideTwain = false;
  TwainTransferBufferSize = 1048576;
  TwainCropBufferedTransferedImage = true;
  DefTempPath.clear();
  MsgLanguage = msSystem;
  UseButtonGlyphsInDialogs = false;
  DialogBackgroundStyle = qxdbDefault;
  DialogBackgroundImage.reset();
  MaxImagePixels = 1000000000;
}

TQXQuorvexGlobalSettings& QXGlobalSettings() {
  // Created on first use; the initialisation of a function-local static is
  // thread-safe.
  static TQXQuorvexGlobalSettings settings;
  return settings;
}
