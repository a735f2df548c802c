// Qt rendering of the pack's source selection dialog (TQXAcquireForm).
//
// The dialog keeps the form model's geometry: background picture, caption
// label, an owner-drawn source list whose rows are painted by the model's
// lbxSourcesDrawItem through a QPainter canvas, and OK and Cancel buttons
// (with glyphs when the model kept them) in a panel that stays in the
// bottom-right corner. User actions go to the model's handlers; the model's
// modal result ends the dialog. The renderer is registered for the kind
// "QXAcquireForm" when the library loads.
#pragma once
#include <QDialog>
#include <QFont>
#include <QImage>

#include "platform/canvas.h"
#include "platform/ui.h"

class QPainter;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;
class TQXAcquireForm;

namespace qx {

// A canvas that paints with a QPainter.
class QPainterCanvas : public Canvas {
 public:
  QPainterCanvas(QPainter& painter, const QFont& font);
  void FillRect(const RECT& r) override;
  void TextOut(int x, int y, const std::string& text) override;
  void Draw(int x, int y, const CanvasImage& image, bool enabled) override;
  int TextHeight(const std::string& text) const override;

 private:
  QPainter& painter_;
  QFont font_;
};

// A display copy of a canvas image (Format_ARGB32).
QImage ToQImage(const CanvasImage& image);

// The Qt dialog of a TQXAcquireForm.
class AcquireFormDialog : public QDialog {
 public:
  AcquireFormDialog(TQXAcquireForm& form, QWidget* parent);

  TQXAcquireForm& Form() { return form_; }
  // Copies the model's texts, geometry, states and selection to the widgets.
  void SyncFromModel();

  void reject() override;  // Esc and the close button: Cancel

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void OnRowChanged();
  void OnOk();
  void Finish(int modalResult);

  TQXAcquireForm& form_;
  QLabel* lblCaption_;
  QListWidget* lbxSources_;
  QWidget* pnlButtons_;
  QPushButton* btnOK_;
  QPushButton* btnCancel_;
  bool syncing_ = false;
};

// The renderer registered for "QXAcquireForm".
int RenderAcquireForm(FormModel& model, QWidget* parent);

}  // namespace qx
