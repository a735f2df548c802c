// The portable-device contract: the interfaces, class ids, property keys,
// content types, object formats and constants of the portable-device service,
// with their published values. The client and any service that honours this
// header are interchangeable.
//
// Strings across these interfaces are UTF-8:
// - a string passed in is `const char*` (never null where a string is due);
// - a string handed out is `char*` allocated with CoTaskMemAlloc and freed by
//   the receiver with CoTaskMemFree (PropVariantClear frees the ones inside
//   a PROPVARIANT).
// Everything lives in qx::wpd so that the names of this protocol never clash
// with those of another protocol header.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/com.h"
#include "platform/propvariant.h"

namespace qx::wpd {

// ---------------------------------------------------------------------------
// Property keys and property variants

struct PROPERTYKEY {
  // Selects the property set a key belongs to. Keys from different sets never compare equal, even
  // when their pid matches, so fmtid and pid together name one property.
  GUID fmtid;
  // Numbers a property inside its set. The two resource keys below leave it at 0 and differ by
  // fmtid alone.
  uint32_t pid = 0;
  // The defaulted comparison checks fmtid and then pid. So WPD_OBJECT_ID (object set, pid 2) and
  // WPD_CLIENT_NAME (client set, pid 2) are unequal although their pids match.
  friend bool operator==(const PROPERTYKEY&, const PROPERTYKEY&) = default;
};

// Property variants are the platform's: one PROPVARIANT with its
// PropVariantInit, PropVariantClear and PropVariantCopy, CoTaskMemStrDup and
// the self-clearing PropVariant serve every protocol. The kinds this protocol
// hands across keep their published values (checked below); VT_LPWSTR is
// UTF-8 text here and, like VT_CLSID's GUID, lives in task memory.
using qx::PROPVARIANT;
using qx::PropVariant;
using qx::VARTYPE;
using qx::VT_BOOL;
using qx::VT_CLSID;
using qx::VT_DATE;
using qx::VT_EMPTY;
using qx::VT_ERROR;
using qx::VT_I4;
using qx::VT_I8;
using qx::VT_LPWSTR;
using qx::VT_R8;
using qx::VT_UI4;
using qx::VT_UI8;
using qx::VT_UNKNOWN;
using qx::VARIANT_BOOL;
using qx::VARIANT_FALSE;
using qx::VARIANT_TRUE;
using qx::CoTaskMemStrDup;
using qx::PropVariantClear;
using qx::PropVariantCopy;
using qx::PropVariantInit;
// Pins the numeric value of each variant kind this protocol passes across. A platform header that
// numbered any of them differently fails the build rather than mislabelling values exchanged with
// a service.
static_assert(VT_EMPTY == 0 && VT_I4 == 3 && VT_R8 == 5 && VT_DATE == 7 && VT_ERROR == 10 && VT_BOOL == 11 &&
              VT_UNKNOWN == 13 && VT_UI4 == 19 && VT_I8 == 20 && VT_UI8 == 21 && VT_LPWSTR == 31 && VT_CLSID == 72);

// ---------------------------------------------------------------------------
// Result codes beyond the platform's

constexpr HRESULT HRESULT_FROM_WIN32(uint32_t code) {
  // Zero maps straight to S_OK. Any other code keeps only its low 16 bits, which are OR-ed with
  // 0x80070000, setting the failure bit and facility 7. For 1168 = 0x490 the result is 0x80070490.
  // A code above 0xFFFF loses its upper bits, so 0x10490 gives that same value. Being constexpr,
  // it lets the constants below be fixed at compile time.
  return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFF) | 0x80070000u);
}
constexpr HRESULT E_WPD_NOT_FOUND = HRESULT_FROM_WIN32(1168);        // ERROR_NOT_FOUND
// 145 is 0x91, giving 0x80070091. Like every constant built this way, it has the top bit set, so
// it tests as a failure.
constexpr HRESULT E_WPD_DIR_NOT_EMPTY = HRESULT_FROM_WIN32(145);     // ERROR_DIR_NOT_EMPTY
constexpr HRESULT E_WPD_FILE_EXISTS = HRESULT_FROM_WIN32(80);        // ERROR_FILE_EXISTS
constexpr HRESULT E_WPD_NOT_SUPPORTED = HRESULT_FROM_WIN32(50);      // ERROR_NOT_SUPPORTED
// 4317 is 0x10DD, which still fits in the low 16 bits, giving 0x800710DD.
constexpr HRESULT E_WPD_INVALID_OPERATION = HRESULT_FROM_WIN32(4317);  // ERROR_INVALID_OPERATION
// These three are written as literal values instead of going through HRESULT_FROM_WIN32, so they
// do not share the 0x8007 upper half of the constants above. Their top bit is set, so they still
// count as failures.
constexpr HRESULT E_WPD_DEVICE_NOT_OPEN = static_cast<HRESULT>(0x80042002);
constexpr HRESULT E_WPD_DEVICE_ALREADY_OPENED = static_cast<HRESULT>(0x80042001);
constexpr HRESULT E_WPD_OBJECT_ALREADY_COMMITTED = static_cast<HRESULT>(0x80042008);

