/*
 * Keeps one SANE session per process through a reference count, and one cached device discovery
 * run on a worker thread. Each Session raises g_users under LibraryLock; the first one calls
 * sane_init and the last one released calls sane_exit. Discover holds its own Session, lists the
 * devices under LibraryLock, trims their strings and names them with AssignNames. StartDiscovery
 * launches Discover once into a shared future. Devices and FindDevice wait on that future.
 */
#include "devices/sane/runtime.h"

#include <cstdlib>
#include <cstring>
#include <future>
#include <set>

namespace qx::sane {
namespace {

// Counts only Sessions whose sane_init succeeded, or that joined an open session.
int g_users = 0;            // guarded by LibraryLock()
bool g_localOnly = false;   // guarded by g_discoveryMu

std::mutex g_discoveryMu;
// Never reset once valid, so the local-only choice taken at the first start holds for the whole
// process.
std::shared_future<std::vector<DeviceInfo>> g_discovery;  // guarded by g_discoveryMu

std::string Trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return t.substr(i);
}

std::vector<DeviceInfo> Discover(bool localOnly) {
  Session session;
  std::vector<DeviceInfo> out;
  if (!session.Ok()) return out;
  std::lock_guard lock(LibraryLock());
  const SANE_Device** list = nullptr;
  if (sane_get_devices(&list, localOnly ? SANE_TRUE : SANE_FALSE) != SANE_STATUS_GOOD || !list) return out;
  for (const SANE_Device** d = list; *d; ++d) {
    // Entries with a null or empty name are skipped, since sane_open could not take them.
    if (!(*d)->name || !*(*d)->name) continue;
    DeviceInfo info;
    info.saneName = (*d)->name;
    info.vendor = Trimmed((*d)->vendor);
    info.model = Trimmed((*d)->model);
    info.type = Trimmed((*d)->type);
    out.push_back(std::move(info));
  }
  AssignNames(out);
  return out;
}

}  // namespace

std::mutex& LibraryLock() {
  static std::mutex mu;
  return mu;
}

Session::Session() {
  std::lock_guard lock(LibraryLock());
  if (g_users == 0) {
    SANE_Int version = 0;
    // Returning here leaves ok_ false and g_users unchanged, so the destructor does nothing.
    if (sane_init(&version, nullptr) != SANE_STATUS_GOOD) return;
  }
  ++g_users;
  ok_ = true;
}

Session::~Session() {
  if (!ok_) return;
  std::lock_guard lock(LibraryLock());
  if (--g_users == 0) sane_exit();
}

int SessionUsers() {
  std::lock_guard lock(LibraryLock());
  return g_users;
}

void AssignNames(std::vector<DeviceInfo>& devices) {
  std::set<std::string> used;
  for (DeviceInfo& d : devices) {
    std::string base = d.vendor;
    if (!d.model.empty()) base += (base.empty() ? "" : " ") + d.model;
    if (base.empty()) base = d.saneName;
    if (base.size() > kMaxDeviceName) base.resize(kMaxDeviceName);
    // The first of its kind keeps the plain name; the others get the lowest
    // free suffix, with the base cut so that the whole still fits.
    std::string name = base;
    // Three "Acme X" devices become "Acme X", "Acme X #2" and "Acme X #3". A base of 33 characters
    // is cut to 30 before " #2".
    for (int k = 2; used.count(name); ++k) {
      const std::string suffix = " #" + std::to_string(k);
      name = base.substr(0, std::min(base.size(), kMaxDeviceName - suffix.size())) + suffix;
    }
    used.insert(name);
    d.name = name;
  }
}

void SetLocalOnly(bool localOnly) {
  std::lock_guard lock(g_discoveryMu);
  g_localOnly = localOnly;
}

void StartDiscovery() {
  std::lock_guard lock(g_discoveryMu);
  // Later calls, including those after SetLocalOnly, never restart discovery.
  if (g_discovery.valid()) return;
  const char* env = std::getenv("QX_SANE_LOCAL_ONLY");
  const bool localOnly = g_localOnly || (env && std::strcmp(env, "1") == 0);
  g_discovery = std::async(std::launch::async, Discover, localOnly).share();
}

std::vector<DeviceInfo> Devices() {
  std::shared_future<std::vector<DeviceInfo>> f;
  StartDiscovery();
  {
    std::lock_guard lock(g_discoveryMu);
    // The future is copied under the lock and waited on outside it, so a long wait does not hold
    // g_discoveryMu.
    f = g_discovery;
  }
  return f.get();
}

bool FindDevice(const std::string& name, DeviceInfo& out) {
  for (const DeviceInfo& d : Devices())
    if (d.name == name) {
      out = d;
      return true;
    }
  return false;
}

}  // namespace qx::sane
