/*
 * Implements a simulated TWAIN source driven by a profile: capabilities load from the profile, and
 * a feeder model or a flatbed counter supplies each page's number and sheet. A transfer first
 * fixes the geometry from the current caps and frame (EnsureImage) and sets up a chart that
 * renders rows on demand. The full bitmap is rendered only for native and file transfers
 * (EnsureBitmap). The frame is kept in inches in frame_ and converted to the current units
 * whenever it is read or set, through DAT_IMAGELAYOUT and ICAP_FRAMES alike. EndImage and
 * DropBatch reset the batch counters and image flags between images.
 */
#include "devices/twaindsm/virtualsource.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "devices/sim/pagesynth.h"
#include "devices/twaindsm/containers.h"
#include "imaging/codecs.h"
#include "imaging/dib.h"
#include "imaging/imagefile.h"
#include "imaging/ioparams.h"
#include "platform/globalmem.h"
#include "platform/system.h"

namespace qx::twaindsm {
namespace {

// Largest image a virtual source renders (bytes of pixels).
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

struct PaperSize {
  TW_UINT16 code;
  double width, height;  // inches
};
// Sizes in inches, portrait except the business card; ApplySupportedSize looks a code up here and
// clips it to the scanner's bed.
constexpr PaperSize kPaperSizes[] = {
    {TWSS_A4, 8.27, 11.69},      {TWSS_USLETTER, 8.5, 11.0}, {TWSS_USLEGAL, 8.5, 14.0},
    {TWSS_A5, 5.83, 8.27},       {TWSS_A3, 11.69, 16.54},    {TWSS_USEXECUTIVE, 7.25, 10.5},
    {TWSS_BUSINESSCARD, 3.5, 2.0}, {TWSS_A6, 4.13, 5.83},
};

// Maps a feeder fault to the condition code reported; any other fault kind becomes TWCC_BUMMER.
TW_UINT16 FeedFaultCondition(qx::sim::FeedFault f) {
  switch (f) {
    case qx::sim::FeedFault::PaperJam: return TWCC_PAPERJAM;
    case qx::sim::FeedFault::DoubleFeed: return TWCC_PAPERDOUBLEFEED;
    case qx::sim::FeedFault::NoMedia: return TWCC_NOMEDIA;
    default: return TWCC_BUMMER;
  }
}

}  // namespace

VirtualSource::VirtualSource(const TW_IDENTITY& identity, qx::sim::TwainSourceProfile profile,
                             qx::HWND appWindow, TW_UINT32 appId, UiQueue& ui,
                             SourceDialog::PressHandler onPress)
    : DsmSource(identity, appWindow, appId, ui, std::move(onPress)),
      profile_(std::move(profile)),
      feeder_(profile_.feederConfig) {
  // The frame starts as the whole bed, and the dynamic caps are computed here so the first query
  // already reflects the profile and feeder.
  caps_.Load(profile_.caps);
  frame_ = {0, 0, profile_.physicalWidth, profile_.physicalHeight};
  fileFormat_ = static_cast<TW_UINT16>(caps_.Current(ICAP_IMAGEFILEFORMAT, TWFF_BMP));
  RefreshDynamicCaps();
}

VirtualSource::~VirtualSource() { CloseDialog(); }

std::shared_ptr<SourceDialog> VirtualSource::MakeDialog(const std::string& caption) {
  // Each dialog takes the settings-only flag and the press handler as they are when it is made.
  return std::make_shared<SourceDialog>(caption, settingsOnly_, onPress_);
}

// The profile as it stands now: a test may switch the fault on while the
// source is open.
bool VirtualSource::AnnouncesTwice() const {
  // Looked up afresh by product name on each call, so it is false when the profile is no longer
  // found.
  auto p = qx::sim::FindTwainProfile(profile_.productName);
  return p && p->faults.xferReadyTwice;
}

// ---------------------------------------------------------------------------
// Dispatch
// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Capabilities
// ---------------------------------------------------------------------------
TW_UINT16 VirtualSource::Capability(TW_UINT16 msg, TW_CAPABILITY* cap,
                                    const qx::sim::TwainFaultSwitches& sw) {
  if (!cap) return Fail(TWCC_BADVALUE);
  // Each MSG_SET is recorded by source name and capability before it is checked, so a refused set
  // is recorded too.
  if (msg == MSG_SET) qx::sim::RecordTwainSet(profile_.productName, {DAT_CAPABILITY, TW_UINT16{cap->Cap}});
  // ICAP_FRAMES is not in the capability table; it is answered from the frame, through the layout
  // code.
  if (cap->Cap == ICAP_FRAMES) return Frames(msg, cap);
  return StoreCapability(msg, cap, sw.checkStatusCaps.count(cap->Cap) != 0);
}

void VirtualSource::CapabilityChanged(TW_UINT16 cap, const CapState& state, bool reset) {
  // Choosing a paper size reshapes the frame; a reset passes TWSS_NONE, which matches no table
  // entry and so restores the whole bed.
  if (cap == ICAP_SUPPORTEDSIZES) ApplySupportedSize(reset ? TW_UINT16{TWSS_NONE} : static_cast<TW_UINT16>(state.current));
}

void VirtualSource::RefreshDynamicCaps() {
  // CAP_SUPPORTEDCAPS lists every stored capability plus ICAP_FRAMES, which Capability answers
  // outside the table.
  if (CapState* s = caps_.Find(CAP_SUPPORTEDCAPS)) {
    s->spec.items.clear();
    for (TW_UINT16 c : caps_.Codes()) s->spec.items.push_back(c);
    s->spec.items.push_back(ICAP_FRAMES);
  }
  // Current and default both follow the feeder, so a reset cannot bring back an outdated loaded
  // state.
  if (CapState* s = caps_.Find(CAP_FEEDERLOADED)) s->current = s->spec.defaultValue = feeder_.Loaded() ? 1 : 0;
  if (CapState* s = caps_.Find(ICAP_PHYSICALWIDTH))
    s->current = s->spec.defaultValue = Quantize(TWTY_FIX32, profile_.physicalWidth * UnitsPerInch(false));
  if (CapState* s = caps_.Find(ICAP_PHYSICALHEIGHT))
    s->current = s->spec.defaultValue = Quantize(TWTY_FIX32, profile_.physicalHeight * UnitsPerInch(true));
  // The caption text follows the page counter through Caption.
  if (CapState* s = caps_.Find(CAP_CAPTION)) s->spec.text = Caption();
  FixBitDepth();
}

// Restricts the bit depths to those the pixel type allows, taken from the profile's list:
// TWPT_GRAY with items {1, 8, 24} allows only 8; with no overlap the type's default alone is
// allowed. Current falls back to the default when it is no longer allowed.
void VirtualSource::FixBitDepth() {
  CapState* bd = caps_.Find(ICAP_BITDEPTH);
  if (!bd) return;
  const auto pt = static_cast<TW_UINT16>(caps_.Current(ICAP_PIXELTYPE, TWPT_RGB));
  std::vector<double> valid;
  double def;
  switch (pt) {
    case TWPT_BW: valid = {1}; def = 1; break;
    case TWPT_GRAY: valid = {8, 16}; def = 8; break;
    default: valid = {24, 48}; def = 24; break;
  }
  std::vector<double> allowed;
  for (double v : bd->spec.items)
    if (std::find(valid.begin(), valid.end(), v) != valid.end()) allowed.push_back(v);
  if (allowed.empty()) allowed = {def};
  bd->allowed = allowed;
  bd->spec.defaultValue = std::find(allowed.begin(), allowed.end(), def) != allowed.end() ? def : allowed.front();
  if (std::find(allowed.begin(), allowed.end(), bd->current) == allowed.end()) bd->current = bd->spec.defaultValue;
}

double VirtualSource::UnitsPerInch(bool vertical) const {
  // Units per inch of the current ICAP_UNITS; pixels use the resolution, 150 when unset, so the
  // two axes can differ. Units not listed count as inches.
  switch (static_cast<TW_UINT16>(caps_.Current(ICAP_UNITS, TWUN_INCHES))) {
    case TWUN_CENTIMETERS: return 2.54;
    case TWUN_MILLIMETERS: return 25.4;
    case TWUN_PICAS: return 6.0;
    case TWUN_POINTS: return 72.0;
    case TWUN_TWIPS: return 1440.0;
    case TWUN_PIXELS:
      return caps_.Current(vertical ? ICAP_YRESOLUTION : ICAP_XRESOLUTION, 150.0);
    default: return 1.0;
  }
}

// Clips the paper size to the bed: A3 on an 8.5 by 14 in bed gives 8.5 by 14 from the origin. A
// code not in the table keeps the whole bed.
void VirtualSource::ApplySupportedSize(TW_UINT16 size) {
  double w = profile_.physicalWidth, h = profile_.physicalHeight;
  for (const auto& p : kPaperSizes) {
    if (p.code == size) {
      w = std::min(p.width, w);
      h = std::min(p.height, h);
    }
  }
  frame_ = {0, 0, w, h};
}

// ---------------------------------------------------------------------------
// Image layout and custom data
// ---------------------------------------------------------------------------
TW_UINT16 VirtualSource::ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  if (!layout) return Fail(TWCC_BADVALUE);
  // A set of the layout is recorded under a fixed mark instead of a capability code.
  if (msg == MSG_SET) qx::sim::RecordTwainSet(profile_.productName, {DAT_IMAGELAYOUT, qx::sim::kTwainLayoutMark});
  return LayoutFrame(msg, layout);
}

