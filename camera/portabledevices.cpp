/*
 * Wraps the portable-device COM API behind two cached lists: the attached devices, and the objects
 * of one folder, listed one level deep, to a bounded depth or as a whole subtree, filtered by
 * type, extension list or name pattern. Every operation opens its own connection through
 * OpenDevice and releases it before returning. The active device and folder IDs are shared state:
 * ListInto, PathToFolderID, NavigateToFolderPath and LookupObjectFriendlyName set them, and
 * ObjectCount and Objects list the active folder again when the object list is stale. Most
 * failures are logged through OnLog and described in fLastError instead of being thrown, but a
 * failed CreateComObject throws EQXException, which only RefreshDevices catches.
 */
#include "camera/portabledevices.h"
#include "camera/wpdconnection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cwctype>

#include "imaging/exception.h"
#include "platform/com.h"
#include "platform/strings.h"
#include "platform/system.h"
#include "protocol/wpd.h"

namespace wpd = qx::wpd;
using qx::ComPtr;
using qx::HRESULT;

namespace {

// Client name sent to the driver when a device is opened.
const std::string kClientName = "WPDClient";
// Object ID of the device itself: used to read device properties, and used as the root when no
// root can be enumerated.
const std::string kDeviceObjectID = "DEVICE";
// Searches that find this many objects or more are left in enumeration order.
constexpr size_t kSortLimit = 5000;

// COM is initialised for the thread that loads the library.
struct OleModuleInit {
  // COM stays initialised for as long as this static object lives, and is uninitialised when the
  // object is destroyed.
  OleModuleInit() { qx::OleInitialize(); }
  ~OleModuleInit() { qx::OleUninitialize(); }
} gOleModuleInit;

// Gives the HRESULT as a signed decimal, so failure codes show as negative numbers in logs and
// error texts.
std::string Hr(HRESULT hr) { return std::to_string(static_cast<int32_t>(hr)); }

// Strips every byte at or below the space (control characters included) from both ends. The
// unsigned cast keeps the bytes of UTF-8 sequences, which are above 0x7F, from ever being
// stripped.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Takes over a CoTaskMem string.
std::string TakeString(char* s) {
  // A null pointer yields an empty string. The pointer is freed in either case, so the caller must
  // not free it again.
  std::string out = s ? s : "";
  qx::CoTaskMemFree(s);
  return out;
}

bool GetString(wpd::IPortableDeviceValues* v, const wpd::PROPERTYKEY& key, std::string& out) {
  // out is overwritten even when the call fails, so callers that keep an earlier value test the
  // result first, as ReadDevice does.
  char* s = nullptr;
  HRESULT hr = v->GetStringValue(key, &s);
  out = TakeString(s);
  return qx::SUCCEEDED(hr);
}

// Creates a COM object; a failure raises EQXException, as the platform's
// object creation does.
template <class T>
ComPtr<T> CreateComObject(const qx::CLSID& clsid, const qx::IID& iid) {
  T* p = nullptr;
  HRESULT hr = qx::CoCreateInstance(clsid, nullptr, qx::CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&p));
  // A success code that comes with a null pointer also counts as failure.
  if (qx::FAILED(hr) || !p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Unable to create the object of class %s (%" PRId32 ")",
                  qx::GuidToString(clsid).c_str(), hr);
    throw EQXException(buf);
  }
  // Attach takes over the reference that CoCreateInstance returned, without adding one.
  return ComPtr<T>::Attach(p);
}

// UTF-8 to code points and back, for the locale-aware upper-casing of names.
std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces: 0 for ASCII, 1 for 110xxxxx,
    // 2 for 1110xxxx, 3 for 11110xxx. A stray continuation byte, or a byte from 0xF8 up, gives -1.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // A lead byte whose continuation bytes would run past the end becomes U+FFFD. For ASCII the
    // added 1 keeps this test from ever firing.
    if (n < 0 || i + n >= s.size() + (n == 0 ? 1 : 0)) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte, with mask 0x1F, 0x0F or 0x07 for n = 1, 2 or 3.
    // Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = n == 0 ? c : c & (0x3F >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A bad continuation byte replaces only the lead byte. Decoding resumes at the next byte, so
    // the bad byte is read again as a possible lead.
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<size_t>(n) + 1;
  }
  return out;
}

std::string Encode(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) {
    // Inverse of Decode, by length class. Example: 0xE9 falls in the two-byte class and yields C3
    // A9.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string WideUpper(const std::string& s) {
  std::u32string u = Decode(s);
  // towupper follows the current C locale, so the result can differ between locales, and the byte
  // length of the UTF-8 result can differ from that of the input.
  for (char32_t& c : u) c = static_cast<char32_t>(std::towupper(static_cast<wint_t>(c)));
  return Encode(u);
}

