// The source selection dialog rendered by the Qt backend.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "acquire/acquireform.h"
#include "acquire/quorvexio.h"
#include "devices/sim/wpddevices.h"
#include "imaging/globalsettings.h"
#include "imaging/painters.h"
#include "imaging/wordtable.h"
#include "platform/system.h"
#include "platform/ui.h"
#include "protocol/twain.h"
#include "tests/qt/modalscript.h"
#include "twain/twainparams.h"
#include "wia/wia.h"
#include "ui/qt/qtui.h"
#include "tests/support/support.h"

namespace {

// Each row is four fields joined by "||". The tests below show that the third field is the API tag
// and the second is the source's index within that API.
const char* const kRows[] = {
    "Flatbed Scan||0||TWN||SCN", "Office Camera||0||WIA||CAM", "Card Reader (E:)||0||DCM||DRV",
    "Phone||1||DCM||DEV",        "Film Adapter||1||TWN||---",
};

// Creates QX_TEST_OUTPUT_DIR when it is missing and returns the path of file inside it, where the
// screenshots are saved.
QString OutputPath(const char* file) {
  const QString dir = QString::fromLocal8Bit(QX_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  return QDir(dir).filePath(QString::fromLatin1(file));
}

class AcquireFormQtTest : public qx::test::ProcessStateTest {
 protected:
  // Pins the thread language to 0x0409 for each test, so the captions checked below do not depend
  // on the host. TearDown puts the saved id back before the base class cleans up.
  void SetUp() override {
    savedLangId_ = qx::GetThreadLocaleLangId();
    qx::SetThreadLocaleLangId(0x0409);
  }
  void TearDown() override {
    qx::SetThreadLocaleLangId(savedLangId_);
    ProcessStateTest::TearDown();
  }
  uint16_t savedLangId_ = 0;
};

// Presses a button of the dialog once its modal loop runs again.
void ClickLater(QDialog* d, const char* name) {
  // The QPointer turns null if the button is deleted first, and with d as the timer's context the
  // call is dropped if the dialog goes away. A zero delay fires on the next event-loop pass.
  QPointer<QPushButton> b = d->findChild<QPushButton*>(QString::fromLatin1(name));
  QTimer::singleShot(0, d, [b] {
    if (b) b->click();
  });
}

TEST_F(AcquireFormQtTest, ShowsIconsAndNamesArrangesOnResizeAndReturnsTheChoice) {
  // With glyphs enabled the OK button keeps its icon; the next test, without this setting, expects
  // none.
  QXGlobalSettings().UseButtonGlyphsInDialogs = true;
  QXGlobalSettings().DialogBackgroundStyle = qxdbPaper;
  TQXAcquireForm form;
  for (const char* r : kRows) form.lbxSources.Items.Add(r);
  // Selecting by the row's full text makes row 1 current when the dialog opens.
  form.SetSelectedSource(kRows[1]);

  ModalScript script;
  bool inspected = false;
  script.Then([&](QDialog* d) {
    inspected = true;
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Select Acquire Device"));
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lbxSources"));
    auto* ok = d->findChild<QPushButton*>(QStringLiteral("btnOK"));
    auto* cancel = d->findChild<QPushButton*>(QStringLiteral("btnCancel"));
    auto* panel = d->findChild<QWidget*>(QStringLiteral("pnlButtons"));
    ASSERT_TRUE(list && ok && cancel && panel);
    EXPECT_EQ(list->count(), 5);
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_FALSE(ok->icon().isNull());  // glyphs kept by the setting
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    // In the initial layout, 12-pixel margins give 12 + 290 + 12 = 314. The panel fills the bottom
    // 45 pixels (266 - 45 = 221), and the list ends at 31 + 185 = 216, 5 pixels above it.
    EXPECT_EQ(d->size(), QSize(314, 266));
    EXPECT_EQ(list->geometry(), QRect(12, 31, 290, 185));
    EXPECT_EQ(panel->geometry(), QRect(0, 221, 314, 45));

    // The rows are painted by the item painter: the scanner icon of row 0
    // (not selected) appears at left + 2, centred in the 18-pixel row.
    QApplication::processEvents();
    const QImage shot = d->grab().toImage();
    EXPECT_TRUE(shot.save(OutputPath("acquireform.png")));
    const QRect item = list->visualItemRect(list->item(0));
    EXPECT_EQ(item.height(), 18);
    // The 16-pixel icon sits in an 18-pixel row, so it starts 1 pixel down and 2 pixels in from
    // the item's left edge.
    const QPoint origin = list->viewport()->mapTo(d, item.topLeft()) + QPoint(2, 1);
    const TQXBitmap scanner = QXDeviceIcon(qxdiScanner);
    int compared = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TQXColor c = scanner.GetPixel(x, y);
        // Transparent icon pixels show the background and are skipped. Masking with 0xFFFFFF drops
        // the alpha byte that QImage::pixel returns, so only RGB is compared.
        if (c == QXTransparentColor) continue;
        ++compared;
        EXPECT_EQ(shot.pixel(origin + QPoint(x, y)) & 0xFFFFFF, c) << x << "," << y;
      }
    // Requiring more than 50 opaque pixels keeps the check from passing on an almost empty icon.
    EXPECT_GT(compared, 50);

    // Resizing keeps the panel in the bottom-right corner and 5 pixels
    // between list and panel.
    d->resize(500, 400);
    QApplication::processEvents();
    // After the resize to 500x400, the panel sits at x = 500 - 314 = 186 and y = 400 - 45 = 355.
    // The list is 500 - 24 = 476 wide and 355 - 5 - 31 = 319 high.
    EXPECT_EQ(panel->geometry(), QRect(186, 355, 314, 45));
    EXPECT_EQ(list->geometry(), QRect(12, 31, 476, 319));

    // The user picks the phone and confirms.
    list->setCurrentRow(3);
    ClickLater(d, "btnOK");
  });
  // The delayed click on btnOK ends the modal loop with mrOk. Afterwards the form reports the row
  // chosen in the script and the size the dialog had.
  EXPECT_EQ(qx::Ui().ShowModal(form), qx::mrOk);
  EXPECT_TRUE(inspected);
  EXPECT_EQ(form.SelectedSource(), kRows[3]);
  EXPECT_EQ(form.ClientWidth, 500);
}

TEST_F(AcquireFormQtTest, OkNeedsASelectionAndEscapeCancels) {
  // Switching to 0x0407 before the form is built changes the captions to the strings checked
  // below; TearDown restores the saved id.
  qx::SetThreadLocaleLangId(0x0407);
  TQXAcquireForm form;
  for (const char* r : kRows) form.lbxSources.Items.Add(r);

  ModalScript script;
  script.Then([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Erfassungsgerät auswählen"));
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lbxSources"));
    auto* ok = d->findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_TRUE(list && ok);
    EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("btnCancel"))->text(),
              QStringLiteral("Abbrechen"));
    EXPECT_TRUE(ok->icon().isNull());  // glyphs removed by default
    // With nothing preselected, OK starts disabled and follows the selection: enabled with a row,
    // disabled again once the selection is cleared.
    EXPECT_FALSE(ok->isEnabled());
    list->setCurrentRow(0);
    EXPECT_TRUE(ok->isEnabled());
    list->clearSelection();
    EXPECT_FALSE(ok->isEnabled());
    list->setCurrentRow(2);
    // reject ends the modal loop as Esc would and gives mrCancel even though row 2 is selected.
    QTimer::singleShot(0, d, [d] { d->reject(); });  // Esc
  });
  EXPECT_EQ(qx::Ui().ShowModal(form), qx::mrCancel);
}

