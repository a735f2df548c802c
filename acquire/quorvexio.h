// The IO objects of the image component pack, as far as acquisition goes.
//
// TQuorvexMIO works on a multi-image view (TQuorvexMView) or on a container
// of its own; TQuorvexIO works on a single-image view (TQuorvexView,
// TQuorvexVect) or on an image of its own. Each creates and owns its
// TQXAcquireParams, TQXTwainParams and TQXDcimAcquire, and creates its TQXWia
// on the first call of WIAParams().
#pragma once
#include <functional>
#include <memory>

#include "acquire/acquireparams.h"
#include "acquire/acquiretypes.h"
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

// What both IO objects share: the acquisition objects, source selection,
// abort requests and the events.
class TQXAcquireIOObject;
TQXAcquireParams* AcquireParamsOfOwner(qx::TQXComponent* Owner);

class TQXAcquireIOObject : public qx::TQXComponent {
 public:
  ~TQXAcquireIOObject() override;

  TQXAcquireParams& AcquireParams() { return *fAcquireParams; }
  TQXTwainParams& TwainParams() { return *fTwainParams; }
  TQXDcimAcquire& DCIMParams() { return *fDCIMParams; }
  // Creates the WIA object on first use, with this object as owner and its
  // OnProgress set to this object's WIA progress handler.
  TQXWia& WIAParams();
  // The WIA object if it was created, else null (does not create it).
  TQXWia* WIAParamsIfCreated() const { return fWIA.get(); }

  bool SelectAcquireSource(TQXAcquireApis Apis = {});
  bool SetAcquireSource(TQXAcquireApi Api, qx::Variant Location);
  TQXAcquireSource SelectedAcquireSource();

  bool Aborting() const { return fAborting; }
  // Sets this object's flag, the acquisition parameters' and the DCIM
  // object's together.
  void SetAborting(bool v);

  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }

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

  bool fAborting = false;
  bool fAutoAdjustDPI = false;
  bool fFilteredAdjustDPI = false;

 private:
  friend TQXAcquireParams* AcquireParamsOfOwner(qx::TQXComponent* Owner);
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

  // Acquires from the selected source, inserting every page at the selected
  // image of the view (or appending when AppendAtEnd).
  bool Acquire(bool AppendAtEnd = true);

 private:
  TQuorvexMView* fMView = nullptr;
  TQXMultiBitmap fQXMBitmap;
  bool fNativePixelFormat = false;
};

// Single-image IO object.
class TQuorvexIO : public TQXAcquireIOObject {
 public:
  // Standalone, owning its image.
  explicit TQuorvexIO(qx::TQXComponent* Owner = nullptr);
  // Attached to View (its owner), writing into the view's image.
  explicit TQuorvexIO(TQuorvexView& View);
  ~TQuorvexIO() override;

  static TQuorvexIO& Of(TQuorvexView& View);

  TQuorvexView* AttachedView() const { return fQuorvexView; }
  // The image acquisitions write into.
  TQXBitmap& Bitmap();
  TIOParams& Params() { return fParams; }
  bool OwnsBitmap() const { return fQuorvexView == nullptr; }
  bool AsyncMode() const { return fAsyncMode; }
  void SetAsyncMode(bool v) { fAsyncMode = v; }

  // Acquires one image from the selected source into the image.
  bool Acquire(bool bResetParams = false);

 private:
  TQuorvexView* fQuorvexView = nullptr;
  TQXBitmap fQXBitmap;
  TIOParams fParams;
  bool fAsyncMode = false;
};

// The acquisition parameters of an owner that is an IO object; null for any
// other owner. The API objects keep the selected API current through it.
TQXAcquireParams* AcquireParamsOfOwner(qx::TQXComponent* Owner);
