/*
 * Keeps one process-wide set of simulator settings for the portable-device service in a lazily
 * built State behind a mutex: settings per virtual device name, optional overrides for the volume
 * roots and the gphoto disk folders, and a generation counter. Every setter and the reset take the
 * lock, store the value and bump the generation, so a reader that polls WpdDevicesGeneration can
 * tell something changed. The getters fall back from a stored override to an environment variable
 * and then to built-in defaults.
 */
#include "devices/sim/wpddevices.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace qx::sim {

namespace {

struct State {
  std::mutex mutex;
  std::map<std::string, WpdVirtualDeviceSettings> devices;
  std::optional<std::vector<std::string>> roots;
  std::optional<std::vector<std::string>> gphotoDisk;
  // Only setters and the reset change it; reads never do, so an unchanged value means no setting
  // was touched since the last look.
  uint64_t generation = 1;
};

State& TheState() {
  static State s;
  return s;
}

bool IsVirtualName(const std::string& name) { return name == kWpdVirtualCamera || name == kWpdVirtualPhone; }

// Empty pieces are dropped: "a::b:" gives {"a","b"} and an empty text gives nothing. The "<=" test
// lets the piece after the last colon be taken, and start passing size ends the loop.
std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

WpdVirtualDeviceSettings WpdVirtualDevice(const std::string& name) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto it = s.devices.find(name);
  // An unknown or never-set name yields default-constructed settings: present, read-write allowed,
  // not empty.
  return it == s.devices.end() ? WpdVirtualDeviceSettings{} : it->second;
}

void SetWpdVirtualDevice(const std::string& name, const WpdVirtualDeviceSettings& settings) {
  // Any other name is ignored without bumping the generation.
  if (!IsVirtualName(name)) return;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.devices[name] = settings;
  ++s.generation;
}

void SetWpdVolumeRoots(std::optional<std::vector<std::string>> roots) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.roots = std::move(roots);
  ++s.generation;
}

std::vector<std::string> WpdVolumeRoots() {
  State& s = TheState();
  {
    std::lock_guard lock(s.mutex);
    if (s.roots) return *s.roots;
  }
  if (const char* env = std::getenv("QX_WPD_VOLUME_ROOTS")) return SplitColons(env);
  std::string user;
  if (const char* u = std::getenv("USER"); u && *u) {
    user = u;
  } else if (const char* login = getlogin(); login && *login) {
    user = login;
  }
  // With no user name from either source there are no default roots at all.
  if (user.empty()) return {};
  return {"/media/" + user, "/run/media/" + user};
}

void SetWpdGphotoDisk(std::optional<std::vector<std::string>> folders) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.gphotoDisk = std::move(folders);
  ++s.generation;
}

std::vector<std::string> WpdGphotoDisk() {
  State& s = TheState();
  {
    std::lock_guard lock(s.mutex);
    if (s.gphotoDisk) return *s.gphotoDisk;
  }
  if (const char* env = std::getenv("QX_WPD_GPHOTO_DISK")) return SplitColons(env);
  return {};
}

void ResetWpdDevices() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  s.devices.clear();
  s.roots.reset();
  s.gphotoDisk.reset();
  ++s.generation;
}

uint64_t WpdDevicesGeneration() {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  return s.generation;
}

}  // namespace qx::sim
