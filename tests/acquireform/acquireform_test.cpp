/*
 * Tests the acquisition-device dialog and the row painter it uses. Each list row is a raw string
 * of four fields joined by "||": the device name, a numeric location, an API code (TWN, WIA or
 * DCM, in any case) and a device type code. The form tests cover case-insensitive selection, an OK
 * button that follows the selection, layout on activation and resize, texts in the thread's
 * language, glyphs and background pictures. The DrawAcquireSourceItem tests record canvas calls to
 * check the fill, the icon chosen from the type code, the name and their vertical centring.
 */
#include "acquire/acquireform.h"

#include <gtest/gtest.h>

#include "imaging/exception.h"
#include "imaging/globalsettings.h"
#include "imaging/painters.h"
#include "imaging/wordtable.h"
#include "platform/system.h"
#include "tests/support/support.h"

namespace {

// Saves the thread locale and sets a fixed one for each test so that language-dependent texts are
// predictable; TearDown puts the saved locale back before the base fixture restores the rest.
class AcquireFormTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    savedLangId_ = qx::GetThreadLocaleLangId();
    qx::SetThreadLocaleLangId(0x0409);
  }
  void TearDown() override {
    qx::SetThreadLocaleLangId(savedLangId_);
    ProcessStateTest::TearDown();
  }
  // Appends raw row strings to the source list in order, so row indexes follow the order given.
  static void Fill(TQXAcquireForm& f, std::initializer_list<const char*> rows) {
    for (const char* r : rows) f.lbxSources.Items.Add(r);
  }
  uint16_t savedLangId_ = 0;
};

// SelectedSource is empty until a row is chosen. SetSelectedSource picks the first row equal to
// its argument regardless of case, and clears the selection when nothing matches.
TEST_F(AcquireFormTest, SelectedSourceMatchesRowsIgnoringCase) {
  TQXAcquireForm f;
  Fill(f, {"Flatbed||0||TWN||SCN", "Camera||1||TWN||CAM", "flatbed||0||twn||scn"});
  EXPECT_EQ(f.SelectedSource(), "");

  f.SetSelectedSource("CAMERA||1||twn||cam");
  EXPECT_EQ(f.lbxSources.ItemIndex, 1);
  EXPECT_EQ(f.SelectedSource(), "Camera||1||TWN||CAM");

  // The first equal row wins.
  f.SetSelectedSource("flatbed||0||twn||scn");
  EXPECT_EQ(f.lbxSources.ItemIndex, 0);

  // Not found and empty both clear the selection.
  f.SetSelectedSource("Camera||2||TWN||CAM");
  EXPECT_EQ(f.lbxSources.ItemIndex, -1);
  f.SetSelectedSource("Camera||1||TWN||CAM");
  f.SetSelectedSource("");
  EXPECT_EQ(f.lbxSources.ItemIndex, -1);
  EXPECT_EQ(f.SelectedSource(), "");

  // The raw string of the empty record is never a listed source.
  f.SetSelectedSource(RawDeviceStr(TQXAcquireSource{}));
  EXPECT_EQ(f.lbxSources.ItemIndex, -1);
}

// OK is enabled only while a row index is selected. Activation follows the preselection, a click
// on -1 or on a row past the end disables OK, and pressing a disabled OK returns mrNone.
TEST_F(AcquireFormTest, OkIsEnabledExactlyWhileARowIsSelected) {
  TQXAcquireForm f;
  Fill(f, {"Flatbed||0||TWN||SCN", "Phone||0||DCM||DEV"});
  EXPECT_FALSE(f.btnOK.Enabled);

  // Activation reflects the preselection.
  f.SetSelectedSource("Phone||0||DCM||DEV");
  f.FormActivate();
  EXPECT_TRUE(f.btnOK.Enabled);

  f.ClickRow(-1);
  EXPECT_FALSE(f.btnOK.Enabled);
  EXPECT_EQ(f.PressOK(), qx::mrNone);  // a disabled button does nothing
  f.ClickRow(0);
  EXPECT_TRUE(f.btnOK.Enabled);
  f.ClickRow(7);  // beyond the list: no row
  EXPECT_FALSE(f.btnOK.Enabled);
}

