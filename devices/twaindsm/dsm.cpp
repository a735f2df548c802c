// Our TWAIN Data Source Manager: the one export DSM_Entry, application
// sessions keyed by the identity Id the DSM assigns, source enumeration over
// the source providers (datasource.h), the default source and the user's
// selection, and the routing of every source triplet to the open source it
// names.
//
// DSM_Entry is a C boundary: every exception raised below it becomes
// TWRC_FAILURE with TWCC_BUMMER.
//
// TWAIN 2: an application that announces DF_APP2 gets DF_DSM2 back, takes the
// memory functions from DAT_ENTRYPOINT (global memory blocks, which the
// sources and the application alike can lock), and may register a callback
// per open source (DAT_CALLBACK2 or DAT_CALLBACK). A source's messages then
// reach the application through that callback as DG_CONTROL / DAT_NULL with
// the source as origin, called without the lock once the triplet that
// produced them (or the dialog button) is done. A TWAIN 2 application
// without a callback finds them in the answers of DAT_EVENT; an older one
// gets them as window messages, as before. A call that comes while the
// callback runs, or while the application's MSG_ENABLEDS is under way, is
// refused with TWCC_SEQERROR.
//
// One lock guards the sessions and their sources, and it is never held while
// the UI backend runs (see uiaction.h): each call decides under the lock what
// its dialogs need, releases it, talks to the backend, and takes the lock
// again to look at a state that other threads may have changed meanwhile.
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "devices/twaindsm/datasource.h"
#include "devices/twaindsm/dsmstates.h"
#include "devices/twaindsm/thirdpartysource.h"
#include "devices/twaindsm/uiaction.h"
#include "platform/globalmem.h"
#include "platform/messages.h"
#include "platform/ui.h"
#include "protocol/twain.h"

namespace qx::twaindsm {
namespace {

std::string FieldString(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void CopyField(char* dst, size_t size, const std::string& src) {
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), std::min(src.size(), size - 1));
}

// The memory functions of DAT_ENTRYPOINT: global memory blocks, so that the
// sources (which use global memory) and the application lock the same
// handles.
TW_HANDLE MemAllocate(TW_UINT32 size) { return qx::GlobalAlloc(qx::GHND, size); }
void MemFree(TW_HANDLE h) { qx::GlobalFree(static_cast<qx::HGLOBAL>(h)); }
TW_MEMREF MemLock(TW_HANDLE h) { return qx::GlobalLock(static_cast<qx::HGLOBAL>(h)); }
void MemUnlock(TW_HANDLE h) { qx::GlobalUnlock(static_cast<qx::HGLOBAL>(h)); }

// The threads running an application's callback now. Kept without
// thread_local storage, which a library loaded and unloaded at run time is
// better without.
class CallbackThreads {
 public:
  void Enter() {
    std::lock_guard lock(mu_);
    threads_.insert(std::this_thread::get_id());
  }
  void Leave() {
    std::lock_guard lock(mu_);
    threads_.erase(std::this_thread::get_id());
  }
  bool Inside() {
    std::lock_guard lock(mu_);
    return threads_.count(std::this_thread::get_id()) != 0;
  }

 private:
  std::mutex mu_;
  std::set<std::thread::id> threads_;
};
CallbackThreads& InCallback() {
  static CallbackThreads* t = new CallbackThreads;  // never destroyed, as the DSM
  return *t;
}

// A message on its way to an application's callback.
struct Delivery {
  TW_UINT32 appId = 0;
  TW_UINT32 sourceId = 0;
  TW_UINT16 msg = MSG_NULL;
};

class Dsm {
 public:
  static Dsm& Instance() {
    // Never destroyed: a program may still call in while it shuts down.
    static Dsm* dsm = new Dsm;
    return *dsm;
  }

