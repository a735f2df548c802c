// TWAIN protocol declarations: the one contract between the acquisition
// engine and the Data Source Manager (DSM) library it loads at run time.
//
// Written from the published numeric values of the TWAIN protocol (version
// 2.x), laid out the way TWAIN lays its structures out on 64-bit Linux:
// 2-byte packing, 32-bit TW_UINT32/TW_INT32, pointer-sized handles and memory
// references.
//
// Handles: a TW_HANDLE is pointer-sized and opaque. Between parties of a
// TWAIN 2 session (DF_APP2 / DF_DSM2) it is made, locked and freed with the
// DSM's memory functions (TW_ENTRYPOINT), whatever it is underneath. Between
// parties of the older protocol it carries a qx::HGLOBAL
// (platform/globalmem.h), locked with qx::GlobalLock and freed with
// qx::GlobalFree. A TW_MEMREF is a plain pointer to memory of the caller.
#pragma once
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using TW_HANDLE = void*;  // carries a qx::HGLOBAL
using TW_MEMREF = void*;
using TW_UINTPTR = uintptr_t;

using TW_INT8 = int8_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;
using TW_UINT8 = uint8_t;
using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;

using TW_STR32 = char[34];
using TW_STR64 = char[66];
using TW_STR128 = char[130];
using TW_STR255 = char[256];

using pTW_INT8 = TW_INT8*;
using pTW_INT16 = TW_INT16*;
using pTW_INT32 = TW_INT32*;
using pTW_UINT8 = TW_UINT8*;
using pTW_UINT16 = TW_UINT16*;
using pTW_UINT32 = TW_UINT32*;
using pTW_BOOL = TW_BOOL*;

// TW_BOOL is 16 bits wide, so protocol fields are compared with these values, not with a C++ bool.
constexpr TW_BOOL TW_TRUE = 1;
constexpr TW_BOOL TW_FALSE = 0;

// ---------------------------------------------------------------------------
// Structures
// ---------------------------------------------------------------------------
#pragma pack(push, 2)

// Fixed-point number: Whole + Frac / 65536.
struct TW_FIX32 {
  // Whole is signed and Frac unsigned, so a negative value has a negative Whole and a positive
  // fraction. For example, -1.5 is Whole -2 with Frac 32768 (-2 + 0.5).
  TW_INT16 Whole;
  TW_UINT16 Frac;
};
using pTW_FIX32 = TW_FIX32*;

// Four TW_FIX32 make 16 bytes, which is the size TWItemSize gives for TWTY_FRAME.
struct TW_FRAME {
  TW_FIX32 Left;
  TW_FIX32 Top;
  TW_FIX32 Right;
  TW_FIX32 Bottom;
};
using pTW_FRAME = TW_FRAME*;

// Four 2-byte fields plus the 34-byte Info make the 42 bytes asserted below.
struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;  // TWLG_*
  TW_UINT16 Country;   // TWCY_*
  TW_STR32 Info;
};
using pTW_VERSION = TW_VERSION*;

// Id (4), Version (42), the two protocol numbers (4) and SupportedGroups (4) put Manufacturer at
// offset 54. The three 34-byte strings then end the structure at 156.
struct TW_IDENTITY {
  TW_UINT32 Id;  // assigned by the DSM
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;  // DG_* | DF_*
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};
using pTW_IDENTITY = TW_IDENTITY*;

// Under 2-byte packing the pointer-sized hParent follows the two TW_BOOLs at offset 4 with no
// padding, whatever its natural alignment.
struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;  // the application's window (a qx::HWND)
};
using pTW_USERINTERFACE = TW_USERINTERFACE*;

// The pointer comes first, so the 2-byte message ends the structure with no tail padding under
// 2-byte packing.
struct TW_EVENT {
  TW_MEMREF pEvent;      // points at a qx::MSG
  TW_UINT16 TWMessage;   // MSG_* set by the source
};
using pTW_EVENT = TW_EVENT*;

// Two 16-bit fields, 4 bytes in all.
struct TW_STATUS {
  TW_UINT16 ConditionCode;  // TWCC_*
  TW_UINT16 Reserved;
};
using pTW_STATUS = TW_STATUS*;

// The two 16-bit fields fill 4 bytes, so hContainer starts at offset 4. The container it refers to
// is laid out according to ConType.
struct TW_CAPABILITY {
  TW_UINT16 Cap;        // CAP_* / ICAP_*
  TW_UINT16 ConType;    // TWON_*
  TW_HANDLE hContainer;
};
using pTW_CAPABILITY = TW_CAPABILITY*;

// ItemType (2) and a 4-byte Item make 6 bytes. Item is a 4-byte slot, and a TW_FIX32 travels in it
// as raw bytes (TWFix32ToUInt32).
struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  TW_UINT32 Item;
};
using pTW_ONEVALUE = TW_ONEVALUE*;

// ItemList is the first byte of a tail of NumItems items, each TWItemSize(ItemType) bytes,
// starting at offset 14. So n items need 14 + n * item size bytes: three TWTY_UINT16 items take 14
// + 6 = 20.
struct TW_ENUMERATION {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  TW_UINT8 ItemList[1];
};
using pTW_ENUMERATION = TW_ENUMERATION*;

// Same tail rule as TW_ENUMERATION, but the items start at offset 6. For example, four TWTY_UINT32
// items take 6 + 16 = 22 bytes.
struct TW_ARRAY {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  TW_UINT8 ItemList[1];
};
using pTW_ARRAY = TW_ARRAY*;

// ItemType followed by five 4-byte slots makes 22 bytes. A value of any item type sits in its slot
// the way it does in TW_ONEVALUE.Item.
struct TW_RANGE {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  TW_UINT32 CurrentValue;
};
using pTW_RANGE = TW_RANGE*;

// EOJ and Reserved share the same 4 bytes after Count, so the structure is 6 bytes.
struct TW_PENDINGXFERS {
  TW_UINT16 Count;
  union {
    TW_UINT32 EOJ;
    TW_UINT32 Reserved;
  };
};
using pTW_PENDINGXFERS = TW_PENDINGXFERS*;

