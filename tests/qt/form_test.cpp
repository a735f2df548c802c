// The test form: layout, listing handlers through the Qt and the headless
// backends, the acquire handlers without devices, and a screenshot.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "app/form1.h"
#include "imaging/bitmap.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "tests/qt/modalscript.h"
#include "ui/qt/qtui.h"
#include "tests/support/support.h"

namespace {

constexpr char kNoDevices[] = "No acquisition devices could be located on your computer.";

std::vector<std::string> ComboItems(const QComboBox* c) {
  std::vector<std::string> items;
  for (int i = 0; i < c->count(); ++i) items.push_back(c->itemText(i).toStdString());
  return items;
}

// A machine without acquisition devices: the TWAIN DSM is looked for in an
// empty folder, and no WIA or portable-device service is registered in this
// process.
class FormTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    emptyDir_ = std::filesystem::temp_directory_path() /
                ("qx_form_nodsm_" + std::to_string(::getpid()));
    std::filesystem::create_directories(emptyDir_);
    qx::SetSystemDirectory(emptyDir_.string());
  }
  void TearDown() override {
    std::filesystem::remove_all(emptyDir_);
    ProcessStateTest::TearDown();
  }
  // Routes the UI to the headless backend for the rest of the test.
  qx::HeadlessUi& UseHeadless() {
    qx::HeadlessBackend().Clear();
    qx::SetUiBackend(&qx::HeadlessBackend());
    return qx::HeadlessBackend();
  }

  TForm1 form;

 private:
  std::filesystem::path emptyDir_;
};

TEST_F(FormTest, WindowHasDesignedCaptionClientSizeAndFont) {
  EXPECT_EQ(form.windowTitle(), "Form1");
  EXPECT_EQ(form.size(), QSize(633, 297));
  EXPECT_EQ(form.font().family(), "Tahoma");  // the requested face; rendering may substitute
  EXPECT_EQ(form.font().pixelSize(), 11);
}

TEST_F(FormTest, ComponentsHaveDesignedGeometryAndCaptions) {
  struct Row {
    QWidget* w;
    QRect rect;
    QString caption;
  };
  const Row rows[] = {
      {form.Image1, {160, 16, 457, 265}, {}},
      {form.Button1, {32, 32, 105, 25}, "TQuorvexMView"},
      {form.Button3, {32, 63, 105, 25}, "WIA.Acquire"},
      {form.Button5, {32, 94, 105, 25}, "Twain.Acquire"},
      {form.Button2, {32, 140, 105, 25}, "TQuorvexVect"},
      {form.Button4, {32, 171, 105, 25}, "WIA.Acquire"},
      {form.Button6, {32, 202, 105, 25}, "Twain.Acquire"},
      {form.ComboBox1, {32, 245, 209, 21}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.w->objectName().toStdString());
    EXPECT_EQ(r.w->parentWidget(), &form);
    EXPECT_EQ(r.w->geometry(), r.rect);
    if (auto* b = qobject_cast<QPushButton*>(r.w)) {
      EXPECT_EQ(b->text(), r.caption);
    }
  }
  EXPECT_TRUE(form.ComboBox1->isEditable());
  EXPECT_EQ(form.ComboBox1->currentText(), "ComboBox1");
  EXPECT_EQ(form.ComboBox1->count(), 0);
  EXPECT_TRUE(form.Image1->Proportional());
  EXPECT_TRUE(form.Image1->Stretch());
  EXPECT_TRUE(form.Image1->Empty());
}

TEST_F(FormTest, TabOrderRunsThroughButtonsOneToSixThenComboBox) {
  const std::vector<QWidget*> stops = {form.Button1, form.Button2, form.Button3, form.Button4,
                                       form.Button5, form.Button6, form.ComboBox1};
  // Walk the focus chain from Button1 and note each stop the Tab key reaches
  // (the combo box's line edit stands for the combo box).
  std::vector<QWidget*> order;
  QWidget* w = form.Button1;
  for (int guard = 0; guard < 64 && order.size() < stops.size(); ++guard, w = w->nextInFocusChain()) {
    QWidget* stop = w;
    if (w->parentWidget() == form.ComboBox1) stop = form.ComboBox1;
    if (!(stop->focusPolicy() & Qt::TabFocus)) continue;
    if (std::find(stops.begin(), stops.end(), stop) == stops.end()) continue;
    if (std::find(order.begin(), order.end(), stop) == order.end()) order.push_back(stop);
  }
  EXPECT_EQ(order, stops);
  EXPECT_EQ(form.Image1->focusPolicy(), Qt::NoFocus);
}

TEST_F(FormTest, PictureFollowsTheWindowOnAllFourSides) {
  form.show();
  form.resize(800, 400);
  EXPECT_EQ(form.Image1->geometry(), QRect(160, 16, 800 - 160 - 16, 400 - 16 - 16));
  form.resize(633, 297);
  EXPECT_EQ(form.Image1->geometry(), QRect(160, 16, 457, 265));
  // The buttons stay where they were.
  EXPECT_EQ(form.Button6->geometry(), QRect(32, 202, 105, 25));
  form.hide();
}