// Lowers only ASCII letters, and bytes of UTF-8 sequences pass through unchanged.
std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Position i holds the GUID of value i of TWPDObjectFormat. The static_assert checks only the
// count, so an entry must sit at the same position as its enum value.
const qx::GUID* const kFormatGuids[] = {
    &wpd::WPD_OBJECT_FORMAT_3GP, &wpd::WPD_OBJECT_FORMAT_AAC, &wpd::WPD_OBJECT_FORMAT_ABSTRACT_CONTACT,
    &wpd::WPD_OBJECT_FORMAT_ABSTRACT_CONTACT_GROUP, &wpd::WPD_OBJECT_FORMAT_ABSTRACT_MEDIA_CAST,
    &wpd::WPD_OBJECT_FORMAT_AIFF, &wpd::WPD_OBJECT_FORMAT_ALL, &wpd::WPD_OBJECT_FORMAT_ASF,
    &wpd::WPD_OBJECT_FORMAT_ASXPLAYLIST, &wpd::WPD_OBJECT_FORMAT_AUDIBLE, &wpd::WPD_OBJECT_FORMAT_AVI,
    &wpd::WPD_OBJECT_FORMAT_BMP, &wpd::WPD_OBJECT_FORMAT_CIFF, &wpd::WPD_OBJECT_FORMAT_DPOF,
    &wpd::WPD_OBJECT_FORMAT_EXECUTABLE, &wpd::WPD_OBJECT_FORMAT_EXIF, &wpd::WPD_OBJECT_FORMAT_FLAC,
    &wpd::WPD_OBJECT_FORMAT_FLASHPIX, &wpd::WPD_OBJECT_FORMAT_GIF, &wpd::WPD_OBJECT_FORMAT_HTML,
    &wpd::WPD_OBJECT_FORMAT_ICALENDAR, &wpd::WPD_OBJECT_FORMAT_ICON, &wpd::WPD_OBJECT_FORMAT_JFIF,
    &wpd::WPD_OBJECT_FORMAT_JP2, &wpd::WPD_OBJECT_FORMAT_JPX, &wpd::WPD_OBJECT_FORMAT_M3UPLAYLIST,
    &wpd::WPD_OBJECT_FORMAT_M4A, &wpd::WPD_OBJECT_FORMAT_MHT_COMPILED_HTML, &wpd::WPD_OBJECT_FORMAT_MICROSOFT_EXCEL,
    &wpd::WPD_OBJECT_FORMAT_MICROSOFT_POWERPOINT, &wpd::WPD_OBJECT_FORMAT_MICROSOFT_WFC,
    &wpd::WPD_OBJECT_FORMAT_MICROSOFT_WORD, &wpd::WPD_OBJECT_FORMAT_MP2, &wpd::WPD_OBJECT_FORMAT_MP3,
    &wpd::WPD_OBJECT_FORMAT_MP4, &wpd::WPD_OBJECT_FORMAT_MPEG, &wpd::WPD_OBJECT_FORMAT_MPLPLAYLIST,
    &wpd::WPD_OBJECT_FORMAT_NETWORK_ASSOCIATION, &wpd::WPD_OBJECT_FORMAT_OGG, &wpd::WPD_OBJECT_FORMAT_PCD,
    &wpd::WPD_OBJECT_FORMAT_PICT, &wpd::WPD_OBJECT_FORMAT_PLSPLAYLIST, &wpd::WPD_OBJECT_FORMAT_PNG,
    &wpd::WPD_OBJECT_FORMAT_PROPERTIES_ONLY, &wpd::WPD_OBJECT_FORMAT_SCRIPT, &wpd::WPD_OBJECT_FORMAT_TEXT,
    &wpd::WPD_OBJECT_FORMAT_TIFF, &wpd::WPD_OBJECT_FORMAT_TIFFEP, &wpd::WPD_OBJECT_FORMAT_TIFFIT,
    &wpd::WPD_OBJECT_FORMAT_UNSPECIFIED, &wpd::WPD_OBJECT_FORMAT_VCALENDAR1, &wpd::WPD_OBJECT_FORMAT_VCARD2,
    &wpd::WPD_OBJECT_FORMAT_VCARD3, &wpd::WPD_OBJECT_FORMAT_WAVE, &wpd::WPD_OBJECT_FORMAT_WINDOWSIMAGEFORMAT,
    &wpd::WPD_OBJECT_FORMAT_WMA, &wpd::WPD_OBJECT_FORMAT_WMV, &wpd::WPD_OBJECT_FORMAT_WPLPLAYLIST,
    &wpd::WPD_OBJECT_FORMAT_X509V3CERTIFICATE, &wpd::WPD_OBJECT_FORMAT_XML,
};
static_assert(std::size(kFormatGuids) == _WPD_OBJECT_FORMAT_UNKNOWN);

// Position i holds the GUID of value i of TWPDContentType, in the same way as kFormatGuids.
const qx::GUID* const kContentTypeGuids[] = {
    &wpd::WPD_CONTENT_TYPE_ALL, &wpd::WPD_CONTENT_TYPE_APPOINTMENT, &wpd::WPD_CONTENT_TYPE_AUDIO,
    &wpd::WPD_CONTENT_TYPE_AUDIO_ALBUM, &wpd::WPD_CONTENT_TYPE_CALENDAR, &wpd::WPD_CONTENT_TYPE_CERTIFICATE,
    &wpd::WPD_CONTENT_TYPE_CONTACT, &wpd::WPD_CONTENT_TYPE_CONTACT_GROUP, &wpd::WPD_CONTENT_TYPE_DOCUMENT,
    &wpd::WPD_CONTENT_TYPE_EMAIL, &wpd::WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT, &wpd::WPD_CONTENT_TYPE_GENERIC_FILE,
    &wpd::WPD_CONTENT_TYPE_GENERIC_MESSAGE, &wpd::WPD_CONTENT_TYPE_IMAGE, &wpd::WPD_CONTENT_TYPE_IMAGE_ALBUM,
    &wpd::WPD_CONTENT_TYPE_MEDIA_CAST, &wpd::WPD_CONTENT_TYPE_MEMO, &wpd::WPD_CONTENT_TYPE_MIXED_CONTENT_ALBUM,
    &wpd::WPD_CONTENT_TYPE_NETWORK_ASSOCIATION, &wpd::WPD_CONTENT_TYPE_PLAYLIST, &wpd::WPD_CONTENT_TYPE_PROGRAM,
    &wpd::WPD_CONTENT_TYPE_SECTION, &wpd::WPD_CONTENT_TYPE_TASK, &wpd::WPD_CONTENT_TYPE_TELEVISION,
    &wpd::WPD_CONTENT_TYPE_UNSPECIFIED, &wpd::WPD_CONTENT_TYPE_VIDEO, &wpd::WPD_CONTENT_TYPE_VIDEO_ALBUM,
    &wpd::WPD_CONTENT_TYPE_WIRELESS_PROFILE, &wpd::WPD_CONTENT_TYPE_FOLDER,
};
static_assert(std::size(kContentTypeGuids) == _WPD_CONTENT_TYPE_UNKNOWN);

// Returns the table position of the GUID in text. It returns N, which by the static_asserts is the
// UNKNOWN enum value, when the text is not a 38-character braced GUID, does not parse, or matches
// no entry.
template <size_t N>
int GuidIndex(const std::string& text, const qx::GUID* const (&table)[N]) {
  qx::GUID g;
  // Only the braced form counts as a GUID here.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || !qx::GuidFromString(text, &g))
    return static_cast<int>(N);
  for (size_t i = 0; i < N; ++i)
    if (*table[i] == g) return static_cast<int>(i);
  return static_cast<int>(N);
}

}  // namespace

// Example: the braced text of WPD_OBJECT_FORMAT_ALL gives the format at index 6.
TWPDObjectFormat QXWPDObjectFormatFromGuid(const std::string& sGuid) {
  return static_cast<TWPDObjectFormat>(GuidIndex(sGuid, kFormatGuids));
}

TWPDContentType QXWPDContentTypeFromGuid(const std::string& sGuid) {
  return static_cast<TWPDContentType>(GuidIndex(sGuid, kContentTypeGuids));
}

TQXPortableDevices::TQXPortableDevices() = default;
TQXPortableDevices::~TQXPortableDevices() = default;

// Forwards the message to the callback with this object as sender, and does nothing when no
// callback is set.
void TQXPortableDevices::Log(const std::string& sMsg) {
  if (fOnLog) fOnLog(this, sMsg);
}

