// A small TWAIN 2 application, written the way Linux applications are: it
// loads the DSM with dlopen, announces DF_APP2, takes the DSM's memory
// functions from DAT_ENTRYPOINT, registers a callback for the source and
// waits for its messages, and uses nothing of our runtime.
//
//   twain2_app <dsm library> <source name> <native|memory|file> <folder>
//
// Sets 100 dpi and a one-inch frame (ICAP_FRAMES), acquires every image the
// source offers by the mechanism named, and prints one line per image
// ("image <width> <height> <what arrived>"), "nested refused" when the DSM
// refused a triplet sent from inside the callback, and "done <count>".
// Exits with 0 when all of that went as the protocol says.
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "protocol/twain.h"

namespace {

// Resolved by dlsym in main; every triplet below goes through it.
DSMENTRYPROC g_entry = nullptr;
// Filled by DAT_ENTRYPOINT; every container and image handle in this program is allocated, locked
// and freed through these functions.
TW_ENTRYPOINT g_mem{};
// MSG_OPENDSM writes the Id into this identity and may add DF_DSM2 to SupportedGroups, which main
// checks.
TW_IDENTITY g_app{};
// Overwritten by each step of the enumeration, so after a match it holds the identity used by
// MSG_OPENDS and every later source triplet.
TW_IDENTITY g_src{};

// Hand messages from Callback, which may run on a DSM thread, to WaitMessage on the main thread.
std::mutex g_mu;
std::condition_variable g_cv;
std::deque<TW_UINT16> g_messages;
// Set by Callback from its nested triplet and checked only after the session is closed.
bool g_nestedRefused = false;
bool g_nestedAccepted = false;

int Fail(const char* what) {
  std::printf("error %s\n", what);
  return 1;
}

// Mgr addresses the DSM itself (null destination, DG_CONTROL); Ds addresses the opened source.
TW_UINT16 Mgr(TW_UINT16 dat, TW_UINT16 msg, void* data) { return g_entry(&g_app, nullptr, DG_CONTROL, dat, msg, data); }
TW_UINT16 Ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return g_entry(&g_app, &g_src, dg, dat, msg, data); }

TW_UINT16 Callback(pTW_IDENTITY origin, pTW_IDENTITY, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF) {
  // Only DG_CONTROL / DAT_NULL notices from the opened source's Id are queued; anything else gets
  // TWRC_FAILURE.
  if (!origin || origin->Id != g_src.Id || dg != DG_CONTROL || dat != DAT_NULL) return TWRC_FAILURE;
  // A triplet from here breaks the protocol: the DSM must refuse it.
  TW_PENDINGXFERS p{};
  // Any return other than TWRC_SUCCESS counts as a refusal.
  if (g_entry(&g_app, &g_src, DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &p) == TWRC_SUCCESS) g_nestedAccepted = true;
  else g_nestedRefused = true;
  // Queued under the lock before waking the waiter, so a notice sent before main starts waiting is
  // not lost.
  std::lock_guard lock(g_mu);
  g_messages.push_back(msg);
  g_cv.notify_all();
  return TWRC_SUCCESS;
}

bool WaitMessage(TW_UINT16& msg) {
  std::unique_lock lock(g_mu);
  // At most 20 seconds; the predicate covers spurious wake-ups and a message already queued. False
  // on timeout.
  if (!g_cv.wait_for(lock, std::chrono::seconds(20), [] { return !g_messages.empty(); })) return false;
  msg = g_messages.front();
  g_messages.pop_front();
  return true;
}