TEST_F(AcquireFormQtTest, SelectSourceSelectsTheTwainSourceChosenInTheDialog) {
  TQuorvexMIO io;
  TQXTwainParams& tp = io.TwainParams();
  // The TWAIN source list is replaced by three zeroed identities. strncpy stops one byte short, so
  // each ProductName stays null-terminated.
  tp.SourceListData().clear();
  for (const char* n : {"Zeta Flatbed Scan", "Office WebCam", "Plain Device"}) {
    TW_IDENTITY id;
    std::memset(&id, 0, sizeof(id));
    std::strncpy(id.ProductName, n, sizeof(id.ProductName) - 1);
    tp.SourceListData().push_back(id);
  }
  tp.SetSourceListValid(true);

  ModalScript script;
  script.Then([&](QDialog* d) {
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lbxSources"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->currentRow(), 0);  // the current source is preselected
    ASSERT_GE(list->count(), 3);
    list->setCurrentRow(2);
    ClickLater(d, "btnOK");
  });
  // Only TWAIN and DCIM are asked for, and choosing row 2 makes the third identity the selected
  // TWAIN source.
  EXPECT_TRUE(io.SelectAcquireSource({qxaTwain, qxaDCIM}));
  EXPECT_EQ(tp.SelectedSource(), 2);
  // script.shown records each dialog shown, so exactly one dialog was opened, with the title
  // checked.
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(script.shown[0].title, QStringLiteral("Select Acquire Device"));
}

