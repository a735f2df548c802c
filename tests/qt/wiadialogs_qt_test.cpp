// The WIA service's device selection and acquisition dialogs rendered by
// the Qt backend and answered through its widgets; the service and its
// virtual devices are loaded from disk.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <string>
#include <vector>

#include "acquire/quorvexio.h"
#include "devices/sim/wiadevices.h"
#include "imaging/painters.h"
#include "platform/system.h"
#include "tests/qt/modalscript.h"
#include "tests/support/support.h"
#include "ui/qt/qtui.h"
#include "wia/wia.h"

namespace {

// Makes the output folder on every call, so a screenshot can be saved on a fresh build tree; the
// file name is appended to QX_TEST_OUTPUT_DIR.
QString OutputPath(const char* file) {
  const QString dir = QString::fromLocal8Bit(QX_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  return QDir(dir).filePath(QString::fromLatin1(file));
}

// The Qt backend, the services' folder and the virtual devices as the reset
// leaves them.
class WiaDialogsQtTest : public qx::test::ProcessStateTest {
 protected:
  // Collects the item name of each direct child of the connected device, in child order, so a test
  // can compare the item tree after a dialog changes it; Device() is dereferenced, so a device
  // must be connected.
  static std::vector<std::string> TopNames(TQXWia& w) {
    std::vector<std::string> names;
    for (auto& c : w.Device()->Children) names.push_back(w.GetItemProperty(WIA_IPA_ITEM_NAME, c.get()).AsString());
    return names;
  }
};

// Clicks a widget of the dialog once its modal loop runs again.
template <class W>
void ClickLater(QDialog* d, const char* name) {
  // The QPointer lets the delayed click be skipped if the widget is destroyed before the timer
  // fires.
  QPointer<W> w = d->findChild<W*>(QString::fromLatin1(name));
  ASSERT_TRUE(w) << name;
  // A zero-delay timer fires only when an event loop runs, here the dialog's modal loop once the
  // handler returns; with d as context the call is dropped if the dialog is gone.
  QTimer::singleShot(0, d, [w] {
    if (w) w->click();
  });
}

}  // namespace

TEST_F(WiaDialogsQtTest, DeviceSelectionShowsTheDevicesWithTheirIconsAndConnectsToTheChosenOne) {
  TQuorvexMIO mio;
  ModalScript script;
  bool inspected = false;
  // The handler gets the dialog that is shown; inspected records that it ran, since the checks
  // inside would pass silently if no dialog appeared.
  script.Then([&](QDialog* d) {
    inspected = true;
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lbxDevices"));
    auto* ok = d->findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_TRUE(list && ok);
    // Three devices are listed; row 0 starts current, so OK starts enabled, and row 2 is the
    // virtual camera.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(2)->data(Qt::DisplayRole).toString().toStdString(), qx::sim::kVirtualWiaCameraName);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_TRUE(ok->isEnabled());
    list->setCurrentRow(2);
    // Lets the list repaint the new current row before grab takes the screenshot.
    QApplication::processEvents();
    const QImage shot = d->grab().toImage();
    EXPECT_TRUE(shot.save(OutputPath("wia_selectdevice.png")));
    // The camera's row shows the camera icon at its left edge.
    const QRect row = list->visualItemRect(list->item(2));
    // The icon is 16 pixels tall and centred in the row, so with a 20-pixel row it starts 2 pixels
    // down; the row point is mapped from viewport to dialog coordinates because grab captured the
    // whole dialog.
    const QPoint origin = list->viewport()->mapTo(d, row.topLeft()) + QPoint(2, (row.height() - 16) / 2);
    const TQXBitmap camera = QXDeviceIcon(qxdiCamera);
    int compared = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TQXColor c = camera.GetPixel(x, y);
        // Transparent icon pixels show the row background, so only opaque ones are compared; the
        // mask drops the alpha byte that QImage::pixel returns.
        if (c == QXTransparentColor) continue;
        ++compared;
        EXPECT_EQ(shot.pixel(origin + QPoint(x, y)) & 0xFFFFFF, c) << x << "," << y;
      }
    // Keeps an icon with almost no opaque pixels from letting the loop pass without checking
    // anything.
    EXPECT_GT(compared, 50);
    ClickLater<QPushButton>(d, "btnOK");
  });
  // Choosing WIA opens the Select Device dialog; OK on row 2 leaves the camera connected and WIA
  // as the selected API.
  ASSERT_TRUE(mio.SelectAcquireSource({qxaWIA}));
  EXPECT_TRUE(inspected);
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("Select Device"));
  EXPECT_EQ(mio.AcquireParams().SelectedSourceApi(), qxaWIA);
  EXPECT_EQ(mio.WIAParams().GetDeviceProperty(WIA_DIP_DEV_NAME).AsString(), qx::sim::kVirtualWiaCameraName);

  // Escape cancels: no device afterwards.
  script.Then([](QDialog* d) { QTimer::singleShot(0, d, [d] { d->reject(); }); });
  // Rejecting also drops the camera that the first dialog connected.
  EXPECT_FALSE(mio.WIAParams().ConnectToUsingDialog());
  EXPECT_EQ(mio.WIAParams().Device(), nullptr);
}