// Returns null when the connection yields no content. The failure is then logged and written to
// fLastError, so callers can simply return false.
ComPtr<wpd::IPortableDeviceContent> TQXPortableDevices::ContentOf(TConnection& Connection) {
  HRESULT hr = qx::S_OK;
  auto content = Connection.Content(&hr);
  if (!content) {
    Log("Content Failure: " + Hr(hr));
    fLastError = "Unable to get device content (" + Hr(hr) + ")";
  }
  return content;
}

// Changing the device drops the folder and marks the object list stale, so the next ObjectCount or
// Objects lists the new device's root. Setting the same ID again changes nothing.
void TQXPortableDevices::SetActiveDeviceID(const std::string& v) {
  if (v == fActiveDeviceID) return;
  fActiveDeviceID = v;
  fActiveFolderID.clear();
  fObjectsInitialized = false;
}

// A new folder marks the object list stale, and the same folder again changes nothing.
void TQXPortableDevices::SetActiveFolderID(const std::string& v) {
  if (v == fActiveFolderID) return;
  fActiveFolderID = v;
  fObjectsInitialized = false;
}

// Refreshes when the list was never built or is empty, so with no devices attached every
// DeviceCount or Devices call enumerates the devices again.
void TQXPortableDevices::EnsureDevices() {
  if (!fDevicesInitialized || !fDevices || fDevices->empty()) RefreshDevices();
}

void TQXPortableDevices::EnsureObjects() {
  // A stale list is rebuilt from the active device and folder, one level deep and with every
  // object type. An empty folder ID lists the root.
  if (!fObjectsInitialized) NavigateToFolderID(fActiveDeviceID, fActiveFolderID, false, qxwAllTypes);
}

int32_t TQXPortableDevices::DeviceCount() {
  EnsureDevices();
  return fDevices ? static_cast<int32_t>(fDevices->size()) : 0;
}

int32_t TQXPortableDevices::ObjectCount() {
  EnsureObjects();
  return fObjects ? static_cast<int32_t>(fObjects->size()) : 0;
}

// An index out of range gives a default record with an empty ID instead of an error.
TQXPortableDevice TQXPortableDevices::Devices(int32_t Index) {
  EnsureDevices();
  if (!fDevices || Index < 0 || Index >= static_cast<int32_t>(fDevices->size())) return {};
  return (*fDevices)[static_cast<size_t>(Index)];
}

// An index out of range gives a default record with an empty ID.
TQXWPDObject TQXPortableDevices::Objects(int32_t Index) {
  EnsureObjects();
  if (!fObjects || Index < 0 || Index >= static_cast<int32_t>(fObjects->size())) return {};
  return (*fObjects)[static_cast<size_t>(Index)];
}

// Returns an open connection that owns the device, or null with fLastError set. The device object
// itself comes from CreateComObject, whose failure throws out of this method.
std::unique_ptr<TQXPortableDevices::TConnection> TQXPortableDevices::OpenDevice(const std::string& sDeviceID) {
  Log("Connecting to: " + sDeviceID);
  auto device = CreateComObject<wpd::IPortableDevice>(wpd::CLSID_PortableDevice, wpd::IID_IPortableDevice);
  // The null result of TryCreate is handled as a failure to connect.
  auto info = TryCreate<wpd::IPortableDeviceValues>(wpd::CLSID_PortableDeviceValues, wpd::IID_IPortableDeviceValues);
  if (!info) {
    Log("DeviceValues: Invalid");
    return nullptr;
  }
  Log("DeviceValues: Valid");
  // The client name and version 1.0.0 identify this program to the driver when the device is
  // opened.
  info->SetStringValue(wpd::WPD_CLIENT_NAME, kClientName.c_str());
  info->SetUnsignedIntegerValue(wpd::WPD_CLIENT_MAJOR_VERSION, 1);
  info->SetUnsignedIntegerValue(wpd::WPD_CLIENT_MINOR_VERSION, 0);
  info->SetUnsignedIntegerValue(wpd::WPD_CLIENT_REVISION, 0);
  HRESULT hr = device->Open(sDeviceID.c_str(), info.Get());
  // Access denied is retried once with read-only access requested, so a device that refuses full
  // access can still be listed and read.
  if (hr == qx::E_ACCESSDENIED) {
    info->SetUnsignedIntegerValue(wpd::WPD_CLIENT_DESIRED_ACCESS, wpd::GENERIC_READ);
    hr = device->Open(sDeviceID.c_str(), info.Get());
  }
  // Only S_OK counts as opened. Any other code, including other success codes, is reported as a
  // failure.
  if (hr == qx::S_OK) {
    Log("Connected to: " + sDeviceID);
    return std::make_unique<TConnection>(std::move(device));
  }
  Log("PortableDev.Open Failure: " + Hr(hr));
  fLastError = "Unable to open device (" + Hr(hr) + ")";
  return nullptr;
}

// Takes the first object enumerated under the empty parent ID as the root of listings and path
// lookups. It falls back to kDeviceObjectID when enumeration fails, yields nothing, or yields an
// empty ID.
std::string TQXPortableDevices::RootFolderID(wpd::IPortableDeviceContent* Content) {
  std::string root = kDeviceObjectID;
  wpd::IEnumPortableDeviceObjectIDs* raw = nullptr;
  if (qx::FAILED(Content->EnumObjects(0, "", nullptr, &raw)) || !raw) return root;
  auto ids = ComPtr<wpd::IEnumPortableDeviceObjectIDs>::Attach(raw);
  ids->Reset();
  char* id = nullptr;
  uint32_t fetched = 0;
  if (qx::SUCCEEDED(ids->Next(1, &id, &fetched)) && fetched == 1) {
    std::string s = TakeString(id);
    if (!s.empty()) root = s;
  } else if (fetched == 1) {
    qx::CoTaskMemFree(id);
  }
  return root;
}