  TW_UINT16 Entry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, TW_MEMREF data) {
    TW_UINT16 rc = TWRC_FAILURE;
    std::optional<SelectRequest> select;
    UiQueue ui;
    std::vector<Delivery> deliveries;
    TW_UINT32 enablingApp = 0;
    // A source in a library of its own calls back with its notifications,
    // perhaps from inside a call of ours that holds the lock.
    if (origin && dest && dg == DG_CONTROL && dat == DAT_NULL) return SourceMessage(*origin, *dest, msg);
    if (InsideThirdPartySource()) return TWRC_FAILURE;  // the lock is held below this call
    {
      std::lock_guard lock(mu_);
      try {
        if (!origin) {
          orphanCc_ = TWCC_BADPROTOCOL;
        } else if (Nested(origin)) {
          // A triplet from inside the callback, or from the application
          // while its MSG_ENABLEDS runs.
          rc = Fail(FindApp(origin), TWCC_SEQERROR);
        } else {
          if (dest && dg == DG_CONTROL && dat == DAT_USERINTERFACE &&
              (msg == MSG_ENABLEDS || msg == MSG_ENABLEDSUIONLY))
            if (App* app = FindApp(origin)) {
              app->enabling = true;
              enablingApp = app->identity.Id;
            }
          rc = dest ? SourceTriplet(origin, dest, dg, dat, msg, data)
                    : DsmTriplet(origin, dg, dat, msg, data, select);
        }
      } catch (...) {
        RecordFailure(origin, dest, TWCC_BUMMER);
        rc = TWRC_FAILURE;
        select.reset();
      }
      ui = TakeUi();
      deliveries = TakeDeliveries();
    }
    if (select) rc = RunUserSelect(*select, ui);
    rc = RunUi(ui, rc);
    Deliver(deliveries);
    if (enablingApp) {
      std::lock_guard lock(mu_);
      if (auto it = apps_.find(enablingApp); it != apps_.end()) it->second.enabling = false;
    }
    return rc;
  }

  // A button of a source's dialog, on whichever thread the UI backend runs
  // its dialogs. Ignored unless `dialog` is still the one its source shows:
  // a dialog let go of may still be on screen until its closing has run.
  void SourceButton(TW_UINT32 appId, TW_UINT32 sourceId, const SourceDialog& dialog, int button) {
    UiQueue ui;
    std::vector<Delivery> deliveries;
    {
      std::lock_guard lock(mu_);
      try {
        DataSource* src = FindSource(appId, sourceId);
        if (src && src->Dialog() == &dialog) src->OnButton(button);
      } catch (...) {
        // Nothing may unwind into the UI backend's message loop.
      }
      ui = TakeUi();
      deliveries = TakeDeliveries();
    }
    RunUi(ui, TWRC_SUCCESS);
    Deliver(deliveries);
  }

 private:
  TW_UINT16 SourceMessage(const TW_IDENTITY& source, const TW_IDENTITY& app, TW_UINT16 msg) {
    bool flush = false;
    if (!QueueSourceMessage(source.Id, app.Id, msg, flush)) return TWRC_FAILURE;
    if (!flush) return TWRC_SUCCESS;  // the call under way hands it on
    std::vector<Delivery> deliveries;
    {
      std::lock_guard lock(mu_);
      try {
        if (DataSource* src = FindSource(app.Id, source.Id)) src->DeliverPending();
      } catch (...) {
      }
      deliveries = TakeDeliveries();
    }
    Deliver(deliveries);
    return TWRC_SUCCESS;
  }

  // An application's callback for one of its sources.
  struct Callback {
    TWAINCALLBACKPROC proc = nullptr;
    TW_UINTPTR refCon = 0;
  };

  struct App {
    TW_IDENTITY identity{};
    qx::HWND window = nullptr;
    TW_UINT16 cc = TWCC_SUCCESS;
    bool twain2 = false;    // announced DF_APP2
    bool enabling = false;  // its MSG_ENABLEDS is under way
    std::map<TW_UINT32, Callback> callbacks;  // by source Id
    std::optional<std::vector<std::string>> listing;  // taken by MSG_GETFIRST
    size_t next = 0;
    std::map<TW_UINT32, std::unique_ptr<DataSource>> sources;
  };

  // A source selection waiting for its dialog, which runs without the lock.
  struct SelectRequest {
    TW_UINT32 appId = 0;
    TW_IDENTITY* identity = nullptr;  // the caller's, written on success
    qx::ListChoiceForm form;
  };

  UiQueue TakeUi() noexcept { return std::exchange(ui_, {}); }
  std::vector<Delivery> TakeDeliveries() noexcept { return std::exchange(deliveries_, {}); }

  // Only a TWAIN 2 application has its MSG_ENABLEDS guarded: an older one
  // may still call from the dialog's showing, as it always could.
  bool Nested(const TW_IDENTITY* origin) {
    if (InCallback().Inside()) return true;
    App* app = FindApp(origin);
    return app && app->twain2 && app->enabling;
  }

