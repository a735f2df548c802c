/*
 * Implements the source selection dialog as a form model. The constructor sets design values and
 * paints the background through FormCreate. The first activation applies captions, the glyph
 * setting, the layout and the OK button's state. Every user action activates the form first and
 * then changes ItemIndex or ModalResult, which the backend reads back after ShowModal. Describe
 * and Background hand the controls and the picture to the backend, and DrawAcquireSourceItem
 * paints each raw device string row. SelectSourceWithAcquireForm fills the list from
 * TQXAcquireParams, lets the owner's view adjust the form, shows it and applies the chosen row.
 */
#include "acquire/acquireform.h"

#include <algorithm>
#include <exception>

#include "acquire/quorvexio.h"
#include "imaging/exception.h"
#include "imaging/globalsettings.h"
#include "imaging/multibitmap.h"
#include "imaging/painters.h"
#include "imaging/wordtable.h"
#include "platform/messages.h"
#include "platform/strings.h"

namespace {

// Image indices of the device types in imlDevices.
constexpr int kIdxUnknown = 0;
// Unknown and scanner devices share image 0, so an unrecognised type is drawn with the same icon
// as a scanner.
constexpr int kIdxScanner = 0;
constexpr int kIdxCamera = 1;
constexpr int kIdxDrive = 2;
constexpr int kIdxDevice = 3;

}  // namespace

// Resetting ItemIndex keeps the selection from naming a row that no longer exists; OK's state only
// follows on the next lbxSourcesClick.
void TQXListBoxItems::Clear() {
  TQXListItems::Clear();
  owner_.ItemIndex = -1;
}

// ---- TQXAcquireForm ----------------------------------------------------------

TQXAcquireForm::TQXAcquireForm() {
  Image1.AlignClient = true;

  lblCaption.Caption = "Select an acquisition device:";

  lbxSources.TabOrder = 0;

  pnlButtons.Bevel = false;
  pnlButtons.TabOrder = 1;

  btnOK.Caption = "OK";
  btnOK.Default = true;
  btnOK.Enabled = false;
  btnOK.ModalResult = qx::mrOk;
  btnOK.TabOrder = 0;
  btnOK.Glyph = QXButtonGlyph(qxbgOK);
  btnOK.NumGlyphs = 2;

  btnCancel.Caption = "Cancel";
  btnCancel.Cancel = true;
  btnCancel.ModalResult = qx::mrCancel;
  btnCancel.TabOrder = 1;
  btnCancel.Glyph = QXButtonGlyph(qxbgCancel);
  btnCancel.NumGlyphs = 2;

  imlDevices = QXDeviceImageList();

  // FormCreate runs last so the background is painted at Image1's design size of 314 by 266, in
  // the dialog style from the global settings.
  FormCreate();
}

void TQXAcquireForm::FormCreate() {
  fHaveActivated = false;
  const TQXQuorvexGlobalSettings& gs = QXGlobalSettings();
  switch (gs.DialogBackgroundStyle) {
    case qxdbPaper:
      QXPaintPaper(Image1.Picture, Image1.Width, Image1.Height);
      Image1.Repaint();
      break;
    case qxdbMetal:
      QXPaintMetal(Image1.Picture, Image1.Width, Image1.Height);
      Image1.Repaint();
      break;
    case qxdbCustom: {
      // Without a usable custom image the background stays empty rather
      // than a black rectangle.
      const std::shared_ptr<TQXBitmap> tile = gs.DialogBackgroundImage;
      if (tile && !tile->IsEmpty() &&
          Image1.Picture.Allocate(Image1.Width, Image1.Height, qx24RGB)) {
        QXTileBitmap(Image1.Picture, *tile);
      }
      Image1.Repaint();
      break;
    }
    case qxdbDefault:
      break;
  }
}

void TQXAcquireForm::FormActivate() {
  // Only the first call does anything, because Shown, ClickRow, Press and DefaultResult all call
  // this before acting.
  if (fHaveActivated) return;
  fHaveActivated = true;
  UpdateLanguage();
  qx::ProcessMessages();
  // With glyphs switched off the strips are freed, so ButtonOf later describes buttons without
  // glyphs.
  if (!QXGlobalSettings().UseButtonGlyphsInDialogs) {
    btnOK.Glyph.Free();
    btnCancel.Glyph.Free();
  }
  ArrangeControls();
  // Sets OK's enabled state from a row preselected before activation, such as the current source
  // chosen by SelectSourceWithAcquireForm.
  lbxSourcesClick();
}

