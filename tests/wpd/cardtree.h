// A memory card as a folder tree, for tests that need a mounted volume with
// a DCIM folder. MakeCardTree builds, under `volumeRoot/<name>`:
//
//   DCIM/100QXCAM/IMG_0001.JPG   real baseline JPEG, 320 x 240
//   DCIM/100QXCAM/IMG_0002.JPG   real baseline JPEG, 640 x 480
//   DCIM/100QXCAM/IMG_0003.jpg   real baseline JPEG, 240 x 320 (lower-case extension)
//   DCIM/100QXCAM/NOTES.TXT      a text file
//   DCIM/101QXCAM/IMG_0101.JPG   real baseline JPEG, 160 x 120
//   MISC/readme.txt              a text file outside DCIM
//   .hidden                      a hidden file at the top
//
// Point the portable-device service at `volumeRoot` (qx::sim::SetWpdVolumeRoots)
// and the card is a generic device named `name` with one storage of that name.
// A suite that includes this header links qxsim and qximaging.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "devices/sim/pagesynth.h"
#include "imaging/codecs.h"

namespace qxtest {

struct CardTree {
  std::string path;                  // the volume folder
  std::vector<std::string> pictures; // full paths of the JPEG files, in the order above
};

// A chart picture as baseline JPEG bytes.
inline std::vector<uint8_t> ChartJpeg(int width, int height, int number) {
  TQXBitmap bmp;
  qx::sim::PageRequest request{.width = width, .height = height, .dpiX = 72, .dpiY = 72, .pageNumber = number};
  std::vector<uint8_t> out;
  TIOParams params;
  if (qx::sim::RenderTestPage(request, bmp)) qximg::EncodeJPEG(bmp, params, 85, out);
  return out;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline CardTree MakeCardTree(const std::string& volumeRoot, const std::string& name = "QXCARD") {
  namespace fs = std::filesystem;
  CardTree card;
  card.path = volumeRoot + "/" + name;
  fs::create_directories(card.path + "/DCIM/100QXCAM");
  fs::create_directories(card.path + "/DCIM/101QXCAM");
  fs::create_directories(card.path + "/MISC");
  struct Pic {
    const char* file;
    int w, h;
  };
  const Pic pics[] = {{"DCIM/100QXCAM/IMG_0001.JPG", 320, 240},
                      {"DCIM/100QXCAM/IMG_0002.JPG", 640, 480},
                      {"DCIM/100QXCAM/IMG_0003.jpg", 240, 320},
                      {"DCIM/101QXCAM/IMG_0101.JPG", 160, 120}};
  int n = 0;
  for (const auto& p : pics) {
    std::string full = card.path + "/" + p.file;
    WriteBytes(full, ChartJpeg(p.w, p.h, ++n));
    card.pictures.push_back(full);
  }
  WriteText(card.path + "/DCIM/100QXCAM/NOTES.TXT", "Roll 100QXCAM\n");
  WriteText(card.path + "/MISC/readme.txt", "not a picture\n");
  WriteText(card.path + "/.hidden", "x");
  return card;
}

}  // namespace qxtest