  // Calls the applications' callbacks without the lock. The callback is
  // looked up again for each message: the source may have been closed
  // meanwhile. Nothing the callback raises crosses back.
  void Deliver(const std::vector<Delivery>& deliveries) noexcept {
    for (const Delivery& d : deliveries) {
      Callback cb;
      TW_IDENTITY source{}, app{};
      {
        std::lock_guard lock(mu_);
        auto a = apps_.find(d.appId);
        if (a == apps_.end()) continue;
        auto c = a->second.callbacks.find(d.sourceId);
        auto s = a->second.sources.find(d.sourceId);
        if (c == a->second.callbacks.end() || s == a->second.sources.end()) continue;
        cb = c->second;
        source = s->second->Identity();
        app = a->second.identity;
      }
      InCallback().Enter();
      try {
        cb.proc(&source, &app, DG_CONTROL, DAT_NULL, d.msg, nullptr);
      } catch (...) {
      }
      InCallback().Leave();
    }
  }

  // Under the lock: whether the application of `appId` takes the messages of
  // source `sourceId` through a callback.
  bool HasCallback(TW_UINT32 appId, TW_UINT32 sourceId) const {
    auto a = apps_.find(appId);
    return a != apps_.end() && a->second.callbacks.count(sourceId) != 0;
  }

  DataSource* FindSource(TW_UINT32 appId, TW_UINT32 sourceId) {
    auto app = apps_.find(appId);
    if (app == apps_.end()) return nullptr;
    auto src = app->second.sources.find(sourceId);
    return src == app->second.sources.end() ? nullptr : src->second.get();
  }

  // Carries out queued UI actions; called without the lock, never throws.
  // A dialog is shown, then its source is looked at again: a source that was
  // disabled or closed meanwhile has queued (and perhaps already run) the
  // dialog's closing, which may have come before the showing, so the dialog
  // is closed once more. A dialog the backend could not show sends its
  // source back to state 4 and fails the call that enabled it.
  TW_UINT16 RunUi(UiQueue& actions, TW_UINT16 rc) noexcept {
    while (!actions.empty()) {
      UiQueue next;
      for (UiAction& a : actions) {
        if (a.kind == UiAction::Kind::CloseDialog) {
          try {
            qx::Ui().CloseModeless(*a.dialog);
          } catch (...) {
          }
          continue;
        }
        bool shown = true;
        try {
          qx::Ui().ShowModeless(*a.dialog);
        } catch (...) {
          shown = false;
        }
        std::lock_guard lock(mu_);
        try {
          DataSource* src = FindSource(a.appId, a.sourceId);
          const bool current = src && src->Dialog() == a.dialog.get();
          if (shown && !current) {
            next.push_back({UiAction::Kind::CloseDialog, a.dialog, a.appId, a.sourceId});
          } else if (!shown && current) {
            src->DialogFailed();
            apps_.at(a.appId).cc = TWCC_BUMMER;
            rc = TWRC_FAILURE;
          }
        } catch (...) {
          rc = TWRC_FAILURE;
        }
        for (UiAction& more : TakeUi()) next.push_back(std::move(more));
      }
      actions = std::move(next);
    }
    return rc;
  }

  App* FindApp(const TW_IDENTITY* origin) {
    if (!origin) return nullptr;
    auto it = apps_.find(origin->Id);
    return it == apps_.end() ? nullptr : &it->second;
  }

  TW_UINT16 Fail(App* app, TW_UINT16 cc) {
    (app ? app->cc : orphanCc_) = cc;
    return TWRC_FAILURE;
  }

  void RecordFailure(const TW_IDENTITY* origin, const TW_IDENTITY* dest, TW_UINT16 cc) noexcept {
    App* app = FindApp(origin);
    if (!app) {
      orphanCc_ = cc;
      return;
    }
    app->cc = cc;
    if (dest) {
      auto it = app->sources.find(dest->Id);
      if (it != app->sources.end()) it->second->SetConditionCode(cc);
    }
  }

  TW_UINT32 SourceIdFor(const std::string& name) {
    auto it = sourceIds_.find(name);
    if (it != sourceIds_.end()) return it->second;
    const TW_UINT32 id = nextId_++;
    sourceIds_[name] = id;
    return id;
  }

  std::optional<std::string> NameForId(TW_UINT32 id) const {
    for (const auto& [name, sid] : sourceIds_)
      if (sid == id) return name;
    return std::nullopt;
  }

