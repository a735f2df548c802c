// The common scan settings of TQXAcquireParams and how each one is routed to
// the API of the selected source.
//
// TWAIN: the value lives in the TWAIN parameters (the capability cache and
// the requested values) and reaches the source when the engine opens it for
// the next acquisition. Every TWAIN read and write goes through an accessor
// that fills the cache from the selected source first when it is not valid:
// a value written into a cache that is filled afterwards would be lost.
// WIA: the value is read from or written to the device or to the item the
// WIA object uses when none is named, at once.
// DCIM and qxaNone: fixed neutral values; writes are ignored.
#include <cmath>
#include <limits>

#include "acquire/acquireparams.h"
#include "protocol/wia.h"
#include "twain/twainparams.h"
#include "wia/wia.h"

namespace {

// TWAIN pixel types.
constexpr int32_t kTwainBW = 0;
// Each TWAIN pixel type constant is compared against the current value of the TWAIN pixel-type
// list and used as its index in the setters and support checks; the switch in PixelType maps each
// of them to a qxap value.
constexpr int32_t kTwainGray = 1;
constexpr int32_t kTwainRGB = 2;

// Truncation toward zero into 32 bits; values beyond the range (and NaN)
// give 0 rather than undefined behaviour.
int32_t Trunc32(double v) {
  // NaN and the infinities are caught before std::trunc, because converting them to an integer
  // type would be undefined behaviour.
  if (!std::isfinite(v)) return 0;
  // Truncation, not rounding, so -3.7 gives -3 and 299.9 gives 299.
  const double t = std::trunc(v);
  // The check runs on the truncated double, so 2147483647.5 truncates to 2147483647 and passes,
  // while 2147483648.0 fails and gives 0, as does -2147483649.0.
  if (t < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      t > static_cast<double>(std::numeric_limits<int32_t>::max()))
    return 0;
  // Only reached with a whole number inside the int32_t range, so this cast is always defined.
  return static_cast<int32_t>(t);
}

// Every setting read from WIA goes through these two, so a variant holding 12.9 reads as 12.9 here
// and as 12 through VarToInt.
double VarToDouble(const qx::Variant& v) { return v.AsDouble(); }
int32_t VarToInt(const qx::Variant& v) { return Trunc32(v.AsDouble()); }

}  // namespace

// Every accessor below switches on this rather than on SelectedSourceApi, so a selected API whose
// parameter object does not exist yet falls into the accessors' default branch with its neutral
// values. The WIA test looks at fWiaParams directly and does not create it, so settings take the
// WIA route only once the WIA object has been created elsewhere.
TQXAcquireApi TQXAcquireParams::SettingsApi() {
  const TQXAcquireApi api = SelectedSourceApi();
  if (api == qxaTwain && !fTwainParams) return qxaNone;
  if (api == qxaWIA && !fWiaParams) return qxaNone;
  return api;
}

// EnsureWiaParams runs on every call. The WIA branches below reach this only after SettingsApi has
// seen a non-null fWiaParams, so the pointer they dereference is set.
TQXWia* TQXAcquireParams::Wia() {
  EnsureWiaParams();
  return fWiaParams;
}

// Decides whether TWAIN bit depths count bits per channel or per pixel, judged only by the last
// depth the source offers. With {8, 24} the last is 24, so depths are per pixel and full colour
// means 24. With {1, 8, 16}, or an empty list, they are per channel. Other APIs always count per
// channel.
bool TQXAcquireParams::BitDepthIsPerChannel() {
  if (SettingsApi() != qxaTwain) return true;
  TQXIntegerList& depths = fTwainParams->BitDepth();
  if (depths.Count() == 0) return true;
  const int32_t last = depths.Item(depths.Count() - 1);
  return last != 24 && last != 48;
}

// All bits of Mask must be set. A property value of 5 with Mask 4 gives true; with Mask 6 it gives
// false.
bool TQXAcquireParams::WiaDeviceFlag(uint32_t PropId, int32_t Mask) {
  const int32_t v = VarToInt(Wia()->GetDeviceProperty(PropId));
  return (v & Mask) == Mask;
}