// ---------------------------------------------------------------------------
// Constants

constexpr const char* WPD_DEVICE_OBJECT_ID = "DEVICE";

// Single bits, so they combine with |: asking for both gives 0xC0000000, and a mask is tested
// against each with &.
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
// Unlike the access bits, these are plain values. STGM_READ is 0, so a mode cannot be tested with
// &, only compared with ==.
constexpr uint32_t STGM_READ = 0x0;
constexpr uint32_t STGM_WRITE = 0x1;
constexpr uint32_t STGM_READWRITE = 0x2;
// No flags: the plain value for the flags argument of IStream::Commit.
constexpr uint32_t STGC_DEFAULT = 0;
// Seek origins: SET counts from byte 0, CUR from the current position and END from the size. So
// Seek(0, STREAM_SEEK_END, &pos) leaves pos equal to the stream's size, the same figure Stat
// reports.
constexpr uint32_t STREAM_SEEK_SET = 0;
constexpr uint32_t STREAM_SEEK_CUR = 1;
constexpr uint32_t STREAM_SEEK_END = 2;

// Values for the options argument of IPortableDeviceContent::Delete: zero asks for no recursion,
// one asks for recursion.
constexpr uint32_t PORTABLE_DEVICE_DELETE_NO_RECURSION = 0;
constexpr uint32_t PORTABLE_DEVICE_DELETE_WITH_RECURSION = 1;

// WPD_DEVICE_TYPE values.
constexpr uint32_t WPD_DEVICE_TYPE_GENERIC = 0;
// Consecutive values from 0 to 6. A reader meeting a number outside that range has no name for it
// here.
constexpr uint32_t WPD_DEVICE_TYPE_CAMERA = 1;
constexpr uint32_t WPD_DEVICE_TYPE_MEDIA_PLAYER = 2;
constexpr uint32_t WPD_DEVICE_TYPE_PHONE = 3;
constexpr uint32_t WPD_DEVICE_TYPE_VIDEO = 4;
constexpr uint32_t WPD_DEVICE_TYPE_PERSONAL_INFORMATION_MANAGER = 5;
constexpr uint32_t WPD_DEVICE_TYPE_AUDIO_RECORDER = 6;

// ---------------------------------------------------------------------------
// Property keys

namespace detail {
// The property set shared by every WPD_OBJECT_* key below; those keys differ from one another only
// in pid.
constexpr GUID kObjectProps = {0xEF6B490D, 0x5CD8, 0x437A, {0xAF, 0xFC, 0xDA, 0x8B, 0x60, 0xEE, 0x4A, 0x3C}};
// The property set shared by the four WPD_DEVICE_* keys.
constexpr GUID kDeviceProps = {0x26D4979A, 0xE643, 0x4626, {0x9E, 0x2B, 0x73, 0x6D, 0xC0, 0xC9, 0x2F, 0xDC}};
// The property set shared by the five WPD_CLIENT_* keys.
constexpr GUID kClientProps = {0x204D9F0C, 0x2292, 0x4080, {0x9F, 0x42, 0x40, 0x66, 0x4E, 0x70, 0xF8, 0x59}};
// The published object formats share one GUID tail; the first field holds
// the MTP format code in its upper half.
constexpr GUID Format(uint32_t mtpCode) {
  // The shift places the 16-bit MTP code in the upper half of the first field and leaves the lower
  // half zero. For example, Format(0x3009) gives a first field of 0x30090000 followed by the
  // common tail. Because the argument is uint32_t, bits above the sixteenth are shifted out, so
  // only 16-bit codes survive. Being constexpr, it builds each derived WPD_OBJECT_FORMAT_*
  // constant at compile time.
  return {mtpCode << 16, 0xAE6C, 0x4804, {0x98, 0xBA, 0xC5, 0x7B, 0x46, 0x96, 0x5F, 0xE7}};
}
}  // namespace detail

// The object keys' pids are not consecutive: there is no 8, and none from 13 to 17. So a key
// cannot be found by counting from another, and each number must match the service's exactly.
constexpr PROPERTYKEY WPD_OBJECT_ID = {detail::kObjectProps, 2};
constexpr PROPERTYKEY WPD_OBJECT_PARENT_ID = {detail::kObjectProps, 3};
constexpr PROPERTYKEY WPD_OBJECT_NAME = {detail::kObjectProps, 4};
constexpr PROPERTYKEY WPD_OBJECT_PERSISTENT_UNIQUE_ID = {detail::kObjectProps, 5};
constexpr PROPERTYKEY WPD_OBJECT_FORMAT = {detail::kObjectProps, 6};
constexpr PROPERTYKEY WPD_OBJECT_CONTENT_TYPE = {detail::kObjectProps, 7};
constexpr PROPERTYKEY WPD_OBJECT_ISHIDDEN = {detail::kObjectProps, 9};
constexpr PROPERTYKEY WPD_OBJECT_ISSYSTEM = {detail::kObjectProps, 10};
constexpr PROPERTYKEY WPD_OBJECT_SIZE = {detail::kObjectProps, 11};
constexpr PROPERTYKEY WPD_OBJECT_ORIGINAL_FILE_NAME = {detail::kObjectProps, 12};
constexpr PROPERTYKEY WPD_OBJECT_DATE_CREATED = {detail::kObjectProps, 18};
constexpr PROPERTYKEY WPD_OBJECT_DATE_MODIFIED = {detail::kObjectProps, 19};