  void FillIdentity(const SourceEntry& e, TW_IDENTITY& out) {
    std::memset(&out, 0, sizeof out);
    out.Id = SourceIdFor(e.productName);
    out.Version.MajorNum = e.versionMajor;
    out.Version.MinorNum = e.versionMinor;
    out.Version.Language = e.language;
    out.Version.Country = e.country;
    CopyField(out.Version.Info, sizeof out.Version.Info, e.versionInfo);
    out.ProtocolMajor = e.protocolMajor;
    out.ProtocolMinor = e.protocolMinor;
    out.SupportedGroups = e.supportedGroups;
    CopyField(out.Manufacturer, sizeof out.Manufacturer, e.manufacturer);
    CopyField(out.ProductFamily, sizeof out.ProductFamily, e.productFamily);
    CopyField(out.ProductName, sizeof out.ProductName, e.productName);
  }

  // A source of any provider, with the provider that opens it.
  struct Found {
    SourceEntry entry;
    SourceProvider* provider = nullptr;
  };

  // Every source of every provider, in listing order. A name that two
  // providers offer belongs to the first.
  std::vector<Found> AllSources() {
    std::vector<Found> out;
    for (const auto& provider : SourceProviders())
      for (SourceEntry& e : provider->List()) {
        bool taken = false;
        for (const Found& f : out) taken = taken || f.entry.productName == e.productName;
        if (!taken) out.push_back({std::move(e), provider.get()});
      }
    return out;
  }

  std::optional<Found> FindByName(const std::string& name) {
    for (Found& f : AllSources())
      if (f.entry.productName == name) return std::move(f);
    return std::nullopt;
  }

  // The default source: the user's last choice while it is still there,
  // else the virtual devices' default, else the first source listed.
  std::optional<Found> DefaultSource() {
    std::vector<Found> all = AllSources();
    for (const std::string& name : {userDefault_, qx::sim::DefaultTwainSource()})
      for (Found& f : all)
        if (!name.empty() && f.entry.productName == name) return std::move(f);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
  }

  // Counts the call against a source's profile and applies its faults.
  // Returns a return code when a fault answers instead of the source.
  std::optional<TW_UINT16> SourceFaults(const std::string& name, const qx::sim::TwainTriplet& t,
                                        TW_UINT16 cap, App* app, DataSource* src,
                                        qx::sim::TwainFaultSwitches* switches) {
    qx::sim::TwainCallDecision d = qx::sim::TwainBeforeCall(name, t, cap);
    if (d.throwInside) throw std::runtime_error("virtual source \"" + name + "\": internal fault");
    if (switches) *switches = d.switches;
    if (!d.fault) return std::nullopt;
    if (src)
      src->SetConditionCode(d.fault->conditionCode);
    else if (app)
      app->cc = d.fault->conditionCode;
    return d.fault->returnCode;
  }

  // -------------------------------------------------------------------------
  // Triplets to the DSM
  // -------------------------------------------------------------------------
  TW_UINT16 DsmTriplet(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                       std::optional<SelectRequest>& select) {
    App* app = FindApp(origin);
    const qx::sim::TwainTriplet t{dg, dat, msg};
    qx::sim::TwainCallDecision d = qx::sim::TwainBeforeCall("", t);
    if (d.throwInside) throw std::runtime_error("DSM: internal fault");
    if (d.fault) {
      (app ? app->cc : orphanCc_) = d.fault->conditionCode;
      return d.fault->returnCode;
    }
    const GuardResult guard = CheckDsmTriplet(app ? DsmState::Open : DsmState::Loaded, dg, dat, msg);
    if (guard != GuardResult::Allowed) return Fail(app, GuardConditionCode(guard));

    if (dat == DAT_STATUS) {
      auto* status = static_cast<TW_STATUS*>(data);
      if (!status) return Fail(app, TWCC_BADVALUE);
      TW_UINT16& cc = app ? app->cc : orphanCc_;
      status->ConditionCode = cc;
      status->Reserved = 0;
      cc = TWCC_SUCCESS;
      return TWRC_SUCCESS;
    }
    if (app) app->cc = TWCC_SUCCESS;
    if (dat == DAT_PARENT) return msg == MSG_OPENDSM ? OpenDsm(origin, data) : CloseDsm(app);
    if (dat == DAT_ENTRYPOINT) {
      if (!app->twain2) return Fail(app, TWCC_BADPROTOCOL);
      return EntryPoint(app, static_cast<TW_ENTRYPOINT*>(data));
    }

    auto* identity = static_cast<TW_IDENTITY*>(data);
    if (!identity) return Fail(app, TWCC_BADVALUE);
    switch (msg) {
      case MSG_GETFIRST:
        app->listing.emplace();
        for (const Found& f : AllSources()) app->listing->push_back(f.entry.productName);
        app->next = 0;
        return NextIdentity(*app, *identity);
      case MSG_GETNEXT:
        return NextIdentity(*app, *identity);
      case MSG_GETDEFAULT: {
        auto found = DefaultSource();
        if (!found) return Fail(app, TWCC_NODS);
        FillIdentity(found->entry, *identity);
        return TWRC_SUCCESS;
      }
      case MSG_USERSELECT: return PrepareUserSelect(*app, *identity, select);
      case MSG_OPENDS: return OpenDs(*app, *identity);
      case MSG_CLOSEDS: return CloseDs(*app, *identity);
      default: return Fail(app, TWCC_BADPROTOCOL);
    }
  }

