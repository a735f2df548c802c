// The calls of the acquisition layer into the TWAIN engine's entry points,
// in one place: the modal acquisition, the modeless session and the system
// source-selection dialog.
#pragma once
#include <functional>
#include <string>

#include "acqbase/acquiretypes.h"
#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "platform/types.h"

class TQXTwainParams;
struct tgrec;

// Modal acquisition: one image into Bitmap/IOParams, or every page through
// OnGetImage when Multi. True when an image was transferred (or a
// settings-only dialog was closed with OK).
bool QXAcquireTwainModal(TQXTwainParams& Params, TQXBitmap* Bitmap, TIOParams* IOParams, bool Multi,
                         const TQXMultiCallBack& OnGetImage, TProgressRec* Progress,
                         qx::HWND CallWnd, bool NativePixelFormat);

// Modeless session driven by the calling thread's message loop. Returns the
// session record, or null (after OnClose has run) when it could not start.
tgrec* QXOpenTwainModeless(TQXTwainParams& Params, TIOParams* IOParams, bool NativePixelFormat,
                           const TQXMultiCallBack& OnGetImage, std::function<void()> OnClose);
void QXCloseTwainModeless(tgrec* Session);

// The DSM's own source-selection dialog. True when the user chose a source;
// Name gets the chosen (or preselected) source's name.
bool QXSelectTwainSourceDialog(TQXTwainParams& Params, qx::HWND CallWnd, std::string& Name);
