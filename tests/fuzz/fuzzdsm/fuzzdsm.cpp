// A DSM with one source whose answers about images come from a script of
// bytes: image information, memory setups and blocks (sizes, offsets, row
// counts, compression, the memory they name), native bitmaps, transfer
// files, pending counts, return codes and condition codes. The transfer
// fuzzer loads it from disk as the engine loads any DSM and hands it each
// input through qxfuzzdsm_set before an acquisition.
//
// The answers that only open and close the session (the DSM, the source,
// enabling and disabling) always succeed, and enabling always posts one
// notification, so that every input reaches a transfer and ends.
//
// Script: byte 0 belongs to the fuzz target. Byte 1 describes the source:
//   bits 0..2  mechanisms offered in ICAP_XFERMECH (native, file, memory;
//              none: native alone)
//   bit 3      MSG_SET of ICAP_XFERMECH is refused
//   bit 4      ICAP_PIXELFLAVOR stays TWPF_VANILLA
//   bit 5      MSG_CLOSEDSREQ is posted instead of MSG_XFERREADY
//   bit 6      the source holds to the negotiated mechanism
//   bit 7      ICAP_PIXELTYPE is TWPT_BW (else TWPT_RGB)
// The bytes after it are read in the order the requests come; once they run
// out every read gives 0, which answers with a 1 x 1 image, a complete
// block, and no further pending transfer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/globalmem.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "protocol/twain.h"

