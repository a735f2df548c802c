/*
 * Keeps images in a container and lets two views show them. TQXMultiBitmap stores each image in
 * its own heap entry, reached by index through Entry, which turns an out-of-range index into null,
 * so the public calls return false, null or 0, or do nothing. Indices shift as images are inserted
 * and deleted; ids come from a counter that only grows, and they do not shift. The multi-image
 * view wraps one container with a clamped selection. The single-image view relays worker
 * notifications from its window procedure to an attached target.
 */
#include "imaging/multibitmap.h"

#include <algorithm>
#include <utility>

// ---- TQXMultiBitmap ----

TQXImageEntry* TQXMultiBitmap::Entry(int idx) const {
  if (idx < 0 || idx >= ImageCount()) return nullptr;
  return images_[static_cast<size_t>(idx)].get();
}

int TQXMultiBitmap::InsertImage(int idx) {
  idx = std::clamp(idx, 0, ImageCount());
  auto entry = std::make_unique<TQXImageEntry>();
  // Pre-increment makes the first id 1, keeping 0 free for no image; neither DeleteImage nor Clear
  // lowers the counter, so ids are not reused.
  entry->Id = ++lastId_;
  images_.insert(images_.begin() + idx, std::move(entry));
  return idx;
}

void TQXMultiBitmap::DeleteImage(int idx) {
  if (idx < 0 || idx >= ImageCount()) return;
  // Erasing frees the entry, so pointers to its Params dangle, and every later image moves down
  // one index.
  images_.erase(images_.begin() + idx);
}

void TQXMultiBitmap::Clear() { images_.clear(); }

bool TQXMultiBitmap::SetImage(int idx, const TQXBitmap& bmp) {
  TQXImageEntry* e = Entry(idx);
  if (!e) return false;
  e->Bitmap = std::make_unique<TQXBitmap>(bmp);
  return true;
}

bool TQXMultiBitmap::SetImage(int idx, TQXBitmap&& bmp) {
  TQXImageEntry* e = Entry(idx);
  if (!e) return false;
  e->Bitmap = std::make_unique<TQXBitmap>(std::move(bmp));
  return true;
}

TQXBitmap* TQXMultiBitmap::GetBitmap(int idx) {
  TQXImageEntry* e = Entry(idx);
  TQXBitmap* b = e ? e->Bitmap.get() : nullptr;
  // An image with no pixels, null or empty, reads as null like an index out of range.
  return (b && !b->IsEmpty()) ? b : nullptr;
}

TIOParams* TQXMultiBitmap::Params(int idx) {
  TQXImageEntry* e = Entry(idx);
  return e ? &e->Params : nullptr;
}

int TQXMultiBitmap::DTime(int idx) const {
  const TQXImageEntry* e = Entry(idx);
  return e ? e->DTime : 0;
}

void TQXMultiBitmap::SetDTime(int idx, int dtime) {
  if (TQXImageEntry* e = Entry(idx)) e->DTime = dtime;
}

TQXImageId TQXMultiBitmap::ImageId(int idx) const {
  const TQXImageEntry* e = Entry(idx);
  return e ? e->Id : 0;
}

int TQXMultiBitmap::IndexOfImage(TQXImageId id) const {
  if (id == 0) return -1;
  for (size_t i = 0; i < images_.size(); ++i)
    if (images_[i]->Id == id) return static_cast<int>(i);
  return -1;
}

// ---- TQuorvexMView ----

TQuorvexMView::TQuorvexMView(qx::TQXComponent* owner) : qx::TQXWinControl(owner) {}

TQuorvexMView::~TQuorvexMView() {
  // The IO object may still look at the view while it goes away: free it
  // while the container is intact.
  IOObject.reset();
}

void TQuorvexMView::SetSelectedImage(int idx) {
  if (idx < 0 || ImageCount() == 0) {
    selected_ = -1;
    return;
  }
  // With 4 images, idx 10 selects image 3.
  selected_ = std::min(idx, ImageCount() - 1);
}

void TQuorvexMView::InsertImageEx(int idx, TQXInsertSelect select) {
  const int used = images_.InsertImage(idx);
  // used is the clamped index, so imsAlways selects exactly the new image.
  if (select == imsAlways) selected_ = used;
}

void TQuorvexMView::SetQXBitmapEx(int idx, const TQXBitmap& bmp) { images_.SetImage(idx, bmp); }

void TQuorvexMView::SetQXBitmapEx(int idx, TQXBitmap&& bmp) { images_.SetImage(idx, std::move(bmp)); }

TQXBitmap* TQuorvexMView::GetBitmap(int idx, bool /*fullResolution*/) {
  return images_.GetBitmap(idx);
}

// ---- TQuorvexView ----

TQuorvexView::TQuorvexView(qx::TQXComponent* owner) : qx::TQXWinControl(owner) {}

TQuorvexView::~TQuorvexView() { IOObject.reset(); }

qx::LRESULT TQuorvexView::WndProc(qx::UINT msg, qx::WPARAM wParam, qx::LPARAM lParam) {
  switch (msg) {
    case QXM_ASYNCREFRESH:
      Refresh();
      return 0;
    case QXM_ASYNCPROGRESS:
      // wParam holds the percentage, passed through LPARAM so it is read signed.
      if (notifyTarget_) notifyTarget_->ViewProgress(static_cast<int>(static_cast<qx::LPARAM>(wParam)));
      return 0;
    case QXM_ASYNCFINISHWORK:
      if (notifyTarget_) notifyTarget_->ViewFinishWork();
      return 0;
    default:
      return qx::TQXWinControl::WndProc(msg, wParam, lParam);
  }
}
