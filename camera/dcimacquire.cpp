// TQXDcimAcquire's source model: the list of DCIM sources, their lookup by
// name and the selection by device and folder ID. Sources are found through
// the portable-device service; with no service reachable the list is empty.
#include "camera/dcimacquire.h"

#include "acqbase/acquireowner.h"
#include "platform/strings.h"

TQXDcimAcquire::TQXDcimAcquire(qx::TQXComponent* Owner) : fOwner(Owner) {}

TQXDcimAcquire::~TQXDcimAcquire() = default;

bool TQXDcimAcquire::FindSources() {
  if (fSourcesInitialized) return true;
  fSources.clear();
  // No portable-device service answers the device enumeration: the list
  // stays empty and not current, so the next use tries again.
  return false;
}

int32_t TQXDcimAcquire::SourceCount() {
  FindSources();
  return static_cast<int32_t>(fSources.size());
}

TQXPortableDevicesSource TQXDcimAcquire::Sources(int32_t Index) {
  FindSources();
  if (Index < 0 || Index >= static_cast<int32_t>(fSources.size())) return {};
  return fSources[static_cast<size_t>(Index)];
}

int32_t TQXDcimAcquire::SelectedSource() {
  FindSources();
  const int32_t def = fSources.empty() ? -1 : 0;
  if (fSelectedDeviceID.empty()) return def;
  for (size_t i = 0; i < fSources.size(); ++i)
    if (qx::SameTextAscii(fSources[i].DeviceID, fSelectedDeviceID) &&
        qx::SameTextAscii(fSources[i].FolderID, fSelectedFolderID))
      return static_cast<int32_t>(i);
  return def;
}

void TQXDcimAcquire::SetSelectedSource(int32_t v) {
  if (IQXAcquireOwner* o = AcquireOwnerOf(fOwner)) o->AcquireApiSelected(qxaDCIM);
  FindSources();
  if (v < 0 || v >= static_cast<int32_t>(fSources.size())) return;
  fSelectedDeviceID = fSources[static_cast<size_t>(v)].DeviceID;
  fSelectedFolderID = fSources[static_cast<size_t>(v)].FolderID;
}

int32_t TQXDcimAcquire::SourceNameToIndex(const std::string& sName) {
  FindSources();
  if (sName.empty()) return -1;
  for (size_t i = 0; i < fSources.size(); ++i)
    if (qx::SameTextAscii(fSources[i].Name, sName) || qx::SameTextAscii(fSources[i].DeviceName, sName))
      return static_cast<int32_t>(i);
  // A drive designation: "E", "E:", "E:\..." finds the first source whose
  // name begins with "E:".
  if (sName.size() < 3 || sName.compare(1, 2, ":\\") == 0) {
    char letter = sName[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    const std::string key = std::string(1, letter) + ":";
    for (size_t i = 0; i < fSources.size(); ++i)
      if (fSources[i].Name.compare(0, key.size(), key) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

bool TQXDcimAcquire::Refresh() {
  fSourcesInitialized = false;
  return FindSources();
}

bool TQXDcimAcquire::AcquireEx(bool bMultiple, TQXBitmap* DestBitmap, TIOParams* DestIOParams,
                               const TQXMultiCallBack& OnGetImage, const std::string& sDestPath,
                               bool bDeleteFromSource, const TQXProgressEvent& OnProgress) {
  fAborting = false;
  // Without the portable-device service there is no source to copy from.
  const int32_t src = SelectedSource();
  if (src < 0 || src >= SourceCount()) return false;
  return false;
}