TEST_F(AcquireFormQtTest, DialogAskedForTwainAndWiaListsTheServicesDevicesWithTheirIcons) {
  // The DSM and the WIA service are loaded from disk with their virtual devices.
  TQuorvexMIO io;
  ModalScript script;
  script.Then([&](QDialog* d) {
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lbxSources"));
    ASSERT_TRUE(list);
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i)
      rows.push_back(list->item(i)->data(Qt::DisplayRole).toString().toStdString());
    // Each API's sources in its own order, TWAIN first.
    EXPECT_EQ(rows, (std::vector<std::string>{"Quorvex Virtual Flatbed||0||TWN||---",
                                              "Quorvex Virtual Feeder Duplex||1||TWN||---",
                                              "Quorvex Virtual WIA Flatbed||0||WIA||SCN",
                                              "Quorvex Virtual WIA Feeder Duplex||1||WIA||SCN",
                                              "Quorvex Virtual WIA Camera||2||WIA||CAM"}));
    // The camera's row is found by its text; scannerRow is the WIA feeder row just before it.
    const int cameraRow = static_cast<int>(
        std::find(rows.begin(), rows.end(), "Quorvex Virtual WIA Camera||2||WIA||CAM") - rows.begin());
    ASSERT_LT(cameraRow, list->count());
    const int scannerRow = cameraRow - 1;

    QApplication::processEvents();
    const QImage shot = d->grab().toImage();
    EXPECT_TRUE(shot.save(OutputPath("acquireform_twain_wia.png")));
    // Each row shows the icon of its kind: the camera's row the camera, the
    // scanners' rows the scanner (rows other than the current one).
    auto iconMatches = [&](int row, TQXDeviceIcon icon) {
      // Returns false at the first opaque icon pixel whose RGB differs from the screenshot;
      // transparent pixels are not compared.
      const QRect item = list->visualItemRect(list->item(row));
      const QPoint origin = list->viewport()->mapTo(d, item.topLeft()) + QPoint(2, 1);
      const TQXBitmap bmp = QXDeviceIcon(icon);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const TQXColor c = bmp.GetPixel(x, y);
          if (c != QXTransparentColor && (shot.pixel(origin + QPoint(x, y)) & 0xFFFFFF) != c) return false;
        }
      return true;
    };
    ASSERT_NE(list->currentRow(), cameraRow);
    ASSERT_NE(list->currentRow(), scannerRow);
    EXPECT_TRUE(iconMatches(cameraRow, qxdiCamera));
    // This negative check shows that the camera and scanner icons differ, so a match really
    // identifies the icon.
    EXPECT_FALSE(iconMatches(cameraRow, qxdiScanner));
    EXPECT_TRUE(iconMatches(scannerRow, qxdiScanner));

    // Choosing the camera connects the WIA device.
    list->setCurrentRow(cameraRow);
    ClickLater(d, "btnOK");
  });
  // The chosen row decides the result: WIA becomes the source API, and the row's index, 2, becomes
  // the connected WIA device.
  EXPECT_TRUE(io.SelectAcquireSource({qxaTwain, qxaWIA}));
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(io.AcquireParams().SelectedSourceApi(), qxaWIA);
  EXPECT_EQ(io.WIAParams().ConnectedDeviceIndex(), 2);
}