// Read-modify-write of the whole flag word, so bits other than Mask (and FLATBED for the feeder)
// keep their values on the device.
void TQXAcquireParams::SetWiaDeviceFlag(uint32_t PropId, int32_t Mask, bool On) {
  TQXWia* wia = Wia();
  int32_t v = VarToInt(wia->GetDeviceProperty(PropId));
  // Feeder and flatbed exclude each other.
  if (On) {
    v |= Mask;
    // Switching the feeder on clears FLATBED and switching it off sets FLATBED. Other masks, such
    // as DUPLEX, touch only their own bits.
    if (Mask == FEEDER) v &= ~FLATBED;
  } else {
    v &= ~Mask;
    if (Mask == FEEDER) v |= FLATBED;
  }
  wia->SetDeviceProperty(PropId, v);
}

// ---- Dialog ----------------------------------------------------------------

bool TQXAcquireParams::VisibleDialog() {
  // For WIA the dialog flag is only a member of this object and is never read from or written to
  // the device.
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->VisibleDialog();
    case qxaWIA: return fWIAVisibleDialog;
    default: return false;
  }
}

void TQXAcquireParams::SetVisibleDialog(bool v) {
  switch (SettingsApi()) {
    case qxaTwain: fTwainParams->SetVisibleDialog(v); break;
    case qxaWIA: fWIAVisibleDialog = v; break;
    default: break;
  }
}

// ---- Values of one double list or one item property -------------------------

#define QX_DOUBLE_SETTING(Name, WiaProp)                                   \
  double TQXAcquireParams::Name() {                                        \
    switch (SettingsApi()) {                                               \
      case qxaTwain: return fTwainParams->Name().CurrentValue();           \
      case qxaWIA: return VarToDouble(Wia()->GetItemProperty(WiaProp));    \
      default: return 0;                                                   \
    }                                                                      \
  }                                                                        \
  void TQXAcquireParams::Set##Name(double v) {                             \
    switch (SettingsApi()) {                                               \
      case qxaTwain: fTwainParams->Name().SetCurrentValue(v); break;       \
      case qxaWIA: Wia()->SetItemProperty(WiaProp, Trunc32(v)); break;     \
      default: break;                                                      \
    }                                                                      \
  }

// Each expansion gives a getter and a setter. TWAIN keeps the double in the list's current value.
// WIA reads the item property as a double but writes it truncated, so a resolution of 300.7 is
// stored as 300 and reads back as 300. Other APIs read 0 and ignore writes.
QX_DOUBLE_SETTING(XResolution, WIA_IPS_XRES)
QX_DOUBLE_SETTING(YResolution, WIA_IPS_YRES)
QX_DOUBLE_SETTING(Contrast, WIA_IPS_CONTRAST)
QX_DOUBLE_SETTING(Brightness, WIA_IPS_BRIGHTNESS)
QX_DOUBLE_SETTING(Threshold, WIA_IPS_THRESHOLD)

#undef QX_DOUBLE_SETTING

int32_t TQXAcquireParams::BitDepth() {
  // Other APIs report 8 bits so that callers see a plain depth rather than 0.
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->BitDepth().CurrentValue();
    case qxaWIA: return VarToInt(Wia()->GetItemProperty(WIA_IPA_DEPTH));
    default: return 8;
  }
}

void TQXAcquireParams::SetBitDepth(int32_t v) {
  switch (SettingsApi()) {
    case qxaTwain: fTwainParams->BitDepth().SetCurrentValue(v); break;
    case qxaWIA: Wia()->SetItemProperty(WIA_IPA_DEPTH, v); break;
    default: break;
  }
}

// ---- Pixel type --------------------------------------------------------------