void TQXAcquireForm::FormResize() { ArrangeControls(); }

void TQXAcquireForm::ArrangeControls() {
  // Example at 314 by 266 with the 314 by 45 panel: the panel moves to (0, 221), and the list at
  // (12, 31) gets width 314 - 24 = 290 and height 221 - 31 - 5 = 185.
  pnlButtons.Left = ClientWidth - pnlButtons.Width;
  pnlButtons.Top = ClientHeight - pnlButtons.Height;
  lbxSources.Width = std::max(0, ClientWidth - 2 * lbxSources.Left);
  lbxSources.Height = std::max(0, pnlButtons.Top - lbxSources.Top - 5);
}

void TQXAcquireForm::SetClientSize(int Width, int Height) {
  ClientWidth = std::max(0, Width);
  ClientHeight = std::max(0, Height);
  if (Image1.AlignClient) {
    Image1.Left = 0;
    Image1.Top = 0;
    Image1.Width = ClientWidth;
    Image1.Height = ClientHeight;
  }
  FormResize();
}

// OK is enabled only while SelectedSource returns a row's text, so this must run after each change
// of ItemIndex.
void TQXAcquireForm::lbxSourcesClick() { btnOK.Enabled = !SelectedSource().empty(); }

void TQXAcquireForm::lbxSourcesDrawItem(const qx::Control& Control, int Index,
                                        const qx::RECT& Rect, uint8_t /*State*/) {
  DrawAcquireSourceItem(Control, Rect, lbxSources.Items.Strings(Index), kIdxUnknown, kIdxScanner,
                        kIdxCamera, kIdxDrive, kIdxDevice, &imlDevices);
}

void TQXAcquireForm::btnOKClick() {
  // The button's modal result has already been applied: undo it so that the
  // form stays open while nothing is selected.
  if (SelectedSource().empty()) ModalResult = qx::mrNone;
}

void TQXAcquireForm::UpdateLanguage() {
  Caption = QXWord(qxwSelectAcquireDevice);
  lblCaption.Caption = QXWord(qxwSelectAnAcquisitionDevice);
  btnOK.Caption = QXWord(qxwOK);
  btnCancel.Caption = QXWord(qxwCancel);
}

std::string TQXAcquireForm::SelectedSource() const {
  // An index of -1 or past the end, for example after the items were replaced, gives the empty
  // string, meaning no selection.
  const int i = lbxSources.ItemIndex;
  if (i < 0 || i >= lbxSources.Items.Count()) return {};
  return lbxSources.Items.Strings(i);
}

void TQXAcquireForm::SetSelectedSource(const std::string& Value) {
  // Clearing first means an empty or unmatched Value leaves no row selected; btnOK is not updated
  // here.
  lbxSources.ItemIndex = -1;
  if (Value.empty()) return;
  for (int i = 0; i < lbxSources.Items.Count(); ++i) {
    if (qx::SameTextAscii(lbxSources.Items.Strings(i), Value)) {
      lbxSources.ItemIndex = i;
      return;
    }
  }
}

int TQXAcquireForm::DefaultResult() {
  FormActivate();
  if (btnOK.Enabled) {
    const int r = PressOK();
    // PressOK gives mrNone when no row is selected, and then the dialog falls back to Cancel,
    // which also gives mrNone if Cancel is disabled or hidden.
    if (r != qx::mrNone) return r;
  }
  return PressCancel();
}

void TQXAcquireForm::ClickRow(int Index) {
  FormActivate();
  // An out-of-range Index, such as 5 in a list of three rows, clears the selection instead of
  // storing it.
  lbxSources.ItemIndex = (Index >= 0 && Index < lbxSources.Items.Count()) ? Index : -1;
  lbxSourcesClick();
}

int TQXAcquireForm::Press(TQXGlyphButton& Button) {
  FormActivate();
  // A disabled or hidden button leaves ModalResult unchanged and reports mrNone, as a real click
  // would do nothing.
  if (!Button.Enabled || !Button.Visible) return qx::mrNone;
  ModalResult = Button.ModalResult;
  // The OK handler runs after ModalResult is set, so it can hold the form open by putting mrNone
  // back.
  if (&Button == &btnOK) btnOKClick();
  return ModalResult;
}

