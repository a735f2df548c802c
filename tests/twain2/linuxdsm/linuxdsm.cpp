// The Linux-style test DSM and its one source (see linuxdsm.h). Written
// against the protocol header only: no platform runtime.
#include "tests/twain2/linuxdsm/linuxdsm.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "protocol/twain.h"

namespace {

// Everything the DSM and its one source keep, reached through S(); DSM_Entry holds mu around each
// triplet, and configure and record take both locks.
struct State {
  std::mutex mu;
  QxLinuxDsmConfig config;
  QxLinuxDsmRecord record;
  std::mutex liveMu;  // the memory functions run inside triplets too
  // Every block MemAllocate returned and MemFree has not freed; its size is reported as
  // liveHandles.
  std::set<void*> live;
  // Application ids count up from 1, one per MSG_OPENDSM.
  TW_UINT32 nextId = 1;
  TW_UINT32 appId = 0;
  // Copy of the application's identity, the destination of every notice.
  TW_IDENTITY app{};
  bool open = false;
  int sourceState = 0;  // 0: closed, 4..7
  TWAINCALLBACKPROC callback = nullptr;
  // Condition code of the last failure, read and reset to TWCC_SUCCESS by DAT_STATUS.
  TW_UINT16 cc = TWCC_SUCCESS;
  int pending = 0;
  TW_UINT16 xferMech = TWSX_NATIVE;
  // Image row the next memory block starts at; reset by MSG_ENABLEDS, MSG_ENDXFER and MSG_RESET.
  int nextRow = 0;
  // True from a successful MSG_ENABLEDS until its notice thread has joined; DSM_Entry refuses
  // every triplet meanwhile.
  bool enabling = false;
};

State& S() {
  static State s;
  return s;
}

// The thread running the callback now (none: default id). No thread_local
// storage in a library that is loaded and unloaded at run time.
std::thread::id g_callbackThread;
// Id of the only source, carried as origin of every notice.
constexpr TW_UINT32 kSourceId = 100;

TW_HANDLE MemAllocate(TW_UINT32 size) {
  // Zero-filled; size 0 allocates one byte so the block is still a distinct pointer in the live
  // set. Handles are plain pointers.
  void* p = std::calloc(1, size ? size : 1);
  std::lock_guard lock(S().liveMu);
  S().live.insert(p);
  return p;
}
void MemFree(TW_HANDLE h) {
  {
    std::lock_guard lock(S().liveMu);
    // The lock is dropped before free.
    if (!S().live.erase(h)) return;  // not ours: never freed
  }
  std::free(h);
}
// Lock returns the handle itself and unlock does nothing: a handle and its memory are one pointer.
TW_MEMREF MemLock(TW_HANDLE h) { return h; }
void MemUnlock(TW_HANDLE) {}

void FillSourceIdentity(TW_IDENTITY& id) {
  // Zeroing first clears fields set by no line below, such as Version.Info.
  std::memset(&id, 0, sizeof id);
  id.Id = kSourceId;
  id.Version.MajorNum = 1;
  id.ProtocolMajor = 2;
  id.ProtocolMinor = 4;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  std::strcpy(id.Manufacturer, "Test Works");
  std::strcpy(id.ProductFamily, "Linux");
  std::strcpy(id.ProductName, "Linux Test Scanner");
}

// A one-value container of the source, made with the DSM's own memory.
TW_HANDLE OneValue(TW_UINT16 itemType, TW_UINT32 item) {
  // Allocated by MemAllocate, so the caller frees it with the DSM's MemFree; until then it counts
  // as live.
  auto* v = static_cast<TW_ONEVALUE*>(MemAllocate(sizeof(TW_ONEVALUE)));
  v->ItemType = itemType;
  v->Item = item;
  return v;
}

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v, bool be) {
  // Big-endian writes the high byte first: 42 gives 00 2A, little-endian 2A 00.
  b[at] = static_cast<uint8_t>(be ? v >> 8 : v);
  b[at + 1] = static_cast<uint8_t>(be ? v : v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool be) {
  // High half first when big-endian; 0x00010002 little-endian gives 02 00 01 00.
  Put16(b, at, static_cast<uint16_t>(be ? v >> 16 : v), be);
  Put16(b, at + 2, static_cast<uint16_t>(be ? v : v >> 16), be);
}

// An uncompressed, one-strip RGB TIFF of the test pattern.
std::vector<uint8_t> PatternTiff(int w, int h, bool be) {
  constexpr uint16_t kEntries = 10;
  // IFD at 8: a 2-byte count, 10 entries of 12 bytes and a 4-byte next offset end at 134, where
  // BitsPerSample's three values start; the resolution follows at 140, pixels at 156. 100 x 100
  // takes 156 + 30000 bytes. kEntries must equal the entry calls below.
  const size_t ifd = 8, bps = ifd + 2 + kEntries * 12 + 4, res = bps + 6, pixels = res + 16;
  std::vector<uint8_t> b(pixels + static_cast<size_t>(w) * h * 3);
  // 'II' or 'MM' sets the byte order of every later field; 42 and the first IFD offset follow.
  b[0] = b[1] = be ? 'M' : 'I';
  Put16(b, 2, 42, be);
  Put32(b, 4, ifd, be);
  Put16(b, ifd, kEntries, be);
  size_t e = ifd + 2;
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    Put16(b, e, tag, be);
    Put16(b, e + 2, type, be);
    Put32(b, e + 4, count, be);
    // A single SHORT (type 3) is left-justified in the value field; otherwise 32 bits are written,
    // for BitsPerSample and the RATIONAL (type 5) an offset to their data.
    if (type == 3 && count == 1)
      Put16(b, e + 8, static_cast<uint16_t>(value), be);
    else
      Put32(b, e + 8, value, be);
    e += 12;
  };
  // Tags ascend, as TIFF requires.
  entry(256, 4, 1, static_cast<uint32_t>(w));            // ImageWidth
  entry(257, 4, 1, static_cast<uint32_t>(h));            // ImageLength
  entry(258, 3, 3, static_cast<uint32_t>(bps));          // BitsPerSample
  entry(259, 3, 1, 1);                                   // no compression
  entry(262, 3, 1, 2);                                   // RGB
  entry(273, 4, 1, static_cast<uint32_t>(pixels));       // StripOffsets
  entry(277, 3, 1, 3);                                   // SamplesPerPixel
  entry(278, 4, 1, static_cast<uint32_t>(h));            // RowsPerStrip
  entry(279, 4, 1, static_cast<uint32_t>(w * h * 3));    // StripByteCounts
  entry(282, 5, 1, static_cast<uint32_t>(res));          // XResolution
  // Next-IFD offset 0: only one IFD.
  Put32(b, e, 0, be);
  for (int i = 0; i < 3; ++i) Put16(b, bps + 2 * i, 8, be);
  Put32(b, res, 100, be);
  Put32(b, res + 4, 1, be);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) QxLinuxDsmPixel(x, y, &b[pixels + (static_cast<size_t>(y) * w + x) * 3]);
  return b;
}