// With no row selected, btnOKClick resets a ModalResult of mrOk to mrNone, so the dialog stays
// open; once a row is clicked, OK closes with mrOk and Cancel with mrCancel.
TEST_F(AcquireFormTest, OkWithoutASelectionKeepsTheFormOpen) {
  TQXAcquireForm f;
  Fill(f, {"Flatbed||0||TWN||SCN"});
  f.FormActivate();
  f.ModalResult = qx::mrOk;  // what the button applied before its handler
  f.btnOKClick();
  EXPECT_EQ(f.ModalResult, qx::mrNone);

  f.ClickRow(0);
  EXPECT_EQ(f.PressOK(), qx::mrOk);
  EXPECT_EQ(f.PressCancel(), qx::mrCancel);
}

// DefaultResult gives mrOk when a row is preselected and mrCancel otherwise, and it activates the
// form on the way, as HaveActivated shows.
TEST_F(AcquireFormTest, DefaultResultTakesTheDefaultButton) {
  TQXAcquireForm withRow;
  Fill(withRow, {"Flatbed||0||TWN||SCN"});
  withRow.SetSelectedSource("Flatbed||0||TWN||SCN");
  EXPECT_EQ(withRow.DefaultResult(), qx::mrOk);
  EXPECT_TRUE(withRow.HaveActivated());

  TQXAcquireForm noRow;
  Fill(noRow, {"Flatbed||0||TWN||SCN"});
  EXPECT_EQ(noRow.DefaultResult(), qx::mrCancel);
}

// For every client size, the 314 by 45 button panel sits in the bottom-right corner, and the list
// starts at 12, 31, leaves 12 pixels on each side and ends 5 pixels above the panel. At 500 by
// 400: panel top 355, list width 476, list bottom 350.
TEST_F(AcquireFormTest, ResizeKeepsButtonsBottomRightAndFivePixelsAboveThem) {
  struct Case {
    int w, h;
  };
  for (Case c : {Case{314, 266}, Case{500, 400}, Case{640, 300}, Case{200, 150}}) {
    TQXAcquireForm f;
    f.FormActivate();
    f.SetClientSize(c.w, c.h);
    EXPECT_EQ(f.pnlButtons.Left + f.pnlButtons.Width, c.w);
    EXPECT_EQ(f.pnlButtons.Top + f.pnlButtons.Height, c.h);
    EXPECT_EQ(f.pnlButtons.Width, 314);
    EXPECT_EQ(f.pnlButtons.Height, 45);
    EXPECT_EQ(f.lbxSources.Left, 12);
    EXPECT_EQ(f.lbxSources.Top, 31);
    EXPECT_EQ(f.lbxSources.Width, c.w - 24) << c.w;
    EXPECT_EQ(f.pnlButtons.Top - f.lbxSources.Bottom(), 5) << c.h;
    // The background follows the client area.
    EXPECT_EQ(f.Image1.Width, c.w);
    EXPECT_EQ(f.Image1.Height, c.h);
  }
}

// Activation moves the panel from its design top of 220 to the layout of a 314 by 266 client: top
// 266 - 45 = 221, list width 314 - 24 = 290, list height 221 - 5 - 31 = 185.
TEST_F(AcquireFormTest, ActivationArrangesTheDesignLayout) {
  TQXAcquireForm f;
  EXPECT_EQ(f.pnlButtons.Top, 220);  // design value
  f.FormActivate();
  EXPECT_EQ(f.pnlButtons.Top, 221);
  EXPECT_EQ(f.pnlButtons.Left, 0);
  EXPECT_EQ(f.lbxSources.Width, 290);
  EXPECT_EQ(f.lbxSources.Height, 185);
}

// At 10 by 20 the layout formulas give width 10 - 24 = -14 and height 20 - 45 - 5 - 31 = -61; both
// are clamped to 0.
TEST_F(AcquireFormTest, TinyClientAreaNeverGivesNegativeListSize) {
  TQXAcquireForm f;
  f.SetClientSize(10, 20);
  EXPECT_EQ(f.lbxSources.Width, 0);
  EXPECT_EQ(f.lbxSources.Height, 0);
}

// The first activation sets the texts in the locale of that moment. A later activation under
// another locale keeps them, while an explicit UpdateLanguage reads the current locale again and
// here gives French.
TEST_F(AcquireFormTest, ActivationSetsTextsOnceInTheCurrentLanguage) {
  qx::SetThreadLocaleLangId(0x0407);  // German
  TQXAcquireForm f;
  EXPECT_EQ(f.Caption, "Select Acquire Device");  // design text until shown
  f.FormActivate();
  EXPECT_EQ(f.Caption, "Erfassungsgerät auswählen");
  EXPECT_EQ(f.lblCaption.Caption, "Wählen Sie ein Erfassungsgerät");
  EXPECT_EQ(f.btnOK.Caption, "OK");
  EXPECT_EQ(f.btnCancel.Caption, "Abbrechen");

  // The first activation's work is not repeated.
  qx::SetThreadLocaleLangId(0x040C);
  f.FormActivate();
  EXPECT_EQ(f.Caption, "Erfassungsgerät auswählen");
  // UpdateLanguage itself follows the language of the moment.
  f.UpdateLanguage();
  EXPECT_EQ(f.btnCancel.Caption, "Annuler");
}

