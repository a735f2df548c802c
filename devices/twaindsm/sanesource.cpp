/*
 * Drives a SANE scanner as a TWAIN source on top of DsmSource. Construction turns the device's
 * scan model into a capability store and builds dialog fields from the other settable options. The
 * dialog records edits under its own mutex, and TakeDialogFields merges them back. A batch starts
 * when ApplySettings writes the negotiated values and the changed options to the device, and
 * StartPage then starts the device. Memory transfers of single-frame data stream row by row;
 * native, file and three-pass pages are read whole. EndImage starts the next page or ends the
 * batch, and a failed start is held in heldCondition_ for the next transfer to report.
 */
#include "devices/twaindsm/sanesource.h"

#include "devices/twaindsm/containers.h"
#include "devices/twaindsm/virtualsource.h"
#include "devices/sane/runtime.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "devices/sane/status.h"
#include "imaging/dib.h"
#include "imaging/imagefile.h"
#include "imaging/ioparams.h"
#include "platform/globalmem.h"
#include "platform/system.h"

namespace qx::twaindsm {
namespace {

using qx::sane::PixelKind;
using qx::sane::ScanModel;
using qx::sim::BoolCap;
using qx::sim::EnumCap;
using qx::sim::LimitedCap;
using qx::sim::OneValueCap;
using qx::sim::RangeCap;
using qx::sim::TwainCapSpec;

// The preferred memory block size, which SetupMemXfer rounds down to whole rows.
constexpr TW_UINT32 kPreferredBuffer = 1024 * 1024;
// The largest block offered; it is raised to one row when a single row is longer.
constexpr TW_UINT32 kMaxBuffer = 16 * 1024 * 1024;

// %g keeps the texts short: 300.0 gives "300" and 0.5 gives "0.5". These strings must match the
// choice texts and be read back by strtod in ApplyDialogFields.
std::string NumberText(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// A resolution capability from the device's resolution option.
TwainCapSpec ResolutionCap(TW_UINT16 cap, const qx::sane::Option* o, double current) {
  // Without a resolution option, the value is a read-only single value.
  if (!o) return OneValueCap(cap, TWTY_FIX32, current, true);
  // A word list becomes an enumeration. A range becomes a range whose step is the option's quant,
  // or 1 when quant is 0.
  if (o->constraint == qx::sane::Option::Constraint::WordList && !o->words.empty())
    return EnumCap(cap, TWTY_FIX32, o->words, current);
  if (o->constraint == qx::sane::Option::Constraint::Range)
    return RangeCap(cap, TWTY_FIX32, o->min, o->max, o->quant > 0 ? o->quant : 1.0, current);
  // Any other constraint gives a settable single value.
  return OneValueCap(cap, TWTY_FIX32, current);
}

// TWAIN's brightness and contrast run from -1000 to 1000, its threshold
// from 0 to 255; the device's option has a range of its own.
double ToDevice(const qx::sane::Option& o, double twain, double lo, double hi) {
  // Only ranged options are scaled; any other option receives the TWAIN value unchanged.
  if (o.constraint != qx::sane::Option::Constraint::Range) return twain;
  // A linear map, then snapped to a legal value. Example: brightness 500 on [-1000, 1000] against
  // a device range [0, 100] gives 0 + 1500/2000 × 100 = 75.
  return o.Nearest(o.min + (twain - lo) / (hi - lo) * (o.max - o.min));
}
double FromDevice(const qx::sane::Option& o, double value, double lo, double hi) {
  // The inverse map, rounded to whole TWAIN units: 75 on [0, 100] gives -1000 + 0.75 × 2000 = 500.
  // A missing or empty range returns the value unchanged.
  if (o.constraint != qx::sane::Option::Constraint::Range || o.max <= o.min) return value;
  return std::round(lo + (value - o.min) / (o.max - o.min) * (hi - lo));
}

}  // namespace

// ---------------------------------------------------------------------------
// The dialog
// ---------------------------------------------------------------------------
SaneSourceDialog::SaneSourceDialog(std::string caption, bool settingsOnly, PressHandler onPress,
                                   std::vector<Field> fields)
    : SourceDialog(std::move(caption), settingsOnly, std::move(onPress)), fields_(std::move(fields)) {}

// Returns a copy taken under mu_, so the caller never sees a field that SetField is halfway
// through writing.
std::vector<qx::ModelessDialog::Field> SaneSourceDialog::Fields() const {
  std::lock_guard lock(mu_);
  return fields_;
}

std::vector<std::string> SaneSourceDialog::Changed() const {
  std::lock_guard lock(mu_);
  return changed_;
}

// An unknown name or a rejected value returns false and leaves every field as it was. A Bool takes
// only "yes" or "no", and a Choice only a listed string. A Number must parse completely and be
// finite ("12abc" fails), and it must lie within [min, max] only when max > min.
bool SaneSourceDialog::SetField(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  for (Field& f : fields_) {
    if (f.name != name) continue;
    switch (f.kind) {
      case Field::Kind::Bool:
        if (value != "yes" && value != "no") return false;
        break;
      case Field::Kind::Choice:
        if (std::find(f.choices.begin(), f.choices.end(), value) == f.choices.end()) return false;
        break;
      case Field::Kind::Number: {
        char* end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (value.empty() || *end || !std::isfinite(v)) return false;
        if (f.max > f.min && (v < f.min || v > f.max)) return false;
        break;
      }
      case Field::Kind::Text:
        break;
    }
    f.value = value;
    // Repeated names are moved to the end, so changed_ is ordered by last edit: edits a, b, a give
    // {b, a}.
    changed_.erase(std::remove(changed_.begin(), changed_.end(), name), changed_.end());
    changed_.push_back(name);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Opening and capabilities
// ---------------------------------------------------------------------------
SaneSource::SaneSource(const TW_IDENTITY& identity, std::unique_ptr<qx::sane::Device> device, qx::HWND appWindow,
                       TW_UINT32 appId, UiQueue& ui, SourceDialog::PressHandler onPress)
    : DsmSource(identity, appWindow, appId, ui, std::move(onPress)), device_(std::move(device)) {
  // BuildCaps sets the physical size, so it must run before the frame defaults to the whole area.
  BuildCaps();
  frame_ = {0, 0, physicalWidth_, physicalHeight_};
  // The fields hold the option values as they were at open; later edits come back through
  // TakeDialogFields.
  fields_ = DialogFields();
  // Fills SUPPORTEDCAPS, the physical size in the current units, and the bit depths for the
  // default pixel type.
  RefreshDynamicCaps();
}

SaneSource::~SaneSource() {
  // The queued close and the device cancel happen before device_ goes with the object.
  CloseDialog();
  DropBatch();
}

void SaneSource::BuildCaps() {
  const ScanModel m = device_->Model();
  std::vector<TwainCapSpec> caps;
  // -1 is the default and means "as many as there are"; StartBatch reads it that way.
  caps.push_back(LimitedCap(CAP_XFERCOUNT, TWTY_INT16, -1, 32767, -1));
  // A read-only array whose items RefreshDynamicCaps fills with every code in the store.
  TwainCapSpec supported = OneValueCap(CAP_SUPPORTEDCAPS, TWTY_UINT16, 0, true);
  supported.container = TWON_ARRAY;
  caps.push_back(supported);
  caps.push_back(EnumCap(ICAP_COMPRESSION, TWTY_UINT16, {TWCP_NONE}, TWCP_NONE));
  caps.push_back(EnumCap(ICAP_XFERMECH, TWTY_UINT16, {TWSX_NATIVE, TWSX_FILE, TWSX_MEMORY}, TWSX_NATIVE));
  caps.push_back(EnumCap(ICAP_PIXELFLAVOR, TWTY_UINT16, {TWPF_CHOCOLATE}, TWPF_CHOCOLATE));
  caps.push_back(EnumCap(ICAP_PLANARCHUNKY, TWTY_UINT16, {TWPC_CHUNKY}, TWPC_CHUNKY));
  // SetupFileXfer checks its MSG_SET against this list, so JPEG is never accepted here.
  caps.push_back(EnumCap(ICAP_IMAGEFILEFORMAT, TWTY_UINT16, {TWFF_BMP, TWFF_TIFF, TWFF_PNG}, TWFF_BMP));
  caps.push_back(EnumCap(ICAP_UNITS, TWTY_UINT16, {TWUN_INCHES, TWUN_CENTIMETERS, TWUN_PIXELS}, TWUN_INCHES));
  caps.push_back(BoolCap(CAP_UICONTROLLABLE, true, true));
  caps.push_back(BoolCap(CAP_ENABLEDSUIONLY, true, true));
  caps.push_back(BoolCap(CAP_CUSTOMDSDATA, true, true));
  caps.push_back(BoolCap(CAP_DEVICEONLINE, true, true));
  caps.push_back(BoolCap(CAP_INDICATORS, true));

  // Pixel types and depths: whatever modes the device spells, 1-bit as
  // black and white, 16-bit samples as 16-bit grey and 48-bit colour.
  std::vector<double> types, depths;
  if (m.Offers(PixelKind::Lineart)) {
    types.push_back(TWPT_BW);
    depths.push_back(1);
  }
  // Grey is offered only when the model names a grey mode.
  if (m.Offers(PixelKind::Grey) && !m.greyMode.empty()) {
    types.push_back(TWPT_GRAY);
    for (int d : m.DepthsOf(PixelKind::Grey)) depths.push_back(d);
  }
  if (m.Offers(PixelKind::Colour)) {
    types.push_back(TWPT_RGB);
    // Per-sample depths are tripled for colour: 8 becomes 24 and 16 becomes 48.
    for (int d : m.DepthsOf(PixelKind::Colour)) depths.push_back(3 * d);
  }
  // A device with none of the three kinds still gets 8-bit grey.
  if (types.empty()) {
    types.push_back(TWPT_GRAY);
    depths.push_back(8);
  }
  // Sorted and made unique: grey {8, 16} plus colour {24, 48} plus lineart 1 gives {1, 8, 16, 24,
  // 48}.
  std::sort(depths.begin(), depths.end());
  depths.erase(std::unique(depths.begin(), depths.end()), depths.end());
  // RGB is the default when offered; otherwise the last type added is.
  const double defType = std::find(types.begin(), types.end(), TWPT_RGB) != types.end() ? TWPT_RGB : types.back();
  caps.push_back(EnumCap(ICAP_PIXELTYPE, TWTY_UINT16, types, defType));
  // FixBitDepth, which RefreshDynamicCaps runs at the end of construction, narrows these depths to
  // the pixel type in use.
  caps.push_back(EnumCap(ICAP_BITDEPTH, TWTY_UINT16, depths, defType == TWPT_RGB ? 24 : 8));

  // The resolution: the device's current one when it is legal, else the
  // legal one nearest to 300 dpi. (Some backends read a fixed-point default
  // as a tiny number; the value the source negotiates is always written.)
  double dpi = device_->Resolution();
  // A current value that is illegal or below 1 dpi (a misread fixed-point value, for example) is
  // replaced by the legal value nearest 300.
  if (m.resolution && (!m.resolution->Allows(dpi) || dpi < 1)) dpi = m.resolution->Nearest(300);
  // Without a resolution option, a value below 1 falls back to 300 dpi.
  if (dpi < 1) dpi = 300;
  caps.push_back(ResolutionCap(ICAP_XRESOLUTION, m.resolution, dpi));
  caps.push_back(ResolutionCap(ICAP_YRESOLUTION, m.resolution, dpi));

  // The scan area's largest extent.
  if (m.HasArea()) {
    // Pixel extents are divided by the dpi and millimetre extents by 25.4: a brX maximum of 215.9
    // mm gives 8.5 inches. The 0.01 floor keeps the size positive.
    const double k = m.AreaInPixels() ? dpi : 25.4;
    physicalWidth_ = std::max(0.01, m.brX->max / k);
    physicalHeight_ = std::max(0.01, m.brY->max / k);
  }
  caps.push_back(OneValueCap(ICAP_PHYSICALWIDTH, TWTY_FIX32, physicalWidth_, true));
  caps.push_back(OneValueCap(ICAP_PHYSICALHEIGHT, TWTY_FIX32, physicalHeight_, true));

  // Sources.
  hasFeeder_ = !m.feederSource.empty();
  hasDuplex_ = !m.duplexSource.empty();
  // A device with no source option at all is taken to be a flatbed.
  hasFlatbed_ = !m.source || !m.flatbedSource.empty();
  if (hasFeeder_ || hasDuplex_) {
    // The feeder is on by default, and currently on, only when there is no flatbed to fall back
    // on.
    caps.push_back(BoolCap(CAP_FEEDERENABLED, !hasFlatbed_, !hasFlatbed_));
    caps.push_back(BoolCap(CAP_FEEDERLOADED, true, true));
    caps.push_back(BoolCap(CAP_AUTOFEED, true, true));
  }
  caps.push_back(EnumCap(CAP_DUPLEX, TWTY_UINT16, {hasDuplex_ ? double(TWDX_1PASSDUPLEX) : double(TWDX_NONE)},
                         hasDuplex_ ? TWDX_1PASSDUPLEX : TWDX_NONE));
  // DUPLEX reports what the hardware can do and cannot be set; CAP_DUPLEXENABLED is the switch.
  caps.back().readOnly = true;
  if (hasDuplex_) caps.push_back(BoolCap(CAP_DUPLEXENABLED, false));

  // Image adjustments the device offers.
  double v = 0;
  // An adjustment is offered only when its option exists and reads successfully. Its current value
  // is converted to TWAIN's scale.
  if (m.brightness && device_->Get(*m.brightness, v) == SANE_STATUS_GOOD)
    caps.push_back(RangeCap(ICAP_BRIGHTNESS, TWTY_FIX32, -1000, 1000, 1, FromDevice(*m.brightness, v, -1000, 1000)));
  if (m.contrast && device_->Get(*m.contrast, v) == SANE_STATUS_GOOD)
    caps.push_back(RangeCap(ICAP_CONTRAST, TWTY_FIX32, -1000, 1000, 1, FromDevice(*m.contrast, v, -1000, 1000)));
  if (m.threshold && device_->Get(*m.threshold, v) == SANE_STATUS_GOOD)
    caps.push_back(RangeCap(ICAP_THRESHOLD, TWTY_FIX32, 0, 255, 1, FromDevice(*m.threshold, v, 0, 255)));

  caps_.Load(caps);
}

TW_UINT16 SaneSource::FailWith(SANE_Status st) {
  const qx::sane::StatusMeaning& m = qx::sane::Meaning(st);
  cc_ = m.twainCondition;
  // Only a cancel keeps its own return code; every other status becomes a failure, with cc_ set
  // from the same table.
  return m.twainReturn == TWRC_CANCEL ? TWRC_CANCEL : TWRC_FAILURE;
}

TW_UINT16 SaneSource::Capability(TW_UINT16 msg, TW_CAPABILITY* cap, const qx::sim::TwainFaultSwitches&) {
  // The fault switches do not apply to this source.
  return StoreCapability(msg, cap);
}

void SaneSource::RefreshDynamicCaps() {
  // Lists every code in the store, including CAP_SUPPORTEDCAPS itself.
  if (CapState* s = caps_.Find(CAP_SUPPORTEDCAPS)) {
    s->spec.items.clear();
    for (TW_UINT16 c : caps_.Codes()) s->spec.items.push_back(c);
  }
  // The physical size in the current units: 8.5 inches gives 21.59 in centimetres and 2550 in
  // pixels at 300 dpi. Both current and default are overwritten.
  if (CapState* s = caps_.Find(ICAP_PHYSICALWIDTH))
    s->current = s->spec.defaultValue = Quantize(TWTY_FIX32, physicalWidth_ * UnitsPerInch(false));
  if (CapState* s = caps_.Find(ICAP_PHYSICALHEIGHT))
    s->current = s->spec.defaultValue = Quantize(TWTY_FIX32, physicalHeight_ * UnitsPerInch(true));
  FixBitDepth();
}

void SaneSource::FixBitDepth() {
  CapState* bd = caps_.Find(ICAP_BITDEPTH);
  if (!bd) return;
  const auto pt = static_cast<TW_UINT16>(caps_.Current(ICAP_PIXELTYPE, TWPT_RGB));
  std::vector<double> allowed;
  for (double v : bd->spec.items) {
    // Lineart fits only 1; grey fits 8 or 16; any other type fits 24 or 48.
    const bool fits = pt == TWPT_BW ? v == 1 : pt == TWPT_GRAY ? (v == 8 || v == 16) : (v == 24 || v == 48);
    if (fits) allowed.push_back(v);
  }
  const double def = pt == TWPT_BW ? 1 : pt == TWPT_GRAY ? 8 : 24;
  // When nothing listed fits, the type's usual depth is allowed alone.
  if (allowed.empty()) allowed = {def};
  bd->allowed = allowed;
  bd->spec.defaultValue = std::find(allowed.begin(), allowed.end(), def) != allowed.end() ? def : allowed.front();
  // A current depth that still fits is kept. Example: RGB at 48 switched to grey gives allowed {8,
  // 16}, and 48 becomes 8.
  if (std::find(allowed.begin(), allowed.end(), bd->current) == allowed.end()) bd->current = bd->spec.defaultValue;
}

double SaneSource::UnitsPerInch(bool vertical) const {
  // The factor from inches to the current units; pixels use the matching resolution, or 300 if it
  // is missing.
  switch (static_cast<TW_UINT16>(caps_.Current(ICAP_UNITS, TWUN_INCHES))) {
    case TWUN_CENTIMETERS: return 2.54;
    case TWUN_PIXELS: return caps_.Current(vertical ? ICAP_YRESOLUTION : ICAP_XRESOLUTION, 300.0);
    default: return 1.0;
  }
}

TW_UINT16 SaneSource::ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT* layout) {
  if (!layout) return Fail(TWCC_BADVALUE);
  // frame_ stays in inches and is converted only at this boundary.
  const double ux = UnitsPerInch(false), uy = UnitsPerInch(true);
  TW_UINT16 rc = TWRC_SUCCESS;
  Frame f = frame_;
  if (msg == MSG_GETDEFAULT) {
    // The default is the whole area, and frame_ is left unchanged.
    f = {0, 0, physicalWidth_, physicalHeight_};
  } else if (msg == MSG_RESET) {
    frame_ = f = {0, 0, physicalWidth_, physicalHeight_};
  } else if (msg == MSG_SET) {
    Frame in{TWFix32ToFloat(layout->Frame.Left) / ux, TWFix32ToFloat(layout->Frame.Top) / uy,
             TWFix32ToFloat(layout->Frame.Right) / ux, TWFix32ToFloat(layout->Frame.Bottom) / uy};
    // Negated comparisons also reject NaN edges.
    if (!(in.right > in.left) || !(in.bottom > in.top)) return Fail(TWCC_BADVALUE);
    Frame c{std::max(0.0, in.left), std::max(0.0, in.top), std::min(physicalWidth_, in.right),
            std::min(physicalHeight_, in.bottom)};
    if (!(c.right > c.left) || !(c.bottom > c.top)) return Fail(TWCC_BADVALUE);
    // Two FIX32 steps in the application's units. Clipping by more than that still stores the
    // clipped frame but answers TWRC_CHECKSTATUS; a Right of 9 inches on an 8.5-inch device does
    // this.
    const double tol = 2.0 / 65536.0;
    if (std::fabs(c.left - in.left) * ux > tol || std::fabs(c.top - in.top) * uy > tol ||
        std::fabs(c.right - in.right) * ux > tol || std::fabs(c.bottom - in.bottom) * uy > tol)
      rc = TWRC_CHECKSTATUS;
    frame_ = f = c;
  }
  layout->Frame.Left = TWFloatToFix32(f.left * ux);
  layout->Frame.Top = TWFloatToFix32(f.top * uy);
  layout->Frame.Right = TWFloatToFix32(f.right * ux);
  layout->Frame.Bottom = TWFloatToFix32(f.bottom * uy);
  // The next image's number, counting only pages that were sent whole.
  layout->DocumentNumber = static_cast<TW_UINT32>(imagesScanned_ + 1);
  layout->PageNumber = static_cast<TW_UINT32>(imagesScanned_ + 1);
  layout->FrameNumber = 1;
  return rc;
}

// ---------------------------------------------------------------------------
// Enabling, the dialog and notifications
// ---------------------------------------------------------------------------
std::vector<qx::ModelessDialog::Field> SaneSource::DialogFields() const {
  using Field = qx::ModelessDialog::Field;
  std::vector<Field> out;
  for (const qx::sane::Option& o : device_->Options()) {
    // Inactive options are offered too: another setting may bring them in
    // (three-pass needs colour).
    if (o.type == SANE_TYPE_GROUP || o.type == SANE_TYPE_BUTTON || !SANE_OPTION_IS_SETTABLE(o.cap) ||
        qx::sane::IsModelOption(o.name) || o.name.empty())
      continue;
    Field f;
    f.name = o.name;
    f.title = o.title;
    if (o.type == SANE_TYPE_STRING) {
      f.kind = o.constraint == qx::sane::Option::Constraint::StringList ? Field::Kind::Choice : Field::Kind::Text;
      f.choices = o.strings;
      // A string option's value is read without checking the status.
      device_->Get(o, f.value);
    } else {
      // Only single-word options become fields; arrays stay as the device has them.
      if (o.size != static_cast<SANE_Int>(sizeof(SANE_Word))) continue;  // arrays stay as they are
      double v = 0;
      // A failed read skips an active option only; an inactive one is still offered, with value 0.
      if (device_->Get(o, v) != SANE_STATUS_GOOD && o.Active()) continue;
      if (o.type == SANE_TYPE_BOOL) {
        f.kind = Field::Kind::Bool;
        f.value = v != 0 ? "yes" : "no";
      } else if (o.constraint == qx::sane::Option::Constraint::WordList) {
        f.kind = Field::Kind::Choice;
        // The choices are formatted the same way as the value, so the current value matches one of
        // them.
        for (double w : o.words) f.choices.push_back(NumberText(w));
        f.value = NumberText(v);
      } else {
        f.kind = Field::Kind::Number;
        f.value = NumberText(v);
        // Without a range, min and max stay equal and SetField does not bound the number.
        if (o.constraint == qx::sane::Option::Constraint::Range) {
          f.min = o.min;
          f.max = o.max;
        }
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

void SaneSource::ApplyDialogFields() {
  // In the order the user changed them; an option may become settable only
  // once another one is set (three-pass needs colour), so they go in twice.
  for (int round = 0; round < 2; ++round) {
    // Only options the user changed are written; all others keep the device's values.
    for (const std::string& name : changed_) {
      auto f = std::find_if(fields_.begin(), fields_.end(), [&](const auto& x) { return x.name == name; });
      const qx::sane::Option* o = device_->Find(name);
      // A name is skipped when its field is gone, the device no longer knows the option, or the
      // option cannot be set now. The second round picks up options that the first round made
      // settable.
      if (f == fields_.end() || !o || !o->Settable()) continue;
      if (o->type == SANE_TYPE_STRING) {
        device_->Set(*o, f->value);
      } else if (o->type == SANE_TYPE_BOOL) {
        device_->Set(*o, f->value == "yes" ? 1.0 : 0.0);
      } else {
        // The text has no end check here; SetField already accepted it as a whole number.
        device_->Set(*o, std::strtod(f->value.c_str(), nullptr));
      }
    }
  }
}

// The dialog's values become the source's.
std::shared_ptr<SourceDialog> SaneSource::MakeDialog(const std::string& caption) {
  // The dialog works on a copy of fields_; edits reach the source only through TakeDialogFields.
  return std::make_shared<SaneSourceDialog>(caption, settingsOnly_, onPress_, fields_);
}

void SaneSource::TakeDialogFields() {
  // The dialog is always the one MakeDialog made.
  const auto* dialog = static_cast<const SaneSourceDialog*>(dialog_.get());
  // With no dialog open there is nothing to take.
  if (!dialog) return;
  // Every value is taken, but the names are merged into changed_, so edits from earlier dialogs
  // still apply.
  fields_ = dialog->Fields();
  for (const std::string& name : dialog->Changed()) {
    changed_.erase(std::remove(changed_.begin(), changed_.end(), name), changed_.end());
    changed_.push_back(name);
  }
}

// ---------------------------------------------------------------------------
// Batches
// ---------------------------------------------------------------------------
bool SaneSource::FeederActive() const {
  // With neither a feeder nor a duplex source, scanning always uses the flatbed.
  if (!hasFeeder_ && !hasDuplex_) return false;
  return caps_.Current(CAP_FEEDERENABLED, 1) != 0;
}

SANE_Status SaneSource::ApplySettings() {
  using qx::sane::SourceKind;
  const bool feeder = FeederActive();
  // Duplex applies only while the feeder is in use.
  const bool duplex = feeder && hasDuplex_ && caps_.Current(CAP_DUPLEXENABLED, 0) != 0;
  SANE_Status st = device_->SetSource(duplex ? SourceKind::Duplex : feeder ? SourceKind::Feeder : SourceKind::Flatbed);
  // UNSUPPORTED is tolerated because a device may have no source option.
  if (st != SANE_STATUS_GOOD && st != SANE_STATUS_UNSUPPORTED) return st;

  const auto pt = static_cast<TW_UINT16>(caps_.Current(ICAP_PIXELTYPE, TWPT_RGB));
  const int bits = static_cast<int>(caps_.Current(ICAP_BITDEPTH, 24));
  const PixelKind kind = pt == TWPT_BW ? PixelKind::Lineart : pt == TWPT_GRAY ? PixelKind::Grey : PixelKind::Colour;
  // Colour is set per sample, so 48 bits becomes 16; a failure here stops the batch.
  st = device_->SetPixels(kind, kind == PixelKind::Colour ? bits / 3 : bits);
  if (st != SANE_STATUS_GOOD) return st;

  // Always written, whatever the device says it holds.
  const double dpi = caps_.Current(ICAP_XRESOLUTION, 300);
  st = device_->SetResolution(dpi);
  if (st != SANE_STATUS_GOOD && st != SANE_STATUS_UNSUPPORTED) return st;

  // The frame is passed in millimetres, together with the dpi, for devices whose area is measured
  // in pixels.
  st = device_->SetAreaMm(frame_.left * 25.4, frame_.top * 25.4, frame_.right * 25.4, frame_.bottom * 25.4, dpi);
  if (st != SANE_STATUS_GOOD && st != SANE_STATUS_UNSUPPORTED) return st;

  const ScanModel m = device_->Model();
  // The adjustments are written without checking the status. When a capability is missing, the
  // defaults are 0, 0 and 128.
  if (m.brightness) device_->Set(*m.brightness, ToDevice(*m.brightness, caps_.Current(ICAP_BRIGHTNESS, 0), -1000, 1000));
  if (m.contrast) device_->Set(*m.contrast, ToDevice(*m.contrast, caps_.Current(ICAP_CONTRAST, 0), -1000, 1000));
  if (m.threshold) device_->Set(*m.threshold, ToDevice(*m.threshold, caps_.Current(ICAP_THRESHOLD, 128), 0, 255));
  // The dialog's options come last, so they see the source, mode and resolution already set.
  ApplyDialogFields();
  // dpi_ is what the device actually holds; image info, the DIB and the file use it.
  dpi_ = device_->Resolution();
  return SANE_STATUS_GOOD;
}

bool SaneSource::StartBatch() {
  DropBatch();
  if (SANE_Status st = ApplySettings(); st != SANE_STATUS_GOOD) {
    FailWith(st);
    return false;
  }
  // A count of -1 means INT_MAX on a feeder (until the documents run out) and one page on a
  // flatbed; a count of 3 means 3.
  const double count = caps_.Current(CAP_XFERCOUNT, -1);
  if (FeederActive())
    batchRemaining_ = count < 0 ? INT_MAX : static_cast<int>(count);
  else
    batchRemaining_ = count < 0 ? 1 : static_cast<int>(count);
  batchActive_ = true;
  // The first page starts here, so an empty feeder or a jam fails the enable rather than the first
  // transfer.
  const SANE_Status st = StartPage();
  if (st != SANE_STATUS_GOOD) {
    FailWith(st);
    // cc_ is already set by FailWith; StartAndAnnounce then asks the application to close the
    // source.
    DropBatch();
    return false;
  }
  return true;
}

SANE_Status SaneSource::StartPage() {
  imageDone_ = false;
  nextRow_ = 0;
  wholePage_ = false;
  page_ = qx::sane::Page{};
  rowFill_ = 0;
  const SANE_Status st = device_->Start(params_);
  pageStarted_ = st == SANE_STATUS_GOOD;
  // One device line, at least one byte long, to collect partial rows.
  if (pageStarted_) rowBuf_.assign(static_cast<size_t>(std::max(1, params_.bytes_per_line)), 0);
  return st;
}

int SaneSource::PendingCount() const {
  if (!batchActive_ || batchRemaining_ <= 0) return 0;
  // A held fault counts as one pending image, so the application attempts a transfer and receives
  // the error.
  if (heldCondition_ != 0) return 1;
  if (!pageStarted_) return 0;
  // A feeder's count is not known until the backend runs out of documents.
  if (FeederActive() && batchRemaining_ == INT_MAX) return -1;
  // Capped at the largest value a signed 16-bit count can hold.
  return std::min(batchRemaining_, 0x7FFF);
}

void SaneSource::EndImage() {
  if (!batchActive_) return;
  // Read first, because StartPage clears imageDone_.
  const bool complete = imageDone_;
  // The existing comment covers why the batch ends here.
  if (heldCondition_ != 0) {
    // The failed start was reported; the batch ends with it.
    DropBatch();
    return;
  }
  // An unlimited batch is not counted down; it ends when the device runs out of documents.
  if (batchRemaining_ != INT_MAX) --batchRemaining_;
  // Only a page sent whole advances the page numbers reported by ImageLayout.
  if (pageStarted_ && complete) ++imagesScanned_;
  pageStarted_ = false;
  page_ = qx::sane::Page{};
  if (!complete || batchRemaining_ <= 0) {
    // A page the application left unfinished, or the last one it wants:
    // the device stops.
    DropBatch();
    return;
  }
  const SANE_Status st = StartPage();
  if (st == SANE_STATUS_GOOD) return;
  // An empty feeder ends the batch normally.
  if (st == SANE_STATUS_NO_DOCS) {
    DropBatch();
    return;
  }
  // A jam or another fault before the next page: the next transfer reports it.
  heldCondition_ = qx::sane::Meaning(st).twainCondition;
  device_->Cancel();
}

void SaneSource::DropBatch() {
  // The device is cancelled only while a batch is active; all per-page state is cleared
  // regardless.
  if (batchActive_) device_->Cancel();
  batchActive_ = false;
  batchRemaining_ = 0;
  heldCondition_ = 0;
  pageStarted_ = false;
  imageDone_ = false;
  nextRow_ = 0;
  wholePage_ = false;
  page_ = qx::sane::Page{};
  rowFill_ = 0;
}

// ---------------------------------------------------------------------------
// Images
// ---------------------------------------------------------------------------
SaneSource::Geometry SaneSource::PageGeometry() const {
  Geometry g;
  const SANE_Parameters& p = params_;
  g.width = p.pixels_per_line;
  g.depth = p.depth;
  // Any frame other than grey counts as colour, including the separate frames of a three-pass
  // scan.
  const bool colour = p.format != SANE_FRAME_GRAY;
  g.samples = colour ? 3 : 1;
  g.pixelType = colour ? TWPT_RGB : p.depth == 1 ? TWPT_BW : TWPT_GRAY;
  // The height is the real height of a page read whole, the number of rows delivered once
  // streaming has ended, and otherwise the device's line count (which SANE gives as -1 when it is
  // unknown).
  if (wholePage_)
    g.height = page_.image.Height();
  else if (imageDone_)
    g.height = nextRow_;
  else
    g.height = p.lines;
  return g;
}

// Single-frame pages travel row by row as sane_read delivers them; a
// three-pass page is read whole first.
bool SaneSource::Streamable() const { return params_.format == SANE_FRAME_GRAY || params_.format == SANE_FRAME_RGB; }

size_t SaneSource::TwainRowBytes() const {
  const Geometry g = PageGeometry();
  // Rounded up to whole bytes: 2550 lineart pixels take 319 bytes, and 2550 RGB pixels at 8 bits
  // take 7650.
  return (static_cast<size_t>(std::max(0, g.width)) * g.depth * g.samples + 7) / 8;
}

TW_UINT16 SaneSource::ImageInfo(TW_IMAGEINFO* info, const qx::sim::TwainFaultSwitches&) {
  if (!info) return Fail(TWCC_BADVALUE);
  // A held fault is reported first; without a started page the triplet is out of sequence.
  if (heldCondition_ != 0 || !pageStarted_) return Fail(heldCondition_ ? heldCondition_ : TWCC_SEQERROR);
  const Geometry g = PageGeometry();
  std::memset(info, 0, sizeof *info);
  info->XResolution = TWFloatToFix32(dpi_);
  info->YResolution = TWFloatToFix32(dpi_);
  info->ImageWidth = g.width;
  info->ImageLength = g.height;
  info->SamplesPerPixel = static_cast<TW_INT16>(g.samples);
  for (int i = 0; i < g.samples; ++i) info->BitsPerSample[i] = static_cast<TW_INT16>(g.depth);
  info->BitsPerPixel = static_cast<TW_INT16>(g.depth * g.samples);
  info->Planar = TW_FALSE;
  info->PixelType = static_cast<TW_INT16>(g.pixelType);
  info->Compression = TWCP_NONE;
  return TWRC_SUCCESS;
}

bool SaneSource::MechanismNegotiated(TW_UINT16 mechanism, const qx::sim::TwainFaultSwitches&) {
  const CapState* s = caps_.Find(ICAP_XFERMECH);
  // Only the mechanism currently negotiated may run; any other fails as a sequence error.
  if (s && s->current == mechanism) return true;
  cc_ = TWCC_SEQERROR;
  return false;
}

TW_UINT16 SaneSource::SetupMemXfer(TW_SETUPMEMXFER* p) {
  if (!p) return Fail(TWCC_BADVALUE);
  TW_UINT32 row = 1;
  // The actual page gives the exact row size. Before a page starts, the size is estimated from the
  // frame: 8.5 inches at 300 dpi and 24 bits gives 7650 bytes.
  if (pageStarted_) {
    row = static_cast<TW_UINT32>(std::max<size_t>(1, TwainRowBytes()));
  } else {
    const double dpi = caps_.Current(ICAP_XRESOLUTION, 300);
    const double bits = caps_.Current(ICAP_BITDEPTH, 24);
    row = static_cast<TW_UINT32>(std::max(1.0, std::ceil((frame_.right - frame_.left) * dpi * bits / 8)));
  }
  const TW_UINT32 maxSize = std::max(kMaxBuffer, row);
  p->MinBufSize = row;
  p->MaxBufSize = maxSize;
  // Whole rows, about a megabyte: few calls, and a block the engine's
  // progress can follow.
  p->Preferred = std::clamp(kPreferredBuffer / row * row, row, maxSize);
  return TWRC_SUCCESS;
}

SANE_Status SaneSource::ReadWholePage() {
  if (wholePage_) return SANE_STATUS_GOOD;
  // Rows already streamed could not be delivered again from a whole read.
  if (nextRow_ > 0 || rowFill_ > 0) return SANE_STATUS_INVAL;  // streaming already began
  const SANE_Status st = device_->ReadPage(params_, page_);
  if (st != SANE_STATUS_GOOD) return st;
  wholePage_ = true;
  return SANE_STATUS_GOOD;
}

// A row of the whole page in TWAIN's layout: 1-bit with 1 for white,
// 8- or 16-bit grey, R, G, B samples.
void SaneSource::WritePageRow(int row, uint8_t* dst) const {
  // A missing line is written as zeros.
  const uint8_t* src = page_.image.ScanLine(row);
  const int w = page_.image.Width();
  const size_t n = TwainRowBytes();
  if (!src) {
    std::memset(dst, 0, n);
    return;
  }
  // The 24-bit image keeps B, G, R order; TWAIN wants R, G, B.
  if (page_.image.PixelFormat() == qx24RGB) {
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  } else {
    std::memcpy(dst, src, n);
  }
}

TW_UINT16 SaneSource::MemXfer(TW_IMAGEMEMXFER* xfer, const qx::sim::TwainFaultSwitches&) {
  if (!xfer) return Fail(TWCC_BADVALUE);
  if (heldCondition_ != 0) return Fail(heldCondition_);
  if (!pageStarted_ || imageDone_) return Fail(TWCC_SEQERROR);
  // A three-pass page is read whole before the first block.
  if (!Streamable()) {
    if (SANE_Status st = ReadWholePage(); st != SANE_STATUS_GOOD) {
      DropBatch();
      // A page that ended before any data is an operation error; other statuses map through
      // FailWith.
      return st == SANE_STATUS_EOF ? Fail(TWCC_OPERATIONERROR) : FailWith(st);
    }
  }
  const size_t bpr = TwainRowBytes();
  const TW_UINT32 length = xfer->Memory.Length;
  // The buffer must hold at least one whole row.
  if (!xfer->Memory.TheMem || bpr == 0 || length < bpr) return Fail(TWCC_BADVALUE);
  uint8_t* dst = nullptr;
  std::optional<qx::GlobalLockGuard> lock;
  // A handle is locked and its size checked against Length; a pointer is taken as it is.
  if (xfer->Memory.Flags & TWMF_HANDLE) {
    lock.emplace(static_cast<qx::HGLOBAL>(xfer->Memory.TheMem));
    if (!*lock || lock->size() < length) return Fail(TWCC_BADVALUE);
    dst = static_cast<uint8_t*>(lock->get());
  } else if (xfer->Memory.Flags & TWMF_POINTER) {
    dst = static_cast<uint8_t*>(xfer->Memory.TheMem);
  } else {
    return Fail(TWCC_BADVALUE);
  }

  const int firstRow = nextRow_;
  size_t rows = 0;
  // Whole rows only: a Length of 1048050 with 7650-byte rows gives 137.
  const size_t fit = length / bpr;
  bool end = false;
  if (wholePage_) {
    rows = std::min<size_t>(fit, static_cast<size_t>(page_.image.Height() - nextRow_));
    for (size_t r = 0; r < rows; ++r) WritePageRow(nextRow_ + static_cast<int>(r), dst + r * bpr);
    nextRow_ += static_cast<int>(rows);
    end = nextRow_ >= page_.image.Height();
  } else {
    // Straight from sane_read: whole rows only, the remainder of a row kept
    // for the next block. Rows without padding are read straight into the
    // application's buffer, as many as fit in one request: a request per
    // row costs a read (and, with a backend that feeds a pipe, a context
    // switch) per row.
    const size_t bpl = rowBuf_.size();
    // Lineart rows are inverted to give TWAIN's convention of 1 for white.
    const bool lineart = params_.depth == 1;
    // Direct reading needs the device line to match the TWAIN row exactly, with no padding.
    const bool direct = bpl == bpr;
    // Bytes of a partial row left from the previous block go to the front of this buffer, and
    // reading continues after them.
    if (direct && rowFill_ > 0) std::memcpy(dst, rowBuf_.data(), rowFill_);
    while (rows < fit && !end) {
      if (params_.lines >= 0 && nextRow_ >= params_.lines) {
        end = true;
        break;
      }
      uint8_t* out = dst + rows * bpr;
      if (direct) {
        size_t wanted = fit - rows;
        // A known line count also limits how much is requested.
        if (params_.lines >= 0) wanted = std::min(wanted, static_cast<size_t>(params_.lines - nextRow_));
        size_t n = 0;
        const SANE_Status st = device_->Read(out + rowFill_, wanted * bpl - rowFill_, n);
        if (st == SANE_STATUS_EOF) {
          end = true;
        } else if (st != SANE_STATUS_GOOD) {
          DropBatch();
          return FailWith(st);
        }
        rowFill_ += n;
        const size_t complete = rowFill_ / bpl;
        // Only complete rows are inverted; a partial row's bytes stay as the device sent them.
        if (lineart)
          for (size_t i = 0; i < complete * bpl; ++i) out[i] = static_cast<uint8_t>(~out[i]);
        rows += complete;
        nextRow_ += static_cast<int>(complete);
        // The partial row now sits at the next row's slot, where the next read continues.
        rowFill_ -= complete * bpl;
        // Part of a row when the data ended is dropped; otherwise it waits
        // in the application's buffer for the rest of its bytes.
        if (end && rowFill_ > 0) std::memcpy(rowBuf_.data(), dst + rows * bpr, rowFill_);
        continue;
      }
      // Padded lines are read whole into rowBuf_, and only bpr bytes of each line are copied.
      uint8_t* into = rowBuf_.data();
      while (rowFill_ < bpl) {
        size_t n = 0;
        const SANE_Status st = device_->Read(into + rowFill_, bpl - rowFill_, n);
        if (st == SANE_STATUS_EOF) {
          end = true;
          break;
        }
        if (st != SANE_STATUS_GOOD) {
          DropBatch();
          return FailWith(st);
        }
        rowFill_ += n;
      }
      if (rowFill_ < bpl) break;  // part of a row when the data ended: dropped
      std::memcpy(out, rowBuf_.data(), bpr);
      if (lineart)
        for (size_t i = 0; i < bpr; ++i) out[i] = static_cast<uint8_t>(~out[i]);
      rowFill_ = 0;
      ++rows;
      ++nextRow_;
    }
    // Reaching a known line count ends the page, even before the device reports EOF.
    if (params_.lines >= 0 && nextRow_ >= params_.lines) end = true;
    if (end && nextRow_ == 0) {
      // The device ended the page before its first row.
      DropBatch();
      return Fail(TWCC_OPERATIONERROR);
    }
  }

  xfer->Compression = TWCP_NONE;
  xfer->BytesPerRow = static_cast<TW_UINT32>(bpr);
  xfer->Columns = static_cast<TW_UINT32>(params_.pixels_per_line);
  xfer->Rows = static_cast<TW_UINT32>(rows);
  xfer->XOffset = 0;
  // YOffset is the first row of this block within the page.
  xfer->YOffset = static_cast<TW_UINT32>(firstRow);
  xfer->BytesWritten = static_cast<TW_UINT32>(rows * bpr);
  state_ = SourceState::Transferring;
  // The last block answers TWRC_XFERDONE, and imageDone_ lets EndImage count the page and start
  // the next.
  if (end) {
    imageDone_ = true;
    return TWRC_XFERDONE;
  }
  return TWRC_SUCCESS;
}

TW_UINT16 SaneSource::NativeXfer(TW_MEMREF data) {
  if (!data) return Fail(TWCC_BADVALUE);
  if (heldCondition_ != 0) return Fail(heldCondition_);
  if (!pageStarted_) return Fail(TWCC_SEQERROR);
  if (SANE_Status st = ReadWholePage(); st != SANE_STATUS_GOOD) {
    DropBatch();
    return st == SANE_STATUS_EOF ? Fail(TWCC_OPERATIONERROR) : FailWith(st);
  }
  // The DIB carries the device's resolution, rounded to whole dpi.
  const int dpi = static_cast<int>(std::lround(dpi_));
  const std::vector<uint8_t> dib = QXExportDIB(page_.image, dpi, dpi);
  return HandOverNative(dib, data);
}

TW_UINT16 SaneSource::FileXfer() {
  if (heldCondition_ != 0) return Fail(heldCondition_);
  if (!pageStarted_) return Fail(TWCC_SEQERROR);
  if (SANE_Status st = ReadWholePage(); st != SANE_STATUS_GOOD) {
    DropBatch();
    return st == SANE_STATUS_EOF ? Fail(TWCC_OPERATIONERROR) : FailWith(st);
  }
  // The format chosen through SetupFileXfer or ICAP_IMAGEFILEFORMAT.
  const TQXFileFormat format = FileFormatOf(fileFormat_);
  if (format == qxffUnknown) return Fail(TWCC_BADVALUE);
  TIOParams io;
  io.DpiX = io.DpiY = static_cast<int>(std::lround(dpi_));
  io.Width = io.OriginalWidth = page_.image.Width();
  io.Height = io.OriginalHeight = page_.image.Height();
  // A failed write sets TWCC_FILEWRITEERROR and leaves the page and the batch as they were.
  if (!QXSaveImageFile(fileName_, format, page_.image, io)) return Fail(TWCC_FILEWRITEERROR);
  imageDone_ = true;
  state_ = SourceState::Transferring;
  return TWRC_XFERDONE;
}

// ---------------------------------------------------------------------------
// The provider
// ---------------------------------------------------------------------------
namespace {

class SaneProvider final : public SourceProvider {
 public:
  // Discovery starts when the provider is built; each List reports what has been found by then.
  SaneProvider() { qx::sane::StartDiscovery(); }

  std::vector<SourceEntry> List() override {
    std::vector<SourceEntry> out;
    for (const qx::sane::DeviceInfo& d : qx::sane::Devices()) {
      SourceEntry e;
      e.productName = d.name;
      e.manufacturer = d.vendor;
      e.productFamily = d.type;
      e.versionInfo = d.saneName;
      // A SANE device serves one user at a time.
      e.maxConnections = 1;
      out.push_back(std::move(e));
    }
    return out;
  }

  std::unique_ptr<DataSource> Open(const SourceEntry& entry, const TW_IDENTITY& identity,
                                   const OpenContext& context) override {
    qx::sane::DeviceInfo info;
    // A name that is not among the discovered devices gives nullptr.
    if (!qx::sane::FindDevice(entry.productName, info)) return nullptr;
    std::unique_ptr<qx::sane::Device> device;
    const SANE_Status st = qx::sane::Device::Open(info, device);
    if (st != SANE_STATUS_GOOD) {
      // Held by another face or application: busy, not missing.
      throw SourceUnavailable(qx::sane::Meaning(st).twainCondition,
                              "SANE device " + info.saneName + ": " + qx::sane::Meaning(st).text);
    }
    // The source owns the opened device from here on.
    return std::make_unique<SaneSource>(identity, std::move(device), context.appWindow, context.appId, *context.ui,
                                        context.onPress);
  }
};

}  // namespace

std::unique_ptr<SourceProvider> MakeSaneProvider() { return std::make_unique<SaneProvider>(); }

}  // namespace qx::twaindsm
