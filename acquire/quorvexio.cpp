#include "acquire/quorvexio.h"

#include "imaging/exception.h"

// ---- TQXAcquireIOObject -----------------------------------------------------

TQXAcquireIOObject::TQXAcquireIOObject(qx::TQXComponent* Owner) : qx::TQXComponent(Owner) {}

// Members go in reverse order: the WIA object first, the acquisition
// parameters (which only refer to the others) last.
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

TQXAcquireParams* AcquireParamsOfOwner(qx::TQXComponent* Owner) {
  auto* io = dynamic_cast<TQXAcquireIOObject*>(Owner);
  return io ? io->fAcquireParams.get() : nullptr;
}

// ---- TQuorvexMIO ------------------------------------------------------------

TQuorvexMIO::TQuorvexMIO(qx::TQXComponent* Owner) : TQXAcquireIOObject(Owner) { CreateAcquireObjects(); }

TQuorvexMIO::TQuorvexMIO(TQuorvexMView& View) : TQXAcquireIOObject(&View), fMView(&View) {
  CreateAcquireObjects();
}

TQuorvexMIO::~TQuorvexMIO() = default;

TQuorvexMIO& TQuorvexMIO::Of(TQuorvexMView& View) {
  if (!View.IOObject) View.IOObject = std::make_unique<TQuorvexMIO>(View);
  auto* mio = dynamic_cast<TQuorvexMIO*>(View.IOObject.get());
  if (!mio) throw EQXException("The view's IO object is not a multi-image IO object");
  return *mio;
}

TQXMultiBitmap& TQuorvexMIO::MultiBitmap() { return fMView ? fMView->MultiBitmap() : fQXMBitmap; }

bool TQuorvexMIO::Acquire(bool AppendAtEnd) {
  // A new acquisition clears the abort request of the previous one. No page
  // is delivered until the acquisition dispatch is connected to this object.
  fAborting = false;
  return false;
}

// ---- TQuorvexIO -------------------------------------------------------------

TQuorvexIO::TQuorvexIO(qx::TQXComponent* Owner) : TQXAcquireIOObject(Owner) { CreateAcquireObjects(); }

TQuorvexIO::TQuorvexIO(TQuorvexView& View) : TQXAcquireIOObject(&View), fQuorvexView(&View) {
  CreateAcquireObjects();
}

TQuorvexIO::~TQuorvexIO() = default;

TQuorvexIO& TQuorvexIO::Of(TQuorvexView& View) {
  if (!View.IOObject) View.IOObject = std::make_unique<TQuorvexIO>(View);
  auto* io = dynamic_cast<TQuorvexIO*>(View.IOObject.get());
  if (!io) throw EQXException("The view's IO object is not a single-image IO object");
  return *io;
}

TQXBitmap& TQuorvexIO::Bitmap() { return fQuorvexView ? fQuorvexView->Bitmap() : fQXBitmap; }

bool TQuorvexIO::Acquire(bool bResetParams) {
  fAborting = false;
  return false;
}
