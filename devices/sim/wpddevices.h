// Settings of the portable-device service's devices, shared between a program
// (or a test) and the service it loads at run time.
//
// The virtual devices are a camera and a phone with DCIM folders of generated
// JPEG pictures; each can be switched off, made to refuse read-write access
// (a client then has to open it for reading only) or emptied (no storage at
// all). Every mounted file system under the volume roots is a device too; the
// roots default to the places Linux desktops mount removable media.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qx::sim {

constexpr const char* kWpdVirtualCamera = "Quorvex Virtual Camera";
constexpr const char* kWpdVirtualPhone = "Quorvex Virtual Phone";

struct WpdVirtualDeviceSettings {
  bool present = true;
  // Open with read-write access answers E_ACCESSDENIED; read-only works.
  bool refuseReadWrite = false;
  // The device has no storage: its root folder has no children.
  bool empty = false;
};

// Settings of one virtual device (by friendly name); unknown names give the
// defaults and are ignored when set.
WpdVirtualDeviceSettings WpdVirtualDevice(const std::string& name);
void SetWpdVirtualDevice(const std::string& name, const WpdVirtualDeviceSettings& settings);

// Folders whose sub-folders are mounted volumes. Without a setting: the
// colon-separated list in $QX_WPD_VOLUME_ROOTS when that is set, else
// /media/<user> and /run/media/<user>.
void SetWpdVolumeRoots(std::optional<std::vector<std::string>> roots);
std::vector<std::string> WpdVolumeRoots();

// Folders served as cameras through libgphoto2's "Directory Browse" driver
// (one camera per folder, on the folder's disk: port). Without a setting: the
// colon-separated list in $QX_WPD_GPHOTO_DISK when that is set, else none.
void SetWpdGphotoDisk(std::optional<std::vector<std::string>> folders);
std::vector<std::string> WpdGphotoDisk();

// Restores the defaults above and the virtual devices' original content
// (pictures deleted or added through the service come back as they were).
void ResetWpdDevices();
// Changes with every setting and reset; the service rebuilds its virtual
// devices when it sees a new value.
uint64_t WpdDevicesGeneration();

}  // namespace qx::sim
