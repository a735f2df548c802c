#include "twain/transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/dib.h"
#include "imaging/globalsettings.h"
#include "imaging/imagefile.h"
#include "platform/globalmem.h"
#include "platform/system.h"
#include "twain/capabilities.h"
#include "twain/copybuffer.h"
#include "twain/handles.h"
#include "twain/twainlog.h"

namespace {

std::mutex g_limitsMu;
TQXTWTransferLimits g_limits;

constexpr const char* kSingle = "QXTW_XferReady";
constexpr const char* kMulti = "QXTW_XferReadyMulti";

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double v) {
  const double r = std::nearbyint(v);
  if (!(r > -2147483648.0 && r < 2147483647.0)) return 0;
  return static_cast<int>(r);
}

bool AbortFlagRaised(const tgrec& g) {
  return g.Progress && g.Progress->Aborting && g.Progress->Aborting->load();
}

// Bits per sample and samples per pixel of an image of `bitsPerPixel` that
// landed as `landed`. Images of 16 and 48 bits describe the samples the
// bitmap really holds: 16 bits when the depth was kept, 8 when the samples
// were reduced to their high bytes. Other depths leave both alone.
void DescribeDepth(TIOParams& p, int bitsPerPixel, TQXPixelFormat landed) {
  if (bitsPerPixel >= 1 && bitsPerPixel <= 8) {
    p.BitsPerSample = bitsPerPixel;
    p.SamplesPerPixel = 1;
  } else if (bitsPerPixel == 24) {
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
  } else if (bitsPerPixel == 16) {
    p.BitsPerSample = landed == qx16g ? 16 : 8;
    p.SamplesPerPixel = 1;
  } else if (bitsPerPixel == 48) {
    p.BitsPerSample = landed == qx48RGB ? 16 : 8;
    p.SamplesPerPixel = 3;
  }
}

TQXReceivedRect ToCopyRect(const TQXTWRect& r) { return TQXReceivedRect{r.Left, r.Top, r.Right, r.Bottom}; }
TQXTWRect FromCopyRect(const TQXReceivedRect& r) { return TQXTWRect{r.Left, r.Top, r.Right, r.Bottom}; }

QXTWLogProc CopyLog() {
  if (!QXTW_LogEnabled()) return {};
  return [](const std::string& line) { QXTW_WriteLog(line); };
}