// Rebuilds the device list from scratch and clears the object list. The device list is marked
// current before the attempt, so a failure leaves an empty list, which EnsureDevices retries, with
// fLastError set.
bool TQXPortableDevices::RefreshDevices() {
  fLastError.clear();
  if (!fDevices) fDevices = std::make_unique<std::vector<TQXPortableDevice>>();
  if (!fObjects) fObjects = std::make_unique<std::vector<TQXWPDObject>>();
  fDevices->clear();
  fObjects->clear();
  fDevicesInitialized = true;
  fObjectsInitialized = false;
  try {
    auto manager = CreateComObject<wpd::IPortableDeviceManager>(wpd::CLSID_PortableDeviceManager,
                                                                wpd::IID_IPortableDeviceManager);
    HRESULT hr = manager->RefreshDeviceList();
    if (hr != qx::S_OK) throw EQXException("Failed to refresh device list (" + Hr(hr) + ")");
    // The first call passes no buffer and asks only for the count.
    uint32_t count = 1;
    hr = manager->GetDevices(nullptr, &count);
    if (hr != qx::S_OK) throw EQXException("Failed to get device (" + Hr(hr) + ")");
    Log("Device count: " + std::to_string(count));
    if (count > 0) {
      std::vector<char*> ids(count, nullptr);
      // count may come back smaller than the buffer, and only the first count entries are taken
      // over.
      hr = manager->GetDevices(ids.data(), &count);
      // Take every returned string over first, so none leaks whatever happens.
      std::vector<std::string> names;
      for (uint32_t i = 0; i < ids.size(); ++i) {
        if (i < count && qx::SUCCEEDED(hr)) names.push_back(TakeString(ids[i]));
        else qx::CoTaskMemFree(ids[i]);
      }
      if (hr != qx::S_OK) throw EQXException("Failed to get device (" + Hr(hr) + ")");
      Log("Enumerate devices");
      // Leaves out IDs that are blank after trimming, and devices whose properties cannot be read.
      for (const auto& raw : names) {
        std::string id = Trim(raw);
        Log("Device ID: " + id);
        if (id.empty()) continue;
        // Hiding empty devices opens each device twice: once here and once in ReadDevice.
        if (fHideEmptyDevices && !DeviceHasObjects(id)) continue;
        TQXPortableDevice d = ReadDevice(id);
        if (!d.ID.empty()) fDevices->push_back(d);
      }
    }
    return true;
  } catch (const std::exception& e) {
    Log(std::string("Exception: (") + e.what() + ")");
    fLastError = e.what();
    return false;
  }
}

// Reads the properties of the device object. Any failure returns a record with an empty ID, which
// RefreshDevices drops.
TQXPortableDevice TQXPortableDevices::ReadDevice(const std::string& sDeviceID) {
  TQXPortableDevice rec;
  auto conn = OpenDevice(sDeviceID);
  if (!conn) return rec;
  auto content = ContentOf(*conn);
  if (!content) return rec;
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  if (qx::FAILED(content->Properties(&rawProps)) || !rawProps) return rec;
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(rawProps);
  wpd::IPortableDeviceKeyCollection* rawKeys = nullptr;
  if (qx::FAILED(props->GetSupportedProperties(kDeviceObjectID.c_str(), &rawKeys))) rawKeys = nullptr;
  auto keys = ComPtr<wpd::IPortableDeviceKeyCollection>::Attach(rawKeys);
  if (!keys) return rec;
  wpd::IPortableDeviceValues* rawValues = nullptr;
  if (qx::FAILED(props->GetValues(kDeviceObjectID.c_str(), keys.Get(), &rawValues))) rawValues = nullptr;
  auto values = ComPtr<wpd::IPortableDeviceValues>::Attach(rawValues);
  if (!values) return rec;
  std::string s;
  rec.ID = Trim(sDeviceID);
  if (GetString(values.Get(), wpd::WPD_DEVICE_FRIENDLY_NAME, s)) rec.FriendlyName = Trim(s);
  if (GetString(values.Get(), wpd::WPD_DEVICE_MODEL, s)) rec.Description = Trim(s);
  if (GetString(values.Get(), wpd::WPD_DEVICE_MANUFACTURER, s)) rec.Manufacturer = Trim(s);
  uint32_t type = 0;
  if (qx::FAILED(values->GetUnsignedIntegerValue(wpd::WPD_DEVICE_TYPE, &type))) type = 0;
  // Keeps only the low byte of the type, and a type that cannot be read counts as 0.
  rec.DeviceType = static_cast<TWPDDeviceTypes>(type & 0xFF);
  rec.IsDrive = rec.DeviceType == WPD_DEVICE_TYPE_GENERIC;
  return rec;
}

// True when the root has at least one child. The first ID is fetched only to prove that one
// exists, and is freed at once.
bool TQXPortableDevices::DeviceHasObjects(const std::string& sDeviceID) {
  auto conn = OpenDevice(sDeviceID);
  if (!conn) return false;
  auto content = ContentOf(*conn);
  if (!content) return false;
  std::string root = RootFolderID(content.Get());
  wpd::IEnumPortableDeviceObjectIDs* raw = nullptr;
  if (qx::FAILED(content->EnumObjects(0, root.c_str(), nullptr, &raw)) || !raw) return false;
  auto ids = ComPtr<wpd::IEnumPortableDeviceObjectIDs>::Attach(raw);
  ids->Reset();
  char* id = nullptr;
  uint32_t fetched = 0;
  HRESULT hr = ids->Next(1, &id, &fetched);
  if (fetched == 1) qx::CoTaskMemFree(id);
  return qx::SUCCEEDED(hr) && fetched == 1;
}

// Matches the ID exactly, case included, and refreshes the device list first when it is empty.
int32_t TQXPortableDevices::DeviceIDToIndex(const std::string& sDeviceID) {
  EnsureDevices();
  if (!fDevices) return -1;
  for (size_t i = 0; i < fDevices->size(); ++i)
    if ((*fDevices)[i].ID == sDeviceID) return static_cast<int32_t>(i);
  return -1;
}

// Builds a record from every property the object supports. When the property set cannot be read,
// the record holds only its ID.
TQXWPDObject TQXPortableDevices::ReadObject(wpd::IPortableDeviceProperties* Props, const std::string& sObjectID) {
  TQXWPDObject rec;
  rec.ID = sObjectID;
  wpd::IPortableDeviceKeyCollection* rawKeys = nullptr;
  if (qx::FAILED(Props->GetSupportedProperties(sObjectID.c_str(), &rawKeys))) rawKeys = nullptr;
  auto keys = ComPtr<wpd::IPortableDeviceKeyCollection>::Attach(rawKeys);
  if (!keys) return rec;
  wpd::IPortableDeviceValues* rawValues = nullptr;
  if (qx::FAILED(Props->GetValues(sObjectID.c_str(), keys.Get(), &rawValues))) rawValues = nullptr;
  auto values = ComPtr<wpd::IPortableDeviceValues>::Attach(rawValues);
  if (!values) return rec;
  std::string s;
  // An object with no original file name, or a blank one, takes its object ID as Filename, so the
  // extension and pattern filters then see the ID.
  rec.Filename = GetString(values.Get(), wpd::WPD_OBJECT_ORIGINAL_FILE_NAME, s) && !Trim(s).empty() ? s : sObjectID;
  if (GetString(values.Get(), wpd::WPD_OBJECT_NAME, s)) rec.FriendlyName = s;
  // Path starts as the friendly name, and ListFolder replaces it with the full backslash path.
  rec.Path = rec.FriendlyName;
  qx::GUID type;
  // Folders and functional objects both count as folders. Other content types keep the type the
  // record starts with.
  if (qx::SUCCEEDED(values->GetGuidValue(wpd::WPD_OBJECT_CONTENT_TYPE, &type)) &&
      (type == wpd::WPD_CONTENT_TYPE_FOLDER || type == wpd::WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT))
    rec.ObjectType = qxwFolder;
  int32_t hidden = 0, system = 0;
  if (qx::FAILED(values->GetBoolValue(wpd::WPD_OBJECT_ISHIDDEN, &hidden))) hidden = 0;
  if (qx::FAILED(values->GetBoolValue(wpd::WPD_OBJECT_ISSYSTEM, &system))) system = 0;
  rec.IsSystem = system > 0;
  rec.IsHidden = hidden > 0 && system > 0;
  for (auto [key, field] : {std::pair{wpd::WPD_OBJECT_DATE_CREATED, &rec.DateCreated},
                            std::pair{wpd::WPD_OBJECT_DATE_MODIFIED, &rec.DateModified}}) {
    wpd::PropVariant pv;
    // A date is taken only from a date or double variant, and any other variant leaves the field
    // unchanged.
    if (qx::SUCCEEDED(values->GetValue(key, &pv)) && (pv.vt == wpd::VT_DATE || pv.vt == wpd::VT_R8)) *field = pv.date;
  }
  uint64_t size = 0;
  if (qx::SUCCEEDED(values->GetUnsignedLargeIntegerValue(wpd::WPD_OBJECT_SIZE, &size))) rec.SizeBytes = size;
  return rec;
}

