/*
 * Holds a TWAIN component's settings and its cached source capabilities, and owns the single debug
 * log that every instance and thread shares. The constructor applies SetDefaultParams, and Assign
 * copies one record's settings into another. Each capability getter runs EnsureCapabilities before
 * it reads the cache. The log is one function-local static guarded by a mutex. SetLogFile opens
 * the file and writes a header, and WriteLog stamps each message with the date and time.
 * AppendLogLine then writes the line while it holds the lock.
 */
#include "twain/twainparams.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "acqbase/acquireowner.h"
#include "platform/system.h"

namespace {

// Each application identity setter keeps at most this many characters, so a 40-character
// manufacturer name keeps its first 32.
constexpr size_t kAppStringMax = 32;

// The program-wide TWAIN log: its name and the open file. The name is
// cleared when the program ends (static destruction closes the file).
struct TwainLog {
  std::mutex mu;
  std::string fileName;
  qx::LocalFile file;
};

// The function-local static is built on first use, and C++ makes that construction thread-safe, so
// sessions on any thread get the same log.
TwainLog& Log() {
  static TwainLog log;
  return log;
}

std::string Truncated(const std::string& s) { return s.size() > kAppStringMax ? s.substr(0, kAppStringMax) : s; }

}  // namespace

// Stops at the first NUL or at the end of the fixed array, whichever comes first. A product name
// that fills the array with no terminator is still read only within the record.
std::string TwainIdentityProductName(const TW_IDENTITY& Identity) {
  size_t n = 0;
  while (n < sizeof(Identity.ProductName) && Identity.ProductName[n] != '\0') ++n;
  return std::string(Identity.ProductName, n);
}

// fOwner is set in the initialiser list before the body runs, which matters because
// SetDefaultParams asks the owner whether it is multi-image.
TQXTwainParams::TQXTwainParams(qx::TQXComponent* Owner) : fOwner(Owner) {
  // TwainShared starts zeroed and the lists exist with the record; the rest
  // comes from the defaults.
  SetDefaultParams();
}

TQXTwainParams::~TQXTwainParams() {
  // Release the DSM and the proxy window whatever ReleaseTwainResources says;
  // the source records, the settings block and the lists free themselves.
  FreeResources();
}

bool TQXTwainParams::OwnerIsMultiImage() const {
  // AcquireOwnerOf may yield null, for example when there is no owner, and the test below then
  // answers false instead of dereferencing it.
  const IQXAcquireOwner* o = AcquireOwnerOf(fOwner);
  return o && o->IsMultiImageOwner();
}

// Clears the source list and the per-source settings, and marks both the source list and the
// capabilities as not valid. It then resets every cached capability and the application identity.
void TQXTwainParams::SetDefaultParams() {
  fSourceListData.clear();

  fVisibleDialog = true;
  fShowSettingsOnly = false;
  fCompatibilityMode = false;
  fLanguage = 65535;  // TWLG_USERLOCALE
  fCountry = 1;       // TWCY_USA
  fSelectedSource = 0;
  fSourceListValid = false;
  fCapabilitiesValid = false;
  fSourceSettings.clear();

  TQXTWSourceCaps& c = fCapabilities;
  c.fXResolution.Clear();
  c.fYResolution.Clear();
  c.fXScaling.Clear();
  c.fYScaling.Clear();
  c.fPixelType.Clear();
  c.fBitDepth.Clear();
  c.fContrast.Clear();
  c.fBrightness.Clear();
  c.fGamma = 2.2;
  c.fPhysicalHeight = 0;
  c.fPhysicalWidth = 0;
  c.fThreshold.Clear();
  c.fRotation.Clear();

  const bool multi = OwnerIsMultiImage();
  // The feeder, duplex and auto-feed settings start enabled only when the owner takes several
  // images. A single-image owner starts with all three off.
  c.fFeederEnabled = multi;
  c.fDuplexEnabled = multi;
  c.fAutoFeed = multi;

  c.fAutoDeskew = false;
  c.fAutoBorderDetection = false;
  c.fAutoBright = false;
  c.fAutoRotate = false;
  c.fAutoDiscardBlankPages = -2;
  c.fFilter = qxtwUndefined;
  c.fHighlight = -1.0;
  c.fShadow = -1.0;
  c.fAcceptedImages = -2;
  c.fAutoScan = false;
  c.fDeviceOnline = false;
  c.fAcquireFrameEnabled = false;

  c.fOrientation.Clear();
  c.fIndicators = true;
  c.fAcquireFrame = TQXDRect{};

  // By default transfers use buffered memory through a memory handle, and file transfer is off.
  c.fBufferedTransfer = true;
  c.fUseMemoryHandle = true;
  c.fFileTransfer = false;
  c.fUndefinedImageSize = false;
  c.fStandardSize.Clear();

  // The four identity strings start as "n/a" and are not cut, because the string is shorter than
  // kAppStringMax.
  fAppVersionInfo = fAppManufacturer = fAppProductFamily = fAppProductName = "n/a";
  LastError = 0;
  LastErrorStr.clear();
}

