// The DSM's view of its data sources. Sources come from providers (the
// virtual sources of qxsim, and others such as scanners reached through
// another library); the DSM lists them, keeps the application sessions, and
// routes every triplet addressed to an open source through DataSource::Handle.
//
// Every member runs under the DSM's lock. A source never calls the UI backend
// itself: showing and closing its dialog go into the DSM's UiQueue.
#pragma once
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "devices/twaindsm/dsmstates.h"
#include "devices/twaindsm/sourcedialog.h"
#include "devices/twaindsm/uiaction.h"
#include "platform/messages.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

// What the DSM knows of a source before it is opened: the identity it reports
// in listings (the DSM assigns the Id) and how many applications may have it
// open at once.
struct SourceEntry {
  std::string productName;  // unique among all sources of the DSM
  std::string manufacturer;
  std::string productFamily;
  std::string versionInfo;
  TW_UINT16 versionMajor = 1;
  TW_UINT16 versionMinor = 0;
  TW_UINT16 language = TWLG_ENGLISH_USA;
  TW_UINT16 country = TWCY_USA;
  TW_UINT16 protocolMajor = TWON_PROTOCOLMAJOR;
  TW_UINT16 protocolMinor = TWON_PROTOCOLMINOR;
  TW_UINT32 supportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
  int maxConnections = 0;  // 0: no limit
};

// What an opened source needs from the DSM: the application's window (for
// notifications), the session's Id, the UI queue and the route back for its
// dialog's buttons.
struct OpenContext {
  qx::HWND appWindow = nullptr;
  TW_UINT32 appId = 0;
  UiQueue* ui = nullptr;
  SourceDialog::PressHandler onPress;
  // The application's identity as the DSM keeps it, and the DSM's entry
  // points (DAT_ENTRYPOINT), for sources in libraries of their own.
  const TW_IDENTITY* appIdentity = nullptr;
  TW_ENTRYPOINT entryPoints{};
};

// One source opened by one application.
class DataSource {
 public:
  virtual ~DataSource() = default;

  virtual const TW_IDENTITY& Identity() const = 0;
  virtual const std::string& ProductName() const = 0;
  virtual SourceState State() const = 0;
  // A triplet addressed to this source, already past the DSM's fault
  // switches. Records the condition code that DAT_STATUS reports.
  virtual TW_UINT16 Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                           const qx::sim::TwainFaultSwitches& switches) = 0;
  // Sets the condition code reported by the next DAT_STATUS.
  virtual void SetConditionCode(TW_UINT16 cc) = 0;
  // How the DSM takes the source's notifications (MSG_XFERREADY,
  // MSG_CLOSEDSREQ, MSG_CLOSEDSOK). While `hasCallback` answers true, each
  // goes to `deliver`, which queues it for the application's callback.
  // Otherwise, for a TWAIN 2 application (`eventHandout`), they wait for the
  // application's next DAT_EVENT calls; for an older one they are posted to
  // its window.
  virtual void SetNotifier(std::function<bool()> hasCallback, std::function<void(TW_UINT16)> deliver,
                           bool eventHandout) = 0;

  // Hands on the notifications the source sent the DSM through DSM_Entry
  // since its last call, for sources in libraries of their own.
  virtual void DeliverPending() {}

  // The source's own dialog, for sources that show one through the DSM.
  virtual void OnButton(int /*buttonId*/) {}
  virtual const SourceDialog* Dialog() const { return nullptr; }
  // The backend could not show the dialog.
  virtual void DialogFailed() {}
};

// Thrown by SourceProvider::Open for a source that exists but cannot be
// opened now (another application or face holds its device): the DSM
// answers MSG_OPENDS with this condition code.
class SourceUnavailable : public std::runtime_error {
 public:
  SourceUnavailable(TW_UINT16 conditionCode, const std::string& what)
      : std::runtime_error(what), conditionCode_(conditionCode) {}
  TW_UINT16 ConditionCode() const { return conditionCode_; }

 private:
  TW_UINT16 conditionCode_;
};

// A family of sources.
class SourceProvider {
 public:
  virtual ~SourceProvider() = default;
  // The sources in listing order. Called for every listing and lookup, so a
  // provider whose discovery is slow answers from its cache.
  virtual std::vector<SourceEntry> List() = 0;
  // Opens `entry` (one of List()'s) as `identity` for one application; null
  // when the source is gone. May throw; the DSM turns that into a failure.
  virtual std::unique_ptr<DataSource> Open(const SourceEntry& entry, const TW_IDENTITY& identity,
                                           const OpenContext& context) = 0;
};

// The providers of this DSM in listing order: the virtual sources first.
// Built once, on the first use.
const std::vector<std::unique_ptr<SourceProvider>>& SourceProviders();

}  // namespace qx::twaindsm
