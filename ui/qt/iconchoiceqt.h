// Qt rendering of the platform's icon choice (IconChoiceForm).
//
// The dialog keeps the form's places: background picture, prompt, an
// owner-drawn list whose rows the form paints through a QPainter canvas,
// and a panel of buttons (with their glyphs, if any). User actions go to the
// form, and the dialog then shows the form's new description; the modal
// result of a button press ends the dialog. The renderer is registered for
// the model kind when the library loads, so every form built on the model
// is shown this way whatever its own kind.
#pragma once
#include <QDialog>
#include <QFont>
#include <QImage>
#include <vector>

#include "platform/canvas.h"
#include "platform/ui.h"

class QPainter;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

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

// The Qt dialog of an icon choice.
class IconChoiceDialog : public QDialog {
 public:
  IconChoiceDialog(IconChoiceForm& form, QWidget* parent);

  IconChoiceForm& Form() { return form_; }
  // Shows the form's description: texts, places, states and selection.
  void SyncFromModel();

  void reject() override;  // Escape and the close button: the cancel button

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void RefreshBackground();
  void OnRowChanged();
  void Press(int id);

  IconChoiceForm& form_;
  IconChoiceForm::Description view_;  // what the widgets show
  QImage background_;
  QLabel* prompt_;
  QListWidget* list_;
  QWidget* panel_;
  std::vector<QPushButton*> buttons_;  // in the order of the description
  bool shown_ = false;
  bool syncing_ = false;
};

// The renderer registered for IconChoiceForm::kModelKind.
int RenderIconChoice(FormModel& model, QWidget* parent);

}  // namespace qx