TEST_F(AcquireFormQtTest, DialogAskedForTwainWiaAndDcimListsTheDcimSourcesWithDriveAndDeviceIcons) {
  // The portable-device service's virtual camera and phone, and a card
  // mounted under a volume root of this test.
  const std::string volumes = qx::GetTempPath() + "qxformvol-" + std::to_string(::getpid());
  QDir().mkpath(QString::fromStdString(volumes + "/QXCARD/DCIM/100QXCAM"));
  // The simulated portable devices are reset and pointed at this root before TQuorvexMIO is built.
  // They are reset again at the end, so later tests see the default set.
  qx::sim::ResetWpdDevices();
  qx::sim::SetWpdVolumeRoots(std::vector<std::string>{volumes});
  TQuorvexMIO io;
  ModalScript script;
  script.Then([&](QDialog* d) {
    auto* list = d->findChild<QListWidget*>(QStringLiteral("lbxSources"));
    ASSERT_TRUE(list);
    std::vector<std::string> rows;
    for (int i = 0; i < list->count(); ++i)
      rows.push_back(list->item(i)->data(Qt::DisplayRole).toString().toStdString());
    auto rowOf = [&](const std::string& r) {
      return static_cast<int>(std::find(rows.begin(), rows.end(), r) - rows.begin());
    };
    // The DCIM sources sort in among the others.
    const int camera = rowOf("Quorvex Virtual Camera||0||DCM||DEV");
    const int internal = rowOf("Quorvex Virtual Phone Internal storage||1||DCM||DEV");
    const int sd = rowOf("Quorvex Virtual Phone SD card||2||DCM||DEV");
    const int card = rowOf("QXCARD||3||DCM||DRV");
    ASSERT_LT(card, list->count());
    ASSERT_LT(camera, list->count());
    // The phone's two storages follow the camera directly, in index order.
    EXPECT_EQ(internal, camera + 1);
    EXPECT_EQ(sd, camera + 2);
    EXPECT_LT(rowOf("Quorvex Virtual Flatbed||0||TWN||---"), list->count());
    EXPECT_LT(rowOf("Quorvex Virtual WIA Camera||2||WIA||CAM"), list->count());
    // Nine rows: 2 TWAIN, 3 WIA and 4 DCIM sources.
    EXPECT_EQ(list->count(), 9);

    QApplication::processEvents();
    const QImage shot = d->grab().toImage();
    EXPECT_TRUE(shot.save(OutputPath("sources_dcim.png")));
    auto iconMatches = [&](int row, TQXDeviceIcon icon) {
      const QRect item = list->visualItemRect(list->item(row));
      const QPoint origin = list->viewport()->mapTo(d, item.topLeft()) + QPoint(2, 1);
      const TQXBitmap bmp = QXDeviceIcon(icon);
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          const TQXColor c = bmp.GetPixel(x, y);
          if (c != QXTransparentColor && (shot.pixel(origin + QPoint(x, y)) & 0xFFFFFF) != c) return false;
        }
      return true;
    };
    ASSERT_NE(list->currentRow(), card);
    ASSERT_NE(list->currentRow(), sd);
    // The card row shows the drive icon and the phone storage row shows the device icon, and the
    // negative checks show that the two icons are told apart.
    EXPECT_TRUE(iconMatches(card, qxdiDrive));
    EXPECT_FALSE(iconMatches(card, qxdiDevice));
    EXPECT_TRUE(iconMatches(sd, qxdiDevice));
    EXPECT_FALSE(iconMatches(sd, qxdiDrive));

    // Choosing the phone's SD card selects that DCIM source.
    list->setCurrentRow(sd);
    ClickLater(d, "btnOK");
  });
  EXPECT_TRUE(io.SelectAcquireSource({qxaTwain, qxaWIA, qxaDCIM}));
  ASSERT_EQ(script.shown.size(), 1u);
  EXPECT_EQ(io.AcquireParams().SelectedSourceApi(), qxaDCIM);
  // DCIM becomes the source API, and the row's index, 2, becomes the selected DCIM source.
  EXPECT_EQ(io.DCIMParams().SelectedSource(), 2);
  qx::sim::ResetWpdDevices();
  // Removes the volume root created at the start of the test.
  QDir(QString::fromStdString(volumes)).removeRecursively();
}

}  // namespace