// The sizes add up as 4 + 4 + 4 + 4 + 2 + 16 + 2 + 2 + 2 + 2 = 42. ImageWidth and ImageLength are
// signed, which leaves room for the -1 of an unknown length.
struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;  // -1 when the length is unknown before the transfer
  TW_INT16 SamplesPerPixel;
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;     // TWPT_*
  TW_UINT16 Compression;  // TWCP_*
};
using pTW_IMAGEINFO = TW_IMAGEINFO*;

// A 16-byte TW_FRAME and three 4-byte numbers make 28 bytes.
struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
};
using pTW_IMAGELAYOUT = TW_IMAGELAYOUT*;

// Three 4-byte sizes, 12 bytes in all.
struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};
using pTW_SETUPMEMXFER = TW_SETUPMEMXFER*;

// Two 4-byte fields put TheMem at offset 8. Whether TheMem holds a pointer or a handle is told by
// Flags.
struct TW_MEMORY {
  TW_UINT32 Flags;   // TWMF_*
  TW_UINT32 Length;
  TW_MEMREF TheMem;  // a pointer (TWMF_POINTER) or a TW_HANDLE (TWMF_HANDLE)
};
using pTW_MEMORY = TW_MEMORY*;

// Compression (2) and six 4-byte fields put Memory at offset 26. Under 2-byte packing, the pointer
// inside it is not aligned to its own size.
struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};
using pTW_IMAGEMEMXFER = TW_IMAGEMEMXFER*;

// A 256-byte name and two 16-bit fields make 260 bytes.
struct TW_SETUPFILEXFER {
  TW_STR255 FileName;
  TW_UINT16 Format;  // TWFF_*
  TW_INT16 VRefNum;
};
using pTW_SETUPFILEXFER = TW_SETUPFILEXFER*;

// InfoLength is 4 bytes, so hData starts at offset 4.
struct TW_CUSTOMDSDATA {
  TW_UINT32 InfoLength;
  TW_HANDLE hData;
};
using pTW_CUSTOMDSDATA = TW_CUSTOMDSDATA*;

// Memory functions of a TWAIN 2 DSM (DAT_ENTRYPOINT). Every handle that
// crosses the DSM boundary of a TWAIN 2 session is made, locked, unlocked and
// freed by them.
using DSM_MEMALLOCATE = TW_HANDLE (*)(TW_UINT32 size);
using DSM_MEMFREE = void (*)(TW_HANDLE handle);
using DSM_MEMLOCK = TW_MEMREF (*)(TW_HANDLE handle);
using DSM_MEMUNLOCK = void (*)(TW_HANDLE handle);

// The entry points a TWAIN 2 DSM gives its parties (DAT_ENTRYPOINT).
struct TW_ENTRYPOINT {
  // A 4-byte Size followed by five pointers, with no padding under 2-byte packing. This gives the
  // 4 + 5 * sizeof(void*) asserted below.
  TW_UINT32 Size;  // sizeof(TW_ENTRYPOINT)
  // Has the same signature as DSMENTRYPROC, so either can be called the same way.
  TW_UINT16 (*DSM_Entry)(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest, TW_UINT32 DG, TW_UINT16 DAT,
                         TW_UINT16 MSG, TW_MEMREF pData);
  // These four functions make, free, lock and unlock every handle of a TWAIN 2 session. A handle
  // made here is never passed to qx::GlobalFree.
  DSM_MEMALLOCATE DSM_MemAllocate;
  DSM_MEMFREE DSM_MemFree;
  DSM_MEMLOCK DSM_MemLock;
  DSM_MEMUNLOCK DSM_MemUnlock;
};
using pTW_ENTRYPOINT = TW_ENTRYPOINT*;

// Callback registrations (DAT_CALLBACK / DAT_CALLBACK2, MSG_REGISTER_CALLBACK).
// CallBackProc is a TWAINCALLBACKPROC; the DSM calls it with the source as
// origin, DG_CONTROL / DAT_NULL and the source's message as MSG.
struct TW_CALLBACK {
  // RefCon here is 4 bytes, so the structure is a pointer plus 6 bytes. TW_CALLBACK2 below carries
  // a pointer-sized RefCon instead.
  TW_MEMREF CallBackProc;
  TW_UINT32 RefCon;
  TW_INT16 Message;
};
using pTW_CALLBACK = TW_CALLBACK*;

// RefCon is pointer-sized, so the structure is two pointers plus 2 bytes.
struct TW_CALLBACK2 {
  TW_MEMREF CallBackProc;
  TW_UINTPTR RefCon;
  TW_INT16 Message;
};
using pTW_CALLBACK2 = TW_CALLBACK2*;

#pragma pack(pop)

// These asserts pin the 2-byte-packed layout that both sides of DSM_Entry share. A changed field
// type, order or packing fails the build instead of corrupting data at run time.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_VERSION) == 42);
// Together with the offset assert on the next line, this checks the TW_IDENTITY sum worked out at
// its fields.
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(offsetof(TW_IDENTITY, Manufacturer) == 54);
// Sizes that depend on sizeof(void*) are asserted as an expression, so the same header checks on
// 32-bit and 64-bit builds.
static_assert(sizeof(TW_USERINTERFACE) == 4 + sizeof(void*));
static_assert(sizeof(TW_EVENT) == sizeof(void*) + 2);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_CAPABILITY) == 4 + sizeof(void*));
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(offsetof(TW_ARRAY, ItemList) == 6);
static_assert(sizeof(TW_RANGE) == 22);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_MEMORY) == 8 + sizeof(void*));
// The expression equals 26 plus TW_MEMORY's own size, which confirms that nothing is inserted
// before Memory.
static_assert(sizeof(TW_IMAGEMEMXFER) == 26 + sizeof(TW_MEMORY));
static_assert(sizeof(TW_SETUPFILEXFER) == 260);
static_assert(sizeof(TW_CUSTOMDSDATA) == 4 + sizeof(void*));
static_assert(sizeof(TW_ENTRYPOINT) == 4 + 5 * sizeof(void*));
static_assert(sizeof(TW_CALLBACK) == sizeof(void*) + 6);
static_assert(sizeof(TW_CALLBACK2) == 2 * sizeof(void*) + 2);

