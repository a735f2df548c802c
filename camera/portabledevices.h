// TQXPortableDevices: a flat, synchronous view of the portable devices
// (cameras, phones, memory cards) that the portable-device service offers:
// device enumeration, folder listings and searches, folder paths, object
// properties, and copying and deleting objects. Every operation that needs a
// device opens its own connection and closes it before returning.
//
// Device paths use '\' between steps ("Memory Card\DCIM\100QXCAM"); local
// file names use '/'. Text is UTF-8.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/streams.h"
#include "platform/com.h"

namespace qx::wpd {
// Declared only, so the header needs no interface definitions; the class uses these through
// pointers and qx::ComPtr alone.
struct IPortableDevice;
struct IPortableDeviceContent;
struct IPortableDeviceProperties;
}  // namespace qx::wpd

// The enumerator values are bit positions, not flags: QXWPDTypes turns one of them into its bit of
// a TQXWPDObjectTypes set.
enum TQXWPDObjectType : uint8_t { qxwFile = 0, qxwFolder = 1 };
// A set of TQXWPDObjectType: bit 0 files, bit 1 folders.
using TQXWPDObjectTypes = uint8_t;
// Shifts 1 by the enumerator value, so qxwFile gives 1 and qxwFolder gives 2; OR them to build a
// set, for example QXWPDTypes(qxwFile) | QXWPDTypes(qxwFolder) is 3.
constexpr TQXWPDObjectTypes QXWPDTypes(TQXWPDObjectType t) { return static_cast<TQXWPDObjectTypes>(1u << t); }
// Both bits set, the same value as OR-ing the two single-type sets.
constexpr TQXWPDObjectTypes qxwAllTypes = 3;

// Stored in one byte and used as TQXPortableDevice::DeviceType, whose default is
// WPD_DEVICE_TYPE_GENERIC.
enum TWPDDeviceTypes : uint8_t {
  WPD_DEVICE_TYPE_GENERIC,
  WPD_DEVICE_TYPE_CAMERA,
  WPD_DEVICE_TYPE_MEDIA_PLAYER,
  WPD_DEVICE_TYPE_PHONE,
  WPD_DEVICE_TYPE_VIDEO,
  WPD_DEVICE_TYPE_PERSONAL_INFORMATION_MANAGER,
  WPD_DEVICE_TYPE_AUDIO_RECORDER,
};

