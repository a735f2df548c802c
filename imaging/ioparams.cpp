/*
 * Restores every parameter to the defaults the header's initialisers give, emptying the colour
 * map.
 */
#include "imaging/ioparams.h"

void TIOParams::SetDefaultParams() {
  DpiX = 150;
  DpiY = 150;
  Width = 0;
  Height = 0;
  OriginalWidth = 0;
  OriginalHeight = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  FileName.clear();
  NativePixelFormat = false;
  ColorMap.clear();
}
