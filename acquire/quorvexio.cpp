#include "acquire/quorvexio.h"

#include <algorithm>
#include <utility>

#include "acquire/iothread.h"
#include "acquire/twainglue.h"
#include "imaging/dpi.h"
#include "imaging/exception.h"
#include "platform/messages.h"

namespace {

// Equalises the resolutions of `bmp` in place; `params` gets the new ones.
void AdjustDpiInPlace(TQXBitmap& bmp, TIOParams& params, bool filtered) {
  std::unique_ptr<TQXBitmap> adjusted;
  TQXBitmap* r = QXAdjustDPI(&bmp, params, filtered);
  if (r != &bmp) {
    adjusted.reset(r);
    bmp = std::move(*adjusted);
  }
}

}  // namespace

// ---- TQXAcquireIOObject -----------------------------------------------------

TQXAcquireIOObject::TQXAcquireIOObject(qx::TQXComponent* Owner) : qx::TQXComponent(Owner) {}

// Members go in reverse order: the WIA object first, the acquisition
// parameters (which only refer to the others) last. The derived classes
// have ended any modeless session by now.
TQXAcquireIOObject::~TQXAcquireIOObject() = default;

void TQXAcquireIOObject::CreateAcquireObjects() {
  fAcquireParams = std::make_unique<TQXAcquireParams>(this);
  fTwainParams = std::make_unique<TQXTwainParams>(this);
  fAcquireParams->SetAttachedTwainParams(fTwainParams.get());
  fDCIMParams = std::make_unique<TQXDcimAcquire>(this);
  fAcquireParams->SetAttachedDCIMParams(fDCIMParams.get());
}

TQXWia& TQXAcquireIOObject::WIAParams() {
  if (!fWIA) {
    fWIA = std::make_unique<TQXWia>(this);
    fWIA->OnProgress = [this](int percentage) { return DoWiaProgress(percentage); };
  }
  return *fWIA;
}

bool TQXAcquireIOObject::DoWiaProgress(int percentage) {
  if (OnProgress) OnProgress(this, percentage);
  return !fAborting;
}

bool TQXAcquireIOObject::SelectAcquireSource(TQXAcquireApis Apis) { return fAcquireParams->SelectSource(Apis); }

bool TQXAcquireIOObject::SetAcquireSource(TQXAcquireApi Api, qx::Variant Location) {
  return fAcquireParams->SetSource(Api, Location);
}

TQXAcquireSource TQXAcquireIOObject::SelectedAcquireSource() { return fAcquireParams->SelectedSource(); }

void TQXAcquireIOObject::SetAborting(bool v) {
  fAborting = v;
  fAcquireParams->SetAborting(v);
  fDCIMParams->SetAborting(v);
}

TQXMultiCallBack TQXAcquireIOObject::PageHandler() {
  return [this](TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY) {
    DoAcquirePage(Bitmap, IOParams, ImDpiX, ImDpiY);
  };
}

bool TQXAcquireIOObject::OpenTwainSession(TIOParams* IOParams, bool NativePixelFormat) {
  // A session that cannot start still reports its close (DoAcquireClose)
  // before the open returns.
  tgrec* g = QXOpenTwainModeless(*fTwainParams, IOParams, NativePixelFormat, PageHandler(),
                                 [this] { DoAcquireClose(); });
  fgrec = g;
  return g != nullptr;
}

void TQXAcquireIOObject::TwainAcquireClose() {
  if (!fgrec) return;
  tgrec* g = fgrec;
  fgrec = nullptr;
  QXCloseTwainModeless(g);
}

void TQXAcquireIOObject::DoAcquireClose() {
  fgrec = nullptr;
  if (OnAcquireClose) OnAcquireClose(this);
}

void TQXAcquireIOObject::AcquireApiSelected(TQXAcquireApi Api) {
  if (fAcquireParams) fAcquireParams->SetSelectedSourceApi(Api);
}

// ---- TQuorvexMIO ------------------------------------------------------------

TQuorvexMIO::TQuorvexMIO(qx::TQXComponent* Owner) : TQXAcquireIOObject(Owner) { CreateAcquireObjects(); }

TQuorvexMIO::TQuorvexMIO(TQuorvexMView& View) : TQXAcquireIOObject(&View), fMView(&View) {
  CreateAcquireObjects();
}

TQuorvexMIO::~TQuorvexMIO() {
  // A running session would call back into this object.
  TwainAcquireClose();
}

