// The UI backend interface: message boxes, message dialogs, modal forms and
// modeless dialogs described by small models. The program installs the Qt
// backend; everything else (tests, the headless demonstration) uses the
// headless backend, whose answers a test scripts in advance.
//
// The models are generic, so that a backend knows no component above the
// platform: a message dialog (MessageDlg), a modeless panel of buttons
// (ModelessDialog), a plain choice from a list (ListChoiceForm), a choice
// from a list whose rows show an icon and a text (IconChoiceForm) and a
// choice of settings and pictures (PictureChoiceForm). A form
// of the system is one of these with a kind name of its own.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/types.h"

namespace qx {

enum TMsgDlgType : uint8_t { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : uint8_t {
  mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClose
};
using TMsgDlgButtons = uint32_t;  // bit n stands for TMsgDlgBtn n
constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> bs) {
  TMsgDlgButtons s = 0;
  for (auto b : bs) s |= 1u << b;
  return s;
}

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrClose = 8;
constexpr int mrAll = 12;
constexpr int mrNoToAll = 13;
constexpr int mrYesToAll = 14;
// The modal result of a message dialog button.
int ModalResultOfButton(TMsgDlgBtn b);

// A form that a backend can render. Each kind of form is one subclass with a
// kind name of its own; a backend renders the kinds it knows, and a form of
// another kind from the generic model it is built on.
class FormModel {
 public:
  virtual ~FormModel() = default;
  virtual std::string Kind() const = 0;
  // The kind of the generic model the form is built on; its own kind when
  // it is built on none.
  virtual std::string ModelKind() const { return Kind(); }
  // What a headless backend answers when no script is queued.
  virtual int DefaultResult() { return mrCancel; }
  HWND ParentWindow = nullptr;
};

// A dialog that stays open while its owner's message loop runs. The backend
// reports button presses through Press on the thread that showed it.
class ModelessDialog : public FormModel {
 public:
  // A dialog that goes away is forgotten by the headless backends, so that
  // no pending scripted action can reach it afterwards.
  ~ModelessDialog() override;
  struct Button {
    int id;
    std::string caption;
    bool isDefault = false;
  };
  // A setting the dialog offers beside its buttons, such as a device
  // option in a scanner's own dialog: the backend shows one editor per field
  // and hands every change to SetField as text ("yes"/"no" for a bool).
  struct Field {
    enum class Kind { Bool, Number, Choice, Text };
    std::string name;  // identifies the field to SetField
    std::string title;
    Kind kind = Kind::Text;
    std::string value;
    std::vector<std::string> choices;  // Choice: the allowed values
    double min = 0, max = 0;           // Number: limits when max > min
  };
  virtual std::string Caption() const = 0;
  virtual std::vector<Button> Buttons() const = 0;
  virtual void Press(int buttonId) = 0;
  // The dialog's fields (none by default), and a change of one: false when
  // the field is unknown or cannot hold the value.
  virtual std::vector<Field> Fields() const { return {}; }
  virtual bool SetField(const std::string& /*name*/, const std::string& /*value*/) { return false; }
  // Id of the button marked default, else of the first button; -1 when the
  // dialog has no buttons.
  int DefaultButton() const;
};

// A generic modal choice from a list (OK and Cancel), used by services such
// as the TWAIN DSM's source selection. ItemIndex is -1 for no selection.
class ListChoiceForm : public FormModel {
 public:
  std::string Kind() const override { return "ListChoice"; }
  int DefaultResult() override { return ItemIndex >= 0 ? mrOk : mrCancel; }
  std::string Caption;
  std::string Prompt;
  std::vector<std::string> Items;
  int ItemIndex = -1;
};

// Where a part of a form lies, in its parent's client coordinates.
struct Placement {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
};

// A modal choice from a list whose rows show an icon and a text, such as a
// source or device selection: a prompt, the list, a panel of buttons and a
// background picture, each at a place of its own that the form rearranges
// when the dialog is resized. The form describes what is to be shown; the
// backend shows it, reports each action of the user through the methods
// below and then shows the form's new description. The form paints its
// rows itself (DrawRow), on the canvas the backend hands it.
class IconChoiceForm : public FormModel {
 public:
  static constexpr const char* kModelKind = "IconChoice";
  std::string ModelKind() const final { return kModelKind; }