  TW_UINT16 EntryPoint(App* app, TW_ENTRYPOINT* entry) {
    if (!entry) return Fail(app, TWCC_BADVALUE);
    entry->Size = sizeof(TW_ENTRYPOINT);
    entry->DSM_Entry = &::DSM_Entry;
    entry->DSM_MemAllocate = &MemAllocate;
    entry->DSM_MemFree = &MemFree;
    entry->DSM_MemLock = &MemLock;
    entry->DSM_MemUnlock = &MemUnlock;
    return TWRC_SUCCESS;
  }

  TW_UINT16 OpenDsm(pTW_IDENTITY origin, TW_MEMREF data) {
    App app;
    // A TWAIN 2 application learns that this DSM is one too.
    if ((origin->SupportedGroups & DF_APP2) && !qx::sim::TwainDsmOlderProtocol()) {
      origin->SupportedGroups |= DF_DSM2;
      app.twain2 = true;
    }
    app.identity = *origin;
    app.identity.Id = nextId_++;
    // The parent window comes as the address of a window handle.
    if (data) app.window = *static_cast<qx::HWND*>(data);
    origin->Id = app.identity.Id;
    apps_[app.identity.Id] = std::move(app);
    qx::sim::TwainConnectionOpened("");
    return TWRC_SUCCESS;
  }

  TW_UINT16 CloseDsm(App* app) {
    if (!app->sources.empty()) return Fail(app, TWCC_SEQERROR);  // close the sources first
    apps_.erase(app->identity.Id);
    qx::sim::TwainConnectionClosed("");
    return TWRC_SUCCESS;
  }

  TW_UINT16 NextIdentity(App& app, TW_IDENTITY& out) {
    while (app.listing && app.next < app.listing->size()) {
      // A source gone since MSG_GETFIRST is skipped.
      auto found = FindByName((*app.listing)[app.next++]);
      if (!found) continue;
      FillIdentity(found->entry, out);
      return TWRC_SUCCESS;
    }
    app.listing.reset();
    return TWRC_ENDOFLIST;
  }

  // Under the lock: the list for the selection dialog. The dialog itself runs
  // in RunUserSelect, after the lock is released.
  TW_UINT16 PrepareUserSelect(App& app, TW_IDENTITY& identity, std::optional<SelectRequest>& select) {
    const std::vector<Found> sources = AllSources();
    if (sources.empty()) return Fail(&app, TWCC_NODS);
    SelectRequest& req = select.emplace();
    req.appId = app.identity.Id;
    req.identity = &identity;
    qx::ListChoiceForm& form = req.form;
    form.Caption = "Select Source";
    form.Prompt = "Sources:";
    form.ParentWindow = app.window;
    std::string preselect = FieldString(identity.ProductName, sizeof identity.ProductName);
    if (preselect.empty())
      if (auto found = DefaultSource()) preselect = found->entry.productName;
    for (const Found& f : sources) {
      if (f.entry.productName == preselect) form.ItemIndex = static_cast<int>(form.Items.size());
      form.Items.push_back(f.entry.productName);
    }
    if (form.ItemIndex < 0) form.ItemIndex = 0;
    return TWRC_SUCCESS;
  }

