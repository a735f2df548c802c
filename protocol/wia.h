// WIA (version 1) declarations: the one contract between the WIA client and
// the WIA service it reaches through the class registry. Interfaces, GUIDs,
// property ids and flags carry their published values.
//
// Strings (BSTR) are NUL-terminated UTF-8 in task memory
// (platform/propvariant.h): a method that receives a BSTR only reads it; a
// method that hands one out (an out-parameter, a PROPVARIANT) gives it to
// the caller, who frees it with SysFreeString or PropVariantClear. Arrays of
// interfaces handed out (DeviceDlg) are task memory that the caller frees
// with CoTaskMemFree after releasing each element.
#pragma once
#include <cstdint>

#include "platform/com.h"
#include "platform/propvariant.h"
#include "platform/types.h"

// ---------------------------------------------------------------------------
// Class and interface ids
// ---------------------------------------------------------------------------
// {A1F4E726-8CF1-11D1-BF92-0060081ED811}
inline const qx::CLSID CLSID_WiaDevMgr = {0xA1F4E726, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
// The interface to request from CLSID_WiaDevMgr. IWiaDevMgr is the entry point: it enumerates
// devices, creates root items and registers event callbacks.
inline const qx::IID IID_IWiaDevMgr = {0x5EB2502A, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
// Each IID below goes with the interface of the same name declared at the end of this header.
// QueryInterface with one of them hands out a pointer of that interface type.
inline const qx::IID IID_IEnumWIA_DEV_INFO = {0x5E38B83C, 0x8CF1, 0x11D1, {0xBF, 0x92, 0x00, 0x60, 0x08, 0x1E, 0xD8, 0x11}};
inline const qx::IID IID_IWiaPropertyStorage = {0x98B5E8A0, 0x29CC, 0x491A, {0xAA, 0xC0, 0xE6, 0xDB, 0x4F, 0xDC, 0xCE, 0xB6}};
inline const qx::IID IID_IWiaItem = {0x4DB1AD10, 0x3391, 0x11D2, {0x9A, 0x33, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
inline const qx::IID IID_IEnumWiaItem = {0x5E8383FC, 0x3391, 0x11D2, {0x9A, 0x33, 0x00, 0xC0, 0x4F, 0xA3, 0x61, 0x45}};
inline const qx::IID IID_IWiaDataTransfer = {0xA6CEF998, 0xA5B0, 0x11D2, {0xA0, 0x8F, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline const qx::IID IID_IWiaDataCallback = {0xA558A866, 0xA5B0, 0x11D2, {0xA0, 0x8F, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline const qx::IID IID_IWiaEventCallback = {0xAE6287B0, 0x0084, 0x11D2, {0x97, 0x3B, 0x00, 0xA0, 0xC9, 0x06, 0x8F, 0x2E}};

// ---------------------------------------------------------------------------
// Image formats, events, commands
// ---------------------------------------------------------------------------
#define QX_WIA_IMGFMT(name, d1) \
  inline const qx::GUID name = {d1, 0x0728, 0x11D3, {0x9D, 0x7B, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// The macro fixes every field except the first, so the image format GUIDs differ only in d1. These
// GUIDs are the values of WIA_IPA_FORMAT and WIA_IPA_PREFERRED_FORMAT, and guidFormatID in
// WIA_DATA_CALLBACK_HEADER.
QX_WIA_IMGFMT(WiaImgFmt_UNDEFINED, 0xB96B3CA9)
QX_WIA_IMGFMT(WiaImgFmt_MEMORYBMP, 0xB96B3CAA)
QX_WIA_IMGFMT(WiaImgFmt_BMP, 0xB96B3CAB)
QX_WIA_IMGFMT(WiaImgFmt_EMF, 0xB96B3CAC)
QX_WIA_IMGFMT(WiaImgFmt_WMF, 0xB96B3CAD)
QX_WIA_IMGFMT(WiaImgFmt_JPEG, 0xB96B3CAE)
QX_WIA_IMGFMT(WiaImgFmt_PNG, 0xB96B3CAF)
QX_WIA_IMGFMT(WiaImgFmt_GIF, 0xB96B3CB0)
QX_WIA_IMGFMT(WiaImgFmt_TIFF, 0xB96B3CB1)
QX_WIA_IMGFMT(WiaImgFmt_EXIF, 0xB96B3CB2)
#undef QX_WIA_IMGFMT

inline const qx::GUID WIA_EVENT_DEVICE_DISCONNECTED = {0x143E4E83, 0x6497, 0x11D2, {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}};
// Event GUIDs are passed as pEventGUID to IWiaDevMgr::RegisterEventCallbackInterface. They come
// back as pEventGUID in IWiaEventCallback::ImageEventCallback when the event fires.
inline const qx::GUID WIA_EVENT_DEVICE_CONNECTED = {0xA28BBADE, 0x64B6, 0x11D2, {0xA2, 0x31, 0x00, 0xC0, 0x4F, 0xA3, 0x18, 0x09}};
inline const qx::GUID WIA_EVENT_ITEM_DELETED = {0x1D22A559, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
inline const qx::GUID WIA_EVENT_ITEM_CREATED = {0x4C8F4EF5, 0xE14F, 0x11D2, {0xB3, 0x26, 0x00, 0xC0, 0x4F, 0x68, 0xCE, 0x61}};
inline const qx::GUID WIA_EVENT_TREE_UPDATED = {0xC9859B91, 0x4AB2, 0x4CD6, {0xA1, 0xFC, 0x58, 0x2E, 0xEC, 0x55, 0xE5, 0x85}};

// Command GUIDs are passed as pCmdGUID to IWiaItem::DeviceCommand on an item of the device.
inline const qx::GUID WIA_CMD_SYNCHRONIZE = {0x9B26B7B2, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline const qx::GUID WIA_CMD_TAKE_PICTURE = {0xAF933CAC, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};
inline const qx::GUID WIA_CMD_DELETE_ALL_ITEMS = {0xE208C170, 0xACAD, 0x11D2, {0xA0, 0x93, 0x00, 0xC0, 0x4F, 0x72, 0xDC, 0x3C}};

// ---------------------------------------------------------------------------
// Property ids
// ---------------------------------------------------------------------------
// Device information (the enumeration's property storages and the root item).
constexpr qx::PROPID WIA_DIP_DEV_ID = 2;
// Device information properties are read with PRSPEC_PROPID specs through the IWiaPropertyStorage
// that IEnumWIA_DEV_INFO::Next hands out. The WIA_DIP_DEV_ID string read this way is what
// IWiaDevMgr::CreateDevice takes.
constexpr qx::PROPID WIA_DIP_VEND_DESC = 3;
constexpr qx::PROPID WIA_DIP_DEV_DESC = 4;
// The value packs two halves: GET_STIDEVICE_TYPE and GET_STIDEVICE_SUBTYPE split it into the STI
// device type and subtype.
constexpr qx::PROPID WIA_DIP_DEV_TYPE = 5;
constexpr qx::PROPID WIA_DIP_PORT_NAME = 6;
constexpr qx::PROPID WIA_DIP_DEV_NAME = 7;
constexpr qx::PROPID WIA_DIP_SERVER_NAME = 8;
constexpr qx::PROPID WIA_DIP_WIA_VERSION = 14;
constexpr qx::PROPID WIA_DIP_DRIVER_VERSION = 15;
// Cameras.
constexpr qx::PROPID WIA_DPC_PICTURES_TAKEN = 2050;
constexpr qx::PROPID WIA_DPC_PICTURES_REMAINING = 2051;
// Scanners (root item).
constexpr qx::PROPID WIA_DPS_HORIZONTAL_BED_SIZE = 3074;
constexpr qx::PROPID WIA_DPS_VERTICAL_BED_SIZE = 3075;
constexpr qx::PROPID WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE = 3076;
constexpr qx::PROPID WIA_DPS_VERTICAL_SHEET_FEED_SIZE = 3077;
// Capabilities, status and select take the three document-handling flag groups defined further
// down, and each property is read or written only as a combination of its own group's bits.
constexpr qx::PROPID WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES = 3086;
constexpr qx::PROPID WIA_DPS_DOCUMENT_HANDLING_STATUS = 3087;
constexpr qx::PROPID WIA_DPS_DOCUMENT_HANDLING_SELECT = 3088;
constexpr qx::PROPID WIA_DPS_OPTICAL_XRES = 3090;
constexpr qx::PROPID WIA_DPS_OPTICAL_YRES = 3091;
constexpr qx::PROPID WIA_DPS_PAGES = 3096;
// Items.
constexpr qx::PROPID WIA_IPA_ITEM_NAME = 4098;
constexpr qx::PROPID WIA_IPA_FULL_ITEM_NAME = 4099;
constexpr qx::PROPID WIA_IPA_ITEM_FLAGS = 4101;
constexpr qx::PROPID WIA_IPA_ACCESS_RIGHTS = 4102;
// WIA_IPA_DATATYPE holds a WIA_DATA_* value, and WIA_IPA_TYMED holds a TYMED_* value.
constexpr qx::PROPID WIA_IPA_DATATYPE = 4103;
constexpr qx::PROPID WIA_IPA_DEPTH = 4104;
constexpr qx::PROPID WIA_IPA_PREFERRED_FORMAT = 4105;
constexpr qx::PROPID WIA_IPA_FORMAT = 4106;
constexpr qx::PROPID WIA_IPA_TYMED = 4108;
constexpr qx::PROPID WIA_IPA_CHANNELS_PER_PIXEL = 4109;
constexpr qx::PROPID WIA_IPA_BITS_PER_CHANNEL = 4110;
constexpr qx::PROPID WIA_IPA_PIXELS_PER_LINE = 4112;
constexpr qx::PROPID WIA_IPA_NUMBER_OF_LINES = 4114;
constexpr qx::PROPID WIA_IPA_ITEM_SIZE = 4116;
constexpr qx::PROPID WIA_IPA_FILENAME_EXTENSION = 4123;
constexpr qx::PROPID WIA_IPC_THUMBNAIL = 5122;
constexpr qx::PROPID WIA_IPC_THUMB_WIDTH = 5123;
constexpr qx::PROPID WIA_IPC_THUMB_HEIGHT = 5124;
// WIA_IPS_CUR_INTENT holds WIA_INTENT_* bits. WIA_IPS_ORIENTATION and WIA_IPS_ROTATION hold
// PORTRAIT through ROT270.
constexpr qx::PROPID WIA_IPS_CUR_INTENT = 6146;
constexpr qx::PROPID WIA_IPS_XRES = 6147;
constexpr qx::PROPID WIA_IPS_YRES = 6148;
// Position and extent select the scan window on the item. They are read and written as integers
// like the other WIA_IPS_* ids.
constexpr qx::PROPID WIA_IPS_XPOS = 6149;
constexpr qx::PROPID WIA_IPS_YPOS = 6150;
constexpr qx::PROPID WIA_IPS_XEXTENT = 6151;
constexpr qx::PROPID WIA_IPS_YEXTENT = 6152;
constexpr qx::PROPID WIA_IPS_BRIGHTNESS = 6154;
constexpr qx::PROPID WIA_IPS_CONTRAST = 6155;
constexpr qx::PROPID WIA_IPS_ORIENTATION = 6156;
constexpr qx::PROPID WIA_IPS_ROTATION = 6157;
constexpr qx::PROPID WIA_IPS_THRESHOLD = 6159;
// The first id of the properties a driver defines for its own items.
constexpr qx::PROPID WIA_PRIVATE_ITEMPROP = 71682;

// ---------------------------------------------------------------------------
// Flags and values
// ---------------------------------------------------------------------------
// Property access flags (GetPropertyAttributes).
constexpr uint32_t WIA_PROP_READ = 0x01;
// WIA_PROP_RW is 0x03, both access bits. An attribute word normally carries access bits plus one
// legal-value kind (NONE, RANGE, LIST or FLAG). For example, 0x12 means a writable range and 0x21
// a read-only list.
constexpr uint32_t WIA_PROP_WRITE = 0x02;
constexpr uint32_t WIA_PROP_RW = WIA_PROP_READ | WIA_PROP_WRITE;
constexpr uint32_t WIA_PROP_SYNC_REQUIRED = 0x04;
constexpr uint32_t WIA_PROP_NONE = 0x08;
constexpr uint32_t WIA_PROP_RANGE = 0x10;
constexpr uint32_t WIA_PROP_LIST = 0x20;
constexpr uint32_t WIA_PROP_FLAG = 0x40;
// A bit above the low byte, tested on its own with a mask, separate from the access and
// legal-value kind bits.
constexpr uint32_t WIA_PROP_CACHEABLE = 0x10000;
// Positions in the legal-value vectors.
constexpr int WIA_RANGE_MIN = 0;
constexpr int WIA_RANGE_NOM = 1;
constexpr int WIA_RANGE_MAX = 2;
constexpr int WIA_RANGE_STEP = 3;
constexpr int WIA_RANGE_NUM_ELEMS = 4;
// The list vector is [count, nominal, values...], so the values start at index 2 and the vector
// holds count + 2 elements. A count of 3 gives 5 elements.
constexpr int WIA_LIST_COUNT = 0;
constexpr int WIA_LIST_NOM = 1;
constexpr int WIA_LIST_VALUES = 2;
// The flag vector holds the nominal value at index 0 and the bits the property accepts at index 1.
constexpr int WIA_FLAG_NOM = 0;
constexpr int WIA_FLAG_VALUES = 1;

// Item types (GetItemType).
constexpr int32_t WiaItemTypeFree = 0x00000000;
constexpr int32_t WiaItemTypeImage = 0x00000001;
constexpr int32_t WiaItemTypeFile = 0x00000002;
constexpr int32_t WiaItemTypeFolder = 0x00000004;
constexpr int32_t WiaItemTypeRoot = 0x00000008;
constexpr int32_t WiaItemTypeAnalyze = 0x00000010;
constexpr int32_t WiaItemTypeAudio = 0x00000020;
constexpr int32_t WiaItemTypeDevice = 0x00000040;
constexpr int32_t WiaItemTypeDeleted = 0x00000080;
constexpr int32_t WiaItemTypeDisconnected = 0x00000100;
constexpr int32_t WiaItemTypeHPanorama = 0x00000200;
constexpr int32_t WiaItemTypeVPanorama = 0x00000400;
constexpr int32_t WiaItemTypeBurst = 0x00000800;
constexpr int32_t WiaItemTypeStorage = 0x00001000;
constexpr int32_t WiaItemTypeTransfer = 0x00002000;
constexpr int32_t WiaItemTypeGenerated = 0x00004000;
constexpr int32_t WiaItemTypeHasAttachments = 0x00008000;
constexpr int32_t WiaItemTypeVideo = 0x00010000;
constexpr int32_t WiaItemTypeTwainCapabilityPassThrough = 0x00020000;
// 0x80000000 exceeds INT32_MAX, so a cast is needed to store the bit in an int32_t; the stored
// value is negative.
constexpr int32_t WiaItemTypeRemoved = static_cast<int32_t>(0x80000000);
// The mask keeps bits 0 through 17 (0x3FFFF, Image through TwainCapabilityPassThrough) plus the
// Removed bit 31.
constexpr int32_t WiaItemTypeMask = static_cast<int32_t>(0x8003FFFF);

// STI device types: the high word of WIA_DIP_DEV_TYPE.
constexpr int32_t StiDeviceTypeDefault = 0;
// These compare against GET_STIDEVICE_TYPE(devType) and are also the lDeviceType values for
// IWiaDevMgr::SelectDeviceDlgID.
constexpr int32_t StiDeviceTypeScanner = 1;
constexpr int32_t StiDeviceTypeDigitalCamera = 2;
constexpr int32_t StiDeviceTypeStreamingVideo = 3;
// The & 0xFFFF drops the copies of the sign bit that >> brings in when devType is negative. For
// example, 0x00010005 gives type 1 (StiDeviceTypeScanner) and subtype 5.
constexpr int32_t GET_STIDEVICE_TYPE(int32_t devType) { return (devType >> 16) & 0xFFFF; }
constexpr int32_t GET_STIDEVICE_SUBTYPE(int32_t devType) { return devType & 0xFFFF; }

// A value for the lFlag argument of IWiaDevMgr::EnumDeviceInfo.
constexpr int32_t WIA_DEVINFO_ENUM_LOCAL = 0x10;

// Document handling.
constexpr int32_t FEEDER = 0x001;
constexpr int32_t FLATBED = 0x002;
constexpr int32_t DUPLEX = 0x004;
constexpr int32_t FRONT_FIRST = 0x008;
constexpr int32_t BACK_FIRST = 0x010;
constexpr int32_t FRONT_ONLY = 0x020;
constexpr int32_t BACK_ONLY = 0x040;
constexpr int32_t NEXT_PAGE = 0x080;
constexpr int32_t PREFEED = 0x100;
constexpr int32_t AUTO_ADVANCE = 0x200;
// Bits of WIA_DPS_DOCUMENT_HANDLING_STATUS.
constexpr int32_t FEED_READY = 0x01;
constexpr int32_t FLAT_READY = 0x02;
constexpr int32_t DUP_READY = 0x04;
constexpr int32_t FLAT_COVER_UP = 0x08;
constexpr int32_t PATH_COVER_UP = 0x10;
constexpr int32_t PAPER_JAM = 0x20;
// Bits of WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES.
constexpr int32_t FEED = 0x01;
constexpr int32_t FLAT = 0x02;
constexpr int32_t DUP = 0x04;
constexpr int32_t DETECT_FLAT = 0x08;
constexpr int32_t DETECT_SCAN = 0x10;
constexpr int32_t DETECT_FEED = 0x20;
constexpr int32_t DETECT_DUP = 0x40;
constexpr int32_t DETECT_FEED_AVAIL = 0x80;
constexpr int32_t DETECT_DUP_AVAIL = 0x100;

// Intents.
constexpr int32_t WIA_INTENT_NONE = 0x0;
// Image-type bits sit in the low word and size or quality bits in the high word, so one of each
// can be combined. For example, COLOR | MAXIMIZE_QUALITY is 0x20001. The same value goes in the
// lIntent argument of IWiaItem::DeviceDlg.
constexpr int32_t WIA_INTENT_IMAGE_TYPE_COLOR = 0x1;
constexpr int32_t WIA_INTENT_IMAGE_TYPE_GRAYSCALE = 0x2;
constexpr int32_t WIA_INTENT_IMAGE_TYPE_TEXT = 0x4;
constexpr int32_t WIA_INTENT_MINIMIZE_SIZE = 0x10000;
constexpr int32_t WIA_INTENT_MAXIMIZE_QUALITY = 0x20000;
constexpr int32_t WIA_INTENT_BEST_PREVIEW = 0x40000;

// Orientation and rotation.
constexpr int32_t PORTRAIT = 0;
constexpr int32_t LANSCAPE = 1;
constexpr int32_t ROT180 = 2;
constexpr int32_t ROT270 = 3;

// Data types.
constexpr int32_t WIA_DATA_THRESHOLD = 0;
// Values of WIA_IPA_DATATYPE, ordered from one bit per pixel up to color.
constexpr int32_t WIA_DATA_DITHER = 1;
constexpr int32_t WIA_DATA_GRAYSCALE = 2;
constexpr int32_t WIA_DATA_COLOR = 3;

// Transfer media.
constexpr int32_t TYMED_FILE = 2;
constexpr int32_t TYMED_CALLBACK = 128;
constexpr int32_t TYMED_MULTIPAGE_FILE = 256;
constexpr int32_t TYMED_MULTIPAGE_CALLBACK = 512;

// Banded transfer messages.
constexpr int32_t IT_MSG_DATA_HEADER = 1;
constexpr int32_t IT_MSG_DATA = 2;
constexpr int32_t IT_MSG_STATUS = 3;
constexpr int32_t IT_MSG_TERMINATION = 4;
constexpr int32_t IT_MSG_NEW_PAGE = 5;

// Dialogs.
constexpr int32_t WIA_DEVICE_DIALOG_SINGLE_IMAGE = 0x2;
constexpr int32_t WIA_DEVICE_DIALOG_USE_COMMON_UI = 0x4;
constexpr int32_t WIA_SELECT_DEVICE_NODEFAULT = 0x1;

// Event registration and notification flags.
constexpr uint32_t WIA_REGISTER_EVENT_CALLBACK = 0x1;
constexpr uint32_t WIA_NOTIFICATION_EVENT = 0x1;
constexpr uint32_t WIA_ACTION_EVENT = 0x2;

// Results.
constexpr qx::HRESULT WIA_ERROR_GENERAL_ERROR = static_cast<qx::HRESULT>(0x80210001);
constexpr qx::HRESULT WIA_ERROR_PAPER_JAM = static_cast<qx::HRESULT>(0x80210002);
constexpr qx::HRESULT WIA_ERROR_PAPER_EMPTY = static_cast<qx::HRESULT>(0x80210003);
constexpr qx::HRESULT WIA_ERROR_PAPER_PROBLEM = static_cast<qx::HRESULT>(0x80210004);
constexpr qx::HRESULT WIA_ERROR_OFFLINE = static_cast<qx::HRESULT>(0x80210005);
constexpr qx::HRESULT WIA_ERROR_BUSY = static_cast<qx::HRESULT>(0x80210006);
constexpr qx::HRESULT WIA_ERROR_WARMING_UP = static_cast<qx::HRESULT>(0x80210007);
constexpr qx::HRESULT WIA_ERROR_USER_INTERVENTION = static_cast<qx::HRESULT>(0x80210008);
constexpr qx::HRESULT WIA_ERROR_ITEM_DELETED = static_cast<qx::HRESULT>(0x80210009);
constexpr qx::HRESULT WIA_ERROR_DEVICE_COMMUNICATION = static_cast<qx::HRESULT>(0x8021000A);
constexpr qx::HRESULT WIA_ERROR_INVALID_COMMAND = static_cast<qx::HRESULT>(0x8021000B);
constexpr qx::HRESULT WIA_ERROR_DEVICE_LOCKED = static_cast<qx::HRESULT>(0x8021000D);
constexpr qx::HRESULT WIA_S_NO_DEVICE_AVAILABLE = static_cast<qx::HRESULT>(0x80210015);
constexpr qx::HRESULT WIA_ERROR_COVER_OPEN = static_cast<qx::HRESULT>(0x80210016);

// ---------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------
constexpr uint32_t PRSPEC_LPWSTR = 0;
constexpr uint32_t PRSPEC_PROPID = 1;
struct PROPSPEC {
  uint32_t ulKind;  // PRSPEC_PROPID or PRSPEC_LPWSTR
  union {
    qx::PROPID propid;
    const char* lpwstr;
  };
};

// The size field must hold the structure's own size, 28 bytes for seven 4-byte fields. The
// static_assert keeps the layout at that size. ulBufferSize is the band buffer size asked for, and
// a nonzero bDoubleBuffer asks for two buffers.
struct WIA_DATA_TRANSFER_INFO {
  uint32_t ulSize;  // 28
  uint32_t ulSection;
  uint32_t ulBufferSize;
  int32_t bDoubleBuffer;
  uint32_t ulReserved1;
  uint32_t ulReserved2;
  uint32_t ulReserved3;
};
static_assert(sizeof(WIA_DATA_TRANSFER_INFO) == 28);

// Delivered in pbBuffer with IT_MSG_DATA_HEADER, before any data message. It gives the format of
// the transfer and the total buffer size to expect.
struct WIA_DATA_CALLBACK_HEADER {
  int32_t lSize;
  qx::GUID guidFormatID;
  int32_t lBufferSize;
  int32_t lPageCount;
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
struct IWiaItem;

// Every array argument holds cpspec elements matched by position with rgpspec.
struct IWiaPropertyStorage : qx::IUnknown {
  // Fills one PROPVARIANT per spec; a property the storage lacks reads
  // VT_EMPTY. S_FALSE when none of them exists.
  virtual qx::HRESULT ReadMultiple(uint32_t cpspec, const PROPSPEC rgpspec[], qx::PROPVARIANT rgpropvar[]) = 0;
  // propidNameFirst is the first id the storage may give to specs named by string (PRSPEC_LPWSTR).
  virtual qx::HRESULT WriteMultiple(uint32_t cpspec, const PROPSPEC rgpspec[], const qx::PROPVARIANT rgpropvar[],
                                    qx::PROPID propidNameFirst) = 0;
  // Access flags and legal values per spec: a range or flag property gives
  // a vector of its WIA_RANGE_* or WIA_FLAG_* values, a list property a
  // vector of WIA_LIST_COUNT, WIA_LIST_NOM and the values.
  virtual qx::HRESULT GetPropertyAttributes(uint32_t cpspec, const PROPSPEC rgpspec[], uint32_t rgflags[],
                                            qx::PROPVARIANT rgpropvar[]) = 0;
  // Counts the properties the storage holds.
  virtual qx::HRESULT GetCount(uint32_t* pulNumProps) = 0;
};

// Next fills up to celt elements of rgelt and reports the number in *pceltFetched. Each storage
// handed out is released by the caller.
struct IEnumWIA_DEV_INFO : qx::IUnknown {
  virtual qx::HRESULT Next(uint32_t celt, IWiaPropertyStorage** rgelt, uint32_t* pceltFetched) = 0;
  virtual qx::HRESULT Skip(uint32_t celt) = 0;
  virtual qx::HRESULT Reset() = 0;
  virtual qx::HRESULT Clone(IEnumWIA_DEV_INFO** ppIEnum) = 0;
  virtual qx::HRESULT GetCount(uint32_t* celt) = 0;
};

// Same enumerator shape as IEnumWIA_DEV_INFO, handing out child IWiaItem pointers that the caller
// releases.
struct IEnumWiaItem : qx::IUnknown {
  virtual qx::HRESULT Next(uint32_t celt, IWiaItem** ppIWiaItem, uint32_t* pceltFetched) = 0;
  virtual qx::HRESULT Skip(uint32_t celt) = 0;
  virtual qx::HRESULT Reset() = 0;
  virtual qx::HRESULT Clone(IEnumWiaItem** ppIEnum) = 0;
  virtual qx::HRESULT GetCount(uint32_t* celt) = 0;
};

// One node in a device's item tree. GetItemType returns WiaItemType* bits, and EnumChildItems
// lists the node's children.
struct IWiaItem : qx::IUnknown {
  virtual qx::HRESULT GetItemType(int32_t* pItemType) = 0;
  virtual qx::HRESULT EnumChildItems(IEnumWiaItem** ppIEnumWiaItem) = 0;
  virtual qx::HRESULT DeleteItem(int32_t lFlags) = 0;
  virtual qx::HRESULT FindItemByName(int32_t lFlags, const char* bstrFullItemName, IWiaItem** ppIWiaItem) = 0;
  // On success, *plItemCount items come back in the *ppIWiaItem array, which is freed as the
  // header above describes.
  virtual qx::HRESULT DeviceDlg(qx::HWND hwndParent, int32_t lFlags, int32_t lIntent, int32_t* plItemCount,
                                IWiaItem*** ppIWiaItem) = 0;
  // Runs a command on the item; a command that creates an item hands it
  // out in pIWiaItem (when not null).
  virtual qx::HRESULT DeviceCommand(int32_t lFlags, const qx::GUID* pCmdGUID, IWiaItem** pIWiaItem) = 0;
  // Returns the root item of the device tree this item belongs to.
  virtual qx::HRESULT GetRootItem(IWiaItem** ppIWiaItem) = 0;
};

// lPercentComplete reports progress. Which of lOffset, lLength and pbBuffer carry data depends on
// lMessage (IT_MSG_*).
struct IWiaDataCallback : qx::IUnknown {
  virtual qx::HRESULT BandedDataCallback(int32_t lMessage, int32_t lStatus, int32_t lPercentComplete,
                                         int32_t lOffset, int32_t lLength, int32_t lReserved,
                                         int32_t lResLength, uint8_t* pbBuffer) = 0;
};

// Starts a banded transfer of the item and delivers it through the callback's BandedDataCallback.
// The transfer is set up by a WIA_DATA_TRANSFER_INFO whose ulSize is filled in.
struct IWiaDataTransfer : qx::IUnknown {
  virtual qx::HRESULT idtGetBandedData(WIA_DATA_TRANSFER_INFO* pWiaDataTransInfo,
                                       IWiaDataCallback* pIWiaDataCallback) = 0;
};

// The strings arrive as read-only BSTRs, and pulEventType points to the WIA_NOTIFICATION_EVENT or
// WIA_ACTION_EVENT bits.
struct IWiaEventCallback : qx::IUnknown {
  virtual qx::HRESULT ImageEventCallback(const qx::GUID* pEventGUID, const char* bstrEventDescription,
                                         const char* bstrDeviceID, const char* bstrDeviceDescription,
                                         uint32_t dwDeviceType, const char* bstrFullItemName,
                                         uint32_t* pulEventType, uint32_t ulReserved) = 0;
};

// The top-level object: the application finds a device with EnumDeviceInfo or SelectDeviceDlgID,
// then passes its id to CreateDevice to get the root IWiaItem.
struct IWiaDevMgr : qx::IUnknown {
  virtual qx::HRESULT EnumDeviceInfo(int32_t lFlag, IEnumWIA_DEV_INFO** ppIEnum) = 0;
  // bstrDeviceID is the WIA_DIP_DEV_ID string, and the root item handed out is released by the
  // caller.
  virtual qx::HRESULT CreateDevice(const char* bstrDeviceID, IWiaItem** ppWiaItemRoot) = 0;
  // lDeviceType takes a StiDeviceType* value, and the chosen id comes back in *pbstrDeviceID for
  // the caller to free with SysFreeString.
  virtual qx::HRESULT SelectDeviceDlgID(qx::HWND hwndParent, int32_t lDeviceType, int32_t lFlags,
                                        qx::BSTR* pbstrDeviceID) = 0;
  // Registers `callback` for `eventGuid` of one device (null or empty id:
  // every device). The registration lasts while *pEventObject is held.
  virtual qx::HRESULT RegisterEventCallbackInterface(int32_t lFlags, const char* bstrDeviceID,
                                                     const qx::GUID* pEventGUID, IWiaEventCallback* callback,
                                                     qx::IUnknown** pEventObject) = 0;
};
