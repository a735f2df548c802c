// A TWAIN data source in front of one SANE device: capabilities and their
// legal values from the device's option descriptors, the settings written
// to the device when a scan starts, memory transfers streamed from
// sane_read (pages of unknown length as TWAIN's unknown-length image),
// native and file transfers of the whole page, feeder batches until the
// backend runs out of documents, SANE statuses as condition codes, and a
// dialog that offers the device's own options.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sane/sane.h>

#include "devices/sane/device.h"
#include "devices/sim/twainprofiles.h"
#include "devices/twaindsm/capstore.h"
#include "devices/twaindsm/dsmsource.h"
#include "devices/twaindsm/dsmstates.h"
#include "devices/twaindsm/notifier.h"
#include "devices/twaindsm/sourcedialog.h"
#include "devices/twaindsm/uiaction.h"
#include "platform/messages.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

// The source's dialog: Scan (or OK) and Cancel, and one field for each
// option of the device that can be set. Fields are changed on the thread
// that shows the dialog; the source reads them when a scan starts.
class SaneSourceDialog : public SourceDialog {
 public:
  SaneSourceDialog(std::string caption, bool settingsOnly, PressHandler onPress, std::vector<Field> fields);

  std::vector<Field> Fields() const override;
  // Checks the value against the field's kind, choices and limits.
  bool SetField(const std::string& name, const std::string& value) override;
  // The names of the fields changed since the dialog was made.
  std::vector<std::string> Changed() const;

 private:
  mutable std::mutex mu_;
  std::vector<Field> fields_;
  std::vector<std::string> changed_;
};

class SaneSource final : public DsmSource {
 public:
  SaneSource(const TW_IDENTITY& identity, std::unique_ptr<qx::sane::Device> device, qx::HWND appWindow,
             TW_UINT32 appId, UiQueue& ui, SourceDialog::PressHandler onPress);
  ~SaneSource();
  SaneSource(const SaneSource&) = delete;
  SaneSource& operator=(const SaneSource&) = delete;

  const std::string& ProductName() const override { return device_->Info().name; }

 private:
  struct Geometry {
    int width = 0;
    int height = 0;  // -1: not known before the transfer
    int depth = 8;   // bits per sample
    int samples = 1;
    TW_UINT16 pixelType = TWPT_GRAY;
  };

  TW_UINT16 FailWith(SANE_Status st);

  void BuildCaps();
  TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap, const qx::sim::TwainFaultSwitches&) override;
  void RefreshDynamicCaps() override;
  void FixBitDepth() override;
  double PhysicalWidth() const override { return physicalWidth_; }
  double PhysicalHeight() const override { return physicalHeight_; }
  double UnitsPerInch(bool vertical) const;
  TW_UINT16 ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) override;
  bool MechanismNegotiated(TW_UINT16 mechanism, const qx::sim::TwainFaultSwitches&) override;
  TW_UINT16 SetupMemXfer(TW_SETUPMEMXFER* p) override;
  TW_UINT16 ImageInfo(TW_IMAGEINFO* info, const qx::sim::TwainFaultSwitches&) override;
  TW_UINT16 NativeXfer(TW_MEMREF data) override;
  TW_UINT16 MemXfer(TW_IMAGEMEMXFER* xfer, const qx::sim::TwainFaultSwitches&) override;
  TW_UINT16 FileXfer() override;

  // Scans.
  bool FeederActive() const;
  SANE_Status ApplySettings();
  bool StartBatch() override;
  std::shared_ptr<SourceDialog> MakeDialog(const std::string& caption) override;
  SANE_Status StartPage();
  int PendingCount() const override;
  void EndImage() override;
  void DropBatch() override;
  Geometry PageGeometry() const;
  bool Streamable() const;
  size_t TwainRowBytes() const;
  SANE_Status ReadWholePage();
  void WritePageRow(int row, uint8_t* dst) const;
  std::vector<qx::ModelessDialog::Field> DialogFields() const;
  void ApplyDialogFields();
  void TakeDialogFields() override;


  std::unique_ptr<qx::sane::Device> device_;
  double physicalWidth_ = 8.5, physicalHeight_ = 11.0;  // inches
  bool hasFeeder_ = false, hasDuplex_ = false, hasFlatbed_ = true;
  // The dialog's values, kept between dialogs, and the options the user
  // changed (written to the device, in this order, when a scan starts).
  std::vector<qx::ModelessDialog::Field> fields_;
  std::vector<std::string> changed_;

  // The batch: the device is scanning from the first sane_start until
  // sane_cancel.
  bool batchActive_ = false;
  int batchRemaining_ = 0;      // images the application still accepts; INT_MAX: no limit
  TW_UINT16 heldCondition_ = 0;  // a start that failed, reported by the next transfer
  bool pageStarted_ = false;    // params_ describe the page under way
  SANE_Parameters params_{};
  double dpi_ = 0;
  int imagesScanned_ = 0;
  // The page being transferred.
  int nextRow_ = 0;             // rows delivered
  bool wholePage_ = false;      // page_ holds the page (three-pass, native, file)
  qx::sane::Page page_;
  std::vector<uint8_t> rowBuf_;  // one SANE row being assembled while streaming
  size_t rowFill_ = 0;
};

// The provider of SANE sources: one source per discovered device. Discovery
// starts on a worker thread when the provider is made (the DSM's first use)
// and is waited for by the first listing.
std::unique_ptr<SourceProvider> MakeSaneProvider();

}  // namespace qx::twaindsm
