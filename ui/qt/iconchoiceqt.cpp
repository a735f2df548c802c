/*
 * Shows an IconChoiceForm as a modal Qt dialog built from the form's Describe() snapshot: a prompt
 * label, an owner-drawn row list, and one push button per described button in a panel. After each
 * event (row selection, button press, resize, first show) the dialog tells the form and calls
 * SyncFromModel. The sync takes a fresh Describe() into view_ and copies texts, geometry, states,
 * icons and the selected row to the widgets, and paintEvent draws from that same snapshot. A
 * button marked Cancel goes through reject, the others through Press, and a ButtonPressed result
 * other than mrNone ends the dialog.
 */
#include "ui/qt/iconchoiceqt.h"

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

#include "ui/qt/qtui.h"

namespace qx {

namespace {

// Only the low 24 bits of a TColor are kept, and fromRgb makes the colour opaque. TC below drops
// Qt's alpha byte in turn.
QColor QC(TColor c) { return QColor::fromRgb(static_cast<QRgb>(c & 0xFFFFFF)); }
TColor TC(const QColor& c) { return static_cast<TColor>(c.rgb() & 0xFFFFFF); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// A Placement's Left, Top, Width and Height map directly onto QRect's (x, y, width, height)
// constructor.
QRect Bounds(const Placement& p) { return QRect(p.Left, p.Top, p.Width, p.Height); }

// A glyph with its disabled picture, if it has one, as an icon.
QIcon GlyphIcon(const IconChoiceForm::Button& b) {
  QIcon icon;
  if (b.Glyph.IsEmpty()) return icon;
  icon.addPixmap(QPixmap::fromImage(ToQImage(b.Glyph)), QIcon::Normal);
  // With no DisabledGlyph, Qt derives the disabled look from the Normal pixmap.
  if (!b.DisabledGlyph.IsEmpty())
    icon.addPixmap(QPixmap::fromImage(ToQImage(b.DisabledGlyph)), QIcon::Disabled);
  return icon;
}

// Paints the list's rows through the form's row painter.
class RowDelegate : public QStyledItemDelegate {
 public:
  RowDelegate(IconChoiceForm& form, QListWidget* list, int itemHeight)
      : QStyledItemDelegate(list), form_(form), list_(list), itemHeight_(itemHeight) {}

  // Colours, rectangle and state flags are prepared exactly as in the acquire form's delegate, but
  // drawing goes to the form's DrawRow.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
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
    // One is added because QRect's right() and bottom() are inclusive while a RECT's edges are
    // exclusive: a bottom() of 35 becomes 36.
    const RECT rect{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    uint8_t state = odNone;
    if (selected) state |= odSelected;
    if (option.state & QStyle::State_HasFocus) state |= odFocused;
    if (!list_->isEnabled()) state |= odDisabled;
    try {
      form_.DrawRow(control, index.row(), rect, state);
    } catch (const std::exception&) {
      // A painter must not let an exception into Qt's paint loop.
    }
    painter->restore();
    if (option.state & QStyle::State_HasFocus) {
      QStyleOptionFocusRect focus;
      focus.initFrom(list_);
      focus.rect = r;
      focus.backgroundColor = QC(canvas.BrushColor());
      list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, list_);
    }
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    // itemHeight_ is fixed at construction, so a later Describe() with another ItemHeight does not
    // change row heights.
    return QSize(option.rect.width(), itemHeight_);
  }

 private:
  IconChoiceForm& form_;
  QListWidget* list_;
  int itemHeight_;
};

}  // namespace

// ---- QPainterCanvas ------------------------------------------------------------

QPainterCanvas::QPainterCanvas(QPainter& painter, const QFont& font)
    : painter_(painter), font_(font) {}

void QPainterCanvas::FillRect(const RECT& r) {
  painter_.fillRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), QC(BrushColor()));
}

// The y passed in is the top of the text, but drawText takes a baseline, so the ascent is added: y
// 10 with ascent 12 draws at baseline 22.
void QPainterCanvas::TextOut(int x, int y, const std::string& text) {
  painter_.setFont(font_);
  painter_.setPen(QC(FontColor()));
  const QFontMetrics fm(font_);
  painter_.drawText(QPoint(x, y + fm.ascent()), Q(text));
}