// True for the list *.* (with or without a trailing semicolon), or when the name's last extension,
// lowered, is found followed by a semicolon in the lowered list plus a semicolon. Example:
// IMG_1.JPG against *.jpg;*.png looks for .jpg; in *.jpg;*.png; and matches. A name without a dot
// gives the bare dot, which never matches.
bool TQXPortableDevices::ExtensionInList(const std::string& sFilename, const std::string& sList) {
  std::string list = LowerAscii(sList);
  if (list == "*.*" || list == "*.*;") return true;
  size_t dot = sFilename.rfind('.');
  std::string ext = dot == std::string::npos ? "" : LowerAscii(sFilename.substr(dot));
  if (ext.empty() || ext[0] != '.') ext = "." + ext;
  if (ext.size() < 2) return false;
  return (list + ";").find(ext + ";") != std::string::npos;
}

bool TQXPortableDevices::NameMatches(const std::string& sPattern, const std::string& sName) {
  if (sPattern.empty() || sName.empty()) return false;
  std::string core = WideUpper(sPattern);
  bool leading = core.front() == '*';
  if (leading) core.erase(0, 1);
  bool trailing = !core.empty() && core.back() == '*';
  if (trailing) core.pop_back();
  if (core.empty()) return false;
  std::string name = WideUpper(sName);
  if (leading) return name.find(core) != std::string::npos;
  if (trailing) return name.compare(0, core.size(), core) == 0;
  return name == core;
}

// Appends to fObjects the objects of sFolderID that pass the type, extension and pattern filters.
// It descends into subfolders while iDepth is below iMaxDepth (-1 means no limit), and every
// folder is entered whether or not it was itself taken. It returns false only when the top folder,
// at depth 0, cannot be enumerated or fails part way. A failing subfolder sets fLastError, but its
// result is ignored.
bool TQXPortableDevices::ListFolder(wpd::IPortableDeviceContent* Content, const std::string& sFolderID,
                                    const std::string& sExtensions, const std::string& sPattern,
                                    TQXWPDObjectTypes GetTypes, int32_t iMaxDepth, int32_t iDepth,
                                    const std::string& sParentPath, std::vector<std::string>& Ancestors) {
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  HRESULT hr = Content->Properties(&rawProps);
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(qx::SUCCEEDED(hr) ? rawProps : nullptr);
  wpd::IEnumPortableDeviceObjectIDs* rawIds = nullptr;
  // Enumeration is tried only once there is a property interface. When Properties succeeds but
  // gives null, hr still shows success and becomes E_POINTER below.
  if (props) hr = Content->EnumObjects(0, sFolderID.c_str(), nullptr, &rawIds);
  auto ids = ComPtr<wpd::IEnumPortableDeviceObjectIDs>::Attach(qx::SUCCEEDED(hr) ? rawIds : nullptr);
  if (!props || !ids) {
    if (qx::SUCCEEDED(hr)) hr = qx::E_POINTER;
    Log("EnumObjects Failure: " + Hr(hr));
    fLastError = "Unable to enumerate objects (" + Hr(hr) + ")";
    return iDepth != 0;
  }
  Log("Enumerate Folder: " + sFolderID);
  ids->Reset();
  // Ancestors holds the IDs from the top folder down to this one, for the cycle test. It is popped
  // on each way out after this push.
  Ancestors.push_back(sFolderID);
  bool result = true;
  for (;;) {
    char* rawId = nullptr;
    uint32_t fetched = 0;
    hr = ids->Next(1, &rawId, &fetched);
    if (qx::FAILED(hr)) {
      // A device error is not the end of the folder.
      if (fetched == 1) qx::CoTaskMemFree(rawId);
      Log("EnumObjects Failure: " + Hr(hr));
      fLastError = "Unable to enumerate objects (" + Hr(hr) + ")";
      result = iDepth != 0;
      break;
    }
    // A success code with nothing fetched is the normal end of the folder.
    if (fetched != 1) break;
    std::string id = TakeString(rawId);
    TQXWPDObject obj = ReadObject(props.Get(), id);
    std::string path;
    // At the top of a root listing the path is the bare friendly name; below it, the parent path
    // and the name are joined with a backslash.
    if (sParentPath.empty()) {
      path = obj.FriendlyName;
    } else {
      path = sParentPath;
      if (path.back() != '\\') path += '\\';
      path += obj.FriendlyName;
    }
    bool take = (GetTypes & QXWPDTypes(obj.ObjectType)) != 0;
    if (take && !sExtensions.empty()) take = ExtensionInList(obj.Filename, sExtensions);
    if (take && !sPattern.empty()) take = NameMatches(sPattern, obj.ObjectType == qxwFile ? obj.Filename : obj.FriendlyName);
    if (take) {
      obj.ID = id;
      obj.Path = path;
      fObjects->push_back(obj);
    }
    // A folder that contains itself (a lying device) is not entered again.
    bool cycle = std::find(Ancestors.begin(), Ancestors.end(), id) != Ancestors.end();
    // Example with iMaxDepth 1: the subfolders of the top folder are listed at depth 1, but their
    // own subfolders are not entered, because 1 < 1 fails.
    if (obj.ObjectType == qxwFolder && !cycle && (iMaxDepth == -1 || iDepth < iMaxDepth)) {
      Log("Process sub-folder at depth " + std::to_string(iDepth + 1));
      ListFolder(Content, id, sExtensions, sPattern, GetTypes, iMaxDepth, iDepth + 1, path, Ancestors);
    }
  }
  Ancestors.pop_back();
  return result;
}