// Shares pid 7 with WPD_OBJECT_CONTENT_TYPE but has a different fmtid, so the two keys never
// compare equal.
constexpr PROPERTYKEY WPD_DEVICE_MANUFACTURER = {detail::kDeviceProps, 7};
constexpr PROPERTYKEY WPD_DEVICE_MODEL = {detail::kDeviceProps, 8};
constexpr PROPERTYKEY WPD_DEVICE_FRIENDLY_NAME = {detail::kDeviceProps, 12};
constexpr PROPERTYKEY WPD_DEVICE_TYPE = {detail::kDeviceProps, 15};

// The client set numbers its keys independently of the other sets: pids 2 to 5, then 9.
constexpr PROPERTYKEY WPD_CLIENT_NAME = {detail::kClientProps, 2};
constexpr PROPERTYKEY WPD_CLIENT_MAJOR_VERSION = {detail::kClientProps, 3};
constexpr PROPERTYKEY WPD_CLIENT_MINOR_VERSION = {detail::kClientProps, 4};
constexpr PROPERTYKEY WPD_CLIENT_REVISION = {detail::kClientProps, 5};
constexpr PROPERTYKEY WPD_CLIENT_DESIRED_ACCESS = {detail::kClientProps, 9};

// Resource keys choose which data of an object a stream carries; they are the key argument of
// IPortableDeviceResources::GetStream. Each has its own fmtid with pid 0.
constexpr PROPERTYKEY WPD_RESOURCE_DEFAULT = {
    {0xE81E79BE, 0x34F0, 0x41BF, {0xB5, 0x3F, 0xF1, 0xA0, 0x6A, 0xE8, 0x78, 0x42}}, 0};
// Differs from WPD_RESOURCE_DEFAULT only in fmtid, since both use pid 0.
constexpr PROPERTYKEY WPD_RESOURCE_THUMBNAIL = {
    {0xC7C407BA, 0x98FA, 0x46B5, {0x99, 0x60, 0x23, 0xFE, 0xC1, 0x24, 0xCF, 0xDE}}, 0};

// ---------------------------------------------------------------------------
// Content types, in the order of the client's content-type enumeration.