  struct Button {
    std::string Name;  // names identify the parts to tests and tools
    int Id = 0;
    std::string Caption;
    Placement Place;  // in the panel
    bool Enabled = true;
    bool Visible = true;
    bool Default = false;  // Enter presses it
    bool Cancel = false;   // Escape and the close button press it
    CanvasImage Glyph;          // empty: no glyph
    CanvasImage DisabledGlyph;  // empty: the toolkit greys the glyph
  };
  struct Description {
    std::string Name;
    std::string Caption;
    int ClientWidth = 0;
    int ClientHeight = 0;
    int MinClientWidth = 0;
    int MinClientHeight = 0;
    bool ScreenCenter = false;  // else centred on the parent
    TColor Color = clBtnFace;
    std::string FontName;
    int FontPixels = 0;  // 0: the toolkit's size
    bool BackgroundVisible = true;
    Placement BackgroundPlace;  // the picture keeps its size, clipped here
    std::string PromptName;
    std::string Prompt;
    Placement PromptPlace;  // grows with a longer text
    std::string ListName;
    Placement ListPlace;
    bool ListEnabled = true;
    int ItemHeight = 18;
    std::vector<std::string> Rows;  // read when the dialog opens
    int ItemIndex = -1;             // the selected row, -1 for none
    std::string PanelName;
    Placement PanelPlace;
    std::vector<Button> Buttons;
  };

  virtual Description Describe() const = 0;
  // The background picture; read when the dialog opens and after a resize.
  virtual CanvasImage Background() const { return {}; }

  // The dialog is shown for the first time, with this client area.
  virtual void Shown(int clientWidth, int clientHeight) = 0;
  virtual void Resized(int clientWidth, int clientHeight) = 0;
  // The user selected row `index` (-1: cleared the selection).
  virtual void RowClicked(int index) = 0;
  // The user pressed a button (Escape and the close button press the
  // cancel button). Returns the modal result that closes the dialog, or
  // mrNone to keep it open; a press of the cancel button closes it anyway.
  virtual int ButtonPressed(int id) = 0;
  // Paints row `index` into `rect` of the list's canvas; `state` holds the
  // OwnerDrawState bits.
  virtual void DrawRow(const Control& list, int index, const RECT& rect, uint8_t state) = 0;
};

// A modal choice of settings and of pictures, such as an acquisition
// dialog: a few settings, each one option of a group, and the pictures to
// take from a list whose entries show a thumbnail and a name (or the name
// alone). Plain data: the backend shows it and writes the user's choices
// back into Selected and Chosen before it returns mrOk.
class PictureChoiceForm : public FormModel {
 public:
  static constexpr const char* kModelKind = "PictureChoice";
  std::string Kind() const override { return kModelKind; }
  std::string ModelKind() const final { return kModelKind; }
  int DefaultResult() override { return CanAccept() ? mrOk : mrCancel; }

  struct OptionGroup {
    std::string Name;  // names identify the parts to tests and tools
    std::string Caption;
    std::vector<std::string> Options;
    int Selected = -1;  // -1 for none
  };
  struct Picture {
    std::string Name;
    CanvasImage Thumbnail;  // empty: the name alone
    bool Chosen = false;
  };

  std::string Caption;
  std::string Prompt;
  std::vector<OptionGroup> Groups;
  bool PicturesVisible = true;
  bool MultiSelect = true;  // else exactly one picture is taken
  std::vector<Picture> Pictures;