// When enabled is false, the image is first turned into its disabled version by DisabledImage.
void QPainterCanvas::Draw(int x, int y, const CanvasImage& image, bool enabled) {
  if (image.IsEmpty()) return;
  painter_.drawImage(QPoint(x, y), ToQImage(enabled ? image : DisabledImage(image)));
}

// The text is ignored; every string gets the font's full line height.
int QPainterCanvas::TextHeight(const std::string&) const { return QFontMetrics(font_).height(); }

// Pixels are copied one by one into a 32-bit ARGB image, each value stored as a QRgb unchanged. An
// empty image gives a null QImage.
QImage ToQImage(const CanvasImage& image) {
  if (image.IsEmpty()) return QImage();
  QImage img(image.Width, image.Height, QImage::Format_ARGB32);
  for (int y = 0; y < image.Height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < image.Width; ++x) row[x] = image.Pixel(x, y);
  }
  return img;
}

// ---- IconChoiceDialog -----------------------------------------------------------

IconChoiceDialog::IconChoiceDialog(IconChoiceForm& form, QWidget* parent)
    : QDialog(parent), form_(form) {
  const IconChoiceForm::Description d = form.Describe();
  setObjectName(Q(d.Name));
  // Border icons: the system menu (with its close button) only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont font(Q(d.FontName));
  // A FontPixels of zero or less keeps the font's default size.
  if (d.FontPixels > 0) font.setPixelSize(d.FontPixels);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QC(d.Color));
  setPalette(pal);

  prompt_ = new QLabel(this);
  prompt_->setObjectName(Q(d.PromptName));

  list_ = new QListWidget(this);
  list_->setObjectName(Q(d.ListName));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The row height is taken once, from the first description.
  list_->setItemDelegate(new RowDelegate(form_, list_, d.ItemHeight));
  for (const std::string& row : d.Rows) {
    auto* item = new QListWidgetItem(list_);
    // The row's text stays available to accessibility and tests; what is
    // seen is what the form paints.
    item->setData(Qt::DisplayRole, Q(row));
  }

  panel_ = new QWidget(this);
  panel_->setObjectName(Q(d.PanelName));
  QWidget* previous = list_;
  for (const IconChoiceForm::Button& b : d.Buttons) {
    auto* button = new QPushButton(panel_);
    button->setObjectName(Q(b.Name));
    // The icon area matches the glyph's own size; buttons without a glyph keep Qt's default icon
    // size.
    if (!b.Glyph.IsEmpty()) button->setIconSize(QSize(b.Glyph.Width, b.Glyph.Height));
    // Tab order: the list, then the buttons in their order.
    setTabOrder(previous, button);
    previous = button;
    // The id is copied into the lambda, so each button reports its own id after the loop variable
    // is gone.
    const int id = b.Id;
    if (b.Cancel)
      connect(button, &QPushButton::clicked, this, [this] { reject(); });
    else
      connect(button, &QPushButton::clicked, this, [this, id] { Press(id); });
    buttons_.push_back(button);
  }
  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { OnRowChanged(); });

  setMinimumSize(d.MinClientWidth, d.MinClientHeight);
  resize(d.ClientWidth, d.ClientHeight);
  if (d.ScreenCenter) {
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen) move(screen->availableGeometry().center() - rect().center());
  }
  // The background is converted before the first sync so the first paint already has it.
  RefreshBackground();
  SyncFromModel();
}

// The form's background is converted once per refresh rather than on every paint.
void IconChoiceDialog::RefreshBackground() { background_ = ToQImage(form_.Background()); }

