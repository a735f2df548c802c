// TQXDcimAcquire: the list of DCIM sources, their lookup by name, the
// selection by device and folder ID, and the acquisition of the image files
// of the selected DCIM folder (decoded, copied into a folder, or both).
//
// Pictures are kept safe: a file is deleted from the device only after its
// copy is complete and verified, a copy never replaces an existing file, and
// a file that cannot be read or decoded is left out instead of being handed
// on as a stale or half-decoded image.
#include "camera/dcimacquire.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "acqbase/acquireowner.h"
#include "camera/streams.h"
#include "imaging/exception.h"
#include "imaging/imagefile.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "platform/ui.h"

namespace {

const char kVideoFormats[] = "*.AVI;*.MPE;*.MPG;*.MPEG;*.WMV";

void ErrorBox(const std::string& text) {
  qx::Ui().MessageDlg(text, qx::mtError, qx::MsgDlgButtons({qx::mbOK}), 0, -1, -1);
}

// i * 100 / count, rounded half away from zero.
int Percent(size_t i, size_t count) {
  return static_cast<int>((static_cast<uint64_t>(i) * 200 + count) / (2 * static_cast<uint64_t>(count)));
}

bool PathTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// sName, or for n >= 2 "stem (n).ext".
std::string Candidate(const std::string& sName, int n) {
  if (n < 2) return sName;
  size_t dot = sName.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = sName.size();
  return sName.substr(0, dot) + " (" + std::to_string(n) + ")" + sName.substr(dot);
}

// Gives the complete file sTemp the name sName in sFolder (ending in '/'),
// or the first free "stem (n).ext" when that is taken; an existing file is
// never replaced. The full name taken, or empty.
std::string PlaceWithoutReplacing(const std::string& sTemp, const std::string& sFolder, const std::string& sName) {
  for (int n = 1; n < 100000; ++n) {
    const std::string target = sFolder + Candidate(sName, n);
    if (::renameat2(AT_FDCWD, sTemp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return "";
    // A file system that cannot refuse to replace: look first.
    if (PathTaken(target)) continue;
    return ::rename(sTemp.c_str(), target.c_str()) == 0 ? target : "";
  }
  return "";
}

}  // namespace

TQXDcimAcquire::TQXDcimAcquire(qx::TQXComponent* Owner) : fOwner(Owner) {}

TQXDcimAcquire::~TQXDcimAcquire() = default;

void TQXDcimAcquire::SetOnLog(TQXPortableDeviceLogEvent v) {
  fOnLog = std::move(v);
  if (fPortableDevices) fPortableDevices->SetOnLog(fOnLog);
}

TQXPortableDevices& TQXDcimAcquire::Devices() {
  if (!fPortableDevices) {
    fPortableDevices = std::make_unique<TQXPortableDevices>();
    fPortableDevices->SetOnLog(fOnLog);
  }
  return *fPortableDevices;
}

void TQXDcimAcquire::Log(const std::string& sMsg) {
  if (fOnLog) fOnLog(fPortableDevices.get(), sMsg);
}

bool TQXDcimAcquire::FindSources() {
  if (fSourcesInitialized) return true;
  try {
    TQXPortableDevices& pd = Devices();
    fSources.clear();
    if (!pd.RefreshDevices()) return false;
    const int32_t deviceCount = pd.DeviceCount();
    for (int32_t d = 0; d < deviceCount; ++d) {
      const TQXPortableDevice device = pd.Devices(d);
      // The device's root folders are its storages, sorted by name.
      if (!pd.NavigateToFolderID(device.ID, "", false, QXWPDTypes(qxwFolder))) continue;
      std::vector<std::string> storages;
      for (int32_t i = 0; i < pd.ObjectCount(); ++i) storages.push_back(pd.Objects(i).FriendlyName);
      for (const std::string& storage : storages) {
        const std::string path = storage + "\\DCIM\\";
        const std::string folderID = pd.PathToFolderID(device.ID, path);
        if (folderID.empty()) continue;
        TQXPortableDevicesSource src;
        src.Name = storages.size() < 2 ? device.FriendlyName : device.FriendlyName + " " + storage;
        src.Path = path;
        src.DeviceID = device.ID;
        src.DeviceName = device.FriendlyName;
        src.FolderID = folderID;
        src.IsDrive = device.IsDrive;
        fSources.push_back(std::move(src));
      }
    }
    fSourcesInitialized = true;
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Finding the DCIM sources failed: ") + e.what());
    return false;
  } catch (...) {
    return false;
  }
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

std::string TQXDcimAcquire::DefaultAcquireFormats() {
  std::string list;
  for (const std::string& ext : QXReadableFileExtensions()) {
    if (!list.empty()) list += ';';
    list += "*." + ext;
  }
  return list + ";" + kVideoFormats;
}

bool TQXDcimAcquire::Acquire(TQXBitmap* DestBitmap, TIOParams* DestIOParams) {
  return AcquireEx(false, DestBitmap, DestIOParams, nullptr, "", false, nullptr);
}

bool TQXDcimAcquire::Acquire(const TQXMultiCallBack& OnGetImage, const TQXProgressEvent& OnProgress) {
  return AcquireEx(true, nullptr, nullptr, OnGetImage, "", false, OnProgress);
}

bool TQXDcimAcquire::CopyImages(const std::string& sDestPath, const TQXProgressEvent& OnProgress,
                                bool bDeleteFromSource) {
  // Nobody sees a decoded picture here: the files are only copied.
  return AcquireEx(true, nullptr, nullptr, nullptr, sDestPath, bDeleteFromSource, OnProgress);
}

bool TQXDcimAcquire::AcquireEx(bool bMultiple, TQXBitmap* DestBitmap, TIOParams* DestIOParams,
                               const TQXMultiCallBack& OnGetImage, const std::string& sDestPath,
                               bool bDeleteFromSource, const TQXProgressEvent& OnProgress) {
  if (!FindSources()) return false;
  std::unique_ptr<TQXBitmap> internal;
  TQXBitmap* bitmap = DestBitmap;
  if (!bitmap && OnGetImage) {
    // Lent to the callback, which may take its pixels instead of copying.
    internal = std::make_unique<TQXBitmap>();
    internal->SetDisposable(true);
    bitmap = internal.get();
  }
  fAborting = false;
  bool result = false;
  try {
    if (fSelectedDeviceID.empty() && !fSources.empty()) {
      fSelectedDeviceID = fSources[0].DeviceID;
      fSelectedFolderID = fSources[0].FolderID;
    }
    if (fSelectedDeviceID.empty()) throw EQXException("No device available");
    const bool report = bMultiple && OnProgress;
    if (report) OnProgress(this, 0);

    TQXPortableDevices& pd = Devices();
    const std::string formats = fAcquireFormats.empty() ? DefaultAcquireFormats() : fAcquireFormats;
    if (!pd.FindFilesOfType(fSelectedDeviceID, fSelectedFolderID, formats, -1))
      throw EQXException("Cannot access device");
    std::vector<TQXWPDObject> files;
    const int32_t count = pd.ObjectCount();
    files.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) files.push_back(pd.Objects(i));
    if (files.empty()) {
      ErrorBox("No images were found on the specified device.");
      return false;
    }

    std::string destFolder = sDestPath;
    if (!destFolder.empty() && destFolder.back() != '/') destFolder += '/';
    for (size_t i = 0; i < files.size(); ++i) {
      if (report) OnProgress(this, Percent(i, files.size()));
      if (AcquireFile(bitmap, internal != nullptr, DestIOParams, OnGetImage, destFolder, bDeleteFromSource, files[i])) result = true;
      if ((result && !bMultiple) || fAborting) break;
    }
  } catch (const std::exception& e) {
    ErrorBox(std::string("Error encountered retrieving your images: ") + e.what());
    result = false;
  }
  return result;
}

bool TQXDcimAcquire::AcquireFile(TQXBitmap* Bitmap, bool bOwnBitmap, TIOParams* DestIOParams,
                                 const TQXMultiCallBack& OnGetImage, const std::string& sDestFolder,
                                 bool bDeleteFromSource, const TQXWPDObject& File) {
  TQXPortableDevices& pd = Devices();
  bool result = false;
  if (Bitmap) {
    TIOParams params;
    bool decoded = false;
    {
      // The file's bytes live only until the picture is decoded.
      TQXMemoryStream stream;
      // The size the listing gave, within reason: the copy checks it anyway.
      if (File.SizeBytes <= (uint64_t{1} << 30)) stream.Reserve(static_cast<int64_t>(File.SizeBytes));
      if (!pd.CopyStreamFromDevice(fSelectedDeviceID, File.ID, &stream, false))
        Log("Cannot read " + File.Filename + ": " + pd.LastError());
      else if (!QXLoadImageBuffer(stream.Data().data(), stream.Data().size(), *Bitmap, params))
        Log("Cannot decode " + File.Filename);
      else
        decoded = true;
    }
    if (decoded) {
      result = true;
      params.FileName = File.Filename;
      if (DestIOParams) DestIOParams->Assign(params);
      if (OnGetImage) {
        TIOParams* handed = nullptr;
        OnGetImage(Bitmap, handed, params.DpiX, params.DpiY);
        if (handed) handed->Assign(params);
        // Our own bitmap is not needed once the picture is handed on: the
        // next one is decoded without this one beside it.
        if (bOwnBitmap) Bitmap->Free();
      }
    }
  }
  if (!sDestFolder.empty()) {
    const std::string name = TQXPortableDevices::LocalFileName(File.Filename);
    const std::string wanted = sDestFolder + (name.empty() ? File.Filename : name);
    // The copy is complete and verified under a name of its own before it
    // takes a free one; a failed copy leaves nothing behind and the picture
    // on the device.
    const std::string temp = name.empty() ? std::string() : qx::CreateTempFile(sDestFolder, ".qxdcim-");
    if (temp.empty()) throw EQXException("Unable to copy to: " + wanted);
    bool copied = false;
    try {
      copied = pd.CopyFileFromDevice(fSelectedDeviceID, File.ID, temp, false, false);
    } catch (...) {
      qx::DeleteFile(temp);
      throw;
    }
    const std::string placed = copied ? PlaceWithoutReplacing(temp, sDestFolder, name) : std::string();
    if (placed.empty()) {
      qx::DeleteFile(temp);
      throw EQXException("Unable to copy to: " + wanted);
    }
    if (bDeleteFromSource && pd.DeleteFromDevice(fSelectedDeviceID, File.ID, true) < 0)
      Log("Cannot delete " + File.Filename + " from the device: " + pd.LastError());
    result = true;
  }
  return result;
}
