/*
 * Finds vendor TWAIN source libraries and drives them for the DSM. Scan walks the system folder
 * and the setting's folders, loads each `.ds` file, asks its identity and keeps the first library
 * for each product name; ThirdPartyProvider keeps that scan until the environment setting changes.
 * ThirdPartySource loads the chosen library and opens it, then passes each triplet through Call.
 * Call marks the thread in the shared Registry with InsideCall, catches exceptions, and afterwards
 * routes the messages the source queued meanwhile. QueueSourceMessage and InsideThirdPartySource
 * read the same Registry from the DSM's entry point, under its mutex.
 */
#include "devices/twaindsm/thirdpartysource.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/twaindsm/notifier.h"

namespace qx::twaindsm {
namespace {

constexpr const char* kSystemFolder = "/usr/local/lib/twain";
constexpr const char* kPathVariable = "QX_TWAIN_DS_PATH";

// Reads a fixed-size char field that may lack a terminator: strnlen stops at `size`, so a full
// field yields all its bytes and a field that starts with a terminator yields an empty string.
std::string FieldString(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The system folder always comes first, then each non-empty colon-separated part of the setting in
// order; e.g. "a::b:" gives system, a, b, since empty parts (end == start) are skipped. The loop
// runs while start <= size so a part after the last colon is still taken.
std::vector<std::string> Folders(const std::string& setting) {
  std::vector<std::string> out{kSystemFolder};
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(':', start);
    if (end == std::string::npos) end = setting.size();
    if (end > start) out.push_back(setting.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A loaded data source library; unloaded with the last holder (the loader
// counts the loads of one file).
class Library {
 public:
  explicit Library(const std::string& path) {
    // RTLD_NOW resolves every symbol at load, so a library with unresolved symbols fails here
    // rather than on a later call; RTLD_LOCAL keeps its symbols from serving libraries loaded
    // later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // Entry stays null when the library does not load or lacks DS_Entry; every caller treats a
    // null Entry as unusable.
    if (handle_) entry_ = reinterpret_cast<DSENTRYPROC>(dlsym(handle_, "DS_Entry"));
  }
  ~Library() { Unload(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  DSENTRYPROC Entry() const { return entry_; }
  // Can be called more than once: the handle is cleared after dlclose, so the destructor after an
  // explicit Unload does nothing.
  void Unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    entry_ = nullptr;
  }

 private:
  void* handle_ = nullptr;
  DSENTRYPROC entry_ = nullptr;
};

// The sources' messages on their way to the DSM, and the calls into
// sources under way, by (application Id, source Id).
using Key = std::pair<TW_UINT32, TW_UINT32>;
struct Messages {
  std::mutex mu;
  // Created by each ThirdPartySource's constructor and erased by its destructor;
  // QueueSourceMessage accepts messages only for keys present here.
  std::map<Key, std::deque<TW_UINT16>> pending;  // one entry per open source
  // A multiset, so that identical marks of the same key and thread each count, and each InsideCall
  // removes exactly one of them.
  std::multiset<std::pair<Key, std::thread::id>> inside;
};
Messages& Registry() {
  // A function-local static: created on first use, from whichever thread comes first, with the
  // initialisation guarded by the language.
  static Messages* m = new Messages;  // never destroyed, as the DSM
  return *m;
}

// Marks this thread as inside a call into the source of `key` (the listing
// uses {0, 0}) while it lives: the DSM holds its lock meanwhile, so the
// source's calls back are queued, or refused, instead of waiting for it.
class InsideCall {
 public:
  // Registered under the registry mutex before the call starts, so a message the source sends from
  // inside finds this thread marked.
  explicit InsideCall(Key key) : mark_(key, std::this_thread::get_id()) {
    std::lock_guard lock(Registry().mu);
    Registry().inside.insert(mark_);
  }
  ~InsideCall() {
    std::lock_guard lock(Registry().mu);
    // find, not erase by value: erasing the value would drop every identical mark, including one
    // that an enclosing InsideCall on this thread still holds.
    Registry().inside.erase(Registry().inside.find(mark_));
  }
  InsideCall(const InsideCall&) = delete;
  InsideCall& operator=(const InsideCall&) = delete;

 private:
  std::pair<Key, std::thread::id> mark_;
};

struct Found {
  SourceEntry entry;
  std::string path;
};

// The identity a library reports, asked as a DSM does before any
// application opens it: DAT_IDENTITY / MSG_GET with no origin.
bool AskIdentity(const std::string& path, Found& out) {
  // Loaded only for the question; the library is unloaded when `lib` leaves scope on every return
  // path.
  Library lib(path);
  if (!lib.Entry()) return false;
  TW_IDENTITY id{};
  // Under the key {0, 0} this thread still counts as inside for InsideThirdPartySource while the
  // library answers.
  InsideCall inside(Key{0, 0});
  try {
    // Any result other than TWRC_SUCCESS, or an exception, rejects the file.
    if (lib.Entry()(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) != TWRC_SUCCESS) return false;
  } catch (...) {
    return false;
  }
  SourceEntry& e = out.entry;
  e.productName = FieldString(id.ProductName, sizeof id.ProductName);
  // A nameless source is rejected, since the provider tells sources apart by product name alone.
  if (e.productName.empty()) return false;
  e.manufacturer = FieldString(id.Manufacturer, sizeof id.Manufacturer);
  e.productFamily = FieldString(id.ProductFamily, sizeof id.ProductFamily);
  e.versionInfo = FieldString(id.Version.Info, sizeof id.Version.Info);
  e.versionMajor = id.Version.MajorNum;
  e.versionMinor = id.Version.MinorNum;
  e.language = id.Version.Language;
  e.country = id.Version.Country;
  e.protocolMajor = id.ProtocolMajor;
  e.protocolMinor = id.ProtocolMinor;
  e.supportedGroups = id.SupportedGroups;
  out.path = path;
  return true;
}

// Folders are searched in order and each folder's files are sorted by path, so when two libraries
// report the same product name the one found first wins, the same way on every scan.
std::vector<Found> Scan(const std::string& setting) {
  namespace fs = std::filesystem;
  std::vector<Found> out;
  std::set<std::string> names;
  for (const std::string& folder : Folders(setting)) {
    std::error_code ec;
    std::vector<std::string> files;
    // An error ends the walk of that folder only, since ec is checked at each step; subfolders
    // that cannot be read are skipped instead of ending it.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".ds" && it->is_regular_file(ec)) files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      Found found;
      // insert(...).second is false for a product name already taken, so a later duplicate is
      // asked its identity and then dropped.
      if (AskIdentity(f, found) && names.insert(found.entry.productName).second) out.push_back(std::move(found));
    }
  }
  return out;
}

// An open vendor source: owns the loaded library, forwards triplets to it, and keeps the TWAIN
// state itself from the triplets and their results.
class ThirdPartySource final : public DataSource {
 public:
  // Throws SourceUnavailable when the library has no entry, refuses MSG_OPENDS, or, for a DF_DS2
  // source, refuses the DSM's entry points; in that last case the source is closed first.
  ThirdPartySource(const TW_IDENTITY& identity, const std::string& path, const OpenContext& context)
      : identity_(identity), notifier_(context.appWindow), lib_(std::make_unique<Library>(path)) {
    app_ = *context.appIdentity;
    name_ = FieldString(identity.ProductName, sizeof identity.ProductName);
    if (!lib_->Entry()) throw SourceUnavailable(TWCC_NODS, "no DS_Entry in " + path);
    // The source may write into the identity it is opened with; its Id is put back so the DSM's
    // key for this source stays the one it assigned.
    const TW_UINT32 id = identity_.Id;
    TW_UINT16 rc = Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity_);
    identity_.Id = id;
    // Failed() is true here only if the open call threw; otherwise the source is asked for its own
    // condition code.
    if (rc != TWRC_SUCCESS) throw SourceUnavailable(Failed() ? TWCC_BUMMER : SourceCondition(), "open refused");
    if (identity_.SupportedGroups & DF_DS2) {
      TW_ENTRYPOINT entry = context.entryPoints;
      rc = Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &entry);
      if (rc != TWRC_SUCCESS) {
        const TW_UINT16 cc = Failed() ? TWCC_BUMMER : SourceCondition();
        Close();
        throw SourceUnavailable(cc, "entry points refused");
      }
    }
    std::lock_guard lock(Registry().mu);
    // Creates the empty queue that lets QueueSourceMessage accept this source's messages; done
    // last, so a constructor that throws leaves no entry.
    Registry().pending[Key{app_.Id, identity_.Id}];
  }

  ~ThirdPartySource() override {
    // Closed before the queue is erased, so messages the closing source sends still find it; they
    // are then discarded with it.
    Close();
    std::lock_guard lock(Registry().mu);
    Registry().pending.erase(Key{app_.Id, identity_.Id});
  }

  const TW_IDENTITY& Identity() const override { return identity_; }
  const std::string& ProductName() const override { return name_; }
  SourceState State() const override { return state_; }
  void SetConditionCode(TW_UINT16 cc) override { cc_ = cc; }
  void SetNotifier(std::function<bool()> hasCallback, std::function<void(TW_UINT16)> deliver,
                   bool eventHandout) override {
    eventHandout_ = eventHandout;
    notifier_.SetRoutes(std::move(hasCallback), std::move(deliver), eventHandout);
  }

  TW_UINT16 Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                   const qx::sim::TwainFaultSwitches&) override {
    // A recorded condition code, or a library that is gone, is answered here instead of asking the
    // source; reading it resets it to success.
    if (dg == DG_CONTROL && dat == DAT_STATUS && (cc_ != TWCC_SUCCESS || Failed())) {
      auto* status = static_cast<TW_STATUS*>(data);
      if (!status) return TWRC_FAILURE;
      status->ConditionCode = Failed() ? TWCC_BUMMER : cc_;
      status->Reserved = 0;
      cc_ = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    // Every other triplet clears the recorded code first, so it describes only the latest
    // operation.
    cc_ = TWCC_SUCCESS;
    // After an exception the library is gone: every triplet fails with TWCC_BUMMER until the
    // source is closed.
    if (Failed()) return Fail(TWCC_BUMMER);
    if (dg == DG_CONTROL && dat == DAT_EVENT && msg == MSG_PROCESSEVENT) return ProcessEvent(data);
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY)) {
      const auto* ui = static_cast<const TW_USERINTERFACE*>(data);
      notifier_.StartPeriod(ui ? static_cast<qx::HWND>(ui->hParent) : nullptr);
      // The source may announce a transfer before its MSG_ENABLEDS returns.
      const SourceState before = state_;
      // Set before the call because Route passes MSG_XFERREADY on only in Enabled.
      if (state_ == SourceState::Open) state_ = SourceState::Enabled;
      const TW_UINT16 rc = Call(dg, dat, msg, data);
      if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
        // A source that threw was already put in Open by Call; otherwise the earlier state comes
        // back.
        if (!Failed()) state_ = before;
        notifier_.Clear();
      }
      return rc;
    }
    const TW_UINT16 rc = Call(dg, dat, msg, data);
    // The state changes below only follow triplets the source accepted.
    if (rc == TWRC_FAILURE || Failed()) return rc;
    if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && msg == MSG_DISABLEDS) {
      state_ = SourceState::Open;
      notifier_.Clear();
    } else if (dg == DG_CONTROL && dat == DAT_PENDINGXFERS && (msg == MSG_ENDXFER || msg == MSG_RESET)) {
      const auto* p = static_cast<const TW_PENDINGXFERS*>(data);
      // MSG_ENDXFER with any nonzero Count left stays XferReady; MSG_RESET, a final MSG_ENDXFER or
      // a null record returns to Enabled.
      state_ = msg == MSG_ENDXFER && p && p->Count != 0 ? SourceState::XferReady : SourceState::Enabled;
    } else if (dg == DG_IMAGE &&
               (dat == DAT_IMAGENATIVEXFER || dat == DAT_IMAGEMEMXFER || dat == DAT_IMAGEFILEXFER) &&
               (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)) {
      state_ = SourceState::Transferring;
    }
    return rc;
  }

