// TQXTwainParams: the TWAIN half of an IO object's acquisition settings.
//
// It holds what the next TWAIN acquisition asks for (source dialog, transfer
// mode, requested capability values), a cache of the selected source's
// capabilities, the list of installed sources read once from the Data Source
// Manager (DSM) with the index of the selected one, the application identity,
// the source's private settings block, the last TWAIN error, and the DSM and
// proxy-window handles that successive sessions may share.
//
// Setters of capability and transfer properties only store values; nothing
// here talks to a source except the operations implemented in
// twain/sourcelist.cpp (source list, selection, capability cache, release).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/valuelists.h"
#include "platform/component.h"
#include "platform/types.h"
#include "protocol/twain.h"

// Filter colour of ICAP_FILTER: ordinal n >= 1 stands for the TWAIN value
// n - 1 (TWFT_RED 0 ... TWFT_BLACK 8); qxtwUndefined leaves the source's
// filter alone.
enum TQXTWFilter : uint8_t {
  qxtwUndefined,
  qxtwRed,
  qxtwGreen,
  qxtwBlue,
  qxtwNone,
  qxtwWhite,
  qxtwCyan,
  qxtwMagenta,
  qxtwYellow,
  qxtwBlack,
};

// A rectangle in inches.
struct TQXDRect {
  double Left = 0;
  double Top = 0;
  double Right = 0;
  double Bottom = 0;
};

// The DSM's entry point as the engine calls it.
using QXDSMEntryProc = DSMENTRYPROC;

// A session whose source or DSM would not close: what it takes to close it
// later through the same DSM session.
struct TQXTwainOpenSession {
  int32_t nState = 0;  // the engine's count when it was left: 3 to 7
  TW_IDENTITY AppId{};
  TW_IDENTITY SourceId{};
  TW_USERINTERFACE twUI{};
  qx::HWND hwndSM = nullptr;
};

// DSM library, entry point and hidden proxy window, kept between sessions of
// one TQXTwainParams. The session layer fills and empties it.
struct TQXTwainShared {
  qx::HMODULE hDSMLib = nullptr;
  QXDSMEntryProc DSM_Entry = nullptr;
  qx::HWND hproxy = nullptr;
  // Sessions of these parameters using the library now (a session left open
  // counts as one). The library is freed only when none is.
  int32_t users = 0;
  // A release was asked for while the library was in use: the last session
  // that lets go of it frees it, with the proxy window.
  bool releaseDeferred = false;
  // Sessions that could not be closed; the next session of these
  // parameters, or their release, closes them first.
  std::vector<TQXTwainOpenSession> leftOpen;
};