TW_UINT16 VirtualSource::Frames(TW_UINT16 msg, TW_CAPABILITY* cap) {
  constexpr size_t kFrameAt = sizeof(TW_UINT16);             // one-value item
  constexpr size_t kEnumFramesAt = offsetof(TW_ENUMERATION, ItemList);
  if (msg == MSG_QUERYSUPPORT) {
    // Answers its supported operations as a one-value TWTY_INT32 of TWQC flags.
    qx::HGLOBAL h = MakeOneValue(TWTY_INT32, TWQC_GET | TWQC_SET | TWQC_GETDEFAULT | TWQC_GETCURRENT | TWQC_RESET);
    if (!h) return Fail(TWCC_LOWMEMORY);
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = h;
    return TWRC_SUCCESS;
  }
  TW_IMAGELAYOUT layout{};
  // MSG_GETCURRENT and any other get map to MSG_GET; MSG_SET is chosen below once the container
  // has been read.
  TW_UINT16 layoutMsg = msg == MSG_GETDEFAULT ? MSG_GETDEFAULT : msg == MSG_RESET ? MSG_RESET : MSG_GET;
  if (msg == MSG_SET) {
    // One frame, alone or the current one of an enumeration.
    qx::GlobalLockGuard lock(static_cast<qx::HGLOBAL>(cap->hContainer));
    const auto* p = static_cast<const uint8_t*>(lock.get());
    TW_UINT16 itemType = 0;
    // The container must lock and hold at least its item type, which must be TWTY_FRAME.
    if (!lock || lock.size() < sizeof itemType) return Fail(TWCC_BADVALUE);
    std::memcpy(&itemType, p, sizeof itemType);
    if (itemType != TWTY_FRAME) return Fail(TWCC_BADVALUE);
    size_t at = 0;
    if (cap->ConType == TWON_ONEVALUE) {
      at = kFrameAt;
    } else if (cap->ConType == TWON_ENUMERATION && lock.size() >= kEnumFramesAt) {
      TW_UINT32 n = 0, current = 0;
      std::memcpy(&n, p + offsetof(TW_ENUMERATION, NumItems), sizeof n);
      std::memcpy(&current, p + offsetof(TW_ENUMERATION, CurrentIndex), sizeof current);
      // CurrentIndex must lie below NumItems; the frame read is the current item at ItemList plus
      // index times sizeof(TW_FRAME).
      if (current >= n) return Fail(TWCC_BADVALUE);
      at = kEnumFramesAt + size_t{current} * sizeof(TW_FRAME);
    } else {
      return Fail(TWCC_BADVALUE);
    }
    // Tested as size minus `at`, so the check holds even for a large `at`.
    if (lock.size() < at || lock.size() - at < sizeof(TW_FRAME)) return Fail(TWCC_BADVALUE);
    std::memcpy(&layout.Frame, p + at, sizeof(TW_FRAME));
    layoutMsg = MSG_SET;
  }
  const TW_UINT16 rc = LayoutFrame(layoutMsg, &layout);
  // A set answers with the result alone, including TWRC_CHECKSTATUS for a clipped frame; a get
  // returns the frame in a new one-value container.
  if (rc == TWRC_FAILURE || msg == MSG_SET) return rc;
  qx::GlobalBlock h(qx::GHND, kFrameAt + sizeof(TW_FRAME));
  {
    qx::GlobalLockGuard lock(h.get());
    // On a failed lock the call fails with TWCC_LOWMEMORY and no container is handed out.
    if (!lock) return Fail(TWCC_LOWMEMORY);
    const TW_UINT16 itemType = TWTY_FRAME;
    std::memcpy(lock.get(), &itemType, sizeof itemType);
    std::memcpy(static_cast<uint8_t*>(lock.get()) + kFrameAt, &layout.Frame, sizeof(TW_FRAME));
  }
  cap->ConType = TWON_ONEVALUE;
  // The container passes to the application through hContainer.
  cap->hContainer = h.release();
  return rc;
}