// _WPD_OBJECT_FORMAT_UNKNOWN comes last and is what QXWPDObjectFormatFromGuid gives for text it
// cannot match.
enum TWPDObjectFormat : uint8_t {
  _WPD_OBJECT_FORMAT_3GP, _WPD_OBJECT_FORMAT_AAC, _WPD_OBJECT_FORMAT_ABSTRACT_CONTACT,
  _WPD_OBJECT_FORMAT_ABSTRACT_CONTACT_GROUP, _WPD_OBJECT_FORMAT_ABSTRACT_MEDIA_CAST, _WPD_OBJECT_FORMAT_AIFF,
  _WPD_OBJECT_FORMAT_ALL, _WPD_OBJECT_FORMAT_ASF, _WPD_OBJECT_FORMAT_ASXPLAYLIST, _WPD_OBJECT_FORMAT_AUDIBLE,
  _WPD_OBJECT_FORMAT_AVI, _WPD_OBJECT_FORMAT_BMP, _WPD_OBJECT_FORMAT_CIFF, _WPD_OBJECT_FORMAT_DPOF,
  _WPD_OBJECT_FORMAT_EXECUTABLE, _WPD_OBJECT_FORMAT_EXIF, _WPD_OBJECT_FORMAT_FLAC, _WPD_OBJECT_FORMAT_FLASHPIX,
  _WPD_OBJECT_FORMAT_GIF, _WPD_OBJECT_FORMAT_HTML, _WPD_OBJECT_FORMAT_ICALENDAR, _WPD_OBJECT_FORMAT_ICON,
  _WPD_OBJECT_FORMAT_JFIF, _WPD_OBJECT_FORMAT_JP2, _WPD_OBJECT_FORMAT_JPX, _WPD_OBJECT_FORMAT_M3UPLAYLIST,
  _WPD_OBJECT_FORMAT_M4A, _WPD_OBJECT_FORMAT_MHT_COMPILED_HTML, _WPD_OBJECT_FORMAT_MICROSOFT_EXCEL,
  _WPD_OBJECT_FORMAT_MICROSOFT_POWERPOINT, _WPD_OBJECT_FORMAT_MICROSOFT_WFC, _WPD_OBJECT_FORMAT_MICROSOFT_WORD,
  _WPD_OBJECT_FORMAT_MP2, _WPD_OBJECT_FORMAT_MP3, _WPD_OBJECT_FORMAT_MP4, _WPD_OBJECT_FORMAT_MPEG,
  _WPD_OBJECT_FORMAT_MPLPLAYLIST, _WPD_OBJECT_FORMAT_NETWORK_ASSOCIATION, _WPD_OBJECT_FORMAT_OGG,
  _WPD_OBJECT_FORMAT_PCD, _WPD_OBJECT_FORMAT_PICT, _WPD_OBJECT_FORMAT_PLSPLAYLIST, _WPD_OBJECT_FORMAT_PNG,
  _WPD_OBJECT_FORMAT_PROPERTIES_ONLY, _WPD_OBJECT_FORMAT_SCRIPT, _WPD_OBJECT_FORMAT_TEXT, _WPD_OBJECT_FORMAT_TIFF,
  _WPD_OBJECT_FORMAT_TIFFEP, _WPD_OBJECT_FORMAT_TIFFIT, _WPD_OBJECT_FORMAT_UNSPECIFIED,
  _WPD_OBJECT_FORMAT_VCALENDAR1, _WPD_OBJECT_FORMAT_VCARD2, _WPD_OBJECT_FORMAT_VCARD3, _WPD_OBJECT_FORMAT_WAVE,
  _WPD_OBJECT_FORMAT_WINDOWSIMAGEFORMAT, _WPD_OBJECT_FORMAT_WMA, _WPD_OBJECT_FORMAT_WMV,
  _WPD_OBJECT_FORMAT_WPLPLAYLIST, _WPD_OBJECT_FORMAT_X509V3CERTIFICATE, _WPD_OBJECT_FORMAT_XML,
  _WPD_OBJECT_FORMAT_UNKNOWN,
};

// _WPD_CONTENT_TYPE_UNKNOWN comes last and is the fallback of QXWPDContentTypeFromGuid.
enum TWPDContentType : uint8_t {
  _WPD_CONTENT_TYPE_ALL, _WPD_CONTENT_TYPE_APPOINTMENT, _WPD_CONTENT_TYPE_AUDIO, _WPD_CONTENT_TYPE_AUDIO_ALBUM,
  _WPD_CONTENT_TYPE_CALENDAR, _WPD_CONTENT_TYPE_CERTIFICATE, _WPD_CONTENT_TYPE_CONTACT,
  _WPD_CONTENT_TYPE_CONTACT_GROUP, _WPD_CONTENT_TYPE_DOCUMENT, _WPD_CONTENT_TYPE_EMAIL,
  _WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT, _WPD_CONTENT_TYPE_GENERIC_FILE, _WPD_CONTENT_TYPE_GENERIC_MESSAGE,
  _WPD_CONTENT_TYPE_IMAGE, _WPD_CONTENT_TYPE_IMAGE_ALBUM, _WPD_CONTENT_TYPE_MEDIA_CAST, _WPD_CONTENT_TYPE_MEMO,
  _WPD_CONTENT_TYPE_MIXED_CONTENT_ALBUM, _WPD_CONTENT_TYPE_NETWORK_ASSOCIATION, _WPD_CONTENT_TYPE_PLAYLIST,
  _WPD_CONTENT_TYPE_PROGRAM, _WPD_CONTENT_TYPE_SECTION, _WPD_CONTENT_TYPE_TASK, _WPD_CONTENT_TYPE_TELEVISION,
  _WPD_CONTENT_TYPE_UNSPECIFIED, _WPD_CONTENT_TYPE_VIDEO, _WPD_CONTENT_TYPE_VIDEO_ALBUM,
  _WPD_CONTENT_TYPE_WIRELESS_PROFILE, _WPD_CONTENT_TYPE_FOLDER, _WPD_CONTENT_TYPE_UNKNOWN,
};