// ---------------------------------------------------------------------------
// Protocol version of this system
// ---------------------------------------------------------------------------
constexpr TW_UINT16 TWON_PROTOCOLMAJOR = 2;
// Together with TWON_PROTOCOLMAJOR, this gives protocol 2.4.
constexpr TW_UINT16 TWON_PROTOCOLMINOR = 4;

// ---------------------------------------------------------------------------
// Data groups and feature flags (TW_IDENTITY.SupportedGroups)
// ---------------------------------------------------------------------------
constexpr TW_UINT32 DG_CONTROL = 0x0001;
// The data groups are single bits in the low 16 bits; the DF_* feature flags sit in the high bits.
constexpr TW_UINT32 DG_IMAGE = 0x0002;
constexpr TW_UINT32 DG_AUDIO = 0x0004;
constexpr TW_UINT32 DF_DSM2 = 0x10000000;
constexpr TW_UINT32 DF_APP2 = 0x20000000;
constexpr TW_UINT32 DF_DS2 = 0x40000000;
// Keeps only the data-group bits of SupportedGroups. For example, DG_CONTROL | DG_IMAGE | DF_APP2
// is 0x20000003, and masking it gives 0x0003.
constexpr TW_UINT32 DG_MASK = 0xFFFF;

// ---------------------------------------------------------------------------
// Data argument types
// ---------------------------------------------------------------------------
constexpr TW_UINT16 DAT_NULL = 0x0000;
// Every DAT value here is below this base.
constexpr TW_UINT16 DAT_CUSTOMBASE = 0x8000;
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_XFERGROUP = 0x000A;
constexpr TW_UINT16 DAT_CUSTOMDSDATA = 0x000C;
constexpr TW_UINT16 DAT_DEVICEEVENT = 0x000D;
constexpr TW_UINT16 DAT_FILESYSTEM = 0x000E;
constexpr TW_UINT16 DAT_PASSTHRU = 0x000F;
constexpr TW_UINT16 DAT_CALLBACK = 0x0010;
constexpr TW_UINT16 DAT_STATUSUTF8 = 0x0011;
constexpr TW_UINT16 DAT_CALLBACK2 = 0x0012;
constexpr TW_UINT16 DAT_METRICS = 0x0013;
// The image DAT values share the high byte 0x01, and the audio ones below share 0x02.
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;
constexpr TW_UINT16 DAT_CIECOLOR = 0x0106;
constexpr TW_UINT16 DAT_GRAYRESPONSE = 0x0107;
constexpr TW_UINT16 DAT_RGBRESPONSE = 0x0108;
constexpr TW_UINT16 DAT_JPEGCOMPRESSION = 0x0109;
constexpr TW_UINT16 DAT_PALETTE8 = 0x010A;
constexpr TW_UINT16 DAT_EXTIMAGEINFO = 0x010B;
constexpr TW_UINT16 DAT_FILTER = 0x010C;
constexpr TW_UINT16 DAT_AUDIOFILEXFER = 0x0201;
constexpr TW_UINT16 DAT_AUDIOINFO = 0x0202;
constexpr TW_UINT16 DAT_AUDIONATIVEXFER = 0x0203;
constexpr TW_UINT16 DAT_ICCPROFILE = 0x0401;
constexpr TW_UINT16 DAT_IMAGEMEMFILEXFER = 0x0402;
constexpr TW_UINT16 DAT_ENTRYPOINT = 0x0403;

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------
constexpr TW_UINT16 MSG_NULL = 0x0000;
// Every MSG value here is below this base. The high byte groups related messages: 0x03 opens and
// closes the DSM, 0x04 opens, closes and selects a source, and 0x08 covers the file-system
// operations.
constexpr TW_UINT16 MSG_CUSTOMBASE = 0x8000;
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_QUERYSUPPORT = 0x0008;
constexpr TW_UINT16 MSG_GETHELP = 0x0009;
constexpr TW_UINT16 MSG_GETLABEL = 0x000A;
constexpr TW_UINT16 MSG_GETLABELENUM = 0x000B;
constexpr TW_UINT16 MSG_SETCONSTRAINT = 0x000C;
// Source messages of this group reach the application through TW_EVENT.TWMessage or the registered
// callback, not as return values.
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
constexpr TW_UINT16 MSG_DEVICEEVENT = 0x0104;
// MSG_OPENDSM and MSG_CLOSEDSM bracket a session with the DSM.
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_ENABLEDSUIONLY = 0x0503;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
constexpr TW_UINT16 MSG_STOPFEEDER = 0x0702;
constexpr TW_UINT16 MSG_CHANGEDIRECTORY = 0x0801;
constexpr TW_UINT16 MSG_CREATEDIRECTORY = 0x0802;
constexpr TW_UINT16 MSG_DELETE = 0x0803;
constexpr TW_UINT16 MSG_FORMATMEDIA = 0x0804;
constexpr TW_UINT16 MSG_GETCLOSE = 0x0805;
constexpr TW_UINT16 MSG_GETFIRSTFILE = 0x0806;
constexpr TW_UINT16 MSG_GETINFO = 0x0807;
constexpr TW_UINT16 MSG_GETNEXTFILE = 0x0808;
constexpr TW_UINT16 MSG_RENAME = 0x0809;
constexpr TW_UINT16 MSG_COPY = 0x080A;
constexpr TW_UINT16 MSG_AUTOMATICCAPTUREDIRECTORY = 0x080B;
constexpr TW_UINT16 MSG_PASSTHRU = 0x0901;
constexpr TW_UINT16 MSG_REGISTER_CALLBACK = 0x0902;
constexpr TW_UINT16 MSG_RESETALL = 0x0A01;

// ---------------------------------------------------------------------------
// Return codes
// ---------------------------------------------------------------------------
constexpr TW_UINT16 TWRC_SUCCESS = 0;
// DSM_Entry returns these codes. On TWRC_FAILURE the condition code in TW_STATUS gives the reason.
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
// TWRC_DSEVENT and TWRC_NOTDSEVENT answer MSG_PROCESSEVENT: whether the event passed in TW_EVENT
// belonged to the source.
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_ENDOFLIST = 7;
constexpr TW_UINT16 TWRC_INFONOTSUPPORTED = 8;
constexpr TW_UINT16 TWRC_DATANOTAVAILABLE = 9;
constexpr TW_UINT16 TWRC_BUSY = 10;
constexpr TW_UINT16 TWRC_SCANNERLOCKED = 11;
// Every return code here is below this base.
constexpr TW_UINT16 TWRC_CUSTOMBASE = 0x8000;

