// What the sources our DSM runs itself (the virtual sources and the SANE
// scanners) share: the identity, the state guard and the routing of every
// triplet, the condition code of DAT_STATUS, notifications, pending
// transfers, custom data, and the file-transfer setup. A source supplies
// the device's side through the hooks below.
//
// Every member runs under the DSM's lock (see datasource.h).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/sim/twainprofiles.h"
#include "devices/twaindsm/capstore.h"
#include "devices/twaindsm/datasource.h"
#include "devices/twaindsm/dsmstates.h"
#include "devices/twaindsm/notifier.h"
#include "devices/twaindsm/sourcedialog.h"
#include "devices/twaindsm/uiaction.h"
#include "imaging/imagefile.h"
#include "platform/messages.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

// The image file format of a TWAIN file format; qxffUnknown for one the
// sources cannot write.
TQXFileFormat FileFormatOf(TW_UINT16 twff);

class DsmSource : public DataSource {
 public:
  // `onPress` is given to the source's dialogs; the DSM routes a press back
  // to OnButton (under its lock) while that dialog is still the source's.
  // `appId` is the session that opened the source.
  DsmSource(const TW_IDENTITY& identity, qx::HWND appWindow, TW_UINT32 appId, UiQueue& ui,
            SourceDialog::PressHandler onPress);

  const TW_IDENTITY& Identity() const final { return identity_; }
  SourceState State() const final { return state_; }
  TW_UINT16 Handle(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data,
                   const qx::sim::TwainFaultSwitches& switches) final;
  void SetConditionCode(TW_UINT16 cc) final { cc_ = cc; }
  void SetNotifier(std::function<bool()> hasCallback, std::function<void(TW_UINT16)> deliver,
                   bool eventHandout) final {
    notifier_.SetRoutes(std::move(hasCallback), std::move(deliver), eventHandout);
  }
  void OnButton(int buttonId) final;
  // The dialog the source shows now, if any.
  const SourceDialog* Dialog() const final { return dialog_.get(); }
  // The backend could not show the dialog: the source goes back to state 4,
  // as if disabled, with TWCC_BUMMER for the application.
  void DialogFailed() final;

 protected:
  struct Frame {
    double left = 0, top = 0, right = 0, bottom = 0;  // inches
  };

  TW_UINT16 Fail(TW_UINT16 cc) {
    cc_ = cc;
    return TWRC_FAILURE;
  }

  // The device's side of the triplets.
  virtual TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap, const qx::sim::TwainFaultSwitches& sw) = 0;
  virtual TW_UINT16 ImageInfo(TW_IMAGEINFO* info, const qx::sim::TwainFaultSwitches& sw) = 0;
  virtual TW_UINT16 ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) = 0;
  virtual TW_UINT16 SetupMemXfer(TW_SETUPMEMXFER* p) = 0;
  virtual TW_UINT16 NativeXfer(TW_MEMREF data) = 0;
  virtual TW_UINT16 MemXfer(TW_IMAGEMEMXFER* xfer, const qx::sim::TwainFaultSwitches& sw) = 0;
  virtual TW_UINT16 FileXfer() = 0;
  // Whether the setup and transfer triplets of `mechanism` (TWSX_*) may run;
  // otherwise records the condition code.
  virtual bool MechanismNegotiated(TW_UINT16 mechanism, const qx::sim::TwainFaultSwitches& sw) = 0;

  // The source's dialog, titled `caption` (settingsOnly_ tells which kind).
  virtual std::shared_ptr<SourceDialog> MakeDialog(const std::string& caption) = 0;
  // Takes what the user set in the dialog, as Scan or the settings' OK
  // closes it.
  virtual void TakeDialogFields() {}
  // Whether every start of a batch announces itself twice (a fault some
  // applications meet).
  virtual bool AnnouncesTwice() const { return false; }

  // The batch: its start (false when there is nothing to scan), images
  // still to come (-1: unknown), the end of one image, and the end of the
  // batch.
  virtual bool StartBatch() = 0;
  virtual int PendingCount() const = 0;
  virtual void EndImage() = 0;
  virtual void DropBatch() = 0;
  // The device's scan area, for a frame restored from custom data.
  virtual double PhysicalWidth() const = 0;
  virtual double PhysicalHeight() const = 0;
  // Bit depth follows pixel type after the capabilities changed.
  virtual void FixBitDepth() = 0;
  // Brings the values that follow the others (the supported capabilities,
  // the physical size, ...) up to date; runs before every capability
  // triplet.
  virtual void RefreshDynamicCaps() = 0;
  // The device follows a capability that MSG_SET (`reset` false) or
  // MSG_RESET changed; pixel type and file format are followed already.
  virtual void CapabilityChanged(TW_UINT16 cap, const CapState& state, bool reset) {}

  // Ends a native transfer: the image's bytes in a new global block whose
  // handle goes to the application through `data`.
  TW_UINT16 HandOverNative(const std::vector<uint8_t>& image, TW_MEMREF data);

  // A capability triplet answered from the capability store: MSG_SET takes
  // the application's container (zero images is refused), MSG_RESET goes
  // back to the default, and every message answers with the capability's
  // container. With `checkStatusOnSet` a set that succeeded answers
  // TWRC_CHECKSTATUS.
  TW_UINT16 StoreCapability(TW_UINT16 msg, TW_CAPABILITY* cap, bool checkStatusOnSet = false);

  // Notifications: Post sends one by the application's route; Recognise
  // applies the state rules to one that comes back through DAT_EVENT.
  void Post(TW_UINT16 twainMessage);
  TW_UINT16 Recognise(TW_UINT16 tw);
  // Queues the closing of the dialog still open, if any.
  void CloseDialog();

  TW_IDENTITY identity_;
  qx::HWND appWindow_;
  qx::HWND uiParent_ = nullptr;  // the window MSG_ENABLEDS names
  TW_UINT32 appId_;
  UiQueue& ui_;
  SourceDialog::PressHandler onPress_;
  SourceNotifier notifier_;

  SourceState state_ = SourceState::Open;
  TW_UINT16 cc_ = TWCC_SUCCESS;
  CapabilityStore caps_;
  Frame frame_;
  bool settingsOnly_ = false;  // enabled for the settings dialog only
  std::shared_ptr<SourceDialog> dialog_;
  // The current image has gone out whole (MSG_ENDXFER comes next).
  bool imageDone_ = false;
  std::string fileName_;
  TW_UINT16 fileFormat_ = TWFF_BMP;

 private:
  TW_UINT16 Status(TW_STATUS* p);
  TW_UINT16 CustomData(TW_UINT16 msg, TW_CUSTOMDSDATA* data);
  TW_UINT16 ProcessEvent(TW_EVENT* event);
  TW_UINT16 PendingXfers(TW_UINT16 msg, TW_PENDINGXFERS* p);
  TW_UINT16 SetupFileXfer(TW_UINT16 msg, TW_SETUPFILEXFER* p);
  TW_UINT16 UserInterface(TW_UINT16 msg, TW_USERINTERFACE* ui, const qx::sim::TwainFaultSwitches& sw);
  // Starts a batch and announces it, or asks to be closed when there is
  // nothing to scan.
  void StartAndAnnounce(bool twice);
};

}  // namespace qx::twaindsm