// A locale without a table of its own falls back to English. A custom word replaces one entry of
// one language: the English caption replacement appears under the fallback, and the German OK
// replacement appears under German while the German caption stays standard.
TEST_F(AcquireFormTest, UnlistedLocaleGivesEnglishAndCustomWordsOverride) {
  qx::SetThreadLocaleLangId(0x0436);  // Afrikaans
  {
    TQXAcquireForm f;
    f.FormActivate();
    EXPECT_EQ(f.Caption, "Select Acquire Device");
    EXPECT_EQ(f.lblCaption.Caption, "Select an Acquisition Device");
    EXPECT_EQ(f.btnCancel.Caption, "Cancel");
  }
  QXSetCustomWord(msEnglish, qxwSelectAcquireDevice, "Pick a scanner");
  QXSetCustomWord(msGerman, qxwOK, "Übernehmen");
  {
    TQXAcquireForm f;
    f.FormActivate();
    EXPECT_EQ(f.Caption, "Pick a scanner");
  }
  qx::SetThreadLocaleLangId(0x0407);
  TQXAcquireForm f;
  f.FormActivate();
  EXPECT_EQ(f.btnOK.Caption, "Übernehmen");
  EXPECT_EQ(f.Caption, "Erfassungsgerät auswählen");
}

// Design glyphs exist until activation, which removes them unless UseButtonGlyphsInDialogs is on;
// with the setting on, both buttons carry 32-pixel-wide glyphs.
TEST_F(AcquireFormTest, GlyphsAreRemovedOnActivationUnlessEnabled) {
  TQXAcquireForm plain;
  EXPECT_FALSE(plain.btnOK.Glyph.IsEmpty());
  plain.FormActivate();
  EXPECT_TRUE(plain.btnOK.Glyph.IsEmpty());
  EXPECT_TRUE(plain.btnCancel.Glyph.IsEmpty());

  QXGlobalSettings().UseButtonGlyphsInDialogs = true;
  TQXAcquireForm glyphs;
  glyphs.FormActivate();
  EXPECT_EQ(glyphs.btnOK.Glyph.Width(), 32);
  EXPECT_EQ(glyphs.btnCancel.Glyph.Width(), 32);
}

// Each style is checked on a new form because the picture already exists right after construction.
// The default style gives no picture and no repaint; paper and metal give a 314 by 266 picture
// matching the library painters at that size; custom without an image stays empty.
TEST_F(AcquireFormTest, BackgroundStyleChoosesThePicture) {
  {
    TQXAcquireForm f;
    EXPECT_TRUE(f.Image1.Picture.IsEmpty());
    EXPECT_EQ(f.Image1.RepaintCount, 0);
  }
  QXGlobalSettings().DialogBackgroundStyle = qxdbPaper;
  {
    TQXAcquireForm f;
    TQXBitmap paper;
    QXPaintPaper(paper, 314, 266);
    ASSERT_EQ(f.Image1.Picture.Width(), 314);
    ASSERT_EQ(f.Image1.Picture.Height(), 266);
    EXPECT_EQ(f.Image1.Picture.GetPixel(100, 100), paper.GetPixel(100, 100));
    EXPECT_EQ(f.Image1.RepaintCount, 1);
  }
  QXGlobalSettings().DialogBackgroundStyle = qxdbMetal;
  {
    TQXAcquireForm f;
    TQXBitmap metal;
    QXPaintMetal(metal, 314, 266);
    ASSERT_EQ(f.Image1.Picture.Width(), 314);
    EXPECT_EQ(f.Image1.Picture.GetPixel(200, 50), metal.GetPixel(200, 50));
  }
  QXGlobalSettings().DialogBackgroundStyle = qxdbCustom;
  {
    // No custom image: nothing to tile, the background stays empty.
    TQXAcquireForm f;
    EXPECT_TRUE(f.Image1.Picture.IsEmpty());
  }
  // A 5 by 4 tile with one distinct pixel at 1, 2. Tiled from the origin, that pixel repeats every
  // 5 columns and 4 rows, so it reappears at 201, 122, which is 40 tiles across and 30 tiles down.
  auto tile = std::make_shared<TQXBitmap>(5, 4, qx24RGB);
  tile->Fill(0x336699);
  tile->SetPixel(1, 2, 0xFF0000);
  QXGlobalSettings().DialogBackgroundImage = tile;
  {
    TQXAcquireForm f;
    ASSERT_EQ(f.Image1.Picture.Width(), 314);
    ASSERT_EQ(f.Image1.Picture.Height(), 266);
    EXPECT_EQ(f.Image1.Picture.GetPixel(0, 0), 0x336699u);
    EXPECT_EQ(f.Image1.Picture.GetPixel(1 + 5 * 40, 2 + 4 * 30), 0xFF0000u);
    EXPECT_EQ(f.Image1.RepaintCount, 1);
  }
}

