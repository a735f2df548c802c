/*
 * Renders a TQXAcquireForm model as a modal Qt dialog. The constructor builds the caption label,
 * the source list and a button panel from the model's names, font, colour and geometry.
 * SyncFromModel then copies texts, bounds, enabled and visible states, glyph icons and the
 * selected row onto those widgets. List rows are painted by a delegate that hands a QPainterCanvas
 * to the model's lbxSourcesDrawItem. Row selection, OK and Cancel go to ClickRow, PressOK and
 * PressCancel, and a result other than mrNone ends the dialog. The syncing_ flag keeps widget
 * changes made by a sync from being reported back to the model as user actions.
 */
#include "ui/qt/acquireformqt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyledItemDelegate>

#include "acquire/acquireform.h"
#include "imaging/painters.h"
#include "ui/qt/qimageconv.h"
#include "ui/qt/qtui.h"

namespace qx {

namespace {

// Only the low 24 bits of a TColor are kept, and fromRgb makes the colour fully opaque.
QColor QC(TColor c) { return QColor::fromRgb(static_cast<QRgb>(c & 0xFFFFFF)); }
// The reverse mapping drops Qt's alpha byte, so a colour round-trips through QC and TC unchanged.
TColor TC(const QColor& c) { return static_cast<TColor>(c.rgb() & 0xFFFFFF); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Model controls store Left, Top, Width and Height, which map directly onto QRect's (x, y, width,
// height) constructor.
QRect Bounds(const TQXFormControl& c) { return QRect(c.Left, c.Top, c.Width, c.Height); }

// The two states of a glyph strip as an icon: normal and disabled.
QIcon GlyphIcon(const TQXGlyphButton& b) {
  QIcon icon;
  if (b.Glyph.IsEmpty()) return icon;
  // A NumGlyphs of zero or less is treated as a strip holding one picture. Part 0 is the normal
  // state, and part 1 is the disabled state when there are two or more parts.
  const int parts = b.NumGlyphs > 0 ? b.NumGlyphs : 1;
  const TQXBitmap normal = QXGlyphPart(b.Glyph, parts, 0);
  icon.addPixmap(QPixmap::fromImage(ToQImage(QXToCanvasImage(normal, QXTransparentColor))),
                 QIcon::Normal);
  // With a one-part strip no Disabled pixmap is added, and Qt derives the disabled look from the
  // Normal pixmap.
  if (parts > 1) {
    const TQXBitmap disabled = QXGlyphPart(b.Glyph, parts, 1);
    icon.addPixmap(QPixmap::fromImage(ToQImage(QXToCanvasImage(disabled, QXTransparentColor))),
                   QIcon::Disabled);
  }
  return icon;
}

// Paints the list's rows through the model's owner-draw handler.
class SourceItemDelegate : public QStyledItemDelegate {
 public:
  // The delegate's parent is the list, so Qt deletes it together with the list.
  SourceItemDelegate(TQXAcquireForm& form, QListWidget* list)
      : QStyledItemDelegate(list), form_(form), list_(list) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // Saving and restoring keeps pen, font and brush changes made by the model's handler out of
    // the focus frame and the following rows.
    painter->save();
    QPainterCanvas canvas(*painter, option.font);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& pal = option.palette;
    // The list chooses the colours, as a list box does before owner drawing.
    canvas.SetBrushColor(TC(selected ? pal.color(QPalette::Active, QPalette::Highlight)
                                     : pal.color(QPalette::Active, QPalette::Base)));
    canvas.SetFontColor(TC(selected ? pal.color(QPalette::Active, QPalette::HighlightedText)
                                    : pal.color(QPalette::Active, QPalette::Text)));
    const Control control{ControlKind::ListBox, list_->isEnabled(), &canvas};
    const QRect r = option.rect;
    // QRect's right() and bottom() are inclusive, so one is added to get a RECT's exclusive edges.
    // A row at top 20 with height 16 has bottom() 35 and a RECT bottom of 36.
    const RECT rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    uint8_t state = odNone;
    if (selected) state |= odSelected;
    if (option.state & QStyle::State_HasFocus) state |= odFocused;
    if (!list_->isEnabled()) state |= odDisabled;
    try {
      form_.lbxSourcesDrawItem(control, index.row(), rect, state);
    } catch (const std::exception&) {
      // A painter must not let an exception into Qt's paint loop.
    }
    painter->restore();
    // The focus frame is drawn after the restore, on top of what the handler painted. It uses the
    // canvas's final brush colour as the background the style contrasts against.
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.initFrom(list_);
      focus.rect = r;
      focus.backgroundColor = QC(canvas.BrushColor());
      list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list_);
    }
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // Every row is the model's ItemHeight tall. This matches the uniform item sizes set on the
    // list.
    return QSize(option.rect.width(), form_.lbxSources.ItemHeight);
  }