constexpr GUID WPD_CONTENT_TYPE_ALL = {0x80E170D2, 0x1055, 0x4A3E, {0xB9, 0x52, 0x82, 0xCC, 0x4F, 0x8A, 0x86, 0x89}};
// Each content type is a full GUID with no shared pattern, so unlike most object formats none can
// be computed from a code; every entry must be copied exactly.
constexpr GUID WPD_CONTENT_TYPE_APPOINTMENT = {0x0FED060E, 0x8793, 0x4B1E, {0x90, 0xC9, 0x48, 0xAC, 0x38, 0x9A, 0xC6, 0x31}};
constexpr GUID WPD_CONTENT_TYPE_AUDIO = {0x4AD2C85E, 0x5E2D, 0x45E5, {0x88, 0x64, 0x4F, 0x22, 0x9E, 0x3C, 0x6C, 0xF0}};
constexpr GUID WPD_CONTENT_TYPE_AUDIO_ALBUM = {0xAA18737E, 0x5009, 0x48FA, {0xAE, 0x21, 0x85, 0xF2, 0x43, 0x83, 0xB4, 0xE6}};
constexpr GUID WPD_CONTENT_TYPE_CALENDAR = {0xA1FD5967, 0x6023, 0x49A0, {0x9D, 0xF1, 0xF8, 0x06, 0x0B, 0xE7, 0x51, 0xB0}};
constexpr GUID WPD_CONTENT_TYPE_CERTIFICATE = {0xDC3876E8, 0xA948, 0x4060, {0x90, 0x50, 0xCB, 0xD7, 0x7E, 0x8A, 0x3D, 0x87}};
constexpr GUID WPD_CONTENT_TYPE_CONTACT = {0xEABA8313, 0x4525, 0x4707, {0x9F, 0x0E, 0x87, 0xC6, 0x80, 0x8E, 0x94, 0x35}};
constexpr GUID WPD_CONTENT_TYPE_CONTACT_GROUP = {0x346B8932, 0x4C36, 0x40D8, {0x94, 0x15, 0x18, 0x28, 0x29, 0x1F, 0x9D, 0xE9}};
constexpr GUID WPD_CONTENT_TYPE_DOCUMENT = {0x680ADF52, 0x950A, 0x4041, {0x9B, 0x41, 0x65, 0xE3, 0x93, 0x64, 0x81, 0x55}};
constexpr GUID WPD_CONTENT_TYPE_EMAIL = {0x8038044A, 0x7E51, 0x4F8F, {0x88, 0x3D, 0x1D, 0x06, 0x23, 0xD1, 0x45, 0x33}};
constexpr GUID WPD_CONTENT_TYPE_FUNCTIONAL_OBJECT = {0x99ED0160, 0x17FF, 0x4C44, {0x9D, 0x98, 0x1D, 0x7A, 0x6F, 0x94, 0x19, 0x21}};
constexpr GUID WPD_CONTENT_TYPE_GENERIC_FILE = {0x0085E0A6, 0x8D34, 0x45D7, {0xBC, 0x5C, 0x44, 0x7E, 0x59, 0xC7, 0x3D, 0x48}};
constexpr GUID WPD_CONTENT_TYPE_GENERIC_MESSAGE = {0xE80EAAF8, 0xB2DB, 0x4133, {0xB6, 0x7E, 0x1B, 0xEF, 0x4B, 0x4A, 0x6E, 0x5F}};
constexpr GUID WPD_CONTENT_TYPE_IMAGE = {0xEF2107D5, 0xA52A, 0x4243, {0xA2, 0x6B, 0x62, 0xD4, 0x17, 0x6D, 0x76, 0x03}};
constexpr GUID WPD_CONTENT_TYPE_IMAGE_ALBUM = {0x75793148, 0x15F5, 0x4A30, {0xA8, 0x13, 0x54, 0xED, 0x8A, 0x37, 0xE2, 0x26}};
constexpr GUID WPD_CONTENT_TYPE_MEDIA_CAST = {0x5E88B3CC, 0x3E65, 0x4E62, {0xBF, 0xFF, 0x22, 0x94, 0x95, 0x25, 0x3A, 0xB0}};
constexpr GUID WPD_CONTENT_TYPE_MEMO = {0x9CD20ECF, 0x3B50, 0x414F, {0xA6, 0x41, 0xE4, 0x73, 0xFF, 0xE4, 0x57, 0x51}};
constexpr GUID WPD_CONTENT_TYPE_MIXED_CONTENT_ALBUM = {0x00F0C3AC, 0xA593, 0x49AC, {0x92, 0x19, 0x24, 0xAB, 0xCA, 0x5A, 0x25, 0x63}};
constexpr GUID WPD_CONTENT_TYPE_NETWORK_ASSOCIATION = {0x031DA7EE, 0x18C8, 0x4205, {0x84, 0x7E, 0x89, 0xA1, 0x12, 0x61, 0xD0, 0xF3}};
constexpr GUID WPD_CONTENT_TYPE_PLAYLIST = {0x1A33F7E4, 0xAF13, 0x48F5, {0x99, 0x4E, 0x77, 0x36, 0x9D, 0xFE, 0x04, 0xA3}};
constexpr GUID WPD_CONTENT_TYPE_PROGRAM = {0xD269F96A, 0x247C, 0x4BFF, {0x98, 0xFB, 0x97, 0xF3, 0xC4, 0x92, 0x20, 0xE6}};
constexpr GUID WPD_CONTENT_TYPE_SECTION = {0x821089F5, 0x1D91, 0x4DC9, {0xBE, 0x3C, 0xBB, 0xB1, 0xB3, 0x5B, 0x18, 0xCE}};
constexpr GUID WPD_CONTENT_TYPE_TASK = {0x63252F2C, 0x887F, 0x4CB6, {0xB1, 0xAC, 0xD2, 0x98, 0x55, 0xDC, 0xEF, 0x6C}};
constexpr GUID WPD_CONTENT_TYPE_TELEVISION = {0x60A169CF, 0xF2AE, 0x4E21, {0x93, 0x75, 0x96, 0x77, 0xF1, 0x1C, 0x1C, 0x6E}};
constexpr GUID WPD_CONTENT_TYPE_UNSPECIFIED = {0x28D8D31E, 0x249C, 0x454E, {0xAA, 0xBC, 0x34, 0x88, 0x31, 0x68, 0xE6, 0x34}};
constexpr GUID WPD_CONTENT_TYPE_VIDEO = {0x9261B03C, 0x3D78, 0x4519, {0x85, 0xE3, 0x02, 0xC5, 0xE1, 0xF5, 0x0B, 0xB9}};
constexpr GUID WPD_CONTENT_TYPE_VIDEO_ALBUM = {0x012B0DB7, 0xD4C1, 0x45D6, {0xB0, 0x81, 0x94, 0xB8, 0x77, 0x79, 0x61, 0x4F}};
constexpr GUID WPD_CONTENT_TYPE_WIRELESS_PROFILE = {0x0BAC070A, 0x9F5F, 0x4DA4, {0xA8, 0xF6, 0x3D, 0xE4, 0x4D, 0x68, 0xFD, 0x6C}};
// FOLDER stands after the alphabetical run. Since the order here follows the client's enumeration,
// it stays last rather than being sorted in.
constexpr GUID WPD_CONTENT_TYPE_FOLDER = {0x27E2E392, 0xA111, 0x48E0, {0xAB, 0x0C, 0xE1, 0x77, 0x05, 0xA0, 0x5F, 0x85}};

