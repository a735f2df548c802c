// TQXAcquireParams: the device-independent face of image acquisition. One
// instance belongs to each IO object; it refers to (never owns) the IO
// object's TWAIN, WIA and DCIM objects, knows which API the selected source
// belongs to, and enumerates, names, finds and selects sources across APIs.
#pragma once
#include <atomic>
#include <functional>
#include <string>

#include "acqbase/acquireowner.h"
#include "acqbase/acquiretypes.h"
#include "acquire/stringlist.h"
#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "platform/component.h"
#include "platform/types.h"
#include "platform/variant.h"

class TQXTwainParams;
class TQXWia;
class TQXDcimAcquire;
class TQXAcquireParams;

// ---- Raw device strings ----------------------------------------------------
// The text form of a source: Name "||" Location "||" API code "||" device
// code, e.g. "Flatbed 2 Scan||1||TWN||SCN"; the empty record gives
// "||-1||---||---". API codes: TWN, WIA, DCM, "---"; device codes: SCN, CAM,
// DRV, DEV, "---".

std::string RawDeviceStr(const TQXAcquireSource& Rec);
// Parses a raw device string. The tail is read by position; the location is
// what follows the last "||" before it, so a name may itself hold "||" or
// end in '|'. The empty string and a string whose API code is unknown give
// the empty record. A head without "||" or a location that is not a 32-bit
// integer raises EQXException("Invalid Raw Device String").
TQXAcquireSource ParseRawDeviceStr(const std::string& s);
// Shape test: at least 12 characters, with "||" 5 and 10 characters before
// the end.
bool IsRawDeviceStr(const std::string& s);
// The code of an API or a device type as it appears in a raw device string.
std::string AcquireApiCode(TQXAcquireApi Api);
std::string AcquireDeviceCode(TQXAcquireDeviceType DeviceType);


// ---- Selection dialogs -----------------------------------------------------
// A replacement for the pack's source selection dialog. While none is
// installed SelectSource uses the pack's own TQXAcquireForm
// (SelectSourceWithAcquireForm in acquire/acquireform.h). An installed one is
// called for every request that is not exactly {TWAIN} or exactly {WIA}, once
// the listing is not empty.
// Sources holds raw device strings (TWAIN, then WIA, then DCIM, unsorted);
// Preselected is the raw device string of the current source. Returns the
// chosen raw device string, or the empty string when the user cancelled.
using TQXAcquireSourceDialogProc = std::function<std::string(
    TQXAcquireParams& Params, const TQXStrings& Sources, const std::string& Preselected)>;
void SetAcquireSourceDialog(TQXAcquireSourceDialogProc Proc);  // empty: the pack's own dialog
const TQXAcquireSourceDialogProc& AcquireSourceDialog();

// A replacement for the TWAIN system selection dialog, used when exactly
// {TWAIN} is requested; while none is installed the DSM's own dialog is
// shown. Returns whether the user chose a source and puts its name in
// ChosenName.
using TQXTwainSelectSourceProc =
    std::function<bool(qx::HWND Parent, TQXTwainParams& Params, std::string& ChosenName)>;
void SetTwainSelectSourceProc(TQXTwainSelectSourceProc Proc);  // empty: the DSM's dialog
const TQXTwainSelectSourceProc& TwainSelectSourceProc();

// ---- TQXAcquireParams -------------------------------------------------------
class TQXAcquireParams {
 public:
  // Owner is the IO object (TQuorvexMIO or TQuorvexIO) that creates this
  // object; it attaches the TWAIN and DCIM objects right after construction.
  explicit TQXAcquireParams(qx::TQXComponent* Owner);
  ~TQXAcquireParams();  // frees nothing: the owner owns the API objects
  TQXAcquireParams(const TQXAcquireParams&) = delete;
  TQXAcquireParams& operator=(const TQXAcquireParams&) = delete;

  qx::TQXComponent* Owner() const { return fOwner; }

  // The selected source, by the selected API (the empty record for qxaNone).
  TQXAcquireSource SelectedSource();
  // Reading it while it is qxaWIA fetches the WIA object first.
  TQXAcquireApi SelectedSourceApi();
  // Bookkeeping for the API objects: selecting a TWAIN source, connecting a
  // WIA device or selecting a DCIM source switches the API through this.
  void SetSelectedSourceApi(TQXAcquireApi Api);

  TQXTwainParams* AttachedTwainParams() const { return fTwainParams; }
  void SetAttachedTwainParams(TQXTwainParams* p) { fTwainParams = p; }
  TQXDcimAcquire* AttachedDCIMParams() const { return fDcimParams; }
  void SetAttachedDCIMParams(TQXDcimAcquire* p) { fDcimParams = p; }
  TQXWia* AttachedWIAParams();  // fetches the owner's WIA object first
  void SetAttachedWIAParams(TQXWia* p) { fWiaParams = p; }

  bool Aborting() const { return fAborting.load(); }
  void SetAborting(bool v) { fAborting.store(v); }
  // Whether a WIA acquisition first shows the system acquisition dialog.
  bool WIAVisibleDialog() const { return fWIAVisibleDialog; }
  void SetWIAVisibleDialog(bool v) { fWIAVisibleDialog = v; }