  // The source's messages that came in since the last call.
  void DeliverPending() override {
    std::deque<TW_UINT16> messages;
    {
      std::lock_guard lock(Registry().mu);
      auto it = Registry().pending.find(Key{app_.Id, identity_.Id});
      // Swapped out under the lock and routed after it is released, so Route runs without the
      // registry mutex held.
      if (it != Registry().pending.end()) messages.swap(it->second);
    }
    for (TW_UINT16 m : messages) Route(m);
  }

 private:
  // The source counts as failed once lib_ is gone, which Close ensures after an exception or a
  // close.
  bool Failed() const { return !lib_ || !lib_->Entry(); }
  TW_UINT16 Fail(TW_UINT16 cc) {
    cc_ = cc;
    return TWRC_FAILURE;
  }

  // One call into the library, with the boundary and the source's messages
  // that the call produced.
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (Failed()) return Fail(TWCC_BUMMER);
    TW_UINT16 rc = TWRC_FAILURE;
    bool threw = false;
    {
      InsideCall inside(Key{app_.Id, identity_.Id});
      try {
        // The application's identity is the origin, the one the source was opened with.
        rc = lib_->Entry()(&app_, dg, dat, msg, data);
      } catch (...) {
        threw = true;
      }
    }
    if (threw) {
      // Close sends MSG_CLOSEDS once, if it can; the library is unloaded either way.
      Close();
      notifier_.Clear();
      state_ = SourceState::Open;  // what is left may be closed by the application
      return Fail(TWCC_BUMMER);
    }
    // Messages the source sent during the call were queued with flush unset, so they are handed on
    // here, once the call has returned.
    DeliverPending();
    return rc;
  }

  // The source's own condition code, after a failure.
  TW_UINT16 SourceCondition() {
    TW_STATUS status{};
    if (Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS) return TWCC_BUMMER;
    // A source that fails yet reports TWCC_SUCCESS as its condition still yields TWCC_BUMMER, so a
    // failure never reads as success.
    return status.ConditionCode == TWCC_SUCCESS ? TWCC_BUMMER : status.ConditionCode;
  }

  // Tells the source it is closed, once, and unloads it.
  void Close() {
    // Nothing is sent to a failed library; any library object still held is released.
    if (Failed()) {
      lib_.reset();
      return;
    }
    // Taken first: no call goes in again, even from a source that throws now.
    std::unique_ptr<Library> lib = std::move(lib_);
    // A copy, so whatever the source writes into it on close leaves identity_ and its Id untouched
    // for the registry erase in the destructor.
    TW_IDENTITY id = identity_;
    InsideCall inside(Key{app_.Id, identity_.Id});
    // An exception from the close is ignored: the library is unloaded anyway when `lib` leaves
    // scope.
    try {
      lib->Entry()(&app_, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
    } catch (...) {
    }
  }

  TW_UINT16 ProcessEvent(TW_MEMREF data) {
    auto* event = static_cast<TW_EVENT*>(data);
    // A null event fails with TWCC_BADVALUE without reaching the source.
    if (!event) return Fail(TWCC_BADVALUE);
    TW_UINT16 message = MSG_NULL;
    // Notifications waiting for a TWAIN 2 application's DAT_EVENT, or the
    // window messages the DSM posted for an older one.
    const TW_UINT16 rc = notifier_.Receive(*event, message);
    // The notifier answers when it has a notification, or when this application takes its events
    // from the DSM; otherwise the event goes to the source's own DAT_EVENT handler.
    if (rc == TWRC_DSEVENT || eventHandout_) {
      event->TWMessage = rc == TWRC_DSEVENT ? Recognise(message) : MSG_NULL;
      return rc;
    }
    return Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, data);
  }

  // MSG_XFERREADY passes only when TakeXferReady grants it, and then moves Enabled to XferReady;
  // otherwise it becomes MSG_NULL.
  TW_UINT16 Recognise(TW_UINT16 tw) {
    if (tw != MSG_XFERREADY) return tw;
    if (!notifier_.TakeXferReady()) return MSG_NULL;
    if (state_ == SourceState::Enabled) state_ = SourceState::XferReady;
    return tw;
  }

  void Route(TW_UINT16 twainMessage) {
    // Only the three notifications are passed on; any other message from the source is dropped.
    if (twainMessage != MSG_XFERREADY && twainMessage != MSG_CLOSEDSREQ && twainMessage != MSG_CLOSEDSOK) return;
    if (notifier_.ViaCallback()) {
      if (twainMessage == MSG_XFERREADY) {
        // Through a callback, a transfer announcement outside Enabled is dropped, e.g. a second
        // MSG_XFERREADY once the state is already XferReady.
        if (state_ != SourceState::Enabled) return;
        state_ = SourceState::XferReady;
      }
      notifier_.Deliver(twainMessage);
      return;
    }
    // Without a callback the message waits in the notifier for the application's DAT_EVENT, where
    // Recognise makes the state change.
    notifier_.Queue(twainMessage);
  }

  TW_IDENTITY identity_;
  TW_IDENTITY app_{};
  std::string name_;
  SourceNotifier notifier_;
  bool eventHandout_ = false;
  std::unique_ptr<Library> lib_;
  SourceState state_ = SourceState::Open;
  TW_UINT16 cc_ = TWCC_SUCCESS;
};