int TQXAcquireForm::PressOK() { return Press(btnOK); }

int TQXAcquireForm::PressCancel() { return Press(btnCancel); }

// ---- The form as an icon choice ---------------------------------------------

namespace {

qx::Placement PlaceOf(const TQXFormControl& c) { return {c.Left, c.Top, c.Width, c.Height}; }

// Copies a button into the backend's description, splitting the glyph strip into the normal
// picture and, when the strip has two or more parts, the disabled one.
TQXAcquireForm::Button ButtonOf(const TQXGlyphButton& b, int id) {
  TQXAcquireForm::Button d;
  d.Name = b.Name;
  d.Id = id;
  d.Caption = b.Caption;
  d.Place = PlaceOf(b);
  d.Enabled = b.Enabled;
  d.Visible = b.Visible;
  d.Default = b.Default;
  d.Cancel = b.Cancel;
  if (!b.Glyph.IsEmpty()) {
    // The strip holds the normal picture, then the disabled one.
    const int parts = b.NumGlyphs > 0 ? b.NumGlyphs : 1;
    d.Glyph = QXToCanvasImage(QXGlyphPart(b.Glyph, parts, 0), QXTransparentColor);
    if (parts > 1) d.DisabledGlyph = QXToCanvasImage(QXGlyphPart(b.Glyph, parts, 1), QXTransparentColor);
  }
  return d;
}

}  // namespace

TQXAcquireForm::Description TQXAcquireForm::Describe() const {
  Description d;
  d.Name = Name;
  d.Caption = Caption;
  d.ClientWidth = ClientWidth;
  d.ClientHeight = ClientHeight;
  // The list keeps at least two rows above the panel.
  d.MinClientWidth = pnlButtons.Width;
  // With the design values this is 31 + 2 * 18 + 5 + 45 = 117 pixels of height, and the minimum
  // width is the panel's 314.
  d.MinClientHeight = lbxSources.Top + 2 * lbxSources.ItemHeight + 5 + pnlButtons.Height;
  d.ScreenCenter = ScreenCenter;
  d.Color = Color;
  d.FontName = FontName;
  d.FontPixels = FontHeight < 0 ? -FontHeight : FontHeight;
  d.BackgroundVisible = Image1.Visible;
  d.BackgroundPlace = PlaceOf(Image1);
  d.PromptName = lblCaption.Name;
  d.Prompt = lblCaption.Caption;
  d.PromptPlace = PlaceOf(lblCaption);
  d.ListName = lbxSources.Name;
  d.ListPlace = PlaceOf(lbxSources);
  d.ListEnabled = lbxSources.Enabled;
  d.ItemHeight = lbxSources.ItemHeight;
  d.Rows = lbxSources.Items.Items();
  d.ItemIndex = lbxSources.ItemIndex;
  d.PanelName = pnlButtons.Name;
  d.PanelPlace = PlaceOf(pnlButtons);
  d.Buttons = {ButtonOf(btnOK, kOkButton), ButtonOf(btnCancel, kCancelButton)};
  return d;
}

qx::CanvasImage TQXAcquireForm::Background() const {
  // An empty picture, from the default style or a custom style without a usable tile, gives an
  // empty canvas image and so no background.
  return Image1.Picture.IsEmpty() ? qx::CanvasImage() : QXToCanvasImage(Image1.Picture);
}

void TQXAcquireForm::Shown(int clientWidth, int clientHeight) {
  if (fHaveActivated) return;
  FormActivate();
  SetClientSize(clientWidth, clientHeight);
}

int TQXAcquireForm::ButtonPressed(int id) {
  if (id == kOkButton) return PressOK();
  if (id == kCancelButton) return PressCancel();
  return qx::mrNone;
}

int TQXAcquireForm::ShowModal() {
  // Clearing first means a result left from earlier presses cannot decide this showing.
  ModalResult = qx::mrNone;
  ModalResult = qx::Ui().ShowModal(*this);
  return ModalResult;
}

// ---- Item painter --------------------------------------------------------------