TQuorvexMIO& TQuorvexMIO::Of(TQuorvexMView& View) {
  if (!View.IOObject) View.IOObject = std::make_unique<TQuorvexMIO>(View);
  auto* mio = dynamic_cast<TQuorvexMIO*>(View.IOObject.get());
  if (!mio) throw EQXException("The view's IO object is not a multi-image IO object");
  return *mio;
}

TQXMultiBitmap& TQuorvexMIO::MultiBitmap() { return fMView ? fMView->MultiBitmap() : fQXMBitmap; }

int TQuorvexMIO::InsertionPoint(bool AppendAtEnd) {
  if (!AppendAtEnd && fMView && fMView->SelectedImage() >= 0) return fMView->SelectedImage();
  return MultiBitmap().ImageCount();
}

bool TQuorvexMIO::Acquire(bool AppendAtEnd) {
  // The modeless session delivers its pages by itself.
  if (fgrec) return true;
  bool result = false;
  try {
    fAborting = false;
    fTwainNextToInsert = InsertionPoint(AppendAtEnd);
    result = AcquireParams().Acquire(PageHandler(), OnProgress, fNativePixelFormat);
    ApplyPendingDpiFix();
    if (fMView) fMView->Refresh();
  } catch (...) {
    ApplyPendingDpiFix();
    result = false;
  }
  DoFinishWork();
  return result;
}

void TQuorvexMIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

void TQuorvexMIO::DoAcquirePage(TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY) {
  // The provider has written the previous page's attributes by now.
  ApplyPendingDpiFix();
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, Bitmap, ImDpiX, ImDpiY, handled);
  if (handled) return;

  TQXMultiBitmap& images = MultiBitmap();
  const int idx = std::clamp(fTwainNextToInsert, 0, images.ImageCount());
  fTwainNextToInsert = idx;
  if (fMView)
    fMView->InsertImageEx(idx, imsNever);
  else
    images.InsertImage(idx);
  const TQXImageId stored = images.ImageId(idx);
  TIOParams* params = images.Params(idx);
  if (ImDpiX != 0 && ImDpiY != 0) {
    params->DpiX = ImDpiX;
    params->DpiY = ImDpiY;
  }

  TQXBitmap* page = Bitmap;
  std::unique_ptr<TQXBitmap> adjusted;
  if (fAutoAdjustDPI && Bitmap) {
    page = QXAdjustDPI(Bitmap, *params, fFilteredAdjustDPI);
    if (page != Bitmap) {
      adjusted.reset(page);
      // The provider writes the page's own attributes after this call;
      // the equalised ones are put back afterwards.
      fDpiFixImage = stored;
      fDpiFix = *params;
    }
  }
  if (page) {
    // The equalised copy is ours, and a page its lender marked disposable
    // is freed by the lender right after this call: both move into the
    // container. Any other page is copied.
    const bool take = adjusted || Bitmap->Disposable();
    if (fMView) {
      if (take)
        fMView->SetQXBitmapEx(idx, std::move(*page));
      else
        fMView->SetQXBitmapEx(idx, *page);
    } else {
      if (take)
        images.SetImage(idx, std::move(*page));
      else
        images.SetImage(idx, *page);
    }
  }
  images.SetDTime(idx, 100);
  if (OnAfterAcquireBitmap) OnAfterAcquireBitmap(this, idx);
  fTwainNextToInsert = idx + 1;
  // The handler may have inserted or deleted images, the page itself
  // included: the provider describes the page where it is now, or nothing.
  IOParams = images.Params(images.IndexOfImage(stored));
}

void TQuorvexMIO::DoAcquireClose() {
  ApplyPendingDpiFix();
  TQXAcquireIOObject::DoAcquireClose();
}

void TQuorvexMIO::ApplyPendingDpiFix() {
  if (fDpiFixImage == 0) return;
  TQXMultiBitmap& images = MultiBitmap();
  // The page may have moved or gone since it was stored.
  if (TIOParams* p = images.Params(images.IndexOfImage(fDpiFixImage))) {
    p->DpiX = fDpiFix.DpiX;
    p->DpiY = fDpiFix.DpiY;
    p->Width = fDpiFix.Width;
    p->Height = fDpiFix.Height;
  }
  fDpiFixImage = 0;
}

bool TQuorvexMIO::TwainAcquireOpen() {
  if (fgrec) return false;
  fTwainNextToInsert = InsertionPoint(false);
  fAborting = false;
  TwainParams().FreeResources();
  // The session starts with the object's own parameters record; every
  // stored page hands it the parameters of its image instead.
  return OpenTwainSession(&fModelessIOParams, fNativePixelFormat);
}

