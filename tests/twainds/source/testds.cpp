// The test data source library (see testds.h).
#include "tests/twainds/source/testds.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "protocol/twain.h"

namespace {

// All of the source's mutable state in one instance per process, shared by DS_Entry and the
// qxtestds_* exports, so a test that loads the same file sees and changes what the DSM's calls
// see.
struct State {
  QxTestDsConfig config;
  QxTestDsRecord record;
  TW_ENTRYPOINT ep{};
  TW_IDENTITY self{};
  TW_IDENTITY app{};
  // Follows the TWAIN states: 4 open, 5 enabled, 6 transfer ready, 7 a memory transfer under way;
  // MSG_CLOSEDS returns to 3.
  int state = 3;  // 3: closed
  // Condition code kept for the next DAT_STATUS, which reports it once and then clears it.
  TW_UINT16 cc = TWCC_SUCCESS;
  TW_UINT16 xferMech = TWSX_NATIVE;
  // Row at which the next memory block starts; each MSG_ENABLEDS resets it to 0.
  int nextRow = 0;
};
// A function-local static, built on first use, so the state exists before any export runs.
State& S() {
  static State s;
  return s;
}

// Keeps the Id the DSM assigned and rewrites everything else, so MSG_GET and MSG_OPENDS give the
// same identity; protocol 2.4 with DF_DS2 declares a TWAIN 2 source.
void FillIdentity(TW_IDENTITY& id) {
  const TW_UINT32 keep = id.Id;
  std::memset(&id, 0, sizeof id);
  id.Id = keep;
  id.Version.MajorNum = 1;
  id.Version.Language = TWLG_ENGLISH_USA;
  id.Version.Country = TWCY_USA;
  std::strcpy(id.Version.Info, "1.0 test");
  id.ProtocolMajor = 2;
  id.ProtocolMinor = 4;
  id.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  std::strcpy(id.Manufacturer, "QX Tests");
  std::strcpy(id.ProductFamily, "Library Sources");
  std::strcpy(id.ProductName, QX_TESTDS_PRODUCT);
}

// Error paths go through here so that DAT_STATUS can report why the last call failed.
TW_UINT16 Fail(TW_UINT16 cc) {
  S().cc = cc;
  return TWRC_FAILURE;
}

// A container in the DSM's memory.
TW_HANDLE Container(const void* bytes, size_t size) {
  // Uses the DSM's allocator because the application frees the returned container through the DSM;
  // it needs DAT_ENTRYPOINT accepted in this session, since MSG_OPENDS clears ep.
  TW_HANDLE h = S().ep.DSM_MemAllocate(static_cast<TW_UINT32>(size));
  std::memcpy(S().ep.DSM_MemLock(h), bytes, size);
  S().ep.DSM_MemUnlock(h);
  return h;
}

// Only ICAP_XFERMECH can be set, as a one-value container and only in state 4; MSG_GET,
// MSG_GETCURRENT and MSG_GETDEFAULT all get the same container.
TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap) {
  State& s = S();
  if (!cap) return Fail(TWCC_BADVALUE);
  if (msg == MSG_SET) {
    if (cap->Cap != ICAP_XFERMECH || cap->ConType != TWON_ONEVALUE) return Fail(TWCC_CAPUNSUPPORTED);
    if (s.state != 4) return Fail(TWCC_SEQERROR);
    TW_ONEVALUE v;
    std::memcpy(&v, s.ep.DSM_MemLock(cap->hContainer), sizeof v);
    s.ep.DSM_MemUnlock(cap->hContainer);
    // Item is 32 bits wide while a UINT16 value sits in its low half: an Item of 0x00000002 reads
    // as 2, TWSX_MEMORY.
    const TW_UINT16 mech = static_cast<TW_UINT16>(v.Item & 0xFFFF);
    if (mech != TWSX_NATIVE && mech != TWSX_MEMORY) return Fail(TWCC_BADVALUE);
    // Remembered for MemXfer and for the enumeration's current index; MSG_OPENDS puts it back to
    // native.
    s.xferMech = mech;
    return TWRC_SUCCESS;
  }
  if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT) return Fail(TWCC_CAPBADOPERATION);
  TW_ONEVALUE v{};
  switch (cap->Cap) {
    case ICAP_XFERMECH: {
      // Native (which this source refuses to transfer) and memory.
      std::byte e[offsetof(TW_ENUMERATION, ItemList) + 2 * sizeof(TW_UINT16)];
      // The enumeration is written field by field at the struct's offsets into a byte buffer sized
      // for two UINT16 items, because TW_ENUMERATION declares room for only one item in ItemList.
      const TW_UINT16 itemType = TWTY_UINT16, items[2] = {TWSX_NATIVE, TWSX_MEMORY};
      // Current index 1 when memory was chosen, else 0 for native; the default stays native.
      const TW_UINT32 n = 2, current = s.xferMech == TWSX_MEMORY ? 1 : 0, def = 0;
      std::memcpy(e, &itemType, 2);
      std::memcpy(e + offsetof(TW_ENUMERATION, NumItems), &n, 4);
      std::memcpy(e + offsetof(TW_ENUMERATION, CurrentIndex), &current, 4);
      std::memcpy(e + offsetof(TW_ENUMERATION, DefaultIndex), &def, 4);
      std::memcpy(e + offsetof(TW_ENUMERATION, ItemList), items, sizeof items);
      cap->ConType = TWON_ENUMERATION;
      cap->hContainer = Container(e, sizeof e);
      return TWRC_SUCCESS;
    }
    case ICAP_PIXELTYPE: v = {TWTY_UINT16, TWPT_RGB}; break;
    case ICAP_BITDEPTH: v = {TWTY_UINT16, 24}; break;
    case ICAP_UNITS: v = {TWTY_UINT16, TWUN_INCHES}; break;
    case ICAP_XRESOLUTION:
    // 100 dpi as FIX32, its Whole and Frac parts packed into the 32-bit Item.
    case ICAP_YRESOLUTION: v = {TWTY_FIX32, TWFix32ToUInt32(TWFloatToFix32(100))}; break;
    case CAP_FEEDERENABLED: v = {TWTY_BOOL, 0}; break;
    default: return Fail(TWCC_CAPUNSUPPORTED);
  }
  cap->ConType = TWON_ONEVALUE;
  cap->hContainer = Container(&v, sizeof v);
  return TWRC_SUCCESS;
}

