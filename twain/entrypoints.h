// The three ways the rest of the system starts a TWAIN session:
//
// - QXTW_Acquire: the modal acquisition. Opens the DSM and the selected
//   source, sends the requested settings, enables the source and runs its own
//   message loop until the transfer is over or the user closes the source's
//   dialog; then closes everything and says whether an image arrived.
// - QXTWAINAcquireOpen / QXTWAINAcquireClose: the modeless acquisition. The
//   open enables the source and returns at once; the session then lives in a
//   heap record driven by the application's own message loop through the
//   hidden window of a TQXProxyWin, delivers every image through the
//   per-image callback, and ends when the source asks to close or the owner
//   closes it. The close callback tells the owner that the record is gone.
// - QXTW_SelectSource: the DSM's own source selection dialog.
//
// The modal entry and the selection dialog refuse to start while another
// TWAIN operation runs (IsInsideTwain); the modeless entry does not take part
// in that serialisation.
#pragma once
#include <memory>
#include <string>

#include "acqbase/acquiretypes.h"
#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "platform/types.h"
#include "twain/session.h"
#include "twain/twainparams.h"

// Single-image mode: `Bitmap` receives the image and `IOParams` its
// description; `Multi` false. Multi-image mode: `Multi` true and every image
// goes to `MultiCallBack`. True when an image was transferred, or when a
// settings-only dialog (ShowSettingsOnly) was closed with OK; false all the
// same when the source stopped processing events, or could not be closed
// (it is then closed by the next session of `TWParams`).
bool QXTW_Acquire(TQXBitmap* Bitmap, bool Multi, const TQXMultiCallBack& MultiCallBack,
                  TQXTwainParams& TWParams, TIOParams* IOParams, TProgressRec* Progress,
                  TQXTwainShared* TwainShared, qx::HWND CallWnd, bool NativePixelFormat);

// Starts a modeless session. Like the modal entry it first reads the source
// list and the capabilities when `TWParams` has not, so that both send the
// same settings. Returns its record, or null when it could not be started; a
// failed open has already called `CloseCallBack` when it returns. `IOParams` is used for no image: each image is described in the
// parameters object the callback designates, so the caller may free it as
// soon as the open returns.
pgrec QXTWAINAcquireOpen(TQXTwainParams& TWParams, TQXTwainShared* TwainShared, TIOParams* IOParams,
                         bool NativePixelFormat, const TQXMultiCallBack& MultiCallBack,
                         const TQXTWCloseCallBack& CloseCallBack);

// Ends a modeless session; the record is freed and the close callback has
// run when it returns. Called from inside the session's own image callback,
// the session ends as soon as the transfer routine has returned.
void QXTWAINAcquireClose(pgrec grec);

// Shows the DSM's selection dialog. `Name` gets the chosen source's name, or
// when the user cancels the name the dialog preselected (the default
// source). True when the user chose a source.
bool QXTW_SelectSource(std::string& Name, TQXTwainShared* TwainShared, qx::HWND CallWnd);

// The message window of a modeless session. Its hidden window is the parent
// of the DSM and of the source; every message it receives while the source
// is enabled goes to the session's message hook first. Destroying it closes
// the session: disables and closes the source, closes the DSM, frees the
// library, frees the record, then calls the close callback.
class TQXProxyWin : public TQXProxyWinBase {
 public:
  // The message record of WndProc.
  struct TMessage {
    qx::UINT Msg = 0;
    qx::WPARAM WParam = 0;
    qx::LPARAM LParam = 0;
    qx::LRESULT Result = 0;
  };

  explicit TQXProxyWin(pgrec grec);
  ~TQXProxyWin() override;
  TQXProxyWin(const TQXProxyWin&) = delete;
  TQXProxyWin& operator=(const TQXProxyWin&) = delete;

  void WndProc(TMessage& Message);

  pgrec grec = nullptr;         // null once the session is closed
  qx::HWND handle = nullptr;    // the hidden window

 private:
  // False from the moment the object is being destroyed: a window procedure
  // that called the hook finds out whether the hook closed the session.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