void IconChoiceDialog::SyncFromModel() {
  syncing_ = true;
  // The snapshot is kept in view_ because paintEvent draws from it between syncs.
  view_ = form_.Describe();
  const IconChoiceForm::Description& d = view_;
  setWindowTitle(Q(d.Caption));
  prompt_->setText(Q(d.Prompt));
  prompt_->setGeometry(Bounds(d.PromptPlace));
  prompt_->adjustSize();  // prompts in other languages may be longer
  list_->setGeometry(Bounds(d.ListPlace));
  list_->setEnabled(d.ListEnabled);
  panel_->setGeometry(Bounds(d.PanelPlace));
  // Buttons are matched to descriptions by position. If a later description has more or fewer
  // buttons, the extra entries on either side are left alone.
  for (size_t i = 0; i < buttons_.size() && i < d.Buttons.size(); ++i) {
    const IconChoiceForm::Button& b = d.Buttons[i];
    QPushButton* widget = buttons_[i];
    widget->setText(Q(b.Caption));
    widget->setGeometry(Bounds(b.Place));
    widget->setEnabled(b.Enabled);
    widget->setVisible(b.Visible);
    widget->setIcon(GlyphIcon(b));
    widget->setDefault(b.Default);
    // Auto-default is off, so focus never moves the default away from the button the form marks
    // Default.
    widget->setAutoDefault(false);
  }
  const int row = d.ItemIndex;
  if (row >= 0 && row < list_->count()) {
    list_->setCurrentRow(row);
  } else {
    list_->clearSelection();
    list_->setCurrentRow(-1);
  }
  syncing_ = false;
  update();
}

void IconChoiceDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // shown_ limits the form's Shown call to the first show; later shows only call the base handler.
  if (shown_) return;
  shown_ = true;
  // After the form learns the real client size, the background and widgets are refreshed from what
  // it reports next.
  form_.Shown(width(), height());
  RefreshBackground();
  SyncFromModel();
  list_->setFocus();
}

void IconChoiceDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  form_.Resized(e->size().width(), e->size().height());
  // The background is refreshed on every resize, even during a sync.
  RefreshBackground();
  if (!syncing_) SyncFromModel();
}

void IconChoiceDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const IconChoiceForm::Description& d = view_;
  p.fillRect(rect(), QC(d.Color));
  // isNull covers an empty background, since ToQImage returns a null image for it.
  if (d.BackgroundVisible && !background_.isNull()) {
    // The picture keeps its own size; a larger client area shows the form
    // colour beyond it.
    p.setClipRect(Bounds(d.BackgroundPlace));
    p.drawImage(QPoint(d.BackgroundPlace.Left, d.BackgroundPlace.Top), background_);
  }
}

void IconChoiceDialog::OnRowChanged() {
  if (syncing_) return;
  const QList<QListWidgetItem*> sel = list_->selectedItems();
  form_.RowClicked(sel.isEmpty() ? -1 : list_->row(sel.first()));
  // Unlike the acquire form, a row click brings on a full sync, so every button state follows the
  // form.
  SyncFromModel();
}

void IconChoiceDialog::Press(int id) {
  const int r = form_.ButtonPressed(id);
  if (r != mrNone) {
    done(r);
    // Returning here keeps a sync from running after done has ended the dialog.
    return;
  }
  SyncFromModel();
}

void IconChoiceDialog::reject() {
  int r = mrNone;
  // A fresh description is searched and the first button marked Cancel is pressed. With no such
  // button, or an mrNone result, the dialog still ends with mrCancel.
  for (const IconChoiceForm::Button& b : form_.Describe().Buttons)
    if (b.Cancel) {
      r = form_.ButtonPressed(b.Id);
      break;
    }
  done(r != mrNone ? r : mrCancel);
}

int RenderIconChoice(FormModel& model, QWidget* parent) {
  auto* form = dynamic_cast<IconChoiceForm*>(&model);
  if (!form) return mrCancel;
  IconChoiceDialog dlg(*form, parent);
  const int r = QtUi::ExecModal(dlg);
  // A dialog closed from outside (a quit message) counts as cancelled.
  return r > 0 ? r : mrCancel;
}

namespace {
// Registration happens during static initialisation; the bool exists only to run the lambda.
const bool iconChoiceRendererRegistered = [] {
  RegisterFormRenderer(IconChoiceForm::kModelKind, RenderIconChoice);
  return true;
}();
}  // namespace

}  // namespace qx
