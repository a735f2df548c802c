// The lying DSM of the transfer tests: forwards every triplet to our real
// DSM and bends the answers the script names.
#include "tests/twainxfer/tamper/tamperdsm.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/globalmem.h"
#include "platform/system.h"
#include "protocol/twain.h"

namespace {

// Shared by the two C entry points and DSM_Entry, and guarded by mu. The record's counters start
// from zero at each qxtamper_set. last holds the real source's latest block; the blocks invented
// after imageDone copy their stride, columns and YOffset from it. fileName is the path the engine
// last set through DAT_SETUPFILEXFER. foreign is a 65536-byte buffer that redirectMemory points
// answers at.
struct State {
  std::mutex mu;
  bool active = false;
  QxTamperScript script;
  QxTamperRecord record;
  bool imageDone = false;  // the real source finished the image it now keeps sending
  TW_IMAGEMEMXFER last{};
  std::string fileName;
  std::vector<uint8_t> foreign = std::vector<uint8_t>(1 << 16, 0x5A);
};

// The tests load and unload this library many times: its state goes with it.
State& S() {
  // A function-local static is built on the first call and destroyed when the library unloads, so
  // each load starts with no script and an empty record.
  static State s;
  return s;
}

// The real DSM, released with this library, so that a test that unloads
// the tampering DSM leaves no DSM loaded behind it.
struct RealDsm {
  // Loaded on the first call to Real(). If loading or the lookup fails, entry stays null and
  // DSM_Entry answers TWRC_FAILURE to every triplet.
  qx::HMODULE lib = qx::LoadLibrary(QX_TAMPER_REAL_DSM);
  DSMENTRYPROC entry = lib ? reinterpret_cast<DSMENTRYPROC>(qx::GetProcAddress(lib, QX_TWAIN_DSM_ENTRY)) : nullptr;
  ~RealDsm() {
    if (lib) qx::FreeLibrary(lib);
  }
};

DSMENTRYPROC Real() {
  static RealDsm real;
  return real.entry;
}

// Handles DG_IMAGE / DAT_IMAGEMEMXFER / MSG_GET. It first records the request and, while a
// neverDone image is complete, makes up a block without calling the source. Otherwise it calls the
// real DSM and bends the answer that comes back.
TW_UINT16 MemXfer(DSMENTRYPROC real, pTW_IDENTITY origin, pTW_IDENTITY dest, TW_IMAGEMEMXFER* x,
                  const QxTamperScript& s) {
  State& st = S();
  {
    std::lock_guard lock(st.mu);
    // Counted for every request, including those answered with an invented block.
    ++st.record.memRequests;
    if (x) {
      st.record.lastMemFlags = x->Memory.Flags;
      st.record.lastMemLength = x->Memory.Length;
      // True only when TWMF_HANDLE is set and GlobalSize reports a positive size for TheMem, so a
      // pointer carrying the handle flag does not count.
      st.record.lastMemWasHandle =
          (x->Memory.Flags & TWMF_HANDLE) && qx::GlobalSize(static_cast<qx::HGLOBAL>(x->Memory.TheMem)) > 0;
    }
    // imageDone is set only by the neverDone branch below after the real source said
    // TWRC_XFERDONE, so from then on the real source is not asked again until DAT_PENDINGXFERS
    // clears the flag.
    if (x && s.neverDone && st.imageDone) {
      // The image is complete, yet the source goes on sending blocks.
      x->Compression = TWCP_NONE;
      x->BytesPerRow = st.last.BytesPerRow;
      x->Columns = st.last.Columns;
      x->Rows = s.extraRows;
      x->XOffset = 0;
      x->YOffset = st.last.YOffset;
      const uint32_t length = x->Memory.Length;  // packed record: read by value
      // The claimed count is capped at the buffer the engine offered. For example,
      // extraBytesWritten 5000 against a Length of 4096 gives 4096.
      x->BytesWritten = std::min(s.extraBytesWritten, length);
      ++st.record.extraBlocks;
      return TWRC_SUCCESS;
    }
  }
  // mu is not held here, so the real DSM runs without the tampering lock.
  TW_UINT16 rc = real(origin, dest, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, x);
  if (x && (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)) {
    std::lock_guard lock(st.mu);
    // Saved before any change, so the invented blocks repeat the real source's values and not the
    // tampered ones.
    st.last = *x;
    x->Rows += s.addRows;
    x->BytesPerRow += s.addBytesPerRow;
    if (s.setBlockCompression) x->Compression = s.blockCompression;
    if (s.setBytesWritten) x->BytesWritten = s.bytesWritten;
    if (s.redirectMemory) {
      // The answer now points at the DSM's own foreign buffer in place of the engine's memory,
      // whatever the engine supplied.
      x->Memory.Flags = TWMF_DSMOWNS | TWMF_POINTER;
      x->Memory.Length = static_cast<TW_UINT32>(st.foreign.size());
      x->Memory.TheMem = st.foreign.data();
    }
    // Turning the last block's TWRC_XFERDONE into TWRC_SUCCESS makes the engine ask again, and the
    // branch above then answers those requests.
    if (s.neverDone && rc == TWRC_XFERDONE) {
      st.imageDone = true;
      rc = TWRC_SUCCESS;
    }
  }
  return rc;
}

}  // namespace