void DrawAcquireSourceItem(const qx::Control& Control, const qx::RECT& Rect,
                           const std::string& RawText, int idxUnknown, int idxScanner,
                           int idxCamera, int idxDrive, int idxDevice,
                           const qx::ImageList* ImageList) {
  TQXAcquireSource rec;
  // Any parse failure leaves the empty record, so a bad row is painted blank and without an icon
  // instead of stopping the paint.
  try {
    rec = ParseRawDeviceStr(RawText);
  } catch (const std::exception&) {
    rec = TQXAcquireSource{};
  }

  int idx = -1;
  // An unknown API also yields the empty record, leaving idx at -1 and drawing no icon.
  if (rec.Api != qxaNone) {
    switch (rec.DeviceType) {
      case qxadScanner: idx = idxScanner; break;
      case qxadCamera: idx = idxCamera; break;
      case qxadDrive: idx = idxDrive; break;
      case qxadDevice: idx = idxDevice; break;
      default: idx = idxUnknown; break;
    }
  }

  // The kind is checked before any painting, so an unsupported control leaves the canvas
  // untouched.
  if ((Control.Kind != qx::ControlKind::ListBox && Control.Kind != qx::ControlKind::ComboBox) ||
      Control.canvas == nullptr)
    throw EQXException("Unsupported Control Type");
  qx::Canvas& canvas = *Control.canvas;

  canvas.FillRect(Rect);
  if (!Control.Enabled) canvas.SetFontColor(qx::clGrayText);
  const int rowHeight = Rect.bottom - Rect.top;
  // The text is centred vertically: in an 18-pixel row, 13-pixel text starts at Rect.top + 2
  // through integer division.
  const int textTop = Rect.top + (rowHeight - canvas.TextHeight(rec.Name)) / 2;
  if (ImageList && idx >= 0) {
    canvas.TextOut(Rect.left + ImageList->Width() + 5, textTop, rec.Name);
    // The brush colour is saved and put back around the icon drawing, so later fills on this
    // canvas use the colour they had before.
    const qx::TColor brush = canvas.BrushColor();
    ImageList->Draw(canvas, Rect.left + 2, Rect.top + (rowHeight - ImageList->Height()) / 2, idx,
                    Control.Enabled);
    canvas.SetBrushColor(brush);
  } else {
    canvas.TextOut(Rect.left + 4, textTop, rec.Name);
  }
}

// ---- The pack's dialog path of SelectSource -------------------------------------

bool SelectSourceWithAcquireForm(TQXAcquireParams& Params, TQXAcquireApis Apis) {
  TQXAcquireForm form;
  // Rows are full raw device strings, not names only, so the painter and SetSourceByStr can
  // recover API, location and type from each.
  Params.FillListWithSources(form.lbxSources.Items, Apis, false);
  form.SetSelectedSource(RawDeviceStr(Params.SelectedSource()));

  // Let the application adjust the dialog through the view its IO object
  // is attached to: the single-image view, else the multi-image view.
  qx::TQXComponent* owner = Params.Owner();
  qx::TQXComponent* view = nullptr;
  const TQXShowDialogEvent* onShowDialog = nullptr;
  if (auto* io = dynamic_cast<TQuorvexIO*>(owner)) {
    if (TQuorvexView* v = io->AttachedView()) {
      view = v;
      onShowDialog = &v->OnShowDialog;
    }
  } else if (auto* mio = dynamic_cast<TQuorvexMIO*>(owner)) {
    if (TQuorvexMView* mv = mio->AttachedMView()) {
      view = mv;
      onShowDialog = &mv->OnShowDialog;
    }
  }
  // The handler runs before the empty-list check, so rows it adds or removes decide whether the
  // dialog is shown at all.
  if (onShowDialog && *onShowDialog) (*onShowDialog)(view, qxfAcquireSource, &form);

  if (form.lbxSources.Items.Count() == 0) {
    qx::Ui().MessageDlg("No acquisition devices could be located on your computer.", qx::mtError,
                        qx::MsgDlgButtons({qx::mbOK}), 0, -1, -1);
    return false;
  }
  // Any result other than mrOk selects nothing and returns false.
  if (form.ShowModal() != qx::mrOk) return false;
  return Params.SetSourceByStr(form.SelectedSource());
}