// Frames are held in inches and converted with the current units per inch both ways, so changing
// ICAP_UNITS changes the numbers reported, not the frame.
TW_UINT16 VirtualSource::LayoutFrame(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  const double ux = UnitsPerInch(false), uy = UnitsPerInch(true);
  TW_UINT16 rc = TWRC_SUCCESS;
  Frame f = frame_;
  if (msg == MSG_GETDEFAULT) {
    f = {0, 0, profile_.physicalWidth, profile_.physicalHeight};
  } else if (msg == MSG_RESET) {
    frame_ = f = {0, 0, profile_.physicalWidth, profile_.physicalHeight};
    if (CapState* s = caps_.Find(ICAP_SUPPORTEDSIZES)) s->current = TWSS_NONE;
  } else if (msg == MSG_SET) {
    Frame in{TWFix32ToFloat(layout->Frame.Left) / ux, TWFix32ToFloat(layout->Frame.Top) / uy,
             TWFix32ToFloat(layout->Frame.Right) / ux, TWFix32ToFloat(layout->Frame.Bottom) / uy};
    // Rejects empty or inverted frames; the negated comparisons also reject NaN.
    if (!(in.right > in.left) || !(in.bottom > in.top)) return Fail(TWCC_BADVALUE);
    // Clipped to the bed; a frame wholly outside it is refused by the next check.
    Frame c{std::max(0.0, in.left), std::max(0.0, in.top), std::min(profile_.physicalWidth, in.right),
            std::min(profile_.physicalHeight, in.bottom)};
    if (!(c.right > c.left) || !(c.bottom > c.top)) return Fail(TWCC_BADVALUE);
    // A frame that had to be clipped, beyond the rounding of the units.
    const double tol = 1.0 / 65536.0 * 2;
    if (std::fabs(c.left - in.left) * ux > tol || std::fabs(c.top - in.top) * uy > tol ||
        std::fabs(c.right - in.right) * ux > tol || std::fabs(c.bottom - in.bottom) * uy > tol)
      rc = TWRC_CHECKSTATUS;
    frame_ = f = c;
    // An explicit frame no longer matches a paper size, so ICAP_SUPPORTEDSIZES drops to TWSS_NONE.
    if (CapState* s = caps_.Find(ICAP_SUPPORTEDSIZES)) s->current = TWSS_NONE;
  }
  layout->Frame.Left = TWFloatToFix32(f.left * ux);
  layout->Frame.Top = TWFloatToFix32(f.top * uy);
  layout->Frame.Right = TWFloatToFix32(f.right * ux);
  layout->Frame.Bottom = TWFloatToFix32(f.bottom * uy);
  // Numbers are 1-based: sheet_ counts from 0, and the page is that of the image in hand or of the
  // next one to scan.
  layout->DocumentNumber = static_cast<TW_UINT32>(sheet_ + 1);
  layout->PageNumber = static_cast<TW_UINT32>(imageReady_ ? pageNumber_ : imagesScanned_ + 1);
  layout->FrameNumber = 1;
  return rc;
}