// Braced GUID text to the enumerations; anything unknown or unreadable gives
// the _UNKNOWN enumerator.
TWPDObjectFormat QXWPDObjectFormatFromGuid(const std::string& sGuid);
TWPDContentType QXWPDContentTypeFromGuid(const std::string& sGuid);

// One entry of the device list. Devices(Index) hands it out by value, so changing a returned copy
// does not touch the cached list.
struct TQXPortableDevice {
  std::string ID;
  std::string FriendlyName;
  std::string Description;
  std::string Manufacturer;
  TWPDDeviceTypes DeviceType = WPD_DEVICE_TYPE_GENERIC;
  bool IsDrive = false;
};

// One entry of the current listing, filled by navigation and the searches; Path follows the device
// form with '\' between steps.
struct TQXWPDObject {
  std::string ID;
  std::string FriendlyName;
  std::string Filename;
  std::string Path;
  TQXWPDObjectType ObjectType = qxwFile;
  bool IsHidden = false;
  bool IsSystem = false;
  // OLE automation dates count days from the OLE epoch as a double, with the fraction giving the
  // time of day, so 0.5 is noon of the epoch day.
  double DateCreated = 0;   // OLE automation dates
  double DateModified = 0;
  uint64_t SizeBytes = 0;
};

// The fuller record filled by GetObjectAdvancedProps; ObjectFormat and ContentType hold the
// enumerators from the GUID conversions above, which fall back to the _UNKNOWN values.
struct TQXWPDObjectAdvancedProps {
  std::string ObjectID;
  std::string ParentID;
  std::string FriendlyName;
  std::string Filename;
  std::string PersistentUniqueID;
  TWPDObjectFormat ObjectFormat = _WPD_OBJECT_FORMAT_3GP;
  TWPDContentType ContentType = _WPD_CONTENT_TYPE_ALL;
  bool IsHidden = false;
  bool IsSystem = false;
  double DateCreated = 0;
  double DateModified = 0;
  uint64_t SizeBytes = 0;
};

// Declared ahead so the log callback type below can take the sending object.
class TQXPortableDevices;
using TQXPortableDeviceLogEvent = std::function<void(TQXPortableDevices* Sender, const std::string& sMsg)>;

// Keeps a cached device list and the object list of the latest navigation or search, each reached
// by index; the active device and folder IDs record where that listing came from.
class TQXPortableDevices {
 public:
  TQXPortableDevices();
  // Virtual, so an instance can be destroyed through a base pointer.
  virtual ~TQXPortableDevices();
  // Copying is deleted because the cached lists sit behind unique_ptr members and the object
  // carries per-instance callback and error state.
  TQXPortableDevices(const TQXPortableDevices&) = delete;
  TQXPortableDevices& operator=(const TQXPortableDevices&) = delete;

  // --- properties
  const std::string& ActiveDeviceID() const { return fActiveDeviceID; }
  void SetActiveDeviceID(const std::string& v);
  const std::string& ActiveFolderID() const { return fActiveFolderID; }
  void SetActiveFolderID(const std::string& v);
  // Not const, unlike the plain getters above.
  int32_t DeviceCount();
  int32_t ObjectCount();
  const std::string& LastError() const { return fLastError; }
  const TQXPortableDeviceLogEvent& OnLog() const { return fOnLog; }
  void SetOnLog(TQXPortableDeviceLogEvent v) { fOnLog = std::move(v); }
  // False for an empty active folder ID and for the literal ID "DEVICE"; any other ID, for example
  // a folder under a storage, gives true.
  bool CanNavigateToParent() const { return !fActiveFolderID.empty() && fActiveFolderID != "DEVICE"; }
  bool Sorted() const { return fSorted; }
  // Sorting is on by default, see fSorted.
  void SetSorted(bool v) { fSorted = v; }
  bool HideEmptyDevices() const { return fHideEmptyDevices; }
  // Off by default, see fHideEmptyDevices; the private DeviceHasObjects is the check that goes
  // with it.
  void SetHideEmptyDevices(bool v) { fHideEmptyDevices = v; }
  TQXPortableDevice Devices(int32_t Index);
  TQXWPDObject Objects(int32_t Index);