// Puts folders before files, then orders by ASCII-upper friendly name. std::sort is not stable, so
// equal names keep no particular order.
void TQXPortableDevices::SortObjects() {
  if (!fObjects) return;
  std::sort(fObjects->begin(), fObjects->end(), [](const TQXWPDObject& a, const TQXWPDObject& b) {
    if (a.ObjectType != b.ObjectType) return a.ObjectType == qxwFolder;
    return qx::UpperAscii(a.FriendlyName) < qx::UpperAscii(b.FriendlyName);
  });
}

// Shared body of navigation and searches. It sets the active device (when one is given) and the
// folder, then rebuilds fObjects over a single connection. The list is marked current before
// listing, so a failed listing leaves an empty list that EnsureObjects does not retry until the
// device or folder changes.
bool TQXPortableDevices::ListInto(const std::string& sDeviceID, const std::string& sFolderID,
                                  const std::string& sExtensions, const std::string& sPattern,
                                  TQXWPDObjectTypes GetTypes, int32_t iMaxDepth, bool bSearch) {
  fLastError.clear();
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  fActiveFolderID = sFolderID;
  fObjectsInitialized = true;
  if (!fObjects) fObjects = std::make_unique<std::vector<TQXWPDObject>>();
  fObjects->clear();
  // A search needs a device, either the one given or one already active.
  if (bSearch && fActiveDeviceID.empty()) return false;
  bool result = false;
  {
    // The connection closes at the end of this block, before sorting.
    auto conn = OpenDevice(fActiveDeviceID);
    if (!conn) return false;
    auto content = ContentOf(*conn);
    if (!content) return false;
    std::vector<std::string> ancestors;
    // An explicit folder ID also serves as the path prefix of its objects, while a root listing
    // gives paths that start at the friendly names.
    if (!sFolderID.empty())
      result = ListFolder(content.Get(), sFolderID, sExtensions, sPattern, GetTypes, iMaxDepth, 0, sFolderID, ancestors);
    else
      result = ListFolder(content.Get(), RootFolderID(content.Get()), sExtensions, sPattern, GetTypes, iMaxDepth, 0, "",
                          ancestors);
  }
  // Searches are sorted only while they hold fewer than kSortLimit results. Navigation is sorted
  // only for a single level, so a deeper listing keeps its depth-first enumeration order.
  if (fSorted && (bSearch ? fObjects->size() < kSortLimit : iMaxDepth == 0)) SortObjects();
  return result;
}

// Lists one folder, or its whole subtree with bIncludeSubFolders. An empty folder ID lists the
// device root.
bool TQXPortableDevices::NavigateToFolderID(const std::string& sDeviceID, const std::string& sFolderID,
                                            bool bIncludeSubFolders, TQXWPDObjectTypes GetTypes) {
  return ListInto(sDeviceID, sFolderID, "", "", GetTypes, bIncludeSubFolders ? -1 : 0, false);
}

// With an active folder, lists sFolderID on the active device. Otherwise it refreshes the devices
// and tries each in turn, listing the root when sFolderID is that device's ID, and stops at the
// first device that lists it.
bool TQXPortableDevices::NavigateToFolderID(const std::string& sFolderID, bool bIncludeSubFolders,
                                            TQXWPDObjectTypes GetTypes) {
  if (!fActiveFolderID.empty()) return NavigateToFolderID("", sFolderID, bIncludeSubFolders, GetTypes);
  if (!RefreshDevices()) return false;
  std::vector<TQXPortableDevice> devices = *fDevices;
  for (const auto& d : devices) {
    bool ok = d.ID == sFolderID ? NavigateToFolderID(d.ID, "", bIncludeSubFolders, GetTypes)
                                : NavigateToFolderID(d.ID, sFolderID, bIncludeSubFolders, GetTypes);
    if (ok) return true;
  }
  // No device could list the folder, so the folder left active by the last attempt is dropped.
  fActiveFolderID.clear();
  return false;
}

// Reads the parent ID of the active folder and lists that parent one level deep. Returns false
// when no folder is active or the properties cannot be read.
bool TQXPortableDevices::NavigateToParent() {
  if (fActiveFolderID.empty()) return false;
  TQXWPDObjectAdvancedProps props;
  if (!GetObjectAdvancedProps(fActiveDeviceID, fActiveFolderID, props)) return false;
  return NavigateToFolderID(fActiveDeviceID, props.ParentID, false, qxwAllTypes);
}

// Lists files only, filtered by the extension list. iMaxDepth 0 means the folder alone and -1 the
// whole subtree, and as a search the result is sorted only below kSortLimit.
bool TQXPortableDevices::FindFilesOfType(const std::string& sDeviceID, const std::string& sFolderID,
                                         const std::string& sFileExtensions, int32_t iMaxDepth) {
  return ListInto(sDeviceID, sFolderID, sFileExtensions, "", QXWPDTypes(qxwFile), iMaxDepth, true);
}

bool TQXPortableDevices::FindFilesOfType(const std::string& sFolderID, const std::string& sFileExtensions,
                                         int32_t iMaxDepth) {
  return FindFilesOfType("", sFolderID, sFileExtensions, iMaxDepth);
}

// The pattern is tested against the file name for files and against the friendly name for other
// objects.
bool TQXPortableDevices::FindFilesByName(const std::string& sDeviceID, const std::string& sFolderID,
                                         const std::string& sSearchText, TQXWPDObjectTypes GetTypes,
                                         int32_t iMaxDepth) {
  return ListInto(sDeviceID, sFolderID, "", sSearchText, GetTypes, iMaxDepth, true);
}

bool TQXPortableDevices::FindFilesByName(const std::string& sFolderID, const std::string& sSearchText,
                                         TQXWPDObjectTypes GetTypes, int32_t iMaxDepth) {
  return FindFilesByName("", sFolderID, sSearchText, GetTypes, iMaxDepth);
}

// Matches the ID exactly, and first lists the active folder when the list is stale.
int32_t TQXPortableDevices::ObjectIDToIndex(const std::string& sObjectID) {
  EnsureObjects();
  if (!fObjects) return -1;
  for (size_t i = 0; i < fObjects->size(); ++i)
    if ((*fObjects)[i].ID == sObjectID) return static_cast<int32_t>(i);
  return -1;
}

bool TQXPortableDevices::ObjectIsFolder(const std::string& sObjectID) {
  int32_t i = ObjectIDToIndex(sObjectID);
  // ObjectIDToIndex has already made sure of the list, so a found index is valid here.
  return i >= 0 && (*fObjects)[static_cast<size_t>(i)].ObjectType == qxwFolder;
}

