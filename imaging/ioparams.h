// Image parameters: what is known of an image besides its pixels.
#pragma once
#include <string>
#include <vector>

class TIOParams {
 public:
  TIOParams() { SetDefaultParams(); }
  virtual ~TIOParams() = default;
  TIOParams(const TIOParams&) = default;
  TIOParams& operator=(const TIOParams&) = default;

  int DpiX = 150;
  int DpiY = 150;
  int Width = 0;
  int Height = 0;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  int BitsPerSample = 8;
  int SamplesPerPixel = 3;
  std::string FileName;
  // Keep the source's pixel format (8/16-bit grey, 48-bit colour) instead of
  // converting to 24-bit colour.
  bool NativePixelFormat = false;
  // Colour map of a palette image (0x00RRGGBB); empty when none.
  std::vector<unsigned> ColorMap;

  void SetDefaultParams();
  void Assign(const TIOParams& source) { *this = source; }
  void FreeColorMap() { ColorMap.clear(); }
};
