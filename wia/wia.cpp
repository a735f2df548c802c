// TQXWia without a WIA device manager: no device is listed, connections fail
// and nothing is raised. The device list, the connection bookkeeping and the
// name lookups work on whatever the manager enumerates.
#include "wia/wia.h"

#include "platform/strings.h"

TQXWia::TQXWia(qx::TQXComponent* Owner) : fOwner(Owner) {
  // The device manager comes from the WIA service; none is reachable here,
  // so fServiceAvailable stays false.
}

TQXWia::~TQXWia() = default;

void TQXWia::EnumerateDevices() {
  if (!fServiceAvailable) return;
}

void TQXWia::EnsureConnection() {
  if (!fRoot) Connect(0, false);
}

int32_t TQXWia::DevicesInfoCount() {
  EnsureConnection();
  if (fDevicesInfo.empty()) EnumerateDevices();
  return static_cast<int32_t>(fDevicesInfo.size());
}

const TQXWiaDeviceInfo* TQXWia::DevicesInfo(int32_t Index) {
  if (fDevicesInfo.empty()) EnumerateDevices();
  if (Index < 0 || Index >= static_cast<int32_t>(fDevicesInfo.size())) return nullptr;
  return &fDevicesInfo[static_cast<size_t>(Index)];
}

void TQXWia::Refresh() {
  fDevicesInfo.clear();
  DevicesInfoCount();
}

bool TQXWia::Connect(int32_t Index, bool SelectApi) {
  if (!fServiceAvailable) return false;
  fRoot.reset();
  fCurrentIndex = Index;
  const TQXWiaDeviceInfo* info = DevicesInfo(Index);
  if (!info) return false;
  // Creating the device needs the manager; there is none to ask.
  return false;
}

bool TQXWia::ConnectTo(int32_t Idx) { return Connect(Idx, true); }

bool TQXWia::ConnectTo(const std::string& sName) {
  if (sName.empty()) return false;
  const int32_t n = DevicesInfoCount();
  for (int32_t i = 0; i < n; ++i) {
    const TQXWiaDeviceInfo* info = DevicesInfo(i);
    if (info && qx::SameTextAscii(info->Name, sName)) return Connect(i, true);
  }
  return false;
}

bool TQXWia::ConnectToUsingDialog() {
  // The selection dialog belongs to the WIA service.
  return false;
}

int32_t TQXWia::SourceNameToIndex(const std::string& sName) {
  const int32_t n = DevicesInfoCount();
  for (int32_t i = 0; i < n; ++i) {
    const TQXWiaDeviceInfo* info = DevicesInfo(i);
    if (info && qx::SameTextAscii(info->Name, sName)) return i;
  }
  return -1;
}

// Properties live on the device's items; without a connected device there is
// nothing to read or write.
qx::Variant TQXWia::GetDeviceProperty(uint32_t PropId) {
  EnsureConnection();
  return GetItemProperty(PropId, fRoot.get());
}

bool TQXWia::SetDeviceProperty(uint32_t PropId, int32_t val) {
  EnsureConnection();
  return SetItemProperty(PropId, val, fRoot.get());
}

qx::Variant TQXWia::GetItemProperty(uint32_t PropId, TQXWiaItem* item) {
  EnsureConnection();
  return {};
}

bool TQXWia::SetItemProperty(uint32_t PropId, int32_t val, TQXWiaItem* item) {
  EnsureConnection();
  return false;
}

bool TQXWia::ShowAcquireDialog(bool SystemDialog) {
  // The acquisition dialog belongs to the WIA service.
  EnsureConnection();
  return false;
}

bool TQXWia::Transfer(TQXWiaItem* item, bool MultiPage) {
  EnsureConnection();
  return false;
}
