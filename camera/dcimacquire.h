// TQXDcimAcquire: DCIM folders of cameras, phones and memory cards as
// acquisition sources. Every source is the DCIM folder of one storage of a
// portable device, found and read through TQXPortableDevices.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "acqbase/acquiretypes.h"
#include "camera/portabledevices.h"
#include "platform/component.h"

// One DCIM source (copied out to callers).
struct TQXPortableDevicesSource {
  std::string Name;        // display name
  std::string Path;        // storage name "\DCIM\" on its device
  std::string DeviceID;    // device ID of the portable device
  std::string DeviceName;  // friendly name of the device
  std::string FolderID;    // object ID of the DCIM folder
  bool IsDrive = false;    // the device is a generic storage (a drive)
  friend bool operator==(const TQXPortableDevicesSource&, const TQXPortableDevicesSource&) = default;
};

class TQXDcimAcquire {
 public:
  explicit TQXDcimAcquire(qx::TQXComponent* Owner);
  ~TQXDcimAcquire();
  TQXDcimAcquire(const TQXDcimAcquire&) = delete;
  TQXDcimAcquire& operator=(const TQXDcimAcquire&) = delete;

  qx::TQXComponent* Owner() const { return fOwner; }

  // File extensions to acquire ("*.jpg;*.png"); empty means the default list.
  const std::string& AcquireFormats() const { return fAcquireFormats; }
  void SetAcquireFormats(const std::string& v) { fAcquireFormats = v; }
  bool Aborting() const { return fAborting.load(); }
  void SetAborting(bool v) { fAborting.store(v); }
  const TQXPortableDeviceLogEvent& OnLog() const { return fOnLog; }
  void SetOnLog(TQXPortableDeviceLogEvent v);

  // Index of the selected source: the default is 0 with sources, -1 without.
  int32_t SelectedSource();
  // Makes DCIM the owner's selected API, then selects source v when it is a
  // valid index (an invalid index changes nothing else).
  void SetSelectedSource(int32_t v);
  int32_t SourceCount();
  // Source Index; an all-empty record outside the list.
  TQXPortableDevicesSource Sources(int32_t Index);
  // Matches Name, then DeviceName (ASCII case ignored), then a drive letter.
  int32_t SourceNameToIndex(const std::string& sName);
  // Finds the sources again; the selection is kept (matched by IDs).
  bool Refresh();

  // Single acquisition: the first file that decodes, into DestBitmap.
  bool Acquire(TQXBitmap* DestBitmap, TIOParams* DestIOParams);
  // Multiple acquisition: every file through OnGetImage.
  bool Acquire(const TQXMultiCallBack& OnGetImage, const TQXProgressEvent& OnProgress);
  // Copies every listed file into the folder sDestPath (never over an
  // existing file), deleting each from the device after its copy when
  // bDeleteFromSource is set.
  bool CopyImages(const std::string& sDestPath, const TQXProgressEvent& OnProgress, bool bDeleteFromSource);

  // Acquires the image files of the selected source: one into DestBitmap
  // (attributes into DestIOParams) or, with bMultiple, each through
  // OnGetImage; with sDestPath each file is also copied there. True when at
  // least one file was acquired.
  bool AcquireEx(bool bMultiple, TQXBitmap* DestBitmap, TIOParams* DestIOParams,
                 const TQXMultiCallBack& OnGetImage, const std::string& sDestPath,
                 bool bDeleteFromSource, const TQXProgressEvent& OnProgress);

  // The default format list: the readable image formats and the videos.
  static std::string DefaultAcquireFormats();

 private:
  // Fills the source list when it is not current.
  bool FindSources();
  TQXPortableDevices& Devices();
  // One file: decoded into Bitmap (when there is one; bOwnBitmap: ours,
  // emptied once handed on) and/or copied into sDestFolder.
  bool AcquireFile(TQXBitmap* Bitmap, bool bOwnBitmap, TIOParams* DestIOParams, const TQXMultiCallBack& OnGetImage,
                   const std::string& sDestFolder, bool bDeleteFromSource, const TQXWPDObject& File);
  void Log(const std::string& sMsg);

  qx::TQXComponent* fOwner;
  std::string fAcquireFormats;
  // Set by the owning IO object's abort request, which may come from
  // another thread than the acquisition's.
  std::atomic<bool> fAborting{false};
  std::string fSelectedDeviceID;
  std::string fSelectedFolderID;
  bool fSourcesInitialized = false;
  std::vector<TQXPortableDevicesSource> fSources;
  TQXPortableDeviceLogEvent fOnLog;
  std::unique_ptr<TQXPortableDevices> fPortableDevices;
};