// Copies settings, the source list and the capabilities. It leaves the target's owner,
// fCapabilitiesValid, LastError and the cached feeder-loaded, paper-detectable and
// duplex-supported values as they were.
void TQXTwainParams::Assign(const TQXTwainParams& Source) {
  if (&Source == this) return;
  const TQXTWSourceCaps& s = Source.fCapabilities;
  TQXTWSourceCaps& c = fCapabilities;

  fVisibleDialog = Source.fVisibleDialog;
  fShowSettingsOnly = Source.fShowSettingsOnly;
  fCompatibilityMode = Source.fCompatibilityMode;
  fLanguage = Source.fLanguage;
  fCountry = Source.fCountry;
  fSelectedSource = Source.fSelectedSource;
  fSourceListValid = Source.fSourceListValid;
  fSourceSettings = Source.fSourceSettings;
  fSourceListData = Source.fSourceListData;

  c.fXResolution.Assign(s.fXResolution);
  c.fYResolution.Assign(s.fYResolution);
  c.fXScaling.Assign(s.fXScaling);
  c.fYScaling.Assign(s.fYScaling);
  c.fPixelType.Assign(s.fPixelType);
  c.fBitDepth.Assign(s.fBitDepth);
  c.fGamma = s.fGamma;
  c.fPhysicalHeight = s.fPhysicalHeight;
  c.fPhysicalWidth = s.fPhysicalWidth;
  c.fFeederEnabled = s.fFeederEnabled;
  c.fAutoFeed = s.fAutoFeed;
  c.fAutoDeskew = s.fAutoDeskew;
  c.fAutoBorderDetection = s.fAutoBorderDetection;
  c.fAutoBright = s.fAutoBright;
  c.fAutoRotate = s.fAutoRotate;
  c.fAutoDiscardBlankPages = s.fAutoDiscardBlankPages;
  c.fFilter = s.fFilter;
  c.fHighlight = s.fHighlight;
  c.fShadow = s.fShadow;
  c.fAcceptedImages = s.fAcceptedImages;
  c.fAutoScan = s.fAutoScan;
  c.fDeviceOnline = s.fDeviceOnline;
  c.fDuplexEnabled = s.fDuplexEnabled;
  c.fAcquireFrameEnabled = s.fAcquireFrameEnabled;
  c.fOrientation.Assign(s.fOrientation);
  c.fIndicators = s.fIndicators;
  c.fAcquireFrame = s.fAcquireFrame;
  c.fBufferedTransfer = s.fBufferedTransfer;
  c.fUseMemoryHandle = s.fUseMemoryHandle;
  c.fFileTransfer = s.fFileTransfer;
  c.fContrast.Assign(s.fContrast);
  c.fBrightness.Assign(s.fBrightness);
  c.fThreshold.Assign(s.fThreshold);
  c.fRotation.Assign(s.fRotation);
  c.fUndefinedImageSize = s.fUndefinedImageSize;
  c.fStandardSize.Assign(s.fStandardSize);

  fAppVersionInfo = Source.fAppVersionInfo;
  fAppManufacturer = Source.fAppManufacturer;
  fAppProductFamily = Source.fAppProductFamily;
  fAppProductName = Source.fAppProductName;
}

