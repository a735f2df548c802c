/*
 * Builds a dialog from a PictureChoiceForm and writes the user's choices back into that form as
 * they change. The constructor lays out the prompt, one column of radio buttons per group and a
 * thumbnail list, then wires every radio toggle and list selection change to Store, which copies
 * widget state into the form and enables OK by the form's CanAccept. OK stores once more and
 * closes only if the form accepts. Because Store runs on every change, Cancel leaves the form
 * holding whatever the user last chose.
 */
#include "ui/qt/picturechoiceqt.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/qt/iconchoiceqt.h"
#include "ui/qt/qtui.h"

namespace qx {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Room for the largest thumbnail, and at least a small picture's worth.
QSize ThumbnailSize(const PictureChoiceForm& form) {
  QSize s(64, 48);
  for (const auto& p : form.Pictures) s = s.expandedTo(QSize(p.Thumbnail.Width, p.Thumbnail.Height));
  return s.boundedTo(QSize(256, 256));
}

}  // namespace

PictureChoiceDialog::PictureChoiceDialog(PictureChoiceForm& form, QWidget* parent)
    : QDialog(parent), form_(form) {
  setObjectName(QStringLiteral("PictureChoice"));
  setWindowTitle(Q(form.Caption));
  auto* layout = new QVBoxLayout(this);
  auto* prompt = new QLabel(Q(form.Prompt), this);
  prompt->setObjectName(QStringLiteral("prompt"));
  prompt->setVisible(!form.Prompt.empty());
  layout->addWidget(prompt);

  auto* body = new QHBoxLayout;
  layout->addLayout(body, 1);
  auto* settings = new QVBoxLayout;
  body->addLayout(settings);
  for (const auto& g : form.Groups) {
    auto* box = new QGroupBox(Q(g.Caption), this);
    box->setObjectName(Q(g.Name));
    auto* column = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    for (size_t i = 0; i < g.Options.size(); ++i) {
      auto* radio = new QRadioButton(Q(g.Options[i]), box);
      radio->setObjectName(Q(g.Name + "_" + std::to_string(i)));
      // A Selected value outside the options checks no radio, so the group's checkedId is -1 and
      // Store writes -1 back.
      radio->setChecked(static_cast<int>(i) == g.Selected);
      group->addButton(radio, static_cast<int>(i));
      column->addWidget(radio);
    }
    // Connected only after the initial setChecked calls, because Store reads pictures_ and ok_,
    // which do not exist yet at this point.
    connect(group, &QButtonGroup::idToggled, this, [this](int, bool) { Store(); });
    groups_.push_back(group);
    settings->addWidget(box);
  }
  settings->addStretch(1);

  pictures_ = new QListWidget(this);
  pictures_->setObjectName(QStringLiteral("lvPictures"));
  pictures_->setViewMode(QListView::IconMode);
  pictures_->setResizeMode(QListView::Adjust);
  pictures_->setMovement(QListView::Static);
  pictures_->setWrapping(true);
  pictures_->setSpacing(6);
  const QSize thumb = ThumbnailSize(form);
  pictures_->setIconSize(thumb);
  pictures_->setSelectionMode(form.MultiSelect ? QAbstractItemView::MultiSelection
                                               : QAbstractItemView::SingleSelection);
  for (const auto& p : form.Pictures) {
    auto* item = new QListWidgetItem(Q(p.Name), pictures_);
    if (!p.Thumbnail.IsEmpty()) item->setIcon(QIcon(QPixmap::fromImage(ToQImage(p.Thumbnail))));
    // Each cell holds the icon, one line of name text and padding.
    item->setSizeHint(QSize(thumb.width() + 24, thumb.height() + fontMetrics().height() + 16));
    item->setSelected(p.Chosen);
  }
  pictures_->setVisible(form.PicturesVisible);
  // Room for four thumbnails side by side and two rows of them.
  pictures_->setMinimumSize(4 * (thumb.width() + 40), 2 * (thumb.height() + fontMetrics().height() + 32));
  // Connected after the items' initial selection, for the same reason as the radio groups.
  connect(pictures_, &QListWidget::itemSelectionChanged, this, [this] { Store(); });
  body->addWidget(pictures_, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  ok_->setObjectName(QStringLiteral("btnOK"));
  ok_->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    Store();
    // The accepted signal fires whether or not OK is enabled, so the form's rule is checked again
    // here.
    if (form_.CanAccept()) accept();
  });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Makes OK's initial state match the form's rule and normalises the form to what the widgets
  // show.
  Store();
}

void PictureChoiceDialog::Store() {
  for (size_t i = 0; i < groups_.size() && i < form_.Groups.size(); ++i)
    form_.Groups[i].Selected = groups_[i]->checkedId();
  // Bounded by both counts so a mismatch between widgets and form never indexes past either.
  for (int i = 0; i < pictures_->count() && i < static_cast<int>(form_.Pictures.size()); ++i)
    form_.Pictures[static_cast<size_t>(i)].Chosen = pictures_->item(i)->isSelected();
  ok_->setEnabled(form_.CanAccept());
}

int RenderPictureChoice(FormModel& model, QWidget* parent) {
  auto* form = dynamic_cast<PictureChoiceForm*>(&model);
  // A model of any other type is cancelled without showing a dialog.
  if (!form) return mrCancel;
  PictureChoiceDialog dlg(*form, parent);
  return QtUi::ExecModal(dlg) == QDialog::Accepted ? mrOk : mrCancel;
}

namespace {
// Runs during static initialisation, so the renderer is registered before any form is shown.
const bool pictureChoiceRendererRegistered = [] {
  RegisterFormRenderer(PictureChoiceForm::kModelKind, RenderPictureChoice);
  return true;
}();
}  // namespace

}  // namespace qx