namespace {

constexpr qx::UINT kNotifyMessage = qx::WM_USER + 0x465A;
constexpr qx::WPARAM kNotifyTag = 0x46555A5A;

class Script {
 public:
  void Set(const uint8_t* data, size_t size) {
    bytes_.assign(data, data + size);
    at_ = 0;
  }
  uint8_t U8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  uint32_t U32() { return uint32_t{U16()} | uint32_t{U16()} << 16; }
  // Up to `n` bytes of the script, as many as are left.
  std::vector<uint8_t> Take(size_t n) {
    n = std::min(n, bytes_.size() - std::min(at_, bytes_.size()));
    std::vector<uint8_t> out(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                             bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  template <size_t N>
  TW_UINT16 Pick(const TW_UINT16 (&table)[N]) {
    return table[U8() % N];
  }
  // An image dimension: mostly small, sometimes none, negative or huge.
  int32_t Dimension() {
    const uint8_t b = U8();
    switch (b % 8) {
      case 5: return 0;
      case 6: return -1 - (b >> 3);
      case 7: {
        static const int32_t kExtreme[] = {INT32_MAX, INT32_MIN, 65536, -65536};
        return kExtreme[(b >> 3) % 4];
      }
      default: return 1 + U16() % 300;
    }
  }
  // A 32-bit field: small, medium, any, or a boundary.
  uint32_t Field() {
    const uint8_t b = U8();
    switch (b % 4) {
      case 0: return U8();
      case 1: return U16();
      case 2: return U32();
      default: {
        static const uint32_t kEdge[] = {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu};
        return kEdge[(b >> 2) % 4];
      }
    }
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

struct Dsm {
  std::mutex mu;
  Script script;
  std::string tempDir;
  uint8_t source = 0;  // byte 1 of the script
  TW_UINT16 mechanism = TWSX_NATIVE;
  TW_UINT16 condition = 0;  // set by a refusal of our own; 0: the script says
  qx::HWND parent = nullptr;
  std::string fileName;
  TW_IMAGEINFO info{};
  int32_t nextRow = 0;
  std::vector<uint8_t> ownMemory = std::vector<uint8_t>(4096, 0xA5);
};

Dsm& D() {
  static Dsm d;
  return d;
}

TW_UINT16 Refuse(Dsm& d, TW_UINT16 cc) {
  d.condition = cc;
  return TWRC_FAILURE;
}

void FillIdentity(TW_IDENTITY* id) {
  if (!id) return;
  std::memset(id, 0, sizeof *id);
  id->Id = 1;
  id->ProtocolMajor = 1;
  id->ProtocolMinor = 9;
  id->SupportedGroups = DG_CONTROL | DG_IMAGE;
  std::strcpy(id->Manufacturer, "Quorvex");
  std::strcpy(id->ProductFamily, "Fuzz");
  std::strcpy(id->ProductName, "Fuzz Source");
}

bool Offered(const Dsm& d, TW_UINT16 mech) {
  const uint8_t mask = d.source & 7;
  if (mask == 0) return mech == TWSX_NATIVE;
  return (mech == TWSX_NATIVE && (mask & 1)) || (mech == TWSX_FILE && (mask & 2)) ||
         (mech == TWSX_MEMORY && (mask & 4));
}

// A strict source refuses the triplets of another mechanism.
bool Refused(Dsm& d, TW_UINT16 mech) {
  if (!(d.source & 0x40) || d.mechanism == mech) return false;
  d.condition = Offered(d, mech) ? TWCC_SEQERROR : TWCC_BADPROTOCOL;
  return true;
}

template <class T>
qx::HGLOBAL Container(const T& value, size_t extra = 0, const void* tail = nullptr) {
  qx::GlobalBlock b(qx::GHND, sizeof(T) + extra);
  qx::GlobalLockGuard lock(b.get());
  if (!lock) return nullptr;
  std::memcpy(lock.get(), &value, sizeof(T));
  if (extra && tail) std::memcpy(static_cast<uint8_t*>(lock.get()) + sizeof(T), tail, extra);
  return b.release();
}

TW_UINT16 Capability(Dsm& d, TW_UINT16 msg, TW_CAPABILITY* cap) {
  if (!cap) return Refuse(d, TWCC_BADVALUE);
  if (msg == MSG_SET) {
    if (cap->Cap == ICAP_XFERMECH) {
      if (d.source & 8) return Refuse(d, TWCC_BADVALUE);
      qx::GlobalLockGuard lock(static_cast<qx::HGLOBAL>(cap->hContainer));
      if (!lock || lock.size() < sizeof(TW_ONEVALUE) || cap->ConType != TWON_ONEVALUE)
        return Refuse(d, TWCC_BADVALUE);
      TW_ONEVALUE v;
      std::memcpy(&v, lock.get(), sizeof v);
      const TW_UINT16 mech = static_cast<TW_UINT16>(v.Item);
      if (!Offered(d, mech)) return Refuse(d, TWCC_BADVALUE);
      d.mechanism = mech;
      return TWRC_SUCCESS;
    }
    return cap->Cap == ICAP_PIXELTYPE || cap->Cap == ICAP_PIXELFLAVOR ? TWRC_SUCCESS
                                                                     : Refuse(d, TWCC_CAPUNSUPPORTED);
  }
  TW_ONEVALUE one{TWTY_UINT16, 0};
  switch (cap->Cap) {
    case ICAP_XFERMECH: {
      std::vector<TW_UINT16> items;
      for (TW_UINT16 m : {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY})
        if (Offered(d, m)) items.push_back(m);
      TW_ENUMERATION e{};
      e.ItemType = TWTY_UINT16;
      e.NumItems = static_cast<TW_UINT32>(items.size());
      e.CurrentIndex = static_cast<TW_UINT32>(std::find(items.begin(), items.end(), d.mechanism) - items.begin());
      const size_t head = offsetof(TW_ENUMERATION, ItemList);
      qx::GlobalBlock b(qx::GHND, head + items.size() * 2);
      {
        qx::GlobalLockGuard lock(b.get());
        if (!lock) return Refuse(d, TWCC_LOWMEMORY);
        std::memcpy(lock.get(), &e, head);
        std::memcpy(static_cast<uint8_t*>(lock.get()) + head, items.data(), items.size() * 2);
      }
      cap->ConType = TWON_ENUMERATION;
      cap->hContainer = b.release();
      return TWRC_SUCCESS;
    }
    case ICAP_PIXELTYPE: one.Item = d.source & 0x80 ? TWPT_BW : TWPT_RGB; break;
    case ICAP_PIXELFLAVOR: one.Item = d.source & 0x10 ? TWPF_VANILLA : TWPF_CHOCOLATE; break;
    case CAP_CAPTION: {
      // A text of the script's length, terminated or not.
      const uint8_t b = d.script.U8();
      const std::vector<uint8_t> text = d.script.Take(b % 64);
      std::vector<uint8_t> bytes(2 + text.size() + (b & 0x80 ? 0 : 1), 0);
      bytes[0] = TWTY_STR255 & 0xFF;
      bytes[1] = TWTY_STR255 >> 8;
      std::copy(text.begin(), text.end(), bytes.begin() + 2);
      qx::GlobalBlock h(qx::GHND, bytes.size());
      {
        qx::GlobalLockGuard lock(h.get());
        if (!lock) return Refuse(d, TWCC_LOWMEMORY);
        std::memcpy(lock.get(), bytes.data(), bytes.size());
      }
      cap->ConType = TWON_ONEVALUE;
      cap->hContainer = h.release();
      return TWRC_SUCCESS;
    }
    default: return Refuse(d, TWCC_CAPUNSUPPORTED);
  }
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = Container(one);
  return cap->hContainer ? TWRC_SUCCESS : Refuse(d, TWCC_LOWMEMORY);
}

TW_UINT16 ImageInfo(Dsm& d, TW_IMAGEINFO* info) {
  static const TW_UINT16 kRc[] = {TWRC_SUCCESS, TWRC_SUCCESS, TWRC_SUCCESS, TWRC_FAILURE};
  const TW_UINT16 rc = d.script.Pick(kRc);
  if (rc != TWRC_SUCCESS || !info) return rc;
  TW_IMAGEINFO i{};
  i.XResolution = TWUInt32ToFix32(d.script.U8() & 1 ? d.script.U32() : (75u << 16));
  i.YResolution = TWUInt32ToFix32(d.script.U8() & 1 ? d.script.U32() : (75u << 16));
  i.ImageWidth = d.script.Dimension();
  i.ImageLength = d.script.Dimension();
  static const TW_INT16 kDepths[] = {1, 8, 16, 24, 48, 24, 8, 1, 0, 4, 32, 2, 12, 64, -8, 24};
  const uint8_t kind = d.script.U8();
  i.BitsPerPixel = kDepths[kind % 16];
  static const TW_INT16 kTypes[] = {TWPT_RGB, TWPT_GRAY, TWPT_BW, TWPT_RGB, TWPT_PALETTE, TWPT_CMYK, -1, 99};
  i.PixelType = kTypes[(kind >> 4) % 8];
  // No image the engine may allocate is larger than 8 megapixels, so that
  // each input stays quick; a side of INT32_MAX at 24 bits exceeds what a
  // bitmap may hold, which the engine must refuse before allocating.
  if (i.ImageWidth == INT32_MAX || i.ImageLength == INT32_MAX) {
    i.BitsPerPixel = 24;
  } else if (i.ImageWidth > 0 && i.ImageLength > 0 &&
             static_cast<int64_t>(i.ImageWidth) * i.ImageLength > (8 << 20)) {
    i.ImageLength = std::max(1, (8 << 20) / i.ImageWidth);
  }
  i.SamplesPerPixel = i.BitsPerPixel >= 24 ? 3 : 1;
  for (int s = 0; s < i.SamplesPerPixel; ++s) i.BitsPerSample[s] = static_cast<TW_INT16>(i.BitsPerPixel / i.SamplesPerPixel);
  const uint8_t flags = d.script.U8();
  i.Planar = flags & 1 ? TW_TRUE : TW_FALSE;
  i.Compression = flags & 2 ? (flags & 4 ? TWCP_GROUP4 : static_cast<TW_UINT16>(d.script.U16())) : TWCP_NONE;
  *info = i;
  d.info = i;
  d.nextRow = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 SetupMem(Dsm& d, TW_SETUPMEMXFER* setup) {
  if (Refused(d, TWSX_MEMORY)) return TWRC_FAILURE;
  static const TW_UINT16 kRc[] = {TWRC_SUCCESS, TWRC_SUCCESS, TWRC_SUCCESS, TWRC_FAILURE};
  const TW_UINT16 rc = d.script.Pick(kRc);
  if (rc != TWRC_SUCCESS || !setup) return rc;
  setup->MinBufSize = d.script.Field();
  setup->MaxBufSize = d.script.Field();
  setup->Preferred = d.script.Field();
  return TWRC_SUCCESS;
}

TW_UINT16 MemXfer(Dsm& d, TW_IMAGEMEMXFER* x) {
  if (Refused(d, TWSX_MEMORY)) return TWRC_FAILURE;
  if (!x) return Refuse(d, TWCC_BADVALUE);
  const uint8_t mode = d.script.U8();
  const TW_UINT32 length = x->Memory.Length;
  // Writes a pattern into the buffer the application lent, within it.
  const uint8_t fill = d.script.U8();
  if (x->Memory.Flags & TWMF_HANDLE) {
    qx::GlobalLockGuard lock(static_cast<qx::HGLOBAL>(x->Memory.TheMem));
    if (lock) std::memset(lock.get(), fill, std::min<size_t>(lock.size(), length));
  } else if (x->Memory.TheMem) {
    std::memset(x->Memory.TheMem, fill, length);
  }

  // A block that fits the image as described, then perhaps bent.
  const int32_t width = std::max(0, d.info.ImageWidth);
  const int32_t height = d.info.ImageLength > 0 ? d.info.ImageLength : 1 << 20;
  const uint64_t bits = static_cast<uint64_t>(std::max<int>(d.info.BitsPerPixel, 1));
  const uint32_t bpr = static_cast<uint32_t>(std::max<uint64_t>(1, (width * bits + 7) / 8));
  const uint32_t rows = std::min<uint32_t>(length / bpr, static_cast<uint32_t>(std::max(0, height - d.nextRow)));
  x->Compression = TWCP_NONE;
  x->BytesPerRow = bpr;
  x->Columns = static_cast<TW_UINT32>(width);
  x->Rows = rows;
  x->XOffset = 0;
  x->YOffset = static_cast<TW_UINT32>(d.nextRow);
  x->BytesWritten = rows * bpr;
  d.nextRow += static_cast<int32_t>(rows);
  TW_UINT16 rc = d.nextRow >= height ? TWRC_XFERDONE : TWRC_SUCCESS;
  switch (mode % 4) {
    case 2: {
      // Every field from the script.
      x->Compression = static_cast<TW_UINT16>(d.script.U8() & 1 ? d.script.U16() : TWCP_NONE);
      x->BytesPerRow = d.script.Field();
      x->Columns = d.script.Field();
      x->Rows = d.script.Field();
      x->XOffset = d.script.Field();
      x->YOffset = d.script.Field();
      x->BytesWritten = d.script.Field();
      break;
    }
    case 3: {
      // One field from the script.
      const uint32_t v = d.script.Field();
      switch (d.script.U8() % 7) {
        case 0: x->BytesPerRow = v; break;
        case 1: x->Columns = v; break;
        case 2: x->Rows = v; break;
        case 3: x->XOffset = v; break;
        case 4: x->YOffset = v; break;
        case 5: x->BytesWritten = v; break;
        default: x->Compression = static_cast<TW_UINT16>(v); break;
      }
      break;
    }
    default: break;
  }
  if (mode & 4) {
    static const TW_UINT16 kRc[] = {TWRC_SUCCESS, TWRC_XFERDONE, TWRC_FAILURE, TWRC_CANCEL, TWRC_CHECKSTATUS, 0x8001};
    rc = d.script.Pick(kRc);
  }
  if (mode & 8) {
    // The answer names memory of the source instead of the buffer lent.
    x->Memory.Flags = TWMF_DSMOWNS | TWMF_POINTER;
    x->Memory.Length = static_cast<TW_UINT32>(d.ownMemory.size());
    x->Memory.TheMem = d.ownMemory.data();
  }
  return rc;
}

// A device-independent bitmap: a header from the script over the script's
// bytes, the script's bytes alone, or no handle at all.
qx::HGLOBAL Dib(Dsm& d) {
  std::vector<uint8_t> bytes;
  const uint8_t mode = d.script.U8();
  if (mode % 3 == 2) return nullptr;
  if (mode % 3 == 1) {
    uint8_t head[40] = {};
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(head + at, &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(head + at, &v, 2); };
    put32(0, 40);
    put32(4, static_cast<uint32_t>(d.script.Dimension()));
    const int32_t h = d.script.Dimension();
    put32(8, static_cast<uint32_t>(mode & 8 ? -h : h));
    put16(12, 1);
    static const uint16_t kBits[] = {1, 4, 8, 16, 24, 32, 24, 8};
    put16(14, kBits[(mode >> 4) % 8]);
    put32(16, mode & 4 ? d.script.Field() : 0);
    put32(20, d.script.Field());
    put32(24, 2953);
    put32(28, 2953);
    put32(32, d.script.U8() & 1 ? d.script.Field() : 0);
    bytes.assign(head, head + sizeof head);
  }
  const std::vector<uint8_t> tail = d.script.Take(d.script.U16() % 8192);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  qx::GlobalBlock b(qx::GMEM_MOVEABLE, std::max<size_t>(bytes.size(), 1));
  {
    qx::GlobalLockGuard lock(b.get());
    if (!lock) return nullptr;
    if (!bytes.empty()) std::memcpy(lock.get(), bytes.data(), bytes.size());
  }
  return b.release();
}

TW_UINT16 NativeXfer(Dsm& d, TW_HANDLE* out) {
  if (Refused(d, TWSX_NATIVE)) return TWRC_FAILURE;
  if (!out) return Refuse(d, TWCC_BADVALUE);
  static const TW_UINT16 kRc[] = {TWRC_XFERDONE, TWRC_XFERDONE, TWRC_XFERDONE, TWRC_FAILURE, TWRC_CANCEL, TWRC_SUCCESS};
  const TW_UINT16 rc = d.script.Pick(kRc);
  if (rc == TWRC_XFERDONE) *out = Dib(d);
  return rc;
}

TW_UINT16 SetupFile(Dsm& d, TW_UINT16 msg, TW_SETUPFILEXFER* setup) {
  if (Refused(d, TWSX_FILE)) return TWRC_FAILURE;
  if (!setup) return Refuse(d, TWCC_BADVALUE);
  if (msg == MSG_SET) {
    d.fileName.assign(setup->FileName, strnlen(setup->FileName, sizeof setup->FileName));
    return TWRC_SUCCESS;
  }
  static const TW_UINT16 kFormats[] = {TWFF_BMP, TWFF_TIFF, TWFF_PNG, TWFF_JFIF, TWFF_PICT, 0xFFFF};
  std::memset(setup->FileName, 'x', sizeof setup->FileName);  // not terminated
  setup->Format = d.script.Pick(kFormats);
  setup->VRefNum = static_cast<TW_INT16>(d.script.U16());
  return TWRC_SUCCESS;
}

// A small 24-bit BMP of the script's size and colour.
std::vector<uint8_t> SmallBmp(Dsm& d) {
  const uint32_t w = 1 + d.script.U8() % 16, h = 1 + d.script.U8() % 16;
  const uint32_t stride = (w * 3 + 3) & ~3u, pixels = stride * h;
  std::vector<uint8_t> f(54 + pixels, d.script.U8());
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(f.data() + at, &v, 2); };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, w);
  put32(22, h);
  put16(26, 1);
  put16(28, 24);
  put32(30, 0);
  put32(34, pixels);
  put32(38, 2835);
  put32(42, 2835);
  put32(46, 0);
  put32(50, 0);
  return f;
}

TW_UINT16 FileXfer(Dsm& d) {
  if (Refused(d, TWSX_FILE)) return TWRC_FAILURE;
  static const TW_UINT16 kRc[] = {TWRC_XFERDONE, TWRC_XFERDONE, TWRC_XFERDONE, TWRC_FAILURE, TWRC_CANCEL};
  const TW_UINT16 rc = d.script.Pick(kRc);
  if (rc != TWRC_XFERDONE) return rc;
  // Only the engine's own transfer file, in the folder the fuzz target set.
  if (d.fileName.empty() || d.tempDir.empty() || d.fileName.compare(0, d.tempDir.size(), d.tempDir) != 0)
    return rc;
  const uint8_t mode = d.script.U8();
  if (mode % 3 == 2) {
    qx::DeleteFile(d.fileName);
    return rc;
  }
  const std::vector<uint8_t> bytes = mode % 3 == 1 ? SmallBmp(d) : d.script.Take(d.script.U16() % 4096);
  std::ofstream out(d.fileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return rc;
}

TW_UINT16 Status(Dsm& d, TW_STATUS* status) {
  if (!status) return TWRC_FAILURE;
  static const TW_UINT16 kCodes[] = {TWCC_BUMMER,      TWCC_BADVALUE,        TWCC_SEQERROR, TWCC_BADPROTOCOL,
                                     TWCC_PAPERJAM,    TWCC_PAPERDOUBLEFEED, TWCC_NOMEDIA,  TWCC_LOWMEMORY,
                                     TWCC_SUCCESS,     TWCC_OPERATIONERROR};
  status->ConditionCode = d.condition ? d.condition : d.script.Pick(kCodes);
  status->Reserved = 0;
  d.condition = 0;
  return TWRC_SUCCESS;
}

TW_UINT16 Source(Dsm& d, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  if (dat == DAT_STATUS) return Status(d, static_cast<TW_STATUS*>(data));
  d.condition = 0;
  if ((dg & DG_MASK) == DG_IMAGE) {
    switch (dat) {
      case DAT_IMAGEINFO: return ImageInfo(d, static_cast<TW_IMAGEINFO*>(data));
      case DAT_IMAGEMEMXFER: return MemXfer(d, static_cast<TW_IMAGEMEMXFER*>(data));
      case DAT_IMAGENATIVEXFER: return NativeXfer(d, static_cast<TW_HANDLE*>(data));
      case DAT_IMAGEFILEXFER: return FileXfer(d);
      default: return Refuse(d, TWCC_BADPROTOCOL);
    }
  }
  switch (dat) {
    case DAT_CAPABILITY: return Capability(d, msg, static_cast<TW_CAPABILITY*>(data));
    case DAT_SETUPMEMXFER: return SetupMem(d, static_cast<TW_SETUPMEMXFER*>(data));
    case DAT_SETUPFILEXFER: return SetupFile(d, msg, static_cast<TW_SETUPFILEXFER*>(data));
    case DAT_USERINTERFACE:
      if (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY) {
        const auto* ui = static_cast<const TW_USERINTERFACE*>(data);
        d.parent = ui ? static_cast<qx::HWND>(ui->hParent) : nullptr;
        qx::PostMessage(d.parent, kNotifyMessage, kNotifyTag, d.source & 0x20 ? MSG_CLOSEDSREQ : MSG_XFERREADY);
      }
      return TWRC_SUCCESS;
    case DAT_EVENT: {
      auto* ev = static_cast<TW_EVENT*>(data);
      if (!ev) return Refuse(d, TWCC_BADVALUE);
      const auto* m = static_cast<const qx::MSG*>(ev->pEvent);
      ev->TWMessage = MSG_NULL;
      if (!m || m->message != kNotifyMessage || m->wParam != kNotifyTag) return TWRC_NOTDSEVENT;
      ev->TWMessage = static_cast<TW_UINT16>(m->lParam);
      return TWRC_DSEVENT;
    }
    case DAT_PENDINGXFERS: {
      auto* p = static_cast<TW_PENDINGXFERS*>(data);
      if (!p) return Refuse(d, TWCC_BADVALUE);
      static const TW_UINT16 kRc[] = {TWRC_SUCCESS, TWRC_SUCCESS, TWRC_SUCCESS, TWRC_FAILURE};
      const TW_UINT16 rc = d.script.Pick(kRc);
      p->Count = msg == MSG_RESET ? 0 : static_cast<TW_UINT16>(d.script.U8() % 4);
      p->EOJ = 0;
      if (p->Count == 3) p->Count = 0xFFFF;  // "unknown, but more"
      return rc;
    }
    default: return Refuse(d, TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Manager(Dsm& d, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  switch (dat) {
    case DAT_PARENT: return TWRC_SUCCESS;
    case DAT_STATUS: return Status(d, static_cast<TW_STATUS*>(data));
    case DAT_IDENTITY:
      switch (msg) {
        case MSG_GETFIRST:
        case MSG_GETDEFAULT:
        case MSG_OPENDS:
          FillIdentity(static_cast<TW_IDENTITY*>(data));
          if (msg == MSG_OPENDS) d.mechanism = TWSX_NATIVE;
          return TWRC_SUCCESS;
        case MSG_GETNEXT: return TWRC_ENDOFLIST;
        case MSG_CLOSEDS: return TWRC_SUCCESS;
        default: return Refuse(d, TWCC_BADPROTOCOL);
      }
    default: return Refuse(d, TWCC_BADPROTOCOL);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void qxfuzzdsm_set(const uint8_t* data, size_t size,
                                                                     const char* tempDir) {
  Dsm& d = D();
  std::lock_guard lock(d.mu);
  d.script.Set(data, size);
  d.script.U8();  // the fuzz target's byte
  d.source = d.script.U8();
  d.tempDir = tempDir ? tempDir : "";
  d.mechanism = TWSX_NATIVE;
  d.condition = 0;
  d.fileName.clear();
  d.info = TW_IMAGEINFO{};
  d.nextRow = 0;
}

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest,
                                                                      TW_UINT32 dg, TW_UINT16 dat,
                                                                      TW_UINT16 msg, TW_MEMREF data) {
  Dsm& d = D();
  std::lock_guard lock(d.mu);
  return dest ? Source(d, dg, dat, msg, data) : Manager(d, dat, msg, data);
}