// ---- Capability getters: fill the cache first ----

TQXDoubleList& TQXTwainParams::XResolution() { EnsureCapabilities(); return fCapabilities.fXResolution; }
// Each getter fills the cache through EnsureCapabilities before it reads. The list getters return
// references into fCapabilities, so a caller who edits the returned list changes the cached value
// itself.
TQXDoubleList& TQXTwainParams::YResolution() { EnsureCapabilities(); return fCapabilities.fYResolution; }
TQXDoubleList& TQXTwainParams::XScaling() { EnsureCapabilities(); return fCapabilities.fXScaling; }
TQXDoubleList& TQXTwainParams::YScaling() { EnsureCapabilities(); return fCapabilities.fYScaling; }
TQXIntegerList& TQXTwainParams::PixelType() { EnsureCapabilities(); return fCapabilities.fPixelType; }
TQXIntegerList& TQXTwainParams::BitDepth() { EnsureCapabilities(); return fCapabilities.fBitDepth; }
double TQXTwainParams::Gamma() { EnsureCapabilities(); return fCapabilities.fGamma; }
double TQXTwainParams::PhysicalHeight() { EnsureCapabilities(); return fCapabilities.fPhysicalHeight; }
double TQXTwainParams::PhysicalWidth() { EnsureCapabilities(); return fCapabilities.fPhysicalWidth; }
bool TQXTwainParams::FeederEnabled() { EnsureCapabilities(); return fCapabilities.fFeederEnabled; }
bool TQXTwainParams::AutoFeed() { EnsureCapabilities(); return fCapabilities.fAutoFeed; }
bool TQXTwainParams::AutoDeskew() { EnsureCapabilities(); return fCapabilities.fAutoDeskew; }
bool TQXTwainParams::AutoBorderDetection() { EnsureCapabilities(); return fCapabilities.fAutoBorderDetection; }
bool TQXTwainParams::AutoBright() { EnsureCapabilities(); return fCapabilities.fAutoBright; }
bool TQXTwainParams::AutoRotate() { EnsureCapabilities(); return fCapabilities.fAutoRotate; }
int32_t TQXTwainParams::AutoDiscardBlankPages() { EnsureCapabilities(); return fCapabilities.fAutoDiscardBlankPages; }
TQXTWFilter TQXTwainParams::Filter() { EnsureCapabilities(); return fCapabilities.fFilter; }
double TQXTwainParams::Highlight() { EnsureCapabilities(); return fCapabilities.fHighlight; }
double TQXTwainParams::Shadow() { EnsureCapabilities(); return fCapabilities.fShadow; }
int32_t TQXTwainParams::AcceptedImages() { EnsureCapabilities(); return fCapabilities.fAcceptedImages; }
bool TQXTwainParams::AutoScan() { EnsureCapabilities(); return fCapabilities.fAutoScan; }
bool TQXTwainParams::DeviceOnline() { EnsureCapabilities(); return fCapabilities.fDeviceOnline; }
bool TQXTwainParams::FeederLoaded() { EnsureCapabilities(); return fCapabilities.fFeederLoaded; }
bool TQXTwainParams::PaperDetectable() { EnsureCapabilities(); return fCapabilities.fPaperDetectable; }
TQXIntegerList& TQXTwainParams::Orientation() { EnsureCapabilities(); return fCapabilities.fOrientation; }
bool TQXTwainParams::ProgressIndicators() { EnsureCapabilities(); return fCapabilities.fIndicators; }
bool TQXTwainParams::DuplexEnabled() { EnsureCapabilities(); return fCapabilities.fDuplexEnabled; }
bool TQXTwainParams::DuplexSupported() { EnsureCapabilities(); return fCapabilities.fDuplexSupported; }
bool TQXTwainParams::AcquireFrameEnabled() { EnsureCapabilities(); return fCapabilities.fAcquireFrameEnabled; }
TQXDoubleList& TQXTwainParams::Contrast() { EnsureCapabilities(); return fCapabilities.fContrast; }
TQXDoubleList& TQXTwainParams::Brightness() { EnsureCapabilities(); return fCapabilities.fBrightness; }
TQXDoubleList& TQXTwainParams::Threshold() { EnsureCapabilities(); return fCapabilities.fThreshold; }
TQXDoubleList& TQXTwainParams::Rotation() { EnsureCapabilities(); return fCapabilities.fRotation; }
TQXIntegerList& TQXTwainParams::StandardSize() { EnsureCapabilities(); return fCapabilities.fStandardSize; }