TEST_F(WiaDialogsQtTest, AcquisitionDialogOfTheCameraTakesThePicturesSelected) {
  TQuorvexMIO mio;
  TQXWia& w = mio.WIAParams();
  // Index 2 is the camera, as the dialog title checked below confirms.
  ASSERT_TRUE(w.ConnectTo(2));
  ModalScript script;
  bool inspected = false;
  script.Then([&](QDialog* d) {
    inspected = true;
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lvPictures"));
    auto* ok = d->findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_TRUE(list && ok);
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("IMG_0001"));
    EXPECT_FALSE(list->item(1)->icon().isNull());  // the thumbnail
    // The first picture starts selected, so OK is enabled at once.
    EXPECT_TRUE(list->item(0)->isSelected());
    EXPECT_TRUE(ok->isEnabled());
    list->clearSelection();
    // OK follows the selection without an event-loop turn: clearing the selection disables it at
    // once.
    EXPECT_FALSE(ok->isEnabled());  // nothing to take
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    EXPECT_TRUE(ok->isEnabled());
    QApplication::processEvents();
    EXPECT_TRUE(d->grab().toImage().save(OutputPath("wia_acquire.png")));
    ClickLater<QPushButton>(d, "btnOK");
  });
  // OK keeps only the selected pictures, so the device's children afterwards are items 1 and 2.
  ASSERT_TRUE(w.ShowAcquireDialog(true));
  EXPECT_TRUE(inspected);
  EXPECT_EQ(script.shown[0].title.toStdString(), std::string("Get Pictures from ") + qx::sim::kVirtualWiaCameraName);
  EXPECT_EQ(TopNames(w), (std::vector<std::string>{"IMG_0002", "IMG_0003"}));
}

TEST_F(WiaDialogsQtTest, AcquisitionDialogOfTheScannerWritesTheChosenSettingsAndEscapeRestoresTheTree) {
  TQuorvexMIO mio;
  TQXWia& w = mio.WIAParams();
  ASSERT_TRUE(w.ConnectTo(1));  // the feeder
  ModalScript script;
  script.Then([&](QDialog* d) {
    auto* color = d->findChild<QRadioButton*>(QStringLiteral("grpPictureType_0"));
    auto* flatbed = d->findChild<QRadioButton*>(QStringLiteral("grpPaperSource_0"));
    ASSERT_TRUE(color && flatbed);
    // Colour and flatbed start checked; the buttons are found by group name plus index.
    EXPECT_TRUE(color->isChecked());
    EXPECT_TRUE(flatbed->isChecked());
    // The scanner's dialog hides the picture list.
    EXPECT_FALSE(d->findChild<QListWidget*>(QStringLiteral("lvPictures"))->isVisible());
    // As checked after OK, index 1 of picture type and of paper source give grayscale at depth 8
    // and FEEDER handling.
    d->findChild<QRadioButton*>(QStringLiteral("grpPictureType_1"))->click();
    d->findChild<QRadioButton*>(QStringLiteral("grpPaperSource_1"))->click();
    QApplication::processEvents();
    EXPECT_TRUE(d->grab().toImage().save(OutputPath("wia_acquire_scanner.png")));
    ClickLater<QPushButton>(d, "btnOK");
  });
  ASSERT_TRUE(w.ShowAcquireDialog(false));
  // After OK the tree holds only the single Top item.
  EXPECT_EQ(TopNames(w), std::vector<std::string>{"Top"});
  EXPECT_EQ(w.GetItemProperty(WIA_IPA_DATATYPE).AsInt64(), WIA_DATA_GRAYSCALE);
  EXPECT_EQ(w.GetItemProperty(WIA_IPA_DEPTH).AsInt64(), 8);
  EXPECT_EQ(w.GetDeviceProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT).AsInt64(), FEEDER);

  script.Then([](QDialog* d) {
    // Colour is clicked, then the dialog is rejected: ShowAcquireDialog returns false and the data
    // type stays grayscale, so the click is not kept.
    d->findChild<QRadioButton*>(QStringLiteral("grpPictureType_0"))->click();
    QTimer::singleShot(0, d, [d] { d->reject(); });
  });
  EXPECT_FALSE(w.ShowAcquireDialog(true));
  EXPECT_EQ(TopNames(w), std::vector<std::string>{"Top"});
  EXPECT_EQ(w.GetItemProperty(WIA_IPA_DATATYPE).AsInt64(), WIA_DATA_GRAYSCALE);
}