  // --- devices, listings, paths, properties
  bool RefreshDevices();
  int32_t DeviceIDToIndex(const std::string& sDeviceID);
  // GetTypes takes a set built with QXWPDTypes or qxwAllTypes; the shorter overload leaves out the
  // device ID.
  bool NavigateToFolderID(const std::string& sDeviceID, const std::string& sFolderID, bool bIncludeSubFolders,
                          TQXWPDObjectTypes GetTypes);
  bool NavigateToFolderID(const std::string& sFolderID, bool bIncludeSubFolders, TQXWPDObjectTypes GetTypes);
  bool NavigateToFolderPath(const std::string& sDeviceID, const std::string& sPath, bool bIncludeSubFolders,
                            TQXWPDObjectTypes GetTypes);
  bool NavigateToFolderPath(const std::string& sPath, bool bIncludeSubFolders, TQXWPDObjectTypes GetTypes);
  bool NavigateToParent();
  // The iMaxDepth argument is passed on to ListInto, whose ListFolder compares it with the
  // recursion depth iDepth.
  bool FindFilesOfType(const std::string& sDeviceID, const std::string& sFolderID, const std::string& sFileExtensions,
                       int32_t iMaxDepth);
  bool FindFilesOfType(const std::string& sFolderID, const std::string& sFileExtensions, int32_t iMaxDepth);
  bool FindFilesByName(const std::string& sDeviceID, const std::string& sFolderID, const std::string& sSearchText,
                       TQXWPDObjectTypes GetTypes, int32_t iMaxDepth);
  bool FindFilesByName(const std::string& sFolderID, const std::string& sSearchText, TQXWPDObjectTypes GetTypes,
                       int32_t iMaxDepth);
  // Returns a signed index into the current object list.
  int32_t ObjectIDToIndex(const std::string& sObjectID);
  bool ObjectIsFolder(const std::string& sObjectID);
  bool ObjectIsFolder(int32_t Index);
  bool GetObjectAdvancedProps(const std::string& sDeviceID, const std::string& sObjectID,
                              TQXWPDObjectAdvancedProps& DestProps);
  bool GetObjectAdvancedProps(const std::string& sObjectID, TQXWPDObjectAdvancedProps& DestProps);
  bool GetObjectAdvancedProps(int32_t Index, TQXWPDObjectAdvancedProps& DestProps);
  std::string LookupDeviceFriendlyName(const std::string& sDeviceID);
  std::string LookupDeviceID(const std::string& FriendlyName);
  std::string LookupObjectFriendlyName(const std::string& sDeviceID, const std::string& sObjectID);
  std::string LookupObjectFriendlyName(const std::string& sObjectID);
  std::string PathToFolderID(const std::string& sDeviceID, const std::string& sPath);
  std::string PathToFolderID(const std::string& sPath);

  // --- transfers
  bool CopyFileFromDevice(const std::string& sDeviceID, const std::string& sObjectID, const std::string& sDestFilename,
                          bool Thumbnail, bool MoveFile);
  bool CopyFileFromDevice(int32_t Index, const std::string& sDestFilename, bool Thumbnail, bool MoveFile);
  // The batch form returns a count rather than a bool, and puts each file under sDestFolder.
  int32_t CopyFileFromDevice(const std::vector<std::string>& Indexes, const std::string& sDestFolder, bool Thumbnail,
                             bool MoveFile);
  bool CopyStreamFromDevice(const std::string& sDeviceID, const std::string& sObjectID, TQXStream* DestStream,
                            bool Thumbnail);
  bool CopyStreamFromDevice(int32_t Index, TQXStream* DestStream, bool Thumbnail);
  bool Cancel();
  bool CopyFileToDevice(const std::string& sDeviceID, const std::string& sFolderID, const std::string& sSourceFilename,
                        bool MoveFile);
  // The batch upload also returns a count instead of a bool.
  int32_t CopyFileToDevice(const std::string& sDeviceID, const std::string& sFolderID,
                           const std::vector<std::string>& SourceFilenames, bool MoveFile);
  int32_t DeleteFromDevice(const std::string& sDeviceID, const std::string& sObjectID, bool bDeleteSubObjects);
  // The overloads that take sResultText hand back a text result next to the returned count; all of
  // them share the private DeleteObjects.
  int32_t DeleteFromDevice(const std::string& sDeviceID, const std::string& sObjectID, bool bDeleteSubObjects,
                           std::string& sResultText);
  int32_t DeleteFromDevice(const std::string& sDeviceID, const std::vector<std::string>& ssObjectIDs,
                           bool bDeleteSubObjects);
  int32_t DeleteFromDevice(const std::string& sDeviceID, const std::vector<std::string>& ssObjectIDs,
                           bool bDeleteSubObjects, std::string& sResultText);
  int32_t DeleteFromDevice(const std::vector<std::string>& Indexes, bool bDeleteSubObjects);