TQXAcquirePixelType TQXAcquireParams::PixelType() {
  // TWAIN reports pixel type and depth separately, and both are needed to name one qxap value.
  switch (SettingsApi()) {
    case qxaTwain: {
      const int32_t pt = fTwainParams->PixelType().CurrentValue();
      const int32_t bd = fTwainParams->BitDepth().CurrentValue();
      const bool perChannel = BitDepthIsPerChannel();
      switch (pt) {
        case kTwainBW: return qxapMonochrome;
        case kTwainGray:
          if (bd == 8) return qxap8BitGrayScale;
          if (bd == 16) return qxap16BitGrayScale;
          return qxapOther;
        case kTwainRGB:
          // Example: RGB with the depth list {8, 24} counts per pixel, so a current depth of 24
          // gives qxapFullColor and a current depth of 8 gives qxapOther.
          if ((perChannel && bd == 8) || (!perChannel && bd == 24)) return qxapFullColor;
          if ((perChannel && bd == 16) || (!perChannel && bd == 48)) return qxapFullColor16;
          return qxapOther;
        default: return qxapOther;
      }
    }
    case qxaWIA: {
      TQXWia* wia = Wia();
      const int32_t b = VarToInt(wia->GetItemProperty(WIA_IPA_BITS_PER_CHANNEL));
      const int32_t c = VarToInt(wia->GetItemProperty(WIA_IPA_CHANNELS_PER_PIXEL));
      // WIA is matched on channels and bits per channel together; any other pair, such as 3
      // channels of 1 bit, gives qxapOther.
      if (c == 1 && b == 1) return qxapMonochrome;
      if (c == 1 && b == 8) return qxap8BitGrayScale;
      if (c == 1 && b == 16) return qxap16BitGrayScale;
      if (c == 3 && b == 8) return qxapFullColor;
      if (c == 3 && b == 16) return qxapFullColor16;
      return qxapOther;
    }
    // DCIM and qxaNone report full colour, while IsPixelTypeSupported reports only qxapOther as
    // supported for them.
    default: return qxapFullColor;
  }
}

void TQXAcquireParams::SetPixelType(TQXAcquirePixelType v) {
  switch (SettingsApi()) {
    case qxaTwain: {
      // Monochrome leaves bd at 0, so the current TWAIN depth is not changed for it.
      int32_t pt = 0, bd = 0;  // bd 0: the bit depth stays
      const bool perChannel = BitDepthIsPerChannel();
      switch (v) {
        case qxapMonochrome: pt = kTwainBW; break;
        case qxap8BitGrayScale: pt = kTwainGray; bd = 8; break;
        case qxap16BitGrayScale: pt = kTwainGray; bd = 16; break;
        case qxapFullColor: pt = kTwainRGB; bd = perChannel ? 8 : 24; break;
        case qxapFullColor16: pt = kTwainRGB; bd = perChannel ? 16 : 48; break;
        // qxapOther and unknown values change nothing, not even the pixel type.
        default: return;
      }
      fTwainParams->PixelType().SetCurrentValue(pt);
      // A depth the source does not offer is not asked for.
      TQXIntegerList& depths = fTwainParams->BitDepth();
      // The pixel type is written even when the depth is refused. Asking for qxapFullColor16 from
      // a per-channel list {8} sets RGB and keeps the old depth.
      if (bd != 0 && depths.IndexOf(bd) >= 0) depths.SetCurrentValue(bd);
      break;
    }
    case qxaWIA: {
      int32_t b, c, intent;
      switch (v) {
        // Monochrome is sent to WIA as 1 bit per channel, 1 channel and the grayscale intent.
        case qxapMonochrome: b = 1; c = 1; intent = WIA_INTENT_IMAGE_TYPE_GRAYSCALE; break;
        case qxap8BitGrayScale: b = 8; c = 1; intent = WIA_INTENT_IMAGE_TYPE_GRAYSCALE; break;
        case qxap16BitGrayScale: b = 16; c = 1; intent = WIA_INTENT_IMAGE_TYPE_GRAYSCALE; break;
        case qxapFullColor: b = 8; c = 3; intent = WIA_INTENT_IMAGE_TYPE_COLOR; break;
        case qxapFullColor16: b = 16; c = 3; intent = WIA_INTENT_IMAGE_TYPE_COLOR; break;
        default: return;
      }
      TQXWia* wia = Wia();
      // The three properties are written one after another, each reaching the item at once; no
      // step is undone when a later one fails.
      wia->SetItemProperty(WIA_IPA_BITS_PER_CHANNEL, b);
      wia->SetItemProperty(WIA_IPA_CHANNELS_PER_PIXEL, c);
      wia->SetItemProperty(WIA_IPS_CUR_INTENT, intent);
      break;
    }
    default: break;
  }
}

