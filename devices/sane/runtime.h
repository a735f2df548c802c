// The process's one SANE session and its device discovery.
//
// sane_init and sane_exit are called once per process however many users
// there are (the DSM, the WIA service, a test): each user holds a Session,
// and the last one released ends the session. Discovery asks the backends
// for their devices once per process and keeps the answer; it may be slow
// (network backends), so it can be started early on a worker thread and
// waited for only when the list is needed.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sane/sane.h>

namespace qx::sane {

// Longest device name: a TWAIN product name holds 33 characters.
constexpr size_t kMaxDeviceName = 33;

// One reference to the process's SANE session.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Whether sane_init succeeded.
  bool Ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// How many Sessions are held now (0 when SANE is not initialised).
int SessionUsers();

// Every call into libsane that is not tied to one open device (init, exit,
// discovery, open, close) runs under this lock: libsane's dll layer keeps
// process-wide state.
std::mutex& LibraryLock();

struct DeviceInfo {
  std::string saneName;  // what sane_open takes ("test:0")
  std::string vendor;
  std::string model;
  std::string type;      // "flatbed scanner", "virtual device"...
  // Vendor and model within kMaxDeviceName characters; alike devices get a
  // suffix (" #2", " #3"...) so that every name is unique.
  std::string name;
};

// Builds the unique names of a discovered list (vendor and model filled in).
void AssignNames(std::vector<DeviceInfo>& devices);

// Limits discovery to local devices (sane_get_devices' local_only). Read
// when discovery runs; the environment variable QX_SANE_LOCAL_ONLY=1 sets
// it as well.
void SetLocalOnly(bool localOnly);

// Starts discovery on a worker thread unless it has run or is running.
void StartDiscovery();
// The discovered devices; runs discovery on the calling thread, or waits for
// the worker, when it has not finished yet.
std::vector<DeviceInfo> Devices();
// Finds a discovered device by its unique name.
bool FindDevice(const std::string& name, DeviceInfo& out);

}  // namespace qx::sane