// ---- DrawAcquireSourceItem -----------------------------------------------------

// Row geometry used below: an 18-pixel row at y = 36 in a 200-pixel list;
// the recording canvas reports 13-pixel lines.
const qx::RECT kRow{0, 36, 200, 54};

// Wraps a canvas in a list-box control description, enabled unless told otherwise.
qx::Control ListBoxOn(qx::Canvas& c, bool enabled = true) {
  return qx::Control{qx::ControlKind::ListBox, enabled, &c};
}

// The integer arguments are image indexes: the first is used for unrecognised type codes, the next
// four for SCN, CAM, DRV and DEV. An added fifth image lets the unknown-type choice be told apart
// from the four device icons.
TEST(DrawAcquireSourceItem, EachDeviceTypeGetsItsIconAndName) {
  // The four device icons and a fifth picture for unknown devices, so that
  // every type's choice is visible.
  qx::ImageList images = QXDeviceImageList();
  // The device image list holds four images, so the added one takes index 4.
  ASSERT_EQ(images.Add(qx::CanvasImage(16, 16, 0xFF808080u)), 4);
  struct Case {
    const char* raw;
    const char* name;
    int image;  // index into `images`
  };
  const Case cases[] = {
      {"Flatbed 2 Scan||1||TWN||SCN", "Flatbed 2 Scan", 0},
      {"EOS||0||WIA||CAM", "EOS", 1},
      {"Card Reader (E:)||2||DCM||DRV", "Card Reader (E:)", 2},
      {"Phone||0||DCM||DEV", "Phone", 3},
      {"Mystery||4||TWN||---", "Mystery", 4},
      {"Odd code||4||WIA||XYZ", "Odd code", 4},
      {"lower case||0||twn||cam", "lower case", 1},
  };
  for (const auto& c : cases) {
    qx::RecordingCanvas canvas(13);
    canvas.SetBrushColor(qx::clHighlight);
    canvas.SetFontColor(qx::clHighlightText);
    DrawAcquireSourceItem(ListBoxOn(canvas), kRow, c.raw, 4, 0, 1, 2, 3, &images);
    const auto& ops = canvas.Ops();
    // There are exactly three calls: the row fill first, then one image and one text, which are
    // found with OpsOf because the test fixes only the fill's position.
    ASSERT_EQ(ops.size(), 3u) << c.raw;
    EXPECT_EQ(ops[0].kind, qx::RecordingCanvas::OpKind::Fill);
    EXPECT_EQ(ops[0].rect.left, kRow.left);
    EXPECT_EQ(ops[0].rect.bottom, kRow.bottom);
    EXPECT_EQ(ops[0].brushColor, qx::clHighlight);

    const auto text = canvas.OpsOf(qx::RecordingCanvas::OpKind::Text);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text[0].text, c.name);
    EXPECT_EQ(text[0].rect.left, 0 + 16 + 5);
    // The text's left is the row's left plus the 16-pixel icon and a 5-pixel gap, giving 21; its
    // top centres the 13-pixel line in the 18-pixel row: 36 + 5 / 2 = 38.
    EXPECT_EQ(text[0].rect.top, 36 + (18 - 13) / 2);
    EXPECT_EQ(text[0].fontColor, qx::clHighlightText);

    const auto img = canvas.OpsOf(qx::RecordingCanvas::OpKind::Image);
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(img[0].rect.left, 2);
    // The 16-pixel icon sits 2 pixels in from the row's left and is centred vertically: 36 + (18 -
    // 16) / 2 = 37.
    EXPECT_EQ(img[0].rect.top, 36 + 1);
    EXPECT_TRUE(img[0].enabled);
    EXPECT_EQ(img[0].image.Pixels, images.Image(c.image)->Pixels) << c.raw;
  }
}

