// Copy throughput from a mounted volume through the portable-device service
// into local files: a plain program, timed from outside against cp of the
// same files by bench/wpdcopy_vs_cp.sh (files of 5 MB on tmpfs).
//
// It copies every file at the top of the volume (the client reads in blocks of
// 1024 bytes) and exits with 1 when any copy fails.
#include <cstdio>
#include <string>
#include <vector>

#include "camera/portabledevices.h"
#include "devices/sim/wpddevices.h"
#include "platform/com.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s VOLUME-ROOT VOLUME-NAME DEST-FOLDER\n", argv[0]);
    return 2;
  }
  qx::OleInitialize();
  qx::sim::SetWpdVolumeRoots(std::vector<std::string>{argv[1]});
  qx::sim::SetWpdVirtualDevice(qx::sim::kWpdVirtualCamera, {.present = false});
  qx::sim::SetWpdVirtualDevice(qx::sim::kWpdVirtualPhone, {.present = false});
  TQXPortableDevices pd;
  std::string id = pd.LookupDeviceID(argv[2]);
  if (id.empty() || !pd.FindFilesOfType(id, "/", "*.*", 0)) {
    std::fprintf(stderr, "no volume %s: %s\n", argv[2], pd.LastError().c_str());
    return 1;
  }
  std::vector<std::string> indexes;
  for (int i = 0; i < pd.ObjectCount(); ++i) indexes.push_back(std::to_string(i));
  int32_t n = pd.CopyFileFromDevice(indexes, argv[3], false, false);
  if (n != static_cast<int32_t>(indexes.size())) {
    std::fprintf(stderr, "copy failed: %s\n", pd.LastError().c_str());
    return 1;
  }
  return 0;
}