// Capability cache and requested values. The list objects belong to the
// record (and so to its TQXTwainParams) for its whole life.
struct TQXTWSourceCaps {
  TQXDoubleList fXResolution;   // ICAP_XRESOLUTION
  TQXDoubleList fYResolution;   // ICAP_YRESOLUTION
  TQXDoubleList fXScaling;      // ICAP_XSCALING
  TQXDoubleList fYScaling;      // ICAP_YSCALING
  TQXIntegerList fPixelType;    // ICAP_PIXELTYPE
  TQXIntegerList fBitDepth;     // ICAP_BITDEPTH
  double fGamma = 2.2;          // ICAP_GAMMA
  double fPhysicalHeight = 0;   // ICAP_PHYSICALHEIGHT (inches)
  double fPhysicalWidth = 0;    // ICAP_PHYSICALWIDTH (inches)
  bool fFeederEnabled = false;  // CAP_FEEDERENABLED
  TQXIntegerList fOrientation;  // ICAP_ORIENTATION
  bool fIndicators = true;      // CAP_INDICATORS
  TQXDRect fAcquireFrame;       // DAT_IMAGELAYOUT frame (inches)
  bool fBufferedTransfer = true;
  bool fUseMemoryHandle = true;
  bool fFileTransfer = false;
  bool fDuplexEnabled = false;        // CAP_DUPLEXENABLED
  bool fAcquireFrameEnabled = false;  // send and read fAcquireFrame
  bool fFeederLoaded = false;         // CAP_FEEDERLOADED (read only)
  bool fDuplexSupported = false;      // CAP_DUPLEX != TWDX_NONE (read only)
  bool fPaperDetectable = false;      // CAP_PAPERDETECTABLE (read only)
  TQXDoubleList fContrast;            // ICAP_CONTRAST
  TQXDoubleList fBrightness;          // ICAP_BRIGHTNESS
  TQXDoubleList fThreshold;           // ICAP_THRESHOLD
  TQXDoubleList fRotation;            // ICAP_ROTATION
  bool fUndefinedImageSize = false;   // ICAP_UNDEFINEDIMAGESIZE
  TQXIntegerList fStandardSize;       // ICAP_SUPPORTEDSIZES
  bool fAutoFeed = false;             // CAP_AUTOFEED
  bool fAutoDeskew = false;           // ICAP_AUTOMATICDESKEW
  bool fAutoBorderDetection = false;  // ICAP_AUTOMATICBORDERDETECTION
  bool fAutoBright = false;           // ICAP_AUTOBRIGHT
  bool fAutoRotate = false;           // ICAP_AUTOMATICROTATE
  int32_t fAutoDiscardBlankPages = -2;  // ICAP_AUTODISCARDBLANKPAGES; -2 = not sent
  TQXTWFilter fFilter = qxtwUndefined;  // ICAP_FILTER
  double fHighlight = -1.0;             // ICAP_HIGHLIGHT; -1 = not sent
  double fShadow = -1.0;                // ICAP_SHADOW; -1 = not sent
  int32_t fAcceptedImages = -2;         // CAP_XFERCOUNT; -2 = not sent
  bool fAutoScan = false;               // CAP_AUTOSCAN
  bool fDeviceOnline = false;           // CAP_DEVICEONLINE (read only)
};

// Library version and date written in the log header.
constexpr const char* QXTW_CoreVersion = "8.7.6";

class TQXTwainParams {
 public:
  // Owner: the IO object. Whether it is a multi-image IO object decides the
  // defaults of FeederEnabled, DuplexEnabled and AutoFeed.
  explicit TQXTwainParams(qx::TQXComponent* Owner);
  // Releases the DSM and the proxy window unconditionally, then frees all.
  ~TQXTwainParams();
  TQXTwainParams(const TQXTwainParams&) = delete;
  TQXTwainParams& operator=(const TQXTwainParams&) = delete;

  qx::TQXComponent* Owner() const { return fOwner; }

  // Empties the source list and resets every setting to its default.
  // FeederLoaded, DuplexSupported, PaperDetectable, LogFile and TwainShared
  // are kept.
  void SetDefaultParams();
  // Copies settings, source list and capability lists. Not copied:
  // CapabilitiesValid, FeederLoaded, DuplexSupported, PaperDetectable,
  // LastError, LastErrorStr, TwainShared, the owner.
  void Assign(const TQXTwainParams& Source);

  // ---- Operations that reach the DSM (twain/sourcelist.cpp) ----
  void FillSourceList();
  int32_t GetDefaultSource();
  bool SelectSourceByName(const std::string& sn);
  int32_t SourceNameToIndex(const std::string& sName);
  bool GetFromScanner();
  void Update();
  bool IsCapabilitySupported(uint16_t cap);
  // Closes a session left open, then unloads the DSM and destroys the proxy
  // window; while a session of these parameters still uses them, the last
  // one to end releases them instead.
  void FreeResources();

  // ---- Source list and selection ----
  bool SourceListValid() const { return fSourceListValid; }
  int32_t SourceCount();                // fills the list first
  std::string SourceName(int32_t Index);  // empty outside the list
  int32_t SelectedSource() const { return fSelectedSource; }
  void SetSelectedSource(int32_t v);    // see twain/sourcelist.cpp