// Object formats, in the order of the client's format enumeration.
constexpr GUID WPD_OBJECT_FORMAT_3GP = detail::Format(0xB984);
// Format(0xB903) gives a first field of 0xB9030000 followed by the shared tail.
constexpr GUID WPD_OBJECT_FORMAT_AAC = detail::Format(0xB903);
constexpr GUID WPD_OBJECT_FORMAT_ABSTRACT_CONTACT = detail::Format(0xBB81);
constexpr GUID WPD_OBJECT_FORMAT_ABSTRACT_CONTACT_GROUP = detail::Format(0xBA06);
constexpr GUID WPD_OBJECT_FORMAT_ABSTRACT_MEDIA_CAST = detail::Format(0xBA0B);
constexpr GUID WPD_OBJECT_FORMAT_AIFF = detail::Format(0x3007);
// ALL is spelled out as a full GUID rather than built by detail::Format, because its tail differs
// from the shared one. ICON and M4A below are the same case.
constexpr GUID WPD_OBJECT_FORMAT_ALL = {0xC1F62EB2, 0x4BB3, 0x479C, {0x9C, 0xFA, 0x05, 0xB5, 0xF3, 0xA5, 0x7B, 0x22}};
constexpr GUID WPD_OBJECT_FORMAT_ASF = detail::Format(0x300C);
constexpr GUID WPD_OBJECT_FORMAT_ASXPLAYLIST = detail::Format(0xBA13);
constexpr GUID WPD_OBJECT_FORMAT_AUDIBLE = detail::Format(0xB904);
constexpr GUID WPD_OBJECT_FORMAT_AVI = detail::Format(0x300A);
constexpr GUID WPD_OBJECT_FORMAT_BMP = detail::Format(0x3804);
constexpr GUID WPD_OBJECT_FORMAT_CIFF = detail::Format(0x3805);
constexpr GUID WPD_OBJECT_FORMAT_DPOF = detail::Format(0x3006);
constexpr GUID WPD_OBJECT_FORMAT_EXECUTABLE = detail::Format(0x3003);
constexpr GUID WPD_OBJECT_FORMAT_EXIF = detail::Format(0x3801);
constexpr GUID WPD_OBJECT_FORMAT_FLAC = detail::Format(0xB906);
constexpr GUID WPD_OBJECT_FORMAT_FLASHPIX = detail::Format(0x3803);
constexpr GUID WPD_OBJECT_FORMAT_GIF = detail::Format(0x3807);
constexpr GUID WPD_OBJECT_FORMAT_HTML = detail::Format(0x3005);
constexpr GUID WPD_OBJECT_FORMAT_ICALENDAR = detail::Format(0xBE03);
// Another standalone GUID outside the shared-tail scheme, so no MTP code yields it.
constexpr GUID WPD_OBJECT_FORMAT_ICON = {0x077232ED, 0x102C, 0x4638, {0x9C, 0x22, 0x83, 0xF1, 0x42, 0xBF, 0xC8, 0x22}};
constexpr GUID WPD_OBJECT_FORMAT_JFIF = detail::Format(0x3808);
constexpr GUID WPD_OBJECT_FORMAT_JP2 = detail::Format(0x380F);
constexpr GUID WPD_OBJECT_FORMAT_JPX = detail::Format(0x3810);
constexpr GUID WPD_OBJECT_FORMAT_M3UPLAYLIST = detail::Format(0xBA11);
// A standalone GUID like ALL and ICON; passing any code to detail::Format cannot produce it.
constexpr GUID WPD_OBJECT_FORMAT_M4A = {0x30ABA7AC, 0x6FFD, 0x4C23, {0xA3, 0x59, 0x3E, 0x9B, 0x52, 0xF3, 0xF1, 0xC8}};
constexpr GUID WPD_OBJECT_FORMAT_MHT_COMPILED_HTML = detail::Format(0xBA84);
constexpr GUID WPD_OBJECT_FORMAT_MICROSOFT_EXCEL = detail::Format(0xBA85);
constexpr GUID WPD_OBJECT_FORMAT_MICROSOFT_POWERPOINT = detail::Format(0xBA86);
constexpr GUID WPD_OBJECT_FORMAT_MICROSOFT_WFC = detail::Format(0xB104);
constexpr GUID WPD_OBJECT_FORMAT_MICROSOFT_WORD = detail::Format(0xBA83);
constexpr GUID WPD_OBJECT_FORMAT_MP2 = detail::Format(0xB983);
constexpr GUID WPD_OBJECT_FORMAT_MP3 = detail::Format(0x3009);
constexpr GUID WPD_OBJECT_FORMAT_MP4 = detail::Format(0xB982);
constexpr GUID WPD_OBJECT_FORMAT_MPEG = detail::Format(0x300B);
constexpr GUID WPD_OBJECT_FORMAT_MPLPLAYLIST = detail::Format(0xBA12);
constexpr GUID WPD_OBJECT_FORMAT_NETWORK_ASSOCIATION = detail::Format(0xB102);
constexpr GUID WPD_OBJECT_FORMAT_OGG = detail::Format(0xB902);
constexpr GUID WPD_OBJECT_FORMAT_PCD = detail::Format(0x3809);
constexpr GUID WPD_OBJECT_FORMAT_PICT = detail::Format(0x380A);
constexpr GUID WPD_OBJECT_FORMAT_PLSPLAYLIST = detail::Format(0xBA14);
constexpr GUID WPD_OBJECT_FORMAT_PNG = detail::Format(0x380B);
constexpr GUID WPD_OBJECT_FORMAT_PROPERTIES_ONLY = detail::Format(0x3001);
constexpr GUID WPD_OBJECT_FORMAT_SCRIPT = detail::Format(0x3002);
constexpr GUID WPD_OBJECT_FORMAT_TEXT = detail::Format(0x3004);
constexpr GUID WPD_OBJECT_FORMAT_TIFF = detail::Format(0x380D);
constexpr GUID WPD_OBJECT_FORMAT_TIFFEP = detail::Format(0x3802);
constexpr GUID WPD_OBJECT_FORMAT_TIFFIT = detail::Format(0x380E);
// The lowest code in this list, 0x3000, giving a first field of 0x30000000.
constexpr GUID WPD_OBJECT_FORMAT_UNSPECIFIED = detail::Format(0x3000);
constexpr GUID WPD_OBJECT_FORMAT_VCALENDAR1 = detail::Format(0xBE02);
constexpr GUID WPD_OBJECT_FORMAT_VCARD2 = detail::Format(0xBB82);
constexpr GUID WPD_OBJECT_FORMAT_VCARD3 = detail::Format(0xBB83);
constexpr GUID WPD_OBJECT_FORMAT_WAVE = detail::Format(0x3008);
constexpr GUID WPD_OBJECT_FORMAT_WINDOWSIMAGEFORMAT = detail::Format(0xB881);
constexpr GUID WPD_OBJECT_FORMAT_WMA = detail::Format(0xB901);
constexpr GUID WPD_OBJECT_FORMAT_WMV = detail::Format(0xB981);
constexpr GUID WPD_OBJECT_FORMAT_WPLPLAYLIST = detail::Format(0xBA10);
constexpr GUID WPD_OBJECT_FORMAT_X509V3CERTIFICATE = detail::Format(0xB103);
constexpr GUID WPD_OBJECT_FORMAT_XML = detail::Format(0xBA82);