// The TWAIN checks look only at the lists the source offers, not at current values. 8-bit
// grayscale and full colour test only the pixel type, while the 16-bit kinds also need the
// matching depth in the list.
bool TQXAcquireParams::IsPixelTypeSupported(TQXAcquirePixelType v) {
  switch (SettingsApi()) {
    case qxaTwain: {
      TQXIntegerList& types = fTwainParams->PixelType();
      TQXIntegerList& depths = fTwainParams->BitDepth();
      switch (v) {
        case qxapMonochrome: return types.IndexOf(kTwainBW) >= 0;
        case qxap8BitGrayScale: return types.IndexOf(kTwainGray) >= 0;
        case qxap16BitGrayScale: return types.IndexOf(kTwainGray) >= 0 && depths.IndexOf(16) >= 0;
        case qxapFullColor: return types.IndexOf(kTwainRGB) >= 0;
        case qxapFullColor16:
          return types.IndexOf(kTwainRGB) >= 0 &&
                 depths.IndexOf(BitDepthIsPerChannel() ? 16 : 48) >= 0;
        default: return true;
      }
    }
    // WIA reports every type as supported without asking the device.
    case qxaWIA: return true;
    default: return v == qxapOther;
  }
}

// ---- Orientation and rotation ------------------------------------------------

TQXAcquireOrientation TQXAcquireParams::Orientation() {
  switch (SettingsApi()) {
    case qxaTwain:
      // TWAIN codes that appear in no case read as portrait, and so does the WIA case below.
      switch (fTwainParams->Orientation().CurrentValue()) {
        case 3: return qxaoLandscape;
        case 1: return qxaoRotate90;
        case 2: return qxaoRotate180;
        default: return qxaoPortrait;
      }
    case qxaWIA:
      switch (VarToInt(Wia()->GetItemProperty(WIA_IPS_ORIENTATION))) {
        case 1: return qxaoLandscape;
        case 3: return qxaoRotate90;
        case 2: return qxaoRotate180;
        default: return qxaoPortrait;
      }
    default: return qxaoPortrait;
  }
}

void TQXAcquireParams::SetOrientation(TQXAcquireOrientation v) {
  // Both tables are indexed by the enum value; the guard below keeps that index within their four
  // entries.
  static constexpr int32_t kTwain[] = {0, 3, 1, 2};  // by TQXAcquireOrientation
  static constexpr int32_t kWia[] = {0, 1, 3, 2};
  if (v > qxaoRotate180) return;
  switch (SettingsApi()) {
    case qxaTwain: fTwainParams->Orientation().SetCurrentValue(kTwain[v]); break;
    case qxaWIA: Wia()->SetItemProperty(WIA_IPS_ORIENTATION, kWia[v]); break;
    default: break;
  }
}

TQXAcquireRotation TQXAcquireParams::Rotation() {
  switch (SettingsApi()) {
    case qxaTwain:
      // The TWAIN rotation is truncated to whole degrees and accepted in either sign, so -90 reads
      // as qxar270CW and 45 reads as qxarNone.
      switch (Trunc32(fTwainParams->Rotation().CurrentValue())) {
        case 90:
        case -270: return qxar90CW;
        case 180:
        case -180: return qxar180CW;
        case 270:
        case -90: return qxar270CW;
        default: return qxarNone;
      }
    case qxaWIA:
      // WIA codes appear here in the opposite order to the TWAIN degrees: code 1 gives qxar270CW
      // and code 3 gives qxar90CW.
      switch (VarToInt(Wia()->GetItemProperty(WIA_IPS_ROTATION))) {
        case 3: return qxar90CW;
        case 2: return qxar180CW;
        case 1: return qxar270CW;
        default: return qxarNone;
      }
    default: return qxarNone;
  }
}