// Rows that fail to parse paint no icon and an empty name, with the text at the row's left plus 4,
// the same place used whenever no icon is drawn.
TEST(DrawAcquireSourceItem, UnparsableAndEmptyRecordRowsShowNoIcon) {
  const qx::ImageList images = QXDeviceImageList();
  // Location not a number; no separator in the head; unknown API code;
  // the empty record's own text; plain text.
  for (const char* raw : {"Scanner||x||TWN||SCN", "NoSeparator_TWN||SCN", "Name||0||XYZ||SCN",
                          "||-1||---||---", "", "short"}) {
    qx::RecordingCanvas canvas(13);
    DrawAcquireSourceItem(ListBoxOn(canvas), kRow, raw, 0, 0, 1, 2, 3, &images);
    EXPECT_TRUE(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).empty()) << raw;
    const auto text = canvas.OpsOf(qx::RecordingCanvas::OpKind::Text);
    ASSERT_EQ(text.size(), 1u) << raw;
    EXPECT_EQ(text[0].text, "") << raw;
    EXPECT_EQ(text[0].rect.left, 4);
  }
}

// Without an image list, or when the index given for the row's type is negative, no icon is drawn
// and the name starts 4 pixels in.
TEST(DrawAcquireSourceItem, WithoutImageListOrIndexTheNameStartsAtFour) {
  qx::RecordingCanvas canvas(13);
  DrawAcquireSourceItem(ListBoxOn(canvas), kRow, "Flatbed||0||TWN||SCN", 0, 0, 1, 2, 3, nullptr);
  auto text = canvas.OpsOf(qx::RecordingCanvas::OpKind::Text);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].text, "Flatbed");
  EXPECT_EQ(text[0].rect.left, 4);

  // A negative index given for the type means no icon either.
  const qx::ImageList images = QXDeviceImageList();
  canvas.Clear();
  DrawAcquireSourceItem(ListBoxOn(canvas), kRow, "Flatbed||0||TWN||SCN", 0, -1, 1, 2, 3, &images);
  EXPECT_TRUE(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).empty());
  text = canvas.OpsOf(qx::RecordingCanvas::OpKind::Text);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].rect.left, 4);
}

// C++ integer division truncates toward zero, so negative free heights move the text and icon up
// by less than flooring would.
TEST(DrawAcquireSourceItem, VerticalCentringTruncatesTowardZero) {
  const qx::ImageList images = QXDeviceImageList();
  // A 10-pixel row with 13-pixel text and a 16-pixel image: the free
  // heights are -3 and -6, halved toward zero to -1 and -3.
  const qx::RECT row{10, 100, 150, 110};
  qx::RecordingCanvas canvas(13);
  DrawAcquireSourceItem(ListBoxOn(canvas), row, "Cam||0||WIA||CAM", 0, 0, 1, 2, 3, &images);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Text).at(0).rect.top, 99);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Text).at(0).rect.left, 10 + 16 + 5);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).at(0).rect.top, 97);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).at(0).rect.left, 12);

  // Odd free height: 17 - 13 = 4 -> 2, 17 - 16 = 1 -> 0.
  canvas.Clear();
  DrawAcquireSourceItem(ListBoxOn(canvas), qx::RECT{0, 0, 100, 17}, "Cam||0||WIA||CAM", 0, 0, 1, 2,
                        3, &images);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Text).at(0).rect.top, 2);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).at(0).rect.top, 0);
}

// A disabled control paints the text in clGrayText whatever font colour the canvas had, and draws
// the icon in its disabled form.
TEST(DrawAcquireSourceItem, DisabledControlUsesGreyTextAndGreyedIcon) {
  const qx::ImageList images = QXDeviceImageList();
  qx::RecordingCanvas canvas(13);
  canvas.SetFontColor(qx::clWindowText);
  DrawAcquireSourceItem(ListBoxOn(canvas, false), kRow, "EOS||0||WIA||CAM", 0, 0, 1, 2, 3, &images);
  const auto text = canvas.OpsOf(qx::RecordingCanvas::OpKind::Text);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].fontColor, qx::clGrayText);
  const auto img = canvas.OpsOf(qx::RecordingCanvas::OpKind::Image);
  ASSERT_EQ(img.size(), 1u);
  EXPECT_FALSE(img[0].enabled);

  // Without an icon the text is grey as well.
  canvas.Clear();
  canvas.SetFontColor(qx::clWindowText);
  DrawAcquireSourceItem(ListBoxOn(canvas, false), kRow, "junk", 0, 0, 1, 2, 3, &images);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Text).at(0).fontColor, qx::clGrayText);
}