 private:
  TQXAcquireForm& form_;
  QListWidget* list_;
};

}  // namespace

// ---- QPainterCanvas ------------------------------------------------------------

QPainterCanvas::QPainterCanvas(QPainter& painter, const QFont& font)
    : painter_(painter), font_(font) {}

void QPainterCanvas::FillRect(const RECT& r) {
  painter_.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), QC(BrushColor()));
}

void QPainterCanvas::TextOut(int x, int y, const std::string& text) {
  painter_.setFont(font_);
  painter_.setPen(QC(FontColor()));
  const QFontMetrics fm(font_);
  painter_.drawText(QPoint(x, y + fm.ascent()), Q(text));
}

void QPainterCanvas::Draw(int x, int y, const CanvasImage& image, bool enabled) {
  if (image.IsEmpty()) return;
  painter_.drawImage(QPoint(x, y), ToQImage(enabled ? image : DisabledImage(image)));
}

int QPainterCanvas::TextHeight(const std::string&) const { return QFontMetrics(font_).height(); }

QImage ToQImage(const CanvasImage& image) {
  if (image.IsEmpty()) return QImage();
  QImage img(image.Width, image.Height, QImage::Format_ARGB32);
  for (int y = 0; y < image.Height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < image.Width; ++x) row[x] = image.Pixel(x, y);
  }
  return img;
}

// ---- AcquireFormDialog ----------------------------------------------------------

AcquireFormDialog::AcquireFormDialog(TQXAcquireForm& form, QWidget* parent)
    : QDialog(parent), form_(form) {
  setObjectName(Q(form.Name));
  // Border icons: the system menu (with its close button) only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont font(Q(form.FontName));
  // A negative FontHeight is taken by its absolute value, so -13 and 13 both give a 13-pixel font.
  font.setPixelSize(form.FontHeight < 0 ? -form.FontHeight : form.FontHeight);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QC(form.Color));
  setPalette(pal);

  lblCaption_ = new QLabel(this);
  lblCaption_->setObjectName(Q(form.lblCaption.Name));

  lbxSources_ = new QListWidget(this);
  lbxSources_->setObjectName(Q(form.lbxSources.Name));
  lbxSources_->setUniformItemSizes(true);
  lbxSources_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The delegate holds a reference to form_, so the model must stay alive as long as the list
  // paints.
  lbxSources_->setItemDelegate(new SourceItemDelegate(form_, lbxSources_));
  for (const std::string& row : form.lbxSources.Items.Items()) {
    auto* item = new QListWidgetItem(lbxSources_);
    // The raw string stays available to accessibility and tests; the
    // delegate paints only the name.
    item->setData(Qt::DisplayRole, Q(row));
  }

  pnlButtons_ = new QWidget(this);
  pnlButtons_->setObjectName(Q(form.pnlButtons.Name));
  btnOK_ = new QPushButton(pnlButtons_);
  btnOK_->setObjectName(Q(form.btnOK.Name));
  btnCancel_ = new QPushButton(pnlButtons_);
  btnCancel_->setObjectName(Q(form.btnCancel.Name));
  // Both buttons get a square icon area of QXGlyphSize pixels, whether or not they have a glyph.
  btnOK_->setIconSize(QSize(QXGlyphSize, QXGlyphSize));
  btnCancel_->setIconSize(QSize(QXGlyphSize, QXGlyphSize));

  // Tab order: the list, then the panel with OK and Cancel.
  setTabOrder(lbxSources_, btnOK_);
  setTabOrder(btnOK_, btnCancel_);

  // The connections use this as context, so the lambdas stop firing once the dialog is destroyed.
  connect(lbxSources_, &QListWidget::itemSelectionChanged, this, [this] { OnRowChanged(); });
  connect(btnOK_, &QPushButton::clicked, this, [this] { OnOk(); });
  // The Cancel button takes the same path as Esc and the close button.
  connect(btnCancel_, &QPushButton::clicked, this, [this] { reject(); });

  // The list must keep at least two rows above the panel.
  setMinimumSize(form.pnlButtons.Width,
                 form.lbxSources.Top + 2 * form.lbxSources.ItemHeight + 5 + form.pnlButtons.Height);
  // The dialog starts at the model's client size. With a list Top of 40, ItemHeight 16 and panel
  // Height 41, the minimum height set above is 40 + 32 + 5 + 41 = 118, and the minimum width is
  // the panel's width.
  resize(form.ClientWidth, form.ClientHeight);
  if (form.ScreenCenter) {
    // rect().center() is relative to the dialog, so subtracting it from the screen centre puts the
    // dialog's centre at the centre of the available area.
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - rect().center());
  }
  SyncFromModel();
}