// ---------------------------------------------------------------------------
// Enabling, the dialog and notifications
// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// Batches and pending transfers
// ---------------------------------------------------------------------------
bool VirtualSource::FeederActive() const {
  // Without a feeder in the profile, never; with one but no CAP_FEEDERENABLED, always.
  if (!profile_.feeder) return false;
  if (!caps_.Has(CAP_FEEDERENABLED)) return true;
  return caps_.Current(CAP_FEEDERENABLED, 1) != 0;
}

bool VirtualSource::StartBatch() {
  // -1, also the value when the capability is absent, means as many as there are.
  const double count = caps_.Current(CAP_XFERCOUNT, -1);
  if (FeederActive()) {
    feeder_.SetDuplex(profile_.duplex && caps_.Current(CAP_DUPLEXENABLED, 0) != 0);
    // An empty tray is filled again: the user put the stack back.
    if (!feeder_.Loaded()) feeder_.Load();
    // INT_MAX stands for unlimited; a feeder batch is bounded by the tray as well, through
    // PendingCount.
    batchRemaining_ = count < 0 ? INT_MAX : static_cast<int>(count);
  } else {
    // Flatbed: one image unless the application asked for a count.
    batchRemaining_ = count < 0 ? 1 : static_cast<int>(count);
  }
  // A batch with nothing to transfer fails with TWCC_NOMEDIA, e.g. with CAP_XFERCOUNT set to 0.
  if (PendingCount() == 0) {
    cc_ = TWCC_NOMEDIA;
    return false;
  }
  return true;
}