// A bottom-up 24-bit DIB of the test pattern.
std::vector<uint8_t> PatternDib(int w, int h) {
  // Rows pad to 4 bytes: 100 pixels give 300, 101 give 304.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> b(40 + stride * h);
  // Size 40, width and positive height (bottom-up) in host byte order; planes and bit count at 12
  // and 14; other fields, compression included, stay zero.
  const int32_t header[] = {40, w, h};
  std::memcpy(b.data(), header, sizeof header);
  const uint16_t planes = 1, bits = 24;
  std::memcpy(&b[12], &planes, 2);
  std::memcpy(&b[14], &bits, 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t rgb[3];
      QxLinuxDsmPixel(x, y, rgb);
      // Image row y lands in stored row h-1-y, bytes in BGR order.
      uint8_t* d = &b[40 + (h - 1 - y) * stride + x * 3];
      d[0] = rgb[2];
      d[1] = rgb[1];
      d[2] = rgb[0];
    }
  return b;
}

// Calls the application's callback the way the usual DSM does: the source as
// origin, DG_CONTROL / DAT_NULL, the message.
void Notify(TW_UINT16 msg, bool fromThread) {
  State& s = S();
  TWAINCALLBACKPROC cb;
  TW_IDENTITY app, src;
  {
    // Callback, identity and record flags are read under mu, then mu is released.
    std::lock_guard lock(s.mu);
    cb = s.callback;
    app = s.app;
    ++s.record.callbacksDelivered;
    if (fromThread) s.record.callbackFromOtherThread = true;
    if (s.enabling) s.record.callbackDuringEnable = true;
  }
  FillSourceIdentity(src);
  // Without a registered callback the notice is counted but goes nowhere.
  if (!cb) return;
  {
    std::lock_guard lock(s.mu);
    // DSM_Entry refuses any triplet from this thread until the callback returns; mu is not held
    // during the call, so those triplets reach that check instead of blocking.
    g_callbackThread = std::this_thread::get_id();
  }
  cb(&src, &app, DG_CONTROL, DAT_NULL, msg, nullptr);
  std::lock_guard lock(s.mu);
  g_callbackThread = std::thread::id();
}