// ---------------------------------------------------------------------------
// Class ids

constexpr CLSID CLSID_PortableDeviceManager = {0x0AF10CEC, 0x2ECD, 0x4B92, {0x95, 0x81, 0x34, 0xF6, 0xAE, 0x06, 0x37, 0xF3}};
// Class ids name the classes to create, whereas the IIDs further down name interfaces. The two
// kinds of GUID are not interchangeable when creating an object.
constexpr CLSID CLSID_PortableDevice = {0x728A21C5, 0x3D9E, 0x48D7, {0x98, 0x10, 0x86, 0x48, 0x48, 0xF0, 0xF4, 0x04}};
constexpr CLSID CLSID_PortableDeviceFTM = {0xF7C0039A, 0x4762, 0x488A, {0xB4, 0xB3, 0x76, 0x0E, 0xF9, 0xA1, 0xBA, 0x9B}};
constexpr CLSID CLSID_PortableDeviceValues = {0x0C15D503, 0xD017, 0x47CE, {0x90, 0x16, 0x7B, 0x3F, 0x97, 0x87, 0x21, 0xCC}};
constexpr CLSID CLSID_PortableDeviceKeyCollection = {0xDE2D022D, 0x2480, 0x43BE, {0x97, 0xF0, 0xD1, 0xFA, 0x2C, 0xF9, 0x8F, 0x4F}};
constexpr CLSID CLSID_PortableDevicePropVariantCollection = {0x08A99E2F, 0x6D6D, 0x4B80, {0xAF, 0x5A, 0xBA, 0xF2, 0xBC, 0xBE, 0x4C, 0xB9}};

// ---------------------------------------------------------------------------
// Interfaces

struct IStream;
// These forward declarations let each interface name the others by pointer, whatever order they
// are defined in below.
struct IPortableDeviceValues;
struct IPortableDeviceKeyCollection;
struct IPortableDevicePropVariantCollection;
struct IEnumPortableDeviceObjectIDs;
struct IPortableDeviceProperties;
struct IPortableDeviceResources;
struct IPortableDeviceContent;

