// The IO objects of the image component pack, as far as acquisition goes.
//
// TQuorvexMIO works on a multi-image view (TQuorvexMView) or on a container
// of its own; TQuorvexIO works on a single-image view (TQuorvexView,
// TQuorvexVect) or on an image of its own. Each creates and owns its
// TQXAcquireParams, TQXTwainParams and TQXDcimAcquire, and creates its TQXWia
// on the first call of WIAParams().
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "acquire/acquireparams.h"
#include "acqbase/acquireowner.h"
#include "acqbase/acquiretypes.h"
#include "camera/dcimacquire.h"
#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "imaging/multibitmap.h"
#include "platform/component.h"
#include "platform/variant.h"
#include "twain/twainparams.h"
#include "wia/wia.h"

// Event types of the IO objects.
using TQXAcquireBitmapEvent =
    std::function<void(void* Sender, TQXBitmap* ABitmap, int DpiX, int DpiY, bool& Handled)>;
using TQXAfterAcquireBitmapEvent = std::function<void(void* Sender, int index)>;
using TQXIONotifyEvent = std::function<void(void* Sender)>;

struct tgrec;
class TQXIOThread;

// What both IO objects share: the acquisition objects, source selection,
// abort requests, the modeless TWAIN session and the events.
class TQXAcquireIOObject : public qx::TQXComponent, public IQXAcquireOwner {
 public:
  ~TQXAcquireIOObject() override;

  TQXAcquireParams& AcquireParams() { return *fAcquireParams; }
  TQXTwainParams& TwainParams() { return *fTwainParams; }
  TQXDcimAcquire& DCIMParams() { return *fDCIMParams; }
  // Creates the WIA object on first use, with this object as owner and its
  // OnProgress set to this object's WIA progress handler. Overridable: the
  // acquisition parameters fetch their WIA object through it.
  virtual TQXWia& WIAParams();
  // The WIA object if it was created, else null (does not create it).
  TQXWia* WIAParamsIfCreated() const { return fWIA.get(); }

  bool SelectAcquireSource(TQXAcquireApis Apis = {});
  bool SetAcquireSource(TQXAcquireApi Api, qx::Variant Location);
  TQXAcquireSource SelectedAcquireSource();

  // What the device API objects ask of their owner.
  void AcquireApiSelected(TQXAcquireApi Api) override;
  TQXWia& OwnerWia() override { return WIAParams(); }
  qx::HWND OwnerWindow() const override { return OwnerWindowHandle(this); }

  bool Aborting() const { return fAborting.load(); }
  // Sets this object's flag, the acquisition parameters' and the DCIM
  // object's together.
  void SetAborting(bool v);

  bool AutoAdjustDPI() const { return fAutoAdjustDPI.load(); }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI.store(v); }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI.load(); }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI.store(v); }

  // ---- Modeless TWAIN acquisition ----
  // Starts a session that the message loop of the calling thread drives;
  // every page arrives in DoAcquirePage. False when a session is running
  // already or the source could not be opened.
  virtual bool TwainAcquireOpen() = 0;
  // Ends the running session, if any.
  void TwainAcquireClose();
  bool AcquireOpen() { return TwainAcquireOpen(); }
  void AcquireClose() { TwainAcquireClose(); }
  // Whether a modeless session is running.
  bool TwainSessionOpen() const { return fgrec != nullptr; }

  TQXProgressEvent OnProgress;
  TQXAcquireBitmapEvent OnAcquireBitmap;
  TQXAfterAcquireBitmapEvent OnAfterAcquireBitmap;
  TQXIONotifyEvent OnAcquireClose;
  TQXIONotifyEvent OnFinishWork;

 protected:
  explicit TQXAcquireIOObject(qx::TQXComponent* Owner);
  // Creates the acquisition objects. Called at the end of the derived
  // constructor, so that they see the final type of their owner.
  void CreateAcquireObjects();
  // Progress of WIA transfers: reports and says whether to go on.
  virtual bool DoWiaProgress(int percentage);
  // The per-page handler handed to the device APIs.
  virtual void DoAcquirePage(TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY) = 0;
  // The engine ended the modeless session (also when the source closed it).
  virtual void DoAcquireClose();
  virtual void DoFinishWork() = 0;
  // Opens the modeless session with IOParams as the default receiver of
  // the pages' attributes.
  bool OpenTwainSession(TIOParams* IOParams, bool NativePixelFormat);
  TQXMultiCallBack PageHandler();

  // The single-image object's worker thread reads these while the thread
  // that owns the object may set them (an abort request above all).
  std::atomic<bool> fAborting{false};
  std::atomic<bool> fAutoAdjustDPI{false};
  std::atomic<bool> fFilteredAdjustDPI{false};
  tgrec* fgrec = nullptr;  // the running modeless session

 private:
  std::unique_ptr<TQXAcquireParams> fAcquireParams;
  std::unique_ptr<TQXTwainParams> fTwainParams;
  std::unique_ptr<TQXDcimAcquire> fDCIMParams;
  std::unique_ptr<TQXWia> fWIA;
};

// Multi-image IO object.
class TQuorvexMIO : public TQXAcquireIOObject {
 public:
  // Standalone, working on a container of its own.
  explicit TQuorvexMIO(qx::TQXComponent* Owner = nullptr);
  // Attached to View (its owner), working on the view's container.
  explicit TQuorvexMIO(TQuorvexMView& View);
  ~TQuorvexMIO() override;