// Index 0 to 3 selects Left, Top, Right or Bottom, so GetAcquireFrame(2) returns Right. Any other
// index returns 0.
double TQXTwainParams::GetAcquireFrame(int Index) {
  EnsureCapabilities();
  const TQXDRect& f = fCapabilities.fAcquireFrame;
  switch (Index) {
    case 0: return f.Left;
    case 1: return f.Top;
    case 2: return f.Right;
    case 3: return f.Bottom;
    default: return 0;
  }
}

// Uses the same index order as GetAcquireFrame. An index outside 0 to 3 changes nothing.
void TQXTwainParams::SetAcquireFrame(int Index, double v) {
  TQXDRect& f = fCapabilities.fAcquireFrame;
  switch (Index) {
    case 0: f.Left = v; break;
    case 1: f.Top = v; break;
    case 2: f.Right = v; break;
    case 3: f.Bottom = v; break;
    default: break;
  }
}

// ---- Application identity ----

void TQXTwainParams::SetAppVersionInfo(const std::string& v) { fAppVersionInfo = Truncated(v); }
// Like the other identity setters, this one keeps only the first kAppStringMax characters of the
// value.
void TQXTwainParams::SetAppManufacturer(const std::string& v) { fAppManufacturer = Truncated(v); }
void TQXTwainParams::SetAppProductFamily(const std::string& v) { fAppProductFamily = Truncated(v); }
void TQXTwainParams::SetAppProductName(const std::string& v) { fAppProductName = Truncated(v); }

// ---- The TWAIN log ----

std::string TQXTwainParams::LogFile() {
  // The lock makes a reader racing SetLogFile see either the old name or the new one, never a
  // half-written string.
  TwainLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  return log.fileName;
}

void TQXTwainParams::SetLogFile(const std::string& FileName) {
  TwainLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  // The old file is closed and the name is cleared before the new file is opened. If OpenLocalFile
  // throws, the log stays off with no name and no open file.
  log.file.Close();
  log.fileName.clear();
  if (FileName.empty()) return;
  // Raises qx::FileOpenError, like every other local file the platform
  // cannot create; no log is set then.
  log.file = qx::OpenLocalFile(FileName, qx::LocalFile::ForWriting);
  // The name is recorded only after the open has succeeded, so LogFile() names a file only while
  // one is open.
  log.fileName = FileName;
  char header[128];
  const int n = std::snprintf(header, sizeof(header), "Twain log. Core version %s %d-%d-%d * %d bit\n",
                              QXTW_CoreVersion, 21, 11, 2019, static_cast<int>(sizeof(void*) * 8));
  log.file.Write(header, static_cast<size_t>(n));
}

void TQXTwainParams::AppendLogLine(const std::string& Line) {
  TwainLog& log = Log();
  std::lock_guard<std::mutex> lock(log.mu);
  // This checks again under the lock because WriteLog tested the name under a separate lock. A log
  // cleared or replaced in between either drops the line or writes it to the new file.
  if (log.fileName.empty() || !log.file.IsOpen()) return;
  // One write per line: lines of several threads never mix, and nothing
  // waits in a buffer.
  const std::string text = Line + '\n';
  log.file.Write(text.data(), text.size());
}

void TQXTwainParams::WriteLog(const std::string& Message) {
  // Returns before any clock reading or date formatting when no log is set, so logging costs
  // almost nothing while it is off.
  if (LogFile().empty()) return;
  const std::time_t now = std::time(nullptr);
  AppendLogLine(qx::FormatShortDate(now) + " " + qx::FormatLongTime(now) + " : " + Message);
}