// Each IID must equal the service's value byte for byte, since a mismatch is not caught at compile
// time.
constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID IID_IPortableDeviceManager = {0xA1567595, 0x4C2F, 0x4574, {0xA6, 0xFA, 0xEC, 0xEF, 0x91, 0x7B, 0x9A, 0x40}};
constexpr IID IID_IPortableDevice = {0x625E2DF8, 0x6392, 0x4CF0, {0x9A, 0xD1, 0x3C, 0xFA, 0x5F, 0x17, 0x77, 0x5C}};
constexpr IID IID_IPortableDeviceContent = {0x6A96ED84, 0x7C73, 0x4480, {0x99, 0x38, 0xBF, 0x5A, 0xF4, 0x77, 0xD4, 0x26}};
constexpr IID IID_IPortableDeviceProperties = {0x7F6D695C, 0x03DF, 0x4439, {0xA8, 0x09, 0x59, 0x26, 0x6B, 0xEE, 0xE3, 0xA6}};
constexpr IID IID_IPortableDeviceResources = {0xFD8878AC, 0xD841, 0x4D17, {0x89, 0x1C, 0xE6, 0x82, 0x9C, 0xDB, 0x69, 0x34}};
constexpr IID IID_IPortableDeviceValues = {0x6848F6F2, 0x3155, 0x4F86, {0xB6, 0xF5, 0x26, 0x3E, 0xEE, 0xAB, 0x31, 0x43}};
constexpr IID IID_IPortableDeviceKeyCollection = {0xDADA2357, 0xE0AD, 0x492E, {0x98, 0xDB, 0xDD, 0x61, 0xC5, 0x3B, 0xA3, 0x53}};
constexpr IID IID_IPortableDevicePropVariantCollection = {0x89B2E422, 0x4F1B, 0x4316, {0xBC, 0xEF, 0xA4, 0x4A, 0xFE, 0xA8, 0x3E, 0xB3}};
constexpr IID IID_IEnumPortableDeviceObjectIDs = {0x10ECE955, 0xCF41, 0x4728, {0xBF, 0xA0, 0x41, 0xEE, 0xDF, 0x1B, 0xBF, 0x19}};

// A byte stream with a position.
struct IStream : IUnknown {
  // Reads up to `cb` bytes; *read (optional) receives the count, 0 at the end.
  virtual HRESULT Read(void* buffer, uint32_t cb, uint32_t* read) = 0;
  // Writes at the current position and advances it by the number of bytes written.
  virtual HRESULT Write(const void* buffer, uint32_t cb, uint32_t* written) = 0;
  // origin: STREAM_SEEK_SET, _CUR or _END; *newPosition is optional.
  virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* newPosition) = 0;
  virtual HRESULT SetSize(uint64_t size) = 0;
  // Makes written data permanent (for a new device object: creates it).
  virtual HRESULT Commit(uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  // The stream's size in bytes.
  virtual HRESULT Stat(uint64_t* size) = 0;
};

// A set of values keyed by PROPERTYKEY. Each typed Set/Get pair is a shorthand for one PROPVARIANT
// kind, and GetAt walks the entries by index from 0 to count − 1. Booleans travel as int32_t here
// rather than as VARIANT_BOOL.
struct IPortableDeviceValues : IUnknown {
  virtual HRESULT GetCount(uint32_t* count) = 0;
  // The caller owns the variant filled in and releases it with PropVariantClear, as with GetValue.
  virtual HRESULT GetAt(uint32_t index, PROPERTYKEY* key, PROPVARIANT* value) = 0;
  virtual HRESULT SetValue(const PROPERTYKEY& key, const PROPVARIANT* value) = 0;
  virtual HRESULT GetValue(const PROPERTYKEY& key, PROPVARIANT* value) = 0;
  virtual HRESULT SetStringValue(const PROPERTYKEY& key, const char* value) = 0;
  virtual HRESULT GetStringValue(const PROPERTYKEY& key, char** value) = 0;
  virtual HRESULT SetUnsignedIntegerValue(const PROPERTYKEY& key, uint32_t value) = 0;
  virtual HRESULT GetUnsignedIntegerValue(const PROPERTYKEY& key, uint32_t* value) = 0;
  virtual HRESULT SetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t value) = 0;
  virtual HRESULT GetUnsignedLargeIntegerValue(const PROPERTYKEY& key, uint64_t* value) = 0;
  virtual HRESULT SetBoolValue(const PROPERTYKEY& key, int32_t value) = 0;
  virtual HRESULT GetBoolValue(const PROPERTYKEY& key, int32_t* value) = 0;
  virtual HRESULT SetGuidValue(const PROPERTYKEY& key, const GUID& value) = 0;
  virtual HRESULT GetGuidValue(const PROPERTYKEY& key, GUID* value) = 0;
  virtual HRESULT RemoveValue(const PROPERTYKEY& key) = 0;
  virtual HRESULT Clear() = 0;
};

// An ordered list of keys, read by index from 0 to count − 1. It is the type of the keys argument
// GetValues takes to choose which properties come back.
struct IPortableDeviceKeyCollection : IUnknown {
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual HRESULT GetAt(uint32_t index, PROPERTYKEY* key) = 0;
  virtual HRESULT Add(const PROPERTYKEY& key) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT RemoveAt(uint32_t index) = 0;
};

