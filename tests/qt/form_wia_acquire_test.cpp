// The test form's two WIA acquire buttons against the WIA service loaded from
// disk: the acquisition dialog of the device named in the combo box comes up
// (its switch keeps its default), is answered through its widgets, and the
// page lands in the picture control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "app/form1.h"
#include "devices/sim/wiadevices.h"
#include "imaging/globalsettings.h"
#include "platform/system.h"
#include "tests/qt/modalscript.h"
#include "tests/support/support.h"
#include "ui/qt/qtui.h"

namespace {

// The Qt backend, the services' folder and the virtual devices as the reset
// leaves them.
class FormWiaAcquireTest : public qx::test::ProcessStateTest {};

// Presses the dialog's OK button once its modal loop runs.
void AcceptLater(QDialog* d) {
  QPointer<QPushButton> ok = d->findChild<QPushButton*>(QStringLiteral("btnOK"));
  ASSERT_TRUE(ok);
  QTimer::singleShot(0, d, [ok] {
    if (ok) ok->click();
  });
}

}  // namespace

TEST_F(FormWiaAcquireTest, BothWiaButtonsShowTheAcquisitionDialogAndThenThePage) {
  TForm1 form;
  form.show();
  const QString dir = QString::fromLocal8Bit(QX_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  for (QPushButton* button : {form.Button3, form.Button4}) {
    SCOPED_TRACE(button->objectName().toStdString());
    ModalScript script;
    script.Then([&](QDialog* d) {
      if (button == form.Button3) {
        EXPECT_TRUE(d->grab().toImage().save(dir + "/form1_wia_dialog.png", "PNG"));
      }
      AcceptLater(d);
    });
    form.Image1->Clear();
    form.ComboBox1->setEditText(QString::fromLatin1(qx::sim::kVirtualWiaFlatbedName));
    button->click();
    // One dialog, the device's acquisition dialog; no error box.
    ASSERT_EQ(script.shown.size(), 1u);
    EXPECT_NE(script.shown[0].className, QStringLiteral("QMessageBox"));
    ASSERT_FALSE(form.Image1->Empty());
    const QImage& pic = form.Image1->Picture();
    ASSERT_GT(pic.width(), 16);
    // The test chart starts with its colour bars: white, yellow, cyan...
    EXPECT_EQ(QColor(pic.pixel(pic.width() / 16, 2)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(pic.pixel(3 * pic.width() / 16, 2)), QColor(255, 255, 0));
    EXPECT_EQ(QColor(pic.pixel(5 * pic.width() / 16, 2)), QColor(0, 255, 255));
  }
  EXPECT_TRUE(form.grab().toImage().save(dir + "/form1_wia_acquired.png", "PNG"));
  form.hide();
}

TEST_F(FormWiaAcquireTest, CancellingTheWiaDialogLeavesThePictureEmpty) {
  TForm1 form;
  ModalScript script;  // no action queued: the dialog is rejected
  form.ComboBox1->setEditText(QString::fromLatin1(qx::sim::kVirtualWiaFlatbedName));
  form.Button4->click();
  EXPECT_EQ(script.shown.size(), 1u);
  EXPECT_TRUE(form.Image1->Empty());
}