bool TQXPortableDevices::ObjectIsFolder(int32_t Index) {
  EnsureObjects();
  if (!fObjects || Index < 0 || Index >= static_cast<int32_t>(fObjects->size())) return false;
  return (*fObjects)[static_cast<size_t>(Index)].ObjectType == qxwFolder;
}

// Depth-first search under sParentID for the folder whose built path (sPrefix + name + backslash)
// equals sTarget, ignoring ASCII case. Only folders whose built path is a strict prefix of the
// target, compared in towupper form, are entered. Example: for Card\DCIM\, the root child Card
// gives Card\, a prefix, so its children are searched; there DCIM gives Card\DCIM\, which matches
// and sets sFoundID.
bool TQXPortableDevices::ResolveFolderPath(wpd::IPortableDeviceContent* Content, const std::string& sParentID,
                                           const std::string& sTarget, const std::string& sPrefix,
                                           std::string& sFoundID, int iDepth) {
  wpd::IEnumPortableDeviceObjectIDs* rawIds = nullptr;
  HRESULT hr = Content->EnumObjects(0, sParentID.c_str(), nullptr, &rawIds);
  auto ids = ComPtr<wpd::IEnumPortableDeviceObjectIDs>::Attach(qx::SUCCEEDED(hr) ? rawIds : nullptr);
  if (!ids) {
    Log("EnumObjects Failure: " + Hr(qx::SUCCEEDED(hr) ? qx::E_POINTER : hr));
    return false;
  }
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  if (qx::FAILED(Content->Properties(&rawProps))) rawProps = nullptr;
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(rawProps);
  if (!props) return false;
  Log("Enumerate Folder: " + sParentID);
  ids->Reset();
  std::string upperTarget = WideUpper(sTarget);
  for (;;) {
    char* rawId = nullptr;
    uint32_t fetched = 0;
    // The result code is not checked: the walk of this folder stops when no string was fetched.
    ids->Next(1, &rawId, &fetched);
    if (fetched != 1) break;
    std::string id = TakeString(rawId);
    TQXWPDObject obj = ReadObject(props.Get(), id);
    if (obj.ObjectType != qxwFolder) continue;
    std::string candidate = sPrefix + obj.FriendlyName + "\\";
    // The final match ignores only ASCII case, while the prefix test upper-cases with towupper.
    if (qx::SameTextAscii(candidate, sTarget)) {
      sFoundID = id;
      return true;
    }
    // Every step down makes the candidate longer, so the walk ends even on a
    // device whose folders contain themselves.
    std::string upperCandidate = WideUpper(candidate);
    if (upperCandidate.size() < upperTarget.size() && upperTarget.compare(0, upperCandidate.size(), upperCandidate) == 0) {
      Log("Process sub-folder...");
      if (ResolveFolderPath(Content, id, sTarget, candidate, sFoundID, iDepth + 1)) return true;
    }
  }
  return false;
}

// Resolves a backslash path such as storage\DCIM to its folder object ID on the given or active
// device, making a given device active, and adds a missing trailing backslash. Returns empty for
// an empty path, a failed connection, or no match, and in the last case fLastError names the path.
std::string TQXPortableDevices::PathToFolderID(const std::string& sDeviceID, const std::string& sPath) {
  std::string result;
  fLastError.clear();
  if (sPath.empty()) return result;
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  auto conn = OpenDevice(fActiveDeviceID);
  if (!conn) return result;
  auto content = ContentOf(*conn);
  if (!content) return result;
  std::string target = sPath.back() == '\\' ? sPath : sPath + "\\";
  std::string found;
  if (ResolveFolderPath(content.Get(), RootFolderID(content.Get()), target, "", found, 0))
    result = found;
  else
    fLastError = "Unable to locate path: " + sPath;
  return result;
}

std::string TQXPortableDevices::PathToFolderID(const std::string& sPath) { return PathToFolderID("", sPath); }

bool TQXPortableDevices::NavigateToFolderPath(const std::string& sDeviceID, const std::string& sPath,
                                              bool bIncludeSubFolders, TQXWPDObjectTypes GetTypes) {
  std::string device = sDeviceID, folder = sPath;
  if (sPath.rfind("\\\\?\\", 0) == 0 || sPath.rfind("WPD:", 0) == 0) {
    size_t cut = sPath.size() > 4 ? sPath.find('\\', 4) : std::string::npos;
    device = cut == std::string::npos ? sPath : sPath.substr(0, cut);
    folder = cut == std::string::npos ? "" : sPath.substr(cut + 1);
    if (device.rfind("WPD:", 0) == 0) device.erase(0, 4);
  }
  std::string unknownName;
  // A device that does not begin with \\?\, including a plain sDeviceID, is taken as a friendly
  // name and looked up, which refreshes the device list.
  if (!device.empty() && device.rfind("\\\\?\\", 0) != 0) {
    std::string name = device;
    device = LookupDeviceID(name);
    if (device.empty()) unknownName = name;
  }
  fLastError.clear();
  // A device named in the path that no device has: the path belongs to no
  // device we know, so it is not looked for on the active one.
  if (!unknownName.empty()) {
    fLastError = "Unable to find device: " + unknownName;
    return false;
  }
  // With neither a device nor a folder there is nothing to navigate to.
  if (device.empty() && folder.empty()) return false;
  if (!device.empty()) fActiveDeviceID = device;
  std::string target;
  {
    auto conn = OpenDevice(fActiveDeviceID);
    if (!conn) return false;
    auto content = ContentOf(*conn);
    if (!content) return false;
    std::string root = RootFolderID(content.Get());
    if (folder.empty()) {
      target = root;
    } else {
      std::string path = folder.back() == '\\' ? folder : folder + "\\";
      if (!ResolveFolderPath(content.Get(), root, path, "", target, 0)) {
        fLastError = "Unable to locate path: " + folder;
        return false;
      }
    }
  }
  return NavigateToFolderID(fActiveDeviceID, target, bIncludeSubFolders, GetTypes);
}

bool TQXPortableDevices::NavigateToFolderPath(const std::string& sPath, bool bIncludeSubFolders,
                                              TQXWPDObjectTypes GetTypes) {
  return NavigateToFolderPath("", sPath, bIncludeSubFolders, GetTypes);
}