// ---------------------------------------------------------------------------
// Condition codes
// ---------------------------------------------------------------------------
constexpr TW_UINT16 TWCC_SUCCESS = 0;
// These are the values of TW_STATUS.ConditionCode.
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_NODS = 3;
constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_BADDEST = 12;
constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;
constexpr TW_UINT16 TWCC_CAPSEQERROR = 15;
constexpr TW_UINT16 TWCC_DENIED = 16;
constexpr TW_UINT16 TWCC_FILEEXISTS = 17;
constexpr TW_UINT16 TWCC_FILENOTFOUND = 18;
constexpr TW_UINT16 TWCC_NOTEMPTY = 19;
constexpr TW_UINT16 TWCC_PAPERJAM = 20;
constexpr TW_UINT16 TWCC_PAPERDOUBLEFEED = 21;
constexpr TW_UINT16 TWCC_FILEWRITEERROR = 22;
constexpr TW_UINT16 TWCC_CHECKDEVICEONLINE = 23;
constexpr TW_UINT16 TWCC_INTERLOCK = 24;
constexpr TW_UINT16 TWCC_DAMAGEDCORNER = 25;
constexpr TW_UINT16 TWCC_FOCUSERROR = 26;
constexpr TW_UINT16 TWCC_DOCTOOLIGHT = 27;
constexpr TW_UINT16 TWCC_DOCTOODARK = 28;
constexpr TW_UINT16 TWCC_NOMEDIA = 29;
// Every condition code here is below this base.
constexpr TW_UINT16 TWCC_CUSTOMBASE = 0x8000;

// ---------------------------------------------------------------------------
// Container types
// ---------------------------------------------------------------------------
constexpr TW_UINT16 TWON_ARRAY = 3;
// These are the TW_CAPABILITY.ConType values of the four container layouts declared above:
// TW_ARRAY, TW_ENUMERATION, TW_ONEVALUE and TW_RANGE.
constexpr TW_UINT16 TWON_ENUMERATION = 4;
constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWON_RANGE = 6;
constexpr TW_UINT16 TWON_ICONID = 962;
constexpr TW_UINT16 TWON_DSMID = 461;
constexpr TW_UINT16 TWON_DSMCODEID = 63;
// The DONTCARE values have all bits set at their width: 8, 16 and 32 bits.
constexpr TW_UINT8 TWON_DONTCARE8 = 0xFF;
constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;
constexpr TW_UINT32 TWON_DONTCARE32 = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Item types
// ---------------------------------------------------------------------------
constexpr TW_UINT16 TWTY_INT8 = 0x0000;
// These are the ItemType values of the containers. TWItemSize gives the bytes one item of each
// type takes.
constexpr TW_UINT16 TWTY_INT16 = 0x0001;
constexpr TW_UINT16 TWTY_INT32 = 0x0002;
constexpr TW_UINT16 TWTY_UINT8 = 0x0003;
constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
constexpr TW_UINT16 TWTY_UINT32 = 0x0005;
constexpr TW_UINT16 TWTY_BOOL = 0x0006;
constexpr TW_UINT16 TWTY_FIX32 = 0x0007;
constexpr TW_UINT16 TWTY_FRAME = 0x0008;
constexpr TW_UINT16 TWTY_STR32 = 0x0009;
constexpr TW_UINT16 TWTY_STR64 = 0x000A;
constexpr TW_UINT16 TWTY_STR128 = 0x000B;
constexpr TW_UINT16 TWTY_STR255 = 0x000C;
constexpr TW_UINT16 TWTY_HANDLE = 0x000F;