void TQXAcquireParams::SetRotation(TQXAcquireRotation v) {
  // Writes always use the positive clockwise angle, one of the values the read switch accepts.
  static constexpr double kTwain[] = {0, 90, 180, 270};  // by TQXAcquireRotation
  static constexpr int32_t kWia[] = {0, 3, 2, 1};
  if (v > qxar270CW) return;
  switch (SettingsApi()) {
    case qxaTwain: fTwainParams->Rotation().SetCurrentValue(kTwain[v]); break;
    case qxaWIA: Wia()->SetItemProperty(WIA_IPS_ROTATION, kWia[v]); break;
    default: break;
  }
}

// ---- Feeder and duplex -------------------------------------------------------

bool TQXAcquireParams::FeederEnabled() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->FeederEnabled();
    case qxaWIA: return WiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER);
    default: return false;
  }
}

void TQXAcquireParams::SetFeederEnabled(bool v) {
  switch (SettingsApi()) {
    case qxaTwain:
      fTwainParams->FeederEnabled();  // fills the cache first
      fTwainParams->SetFeederEnabled(v);
      break;
    case qxaWIA: SetWiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, FEEDER, v); break;
    default: break;
  }
}

bool TQXAcquireParams::AutoFeed() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->AutoFeed();
    case qxaWIA: return WiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, AUTO_ADVANCE);
    default: return false;
  }
}

void TQXAcquireParams::SetAutoFeed(bool v) {
  switch (SettingsApi()) {
    case qxaTwain:
      // As in SetFeederEnabled, the read fills the TWAIN cache before the write; DuplexEnabled and
      // AcquireFrameEnabled are read before their setters for the same reason.
      fTwainParams->AutoFeed();
      fTwainParams->SetAutoFeed(v);
      break;
    case qxaWIA: SetWiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, AUTO_ADVANCE, v); break;
    default: break;
  }
}

bool TQXAcquireParams::DuplexEnabled() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->DuplexEnabled();
    case qxaWIA: return WiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, DUPLEX);
    default: return false;
  }
}

void TQXAcquireParams::SetDuplexEnabled(bool v) {
  // The requested duplex state is kept here for every API, including DCIM and qxaNone, before the
  // routing.
  fDuplex = v;
  switch (SettingsApi()) {
    case qxaTwain:
      fTwainParams->DuplexEnabled();
      fTwainParams->SetDuplexEnabled(v);
      break;
    case qxaWIA: SetWiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_SELECT, DUPLEX, v); break;
    default: break;
  }
}

bool TQXAcquireParams::FeederLoaded() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->FeederLoaded();
    // Readiness is read from the status property, not from the capabilities property that
    // PaperDetectable and DuplexSupported use.
    case qxaWIA: return WiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_STATUS, FEED_READY);
    default: return false;
  }
}

bool TQXAcquireParams::PaperDetectable() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->PaperDetectable();
    case qxaWIA: return WiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, DETECT_FEED);
    default: return false;
  }
}

bool TQXAcquireParams::DuplexSupported() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->DuplexSupported();
    case qxaWIA: return WiaDeviceFlag(WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES, DETECT_DUP_AVAIL);
    default: return false;
  }
}

// ---- Physical size -----------------------------------------------------------

double TQXAcquireParams::PhysicalWidth() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->PhysicalWidth();
    // The WIA bed size property is in thousandths of an inch, so dividing by 1000 gives inches,
    // which PhysicalWidthPixels multiplies by the resolution.
    case qxaWIA: return VarToDouble(Wia()->GetDeviceProperty(WIA_DPS_HORIZONTAL_BED_SIZE)) / 1000.0;
    default: return 0;
  }
}

double TQXAcquireParams::PhysicalHeight() {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->PhysicalHeight();
    case qxaWIA: return VarToDouble(Wia()->GetDeviceProperty(WIA_DPS_VERTICAL_BED_SIZE)) / 1000.0;
    default: return 0;
  }
}

int32_t TQXAcquireParams::PhysicalWidthPixels() {
  const TQXAcquireApi api = SettingsApi();
  if (api != qxaTwain && api != qxaWIA) return 0;
  // Example: 300 dpi times an 8.5 inch bed gives 2550 pixels.
  return Trunc32(XResolution() * PhysicalWidth());
}