  // ---- Session settings ----
  bool VisibleDialog() const { return fVisibleDialog; }
  void SetVisibleDialog(bool v) { fVisibleDialog = v; }
  bool ShowSettingsOnly() const { return fShowSettingsOnly; }
  void SetShowSettingsOnly(bool v) { fShowSettingsOnly = v; }
  // The source's private settings block (DAT_CUSTOMDSDATA).
  std::vector<uint8_t>& SourceSettings() { return fSourceSettings; }
  const std::vector<uint8_t>& SourceSettings() const { return fSourceSettings; }
  bool CompatibilityMode() const { return fCompatibilityMode; }
  void SetCompatibilityMode(bool v) { fCompatibilityMode = v; }
  bool CapabilitiesValid() const { return fCapabilitiesValid; }
  uint16_t Language() const { return fLanguage; }
  void SetLanguage(uint16_t v) { fLanguage = v; }
  uint16_t Country() const { return fCountry; }
  void SetCountry(uint16_t v) { fCountry = v; }

  // ---- Capabilities. Getters fill the cache first while it is not valid. ----
  TQXDoubleList& XResolution();
  TQXDoubleList& YResolution();
  TQXDoubleList& XScaling();
  TQXDoubleList& YScaling();
  TQXIntegerList& PixelType();
  TQXIntegerList& BitDepth();
  double Gamma();
  double PhysicalHeight();
  double PhysicalWidth();
  bool FeederEnabled();
  void SetFeederEnabled(bool v) { fCapabilities.fFeederEnabled = v; }
  bool AutoFeed();
  void SetAutoFeed(bool v) { fCapabilities.fAutoFeed = v; }
  bool AutoDeskew();
  void SetAutoDeskew(bool v) { fCapabilities.fAutoDeskew = v; }
  bool AutoBorderDetection();
  void SetAutoBorderDetection(bool v) { fCapabilities.fAutoBorderDetection = v; }
  bool AutoBright();
  void SetAutoBright(bool v) { fCapabilities.fAutoBright = v; }
  bool AutoRotate();
  void SetAutoRotate(bool v) { fCapabilities.fAutoRotate = v; }
  int32_t AutoDiscardBlankPages();
  void SetAutoDiscardBlankPages(int32_t v) { fCapabilities.fAutoDiscardBlankPages = v; }
  TQXTWFilter Filter();
  void SetFilter(TQXTWFilter v) { fCapabilities.fFilter = v; }
  double Highlight();
  void SetHighlight(double v) { fCapabilities.fHighlight = v; }
  double Shadow();
  void SetShadow(double v) { fCapabilities.fShadow = v; }
  int32_t AcceptedImages();
  void SetAcceptedImages(int32_t v) { fCapabilities.fAcceptedImages = v; }
  bool AutoScan();
  void SetAutoScan(bool v) { fCapabilities.fAutoScan = v; }
  bool DeviceOnline();
  bool FeederLoaded();
  bool PaperDetectable();
  TQXIntegerList& Orientation();
  bool ProgressIndicators();
  void SetProgressIndicators(bool v) { fCapabilities.fIndicators = v; }
  // Frame edges by index: 0 Left, 1 Top, 2 Right, 3 Bottom. Any other index
  // reads 0 and writes nothing.
  double GetAcquireFrame(int Index);
  void SetAcquireFrame(int Index, double v);
  double AcquireFrameLeft() { return GetAcquireFrame(0); }
  void SetAcquireFrameLeft(double v) { SetAcquireFrame(0, v); }
  double AcquireFrameTop() { return GetAcquireFrame(1); }
  void SetAcquireFrameTop(double v) { SetAcquireFrame(1, v); }
  double AcquireFrameRight() { return GetAcquireFrame(2); }
  void SetAcquireFrameRight(double v) { SetAcquireFrame(2, v); }
  double AcquireFrameBottom() { return GetAcquireFrame(3); }
  void SetAcquireFrameBottom(double v) { SetAcquireFrame(3, v); }
  bool DuplexEnabled();
  void SetDuplexEnabled(bool v) { fCapabilities.fDuplexEnabled = v; }
  bool DuplexSupported();
  bool AcquireFrameEnabled();
  void SetAcquireFrameEnabled(bool v) { fCapabilities.fAcquireFrameEnabled = v; }
  TQXDoubleList& Contrast();
  TQXDoubleList& Brightness();
  TQXDoubleList& Threshold();
  TQXDoubleList& Rotation();
  TQXIntegerList& StandardSize();