// Clears DestProps first, so any failure leaves default values. Returns true once the value set
// has been read, even when single properties are missing.
bool TQXPortableDevices::GetObjectAdvancedProps(const std::string& sDeviceID, const std::string& sObjectID,
                                                TQXWPDObjectAdvancedProps& DestProps) {
  DestProps = TQXWPDObjectAdvancedProps{};
  if (sDeviceID.empty()) return false;
  auto conn = OpenDevice(sDeviceID);
  if (!conn) return false;
  auto content = ContentOf(*conn);
  if (!content) return false;
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  if (qx::FAILED(content->Properties(&rawProps))) rawProps = nullptr;
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(rawProps);
  if (!props) return false;
  auto keys = TryCreate<wpd::IPortableDeviceKeyCollection>(wpd::CLSID_PortableDeviceKeyCollection,
                                                           wpd::IID_IPortableDeviceKeyCollection);
  if (!keys) return false;
  // Asks for a fixed set of keys, not every supported property as ReadObject does.
  for (const auto& k : {wpd::WPD_OBJECT_PARENT_ID, wpd::WPD_OBJECT_NAME, wpd::WPD_OBJECT_ORIGINAL_FILE_NAME,
                        wpd::WPD_OBJECT_PERSISTENT_UNIQUE_ID, wpd::WPD_OBJECT_FORMAT, wpd::WPD_OBJECT_CONTENT_TYPE,
                        wpd::WPD_OBJECT_ISHIDDEN, wpd::WPD_OBJECT_ISSYSTEM, wpd::WPD_OBJECT_DATE_CREATED,
                        wpd::WPD_OBJECT_DATE_MODIFIED, wpd::WPD_OBJECT_SIZE})
    keys->Add(k);
  wpd::IPortableDeviceValues* rawValues = nullptr;
  if (qx::FAILED(props->GetValues(sObjectID.c_str(), keys.Get(), &rawValues))) rawValues = nullptr;
  auto values = ComPtr<wpd::IPortableDeviceValues>::Attach(rawValues);
  if (!values) return false;
  DestProps.ObjectID = sObjectID;
  GetString(values.Get(), wpd::WPD_OBJECT_PARENT_ID, DestProps.ParentID);
  GetString(values.Get(), wpd::WPD_OBJECT_NAME, DestProps.FriendlyName);
  GetString(values.Get(), wpd::WPD_OBJECT_ORIGINAL_FILE_NAME, DestProps.Filename);
  GetString(values.Get(), wpd::WPD_OBJECT_PERSISTENT_UNIQUE_ID, DestProps.PersistentUniqueID);
  std::string text;
  // Format and content type are read as strings and mapped through the GUID tables. Text that is
  // not a braced GUID gives the unknown value.
  GetString(values.Get(), wpd::WPD_OBJECT_FORMAT, text);
  DestProps.ObjectFormat = QXWPDObjectFormatFromGuid(text);
  GetString(values.Get(), wpd::WPD_OBJECT_CONTENT_TYPE, text);
  DestProps.ContentType = QXWPDContentTypeFromGuid(text);
  int32_t flag = 0;
  // A flag counts only when it is read successfully and is positive.
  DestProps.IsHidden = qx::SUCCEEDED(values->GetBoolValue(wpd::WPD_OBJECT_ISHIDDEN, &flag)) && flag > 0;
  flag = 0;
  DestProps.IsSystem = qx::SUCCEEDED(values->GetBoolValue(wpd::WPD_OBJECT_ISSYSTEM, &flag)) && flag > 0;
  for (auto [key, field] : {std::pair{wpd::WPD_OBJECT_DATE_CREATED, &DestProps.DateCreated},
                            std::pair{wpd::WPD_OBJECT_DATE_MODIFIED, &DestProps.DateModified}}) {
    wpd::PropVariant pv;
    if (qx::SUCCEEDED(values->GetValue(key, &pv)) && (pv.vt == wpd::VT_DATE || pv.vt == wpd::VT_R8)) *field = pv.date;
  }
  uint64_t size = 0;
  if (qx::SUCCEEDED(values->GetUnsignedLargeIntegerValue(wpd::WPD_OBJECT_SIZE, &size))) DestProps.SizeBytes = size;
  return true;
}

bool TQXPortableDevices::GetObjectAdvancedProps(const std::string& sObjectID, TQXWPDObjectAdvancedProps& DestProps) {
  return GetObjectAdvancedProps(fActiveDeviceID, sObjectID, DestProps);
}

bool TQXPortableDevices::GetObjectAdvancedProps(int32_t Index, TQXWPDObjectAdvancedProps& DestProps) {
  // An index out of range passes on the empty ID of the default record.
  return GetObjectAdvancedProps(fActiveDeviceID, Objects(Index).ID, DestProps);
}

// Looks only in the cached list, without refreshing it. Returns empty when the list was never
// built or holds no such ID.
std::string TQXPortableDevices::LookupDeviceFriendlyName(const std::string& sDeviceID) {
  if (!fDevices) return "";
  for (const auto& d : *fDevices)
    if (d.ID == sDeviceID) return d.FriendlyName;
  return "";
}

// Refreshes the device list on every call, opening each device, then returns the ID of the first
// device whose friendly name is equal, ignoring ASCII case. Returns empty when there is none or
// the refresh fails.
std::string TQXPortableDevices::LookupDeviceID(const std::string& FriendlyName) {
  if (!RefreshDevices()) return "";
  for (const auto& d : *fDevices)
    if (qx::SameTextAscii(d.FriendlyName, FriendlyName)) return d.ID;
  return "";
}

// A given device becomes the active one even when the lookup then fails. Only the name property is
// read, and any failure returns an empty string.
std::string TQXPortableDevices::LookupObjectFriendlyName(const std::string& sDeviceID, const std::string& sObjectID) {
  if (!sDeviceID.empty()) fActiveDeviceID = sDeviceID;
  if (fActiveDeviceID.empty()) return "";
  auto conn = OpenDevice(fActiveDeviceID);
  if (!conn) return "";
  auto content = ContentOf(*conn);
  if (!content) return "";
  wpd::IPortableDeviceProperties* rawProps = nullptr;
  if (qx::FAILED(content->Properties(&rawProps))) rawProps = nullptr;
  auto props = ComPtr<wpd::IPortableDeviceProperties>::Attach(rawProps);
  auto keys = TryCreate<wpd::IPortableDeviceKeyCollection>(wpd::CLSID_PortableDeviceKeyCollection,
                                                           wpd::IID_IPortableDeviceKeyCollection);
  if (!props || !keys) return "";
  keys->Add(wpd::WPD_OBJECT_NAME);
  wpd::IPortableDeviceValues* rawValues = nullptr;
  if (qx::FAILED(props->GetValues(sObjectID.c_str(), keys.Get(), &rawValues))) rawValues = nullptr;
  auto values = ComPtr<wpd::IPortableDeviceValues>::Attach(rawValues);
  std::string name;
  if (values) GetString(values.Get(), wpd::WPD_OBJECT_NAME, name);
  return name;
}

std::string TQXPortableDevices::LookupObjectFriendlyName(const std::string& sObjectID) {
  return LookupObjectFriendlyName("", sObjectID);
}