int VirtualSource::PendingCount() const {
  int n = batchRemaining_;
  // The image already fed but not yet ended still counts, since the feeder no longer holds it: 3
  // sides left and one ready gives 4.
  if (FeederActive()) n = std::min(n, feeder_.ImagesRemaining() + (imageReady_ ? 1 : 0));
  // Clamped to 0..0x7FFF, so an unlimited batch reports 32767.
  return std::clamp(n, 0, 0x7FFF);
}

void VirtualSource::EndImage() {
  if (FeederActive() && !imageReady_) {
    // The application skips an image it never transferred: that sheet side
    // leaves the feeder unscanned.
    qx::sim::FedImage skipped;
    feeder_.Feed(skipped);
  }
  // INT_MAX means unlimited and is not counted down.
  if (batchRemaining_ > 0 && batchRemaining_ != INT_MAX) --batchRemaining_;
  // The page and chart are dropped so the next EnsureImage feeds and prepares afresh.
  imageReady_ = imageDone_ = false;
  image_.Free();
  chart_.reset();
  nextRow_ = 0;
}

void VirtualSource::DropBatch() {
  // Ends the batch outright: unlike EndImage, no feeder side is skipped and no count kept.
  batchRemaining_ = 0;
  imageReady_ = imageDone_ = false;
  image_.Free();
  chart_.reset();
  nextRow_ = 0;
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
VirtualSource::Geometry VirtualSource::CurrentGeometry() const {
  Geometry g;
  g.pixelType = static_cast<TW_UINT16>(caps_.Current(ICAP_PIXELTYPE, TWPT_RGB));
  const int depth = static_cast<int>(caps_.Current(ICAP_BITDEPTH, 24));
  // Bit depth changes the format only for 16-bit grey and 48-bit colour; any other depth gives 8
  // or 24.
  switch (g.pixelType) {
    case TWPT_BW: g.format = qx1g; g.bitsPerPixel = 1; break;
    case TWPT_GRAY:
      g.format = depth == 16 ? qx16g : qx8g;
      g.bitsPerPixel = depth == 16 ? 16 : 8;
      break;
    default:
      g.format = depth == 48 ? qx48RGB : qx24RGB;
      g.bitsPerPixel = depth == 48 ? 48 : 24;
      break;
  }
  const double xs = caps_.Current(ICAP_XSCALING, 1.0), ys = caps_.Current(ICAP_YSCALING, 1.0);
  // Scaling multiplies the resolution, and values of zero or less count as 1: 300 dpi at 0.5 gives
  // 150.
  g.dpiX = caps_.Current(ICAP_XRESOLUTION, 150.0) * (xs > 0 ? xs : 1.0);
  g.dpiY = caps_.Current(ICAP_YRESOLUTION, 150.0) * (ys > 0 ? ys : 1.0);
  // Pixel size is the frame in inches times dpi, at least 1: an 8.5 in frame at 150 dpi is 1275
  // wide.
  g.width = std::max(1, static_cast<int>(std::lround((frame_.right - frame_.left) * g.dpiX)));
  g.height = std::max(1, static_cast<int>(std::lround((frame_.bottom - frame_.top) * g.dpiY)));
  // -1 marks a length left open, resolved for each sheet in EnsureImage.
  if (FeederActive() && caps_.Current(ICAP_UNDEFINEDIMAGESIZE, 0) != 0) g.height = -1;
  return g;
}

bool VirtualSource::EnsureImage(TW_UINT16& cc) {
  // An image already prepared is reused, so repeated calls during one transfer feed no further
  // sheet.
  if (imageReady_) return true;
  Geometry g = CurrentGeometry();
  double sheetLength = 0;
  if (FeederActive()) {
    qx::sim::FedImage fed;
    // A feed fault fails with its condition code and leaves no image ready.
    const qx::sim::FeedFault fault = feeder_.Feed(fed);
    if (fault != qx::sim::FeedFault::None) {
      cc = FeedFaultCondition(fault);
      return false;
    }
    pageNumber_ = fed.imageNumber;
    sheet_ = fed.sheet;
    sheetLength = fed.lengthInches;
  } else {
    // Flatbed pages number from 1, with one sheet for each image.
    pageNumber_ = imagesScanned_ + 1;
    sheet_ = imagesScanned_;
  }
  if (g.height < 0) {
    // The length is that of the sheet, whatever the frame says.
    const double length = (sheetLength > 0 ? sheetLength : profile_.physicalHeight) - frame_.top;
    g.height = std::max(1, static_cast<int>(std::lround(length * g.dpiY)));
  }
  // Rows are rounded up to whole bytes, then multiplied by the height: 1275 px at 24 bpp is 3825
  // bytes a row.
  const uint64_t bytes = (static_cast<uint64_t>(g.width) * g.bitsPerPixel + 7) / 8 * static_cast<uint64_t>(g.height);
  if (bytes > kMaxImageBytes) {
    cc = TWCC_LOWMEMORY;
    return false;
  }
  qx::sim::PageRequest req;
  req.width = g.width;
  req.height = g.height;
  req.dpiX = g.dpiX;
  req.dpiY = g.dpiY;
  req.format = g.format;
  req.pageNumber = pageNumber_;
  // Rows in TWAIN's order (R, G, B), rendered block by block as a memory
  // transfer asks for them; the whole page only when a native or file
  // transfer needs it.
  chart_.emplace(req, qx::sim::ColourOrder::Rgb);
  // An invalid chart is reported as TWCC_LOWMEMORY, and no counter or flag has been changed yet.
  if (!chart_->Valid()) {
    chart_.reset();
    cc = TWCC_LOWMEMORY;
    return false;
  }
  pageRequest_ = req;
  image_.Free();
  // Counted only once the image is ready, so the flatbed's next page number and the caption move
  // on from here.
  ++imagesScanned_;
  imageGeometry_ = g;
  imageReady_ = true;
  imageDone_ = false;
  nextRow_ = 0;
  return true;
}

bool VirtualSource::EnsureBitmap(TW_UINT16& cc) {
  if (!EnsureImage(cc)) return false;
  // The full bitmap is rendered once per image and reused.
  if (!image_.IsEmpty()) return true;
  if (!qx::sim::RenderTestPage(pageRequest_, image_)) {
    cc = TWCC_LOWMEMORY;
    return false;
  }
  return true;
}

std::string VirtualSource::Caption() const {
  std::string text = profile_.captionFormat;
  const size_t at = text.find("%d");
  // Only the first %d is replaced, with the current page or the count scanned so far.
  if (at != std::string::npos) text.replace(at, 2, std::to_string(imageReady_ ? pageNumber_ : imagesScanned_));
  return text;
}

size_t VirtualSource::TwainRowBytes() const {
  // Unpadded rows: 1-bit at 1275 px is 160 bytes.
  return (static_cast<size_t>(imageGeometry_.width) * imageGeometry_.bitsPerPixel + 7) / 8;
}

// Rows travel top-down, without padding: 1-bit with the most significant
// bit first, grey as 8- or 16-bit (little-endian) samples, colour as R, G, B
// samples, which is how the chart renders them. With TWPF_VANILLA,
// black-and-white and grey samples are inverted (zero is white).
void VirtualSource::WriteTwainRows(int row, size_t count, uint8_t* dst) const {
  const size_t n = TwainRowBytes();
  const int written = chart_->RenderRows(row, row + static_cast<int>(count), dst, static_cast<ptrdiff_t>(n));
  // Rows beyond what the chart rendered are zeroed.
  if (static_cast<size_t>(written) < count) std::memset(dst + written * n, 0, (count - written) * n);
  const bool grey = imageGeometry_.format == qx1g || imageGeometry_.format == qx8g || imageGeometry_.format == qx16g;
  if (grey && caps_.Current(ICAP_PIXELFLAVOR, TWPF_CHOCOLATE) == TWPF_VANILLA)
    for (size_t i = 0; i < count * n; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);  // 16-bit: 0xFFFF - v
}

TW_UINT16 VirtualSource::ImageInfo(TW_IMAGEINFO* info, const qx::sim::TwainFaultSwitches& sw) {
  if (!info) return Fail(TWCC_BADVALUE);
  // Before a transfer the info describes what the current caps would give; once an image is ready,
  // that image.
  const Geometry g = imageReady_ ? imageGeometry_ : CurrentGeometry();
  std::memset(info, 0, sizeof *info);
  info->XResolution = TWFloatToFix32(g.dpiX);
  info->YResolution = TWFloatToFix32(g.dpiY);
  info->ImageWidth = sw.reportZeroWidth ? 0 : g.width;
  // Can be -1 before the image is ready when the length is left open.
  info->ImageLength = g.height;
  const bool colour = g.pixelType == TWPT_RGB;
  info->SamplesPerPixel = colour ? 3 : 1;
  // Colour splits bits per pixel across three samples: 24 gives 8 each, 48 gives 16.
  const TW_INT16 bps = static_cast<TW_INT16>(colour ? g.bitsPerPixel / 3 : g.bitsPerPixel);
  for (int i = 0; i < info->SamplesPerPixel; ++i) info->BitsPerSample[i] = bps;
  info->BitsPerPixel = static_cast<TW_INT16>(g.bitsPerPixel);
  info->Planar = TW_FALSE;
  info->PixelType = static_cast<TW_INT16>(g.pixelType);
  info->Compression = sw.reportCompression;
  return TWRC_SUCCESS;
}

bool VirtualSource::MechanismNegotiated(TW_UINT16 mechanism, const qx::sim::TwainFaultSwitches& sw) {
  // The fault switch accepts any mechanism.
  if (sw.lenientXferMech) return true;
  const CapState* s = caps_.Find(ICAP_XFERMECH);
  // Without the capability only the native transfer exists.
  const double current = s ? s->current : TWSX_NATIVE;
  if (current == mechanism) return true;
  bool offered = mechanism == TWSX_NATIVE;
  if (s) {
    const std::vector<double>& items = s->spec.items;
    offered = items.empty() || std::find(items.begin(), items.end(), mechanism) != items.end();
  }
  // A mechanism offered but not current is a sequence error; one never offered is a protocol
  // error.
  cc_ = offered ? TWCC_SEQERROR : TWCC_BADPROTOCOL;
  return false;
}

TW_UINT16 VirtualSource::SetupMemXfer(TW_SETUPMEMXFER* p) {
  if (!p) return Fail(TWCC_BADVALUE);
  const Geometry g = imageReady_ ? imageGeometry_ : CurrentGeometry();
  // One unpadded row, at least 1 byte, is the minimum size.
  const auto row = static_cast<TW_UINT32>(
      std::max<uint64_t>(1, (static_cast<uint64_t>(g.width) * g.bitsPerPixel + 7) / 8));
  // The record is packed: its fields are read and written by value only.
  const TW_UINT32 maxSize = std::max(profile_.maxBufferSize, row);
  p->MinBufSize = row;
  p->MaxBufSize = maxSize;
  // The preferred size is kept between one row and the maximum.
  p->Preferred = std::clamp(profile_.preferredBufferSize, row, maxSize);
  return TWRC_SUCCESS;
}

std::vector<uint8_t> VirtualSource::NativeImage() const {
  const int dpiX = static_cast<int>(std::lround(imageGeometry_.dpiX));
  const int dpiY = static_cast<int>(std::lround(imageGeometry_.dpiY));
  // Native data is a DIB unless the profile asks for TIFF; a failed TIFF encoding yields an empty
  // buffer.
  if (!profile_.nativeTiff) return QXExportDIB(image_, dpiX, dpiY);
  TIOParams params;
  params.DpiX = dpiX;
  params.DpiY = dpiY;
  std::vector<uint8_t> tiff;
  if (!qximg::EncodeTIFF(image_, params, tiff)) tiff.clear();
  return tiff;
}

TW_UINT16 VirtualSource::NativeXfer(TW_MEMREF data) {
  if (!data) return Fail(TWCC_BADVALUE);
  TW_UINT16 cc = TWCC_SUCCESS;
  if (!EnsureBitmap(cc)) return Fail(cc);
  const std::vector<uint8_t> dib = NativeImage();
  return HandOverNative(dib, data);
}

TW_UINT16 VirtualSource::MemXfer(TW_IMAGEMEMXFER* xfer, const qx::sim::TwainFaultSwitches& sw) {
  if (!xfer) return Fail(TWCC_BADVALUE);
  if (imageDone_) return Fail(TWCC_SEQERROR);  // the image is complete: MSG_ENDXFER comes next
  TW_UINT16 cc = TWCC_SUCCESS;
  if (!EnsureImage(cc)) return Fail(cc);

  const size_t bpr = TwainRowBytes();
  const TW_UINT32 length = xfer->Memory.Length;
  // The fault switch refuses any buffer whose length is not exactly the preferred size.
  if (sw.rejectNonPreferredBuffer) {
    TW_SETUPMEMXFER setup;
    SetupMemXfer(&setup);
    if (length != setup.Preferred) return Fail(TWCC_BADVALUE);
  }
  // The buffer must hold at least one whole row.
  if (!xfer->Memory.TheMem || length < bpr) return Fail(TWCC_BADVALUE);

  uint8_t* dst = nullptr;
  std::optional<qx::GlobalLockGuard> lock;
  if (xfer->Memory.Flags & TWMF_HANDLE) {
    lock.emplace(static_cast<qx::HGLOBAL>(xfer->Memory.TheMem));
    // A handle must lock and be at least as long as the length claimed.
    if (!*lock || lock->size() < length) return Fail(TWCC_BADVALUE);
    dst = static_cast<uint8_t*>(lock->get());
  } else if (xfer->Memory.Flags & TWMF_POINTER) {
    dst = static_cast<uint8_t*>(xfer->Memory.TheMem);
  } else {
    return Fail(TWCC_BADVALUE);
  }

  // Whole rows only, no more than remain: a 10000-byte buffer at 3825 bytes a row takes 2 rows.
  size_t rows = std::min<size_t>(length / bpr, static_cast<size_t>(imageGeometry_.height - nextRow_));
  if (sw.blockRows > 0) rows = std::min<size_t>(rows, sw.blockRows);
  WriteTwainRows(nextRow_, rows, dst);

  xfer->Compression = TWCP_NONE;
  xfer->BytesPerRow = static_cast<TW_UINT32>(bpr);
  xfer->Columns = static_cast<TW_UINT32>(imageGeometry_.width);
  xfer->Rows = static_cast<TW_UINT32>(rows);
  xfer->XOffset = 0;
  // YOffset is the first row of this block, shifted by the fault switch's offset.
  xfer->YOffset = sw.firstYOffset + static_cast<TW_UINT32>(nextRow_);
  xfer->BytesWritten = static_cast<TW_UINT32>(rows * bpr);
  nextRow_ += static_cast<int>(rows);
  state_ = SourceState::Transferring;
  // The last block returns TWRC_XFERDONE and sets imageDone_, so a further call fails until
  // MSG_ENDXFER.
  if (nextRow_ >= imageGeometry_.height) {
    imageDone_ = true;
    return TWRC_XFERDONE;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 VirtualSource::FileXfer() {
  TW_UINT16 cc = TWCC_SUCCESS;
  if (!EnsureBitmap(cc)) return Fail(cc);
  const TQXFileFormat format = FileFormatOf(fileFormat_);
  // A format with no file type fails with TWCC_BADVALUE before anything is written.
  if (format == qxffUnknown) return Fail(TWCC_BADVALUE);
  TIOParams params;
  params.DpiX = static_cast<int>(std::lround(imageGeometry_.dpiX));
  params.DpiY = static_cast<int>(std::lround(imageGeometry_.dpiY));
  params.Width = params.OriginalWidth = imageGeometry_.width;
  params.Height = params.OriginalHeight = imageGeometry_.height;
  // A failed save reports TWCC_FILEWRITEERROR and leaves the image ready, not marked done.
  if (!QXSaveImageFile(fileName_, format, image_, params)) return Fail(TWCC_FILEWRITEERROR);
  imageDone_ = true;
  state_ = SourceState::Transferring;
  return TWRC_XFERDONE;
}

}  // namespace qx::twaindsm
