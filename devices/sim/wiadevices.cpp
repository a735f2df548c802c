/*
 * Keeps the virtual WIA device set in one process-wide registry guarded by a mutex and seeded with
 * the default set, and builds the stock profiles. Readers get a copy of the set, and each install
 * bumps a generation so the service can restart its devices.
 */
#include "devices/sim/wiadevices.h"

#include <mutex>

namespace qx::sim {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<WiaDeviceProfile> devices = DefaultWiaDevices();
  uint64_t generation = 1;
};
Registry& Reg() {
  // Allocated once and never deleted, so the registry remains usable even while other statics are
  // being destroyed.
  static Registry* r = new Registry;
  return *r;
}

// Appends the name with spaces turned into underscores, so "A B" gives the prefix followed by
// "A_B".
std::string IdOf(const std::string& name) {
  std::string id = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\";
  for (char c : name) id += (c == ' ') ? '_' : c;
  return id;
}

}  // namespace

WiaDeviceProfile MakeWiaFlatbedProfile(const std::string& name) {
  WiaDeviceProfile p;
  p.name = name;
  p.id = IdOf(name);
  p.kind = WiaDeviceKind::Flatbed;
  return p;
}

WiaDeviceProfile MakeWiaFeederProfile(const std::string& name, bool duplex) {
  WiaDeviceProfile p = MakeWiaFlatbedProfile(name);
  p.kind = WiaDeviceKind::Feeder;
  p.duplex = duplex;
  return p;
}

WiaDeviceProfile MakeWiaCameraProfile(const std::string& name, int pictures) {
  WiaDeviceProfile p = MakeWiaFlatbedProfile(name);
  p.kind = WiaDeviceKind::Camera;
  p.pictures = pictures;
  p.port = "USB";
  return p;
}

std::vector<WiaDeviceProfile> DefaultWiaDevices() {
  return {MakeWiaFlatbedProfile(kVirtualWiaFlatbedName), MakeWiaFeederProfile(kVirtualWiaFeederName, true),
          MakeWiaCameraProfile(kVirtualWiaCameraName)};
}

std::vector<WiaDeviceProfile> WiaDevices() {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  return r.devices;
}

void InstallWiaDevices(std::vector<WiaDeviceProfile> devices) {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  r.devices = std::move(devices);
  // Bumped even when the new set equals the old, so ResetWiaDevices always signals a change.
  ++r.generation;
}

void ResetWiaDevices() { InstallWiaDevices(DefaultWiaDevices()); }

uint64_t WiaDevicesGeneration() {
  auto& r = Reg();
  std::lock_guard lk(r.mu);
  return r.generation;
}

}  // namespace qx::sim