  // Name filters of the searches (public for their own tests).
  static bool ExtensionInList(const std::string& sFilename, const std::string& sList);
  // Takes the pattern first and the name second.
  static bool NameMatches(const std::string& sPattern, const std::string& sName);
  // The local file name for a device-supplied file name: its last path step,
  // or empty when that cannot name a file in a local folder.
  static std::string LocalFileName(const std::string& sFilename);

 private:
  // Defined out of line; OpenDevice hands each one out in a unique_ptr, so the connection ends
  // when the owning operation's pointer goes out of scope.
  class TConnection;
  void Log(const std::string& sMsg);
  // Paired with fDevicesInitialized; EnsureObjects below is paired with fObjectsInitialized.
  void EnsureDevices();
  void EnsureObjects();
  // Opens a connection; null on failure (logged, LastError set as due).
  std::unique_ptr<TConnection> OpenDevice(const std::string& sDeviceID);
  // The connection's content; null on failure (logged, LastError set).
  qx::ComPtr<qx::wpd::IPortableDeviceContent> ContentOf(TConnection& Connection);
  // Takes the raw interface pointer, so the caller keeps ownership of the content object for the
  // call.
  std::string RootFolderID(qx::wpd::IPortableDeviceContent* Content);
  TQXPortableDevice ReadDevice(const std::string& sDeviceID);
  bool DeviceHasObjects(const std::string& sDeviceID);
  TQXWPDObject ReadObject(qx::wpd::IPortableDeviceProperties* Props, const std::string& sObjectID);
  // Recursive: iDepth is the current level checked against iMaxDepth, sParentPath builds each
  // object's Path, and Ancestors is shared by reference down the whole walk.
  bool ListFolder(qx::wpd::IPortableDeviceContent* Content, const std::string& sFolderID,
                  const std::string& sExtensions, const std::string& sPattern, TQXWPDObjectTypes GetTypes,
                  int32_t iMaxDepth, int32_t iDepth, const std::string& sParentPath,
                  std::vector<std::string>& Ancestors);
  // Walks down from sParentID looking for sTarget, carrying the path so far in sPrefix and the
  // level in iDepth; the ID found goes to sFoundID.
  bool ResolveFolderPath(qx::wpd::IPortableDeviceContent* Content, const std::string& sParentID,
                         const std::string& sTarget, const std::string& sPrefix, std::string& sFoundID, int iDepth);
  // The listing routine shared by navigation and the searches.
  bool ListInto(const std::string& sDeviceID, const std::string& sFolderID, const std::string& sExtensions,
                const std::string& sPattern, TQXWPDObjectTypes GetTypes, int32_t iMaxDepth, bool bSearch);
  void SortObjects();
  // The bSingle flag tells the single-object calls apart from the batch ones that all end up here.
  int32_t DeleteObjects(const std::string& sDeviceID, const std::vector<std::string>& ObjectIDs, bool bSingle,
                        bool bDeleteSubObjects, std::string& sResultText);
  // The object's WPD_OBJECT_SIZE, or -1 when the device does not say.
  int64_t ObjectSize(qx::wpd::IPortableDeviceContent* Content, const std::string& sObjectID);

  // Held in a unique_ptr and returned by value from Devices.
  std::unique_ptr<std::vector<TQXPortableDevice>> fDevices;
  // The listing behind ObjectCount, Objects and ObjectIDToIndex.
  std::unique_ptr<std::vector<TQXWPDObject>> fObjects;
  bool fDevicesInitialized = false;
  bool fObjectsInitialized = false;
  // True by default, so SortObjects applies unless SetSorted(false) is called.
  bool fSorted = true;
  TQXPortableDeviceLogEvent fOnLog;
  // Read through LastError(); the private OpenDevice and ContentOf set it when they fail.
  std::string fLastError;
  std::string fActiveDeviceID;
  std::string fActiveFolderID;
  // False by default.
  bool fHideEmptyDevices = false;
};