TW_UINT16 Fail(TW_UINT16 cc) {
  S().cc = cc;
  return TWRC_FAILURE;
}

TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  State& s = S();
  if (!cap) return Fail(TWCC_BADVALUE);
  if (msg == MSG_SET) {
    // Only ICAP_XFERMECH can be set, and only in state 4.
    if (cap->Cap != ICAP_XFERMECH) return Fail(TWCC_CAPUNSUPPORTED);
    if (s.sourceState != 4) return Fail(TWCC_SEQERROR);
    // The container is read as the plain memory it is.
    const auto* v = static_cast<const TW_ONEVALUE*>(cap->hContainer);
    // Only a TWTY_UINT16 one-value; its low 16 bits must name native or memory.
    if (!v || cap->ConType != TWON_ONEVALUE || v->ItemType != TWTY_UINT16) return Fail(TWCC_BADVALUE);
    const TW_UINT32 mech = v->Item & 0xFFFF;
    if (mech != TWSX_NATIVE && mech != TWSX_MEMORY) return Fail(TWCC_BADVALUE);
    s.xferMech = static_cast<TW_UINT16>(mech);
    s.record.xferMechSet = static_cast<int32_t>(mech);
    return TWRC_SUCCESS;
  }
  // Every message but MSG_SET gets the current value in a new container the caller frees with
  // MemFree.
  switch (cap->Cap) {
    case ICAP_XFERMECH: {
      // Native and memory, as an enumeration.
      constexpr size_t kItems = offsetof(TW_ENUMERATION, ItemList);
      auto* e = static_cast<uint8_t*>(MemAllocate(kItems + 2 * sizeof(TW_UINT16)));
      const TW_UINT16 itemType = TWTY_UINT16, items[2] = {TWSX_NATIVE, TWSX_MEMORY};
      // CurrentIndex is 1 when memory is set, else 0; the default is native.
      const TW_UINT32 n = 2, current = s.xferMech == TWSX_MEMORY ? 1 : 0, def = 0;
      std::memcpy(e, &itemType, 2);
      std::memcpy(e + offsetof(TW_ENUMERATION, NumItems), &n, 4);
      std::memcpy(e + offsetof(TW_ENUMERATION, CurrentIndex), &current, 4);
      std::memcpy(e + offsetof(TW_ENUMERATION, DefaultIndex), &def, 4);
      std::memcpy(e + kItems, items, sizeof items);
      cap->hContainer = e;
      cap->ConType = TWON_ENUMERATION;
      return TWRC_SUCCESS;
    }
    case ICAP_PIXELTYPE: cap->hContainer = OneValue(TWTY_UINT16, TWPT_RGB); break;
    case ICAP_BITDEPTH: cap->hContainer = OneValue(TWTY_UINT16, 24); break;
    case ICAP_UNITS: cap->hContainer = OneValue(TWTY_UINT16, TWUN_INCHES); break;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION: cap->hContainer = OneValue(TWTY_FIX32, TWFix32ToUInt32(TWFloatToFix32(100))); break;
    case CAP_FEEDERENABLED: cap->hContainer = OneValue(TWTY_BOOL, 0); break;
    default: return Fail(TWCC_CAPUNSUPPORTED);
  }
  cap->ConType = TWON_ONEVALUE;
  return TWRC_SUCCESS;
}

