// The acquisition dispatch of TQXAcquireParams: one acquisition from the
// selected source, handed to the TWAIN engine, to the WIA object or to the
// DCIM object, with the result coming back as one image or page by page.
#include <cmath>
#include <memory>

#include "acquire/acquireparams.h"
#include "acquire/twainglue.h"
#include "camera/dcimacquire.h"
#include "platform/messages.h"
#include "twain/twainparams.h"
#include "protocol/wia.h"
#include "wia/wia.h"

bool TQXAcquireParams::Acquire(TQXBitmap* DestBitmap, TIOParams* DestIOParams,
                               const TQXProgressEvent& OnProgress, bool NativePixelFormat) {
  return AcquireInternal(false, DestBitmap, NativePixelFormat, OnProgress, nullptr, DestIOParams);
}

bool TQXAcquireParams::Acquire(const TQXMultiCallBack& OnGetImage, const TQXProgressEvent& OnProgress,
                               bool NativePixelFormat) {
  return AcquireInternal(true, nullptr, NativePixelFormat, OnProgress, OnGetImage, nullptr);
}

bool TQXAcquireParams::AcquireInternal(bool bMultiple, TQXBitmap* DestBitmap, bool NativePixelFormat,
                                       const TQXProgressEvent& OnProgress,
                                       const TQXMultiCallBack& OnGetImage, TIOParams* DestIOParams) {
  bool result = false;
  fAborting = false;
  if (fSelectedSourceApi == qxaWIA) EnsureWiaParams();

  switch (fSelectedSourceApi) {
    case qxaTwain: {
      if (!fTwainParams) break;
      // The engine reports progress to the caller's event with the IO object
      // as sender, and polls this object's abort flag.
      TProgressRec progress;
      progress.fOnProgress = OnProgress;
      progress.Sender = fOwner;
      progress.Aborting = &fAborting;
      // A multi-page acquisition keeps the error of an earlier one.
      if (!bMultiple) {
        fTwainParams->LastError = 0;
        fTwainParams->LastErrorStr.clear();
      }
      const qx::HWND parent = OwnerWindowHandle();
      result = QXAcquireTwainModal(*fTwainParams, DestBitmap, DestIOParams, bMultiple, OnGetImage,
                                   &progress, parent, NativePixelFormat);
      // Back to the owner's window (none when it has no window).
      qx::SetFocus(parent);
      break;
    }

    case qxaWIA: {
      TQXWia* wia = fWiaParams;
      if (!wia) break;
      if (fWIAVisibleDialog && !wia->ShowAcquireDialog(true)) break;
      std::unique_ptr<TQXBitmap> temporary;
      if (!DestBitmap) {
        temporary = std::make_unique<TQXBitmap>();
        // Each page replaces the one before in it: a receiver may take the
        // pixels instead of copying them.
        temporary->SetDisposable(true);
        DestBitmap = temporary.get();
      }
      wia->ProcessingBitmap = DestBitmap;
      if (OnGetImage) wia->OnGetPage = OnGetImage;
      try {
        // After the dialog the device says whether the user chose the feeder.
        if (fWIAVisibleDialog && bMultiple) {
          const qx::Variant select = wia->GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT);
          const double v = select.AsDouble();
          bMultiple = std::isfinite(v) && std::fabs(v) < 9.0e15 && (static_cast<int64_t>(v) & FEEDER) != 0;
        }
        if (bMultiple) {
          wia->SetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, fDuplex ? FEEDER | DUPLEX : FEEDER);
          wia->SetDeviceProperty(WIA_DPS_PAGES, 0);  // all pages
        }
        result = wia->Transfer(nullptr, bMultiple);
      } catch (...) {
        // The WIA object must not keep the temporary bitmap.
        if (temporary) wia->ProcessingBitmap = nullptr;
        throw;
      }
      if (temporary) wia->ProcessingBitmap = nullptr;
      break;
    }

    case qxaDCIM:
      if (fDcimParams)
        result = fDcimParams->AcquireEx(bMultiple, DestBitmap, DestIOParams, OnGetImage, std::string(),
                                        false, OnProgress);
      break;

    default:
      break;
  }
  return result;
}