void AcquireFormDialog::SyncFromModel() {
  // While syncing_ is set, OnRowChanged ignores the selection signals raised below and resizeEvent
  // starts no nested sync.
  syncing_ = true;
  setWindowTitle(Q(form_.Caption));
  lblCaption_->setText(Q(form_.lblCaption.Caption));
  lblCaption_->setGeometry(Bounds(form_.lblCaption));
  // Geometry is set first, so the label keeps its position and only its size follows the text.
  lblCaption_->adjustSize();  // captions in other languages may be longer
  lbxSources_->setGeometry(Bounds(form_.lbxSources));
  lbxSources_->setEnabled(form_.lbxSources.Enabled);
  pnlButtons_->setGeometry(Bounds(form_.pnlButtons));
  for (auto [model, widget] : {std::pair<TQXGlyphButton*, QPushButton*>{&form_.btnOK, btnOK_},
                               {&form_.btnCancel, btnCancel_}}) {
    widget->setText(Q(model->Caption));
    widget->setGeometry(Bounds(*model));
    widget->setEnabled(model->Enabled);
    widget->setVisible(model->Visible);
    // The icon is rebuilt on every sync from the model's current glyph.
    widget->setIcon(GlyphIcon(*model));
  }
  // Only OK can be the default button. Auto-default is off on both, so focusing Cancel does not
  // make it answer Enter.
  btnOK_->setDefault(form_.btnOK.Default);
  btnOK_->setAutoDefault(false);
  btnCancel_->setAutoDefault(false);
  // Any index outside the items, including -1, leaves the list with no selection and no current
  // row.
  const int row = form_.lbxSources.ItemIndex;
  if (row >= 0 && row < lbxSources_->count()) {
    lbxSources_->setCurrentRow(row);
  } else {
    lbxSources_->clearSelection();
    lbxSources_->setCurrentRow(-1);
  }
  syncing_ = false;
  update();
}

void AcquireFormDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The model's first-activation work: texts, glyphs, layout, OK state.
  if (!form_.HaveActivated()) {
    form_.FormActivate();
    form_.SetClientSize(width(), height());
    SyncFromModel();
    lbxSources_->setFocus();
  }
}

void AcquireFormDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // Every new size goes to the model first, so the following sync lays the widgets out for that
  // size.
  form_.SetClientSize(e->size().width(), e->size().height());
  if (!syncing_) SyncFromModel();
}

void AcquireFormDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The whole client area is filled with the form colour first. Image1 is then drawn on top at its
  // position, clipped to its bounds.
  p.fillRect(rect(), QC(form_.Color));
  const TQXImageControl& img = form_.Image1;
  if (img.Visible && !img.Picture.IsEmpty()) {
    // The picture keeps its own size; a larger client area shows the form
    // colour beyond it.
    p.setClipRect(Bounds(img));
    p.drawImage(QPoint(img.Left, img.Top), ToQImage(img.Picture));
  }
}

void AcquireFormDialog::OnRowChanged() {
  if (syncing_) return;
  const QList<QListWidgetItem*> sel = lbxSources_->selectedItems();
  // An empty selection is reported as row -1.
  form_.ClickRow(sel.isEmpty() ? -1 : lbxSources_->row(sel.first()));
  // Only OK's enabled state is copied back here, not a full sync.
  btnOK_->setEnabled(form_.btnOK.Enabled);
}

void AcquireFormDialog::OnOk() {
  const int r = form_.PressOK();
  // A result of mrNone from PressOK keeps the dialog open.
  if (r != mrNone) Finish(r);
}

void AcquireFormDialog::reject() {
  const int r = form_.PressCancel();
  // Cancel always closes the dialog, with mrCancel when the model returns mrNone.
  Finish(r != mrNone ? r : mrCancel);
}

void AcquireFormDialog::Finish(int modalResult) { done(modalResult); }

int RenderAcquireForm(FormModel& model, QWidget* parent) {
  auto* form = dynamic_cast<TQXAcquireForm*>(&model);
  if (!form) return mrCancel;
  // Clearing ModalResult before the run keeps a previous run's result from being taken as this
  // one's.
  form->ModalResult = mrNone;
  AcquireFormDialog dlg(*form, parent);
  const int r = QtUi::ExecModal(dlg);
  // A dialog closed from outside (a quit message) counts as cancelled.
  if (form->ModalResult == mrNone) form->ModalResult = r > 0 ? r : mrCancel;
  return form->ModalResult;
}

namespace {
// The lambda runs during static initialisation; the bool exists only so that it runs.
const bool acquireFormRendererRegistered = [] {
  RegisterFormRenderer("QXAcquireForm", RenderAcquireForm);
  return true;
}();
}  // namespace

}  // namespace qx