// An ordered list of variants, the type IPortableDeviceContent::Delete both takes and hands back.
// GetAt fills a variant that the caller clears with PropVariantClear.
struct IPortableDevicePropVariantCollection : IUnknown {
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual HRESULT GetAt(uint32_t index, PROPVARIANT* value) = 0;
  virtual HRESULT Add(const PROPVARIANT* value) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT RemoveAt(uint32_t index) = 0;
};

// Ids are read by calling Next until it returns S_FALSE. With three ids left, Next(10, ids,
// &fetched) yields fetched 3 and S_FALSE, and only the first three slots are filled; the caller
// frees each of those with CoTaskMemFree.
struct IEnumPortableDeviceObjectIDs : IUnknown {
  // Fetches up to `count` ids into `ids` (each CoTaskMem-allocated);
  // S_FALSE when fewer than `count` came.
  virtual HRESULT Next(uint32_t count, char** ids, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Cancel() = 0;
};

// Reads and writes an object's properties by object id. GetSupportedProperties gives the keys an
// object can have, and that collection can then be passed to GetValues to limit what is read.
struct IPortableDeviceProperties : IUnknown {
  virtual HRESULT GetSupportedProperties(const char* objectId, IPortableDeviceKeyCollection** keys) = 0;
  // Values of the asked keys that the object has (null keys: all of them).
  virtual HRESULT GetValues(const char* objectId, IPortableDeviceKeyCollection* keys,
                            IPortableDeviceValues** values) = 0;
  virtual HRESULT SetValues(const char* objectId, IPortableDeviceValues* values,
                            IPortableDeviceValues** results) = 0;
  virtual HRESULT Cancel() = 0;
};

struct IPortableDeviceResources : IUnknown {
  virtual HRESULT GetSupportedResources(const char* objectId, IPortableDeviceKeyCollection** keys) = 0;
  // mode takes one of the STGM_* values and key one of the WPD_RESOURCE_* keys, so one object can
  // yield different streams. As with any interface out-parameter, the caller releases *stream.
  virtual HRESULT GetStream(const char* objectId, const PROPERTYKEY& key, uint32_t mode,
                            uint32_t* optimalBufferSize, IStream** stream) = 0;
  virtual HRESULT Cancel() = 0;
};

// The entry point to a device's objects. EnumObjects walks the tree one level at a time, starting
// from the device object, while Properties and Transfer hand out the interfaces that read
// properties and data by object id.
struct IPortableDeviceContent : IUnknown {
  // The ids of the children of `parentId`; an empty parent id yields the
  // device object alone.
  virtual HRESULT EnumObjects(uint32_t flags, const char* parentId, IPortableDeviceValues* filter,
                              IEnumPortableDeviceObjectIDs** ids) = 0;
  virtual HRESULT Properties(IPortableDeviceProperties** properties) = 0;
  virtual HRESULT Transfer(IPortableDeviceResources** resources) = 0;
  // A stream for the new object's data; the object exists once the stream is
  // committed. *cookie (optional) receives a CoTaskMem string.
  virtual HRESULT CreateObjectWithPropertiesAndData(IPortableDeviceValues* values, IStream** data,
                                                    uint32_t* optimalBufferSize, char** cookie) = 0;
  // Deletes the objects whose ids (VT_LPWSTR) `objectIds` holds; *results
  // (optional) receives one VT_ERROR per id. S_FALSE when some failed.
  virtual HRESULT Delete(uint32_t options, IPortableDevicePropVariantCollection* objectIds,
                         IPortableDevicePropVariantCollection** results) = 0;
  virtual HRESULT Cancel() = 0;
};

// Open starts a session with one device, named by an id of the kind GetDevices hands out;
// clientInfo carries WPD_CLIENT_* values. Close ends that session.
struct IPortableDevice : IUnknown {
  virtual HRESULT Open(const char* deviceId, IPortableDeviceValues* clientInfo) = 0;
  virtual HRESULT Content(IPortableDeviceContent** content) = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT GetPnPDeviceID(char** deviceId) = 0;
};

// Device ids are fetched in two calls. The first passes ids as null and learns the count, say 3.
// The second passes an array of 3 slots with *count set to 3, after which *count tells how many
// were written, and each written id is freed with CoTaskMemFree. A device that appears between the
// two calls is left out, since at most *count slots are filled.
struct IPortableDeviceManager : IUnknown {
  // With `ids` null, *count receives the number of devices. Otherwise up to
  // *count ids (CoTaskMem-allocated) are written and *count is set to the
  // number written.
  virtual HRESULT GetDevices(char** ids, uint32_t* count) = 0;
  virtual HRESULT RefreshDeviceList() = 0;
  // Copies the name with its terminating zero into `name` when *length (in
  // bytes) is large enough; *length receives the size needed.
  virtual HRESULT GetDeviceFriendlyName(const char* deviceId, char* name, uint32_t* length) = 0;
};

}  // namespace qx::wpd