TW_UINT16 Source(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  State& s = S();
  const QxLinuxDsmConfig c = s.config;
  // Every source triplet needs an open source.
  if (s.sourceState < 4) return Fail(TWCC_BADDEST);
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_STATUS: {
        auto* st = static_cast<TW_STATUS*>(data);
        st->ConditionCode = s.cc;
        s.cc = TWCC_SUCCESS;
        return TWRC_SUCCESS;
      }
      case DAT_CALLBACK:
      case DAT_CALLBACK2: {
        if (msg != MSG_REGISTER_CALLBACK || !data) return Fail(TWCC_BADPROTOCOL);
        // Both forms keep the procedure in CallBackProc; MSG_OPENDS and MSG_CLOSEDS clear it.
        s.callback = reinterpret_cast<TWAINCALLBACKPROC>(
            dat == DAT_CALLBACK2 ? static_cast<TW_CALLBACK2*>(data)->CallBackProc
                                 : static_cast<TW_CALLBACK*>(data)->CallBackProc);
        return TWRC_SUCCESS;
      }
      case DAT_EVENT:
        ++s.record.eventCalls;
        return Fail(TWCC_BADPROTOCOL);  // messages travel by the callback only
      case DAT_CAPABILITY: return Capability(msg, static_cast<TW_CAPABILITY*>(data));
      case DAT_USERINTERFACE:
        if (msg == MSG_DISABLEDS) {
          // Only from state 5, once every pending transfer has ended.
          if (s.sourceState != 5) return Fail(TWCC_SEQERROR);
          s.sourceState = 4;
          return TWRC_SUCCESS;
        }
        // Goes straight from 4 to 6, arming the batch from the script's image count.
        if (msg != MSG_ENABLEDS || s.sourceState != 4) return Fail(TWCC_SEQERROR);
        s.sourceState = 6;
        s.pending = c.images;
        s.nextRow = 0;
        return TWRC_SUCCESS;  // the notice follows from a thread (see DSM_Entry)
      case DAT_PENDINGXFERS: {
        auto* p = static_cast<TW_PENDINGXFERS*>(data);
        // Reports the count in any state and changes nothing.
        if (msg == MSG_GET) {
          p->Count = static_cast<TW_UINT16>(s.pending);
          return TWRC_SUCCESS;
        }
        // RESET in state 6 drops the batch; ENDXFER in 6 or 7 takes one image off. With 3 images
        // the third ENDXFER leaves 0 and state 5, so MSG_DISABLEDS may follow.
        if (msg == MSG_RESET && s.sourceState == 6) {
          s.pending = 0;
        } else if (msg == MSG_ENDXFER && s.sourceState >= 6) {
          if (s.pending > 0) --s.pending;
        } else {
          return Fail(TWCC_SEQERROR);
        }
        s.sourceState = s.pending > 0 ? 6 : 5;
        s.nextRow = 0;
        p->Count = static_cast<TW_UINT16>(s.pending);
        return TWRC_SUCCESS;
      }
      case DAT_SETUPMEMXFER: {
        auto* m = static_cast<TW_SETUPMEMXFER*>(data);
        // Minimum one row, preferred eight: width 100 gives 300 and 2400 bytes.
        m->MinBufSize = static_cast<TW_UINT32>(c.width * 3);
        m->MaxBufSize = 1 << 20;
        m->Preferred = static_cast<TW_UINT32>(c.width * 3 * 8);
        return TWRC_SUCCESS;
      }
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  // Image triplets need state 6 or 7.
  if (s.sourceState < 6) return Fail(TWCC_SEQERROR);
  switch (dat) {
    case DAT_IMAGEINFO: {
      auto* i = static_cast<TW_IMAGEINFO*>(data);
      std::memset(i, 0, sizeof *i);
      i->XResolution = i->YResolution = TWFloatToFix32(100);
      i->ImageWidth = c.width;
      i->ImageLength = c.height;
      i->SamplesPerPixel = 3;
      i->BitsPerSample[0] = i->BitsPerSample[1] = i->BitsPerSample[2] = 8;
      i->BitsPerPixel = 24;
      i->PixelType = TWPT_RGB;
      i->Compression = TWCP_NONE;
      return TWRC_SUCCESS;
    }
    case DAT_IMAGELAYOUT: return Fail(TWCC_BADPROTOCOL);
    case DAT_IMAGENATIVEXFER: {
      // Only in state 6 with the native mechanism; state 7 holds until MSG_ENDXFER.
      if (s.sourceState != 6 || s.xferMech != TWSX_NATIVE) return Fail(TWCC_SEQERROR);
      const std::vector<uint8_t> tiff =
          c.nativeDib ? PatternDib(c.width, c.height) : PatternTiff(c.width, c.height, c.bigEndianTiff);
      // The application owns this block after TWRC_XFERDONE and must free it with MemFree, or it
      // stays live.
      void* h = MemAllocate(static_cast<TW_UINT32>(tiff.size()));
      std::memcpy(h, tiff.data(), tiff.size());
      *static_cast<TW_HANDLE*>(data) = h;
      s.sourceState = 7;
      return TWRC_XFERDONE;
    }
    case DAT_IMAGEMEMXFER: {
      // Served in state 6 or 7, so blocks continue until MSG_ENDXFER.
      if (s.xferMech != TWSX_MEMORY) return Fail(TWCC_SEQERROR);
      auto* x = static_cast<TW_IMAGEMEMXFER*>(data);
      const TW_UINT32 stride = static_cast<TW_UINT32>(c.width * 3);
      const TW_UINT32 flags = x->Memory.Flags, length = x->Memory.Length;
      // A handle of this DSM's memory is the memory itself.
      auto* dst = static_cast<uint8_t*>(x->Memory.TheMem);
      if (!dst || length < stride) return Fail(TWCC_BADVALUE);
      // With TWMF_HANDLE the buffer must be a block this DSM allocated; without it any non-null
      // pointer is written.
      if (flags & TWMF_HANDLE) {
        std::lock_guard lock(s.liveMu);
        if (!s.live.count(dst)) return Fail(TWCC_BADVALUE);  // not one of ours
      }
      // Whole rows that fit, capped by those left: 2400 bytes at stride 300 give 8; the 13th block
      // of 100 rows gets 4. Afterwards a call gives 0 rows and TWRC_XFERDONE.
      const int rows = std::min<int>(static_cast<int>(length / stride), c.height - s.nextRow);
      for (int y = 0; y < rows; ++y)
        for (int xx = 0; xx < c.width; ++xx) QxLinuxDsmPixel(xx, s.nextRow + y, dst + y * stride + xx * 3);
      x->Compression = TWCP_NONE;
      x->BytesPerRow = stride;
      x->Columns = static_cast<TW_UINT32>(c.width);
      x->Rows = static_cast<TW_UINT32>(rows);
      x->XOffset = 0;
      x->YOffset = static_cast<TW_UINT32>(s.nextRow);
      x->BytesWritten = stride * static_cast<TW_UINT32>(rows);
      s.nextRow += rows;
      s.sourceState = 7;
      ++s.record.memoryBlocks;
      // TWRC_SUCCESS asks for another block; TWRC_XFERDONE marks the last.
      return s.nextRow >= c.height ? TWRC_XFERDONE : TWRC_SUCCESS;
    }
    default: return Fail(TWCC_BADPROTOCOL);
  }
}

