// The virtual WIA devices: profiles of the devices the WIA service offers,
// and the process-wide registry that holds them.
//
// A profile is a plain value: the identity the device reports, the kind of
// device and its stock (pages in the feeder, pictures on the camera). The
// registry lives in this shared library, so a test and the service it loads
// at run time see the same devices. The service keeps the state of each
// device (items taken or deleted, properties written) until the registry
// changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qx::sim {

enum class WiaDeviceKind : uint8_t { Flatbed, Feeder, Camera };

struct WiaDeviceProfile {
  std::string name;    // WIA_DIP_DEV_NAME
  std::string id;      // WIA_DIP_DEV_ID, the key of CreateDevice
  WiaDeviceKind kind = WiaDeviceKind::Flatbed;
  std::string vendor = "Quorvex";
  std::string description;  // WIA_DIP_DEV_DESC; empty: the name
  std::string port = "VIRTUAL";
  std::string server = "local";
  std::string driverVersion = "1.0.0.1";
  // The STI type in the high word of WIA_DIP_DEV_TYPE; 0: the one of the kind.
  int32_t stiType = 0;
  int32_t stiSubType = 0;
  // Feeder: sheets loaded; duplex feeds both sides of each.
  int feederSheets = 5;
  bool duplex = false;
  // Feeder: whether the scan item accepts TYMED_MULTIPAGE_CALLBACK (every
  // page in one transfer); refused, a transfer carries one page.
  bool multiPageCallback = true;
  // Camera: pictures on the roll when the device starts.
  int pictures = 3;
  // Camera: the ITEM_CREATED event of a picture taken comes with this
  // synchronise command after the take-picture command; 0: with the
  // take-picture command itself; -1: never.
  int syncEventAfter = 0;
  // Size of the items' thumbnails.
  int thumbWidth = 80;
  int thumbHeight = 60;
};

constexpr const char* kWiaServiceName = "WIA Device Manager";
constexpr const char* kVirtualWiaFlatbedName = "Quorvex Virtual WIA Flatbed";
constexpr const char* kVirtualWiaFeederName = "Quorvex Virtual WIA Feeder Duplex";
constexpr const char* kVirtualWiaCameraName = "Quorvex Virtual WIA Camera";

WiaDeviceProfile MakeWiaFlatbedProfile(const std::string& name);
WiaDeviceProfile MakeWiaFeederProfile(const std::string& name, bool duplex);
WiaDeviceProfile MakeWiaCameraProfile(const std::string& name, int pictures = 3);

// The embedded default set: flatbed, feeder with duplex, camera.
std::vector<WiaDeviceProfile> DefaultWiaDevices();

std::vector<WiaDeviceProfile> WiaDevices();
// Replaces the whole set (in enumeration order).
void InstallWiaDevices(std::vector<WiaDeviceProfile> devices);
// Back to the embedded default set.
void ResetWiaDevices();
// Changes with every change of the set: the service starts its devices
// afresh when it sees a new generation.
uint64_t WiaDevicesGeneration();

}  // namespace qx::sim
