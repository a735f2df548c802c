// TQXAcquireForm: the pack's source selection dialog.
//
// The form lists raw device strings in an owner-drawn list (icon and source
// name per row) above an OK and a Cancel button. It is a form model: the
// UI backend renders it (the Qt backend as a real dialog, the headless one
// through scripts), calling the handlers below as the user acts. The
// controls keep their design geometry in the form's client coordinates
// (the buttons in the panel's).
#pragma once
#include <cstdint>
#include <string>

#include "acquire/acquireparams.h"
#include "acquire/stringlist.h"
#include "imaging/bitmap.h"
#include "platform/canvas.h"
#include "platform/ui.h"

// Base of the dialog's controls: bounds in the parent's client area.
class TQXFormControl {
 public:
  TQXFormControl(const char* name, int left, int top, int width, int height)
      : Name(name), Left(left), Top(top), Width(width), Height(height) {}
  std::string Name;
  int Left;
  int Top;
  int Width;
  int Height;
  bool Enabled = true;
  bool Visible = true;
  int TabOrder = 0;
  int Right() const { return Left + Width; }
  int Bottom() const { return Top + Height; }
};

// A picture; the dialog's background.
class TQXImageControl : public TQXFormControl {
 public:
  using TQXFormControl::TQXFormControl;
  TQXBitmap Picture;    // empty: nothing is drawn
  bool AlignClient = false;  // follows the whole client area of the form
  int RepaintCount = 0;      // how often the picture was invalidated
  void Repaint() { ++RepaintCount; }
};

class TQXLabel : public TQXFormControl {
 public:
  using TQXFormControl::TQXFormControl;
  std::string Caption;
};

class TQXPanel : public TQXFormControl {
 public:
  using TQXFormControl::TQXFormControl;
  bool Bevel = false;
};

// A push button with an optional glyph strip (NumGlyphs pictures side by
// side: normal, then disabled).
class TQXGlyphButton : public TQXFormControl {
 public:
  using TQXFormControl::TQXFormControl;
  std::string Caption;
  bool Default = false;  // Enter presses it
  bool Cancel = false;   // Esc presses it
  int ModalResult = qx::mrNone;
  TQXBitmap Glyph;  // empty: no glyph
  int NumGlyphs = 2;
};

class TQXSourceListBox;

// The item list of a list box: clearing it clears the selection too.
class TQXListBoxItems : public TQXListItems {
 public:
  explicit TQXListBoxItems(TQXSourceListBox& Owner) : owner_(Owner) {}
  void Clear() override;

 private:
  TQXSourceListBox& owner_;
};

// An owner-drawn list box with fixed item height. Items is the list's item
// list, which source listings never sort.
class TQXSourceListBox : public TQXFormControl {
 public:
  TQXSourceListBox(const char* name, int left, int top, int width, int height)
      : TQXFormControl(name, left, top, width, height), Items(*this) {}
  TQXSourceListBox(const TQXSourceListBox&) = delete;
  TQXSourceListBox& operator=(const TQXSourceListBox&) = delete;
  TQXListBoxItems Items;
  int ItemIndex = -1;  // -1: no row selected
  int ItemHeight = 18;
  bool OwnerDrawFixed = true;
  bool Sorted = false;
};

// Owner-draw state of a row.
using TQXOwnerDrawState = qx::OwnerDrawState;
using qx::odNone;
using qx::odSelected;
using qx::odFocused;
using qx::odDisabled;

// A backend renders the form as the platform's icon choice: the form
// describes its controls in those terms, and the user's actions on the
// rendered dialog reach the handlers below.
class TQXAcquireForm : public qx::IconChoiceForm {
 public:
  // Creates the controls with their design values, then runs FormCreate.
  TQXAcquireForm();
  TQXAcquireForm(const TQXAcquireForm&) = delete;
  TQXAcquireForm& operator=(const TQXAcquireForm&) = delete;

  std::string Kind() const override { return "QXAcquireForm"; }
  // Without a script the headless backend takes the default button: OK when
  // a row is selected, else Cancel.
  int DefaultResult() override;