// ---- TQuorvexIO -------------------------------------------------------------

TQuorvexIO::TQuorvexIO(qx::TQXComponent* Owner) : TQXAcquireIOObject(Owner) { CreateAcquireObjects(); }

TQuorvexIO::TQuorvexIO(TQuorvexView& View) : TQXAcquireIOObject(&View), fQuorvexView(&View) {
  CreateAcquireObjects();
  if (!View.NotifyTarget()) View.SetNotifyTarget(this);
}

TQuorvexIO::~TQuorvexIO() {
  WaitForAsyncThreads(false);
  TwainAcquireClose();
  if (fQuorvexView && fQuorvexView->NotifyTarget() == this) fQuorvexView->SetNotifyTarget(nullptr);
}

TQuorvexIO& TQuorvexIO::Of(TQuorvexView& View) {
  if (!View.IOObject) View.IOObject = std::make_unique<TQuorvexIO>(View);
  auto* io = dynamic_cast<TQuorvexIO*>(View.IOObject.get());
  if (!io) throw EQXException("The view's IO object is not a single-image IO object");
  return *io;
}

TQXBitmap& TQuorvexIO::Bitmap() { return fQuorvexView ? fQuorvexView->Bitmap() : fQXBitmap; }

bool TQuorvexIO::CheckBitmap() {
  if (fQuorvexView && !fQuorvexView->HasBitmapLayer())
    throw EQXException("Active layer does not contain bitmap");
  return true;
}

bool TQuorvexIO::OnWorkerThread() const {
  const qx::DWORD me = qx::GetCurrentThreadId();
  std::lock_guard lock(fAsyncThreadsCS);
  return std::any_of(fAsyncThreads.begin(), fAsyncThreads.end(),
                     [me](const TQXIOThread* t) { return t->ThreadID() == me; });
}

int TQuorvexIO::AsyncThreadCount() const {
  std::lock_guard lock(fAsyncThreadsCS);
  return static_cast<int>(fAsyncThreads.size());
}

qx::HWND TQuorvexIO::NotifyWindow() {
  if (!fQuorvexView || !fQuorvexView->ParentWindow() || !OnWorkerThread()) return nullptr;
  // The window must belong to the thread that owns the view: one created
  // here would go with this worker thread.
  qx::HWND h = fQuorvexView->ExistingHandle();
  if (!h || !qx::IsWindow(h)) qx::Synchronize([&] { h = fQuorvexView->Handle(); });
  return h;
}

void TQuorvexIO::RefreshView() {
  if (!fQuorvexView) return;
  if (!OnWorkerThread()) {
    fQuorvexView->Refresh();
    return;
  }
  // From a worker the refresh goes to the view's thread, or is skipped when
  // the view has no parent window.
  if (qx::HWND h = NotifyWindow()) qx::PostMessage(h, QXM_ASYNCREFRESH);
}

void TQuorvexIO::DoIntProgress(void* Sender, int per) {
  if (!OnProgress) return;
  if (qx::HWND h = NotifyWindow())
    qx::PostMessage(h, QXM_ASYNCPROGRESS, static_cast<qx::WPARAM>(per));
  else
    OnProgress(Sender, per);
}

void TQuorvexIO::DoFinishWork() {
  DoIntProgress(this, 100);
  if (!OnFinishWork) return;
  if (qx::HWND h = NotifyWindow())
    qx::PostMessage(h, QXM_ASYNCFINISHWORK);
  else
    OnFinishWork(this);
}

void TQuorvexIO::ViewProgress(int per) {
  if (OnProgress) OnProgress(this, per);
}

void TQuorvexIO::ViewFinishWork() {
  if (OnFinishWork) OnFinishWork(this);
}

bool TQuorvexIO::DoWiaProgress(int percentage) {
  DoIntProgress(this, percentage);
  return !fAborting;
}

void TQuorvexIO::DoAcquireBitmap(TQXBitmap* ABitmap, int DpiX, int DpiY, bool& Handled) {
  if (OnAcquireBitmap) OnAcquireBitmap(this, ABitmap, DpiX, DpiY, Handled);
}

