// Qt rendering of the platform's picture choice (PictureChoiceForm).
//
// The dialog shows the prompt, one group of radio buttons per setting and,
// when the form shows pictures, a list of thumbnails with their names from
// which the user chooses the pictures to take; OK is enabled exactly while
// the form can accept the choice. The choices go back into the form as the
// user makes them. The renderer is registered for the model kind when the
// library loads, so every form built on the model is shown this way.
#pragma once
#include <QDialog>
#include <vector>

#include "platform/ui.h"

class QButtonGroup;
class QListWidget;
class QPushButton;

namespace qx {

class PictureChoiceDialog : public QDialog {
 public:
  PictureChoiceDialog(PictureChoiceForm& form, QWidget* parent);

 private:
  // Copies the widgets' state into the form and enables OK by its rule.
  void Store();

  PictureChoiceForm& form_;
  std::vector<QButtonGroup*> groups_;  // in the order of the form's groups
  QListWidget* pictures_;
  QPushButton* ok_;
};

// The renderer registered for PictureChoiceForm::kModelKind.
int RenderPictureChoice(FormModel& model, QWidget* parent);

}  // namespace qx