  // Whether OK may close the dialog: every group has an option selected
  // and, when the pictures are shown, at least one is chosen (exactly one
  // without MultiSelect).
  bool CanAccept() const;
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;
  // The plain modal message box with one OK button.
  virtual void ShowMessage(const std::string& text) = 0;
  // Message dialog; x, y = -1, -1 centres it. Returns the modal result.
  virtual int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons,
                         int helpCtx, int x = -1, int y = -1) = 0;
  // Shows a form modally and returns its modal result.
  virtual int ShowModal(FormModel& form) = 0;
  virtual void ShowModeless(ModelessDialog& dlg) = 0;
  virtual void CloseModeless(ModelessDialog& dlg) = 0;

  // The backend's part in DisableTaskWindows (platform/messages.h): disables
  // the backend's own enabled, visible top-level windows of the calling
  // thread, except the dialogs it shows for models, and returns what
  // re-enables exactly those windows (run on the same thread). Null when it
  // disabled nothing; a backend without windows of its own has nothing to do.
  using TaskWindowsRestore = std::function<void()>;
  virtual TaskWindowsRestore DisableTaskWindows() { return nullptr; }
};

// The installed backend (not owned); the headless one when none is set.
UiBackend& Ui();
void SetUiBackend(UiBackend* backend);

// Headless backend. Every call is recorded; answers come from scripts queued
// in advance, and without a script the default button is taken.
class HeadlessUi : public UiBackend {
 public:
  HeadlessUi();
  ~HeadlessUi() override;
  HeadlessUi(const HeadlessUi&) = delete;
  HeadlessUi& operator=(const HeadlessUi&) = delete;

  struct Shown {
    // "message", "dialog", "modal:<kind>", "modeless:<kind>", and
    // "close:<kind>" for CloseModeless.
    std::string what;
    std::string text;  // message text, or the dialog's caption
    TMsgDlgType type = mtCustom;
    TMsgDlgButtons buttons = 0;
    int x = 0, y = 0;
  };
  using ModalScript = std::function<int(FormModel&)>;
  using ModelessScript = std::function<void(ModelessDialog&)>;

  void ShowMessage(const std::string& text) override;
  // Answers with the next queued dialog answer, else with the default
  // button: the first of mbOK, mbYes, mbRetry, mbYesToAll, mbAll, mbAbort,
  // mbIgnore, mbClose, mbCancel, mbNo, mbNoToAll present (mrNone for none).
  int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpCtx,
                 int x = -1, int y = -1) override;
  // Runs the next queued modal script, else answers form.DefaultResult().
  int ShowModal(FormModel& form) override;
  // A shown modeless dialog gets its scripted action (or a press of its
  // default button) from the showing thread's message loop, not at once.
  // The next queued modeless script is bound to the dialog when it is shown;
  // closing (or destroying) the dialog first cancels the action.
  void ShowModeless(ModelessDialog& dlg) override;
  void CloseModeless(ModelessDialog& dlg) override;

  void PushDialogAnswer(int modalResult);
  void PushModalScript(ModalScript script);
  void PushModelessScript(ModelessScript script);
  std::vector<Shown> History() const;
  // Forgets history, scripts, open dialogs and their pending actions.
  void Clear();

 private:
  friend class ModelessDialog;
  struct PendingAction {
    ModelessDialog* dlg;
    ModelessScript script;
  };
  HWND ActionWindow();  // the calling thread's hidden window for actions
  void RunModelessAction(uint64_t token);
  void ForgetDialog(ModelessDialog* dlg);

  mutable std::mutex mu_;
  std::vector<Shown> history_;
  std::deque<int> dialogAnswers_;
  std::deque<ModalScript> modalScripts_;
  std::deque<ModelessScript> modelessScripts_;
  std::map<ModelessDialog*, uint64_t> open_;  // open dialog -> token of its showing
  std::map<uint64_t, PendingAction> pending_;  // by token
  std::map<DWORD, HWND> actionWindows_;        // by thread id
  uint64_t nextToken_ = 1;
};

// The process-wide headless backend instance (the default of Ui()).
HeadlessUi& HeadlessBackend();

}  // namespace qx