// Fills the caller's buffer with as many whole rows as fit, continuing from nextRow; needs
// TWSX_MEMORY and a pending transfer (state 6 or 7).
TW_UINT16 MemXfer(TW_IMAGEMEMXFER* x) {
  State& s = S();
  const QxTestDsConfig& c = s.config;
  if (s.xferMech != TWSX_MEMORY || s.state < 6) return Fail(TWCC_SEQERROR);
  // 8-bit RGB with no row padding: width 8 gives 24 bytes per row.
  const TW_UINT32 stride = static_cast<TW_UINT32>(c.width * 3);
  // A buffer shorter than one row could never make progress, so it is refused.
  if (!x || x->Memory.Length < stride) return Fail(TWCC_BADVALUE);
  // With TWMF_HANDLE the buffer is a DSM handle and must be locked through the DSM; otherwise
  // TheMem is used as a plain pointer.
  const bool handle = (x->Memory.Flags & TWMF_HANDLE) != 0;
  auto* dst = static_cast<uint8_t*>(handle ? s.ep.DSM_MemLock(x->Memory.TheMem) : x->Memory.TheMem);
  if (!dst) return Fail(TWCC_BADVALUE);
  // With the defaults (8×6), a 48-byte buffer takes 2 rows, so three blocks cover the image with
  // YOffset 0, 2 and 4; the min keeps a block from running past the height.
  const int rows = std::min<int>(static_cast<int>(x->Memory.Length / stride), c.height - s.nextRow);
  for (int y = 0; y < rows; ++y)
    for (int xx = 0; xx < c.width; ++xx) QxTestDsPixel(xx, s.nextRow + y, dst + y * stride + xx * 3);
  if (handle) s.ep.DSM_MemUnlock(x->Memory.TheMem);
  x->Compression = TWCP_NONE;
  x->BytesPerRow = stride;
  x->Columns = static_cast<TW_UINT32>(c.width);
  x->Rows = static_cast<TW_UINT32>(rows);
  x->XOffset = 0;
  x->YOffset = static_cast<TW_UINT32>(s.nextRow);
  x->BytesWritten = stride * static_cast<TW_UINT32>(rows);
  s.nextRow += rows;
  // Stays in state 7 after the last block too; only MSG_ENDXFER or MSG_RESET leaves it.
  s.state = 7;
  return s.nextRow >= c.height ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// Handles MSG_ENABLEDS: with throwOnEnable the exception leaves DS_Entry into the DSM; otherwise
// the source goes straight to state 6 and tells the DSM a transfer is ready before returning.
TW_UINT16 Enable() {
  State& s = S();
  if (s.state != 4) return Fail(TWCC_SEQERROR);
  if (s.config.throwOnEnable) throw std::runtime_error("test source: enable fault");
  s.state = 5;
  s.nextRow = 0;
  // The transfer is announced before MSG_ENABLEDS returns, through the
  // DSM's entry point.
  ++s.record.xferReadySent;
  // State 6 is set before the call so that requests made while the DSM handles MSG_XFERREADY find
  // an image pending.
  s.state = 6;
  // xferReadySent counts every attempt, xferReadyAccepted only a TWRC_SUCCESS answer from the DSM.
  if (s.ep.DSM_Entry(&s.self, &s.app, DG_CONTROL, DAT_NULL, MSG_XFERREADY, nullptr) == TWRC_SUCCESS)
    ++s.record.xferReadyAccepted;
  return TWRC_SUCCESS;
}

// Identity requests come first because they must work while closed (state 3); everything after
// them needs the source open.
TW_UINT16 Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
  State& s = S();
  if (dg == DG_CONTROL && dat == DAT_IDENTITY) {
    auto* id = static_cast<TW_IDENTITY*>(data);
    if (!id) return Fail(TWCC_BADVALUE);
    switch (msg) {
      case MSG_GET: FillIdentity(*id); return TWRC_SUCCESS;
      case MSG_OPENDS:
        // One session at a time: a second MSG_OPENDS, or one without an application identity,
        // fails with TWCC_MAXCONNECTIONS.
        if (s.state != 3 || !origin) return Fail(TWCC_MAXCONNECTIONS);
        FillIdentity(*id);
        s.self = *id;
        s.app = *origin;
        s.state = 4;
        s.xferMech = TWSX_NATIVE;
        // Entry points from an earlier session are dropped, so the DSM must send DAT_ENTRYPOINT
        // again before anything that allocates memory or calls back.
        s.ep = {};
        ++s.record.opens;
        return TWRC_SUCCESS;
      case MSG_CLOSEDS:
        // With requestCloseOnClose the source calls into the DSM while the DSM is closing it,
        // before its own state changes; no state is checked, so closing works from any state.
        if (s.config.requestCloseOnClose && s.ep.DSM_Entry) {
          s.ep.DSM_Entry(&s.self, &s.app, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
          ++s.record.closeRequestsSent;
        }
        s.state = 3;
        ++s.record.closes;
        return TWRC_SUCCESS;
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  if (s.state < 4) return Fail(TWCC_SEQERROR);
  if (dg == DG_CONTROL) {
    switch (dat) {
      case DAT_ENTRYPOINT: {
        const auto* ep = static_cast<const TW_ENTRYPOINT*>(data);
        // refuseEntryPoints makes the DSM's MSG_SET fail even with a complete structure.
        if (msg != MSG_SET || !ep || s.config.refuseEntryPoints) return Fail(TWCC_BADPROTOCOL);
        s.ep = *ep;
        // True only when all five functions are present; the copy is kept either way.
        s.record.entryPointsSet = ep->DSM_Entry && ep->DSM_MemAllocate && ep->DSM_MemFree && ep->DSM_MemLock &&
                                  ep->DSM_MemUnlock;
        return TWRC_SUCCESS;
      }
      case DAT_STATUS: {
        auto* st = static_cast<TW_STATUS*>(data);
        st->ConditionCode = s.cc;
        st->Reserved = 0;
        // Cleared once read, so a second DAT_STATUS reports TWCC_SUCCESS.
        s.cc = TWCC_SUCCESS;
        return TWRC_SUCCESS;
      }
      case DAT_EVENT: {
        if (auto* e = static_cast<TW_EVENT*>(data)) e->TWMessage = MSG_NULL;
        // This source never has events to report; its messages go to the DSM through DSM_Entry
        // instead.
        return TWRC_NOTDSEVENT;
      }
      case DAT_CAPABILITY: return Capability(msg, static_cast<TW_CAPABILITY*>(data));
      case DAT_USERINTERFACE:
        if (msg == MSG_ENABLEDS) return Enable();
        // MSG_DISABLEDS needs state 5, so a pending transfer (state 6 or 7) must be ended through
        // DAT_PENDINGXFERS first.
        if (msg != MSG_DISABLEDS || s.state != 5) return Fail(TWCC_SEQERROR);
        s.state = 4;
        return TWRC_SUCCESS;
      case DAT_PENDINGXFERS: {
        auto* p = static_cast<TW_PENDINGXFERS*>(data);
        if (!p) return Fail(TWCC_BADVALUE);
        if (msg == MSG_GET) {
          // One image per enabled period: 1 while a transfer is pending, else 0.
          p->Count = s.state >= 6 ? 1 : 0;
          return TWRC_SUCCESS;
        }
        if ((msg != MSG_ENDXFER && msg != MSG_RESET) || s.state < 6) return Fail(TWCC_SEQERROR);
        // Ending or resetting goes back to state 5 with nothing left, never on to another image.
        s.state = 5;
        p->Count = 0;
        return TWRC_SUCCESS;
      }
      case DAT_SETUPMEMXFER: {
        auto* m = static_cast<TW_SETUPMEMXFER*>(data);
        if (!m) return Fail(TWCC_BADVALUE);
        // Minimum one row, preferred two rows: width 8 gives 24 and 48 bytes.
        m->MinBufSize = static_cast<TW_UINT32>(s.config.width * 3);
        m->MaxBufSize = 1 << 20;
        m->Preferred = static_cast<TW_UINT32>(s.config.width * 3 * 2);  // a few rows per block
        return TWRC_SUCCESS;
      }
      default: return Fail(TWCC_BADPROTOCOL);
    }
  }
  // Image requests need a pending transfer; any group other than control and image is also
  // answered with TWCC_SEQERROR.
  if (dg != DG_IMAGE || s.state < 6) return Fail(TWCC_SEQERROR);
  switch (dat) {
    case DAT_IMAGEINFO: {
      auto* i = static_cast<TW_IMAGEINFO*>(data);
      if (!i) return Fail(TWCC_BADVALUE);
      // Zeroed first so fields not set below read 0; width, length and the 3×8-bit layout match
      // what MemXfer sends.
      std::memset(i, 0, sizeof *i);
      i->XResolution = i->YResolution = TWFloatToFix32(100);
      i->ImageWidth = s.config.width;
      i->ImageLength = s.config.height;
      i->SamplesPerPixel = 3;
      i->BitsPerSample[0] = i->BitsPerSample[1] = i->BitsPerSample[2] = 8;
      i->BitsPerPixel = 24;
      i->PixelType = TWPT_RGB;
      i->Compression = TWCP_NONE;
      return TWRC_SUCCESS;
    }
    case DAT_IMAGEMEMXFER: return MemXfer(static_cast<TW_IMAGEMEMXFER*>(data));
    default: return Fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

// Exported with default visibility so the DSM can find DS_Entry by name in the loaded library.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(pTW_IDENTITY pOrigin, TW_UINT32 DG,
                                                                     TW_UINT16 DAT, TW_UINT16 MSG,
                                                                     TW_MEMREF pData) {
  return Entry(pOrigin, DG, DAT, MSG, pData);
}

extern "C" __attribute__((visibility("default"))) void qxtestds_configure(const QxTestDsConfig* c) {
  // Null restores the defaults and clears the record; a non-null config keeps the record. Neither
  // touches the session state.
  S().config = c ? *c : QxTestDsConfig{};
  if (!c) S().record = {};
}

extern "C" __attribute__((visibility("default"))) void qxtestds_record(QxTestDsRecord* r) { *r = S().record; }

extern "C" __attribute__((visibility("default"))) uint16_t qxtestds_post(uint16_t msg) {
  State& s = S();
  // ep is cleared only by MSG_OPENDS, so after MSG_CLOSEDS the message still reaches the DSM and
  // its answer is returned; failure here means no entry points were set in this session.
  if (!s.ep.DSM_Entry) return TWRC_FAILURE;
  return s.ep.DSM_Entry(&s.self, &s.app, DG_CONTROL, DAT_NULL, msg, nullptr);
}