// Size in bytes of one item of a TWTY_* type (0 for an unknown type).
inline constexpr size_t TWItemSize(TW_UINT16 itemType) {
  // The string sizes equal the char array sizes of the TW_STR* types (34 for TWTY_STR32), and a
  // handle is pointer-sized. A type not listed returns 0, so check the size before multiplying it
  // by an item count.
  switch (itemType) {
    case TWTY_INT8: return 1;
    case TWTY_INT16: return 2;
    case TWTY_INT32: return 4;
    case TWTY_UINT8: return 1;
    case TWTY_UINT16: return 2;
    case TWTY_UINT32: return 4;
    case TWTY_BOOL: return 2;
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return 16;
    case TWTY_STR32: return 34;
    case TWTY_STR64: return 66;
    case TWTY_STR128: return 130;
    case TWTY_STR255: return 256;
    // This is the only size that depends on the build: 8 on a 64-bit target.
    case TWTY_HANDLE: return sizeof(void*);
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Capabilities
// ---------------------------------------------------------------------------
constexpr TW_UINT16 CAP_CUSTOMBASE = 0x8000;
// CAP_* and ICAP_* values share one 16-bit space. The high byte 0x10 holds the general
// capabilities and 0x11 the image ones, except the four listed first.
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;

// Every capability value here is below CAP_CUSTOMBASE.
constexpr TW_UINT16 CAP_AUTHOR = 0x1000;
constexpr TW_UINT16 CAP_CAPTION = 0x1001;
constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
constexpr TW_UINT16 CAP_TIMEDATE = 0x1004;
constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;
constexpr TW_UINT16 CAP_EXTENDEDCAPS = 0x1006;
constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
constexpr TW_UINT16 CAP_CLEARPAGE = 0x1008;
constexpr TW_UINT16 CAP_FEEDPAGE = 0x1009;
constexpr TW_UINT16 CAP_REWINDPAGE = 0x100A;
constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
constexpr TW_UINT16 CAP_PAPERDETECTABLE = 0x100D;
constexpr TW_UINT16 CAP_UICONTROLLABLE = 0x100E;
constexpr TW_UINT16 CAP_DEVICEONLINE = 0x100F;
constexpr TW_UINT16 CAP_AUTOSCAN = 0x1010;
constexpr TW_UINT16 CAP_THUMBNAILSENABLED = 0x1011;
constexpr TW_UINT16 CAP_DUPLEX = 0x1012;
constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
constexpr TW_UINT16 CAP_ENABLEDSUIONLY = 0x1014;
constexpr TW_UINT16 CAP_CUSTOMDSDATA = 0x1015;
constexpr TW_UINT16 CAP_ENDORSER = 0x1016;
constexpr TW_UINT16 CAP_JOBCONTROL = 0x1017;
constexpr TW_UINT16 CAP_ALARMS = 0x1018;
constexpr TW_UINT16 CAP_ALARMVOLUME = 0x1019;
constexpr TW_UINT16 CAP_AUTOMATICCAPTURE = 0x101A;
constexpr TW_UINT16 CAP_TIMEBEFOREFIRSTCAPTURE = 0x101B;
constexpr TW_UINT16 CAP_TIMEBETWEENCAPTURES = 0x101C;
constexpr TW_UINT16 CAP_CLEARBUFFERS = 0x101D;
constexpr TW_UINT16 CAP_MAXBATCHBUFFERS = 0x101E;
constexpr TW_UINT16 CAP_DEVICETIMEDATE = 0x101F;
constexpr TW_UINT16 CAP_POWERSUPPLY = 0x1020;
constexpr TW_UINT16 CAP_CAMERAPREVIEWUI = 0x1021;
constexpr TW_UINT16 CAP_DEVICEEVENT = 0x1022;
constexpr TW_UINT16 CAP_SERIALNUMBER = 0x1024;
constexpr TW_UINT16 CAP_PRINTER = 0x1026;
constexpr TW_UINT16 CAP_PRINTERENABLED = 0x1027;
constexpr TW_UINT16 CAP_PRINTERINDEX = 0x1028;
constexpr TW_UINT16 CAP_PRINTERMODE = 0x1029;
constexpr TW_UINT16 CAP_PRINTERSTRING = 0x102A;
constexpr TW_UINT16 CAP_PRINTERSUFFIX = 0x102B;
constexpr TW_UINT16 CAP_LANGUAGE = 0x102C;
constexpr TW_UINT16 CAP_FEEDERALIGNMENT = 0x102D;
constexpr TW_UINT16 CAP_FEEDERORDER = 0x102E;
constexpr TW_UINT16 CAP_REACQUIREALLOWED = 0x1030;
constexpr TW_UINT16 CAP_BATTERYMINUTES = 0x1032;
constexpr TW_UINT16 CAP_BATTERYPERCENTAGE = 0x1033;

// The image capabilities continue at 0x1100 and up.
constexpr TW_UINT16 ICAP_AUTOBRIGHT = 0x1100;
constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
constexpr TW_UINT16 ICAP_CUSTHALFTONE = 0x1104;
constexpr TW_UINT16 ICAP_EXPOSURETIME = 0x1105;
constexpr TW_UINT16 ICAP_FILTER = 0x1106;
constexpr TW_UINT16 ICAP_FLASHUSED = 0x1107;
constexpr TW_UINT16 ICAP_GAMMA = 0x1108;
constexpr TW_UINT16 ICAP_HALFTONES = 0x1109;
constexpr TW_UINT16 ICAP_HIGHLIGHT = 0x110A;
constexpr TW_UINT16 ICAP_IMAGEFILEFORMAT = 0x110C;
constexpr TW_UINT16 ICAP_LAMPSTATE = 0x110D;
constexpr TW_UINT16 ICAP_LIGHTSOURCE = 0x110E;
constexpr TW_UINT16 ICAP_ORIENTATION = 0x1110;
constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
constexpr TW_UINT16 ICAP_SHADOW = 0x1113;
constexpr TW_UINT16 ICAP_FRAMES = 0x1114;
constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
constexpr TW_UINT16 ICAP_MAXFRAMES = 0x111A;
constexpr TW_UINT16 ICAP_TILES = 0x111B;
constexpr TW_UINT16 ICAP_BITORDER = 0x111C;
constexpr TW_UINT16 ICAP_CCITTKFACTOR = 0x111D;
constexpr TW_UINT16 ICAP_LIGHTPATH = 0x111E;
constexpr TW_UINT16 ICAP_PIXELFLAVOR = 0x111F;
constexpr TW_UINT16 ICAP_PLANARCHUNKY = 0x1120;
constexpr TW_UINT16 ICAP_ROTATION = 0x1121;
constexpr TW_UINT16 ICAP_SUPPORTEDSIZES = 0x1122;
constexpr TW_UINT16 ICAP_THRESHOLD = 0x1123;
constexpr TW_UINT16 ICAP_XSCALING = 0x1124;
constexpr TW_UINT16 ICAP_YSCALING = 0x1125;
constexpr TW_UINT16 ICAP_BITORDERCODES = 0x1126;
constexpr TW_UINT16 ICAP_PIXELFLAVORCODES = 0x1127;
constexpr TW_UINT16 ICAP_JPEGPIXELTYPE = 0x1128;
constexpr TW_UINT16 ICAP_TIMEFILL = 0x112A;
constexpr TW_UINT16 ICAP_BITDEPTH = 0x112B;
constexpr TW_UINT16 ICAP_BITDEPTHREDUCTION = 0x112C;
constexpr TW_UINT16 ICAP_UNDEFINEDIMAGESIZE = 0x112D;
constexpr TW_UINT16 ICAP_IMAGEDATASET = 0x112E;
constexpr TW_UINT16 ICAP_EXTIMAGEINFO = 0x112F;
constexpr TW_UINT16 ICAP_MINIMUMHEIGHT = 0x1130;
constexpr TW_UINT16 ICAP_MINIMUMWIDTH = 0x1131;
constexpr TW_UINT16 ICAP_AUTODISCARDBLANKPAGES = 0x1134;
constexpr TW_UINT16 ICAP_FLIPROTATION = 0x1136;
constexpr TW_UINT16 ICAP_AUTOMATICBORDERDETECTION = 0x1150;
constexpr TW_UINT16 ICAP_AUTOMATICDESKEW = 0x1151;
constexpr TW_UINT16 ICAP_AUTOMATICROTATE = 0x1152;
constexpr TW_UINT16 ICAP_JPEGQUALITY = 0x1153;
constexpr TW_UINT16 ICAP_FEEDERTYPE = 0x1154;
constexpr TW_UINT16 ICAP_ICCPROFILE = 0x1155;
constexpr TW_UINT16 ICAP_AUTOSIZE = 0x1156;

// ---------------------------------------------------------------------------
// Capability values
// ---------------------------------------------------------------------------
// ICAP_PIXELTYPE
constexpr TW_UINT16 TWPT_BW = 0;
// These are the values of ICAP_PIXELTYPE, also found in TW_IMAGEINFO.PixelType.
constexpr TW_UINT16 TWPT_GRAY = 1;
constexpr TW_UINT16 TWPT_RGB = 2;
constexpr TW_UINT16 TWPT_PALETTE = 3;
constexpr TW_UINT16 TWPT_CMY = 4;
constexpr TW_UINT16 TWPT_CMYK = 5;
constexpr TW_UINT16 TWPT_YUV = 6;
constexpr TW_UINT16 TWPT_YUVK = 7;
constexpr TW_UINT16 TWPT_CIEXYZ = 8;
constexpr TW_UINT16 TWPT_LAB = 9;
constexpr TW_UINT16 TWPT_SRGB = 10;
constexpr TW_UINT16 TWPT_SCRGB = 11;
constexpr TW_UINT16 TWPT_INFRARED = 16;

// ICAP_XFERMECH
constexpr TW_UINT16 TWSX_NATIVE = 0;
// These are the transfer mechanisms of ICAP_XFERMECH.
constexpr TW_UINT16 TWSX_FILE = 1;
constexpr TW_UINT16 TWSX_MEMORY = 2;
constexpr TW_UINT16 TWSX_MEMFILE = 4;

// ICAP_IMAGEFILEFORMAT / TW_SETUPFILEXFER.Format
constexpr TW_UINT16 TWFF_TIFF = 0;
// These values serve both ICAP_IMAGEFILEFORMAT and TW_SETUPFILEXFER.Format.
constexpr TW_UINT16 TWFF_PICT = 1;
constexpr TW_UINT16 TWFF_BMP = 2;
constexpr TW_UINT16 TWFF_XBM = 3;
constexpr TW_UINT16 TWFF_JFIF = 4;
constexpr TW_UINT16 TWFF_FPX = 5;
constexpr TW_UINT16 TWFF_TIFFMULTI = 6;
constexpr TW_UINT16 TWFF_PNG = 7;
constexpr TW_UINT16 TWFF_SPIFF = 8;
constexpr TW_UINT16 TWFF_EXIF = 9;
constexpr TW_UINT16 TWFF_PDF = 10;
constexpr TW_UINT16 TWFF_JP2 = 11;
constexpr TW_UINT16 TWFF_JPX = 13;
constexpr TW_UINT16 TWFF_DEJAVU = 14;
constexpr TW_UINT16 TWFF_PDFA = 15;
constexpr TW_UINT16 TWFF_PDFA2 = 16;

// TW_MEMORY.Flags
constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
constexpr TW_UINT32 TWMF_DSMOWNS = 0x0002;
constexpr TW_UINT32 TWMF_DSOWNS = 0x0004;
// With TWMF_HANDLE instead, TheMem holds a TW_HANDLE that is locked before use.
constexpr TW_UINT32 TWMF_POINTER = 0x0008;
constexpr TW_UINT32 TWMF_HANDLE = 0x0010;

// ICAP_UNITS
constexpr TW_UINT16 TWUN_INCHES = 0;
// These are the units of ICAP_UNITS.
constexpr TW_UINT16 TWUN_CENTIMETERS = 1;
constexpr TW_UINT16 TWUN_PICAS = 2;
constexpr TW_UINT16 TWUN_POINTS = 3;
constexpr TW_UINT16 TWUN_TWIPS = 4;
constexpr TW_UINT16 TWUN_PIXELS = 5;
constexpr TW_UINT16 TWUN_MILLIMETERS = 6;

// ICAP_PIXELFLAVOR
constexpr TW_UINT16 TWPF_CHOCOLATE = 0;  // zero pixel is black
constexpr TW_UINT16 TWPF_VANILLA = 1;    // zero pixel is white

// CAP_DUPLEX
constexpr TW_UINT16 TWDX_NONE = 0;
// These are the values of CAP_DUPLEX.
constexpr TW_UINT16 TWDX_1PASSDUPLEX = 1;
constexpr TW_UINT16 TWDX_2PASSDUPLEX = 2;

// ICAP_SUPPORTEDSIZES
constexpr TW_UINT16 TWSS_NONE = 0;
// These are the values of ICAP_SUPPORTEDSIZES.
constexpr TW_UINT16 TWSS_A4 = 1;
constexpr TW_UINT16 TWSS_JISB5 = 2;
constexpr TW_UINT16 TWSS_USLETTER = 3;
constexpr TW_UINT16 TWSS_USLEGAL = 4;
constexpr TW_UINT16 TWSS_A5 = 5;
constexpr TW_UINT16 TWSS_ISOB4 = 6;
constexpr TW_UINT16 TWSS_ISOB6 = 7;
constexpr TW_UINT16 TWSS_USLEDGER = 9;
constexpr TW_UINT16 TWSS_USEXECUTIVE = 10;
constexpr TW_UINT16 TWSS_A3 = 11;
constexpr TW_UINT16 TWSS_ISOB3 = 12;
constexpr TW_UINT16 TWSS_A6 = 13;
constexpr TW_UINT16 TWSS_C4 = 14;
constexpr TW_UINT16 TWSS_C5 = 15;
constexpr TW_UINT16 TWSS_C6 = 16;
constexpr TW_UINT16 TWSS_4A0 = 17;
constexpr TW_UINT16 TWSS_2A0 = 18;
constexpr TW_UINT16 TWSS_A0 = 19;
constexpr TW_UINT16 TWSS_A1 = 20;
constexpr TW_UINT16 TWSS_A2 = 21;
constexpr TW_UINT16 TWSS_A7 = 22;
constexpr TW_UINT16 TWSS_A8 = 23;
constexpr TW_UINT16 TWSS_A9 = 24;
constexpr TW_UINT16 TWSS_A10 = 25;
constexpr TW_UINT16 TWSS_ISOB0 = 26;
constexpr TW_UINT16 TWSS_ISOB1 = 27;
constexpr TW_UINT16 TWSS_ISOB2 = 28;
constexpr TW_UINT16 TWSS_ISOB5 = 29;
constexpr TW_UINT16 TWSS_ISOB7 = 30;
constexpr TW_UINT16 TWSS_ISOB8 = 31;
constexpr TW_UINT16 TWSS_ISOB9 = 32;
constexpr TW_UINT16 TWSS_ISOB10 = 33;
constexpr TW_UINT16 TWSS_BUSINESSCARD = 53;
constexpr TW_UINT16 TWSS_MAXSIZE = 54;
// The aliases reuse earlier values (A4LETTER is 1, the same as A4). A switch over these values can
// list only one name of each pair.
constexpr TW_UINT16 TWSS_A4LETTER = TWSS_A4;
constexpr TW_UINT16 TWSS_B3 = TWSS_ISOB3;
constexpr TW_UINT16 TWSS_B4 = TWSS_ISOB4;
constexpr TW_UINT16 TWSS_B6 = TWSS_ISOB6;
constexpr TW_UINT16 TWSS_B5LETTER = TWSS_JISB5;

// ICAP_COMPRESSION
constexpr TW_UINT16 TWCP_NONE = 0;
// These are the values of ICAP_COMPRESSION, also found in TW_IMAGEINFO.Compression and
// TW_IMAGEMEMXFER.Compression.
constexpr TW_UINT16 TWCP_PACKBITS = 1;
constexpr TW_UINT16 TWCP_GROUP31D = 2;
constexpr TW_UINT16 TWCP_GROUP31DEOL = 3;
constexpr TW_UINT16 TWCP_GROUP32D = 4;
constexpr TW_UINT16 TWCP_GROUP4 = 5;
constexpr TW_UINT16 TWCP_JPEG = 6;
constexpr TW_UINT16 TWCP_LZW = 7;
constexpr TW_UINT16 TWCP_JBIG = 8;
constexpr TW_UINT16 TWCP_PNG = 9;
constexpr TW_UINT16 TWCP_RLE4 = 10;
constexpr TW_UINT16 TWCP_RLE8 = 11;
constexpr TW_UINT16 TWCP_BITFIELDS = 12;
constexpr TW_UINT16 TWCP_ZIP = 13;
constexpr TW_UINT16 TWCP_JPEG2000 = 14;

// ICAP_ORIENTATION
constexpr TW_UINT16 TWOR_ROT0 = 0;
constexpr TW_UINT16 TWOR_ROT90 = 1;
constexpr TW_UINT16 TWOR_ROT180 = 2;
constexpr TW_UINT16 TWOR_ROT270 = 3;
// PORTRAIT and LANDSCAPE are aliases of ROT0 and ROT270, so they cannot appear as separate cases
// next to them.
constexpr TW_UINT16 TWOR_PORTRAIT = TWOR_ROT0;
constexpr TW_UINT16 TWOR_LANDSCAPE = TWOR_ROT270;
constexpr TW_UINT16 TWOR_AUTO = 4;
constexpr TW_UINT16 TWOR_AUTOTEXT = 5;
constexpr TW_UINT16 TWOR_AUTOPICTURE = 6;

// ICAP_FILTER
constexpr TW_UINT16 TWFT_RED = 0;
// These are the values of ICAP_FILTER.
constexpr TW_UINT16 TWFT_GREEN = 1;
constexpr TW_UINT16 TWFT_BLUE = 2;
constexpr TW_UINT16 TWFT_NONE = 3;
constexpr TW_UINT16 TWFT_WHITE = 4;
constexpr TW_UINT16 TWFT_CYAN = 5;
constexpr TW_UINT16 TWFT_MAGENTA = 6;
constexpr TW_UINT16 TWFT_YELLOW = 7;
constexpr TW_UINT16 TWFT_BLACK = 8;

// ICAP_PLANARCHUNKY
constexpr TW_UINT16 TWPC_CHUNKY = 0;
// These are the values of ICAP_PLANARCHUNKY.
constexpr TW_UINT16 TWPC_PLANAR = 1;

// ICAP_BITORDER
constexpr TW_UINT16 TWBO_LSBFIRST = 0;
// These are the values of ICAP_BITORDER.
constexpr TW_UINT16 TWBO_MSBFIRST = 1;

// ICAP_BITDEPTHREDUCTION
constexpr TW_UINT16 TWBR_THRESHOLD = 0;
// These are the values of ICAP_BITDEPTHREDUCTION.
constexpr TW_UINT16 TWBR_HALFTONE = 1;
constexpr TW_UINT16 TWBR_CUSTHALFTONE = 2;
constexpr TW_UINT16 TWBR_DIFFUSION = 3;

// ICAP_LIGHTPATH
constexpr TW_UINT16 TWLP_REFLECTIVE = 0;
// These are the values of ICAP_LIGHTPATH.
constexpr TW_UINT16 TWLP_TRANSMISSIVE = 1;

// MSG_QUERYSUPPORT answer bits
constexpr TW_INT32 TWQC_GET = 0x0001;
// The bits are combined with OR. A capability that can be read and set answers TWQC_GET |
// TWQC_SET, which is 0x0003.
constexpr TW_INT32 TWQC_SET = 0x0002;
constexpr TW_INT32 TWQC_GETDEFAULT = 0x0004;
constexpr TW_INT32 TWQC_GETCURRENT = 0x0008;
constexpr TW_INT32 TWQC_RESET = 0x0010;

// TW_VERSION.Language
constexpr TW_UINT16 TWLG_USERLOCALE = 0xFFFF;
// These are the values of TW_VERSION.Language.
constexpr TW_UINT16 TWLG_DANISH = 0;
constexpr TW_UINT16 TWLG_DUTCH = 1;
constexpr TW_UINT16 TWLG_ENGLISH = 2;
constexpr TW_UINT16 TWLG_FRENCH_CANADIAN = 3;
constexpr TW_UINT16 TWLG_FINNISH = 4;
constexpr TW_UINT16 TWLG_FRENCH = 5;
constexpr TW_UINT16 TWLG_GERMAN = 6;
constexpr TW_UINT16 TWLG_ICELANDIC = 7;
constexpr TW_UINT16 TWLG_ITALIAN = 8;
constexpr TW_UINT16 TWLG_NORWEGIAN = 9;
constexpr TW_UINT16 TWLG_PORTUGUESE = 10;
constexpr TW_UINT16 TWLG_SPANISH = 11;
constexpr TW_UINT16 TWLG_SWEDISH = 12;
constexpr TW_UINT16 TWLG_ENGLISH_USA = 13;

// TW_VERSION.Country
constexpr TW_UINT16 TWCY_USA = 1;
// These are the values of TW_VERSION.Country.
constexpr TW_UINT16 TWCY_CANADA = 2;
constexpr TW_UINT16 TWCY_NETHERLANDS = 31;
constexpr TW_UINT16 TWCY_BELGIUM = 32;
constexpr TW_UINT16 TWCY_FRANCE = 33;
constexpr TW_UINT16 TWCY_SPAIN = 34;
constexpr TW_UINT16 TWCY_ITALY = 39;
constexpr TW_UINT16 TWCY_SWITZERLAND = 41;
constexpr TW_UINT16 TWCY_AUSTRIA = 43;
constexpr TW_UINT16 TWCY_UNITEDKINGDOM = 44;
constexpr TW_UINT16 TWCY_DENMARK = 45;
constexpr TW_UINT16 TWCY_SWEDEN = 46;
constexpr TW_UINT16 TWCY_NORWAY = 47;
constexpr TW_UINT16 TWCY_GERMANY = 49;
constexpr TW_UINT16 TWCY_JAPAN = 81;

// ---------------------------------------------------------------------------
// Fixed-point helpers
// ---------------------------------------------------------------------------
inline TW_FIX32 TWFloatToFix32(double value) {
  // Rounds to the nearest 1/65536, as the published conversion does. A value
  // beyond the range of FIX32 (-32768 to 32767 + 65535/65536) becomes the
  // nearest end of it, and NaN becomes 0.
  const double scaled = value * 65536.0 + (value < 0 ? -0.5 : 0.5);
  // Adding ±0.5 and then truncating toward zero rounds halves away from zero. For example, 1.5
  // scales to 98304.5, giving v = 98304, and -1.5 gives -98304.
  TW_INT32 v = 0;
  // The range is tested in double before the cast, because converting an out-of-range double to an
  // integer is undefined. NaN fails every comparison, including scaled == scaled, so v stays 0.
  if (scaled >= 2147483647.0)
    v = 2147483647;
  else if (scaled <= -2147483648.0)
    v = -2147483647 - 1;
  else if (scaled == scaled)
    v = static_cast<TW_INT32>(scaled);
  TW_FIX32 f;
  // The shift keeps the sign, as C++20 defines for a negative value. 98304 gives Whole 1 and Frac
  // 32768. -98304 gives Whole -2 and Frac 32768, which is -1.5.
  f.Whole = static_cast<TW_INT16>(v >> 16);
  f.Frac = static_cast<TW_UINT16>(v & 0xFFFF);
  return f;
}

inline double TWFix32ToFloat(TW_FIX32 f) {
  // This is the exact inverse for every TW_FIX32. Whole -2 with Frac 32768 gives -2 + 0.5 = -1.5.
  return static_cast<double>(f.Whole) + static_cast<double>(f.Frac) / 65536.0;
}

// A TW_FIX32 travels in a TW_UINT32 container slot as its raw 4 bytes.
inline TW_UINT32 TWFix32ToUInt32(TW_FIX32 f) {
  // Whole goes in the low 16 bits and Frac in the high 16, matching the struct's bytes on a
  // little-endian host. For example, 1.5 (Whole 1, Frac 32768) becomes 0x80000001.
  return static_cast<TW_UINT32>(static_cast<TW_UINT16>(f.Whole)) |
         (static_cast<TW_UINT32>(f.Frac) << 16);
}

// This is the inverse of TWFix32ToUInt32, so a round trip through both returns the same TW_FIX32.
inline TW_FIX32 TWUInt32ToFix32(TW_UINT32 v) {
  TW_FIX32 f;
  f.Whole = static_cast<TW_INT16>(v & 0xFFFF);
  f.Frac = static_cast<TW_UINT16>(v >> 16);
  return f;
}

// ---------------------------------------------------------------------------
// The DSM entry point
// ---------------------------------------------------------------------------
extern "C" {
using DSMENTRYPROC = TW_UINT16 (*)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                   TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// Exported by the DSM library. The engine never links it: it looks the
// symbol up in the library it loads and calls it through a DSMENTRYPROC.
TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG, TW_UINT16 DAT,
                    TW_UINT16 MSG, TW_MEMREF pData);
}

// The application's callback that a TWAIN 2 DSM calls with a source's
// messages (MSG_XFERREADY, MSG_CLOSEDSREQ, MSG_CLOSEDSOK, MSG_DEVICEEVENT).
// It may run on any thread.
using TWAINCALLBACKPROC = TW_UINT16 (*)(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest, TW_UINT32 DG,
                                        TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF pData);
// Exported by a data source library that a DSM loads.
using DSENTRYPROC = TW_UINT16 (*)(pTW_IDENTITY pOrigin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                  TW_MEMREF pData);

// Name of the exported entry point, and of our DSM library file; the engine
// loads qx::GetSystemDirectory() + "/" + QX_TWAIN_DSM_LIBRARY.
constexpr const char* QX_TWAIN_DSM_ENTRY = "DSM_Entry";
// This is the file name only. The engine joins it to qx::GetSystemDirectory() with a "/" and looks
// up QX_TWAIN_DSM_ENTRY in the loaded library.
constexpr const char* QX_TWAIN_DSM_LIBRARY = "libqxtwaindsm.so";