class ThirdPartyProvider final : public SourceProvider {
 public:
  std::vector<SourceEntry> List() override {
    std::vector<SourceEntry> out;
    for (const Found& f : Current()) out.push_back(f.entry);
    return out;
  }

  std::unique_ptr<DataSource> Open(const SourceEntry& entry, const TW_IDENTITY& identity,
                                   const OpenContext& context) override {
    for (const Found& f : Current())
      if (f.entry.productName == entry.productName) return std::make_unique<ThirdPartySource>(identity, f.path, context);
    // nullptr when the product is no longer among the libraries found, e.g. after the setting
    // changed.
    return nullptr;
  }

 private:
  // The scan of the folders, made once for each value of the setting.
  const std::vector<Found>& Current() {
    const char* env = std::getenv(kPathVariable);
    const std::string setting = env ? env : "";
    // Scanned again whenever the variable's value differs from the last scan; an unset variable
    // reads as empty.
    if (!scanned_ || setting != setting_) {
      found_ = Scan(setting);
      setting_ = setting;
      scanned_ = true;
    }
    return found_;
  }

  bool scanned_ = false;
  std::string setting_;
  std::vector<Found> found_;
};

}  // namespace

std::unique_ptr<SourceProvider> MakeThirdPartyProvider() { return std::make_unique<ThirdPartyProvider>(); }

bool QueueSourceMessage(TW_UINT32 sourceId, TW_UINT32 appId, TW_UINT16 msg, bool& flush) {
  const Key key{appId, sourceId};
  std::lock_guard lock(Registry().mu);
  auto it = Registry().pending.find(key);
  if (it == Registry().pending.end()) return false;
  it->second.push_back(msg);
  // flush is false only when this thread is inside a call to that same source, since Call delivers
  // the queue when it returns; from any other thread, or from inside another source, the caller
  // flushes.
  flush = Registry().inside.count({key, std::this_thread::get_id()}) == 0;
  return true;
}

bool InsideThirdPartySource() {
  std::lock_guard lock(Registry().mu);
  // True inside a call to any third-party source, including the identity query of a scan.
  for (const auto& [key, thread] : Registry().inside)
    if (thread == std::this_thread::get_id()) return true;
  return false;
}

}  // namespace qx::twaindsm