bool TQuorvexIO::Acquire(bool bResetParams) {
  if (fgrec) return true;
  if (!OwnsBitmap() && fAsyncMode && !OnWorkerThread()) {
    TQXIOThread::Start(*this, qxAcquire, [this](bool r) { return Acquire(r); }, bResetParams);
    return true;
  }
  bool result = false;
  try {
    fAborting = false;
    if (CheckBitmap()) {
      if (bResetParams) fParams.SetDefaultParams();
      result = AcquireParams().Acquire(&Bitmap(), &fParams, OnProgress, fParams.NativePixelFormat);
      if (result) {
        bool handled = false;
        DoAcquireBitmap(&Bitmap(), fParams.DpiX, fParams.DpiY, handled);
      }
      if (result && AcquireParams().SelectedSourceApi() == qxaTwain && fAutoAdjustDPI)
        AdjustDpiInPlace(Bitmap(), fParams, fFilteredAdjustDPI);
      RefreshView();
    }
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
  return result;
}

void TQuorvexIO::DoAcquirePage(TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY) {
  ApplyPendingDpiFix();
  if (!CheckBitmap() || !Bitmap) return;
  bool handled = false;
  DoAcquireBitmap(Bitmap, ImDpiX, ImDpiY, handled);
  if (handled) return;
  IOParams = &fParams;
  TQXBitmap& image = this->Bitmap();
  // A page its lender frees right after this call moves in.
  if (Bitmap->Disposable())
    image = std::move(*Bitmap);
  else
    image.Assign(*Bitmap);
  if (fAutoAdjustDPI) {
    // The page's own resolutions: the session writes them into Params only
    // after this call.
    if (ImDpiX != 0 && ImDpiY != 0) {
      fParams.DpiX = ImDpiX;
      fParams.DpiY = ImDpiY;
    }
    fParams.Width = image.Width();
    fParams.Height = image.Height();
    const int w = image.Width(), h = image.Height();
    AdjustDpiInPlace(image, fParams, fFilteredAdjustDPI);
    if (image.Width() != w || image.Height() != h) {
      fDpiFixPending = true;
      fDpiFix = fParams;
    }
  }
  RefreshView();
}

void TQuorvexIO::DoAcquireClose() {
  ApplyPendingDpiFix();
  TQXAcquireIOObject::DoAcquireClose();
}

void TQuorvexIO::ApplyPendingDpiFix() {
  if (!fDpiFixPending) return;
  fParams.DpiX = fDpiFix.DpiX;
  fParams.DpiY = fDpiFix.DpiY;
  fParams.Width = fDpiFix.Width;
  fParams.Height = fDpiFix.Height;
  fDpiFixPending = false;
}

bool TQuorvexIO::TwainAcquireOpen() {
  if (fgrec || !fQuorvexView) return false;
  fAborting = false;
  TwainParams().FreeResources();
  TwainParams().LastError = 0;
  TwainParams().LastErrorStr.clear();
  return OpenTwainSession(&fParams, fParams.NativePixelFormat);
}

void TQuorvexIO::WaitForAsyncThreads(bool Abort) {
  // On the main thread the workers may wait for it (synchronised calls to
  // show a dialog or to create the view's window): serve those while
  // waiting, and wake up when a worker ends.
  const bool serve = qx::IsMainThread();
  const qx::DWORD me = qx::GetCurrentThreadId();
  bool quit = false;
  int quitCode = 0;
  if (serve) {
    std::lock_guard lock(fAsyncThreadsCS);
    fAsyncWaiters.push_back(me);
  }
  for (;;) {
    if (Abort) SetAborting(true);
    std::unique_lock lock(fAsyncThreadsCS);
    if (fAsyncThreads.empty()) break;
    if (!serve) {
      fAsyncThreadsFinish.wait(lock, [this] { return fAsyncThreadsFinished; });
      continue;
    }
    lock.unlock();
    // Only the wake message is taken (a quit, never filtered, is put back
    // when the wait is over); the synchronised calls run inside.
    qx::MSG m;
    if (!qx::GetMessage(&m, reinterpret_cast<qx::HWND>(-1), TQXIOThread::WakeMessage,
                        TQXIOThread::WakeMessage)) {
      quit = true;
      quitCode = static_cast<int>(m.wParam);
    }
  }
  if (serve) {
    std::lock_guard lock(fAsyncThreadsCS);
    if (auto it = std::find(fAsyncWaiters.begin(), fAsyncWaiters.end(), me); it != fAsyncWaiters.end())
      fAsyncWaiters.erase(it);
  }
  if (quit) qx::PostQuitMessage(quitCode);
}