  // Without the lock: shows the selection dialog, then takes the lock again
  // to apply the choice. Other applications use the DSM meanwhile, and this
  // one may have closed its session from the dialog's message loop.
  TW_UINT16 RunUserSelect(SelectRequest& req, UiQueue& ui) noexcept {
    int result = qx::mrCancel;
    bool failed = false;
    try {
      result = qx::Ui().ShowModal(req.form);
    } catch (...) {
      failed = true;
    }
    std::lock_guard lock(mu_);
    TW_UINT16 rc = TWRC_FAILURE;
    try {
      rc = FinishUserSelect(req, result, failed);
    } catch (...) {
      if (auto app = apps_.find(req.appId); app != apps_.end()) app->second.cc = TWCC_BUMMER;
    }
    for (UiAction& more : TakeUi()) ui.push_back(std::move(more));
    return rc;
  }

  TW_UINT16 FinishUserSelect(const SelectRequest& req, int result, bool failed) {
    auto it = apps_.find(req.appId);
    if (it == apps_.end()) return Fail(nullptr, TWCC_SEQERROR);  // the session ended meanwhile
    App* app = &it->second;
    if (failed) return Fail(app, TWCC_BUMMER);
    const qx::ListChoiceForm& form = req.form;
    if (result != qx::mrOk || form.ItemIndex < 0 || form.ItemIndex >= static_cast<int>(form.Items.size()))
      return TWRC_CANCEL;
    auto chosen = FindByName(form.Items[form.ItemIndex]);
    if (!chosen) return Fail(app, TWCC_NODS);
    FillIdentity(chosen->entry, *req.identity);
    // The user's choice becomes the default source, as a DSM remembers it. A
    // virtual source's choice is the virtual devices' own default, which
    // their reset restores.
    if (qx::sim::SetDefaultTwainSource(chosen->entry.productName))
      userDefault_.clear();
    else
      userDefault_ = chosen->entry.productName;
    return TWRC_SUCCESS;
  }

  TW_UINT16 OpenDs(App& app, TW_IDENTITY& identity) {
    std::optional<Found> p;
    if (identity.Id != 0)
      if (auto name = NameForId(identity.Id)) p = FindByName(*name);
    if (!p) {
      const std::string name = FieldString(identity.ProductName, sizeof identity.ProductName);
      p = name.empty() ? DefaultSource() : FindByName(name);
    }
    if (!p) return Fail(&app, TWCC_NODS);
    const SourceEntry& entry = p->entry;

    if (auto rc = SourceFaults(entry.productName, {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS}, 0, &app, nullptr, nullptr))
      return *rc;
    const TW_UINT32 sid = SourceIdFor(entry.productName);
    if (app.sources.count(sid)) return Fail(&app, TWCC_SEQERROR);
    int connections = 0;
    for (const auto& [id, a] : apps_) connections += static_cast<int>(a.sources.count(sid));
    if (entry.maxConnections > 0 && connections >= entry.maxConnections) return Fail(&app, TWCC_MAXCONNECTIONS);

    TW_IDENTITY ident;
    FillIdentity(entry, ident);
    const TW_UINT32 appId = app.identity.Id;
    OpenContext context;
    context.appWindow = app.window;
    context.appId = appId;
    context.ui = &ui_;
    context.onPress = [appId, sid](const SourceDialog& dialog, int button) {
      Instance().SourceButton(appId, sid, dialog, button);
    };
    context.appIdentity = &app.identity;
    EntryPoint(&app, &context.entryPoints);
    std::unique_ptr<DataSource> source;
    try {
      source = p->provider->Open(entry, ident, context);
    } catch (const SourceUnavailable& e) {
      return Fail(&app, e.ConditionCode());
    }
    if (!source) return Fail(&app, TWCC_NODS);
    // Runs under the lock, from the source's members.
    source->SetNotifier([this, appId, sid] { return HasCallback(appId, sid); },
                        [this, appId, sid](TW_UINT16 m) { deliveries_.push_back({appId, sid, m}); }, app.twain2);
    app.sources[sid] = std::move(source);
    qx::sim::TwainConnectionOpened(entry.productName);
    identity = ident;
    return TWRC_SUCCESS;
  }

