// A TWAIN data source built from a qxsim device profile: the source state
// machine (states 4 to 7), capabilities, image layout, custom settings data,
// its own dialog, notifications posted to the application's window, pending
// transfer counts from the feeder, and native, buffered memory and file
// transfers of the synthesised test pages.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/sim/feeder.h"
#include "devices/sim/pagesynth.h"
#include "devices/sim/twainprofiles.h"
#include "devices/twaindsm/dsmsource.h"
#include "devices/twaindsm/capstore.h"
#include "devices/twaindsm/dsmstates.h"
#include "devices/twaindsm/notifier.h"
#include "devices/twaindsm/sourcedialog.h"
#include "devices/twaindsm/uiaction.h"
#include "imaging/bitmap.h"
#include "platform/messages.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

// Every member runs under the DSM's lock (see datasource.h).
class VirtualSource final : public DsmSource {
 public:
  VirtualSource(const TW_IDENTITY& identity, qx::sim::TwainSourceProfile profile, qx::HWND appWindow,
                TW_UINT32 appId, UiQueue& ui, SourceDialog::PressHandler onPress);
  // Queues the closing of a dialog still open.
  ~VirtualSource() override;
  VirtualSource(const VirtualSource&) = delete;
  VirtualSource& operator=(const VirtualSource&) = delete;

  const std::string& ProductName() const override { return profile_.productName; }

 private:
  struct Geometry {
    int width = 0;
    int height = 0;       // -1: not known before the transfer
    double dpiX = 0, dpiY = 0;
    TQXPixelFormat format = qxNone;
    int bitsPerPixel = 0;
    TW_UINT16 pixelType = TWPT_RGB;
  };
  // Triplets.
  TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY* cap, const qx::sim::TwainFaultSwitches& sw) override;
  // ICAP_FRAMES: the one frame of the source, the frame of DAT_IMAGELAYOUT.
  TW_UINT16 Frames(TW_UINT16 msg, TW_CAPABILITY* cap);
  TW_UINT16 LayoutFrame(TW_UINT16 msg, TW_IMAGELAYOUT* layout);
  // Whether the setup and transfer triplets of `mechanism` (TWSX_*) may run:
  // it is the current ICAP_XFERMECH. Otherwise records the condition code:
  // TWCC_SEQERROR for a mechanism the source offers, TWCC_BADPROTOCOL for
  // one it does not.
  bool MechanismNegotiated(TW_UINT16 mechanism, const qx::sim::TwainFaultSwitches& sw) override;
  TW_UINT16 SetupMemXfer(TW_SETUPMEMXFER* p) override;
  TW_UINT16 ImageInfo(TW_IMAGEINFO* info, const qx::sim::TwainFaultSwitches& sw) override;
  TW_UINT16 ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) override;
  TW_UINT16 NativeXfer(TW_MEMREF data) override;
  // The current image as the native transfer hands it over: TIFF or DIB.
  std::vector<uint8_t> NativeImage() const;
  TW_UINT16 MemXfer(TW_IMAGEMEMXFER* xfer, const qx::sim::TwainFaultSwitches& sw) override;
  TW_UINT16 FileXfer() override;

  // Capabilities whose values follow the device or other capabilities.
  void RefreshDynamicCaps() override;
  void CapabilityChanged(TW_UINT16 cap, const CapState& state, bool reset) override;
  void FixBitDepth() override;
  double PhysicalWidth() const override { return profile_.physicalWidth; }
  double PhysicalHeight() const override { return profile_.physicalHeight; }
  double UnitsPerInch(bool vertical) const;
  void ApplySupportedSize(TW_UINT16 size);

  // Batches and images.
  bool FeederActive() const;
  bool StartBatch() override;
  std::shared_ptr<SourceDialog> MakeDialog(const std::string& caption) override;
  bool AnnouncesTwice() const override;
  int PendingCount() const override;
  void EndImage() override;
  void DropBatch() override;
  Geometry CurrentGeometry() const;
  // Feeds and lays out the image of the current transfer cycle.
  bool EnsureImage(TW_UINT16& cc);
  // EnsureImage and the whole page rendered into image_.
  bool EnsureBitmap(TW_UINT16& cc);
  size_t TwainRowBytes() const;
  // Rows [row, row + count) of the image, TwainRowBytes() apart.
  void WriteTwainRows(int row, size_t count, uint8_t* dst) const;
  std::string Caption() const;


  qx::sim::TwainSourceProfile profile_;

  qx::sim::Feeder feeder_;
  int batchRemaining_ = 0;   // images the application still accepts in this batch
  int imagesScanned_ = 0;    // since the source was opened
  // The image of the current transfer cycle (state 6/7).
  bool imageReady_ = false;
  int pageNumber_ = 0;
  int sheet_ = 0;
  std::optional<qx::sim::TestChart> chart_;
  qx::sim::PageRequest pageRequest_;
  TQXBitmap image_;  // rendered for native and file transfers only
  Geometry imageGeometry_;
  int nextRow_ = 0;
};

}  // namespace qx::twaindsm