// Deletes the transfer file when it goes, on every way out.
class TransferFile {
 public:
  explicit TransferFile(std::string name) : name_(std::move(name)) {}
  ~TransferFile() {
    if (!name_.empty()) qx::DeleteFile(name_);  // a failed deletion is ignored
  }
  TransferFile(const TransferFile&) = delete;
  TransferFile& operator=(const TransferFile&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A memory block of an image whose length is not known yet, with its own
// copy of the bytes the source wrote.
struct DelayedBlock {
  TW_IMAGEMEMXFER block;
  std::vector<uint8_t> data;
};

// The working state of one call of a transfer routine.
class ImageTransfer {
 public:
  ImageTransfer(tgrec& g, bool multi)
      : g_(g), multi_(multi), name_(multi ? kMulti : kSingle), limits_(QXTW_TransferLimits()) {}
  ~ImageTransfer() { ReleaseBitmap(); }
  ImageTransfer(const ImageTransfer&) = delete;
  ImageTransfer& operator=(const ImageTransfer&) = delete;

  bool ImageInfo(bool again);
  void Transfer();
  void Failed(const char* why, bool dataSent, bool raiseAbortFlag);
  // An exception broke the transfer off.
  void BrokenOff();
  void EndTransfers();
  // Multi: everything that follows an image, whatever its outcome.
  void AfterImage();
  // Single: the bitmap the image goes into.
  void UseScratchBitmapIfNone() {
    if (!g_.fBitmap) {
      g_.fBitmap = &scratch_;
      usingScratch_ = true;
    }
  }
  void DropScratchBitmap() {
    if (usingScratch_) g_.fBitmap = nullptr;
    usingScratch_ = false;
  }
  void RefineSingleDescription();
  bool DelayImageInfo() const { return delayImageInfo_; }
  const char* name() const { return name_; }

 private:
  void Log(const char* what) const { QXTW_Log("%s : %s", name_, what); }
  TQXPixelFormat DestinationFormat() const;
  // Whether memory blocks can carry the image as described.
  bool MemoryCarries() const {
    return info_.PixelType >= TWPT_BW && info_.PixelType <= TWPT_RGB && info_.Planar == 0 &&
           info_.Compression == TWCP_NONE;
  }
  // Whether `bmp` already has the size and format of the image.
  bool Fits(const TQXBitmap& bmp) const;
  bool AllocateBitmap(TQXBitmap& bmp);
  void ReleaseBitmap() {
    if (ownBitmap_) {
      if (g_.fBitmap == ownBitmap_.get()) g_.fBitmap = nullptr;
      ownBitmap_.reset();
    }
  }

  // Buffered memory transfer.
  void Buffered();
  bool AllocXFerBuffer(uint32_t size);
  void FreeXFerBuffer();
  void PrepareBlock();
  TW_MEMORY OurMemory() const;
  void ReportProgress(const TW_IMAGEMEMXFER& b);
  void SetRowFactor();
  void ImageComplete();
  void CopyBlock(const TW_IMAGEMEMXFER& b, bool lock, size_t length);
  // Crops the image to the rows and columns received (FixBitmapSize).
  void FixSize();

  void Native();
  void NoImage();
  // False when the source refuses the file transfer itself.
  bool File();
  // A transfer request failed: whether the source refused its mechanism.
  bool MechanismRefused();
  // ICAP_XFERMECH as the source says it is now, or -1.
  int32_t CurrentMechanism();
  // A native or file image whose size was not known: ask again now.
  bool SizeKnownNow();

  tgrec& g_;
  const bool multi_;
  const char* const name_;
  const TQXTWTransferLimits limits_;

  TW_IMAGEINFO info_{};
  bool delayImageInfo_ = false;
  bool viaMemory_ = false;  // the current image came in memory blocks
  // The source refused a native transfer and memory blocks were negotiated:
  // images that memory cannot carry no longer switch to native.
  bool nativeRefused_ = false;
  std::unique_ptr<TQXBitmap> ownBitmap_;  // multi: the engine's page for the batch
  TQXBitmap scratch_;                     // single without a caller's bitmap
  bool usingScratch_ = false;

  TW_SETUPMEMXFER setup_{};
  TQXTWHandle buffer_;  // made by the session's allocator
  void* locked_ = nullptr;  // pointer mode: the locked buffer
  uint32_t bufSize_ = 0;
  bool useHandle_ = true;
  TW_IMAGEMEMXFER block_{};
  std::vector<DelayedBlock> delayed_;
  uint64_t delayedBytes_ = 0;

  std::string caption_;
  int lastPercent_ = -1;
  bool haveFirstOffset_ = false;
  uint32_t firstOffset_ = 0;
};

// ---------------------------------------------------------------------------
// Image information
// ---------------------------------------------------------------------------
TQXPixelFormat ImageTransfer::DestinationFormat() const {
  if (g_.NativePixelFormat) {
    switch (info_.BitsPerPixel) {
      case 1: return qx1g;
      case 8: return qx8g;
      case 16: return qx16g;
      case 24: return qx24RGB;
      case 48: return qx48RGB;
      default: break;  // any other depth: the rule without NativePixelFormat
    }
  }
  return info_.BitsPerPixel == 1 ? qx1g : qx24RGB;
}

bool ImageTransfer::Fits(const TQXBitmap& bmp) const {
  return bmp.Width() == info_.ImageWidth && bmp.Height() == info_.ImageLength &&
         bmp.PixelFormat() == DestinationFormat();
}

bool ImageTransfer::AllocateBitmap(TQXBitmap& bmp) {
  if (Fits(bmp)) return true;
  if (bmp.Allocate(info_.ImageWidth, info_.ImageLength, DestinationFormat())) return true;
  QXTW_Log("%s.ImageInfo : no memory for %dx%d", name_, info_.ImageWidth, info_.ImageLength);
  return false;
}

bool ImageTransfer::ImageInfo(bool again) {
  QXTW_Log("%s.ImageInfo", name_);
  delayImageInfo_ = false;
  bool result = true;
  try {
    std::memset(&info_, 0, sizeof info_);
    if (!QXTW_DS(g_, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info_)) {
      EndTransfers();
      QXTW_Log("%s.ImageInfo : not available!", name_);
      return false;
    }
    // Memory blocks carry only uncompressed, chunky black-and-white, grey
    // and RGB images; anything else travels natively from now on, unless
    // the source already refused that.
    if (g_.TransferMode != tmFile && !nativeRefused_ && !MemoryCarries())
      g_.TransferMode = tmNative;

    const bool negative = info_.ImageWidth < 0 || info_.ImageLength < 0;
    if (!multi_ && g_.IOParams) {
      TIOParams& p = *g_.IOParams;
      DescribeDepth(p, info_.BitsPerPixel, DestinationFormat());
      p.DpiX = RoundHalfEven(FIX32ToDouble(info_.XResolution));
      p.DpiY = RoundHalfEven(FIX32ToDouble(info_.YResolution));
      p.Width = p.OriginalWidth = info_.ImageWidth;
      p.Height = p.OriginalHeight = info_.ImageLength;
      p.FreeColorMap();
    }
    if (negative && !again) {
      // The size is known only once the image has arrived.
      delayImageInfo_ = true;
      return true;
    }
    if (info_.ImageWidth <= 0 || info_.ImageLength <= 0) {
      // No size, or (asked again after the transfer) still none.
      EndTransfers();
      return false;
    }
    if (multi_) {
      // The engine's page, one for the batch: a receiver that took the
      // previous page's pixels left it empty, one that did not leaves its
      // memory to this page.
      if (!ownBitmap_) ownBitmap_ = std::make_unique<TQXBitmap>();
      g_.fBitmap = ownBitmap_.get();
    }
    const bool reused = multi_ && Fits(*g_.fBitmap);
    if (!g_.fBitmap || !AllocateBitmap(*g_.fBitmap)) {
      EndTransfers();
      return false;
    }
    // Memory blocks fill what the source sends: the rest of a reused page
    // is blank, as on a fresh one, not the page before.
    if (reused && g_.TransferMode == tmBuffered) std::memset(g_.fBitmap->Bits(), 0, g_.fBitmap->SizeInBytes());
    QXTW_Log("%s.ImageInfo : end", name_);
    return true;
  } catch (const std::exception& e) {
    QXTW_Log("%s.ImageInfo : exception!", name_);
    QXTW_Log("%s.ImageInfo : %s", name_, e.what());
  } catch (...) {
    QXTW_Log("%s.ImageInfo : exception!", name_);
  }
  if (result) EndTransfers();
  QXTW_Log("%s.ImageInfo : end", name_);
  return false;
}

// ---------------------------------------------------------------------------
// Ending transfers and failures
// ---------------------------------------------------------------------------
void ImageTransfer::EndTransfers() {
  // The session keeps the state the source reports: a source that refuses
  // to end its transfers is tried again when the session closes.
  if (!QXTW_AbortAllPendingXfers(g_)) Log("pending transfers not ended");
}

void ImageTransfer::Failed(const char* why, bool dataSent, bool raiseAbortFlag) {
  if (why) Log(why);
  // A source that has sent part of the image is in state 7: MSG_ENDXFER
  // ends it. Before any data it is still in state 6.
  g_.nState = dataSent ? twsTransferring : twsTransferReady;
  g_.fAborting = true;
  if (multi_ && raiseAbortFlag && g_.Progress && g_.Progress->Aborting) g_.Progress->Aborting->store(true);
}

// ---------------------------------------------------------------------------
// The transfer buffer
// ---------------------------------------------------------------------------
bool ImageTransfer::AllocXFerBuffer(uint32_t size) {
  const uint32_t preferred = setup_.Preferred;  // packed record: read by value
  bufSize_ = std::max(preferred, size);
  QXTW_Log(multi_ ? "AllocXFerBuffer : bufsize = %u, actual = %u" : "AllocXFerBuffer: bufsize = %u, actual = %u",
           static_cast<unsigned>(size), static_cast<unsigned>(bufSize_));
  if (bufSize_ > 0 && bufSize_ <= limits_.MaxTransferBuffer) buffer_ = TQXTWHandle(g_, size_t{bufSize_});
  useHandle_ = !g_.TWParams || g_.TWParams->UseMemoryHandle();
  if (buffer_ && !useHandle_) {
    locked_ = QXTW_MemLock(g_, buffer_.get());
    if (!locked_) buffer_.reset();
  }
  if (!buffer_) {
    QXTW_WriteLog("AllocXFerBuffer : failed!");
    bufSize_ = 0;
    return false;
  }
  PrepareBlock();
  return true;
}

void ImageTransfer::FreeXFerBuffer() {
  if (locked_) QXTW_MemUnlock(g_, buffer_.get());
  locked_ = nullptr;
  buffer_.reset();
  bufSize_ = 0;
}

TW_MEMORY ImageTransfer::OurMemory() const {
  TW_MEMORY m;
  m.Length = bufSize_;
  if (useHandle_) {
    m.Flags = TWMF_APPOWNS | TWMF_HANDLE;
    m.TheMem = buffer_.get();
  } else {
    m.Flags = TWMF_APPOWNS | TWMF_POINTER;
    m.TheMem = locked_;
  }
  return m;
}

// Every request carries our own buffer, whatever the source wrote into the
// block of the previous answer.
void ImageTransfer::PrepareBlock() {
  block_.Compression = TWON_DONTCARE16;
  block_.BytesPerRow = TWON_DONTCARE32;
  block_.Columns = TWON_DONTCARE32;
  block_.Rows = TWON_DONTCARE32;
  block_.XOffset = TWON_DONTCARE32;
  block_.YOffset = TWON_DONTCARE32;
  block_.BytesWritten = TWON_DONTCARE32;
  block_.Memory = OurMemory();
}

// ---------------------------------------------------------------------------
// Buffered memory transfer
// ---------------------------------------------------------------------------
void ImageTransfer::SetRowFactor() {
  if (g_.Progress && info_.ImageLength > 0) g_.Progress->per1 = 100.0 / info_.ImageLength;
}

void ImageTransfer::ReportProgress(const TW_IMAGEMEMXFER& b) {
  TProgressRec* p = g_.Progress;
  // While the length is unknown there is no meaningful percentage.
  if (!p || !p->fOnProgress || info_.ImageLength <= 0) return;
  const double v = (static_cast<double>(b.YOffset) + static_cast<double>(b.Rows)) * p->per1;
  const int percent = v >= 100.0 ? 100 : v <= 0.0 ? 0 : static_cast<int>(v);
  if (multi_) {
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
  }
  p->fOnProgress(p->Sender, percent);
}

void ImageTransfer::FixSize() { FixBitmapSize(g_.fBitmap, ToCopyRect(g_.ReceivedRect), CopyLog()); }

void ImageTransfer::CopyBlock(const TW_IMAGEMEMXFER& b, bool lock, size_t length) {
  TQXReceivedRect rect = ToCopyRect(g_.ReceivedRect);
  const uint32_t bitsPerPixel = static_cast<uint32_t>(std::max<int>(0, info_.BitsPerPixel));
  if (lock && QXTW_UsesDsmMemory(g_)) {
    // A handle of the DSM's allocator is locked with its functions; the
    // block is then read as memory of our buffer's length.
    TQXTWLock mem(g_, buffer_.get());
    TW_IMAGEMEMXFER viaPointer = b;
    viaPointer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    viaPointer.Memory.TheMem = mem.get();
    CopyBuffer(*g_.fBitmap, rect, g_.NativePixelFormat, bitsPerPixel, false, viaPointer, mem ? bufSize_ : 0,
               CopyLog());
  } else {
    CopyBuffer(*g_.fBitmap, rect, g_.NativePixelFormat, bitsPerPixel, lock, b, length, CopyLog());
  }
  g_.ReceivedRect = FromCopyRect(rect);
}

void ImageTransfer::Buffered() {
  Log("buffered transfer mode");
  viaMemory_ = true;
  delayed_.clear();
  delayedBytes_ = 0;
  // The buffer and the kept blocks go on every way out of the loop.
  struct Release {
    ImageTransfer& t;
    ~Release() {
      t.FreeXFerBuffer();
      t.delayed_.clear();
      t.delayed_.shrink_to_fit();
      t.delayedBytes_ = 0;
    }
  } release{*this};

  // Reached by an image memory cannot carry only when the source refused to
  // send it natively. Compressed images may still come in uncompressed
  // blocks (each block names its compression); the others cannot come.
  if (info_.PixelType < TWPT_BW || info_.PixelType > TWPT_RGB || info_.Planar != 0) {
    Failed("memory blocks cannot carry this image, image not transferred", false, true);
    return;
  }
  const bool blocksMayBeCompressed = info_.Compression != TWCP_NONE;

  if (!multi_) SetRowFactor();
  const uint32_t configured = static_cast<uint32_t>(std::max<int32_t>(0, QXGlobalSettings().TwainTransferBufferSize));
  std::memset(&setup_, 0, sizeof setup_);
  if (QXTW_DS(g_, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup_)) {
    Log("DAT_SETUPMEMXFER Ok");
  } else {
    Log("DAT_SETUPMEMXFER FAILED!");
    // The source's sizes are unknown: the configured size stands for its
    // preferred one, so no retry follows a rejection.
    std::memset(&setup_, 0, sizeof setup_);
    setup_.Preferred = configured;
  }
  if (!AllocXFerBuffer(configured)) {
    Failed("no transfer buffer, image not transferred", false, true);
    return;
  }
  if (multi_) {
    SetRowFactor();
    lastPercent_ = -1;
    g_.ReceivedRect = TQXTWRect{INT32_MAX, INT32_MAX, 0, 0};
    haveFirstOffset_ = false;
    firstOffset_ = 0;
  }

  const uint64_t announced = info_.ImageWidth > 0 && info_.ImageLength > 0
                                 ? static_cast<uint64_t>(info_.ImageWidth) * static_cast<uint64_t>(info_.ImageLength)
                                 : 0;
  uint64_t received = 0;       // pixels the blocks claimed, each block capped to the image
  uint32_t afterComplete = 0;  // blocks that came after all announced pixels
  bool dataSent = false;
  for (uint32_t requests = 1;; ++requests) {
    if (requests > limits_.MaxBlocks) {
      Failed("too many blocks, image not transferred", dataSent, true);
      return;
    }
    PrepareBlock();
    QXTW_DS(g_, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &block_);
    TW_UINT16 rc = g_.rc;
    if (multi_)
      QXTW_Log("QXTW_XferReadyMulti : rc = %u", static_cast<unsigned>(rc));
    else
      Log(rc == TWRC_SUCCESS ? "DAT_IMAGEMEMXFER Ok" : "DAT_IMAGEMEMXFER FAILED! (image terminated?)");

    if (rc == TWRC_FAILURE && !g_.driverException) {
      const TW_UINT16 cc = QXTW_ConditionCode(g_);
      g_.rc = rc;
      if (multi_) QXTW_Log("QXTW_XferReadyMulti : condCode = %u", static_cast<unsigned>(cc));
      if (cc == TWCC_BADVALUE && bufSize_ != setup_.Preferred) {
        // The source rejects our buffer: once more with the size it prefers.
        if (multi_) Log("try to realloc");
        FreeXFerBuffer();
        if (!AllocXFerBuffer(setup_.Preferred)) {
          Failed("no transfer buffer, image not transferred", dataSent, true);
          return;
        }
        continue;
      }
      if (multi_ && (cc == TWCC_PAPERJAM || cc == TWCC_PAPERDOUBLEFEED || cc == TWCC_NOMEDIA)) {
        rc = TWRC_CANCEL;
        g_.rc = rc;
        Log("cancelling");
      }
    }

    if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
      Log(rc == TWRC_SUCCESS ? "TWRC_SUCCESS begin" : "TWRC_XFERDONE begin");
      dataSent = true;
      TW_IMAGEMEMXFER b = block_;
      if (blocksMayBeCompressed && b.Compression != TWCP_NONE) {
        Failed("compressed memory blocks, image not transferred", true, true);
        return;
      }
      if (multi_) {
        if (!haveFirstOffset_) {
          firstOffset_ = b.YOffset;
          haveFirstOffset_ = true;
        }
        b.YOffset -= firstOffset_;
      }
      b.Memory = OurMemory();  // the block is read from our buffer only
      if (delayImageInfo_) {
        const size_t n = std::min<size_t>(block_.BytesWritten, bufSize_);
        if (delayedBytes_ + n > limits_.MaxDelayedBytes) {
          Failed("too much data for an image of unknown size, image not transferred", true, true);
          return;
        }
        DelayedBlock d;
        d.block = b;
        if (n > 0) {
          TQXTWLock lock(g_, buffer_.get());
          if (!lock) {
            Failed("transfer buffer lost, image not transferred", true, true);
            return;
          }
          const auto* src = static_cast<const uint8_t*>(lock.get());
          d.data.assign(src, src + n);
        }
        delayed_.push_back(std::move(d));
        delayedBytes_ += n;
      } else {
        if (announced > 0 && received >= announced && rc == TWRC_SUCCESS &&
            ++afterComplete > limits_.MaxBlocksAfterComplete) {
          Failed("more blocks than the image holds, image not transferred", true, true);
          return;
        }
        CopyBlock(b, useHandle_, bufSize_);
        // A block brings at most the rows of the bytes it says it wrote and
        // that its memory holds, and no more than the image has.
        uint32_t rows = b.Rows;
        if (b.BytesPerRow > 0) rows = std::min({rows, b.BytesWritten / b.BytesPerRow, bufSize_ / b.BytesPerRow});
        rows = std::min<uint32_t>(rows, static_cast<uint32_t>(info_.ImageLength));
        const uint32_t columns = b.Columns;
        received += static_cast<uint64_t>(rows) * std::min(columns, static_cast<uint32_t>(info_.ImageWidth));
      }
      if (rc == TWRC_XFERDONE) {
        ImageComplete();
        return;
      }
      Log("TWRC_SUCCESS or TWRC_XFERDONE end");
      ReportProgress(b);
    } else if (rc == TWRC_FAILURE) {
      Log("TWRC_FAILURE");
      Failed(nullptr, dataSent, true);
      return;
    } else if (rc == TWRC_CANCEL) {
      Log("TWRC_CANCEL");
      g_.breakmodalloop = true;
      g_.nState = twsTransferring;
      g_.fAborting = true;
      return;
    }
    // Any other answer asks for the next block. The caller's abort flag, and
    // a modeless session asked to close, stop the image here.
    if (AbortFlagRaised(g_) || g_.closeRequested) {
      g_.nState = twsTransferring;
      g_.fAborting = true;
      return;
    }
  }
}

void ImageTransfer::ImageComplete() {
  if (!multi_) {
    if (g_.IOParams) g_.IOParams->FileName.clear();
  } else {
    std::string text;
    caption_ = GetStringCapability(g_, text, CAP_CAPTION) ? text : std::string();
  }
  g_.nState = twsTransferring;
  if (delayImageInfo_) {
    if (multi_) Log("get image info");
    if (ImageInfo(true)) {
      for (size_t i = 0; i < delayed_.size(); ++i) {
        if (multi_) QXTW_Log("QXTW_XferReadyMulti : copy buffer %d", static_cast<int>(i));
        TW_IMAGEMEMXFER b = delayed_[i].block;
        b.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
        b.Memory.Length = static_cast<TW_UINT32>(delayed_[i].data.size());
        b.Memory.TheMem = delayed_[i].data.data();
        CopyBlock(b, false, delayed_[i].data.size());
      }
      g_.transferdone = true;
    } else {
      g_.fAborting = true;  // still no size: the image is not delivered
    }
    delayImageInfo_ = true;  // the kept blocks go with the buffer
    if (g_.nState == twsTransferring && QXTW_DS(g_, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g_.pendingXfers))
      g_.nState = g_.pendingXfers.Count != 0 ? twsTransferReady : twsSourceEnabled;
  } else {
    g_.transferdone = true;
  }
  if (!multi_) FixSize();
}

// ---------------------------------------------------------------------------
// Native and file transfers
// ---------------------------------------------------------------------------
// A native or file transfer that did not answer TWRC_XFERDONE: failed,
// cancelled, or an answer that carries no image.
void ImageTransfer::NoImage() {
  switch (g_.rc) {
    case TWRC_FAILURE:
      Log("TWRC_FAILURE");
      Failed(nullptr, false, false);
      return;
    case TWRC_CANCEL:
      Log("TWRC_CANCEL");
      g_.breakmodalloop = true;
      g_.nState = twsTransferring;
      g_.fAborting = true;
      return;
    default:
      Failed("no image", false, false);
      return;
  }
}

bool ImageTransfer::SizeKnownNow() {
  if (!delayImageInfo_) return true;
  const bool ok = ImageInfo(true);
  delayImageInfo_ = true;
  return ok;
}

void ImageTransfer::Native() {
  Log("Native transfer mode");
  TW_HANDLE handle = nullptr;
  QXTW_DS(g_, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
  switch (g_.rc) {
    case TWRC_XFERDONE: {
      Log("TWRC_XFERDONE");
      TQXTWHandle image(g_, handle);  // ours now, freed on every way out
      g_.nState = twsTransferring;
      if (!SizeKnownNow()) {
        g_.fAborting = true;
        return;
      }
      bool ok = false;
      if (g_.fBitmap) {
        TQXTWLock lock(g_, image.get());
        ok = lock && QXTW_ReadNativeImage(lock.get(), lock.size(), *g_.fBitmap, g_.NativePixelFormat);
      }
      if (ok)
        g_.transferdone = true;
      else
        Failed("the native image could not be read", true, false);
      return;
    }
    default: {
      // An image that memory blocks were to carry switches to native; a
      // source that holds to the negotiated memory mechanism refuses that
      // in state 6, and the image goes on by memory blocks.
      const TW_UINT16 rc = g_.rc;
      if (MechanismRefused() && CurrentMechanism() == TWSX_MEMORY) {
        Log("native transfer refused, memory transfer");
        nativeRefused_ = true;
        g_.TransferMode = tmBuffered;
        Buffered();
        return;
      }
      g_.rc = rc;
      NoImage();
      return;
    }
  }
}

bool ImageTransfer::MechanismRefused() {
  if (g_.rc != TWRC_FAILURE || g_.driverException) return false;
  const TW_UINT16 cc = QXTW_ConditionCode(g_);
  return cc == TWCC_SEQERROR || cc == TWCC_BADPROTOCOL;
}

int32_t ImageTransfer::CurrentMechanism() {
  TQXIntegerList mech;
  if (!GetUINT16asInteger(g_, mech, ICAP_XFERMECH)) return -1;
  return mech.CurrentValue();
}

bool ImageTransfer::File() {
  Log("File transfer mode");
  TW_SETUPFILEXFER setup{};
  QXTW_DS(g_, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &setup);
  TransferFile file(QXTW_TransferFileName());
  if (file.name().empty()) {
    Failed("no transfer file could be created, image not transferred", false, false);
    return true;
  }
  std::memset(setup.FileName, 0, sizeof setup.FileName);
  std::memcpy(setup.FileName, file.name().data(), std::min(file.name().size(), sizeof setup.FileName - 1));
  switch (setup.Format) {
    case TWFF_TIFF:
    case TWFF_BMP:
    case TWFF_JFIF:
    case TWFF_PNG:
      break;
    default:
      setup.Format = TWFF_BMP;  // a format we cannot read: ask for BMP
      break;
  }
  setup.VRefNum = 0;
  QXTW_DS(g_, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
  QXTW_DS(g_, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
  switch (g_.rc) {
    case TWRC_XFERDONE: {
      Log("TWRC_XFERDONE");
      g_.nState = twsTransferring;
      if (!SizeKnownNow()) {
        g_.fAborting = true;
        return true;
      }
      // Read by content, whatever the format agreed.
      TIOParams read;
      read.NativePixelFormat = g_.NativePixelFormat;
      const bool ok = g_.fBitmap && QXLoadImageFile(file.name(), *g_.fBitmap, read);
      if (ok)
        g_.transferdone = true;
      else
        Failed("the transfer file could not be read", true, false);
      return true;
    }
    default: {
      // A source that holds to the negotiated mechanism refuses files when
      // they were not negotiated (the compatibility mode negotiates
      // nothing): the image comes natively, the mechanism every source has.
      const TW_UINT16 rc = g_.rc;
      if (MechanismRefused()) {
        Log("file transfer refused, native transfer");
        g_.TransferMode = tmNative;
        return false;
      }
      g_.rc = rc;
      NoImage();
      return true;
    }
  }
}

void ImageTransfer::Transfer() {
  viaMemory_ = false;
  caption_.clear();  // each image has its own, or none
  try {
    switch (g_.TransferMode) {
      case tmBuffered: Buffered(); break;
      case tmFile:
        if (!File()) Native();
        break;
      default: Native(); break;
    }
  } catch (const std::exception& e) {
    QXTW_Log("%s : exception -> %s", name_, e.what());
    BrokenOff();
  } catch (...) {
    Log("exception");
    BrokenOff();
  }
}

void ImageTransfer::BrokenOff() {
  // A request may have reached the source: MSG_ENDXFER, valid in states 6
  // and 7, ends the image. A state the transfer already left stays.
  if (g_.nState == twsTransferReady) g_.nState = twsTransferring;
  g_.fAborting = true;
}

void ImageTransfer::RefineSingleDescription() {
  if (!g_.transferdone || !g_.IOParams || !g_.fBitmap) return;
  DescribeDepth(*g_.IOParams, info_.BitsPerPixel, g_.fBitmap->PixelFormat());
}

// ---------------------------------------------------------------------------
// Multi-image: after each image
// ---------------------------------------------------------------------------
void ImageTransfer::AfterImage() {
  TQXBitmap* bmp = g_.fBitmap;
  // 1-bit samples that came raw from the source follow its pixel flavour;
  // DIBs and files carry their own colour table.
  if (bmp && bmp->PixelFormat() == qx1g && g_.BWToInvert && viaMemory_) bmp->InvertBits();
  FixSize();
  const int dpiX = RoundHalfEven(FIX32ToDouble(info_.XResolution));
  const int dpiY = RoundHalfEven(FIX32ToDouble(info_.YResolution));
  const TQXPixelFormat landed = bmp ? bmp->PixelFormat() : qxNone;
  bool delivered = false;
  if (!g_.fAborting && bmp && g_.MultiCallBack) {
    g_.IOParams = g_.IOParamsOfCaller;
    // The page is the engine's own and is freed right after the call, so the
    // receiver may take its pixels instead of copying them.
    if (bmp == ownBitmap_.get()) bmp->SetDisposable(true);
    try {
      g_.MultiCallBack(bmp, g_.IOParams, dpiX, dpiY);
      delivered = true;
    } catch (const std::exception& e) {
      QXTW_Log("QXTW_XferReadyMulti : the image callback raised %s", e.what());
      g_.fAborting = true;
    } catch (...) {
      Log("the image callback raised");
      g_.fAborting = true;
    }
  }
  // The page's memory stays for the next page of the batch.
  if (ownBitmap_) {
    ownBitmap_->SetDisposable(false);
    if (g_.fBitmap == ownBitmap_.get()) g_.fBitmap = nullptr;
  }
  // Only a delivered image is described, in the object the callback chose.
  if (delivered && g_.IOParams) {
    TIOParams& p = *g_.IOParams;
    DescribeDepth(p, info_.BitsPerPixel, landed);
    p.DpiX = dpiX;
    p.DpiY = dpiY;
    p.Width = p.OriginalWidth = info_.ImageWidth;
    p.Height = p.OriginalHeight = info_.ImageLength;
    p.FreeColorMap();
    p.FileName = caption_;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Limits and the transfer file
// ---------------------------------------------------------------------------
TQXTWTransferLimits QXTW_TransferLimits() {
  std::lock_guard lock(g_limitsMu);
  return g_limits;
}

void QXTW_SetTransferLimits(const TQXTWTransferLimits& limits) {
  std::lock_guard lock(g_limitsMu);
  g_limits = limits;
}

std::string QXTW_TransferFileName() {
  // The name travels in a TW_STR255: 254 characters and the zero.
  constexpr size_t kMaxName = 254;
  std::string name = qx::CreateTempFile(QXGlobalSettings().DefTempPath, "qxtwain", ".bmp");
  if (name.size() <= kMaxName) return name;
  qx::DeleteFile(name);
  return {};
}

// ---------------------------------------------------------------------------
// The routines
// ---------------------------------------------------------------------------
void QXTW_XferReady(tgrec& g) {
  ImageTransfer t(g, false);
  QXTW_WriteLog("QXTW_XferReady");
  t.UseScratchBitmapIfNone();
  if (!t.ImageInfo(false)) {
    g.fAborting = true;
    QXTW_WriteLog("QXTW_XferReady : ABORTED, image info not available!");
    t.DropScratchBitmap();
    return;
  }
  t.Transfer();
  t.RefineSingleDescription();
  t.DropScratchBitmap();
  g.breakmodalloop = true;
  t.EndTransfers();
  QXTW_WriteLog("QXTW_XferReady : end");
}

void QXTW_XferReadyMulti(tgrec& g) {
  ImageTransfer t(g, true);
  QXTW_WriteLog("QXTW_XferReadyMulti");
  for (;;) {
    QXTW_WriteLog("QXTW_XferReadyMulti : getting another image");
    if (AbortFlagRaised(g) || g.closeRequested) {
      QXTW_WriteLog("QXTW_XferReadyMulti, ending : Aborting = true!");
      t.EndTransfers();
      return;
    }
    // The previous image failed, or this one has no information.
    if (g.fAborting || !t.ImageInfo(false)) {
      QXTW_WriteLog("QXTW_XferReadyMulti, ending : ABORTED, image info not available!");
      t.EndTransfers();
      g.fAborting = true;
      return;
    }
    if (t.DelayImageInfo()) QXTW_WriteLog("QXTW_XferReadyMulti : DelayImageInfo = True");
    t.Transfer();
    t.AfterImage();
    if (g.nState == twsTransferring && QXTW_DS(g, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &g.pendingXfers))
      g.nState = g.pendingXfers.Count != 0 ? twsTransferReady : twsSourceEnabled;
    if (g.nState == twsTransferReady) continue;
    g.breakmodalloop = true;
    t.EndTransfers();
    QXTW_WriteLog("QXTW_XferReadyMulti : end");
    return;
  }
}

void QXTW_InstallTransferRoutines() {
  const TQXTWTransferRoutines r = QXTW_GetTransferRoutines();
  if (r.XferReady && r.XferReadyMulti) return;
  QXTW_SetTransferRoutines({QXTW_XferReady, QXTW_XferReadyMulti});
}

namespace {
// The message hook finds the routines as soon as the library is loaded.
const bool g_routinesInstalled = [] {
  QXTW_SetTransferRoutines({QXTW_XferReady, QXTW_XferReadyMulti});
  return true;
}();
}  // namespace
