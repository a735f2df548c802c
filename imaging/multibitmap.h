// The multi-image container and the views the acquisition layer writes into.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/ioparams.h"
#include "platform/component.h"

// Identity of an image within its container: given once, never reused,
// kept while other images come and go. 0 stands for no image.
using TQXImageId = uint64_t;

// One image of a container: pixels, parameters and display time. Each lives
// in a heap object of its own, so that its parameters keep their address for
// as long as the image exists, however the container changes around it.
struct TQXImageEntry {
  TQXImageId Id = 0;
  std::unique_ptr<TQXBitmap> Bitmap;  // empty image when null
  TIOParams Params;
  int DTime = 0;
};

class TQXMultiBitmap {
 public:
  int ImageCount() const { return static_cast<int>(images_.size()); }
  // Inserts an empty image at idx (clamped to 0 .. ImageCount); returns the
  // index used.
  int InsertImage(int idx);
  int AppendImage() { return InsertImage(ImageCount()); }
  void DeleteImage(int idx);
  void Clear();
  // Stores a copy of `bmp` as image idx; false for an index out of range.
  bool SetImage(int idx, const TQXBitmap& bmp);
  // Stores `bmp` itself: its pixels move into the container and `bmp` is
  // left empty. Out of range: false, and `bmp` keeps its pixels.
  bool SetImage(int idx, TQXBitmap&& bmp);
  // The image's pixels; null for an index out of range or an empty image.
  TQXBitmap* GetBitmap(int idx);
  // The image's parameters, at a fixed address while the image exists;
  // null out of range.
  TIOParams* Params(int idx);
  int DTime(int idx) const;
  void SetDTime(int idx, int dtime);
  // The identity of image idx; 0 out of range.
  TQXImageId ImageId(int idx) const;
  // The current index of the image with identity id; -1 when the container
  // holds no such image (it was deleted, or id is 0).
  int IndexOfImage(TQXImageId id) const;

 private:
  TQXImageEntry* Entry(int idx) const;

  std::vector<std::unique_ptr<TQXImageEntry>> images_;
  TQXImageId lastId_ = 0;
};

// Which dialog a view announces through OnShowDialog.
enum TQXDialogType : uint8_t { qxfAcquireSource };
using TQXShowDialogEvent =
    std::function<void(qx::TQXComponent* sender, TQXDialogType dlgType, void* form)>;

// Selection behaviour of InsertImageEx.
enum TQXInsertSelect : uint8_t { imsNever, imsAlways };

// Multi-image view. It owns its container and, once asked for, an IO object
// that the acquisition library attaches (IOObject slot).
class TQuorvexMView : public qx::TQXWinControl {
 public:
  explicit TQuorvexMView(qx::TQXComponent* owner = nullptr);
  ~TQuorvexMView() override;

  TQXMultiBitmap& MultiBitmap() { return images_; }
  int ImageCount() const { return images_.ImageCount(); }
  int SelectedImage() const { return selected_; }
  void SetSelectedImage(int idx);  // -1 for none; clamped otherwise
  void InsertImageEx(int idx, TQXInsertSelect select);
  void SetQXBitmapEx(int idx, const TQXBitmap& bmp);
  void SetQXBitmapEx(int idx, TQXBitmap&& bmp);
  // A copy-free look at image idx; FullResolution is accepted for the API's
  // sake: the container keeps full-resolution images only.
  TQXBitmap* GetBitmap(int idx, bool fullResolution = false);
  void Refresh() { ++refreshCount_; }
  int RefreshCount() const { return refreshCount_; }

  TQXShowDialogEvent OnShowDialog;
  // Slot for the IO object the acquisition library creates for this view.
  std::unique_ptr<qx::TQXComponent> IOObject;

 private:
  TQXMultiBitmap images_;
  int selected_ = -1;
  int refreshCount_ = 0;
};

// Notifications that an IO object's worker thread posts to the window of
// its single-image view; the view turns them back into the refresh and the
// IO object's events on the window's own thread.
constexpr qx::UINT QXM_ASYNCREFRESH = 8024;     // refresh the view
constexpr qx::UINT QXM_ASYNCPROGRESS = 8027;    // wParam: the percentage
constexpr qx::UINT QXM_ASYNCFINISHWORK = 8028;  // the operation is over

// What the view calls for those notifications: its attached IO object.
class TQXViewNotifyTarget {
 public:
  virtual ~TQXViewNotifyTarget() = default;
  virtual void ViewProgress(int per) = 0;
  virtual void ViewFinishWork() = 0;
};

// Single-image view: one current image with its parameters. TQuorvexVect is
// the vector view, whose background layer holds the image.
class TQuorvexView : public qx::TQXWinControl {
 public:
  explicit TQuorvexView(qx::TQXComponent* owner = nullptr);
  ~TQuorvexView() override;

  TQXBitmap& Bitmap() { return bitmap_; }
  // False when the current layer holds no image (the vector view can have
  // its layer removed).
  bool HasBitmapLayer() const { return hasLayer_; }
  void SetHasBitmapLayer(bool v) { hasLayer_ = v; }
  void Refresh() { ++refreshCount_; }
  int RefreshCount() const { return refreshCount_; }

  TQXShowDialogEvent OnShowDialog;
  std::unique_ptr<qx::TQXComponent> IOObject;

  // The receiver of the worker notifications (not owned); an IO object
  // attaches itself here and detaches when it goes.
  TQXViewNotifyTarget* NotifyTarget() const { return notifyTarget_; }
  void SetNotifyTarget(TQXViewNotifyTarget* t) { notifyTarget_ = t; }

 protected:
  qx::LRESULT WndProc(qx::UINT msg, qx::WPARAM wParam, qx::LPARAM lParam) override;

 private:
  TQXViewNotifyTarget* notifyTarget_ = nullptr;
  TQXBitmap bitmap_;
  bool hasLayer_ = true;
  int refreshCount_ = 0;
};

class TQuorvexVect : public TQuorvexView {
 public:
  using TQuorvexView::TQuorvexView;
  // The IO object waits for its worker threads, which still call into this
  // view: free it while the object is whole, before the base destructors run.
  // Classes derived from a view do the same.
  ~TQuorvexVect() override { IOObject.reset(); }
};