  // Re-reads the source lists of the given APIs (empty set: all three).
  void Refresh(TQXAcquireApis Apis = {});
  // Lets the user choose a source; true when one was chosen and selected.
  bool SelectSource(TQXAcquireApis Apis = {});
  // Selects a source of Api. Location: a 32-bit integer variant is an index
  // (-1: the default), a string variant (UString or String) is a name; any
  // other kind is neither. An index outside the API's list selects nothing
  // and reports false. The selected API becomes Api even on failure.
  bool SetSource(TQXAcquireApi Api, const qx::Variant& Location);
  // Selects by raw device string, or by name for a plain name.
  bool SetSourceByStr(const std::string& sRawDeviceStr);
  // Lists the sources of Apis (empty set: all three) as raw device strings or
  // names. A sortable list is sorted unless the set is exactly {TWAIN} or
  // exactly {WIA}.
  void FillListWithSources(TQXStrings& ssDest, TQXAcquireApis Apis = {}, bool bNameOnly = false);
  // A raw device string is parsed; a name is looked up in TWAIN, WIA, DCIM.
  TQXAcquireSource FindSourceByName(const std::string& sName);

  // The record of source i of one API; the empty record out of range.
  TQXAcquireSource TwainSourceRecord(int i);
  TQXAcquireSource WiaSourceRecord(int i);
  TQXAcquireSource DcimSourceRecord(int i);
  // Fetches the owner's WIA object (created by the owner on first request).
  void EnsureWiaParams();
  // Parent window for dialogs and sessions started from this layer.
  qx::HWND OwnerWindowHandle() const { return ::OwnerWindowHandle(fOwner); }

  // ---- Acquisition from the selected source (acquire/dispatch.cpp) ----
  // One image into DestBitmap, its attributes into DestIOParams (may be
  // null). True when an image was acquired.
  bool Acquire(TQXBitmap* DestBitmap, TIOParams* DestIOParams, const TQXProgressEvent& OnProgress,
               bool NativePixelFormat);
  // Page by page through OnGetImage. True when the acquisition delivered.
  bool Acquire(const TQXMultiCallBack& OnGetImage, const TQXProgressEvent& OnProgress,
               bool NativePixelFormat);

  // ---- Common scan settings (acquire/settings.cpp) ----
  // Each reader and writer looks at the selected API at the moment of the
  // call: TWAIN settings are stored in the TWAIN parameters (their
  // capability cache, filled from the source first when it is not valid)
  // and sent at the next acquisition; WIA settings are read from and
  // written to the device or its default item at once; DCIM and qxaNone
  // read neutral values and ignore writes.
  bool VisibleDialog();
  void SetVisibleDialog(bool v);
  double XResolution();
  void SetXResolution(double v);
  double YResolution();
  void SetYResolution(double v);
  double Contrast();
  void SetContrast(double v);
  double Brightness();
  void SetBrightness(double v);
  double Threshold();
  void SetThreshold(double v);
  int32_t BitDepth();
  void SetBitDepth(int32_t v);
  TQXAcquirePixelType PixelType();
  void SetPixelType(TQXAcquirePixelType v);
  TQXAcquireOrientation Orientation();
  void SetOrientation(TQXAcquireOrientation v);
  TQXAcquireRotation Rotation();
  void SetRotation(TQXAcquireRotation v);
  bool FeederEnabled();
  void SetFeederEnabled(bool v);
  bool AutoFeed();
  void SetAutoFeed(bool v);
  // The value written is remembered for WIA multi-page acquisitions
  // whatever the API at the time of the write.
  bool DuplexEnabled();
  void SetDuplexEnabled(bool v);
  bool FeederLoaded();
  bool PaperDetectable();
  bool DuplexSupported();
  double PhysicalWidth();   // inches
  double PhysicalHeight();  // inches
  int32_t PhysicalWidthPixels();
  int32_t PhysicalHeightPixels();
  bool AcquireFrameEnabled();
  void SetAcquireFrameEnabled(bool v);
  // Inches. TWAIN: the image layout frame (right and bottom are frame
  // coordinates); WIA: left and top are offsets, right and bottom margins
  // from the right and bottom edges of the bed.
  double AcquireFrameLeft() { return GetAcquireFrame(0); }
  void SetAcquireFrameLeft(double v) { SetAcquireFrame(0, v); }
  double AcquireFrameTop() { return GetAcquireFrame(1); }
  void SetAcquireFrameTop(double v) { SetAcquireFrame(1, v); }
  double AcquireFrameRight() { return GetAcquireFrame(2); }
  void SetAcquireFrameRight(double v) { SetAcquireFrame(2, v); }
  double AcquireFrameBottom() { return GetAcquireFrame(3); }
  void SetAcquireFrameBottom(double v) { SetAcquireFrame(3, v); }
  bool IsPixelTypeSupported(TQXAcquirePixelType v);

 private:
  bool AcquireInternal(bool bMultiple, TQXBitmap* DestBitmap, bool NativePixelFormat,
                       const TQXProgressEvent& OnProgress, const TQXMultiCallBack& OnGetImage,
                       TIOParams* DestIOParams);
  // The selected API, and the WIA object when that API is WIA.
  TQXAcquireApi SettingsApi();
  TQXWia* Wia();
  // Whether the TWAIN source counts colour depth per channel (8, 16) rather
  // than per pixel (24, 48).
  bool BitDepthIsPerChannel();
  double GetAcquireFrame(int Index);
  void SetAcquireFrame(int Index, double v);
  bool WiaDeviceFlag(uint32_t PropId, int32_t Mask);
  void SetWiaDeviceFlag(uint32_t PropId, int32_t Mask, bool On);

  qx::TQXComponent* fOwner;
  TQXTwainParams* fTwainParams = nullptr;
  TQXDcimAcquire* fDcimParams = nullptr;
  TQXWia* fWiaParams = nullptr;
  bool fDuplex = false;
  bool fWIAVisibleDialog = true;
  // Polled by the TWAIN engine through the progress record, possibly on a
  // worker thread while another thread requests the abort.
  std::atomic<bool> fAborting{false};
  TQXAcquireApi fSelectedSourceApi = qxaTwain;
};