// The container is the two-byte item type followed directly by `size` value bytes, and is freed
// right after MSG_SET; TWRC_CHECKSTATUS, a nearby value taken, also counts as set.
bool SetOne(TW_UINT16 cap, TW_UINT16 itemType, const void* value, size_t size) {
  TW_HANDLE h = g_mem.DSM_MemAllocate(static_cast<TW_UINT32>(2 + size));
  auto* p = static_cast<uint8_t*>(g_mem.DSM_MemLock(h));
  std::memcpy(p, &itemType, 2);
  std::memcpy(p + 2, value, size);
  g_mem.DSM_MemUnlock(h);
  TW_CAPABILITY c{cap, TWON_ONEVALUE, h};
  const TW_UINT16 rc = Ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
  g_mem.DSM_MemFree(h);
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

bool SetUInt16(TW_UINT16 cap, TW_UINT16 v) {
  const TW_UINT32 item = v;
  // The value is widened so four bytes fill the one-value's 32-bit item.
  return SetOne(cap, TWTY_UINT16, &item, 4);
}

bool CurrentFrame(TW_FRAME& f) {
  TW_CAPABILITY c{ICAP_FRAMES, TWON_DONTCARE16, nullptr};
  if (Ds(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &c) != TWRC_SUCCESS) return false;
  // After MSG_GETCURRENT the container is the application's: the frame is copied out, then the
  // handle freed.
  const auto* p = static_cast<const uint8_t*>(g_mem.DSM_MemLock(c.hContainer));
  TW_UINT16 type = 0;
  std::memcpy(&type, p, 2);
  std::memcpy(&f, p + 2, sizeof f);
  g_mem.DSM_MemUnlock(c.hContainer);
  g_mem.DSM_MemFree(c.hContainer);
  return c.ConType == TWON_ONEVALUE && type == TWTY_FRAME;
}

std::string NativeKind(TW_HANDLE h) {
  const auto* p = static_cast<const uint8_t*>(g_mem.DSM_MemLock(h));
  std::string kind = "unknown";
  // "II" or "MM" open a TIFF of either byte order; a first byte of 40 is read as a DIB's header
  // size.
  if (p && p[0] == 'I' && p[1] == 'I') kind = "tiff";
  else if (p && p[0] == 'M' && p[1] == 'M') kind = "tiff";
  else if (p && p[0] == 40) kind = "dib";
  g_mem.DSM_MemUnlock(h);
  return kind;
}

// One image by the mechanism; prints its line.
bool TransferOne(const std::string& mech, const std::string& folder, int index) {
  TW_IMAGEINFO info{};
  // Width and height printed come from image info, not from the transfer.
  if (Ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS) return false;
  std::string what;
  if (mech == "native") {
    TW_HANDLE h = nullptr;
    // Must end with TWRC_XFERDONE and a handle, which the application then owns and frees once
    // classified.
    if (Ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h) != TWRC_XFERDONE || !h) return false;
    what = NativeKind(h);
    g_mem.DSM_MemFree(h);
  } else if (mech == "memory") {
    TW_SETUPMEMXFER setup{};
    if (Ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != TWRC_SUCCESS) return false;
    // One application-owned buffer of the preferred size, reused for every block.
    const TW_UINT32 size = setup.Preferred;
    TW_HANDLE buffer = g_mem.DSM_MemAllocate(size);
    TW_UINT32 rows = 0;
    TW_UINT16 rc;
    do {
      TW_IMAGEMEMXFER x{};
      x.Compression = TWON_DONTCARE16;
      // Don't-care fields let the source fill them; Rows then gives this block's row count.
      x.BytesPerRow = x.Columns = x.Rows = x.XOffset = x.YOffset = x.BytesWritten = TWON_DONTCARE32;
      x.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
      x.Memory.Length = size;
      x.Memory.TheMem = buffer;
      rc = Ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
      // The final TWRC_XFERDONE block counts too: 100 rows with 8-row buffers give 12 TWRC_SUCCESS
      // blocks and a 13th of 4, printing "rows 100".
      if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) rows += x.Rows;
    } while (rc == TWRC_SUCCESS);
    g_mem.DSM_MemFree(buffer);
    if (rc != TWRC_XFERDONE) return false;
    what = "rows " + std::to_string(rows);
  } else {
    TW_SETUPFILEXFER setup{};
    // Names follow the index (image0.bmp, image1.bmp, ...); snprintf truncates one longer than
    // FileName.
    const std::string name = folder + "/image" + std::to_string(index) + ".bmp";
    std::snprintf(setup.FileName, sizeof setup.FileName, "%s", name.c_str());
    setup.Format = TWFF_BMP;
    if (Ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup) != TWRC_SUCCESS) return false;
    if (Ds(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr) != TWRC_XFERDONE) return false;
    struct stat st {};
    // The file must exist with at least one byte, and is removed afterwards.
    if (stat(name.c_str(), &st) != 0 || st.st_size == 0) return false;
    std::remove(name.c_str());
    what = "file";
  }
  std::printf("image %d %d %s\n", static_cast<int>(info.ImageWidth), static_cast<int>(info.ImageLength), what.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Fail("usage");
  const std::string source = argv[2], mech = argv[3], folder = argv[4];
  // RTLD_NOW resolves every symbol at load, so a missing one fails here.
  void* lib = dlopen(argv[1], RTLD_NOW);
  if (!lib) return Fail("dlopen");
  g_entry = reinterpret_cast<DSMENTRYPROC>(dlsym(lib, "DSM_Entry"));
  if (!g_entry) return Fail("no DSM_Entry");

  g_app.Version.MajorNum = 1;
  g_app.Version.Language = TWLG_ENGLISH_USA;
  g_app.Version.Country = TWCY_USA;
  std::strcpy(g_app.Version.Info, "1.0");
  // Protocol 2.4 with DF_APP2 announces a TWAIN 2 application; the DSM answers with DF_DSM2 in the
  // same field.
  g_app.ProtocolMajor = 2;
  g_app.ProtocolMinor = 4;
  g_app.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_APP2;
  std::strcpy(g_app.Manufacturer, "Test");
  std::strcpy(g_app.ProductFamily, "Test");
  std::strcpy(g_app.ProductName, "TWAIN 2 test application");

  void* parent = nullptr;
  if (Mgr(DAT_PARENT, MSG_OPENDSM, &parent) != TWRC_SUCCESS) return Fail("MSG_OPENDSM");
  // Without DF_DSM2 the memory functions every container below relies on are not offered.
  if (!(g_app.SupportedGroups & DF_DSM2)) return Fail("no DF_DSM2");
  g_mem.Size = sizeof g_mem;
  if (Mgr(DAT_ENTRYPOINT, MSG_GET, &g_mem) != TWRC_SUCCESS || !g_mem.DSM_MemAllocate) return Fail("DAT_ENTRYPOINT");

  bool found = false;
  // Stops on anything but TWRC_SUCCESS; the product name must match exactly.
  for (TW_UINT16 rc = Mgr(DAT_IDENTITY, MSG_GETFIRST, &g_src); rc == TWRC_SUCCESS;
       rc = Mgr(DAT_IDENTITY, MSG_GETNEXT, &g_src))
    if (source == g_src.ProductName) {
      found = true;
      break;
    }
  if (!found) return Fail("source not found");
  if (Mgr(DAT_IDENTITY, MSG_OPENDS, &g_src) != TWRC_SUCCESS) return Fail("MSG_OPENDS");

  // Registered after MSG_OPENDS and before MSG_ENABLEDS, because MSG_XFERREADY arrives through it.
  TW_CALLBACK2 cb{reinterpret_cast<TW_MEMREF>(&Callback), 0, 0};
  if (Ds(DG_CONTROL, DAT_CALLBACK2, MSG_REGISTER_CALLBACK, &cb) != TWRC_SUCCESS) return Fail("DAT_CALLBACK2");

  const TW_UINT32 dpi = TWFix32ToUInt32(TWFloatToFix32(100));
  if (!SetOne(ICAP_XRESOLUTION, TWTY_FIX32, &dpi, 4) || !SetOne(ICAP_YRESOLUTION, TWTY_FIX32, &dpi, 4))
    return Fail("resolution");
  // Left, top, right, bottom as 0, 0, 1, 1 in the source's current units; the read-back checks
  // right and bottom.
  TW_FRAME frame{TWFloatToFix32(0), TWFloatToFix32(0), TWFloatToFix32(1), TWFloatToFix32(1)};
  if (!SetOne(ICAP_FRAMES, TWTY_FRAME, &frame, sizeof frame)) return Fail("ICAP_FRAMES set");
  TW_FRAME back{};
  if (!CurrentFrame(back) || TWFix32ToFloat(back.Right) != 1.0 || TWFix32ToFloat(back.Bottom) != 1.0)
    return Fail("ICAP_FRAMES get");
  // Any word other than native or memory selects file.
  const TW_UINT16 wanted = mech == "native" ? TWSX_NATIVE : mech == "memory" ? TWSX_MEMORY : TWSX_FILE;
  if (!SetUInt16(ICAP_XFERMECH, wanted)) return Fail("ICAP_XFERMECH");

  TW_USERINTERFACE ui{TW_FALSE, TW_FALSE, nullptr};
  if (Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS) return Fail("MSG_ENABLEDS");
  TW_UINT16 msg = MSG_NULL;
  // MSG_XFERREADY starts transfers; any other first message ends the session with no image.
  if (!WaitMessage(msg)) return Fail("no message");
  int images = 0;
  if (msg == MSG_XFERREADY) {
    TW_PENDINGXFERS pending{};
    // MSG_ENDXFER returns the remaining count; looping to 0 takes a feeder batch whole.
    do {
      if (!TransferOne(mech, folder, images)) return Fail("transfer");
      ++images;
      if (Ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) return Fail("MSG_ENDXFER");
    } while (pending.Count != 0);
  }
  // Disable, close source, close DSM: each step needs the one before.
  if (Ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) != TWRC_SUCCESS) return Fail("MSG_DISABLEDS");
  if (Mgr(DAT_IDENTITY, MSG_CLOSEDS, &g_src) != TWRC_SUCCESS) return Fail("MSG_CLOSEDS");
  if (Mgr(DAT_PARENT, MSG_CLOSEDSM, &parent) != TWRC_SUCCESS) return Fail("MSG_CLOSEDSM");
  // A nested triplet the DSM accepted fails the run even when every image arrived.
  if (g_nestedAccepted) return Fail("nested call accepted");
  if (g_nestedRefused) std::printf("nested refused\n");
  std::printf("done %d\n", images);
  std::fflush(stdout);
  dlclose(lib);
  return 0;
}