  // The icon choice: ids of the buttons, the description and the actions.
  static constexpr int kOkButton = 1;
  static constexpr int kCancelButton = 2;
  Description Describe() const override;
  qx::CanvasImage Background() const override;
  // The first activation, at the client size the dialog opened with; a
  // form activated before it is shown keeps its layout.
  void Shown(int clientWidth, int clientHeight) override;
  void Resized(int clientWidth, int clientHeight) override { SetClientSize(clientWidth, clientHeight); }
  void RowClicked(int index) override { ClickRow(index); }
  int ButtonPressed(int id) override;
  void DrawRow(const qx::Control& list, int index, const qx::RECT& rect, uint8_t state) override {
    lbxSourcesDrawItem(list, index, rect, state);
  }

  // Form settings.
  std::string Name = "QXAcquireForm";
  std::string Caption = "Select Acquire Device";
  int ClientWidth = 314;
  int ClientHeight = 266;
  bool SystemMenuOnly = true;  // border icons
  bool ScreenCenter = true;    // position
  qx::TColor Color = qx::clBtnFace;
  std::string FontName = "Tahoma";
  int FontHeight = -11;
  bool AutoScroll = false;
  // The modal result while shown; setting it to anything but mrNone closes
  // the form.
  int ModalResult = qx::mrNone;

  // Components, in declaration order.
  TQXImageControl Image1{"Image1", 0, 0, 314, 266};
  qx::ImageList imlDevices{16, 16};
  TQXPanel pnlButtons{"pnlButtons", 0, 220, 314, 45};
  TQXGlyphButton btnOK{"btnOK", 134, 8, 80, 25};
  TQXGlyphButton btnCancel{"btnCancel", 220, 8, 81, 25};
  TQXLabel lblCaption{"lblCaption", 12, 10, 135, 13};
  TQXSourceListBox lbxSources{"lbxSources", 12, 31, 289, 185};

  // Text of the selected row; empty when none is selected.
  std::string SelectedSource() const;
  // Selects the first row equal to Value ignoring case; no row when Value
  // is empty or not found.
  void SetSelectedSource(const std::string& Value);

  // Handlers.
  void FormCreate();
  void FormActivate();
  void FormResize();
  void lbxSourcesClick();
  void lbxSourcesDrawItem(const qx::Control& Control, int Index, const qx::RECT& Rect,
                          uint8_t State);
  void btnOKClick();
  void UpdateLanguage();

  bool HaveActivated() const { return fHaveActivated; }
  // Moves the panel to the bottom-right corner and lets the list fill the
  // rest; run on activation and on every resize.
  void ArrangeControls();
  // The renderer resized the client area: the background follows and
  // FormResize runs.
  void SetClientSize(int Width, int Height);

  // What a user does on the shown form; renderers and scripts act through
  // these. A user can only act on an activated form, so each of them
  // activates it first.
  // Clicks row Index (-1: clears the selection).
  void ClickRow(int Index);
  // Presses a button as a click would: nothing happens while it is
  // disabled. Returns the form's modal result afterwards (mrNone while the
  // form stays open).
  int PressOK();
  int PressCancel();

  // Shows the form modally through the installed UI backend.
  int ShowModal();

 private:
  int Press(TQXGlyphButton& Button);
  bool fHaveActivated = false;
};

// Paints one raw device string as a row of a list box or combo box: the
// source's icon (by device type, none for an unparsable string) and name.
// Uses the canvas's current brush and font colours. Raises EQXException
// "Unsupported Control Type" for any other kind of control.
void DrawAcquireSourceItem(const qx::Control& Control, const qx::RECT& Rect,
                           const std::string& RawText, int idxUnknown, int idxScanner,
                           int idxCamera, int idxDrive, int idxDevice,
                           const qx::ImageList* ImageList);

// The pack's dialog path of source selection: fills the dialog with the
// sources of Apis, preselects the current source, announces the dialog to
// the owner's view (OnShowDialog with the view, qxfAcquireSource and the
// TQXAcquireForm* as Form, so the application can adjust it), and selects
// the chosen source after OK. When the list is empty after that it shows
// the "no devices" error and returns false.
bool SelectSourceWithAcquireForm(TQXAcquireParams& Params, TQXAcquireApis Apis);
