/*
 * Forwards each acquisition-layer call to the TWAIN engine's matching entry point, passing the
 * parameters object's TwainShared member as the shared state every call uses. The modal and
 * modeless calls reorder their arguments into the engine's order.
 */
#include "acquire/twainglue.h"

#include "twain/entrypoints.h"
#include "twain/twainparams.h"

bool QXAcquireTwainModal(TQXTwainParams& Params, TQXBitmap* Bitmap, TIOParams* IOParams, bool Multi,
                         const TQXMultiCallBack& OnGetImage, TProgressRec* Progress,
                         qx::HWND CallWnd, bool NativePixelFormat) {
  return QXTW_Acquire(Bitmap, Multi, OnGetImage, Params, IOParams, Progress, &Params.TwainShared,
                      CallWnd, NativePixelFormat);
}

tgrec* QXOpenTwainModeless(TQXTwainParams& Params, TIOParams* IOParams, bool NativePixelFormat,
                           const TQXMultiCallBack& OnGetImage, std::function<void()> OnClose) {
  return QXTWAINAcquireOpen(Params, &Params.TwainShared, IOParams, NativePixelFormat, OnGetImage,
                            OnClose);
}

void QXCloseTwainModeless(tgrec* Session) {
  // A null session, which is what a failed open returns, is skipped rather than handed to the
  // engine.
  if (Session) QXTWAINAcquireClose(Session);
}

bool QXSelectTwainSourceDialog(TQXTwainParams& Params, qx::HWND CallWnd, std::string& Name) {
  return QXTW_SelectSource(Name, &Params.TwainShared, CallWnd);
}