TW_UINT16 Manager(pTW_IDENTITY origin, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  State& s = S();
  switch (dat) {
    case DAT_PARENT:
      if (msg == MSG_OPENDSM) {
        if (s.open) return Fail(TWCC_SEQERROR);
        s.open = true;
        // The Id goes into the caller's identity; DF_DSM2 is added only if the script allows it
        // and DF_APP2 was announced.
        origin->Id = s.appId = s.nextId++;
        if (s.config.answerDsm2 && (origin->SupportedGroups & DF_APP2)) origin->SupportedGroups |= DF_DSM2;
        s.app = *origin;
        return TWRC_SUCCESS;
      }
      // Any other DAT_PARENT message closes, only when open with no source open.
      if (!s.open || s.sourceState) return Fail(TWCC_SEQERROR);
      s.open = false;
      return TWRC_SUCCESS;
    case DAT_ENTRYPOINT: {
      if (msg != MSG_GET || !data) return Fail(TWCC_BADPROTOCOL);
      auto* e = static_cast<TW_ENTRYPOINT*>(data);
      e->Size = sizeof *e;
      e->DSM_Entry = &DSM_Entry;
      e->DSM_MemAllocate = &MemAllocate;
      e->DSM_MemFree = &MemFree;
      e->DSM_MemLock = &MemLock;
      e->DSM_MemUnlock = &MemUnlock;
      return TWRC_SUCCESS;
    }
    case DAT_STATUS: {
      static_cast<TW_STATUS*>(data)->ConditionCode = s.cc;
      s.cc = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    case DAT_IDENTITY: {
      auto* id = static_cast<TW_IDENTITY*>(data);
      switch (msg) {
        // The single source is first and default; MSG_GETNEXT always ends the list.
        case MSG_GETFIRST:
        case MSG_GETDEFAULT:
          FillSourceIdentity(*id);
          return TWRC_SUCCESS;
        case MSG_GETNEXT: return TWRC_ENDOFLIST;
        case MSG_OPENDS:
          // One source at a time; opening resets callback and mechanism.
          if (s.sourceState) return Fail(TWCC_MAXCONNECTIONS);
          FillSourceIdentity(*id);
          s.sourceState = 4;
          s.callback = nullptr;
          s.xferMech = TWSX_NATIVE;
          return TWRC_SUCCESS;
        case MSG_CLOSEDS:
          // State 4 only: the source must be disabled first.
          if (s.sourceState != 4) return Fail(TWCC_SEQERROR);
          s.sourceState = 0;
          s.callback = nullptr;
          return TWRC_SUCCESS;
        default: return Fail(TWCC_BADPROTOCOL);
      }
    }
    default: return Fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin, pTW_IDENTITY pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                      TW_MEMREF pData) {
  State& s = S();
  bool enable = false;
  {
    std::lock_guard lock(s.mu);
    // A null origin fails without setting a condition code.
    if (!pOrigin) return TWRC_FAILURE;
    // Refuses triplets from the thread inside the callback, and any triplet while an enable's
    // notice runs, counting them and leaving TWCC_SEQERROR.
    if (g_callbackThread == std::this_thread::get_id() || s.enabling) {
      ++s.record.nestedCalls;
      s.cc = TWCC_SEQERROR;
      return TWRC_FAILURE;
    }
  }
  TW_UINT16 rc;
  {
    std::lock_guard lock(s.mu);
    rc = pDest ? Source(DG, DAT, MSG, pData) : Manager(pOrigin, DAT, MSG, pData);
    // enabling is set before mu is released, so no triplet gets in between the enable and its
    // notice.
    enable = pDest && DAT == DAT_USERINTERFACE && MSG == MSG_ENABLEDS && rc == TWRC_SUCCESS;
    if (enable) s.enabling = true;
  }
  if (enable) {
    // The source announces its image from its own thread before the enable
    // returns, as scanners driven by a device thread do.
    std::thread([] { Notify(MSG_XFERREADY, true); }).join();
    // Cleared only after the notice thread has joined.
    std::lock_guard lock(s.mu);
    s.enabling = false;
  }
  return rc;
}

extern "C" __attribute__((visibility("default"))) void qxlinuxdsm_configure(const QxLinuxDsmConfig* config) {
  // scoped_lock takes both locks without a fixed order, so it cannot deadlock against triplets
  // taking mu then liveMu.
  std::scoped_lock lock(S().mu, S().liveMu);
  // A new script starts from nothing: blocks an application never freed
  // (one that could not, with a DSM that did not say DF_DSM2) go here.
  for (void* p : S().live) std::free(p);
  S().live.clear();
  // A null config restores defaults; source state and callback are left as they are.
  S().config = config ? *config : QxLinuxDsmConfig{};
  S().record = {};
}

extern "C" __attribute__((visibility("default"))) void qxlinuxdsm_record(QxLinuxDsmRecord* out) {
  std::scoped_lock lock(S().mu, S().liveMu);
  // Counted at read time: blocks allocated and not freed since the last configure.
  S().record.liveHandles = static_cast<int>(S().live.size());
  *out = S().record;
}