  TW_UINT16 CloseDs(App& app, TW_IDENTITY& identity) {
    auto it = app.sources.find(identity.Id);
    if (it == app.sources.end()) {
      const std::string name = FieldString(identity.ProductName, sizeof identity.ProductName);
      for (it = app.sources.begin(); it != app.sources.end(); ++it)
        if (identity.Id == 0 && !name.empty() && it->second->ProductName() == name) break;
    }
    if (it == app.sources.end()) return Fail(&app, TWCC_NODS);
    if (auto rc = SourceFaults(it->second->ProductName(), {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS}, 0, &app,
                               nullptr, nullptr))
      return *rc;
    if (it->second->State() != SourceState::Open) return Fail(&app, TWCC_SEQERROR);  // disable it first
    const std::string name = it->second->ProductName();
    app.callbacks.erase(it->first);
    app.sources.erase(it);  // queues the closing of a dialog still open
    qx::sim::TwainConnectionClosed(name);
    return TWRC_SUCCESS;
  }

  // -------------------------------------------------------------------------
  // Triplets to a source
  // -------------------------------------------------------------------------
  TW_UINT16 SourceTriplet(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat,
                          TW_UINT16 msg, TW_MEMREF data) {
    App* app = FindApp(origin);
    if (!app) return Fail(nullptr, TWCC_SEQERROR);  // the DSM is not open for this application
    auto it = app->sources.find(dest->Id);
    if (it == app->sources.end()) return Fail(app, TWCC_BADDEST);
    DataSource& src = *it->second;
    const TW_UINT16 cap = dat == DAT_CAPABILITY && data ? static_cast<TW_CAPABILITY*>(data)->Cap : 0;
    qx::sim::TwainFaultSwitches switches;
    if (auto rc = SourceFaults(src.ProductName(), {dg, dat, msg}, cap, app, &src, &switches)) return *rc;
    if (dg == DG_CONTROL && (dat == DAT_CALLBACK || dat == DAT_CALLBACK2)) {
      if (!app->twain2) return Fail(app, TWCC_BADPROTOCOL);
      return RegisterCallback(*app, src, dat, msg, data);
    }
    return src.Handle(dg, dat, msg, data, switches);
  }

  // The DSM keeps the callback registrations of the sources it hosts. The
  // registration belongs to an open source in state 4; the 32-bit reference
  // constant of DAT_CALLBACK is kept like the wide one of DAT_CALLBACK2.
  TW_UINT16 RegisterCallback(App& app, DataSource& src, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
    if (msg != MSG_REGISTER_CALLBACK) return Fail(&app, TWCC_BADPROTOCOL);
    if (!data) return Fail(&app, TWCC_BADVALUE);
    if (src.State() != SourceState::Open) return Fail(&app, TWCC_SEQERROR);
    Callback cb;
    if (dat == DAT_CALLBACK2) {
      const auto* c = static_cast<const TW_CALLBACK2*>(data);
      cb.proc = reinterpret_cast<TWAINCALLBACKPROC>(c->CallBackProc);
      cb.refCon = c->RefCon;
    } else {
      const auto* c = static_cast<const TW_CALLBACK*>(data);
      cb.proc = reinterpret_cast<TWAINCALLBACKPROC>(c->CallBackProc);
      cb.refCon = c->RefCon;
    }
    if (!cb.proc) {
      app.callbacks.erase(src.Identity().Id);  // a null procedure withdraws the registration
      return TWRC_SUCCESS;
    }
    app.callbacks[src.Identity().Id] = cb;
    return TWRC_SUCCESS;
  }

  // Not recursive: nothing that runs under it calls out of the DSM, so no
  // call can come back in while it is held.
  std::mutex mu_;
  UiQueue ui_;  // actions queued by the current holder of mu_
  std::vector<Delivery> deliveries_;  // callback messages queued by the holder of mu_
  std::map<TW_UINT32, App> apps_;
  std::map<std::string, TW_UINT32> sourceIds_;
  // The user's last choice when it is not a virtual source.
  std::string userDefault_;
  TW_UINT32 nextId_ = 1;
  TW_UINT16 orphanCc_ = TWCC_SUCCESS;
};

}  // namespace
}  // namespace qx::twaindsm

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(pTW_IDENTITY pOrigin,
                                                                      pTW_IDENTITY pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT,
                                                                      TW_UINT16 MSG, TW_MEMREF pData) {
  try {
    return qx::twaindsm::Dsm::Instance().Entry(pOrigin, pDest, DG, DAT, MSG, pData);
  } catch (...) {
    return TWRC_FAILURE;
  }
}