  // ---- Transfer settings (never touch the device) ----
  bool BufferedTransfer() const { return fCapabilities.fBufferedTransfer; }
  void SetBufferedTransfer(bool v) { fCapabilities.fBufferedTransfer = v; }
  bool UseMemoryHandle() const { return fCapabilities.fUseMemoryHandle; }
  void SetUseMemoryHandle(bool v) { fCapabilities.fUseMemoryHandle = v; }
  bool FileTransfer() const { return fCapabilities.fFileTransfer; }
  void SetFileTransfer(bool v) { fCapabilities.fFileTransfer = v; }
  bool UndefinedImageSize() const { return fCapabilities.fUndefinedImageSize; }
  void SetUndefinedImageSize(bool v) { fCapabilities.fUndefinedImageSize = v; }

  // ---- Application identity (at most 32 characters each) ----
  const std::string& AppVersionInfo() const { return fAppVersionInfo; }
  void SetAppVersionInfo(const std::string& v);
  const std::string& AppManufacturer() const { return fAppManufacturer; }
  void SetAppManufacturer(const std::string& v);
  const std::string& AppProductFamily() const { return fAppProductFamily; }
  void SetAppProductFamily(const std::string& v);
  const std::string& AppProductName() const { return fAppProductName; }
  void SetAppProductName(const std::string& v);

  // ---- The TWAIN log, one file for the whole program ----
  // Setting a name closes the open log and, for a non-empty name, creates or
  // truncates the file and writes the header line. A file that cannot be
  // created (a missing folder, a name with a NUL, an existing directory,
  // FIFO or device) raises qx::FileOpenError and leaves no log set.
  static std::string LogFile();
  static void SetLogFile(const std::string& FileName);
  // Appends one line (a newline is added) while a log file is open.
  static void AppendLogLine(const std::string& Line);
  // Appends "<short date> <long time> : <Message>" while a log is open.
  static void WriteLog(const std::string& Message);

  // ---- Engine access: the session layer and the capability routines read
  // and write the cache and the source list directly, without filling. ----
  TQXTWSourceCaps& Caps() { return fCapabilities; }
  const TQXTWSourceCaps& Caps() const { return fCapabilities; }
  void SetCapabilitiesValid(bool v) { fCapabilitiesValid = v; }
  std::vector<TW_IDENTITY>& SourceListData() { return fSourceListData; }
  const std::vector<TW_IDENTITY>& SourceListData() const { return fSourceListData; }
  void SetSourceListValid(bool v) { fSourceListValid = v; }

  // Public state of the session layer.
  TQXTwainShared TwainShared;
  int32_t LastError = 0;
  std::string LastErrorStr;

 private:
  // Fills the capability cache when it is not valid (twain/sourcelist.cpp).
  void EnsureCapabilities();
  // True when the owner is a multi-image IO object.
  bool OwnerIsMultiImage() const;

  qx::TQXComponent* fOwner;
  bool fVisibleDialog = true;
  bool fShowSettingsOnly = false;
  std::vector<TW_IDENTITY> fSourceListData;  // one identity per installed source
  int32_t fSelectedSource = 0;
  bool fSourceListValid = false;
  bool fCapabilitiesValid = false;
  TQXTWSourceCaps fCapabilities;
  std::string fAppVersionInfo, fAppManufacturer, fAppProductFamily, fAppProductName;
  bool fCompatibilityMode = false;
  uint16_t fLanguage = 65535;
  uint16_t fCountry = 1;
  std::vector<uint8_t> fSourceSettings;
};

// The ProductName of an identity record, up to its first zero byte.
std::string TwainIdentityProductName(const TW_IDENTITY& Identity);