int32_t TQXAcquireParams::PhysicalHeightPixels() {
  const TQXAcquireApi api = SettingsApi();
  if (api != qxaTwain && api != qxaWIA) return 0;
  return Trunc32(YResolution() * PhysicalHeight());
}

// ---- Acquire frame -----------------------------------------------------------

bool TQXAcquireParams::AcquireFrameEnabled() {
  // WIA always acquires its frame; so do the APIs without a frame.
  return SettingsApi() == qxaTwain ? fTwainParams->AcquireFrameEnabled() : true;
}

// Writes are ignored for every API except TWAIN, so the WIA frame stays enabled.
void TQXAcquireParams::SetAcquireFrameEnabled(bool v) {
  if (SettingsApi() != qxaTwain) return;
  fTwainParams->AcquireFrameEnabled();
  fTwainParams->SetAcquireFrameEnabled(v);
}

double TQXAcquireParams::GetAcquireFrame(int Index) {
  switch (SettingsApi()) {
    case qxaTwain: return fTwainParams->GetAcquireFrame(Index);
    case qxaWIA: {
      // Position and extent in pixels on the item; right and bottom are
      // margins from the edges of the bed.
      TQXWia* wia = Wia();
      // Indexes 1 and 3 take the vertical properties and the Y resolution; 0 and 2 take the
      // horizontal ones.
      const bool vertical = Index == 1 || Index == 3;
      const double res = vertical ? YResolution() : XResolution();
      // A zero resolution gives 0 instead of a division by zero.
      if (res == 0) return 0;
      const double pos = VarToDouble(wia->GetItemProperty(vertical ? WIA_IPS_YPOS : WIA_IPS_XPOS));
      // Example: XPOS 150 at 300 dpi gives a left edge of 0.5 inch.
      if (Index == 0 || Index == 1) return pos / res;
      // Indexes outside 0 to 3 give 0.
      if (Index != 2 && Index != 3) return 0;
      const double extent =
          VarToDouble(wia->GetItemProperty(vertical ? WIA_IPS_YEXTENT : WIA_IPS_XEXTENT));
      const double bed = vertical ? PhysicalHeightPixels() : PhysicalWidthPixels();
      // Example: bed 2550, XPOS 150, XEXTENT 2100 at 300 dpi gives (2550 - 2250) / 300, a right
      // margin of 1.0 inch.
      return (bed - (pos + extent)) / res;
    }
    default: return 0;
  }
}

void TQXAcquireParams::SetAcquireFrame(int Index, double v) {
  switch (SettingsApi()) {
    case qxaTwain:
      fTwainParams->GetAcquireFrame(Index);  // fills the cache first
      fTwainParams->SetAcquireFrame(Index, v);
      break;
    // For WIA, indexes outside 0 to 3 write nothing.
    case qxaWIA: {
      TQXWia* wia = Wia();
      const bool vertical = Index == 1 || Index == 3;
      const double res = vertical ? YResolution() : XResolution();
      const uint32_t posId = vertical ? WIA_IPS_YPOS : WIA_IPS_XPOS;
      if (Index == 0 || Index == 1) {
        // Example: 0.5 inch at 300 dpi writes a position of 150.
        wia->SetItemProperty(posId, Trunc32(res * v));
      } else if (Index == 2 || Index == 3) {
        // The extent runs from the position on the item to the margin.
        const double bed = vertical ? PhysicalHeightPixels() : PhysicalWidthPixels();
        const double pos = VarToDouble(wia->GetItemProperty(posId));
        // The extent is computed from the position now on the item, so left and top must be set
        // before right and bottom. Setting the position afterwards moves the margin. Example: bed
        // 2550, position 150 and a 1.0 inch margin at 300 dpi write an extent of 2100.
        wia->SetItemProperty(vertical ? WIA_IPS_YEXTENT : WIA_IPS_XEXTENT,
                             Trunc32(bed - pos - res * v));
      }
      break;
    }
    default: break;
  }
}