// A null script switches tampering off. Either way the record and imageDone are reset, while
// fileName and last are kept.
extern "C" __attribute__((visibility("default"))) void qxtamper_set(const QxTamperScript* script) {
  State& st = S();
  std::lock_guard lock(st.mu);
  st.active = script != nullptr;
  st.script = script ? *script : QxTamperScript{};
  st.record = QxTamperRecord{};
  st.imageDone = false;
}

extern "C" __attribute__((visibility("default"))) void qxtamper_record(QxTamperRecord* out) {
  State& st = S();
  std::lock_guard lock(st.mu);
  if (out) *out = st.record;
}

// Order per call: look up the real DSM, pass straight through when no script is active, take a
// copy of the script, raise the one-time escape, route memory transfers to MemXfer, note the file
// name and resets, call the real DSM, then bend the answer.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY origin, pTW_IDENTITY dest,
                                                                      TW_UINT32 dg, TW_UINT16 dat,
                                                                      TW_UINT16 msg, TW_MEMREF data) {
  const DSMENTRYPROC real = Real();
  if (!real) return TWRC_FAILURE;
  State& st = S();
  QxTamperScript s;
  {
    std::lock_guard lock(st.mu);
    if (!st.active) return real(origin, dest, dg, dat, msg, data);
    // Working on a copy means a qxtamper_set made during this call does not change what this call
    // does.
    s = st.script;
    if (s.escapeOnce && (dg & DG_MASK) == s.escapeDg && dat == s.escapeDat && msg == s.escapeMsg) {
      // The flag is cleared in the live script before throwing, so only the first matching triplet
      // raises.
      st.script.escapeOnce = false;
      throw std::runtime_error("tampering DSM: escaping fault");
    }
  }
  if ((dg & DG_MASK) == DG_IMAGE && dat == DAT_IMAGEMEMXFER && msg == MSG_GET)
    return MemXfer(real, origin, dest, static_cast<TW_IMAGEMEMXFER*>(data), s);

  // Any DAT_PENDINGXFERS message ends the never-done image, so the next image's blocks come from
  // the real source again.
  if ((dg & DG_MASK) == DG_CONTROL && dat == DAT_PENDINGXFERS) {
    std::lock_guard lock(st.mu);
    st.imageDone = false;
  }
  if ((dg & DG_MASK) == DG_CONTROL && dat == DAT_SETUPFILEXFER && msg == MSG_SET && data) {
    const auto* f = static_cast<const TW_SETUPFILEXFER*>(data);
    std::lock_guard lock(st.mu);
    // strnlen is bounded by the array size, so a name without a terminator is read only up to the
    // end of FileName.
    st.fileName.assign(f->FileName, strnlen(f->FileName, sizeof f->FileName));
  }

  TW_UINT16 rc = real(origin, dest, dg, dat, msg, data);

  if ((dg & DG_MASK) == DG_IMAGE && dat == DAT_IMAGEINFO && rc == TWRC_SUCCESS && data) {
    auto* info = static_cast<TW_IMAGEINFO*>(data);
    if (s.setWidth) info->ImageWidth = s.width;
    if (s.setLength) info->ImageLength = s.length;
    if (s.setPixelType) info->PixelType = s.pixelType;
    if (s.setPlanar) info->Planar = TW_TRUE;
  }
  // dibBytes -1 leaves the bitmap alone. Otherwise a new moveable block of dibBytes bytes receives
  // the smaller of the two sizes; for example, 1000 against a 40000-byte DIB keeps the first 1000
  // bytes.
  if ((dg & DG_MASK) == DG_IMAGE && dat == DAT_IMAGENATIVEXFER && rc == TWRC_XFERDONE && data &&
      s.dibBytes >= 0) {
    auto* handle = static_cast<TW_HANDLE*>(data);
    qx::GlobalBlock whole(static_cast<qx::HGLOBAL>(*handle));
    qx::GlobalBlock cut(qx::GMEM_MOVEABLE, static_cast<size_t>(s.dibBytes));
    {
      // The lock guards are scoped so both blocks are unlocked before the cut block is released
      // into *handle for the caller.
      qx::GlobalLockGuard from(whole.get());
      qx::GlobalLockGuard to(cut.get());
      if (from && to) std::memcpy(to.get(), from.get(), std::min(from.size(), to.size()));
    }
    *handle = cut.release();
  }
  if ((dg & DG_MASK) == DG_IMAGE && dat == DAT_IMAGEFILEXFER && rc == TWRC_XFERDONE && s.replaceFile) {
    std::string name;
    {
      std::lock_guard lock(st.mu);
      name = st.fileName;
    }
    if (s.fileBytes.empty()) {
      // An empty fileBytes deletes the file the engine named; otherwise the file is truncated and
      // rewritten with the script's bytes.
      qx::DeleteFile(name);
    } else {
      std::ofstream out(name, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(s.fileBytes.data()), static_cast<std::streamsize>(s.fileBytes.size()));
    }
  }
  return rc;
}