// A canvas whose image drawing leaves its own brush colour behind, as
// image lists drawing through a device context do.
class BrushChangingCanvas : public qx::RecordingCanvas {
 public:
  void Draw(int x, int y, const qx::CanvasImage& image, bool enabled) override {
    RecordingCanvas::Draw(x, y, image, enabled);
    SetBrushColor(0x00FF00);
  }
};

// DrawAcquireSourceItem must put back the brush colour it found, so the caller's later fills still
// use the colour the caller set.
TEST(DrawAcquireSourceItem, BrushColourIsRestoredAfterTheIcon) {
  const qx::ImageList images = QXDeviceImageList();
  BrushChangingCanvas canvas;
  canvas.SetBrushColor(qx::clHighlight);
  DrawAcquireSourceItem(ListBoxOn(canvas), kRow, "EOS||0||WIA||CAM", 0, 0, 1, 2, 3, &images);
  ASSERT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).size(), 1u);
  EXPECT_EQ(canvas.BrushColor(), qx::clHighlight);
}

TEST(DrawAcquireSourceItem, ComboBoxIsPaintedLikeAListBox) {
  const qx::ImageList images = QXDeviceImageList();
  qx::RecordingCanvas canvas(13);
  DrawAcquireSourceItem(qx::Control{qx::ControlKind::ComboBox, true, &canvas}, kRow,
                        "Phone||0||DCM||DEV", 0, 0, 1, 2, 3, &images);
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Text).at(0).text, "Phone");
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).at(0).image.Pixels,
            images.Image(3)->Pixels);
}

// Only list-box and combo-box kinds that have a canvas are accepted. Any other kind, or a missing
// canvas, raises EQXException with the message "Unsupported Control Type" before anything is
// drawn.
TEST(DrawAcquireSourceItem, OtherControlsAreRefused) {
  const qx::ImageList images = QXDeviceImageList();
  qx::RecordingCanvas canvas;
  for (qx::Control control : {qx::Control{qx::ControlKind::Other, true, &canvas},
                              qx::Control{qx::ControlKind::ListBox, true, nullptr}}) {
    try {
      DrawAcquireSourceItem(control, kRow, "Flatbed||0||TWN||SCN", 0, 0, 1, 2, 3, &images);
      ADD_FAILURE() << "no exception";
    } catch (const EQXException& e) {
      EXPECT_STREQ(e.what(), "Unsupported Control Type");
    }
  }
  EXPECT_TRUE(canvas.Ops().empty());
}

// The form's item handler draws with its own imlDevices list; a row with an unknown type code gets
// the same image as a scanner row, index 0.
TEST(AcquireFormDrawItem, RowsUseTheFormsDeviceIcons) {
  TQXAcquireForm f;
  f.lbxSources.Items.Add("Flatbed||0||TWN||SCN");
  f.lbxSources.Items.Add("Unknown||1||TWN||---");
  f.lbxSources.Items.Add("EOS||0||WIA||CAM");
  f.lbxSources.Items.Add("Card||0||DCM||DRV");
  f.lbxSources.Items.Add("Phone||1||DCM||DEV");
  const int expected[] = {0, 0, 1, 2, 3};
  for (int row = 0; row < 5; ++row) {
    qx::RecordingCanvas canvas;
    const qx::RECT r{0, row * 18, 289, row * 18 + 18};
    f.lbxSourcesDrawItem(ListBoxOn(canvas), row, r, odNone);
    const auto img = canvas.OpsOf(qx::RecordingCanvas::OpKind::Image);
    ASSERT_EQ(img.size(), 1u);
    EXPECT_EQ(img[0].image.Pixels, f.imlDevices.Image(expected[row])->Pixels) << row;
  }
  // A row index beyond the list paints an empty row.
  qx::RecordingCanvas canvas;
  f.lbxSourcesDrawItem(ListBoxOn(canvas), 9, kRow, odNone);
  EXPECT_TRUE(canvas.OpsOf(qx::RecordingCanvas::OpKind::Image).empty());
  EXPECT_EQ(canvas.OpsOf(qx::RecordingCanvas::OpKind::Text).at(0).text, "");
}

}  // namespace