  // The IO object of View, created into the view's IOObject slot on first
  // use. Raises EQXException when the slot holds another kind of object.
  static TQuorvexMIO& Of(TQuorvexMView& View);

  TQuorvexMView* AttachedMView() const { return fMView; }
  // The container acquisitions write into: the view's, or the own one.
  TQXMultiBitmap& MultiBitmap();

  bool NativePixelFormat() const { return fNativePixelFormat; }
  void SetNativePixelFormat(bool v) { fNativePixelFormat = v; }

  // Acquires from the selected source. The pages are inserted from the
  // view's selected image on, or appended when AppendAtEnd is set (or no
  // image is selected). Exceptions are swallowed and give false; the
  // finish-work events come in every case.
  bool Acquire(bool AppendAtEnd = true);
  bool TwainAcquireOpen() override;

  bool IsMultiImageOwner() const override { return true; }
  TIOParams* OwnerIOParams() override { return nullptr; }

 protected:
  void DoAcquirePage(TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY) override;
  void DoFinishWork() override;
  void DoAcquireClose() override;

 private:
  // The insertion point of a new acquisition.
  int InsertionPoint(bool AppendAtEnd);
  // The provider writes a page's own size and resolutions into its
  // parameters after the page handler; a page whose resolutions were
  // equalised gets the equalised ones back here.
  void ApplyPendingDpiFix();

  TQuorvexMView* fMView = nullptr;
  TQXMultiBitmap fQXMBitmap;
  bool fNativePixelFormat = false;
  int fTwainNextToInsert = 0;
  // Default receiver of page attributes in a modeless session; lives as
  // long as this object, so longer than any session.
  TIOParams fModelessIOParams;
  TQXImageId fDpiFixImage = 0;  // image whose equalised attributes are to be put back
  TIOParams fDpiFix;
};

enum TQXIOMethodType : uint8_t { qxAcquire };

// Single-image IO object.
class TQuorvexIO : public TQXAcquireIOObject, public TQXViewNotifyTarget {
 public:
  // Standalone, owning its image.
  explicit TQuorvexIO(qx::TQXComponent* Owner = nullptr);
  // Attached to View (its owner), writing into the view's image.
  explicit TQuorvexIO(TQuorvexView& View);
  // Ends a modeless session and waits for the worker threads first.
  ~TQuorvexIO() override;

  static TQuorvexIO& Of(TQuorvexView& View);

  TQuorvexView* AttachedView() const { return fQuorvexView; }
  // The image acquisitions write into.
  TQXBitmap& Bitmap();
  TIOParams& Params() { return fParams; }
  bool IsMultiImageOwner() const override { return false; }
  TIOParams* OwnerIOParams() override { return &fParams; }
  bool OwnsBitmap() const { return fQuorvexView == nullptr; }
  // Operations of an object that does not own its image run on a worker
  // thread of their own; the view's window receives the refresh, the
  // progress and the finish-work notification.
  bool AsyncMode() const { return fAsyncMode.load(); }
  void SetAsyncMode(bool v) { fAsyncMode.store(v); }

  // Acquires one image from the selected source into the image. In
  // asynchronous mode it returns true at once and the acquisition runs on a
  // worker thread. Exceptions pass to the caller after the finish-work
  // events.
  bool Acquire(bool bResetParams = false);
  bool TwainAcquireOpen() override;

  // Waits until no worker thread of this object runs, serving the main
  // thread's synchronised calls meanwhile when called there. With Abort the
  // running operations are asked to stop first.
  void WaitForAsyncThreads(bool Abort = false);
  // Number of worker threads running now.
  int AsyncThreadCount() const;

  // The view's window turns the notifications of the workers into these.
  void ViewProgress(int per) override;
  void ViewFinishWork() override;

 protected:
  void DoAcquirePage(TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY) override;
  void DoFinishWork() override;
  void DoAcquireClose() override;
  bool DoWiaProgress(int percentage) override;
  // Fires OnAcquireBitmap.
  virtual void DoAcquireBitmap(TQXBitmap* ABitmap, int DpiX, int DpiY, bool& Handled);
  // Progress from this object's own routes (WIA, the final 100): posted to
  // the view's window from a worker thread, fired directly otherwise.
  virtual void DoIntProgress(void* Sender, int per);

 private:
  friend class TQXIOThread;
  // Whether the target image can take an acquisition; raises EQXException
  // when the attached view's current layer holds no image.
  bool CheckBitmap();
  // The attached view's window when notifications are to be posted there
  // (a worker thread of this object, a view with a parent window), else null.
  qx::HWND NotifyWindow();
  bool OnWorkerThread() const;
  void RefreshView();
  void ApplyPendingDpiFix();  // as for TQuorvexMIO, on Params

  TQuorvexView* fQuorvexView = nullptr;
  TQXBitmap fQXBitmap;
  TIOParams fParams;
  std::atomic<bool> fAsyncMode{false};  // read again by the worker's Acquire
  bool fDpiFixPending = false;
  TIOParams fDpiFix;
  // Worker threads, guarded by fAsyncThreadsCS; fAsyncThreadsFinish is
  // signalled when the last one ends.
  std::vector<TQXIOThread*> fAsyncThreads;
  mutable std::mutex fAsyncThreadsCS;
  std::condition_variable fAsyncThreadsFinish;
  bool fAsyncThreadsFinished = true;
  // Threads waiting for the workers while serving their message queue; a
  // worker that ends wakes them.
  std::vector<qx::DWORD> fAsyncWaiters;
};