TEST_F(FormTest, ListingThroughQtShowsNoDeviceErrorThenReportAndRefillsCombo) {
  form.ComboBox1->addItem("stale entry");
  form.ComboBox1->setEditText("typed text");
  ModalScript modals;
  form.Button1->click();

  ASSERT_EQ(modals.shown.size(), 2u);
  const ShownModal& error = modals.shown[0];
  EXPECT_EQ(error.className, "QMessageBox");
  EXPECT_EQ(error.text, kNoDevices);
  EXPECT_EQ(error.icon, QMessageBox::Critical);
  EXPECT_EQ(error.buttons, QStringList{"OK"});
  const ShownModal& report = modals.shown[1];
  EXPECT_EQ(report.text, "# WIA 0\n# TWAIN 0\n");
  EXPECT_EQ(report.icon, QMessageBox::NoIcon);
  EXPECT_EQ(report.buttons, QStringList{"OK"});

  EXPECT_EQ(ComboItems(form.ComboBox1), std::vector<std::string>{""});
  EXPECT_EQ(form.ComboBox1->currentText(), "");
}

TEST_F(FormTest, ListingHandlersThroughHeadlessBackend) {
  // Both containers give the same report when there is nothing to list.
  for (QPushButton* button : {form.Button1, form.Button2}) {
    SCOPED_TRACE(button->objectName().toStdString());
    qx::HeadlessUi& ui = UseHeadless();
    form.ComboBox1->setEditText("ComboBox1");
    button->click();
    auto h = ui.History();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].what, "dialog");
    EXPECT_EQ(h[0].text, kNoDevices);
    EXPECT_EQ(h[0].type, qx::mtError);
    EXPECT_EQ(h[0].buttons, qx::MsgDlgButtons({qx::mbOK}));
    EXPECT_EQ(h[0].x, -1);
    EXPECT_EQ(h[0].y, -1);
    EXPECT_EQ(h[1].what, "message");
    EXPECT_EQ(h[1].text, "# WIA 0\n# TWAIN 0\n");  // no "# OK": nothing was chosen
    EXPECT_EQ(ComboItems(form.ComboBox1), std::vector<std::string>{""});
    EXPECT_EQ(form.ComboBox1->currentText(), "");
  }
}

TEST_F(FormTest, FailedAcquisitionLeavesPictureEmpty) {
  // Every acquire button clears the picture first; with no device nothing
  // replaces it, whatever the combo box names.
  TQXBitmap bmp(8, 8, qx24RGB);
  bmp.Fill(0x00FF0000);
  for (const char* text : {"", "# WIA", "Some Scanner"}) {
    for (QPushButton* button : {form.Button3, form.Button4, form.Button5, form.Button6}) {
      SCOPED_TRACE(button->objectName().toStdString() + " with \"" + text + "\"");
      UseHeadless();
      form.ComboBox1->setEditText(text);
      form.Image1->Assign(&bmp);
      ASSERT_FALSE(form.Image1->Empty());
      button->click();
      EXPECT_TRUE(form.Image1->Empty());
      EXPECT_EQ(form.ComboBox1->currentText(), text);
    }
  }
}

TEST_F(FormTest, PictureIsScaledProportionallyFromTopLeft) {
  // 200 x 100, left half red, right half blue: fits the 457 x 265 area as
  // 457 x 228.
  TQXBitmap bmp(200, 100, qx24RGB);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) bmp.SetPixel(x, y, x < 100 ? 0x00FF0000 : 0x000000FF);
  form.Image1->Assign(&bmp);
  EXPECT_EQ(form.Image1->DrawRect(), QRect(0, 0, 457, 228));

  // A tall picture is limited by the height instead.
  TQXBitmap tall(10, 530, qx8g);
  form.Image1->Assign(&tall);
  EXPECT_EQ(form.Image1->DrawRect(), QRect(0, 0, 5, 265));
  form.Image1->Assign(&bmp);

  form.show();
  QImage shot = form.grab().toImage();
  EXPECT_EQ(shot.size(), QSize(633, 297));
  const QPoint origin = form.Image1->pos();
  EXPECT_EQ(QColor(shot.pixel(origin + QPoint(10, 10))), QColor(255, 0, 0));
  EXPECT_EQ(QColor(shot.pixel(origin + QPoint(440, 200))), QColor(0, 0, 255));
  // Below the scaled picture the form's background shows.
  EXPECT_EQ(QColor(shot.pixel(origin + QPoint(300, 250))), form.palette().color(QPalette::Window));

  const QString dir = QString::fromLocal8Bit(QX_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + "/form1.png", "PNG"));
  form.hide();
}

}  // namespace
