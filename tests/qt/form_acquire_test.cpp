// The test form's TWAIN acquire buttons against the DSM loaded from disk:
// each acquires from the virtual source named in the combo box and shows the
// first image in the picture control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "acquire/quorvexio.h"
#include "app/form1.h"
#include "imaging/globalsettings.h"
#include "imaging/multibitmap.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "ui/qt/qtui.h"
#include "tests/support/support.h"

namespace {

// The embedded default flatbed: 8.5 x 11.69 inches at 150 dots per inch.
constexpr char kFlatbed[] = "Quorvex Virtual Flatbed";
constexpr int kPageW = 1275, kPageH = 1754;

class FormAcquireTest : public qx::test::ProcessStateTest {
 protected:
  void SetUp() override {
    qx::SetSystemDirectory("");  // the folder that holds the DSM
    // An error box would stop the click: it counts as a failure.
    qx::QtUi::SetModalHook([](QDialog* d) {
      ADD_FAILURE() << "unexpected dialog " << d->windowTitle().toStdString();
      d->reject();
    });
  }
  void TearDown() override {
    qx::QtUi::SetModalHook(nullptr);
    ProcessStateTest::TearDown();
  }
};

TEST_F(FormAcquireTest, TwainButtonsShowTheFirstAcquiredPage) {
  TForm1 form;
  form.show();
  for (QPushButton* button : {form.Button5, form.Button6}) {
    form.Image1->Clear();
    form.ComboBox1->setEditText(QString::fromLatin1(kFlatbed));
    button->click();
    ASSERT_FALSE(form.Image1->Empty()) << button->objectName().toStdString();
    const QImage& pic = form.Image1->Picture();
    EXPECT_EQ(pic.size(), QSize(kPageW, kPageH));
    // The test chart starts with its colour bars: white, yellow, cyan...
    EXPECT_EQ(QColor(pic.pixel(kPageW / 16, 4)), QColor(255, 255, 255));
    EXPECT_EQ(QColor(pic.pixel(3 * kPageW / 16, 4)), QColor(255, 255, 0));
    EXPECT_EQ(QColor(pic.pixel(5 * kPageW / 16, 4)), QColor(0, 255, 255));
  }

  // The picture is scaled into the control: its area is not the form's
  // background any more.
  QImage shot = form.grab().toImage();
  const QRect drawn = form.Image1->DrawRect().translated(form.Image1->pos());
  ASSERT_FALSE(drawn.isEmpty());
  EXPECT_NE(QColor(shot.pixel(drawn.center())), form.palette().color(QPalette::Window));
  const QString dir = QString::fromLocal8Bit(QX_TEST_OUTPUT_DIR);
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.save(dir + "/form1_acquired.png", "PNG"));
  form.hide();
}

TEST_F(FormAcquireTest, NameMatchingNoSourceStillAcquiresFromTheSelectedOne) {
  // A name that matches nothing leaves source index 0 selected: the flatbed.
  TForm1 form;
  form.ComboBox1->setEditText(QStringLiteral("# TWAIN"));
  form.Button6->click();
  ASSERT_FALSE(form.Image1->Empty());
  EXPECT_EQ(form.Image1->Picture().size(), QSize(kPageW, kPageH));
}

// Runs the GUI thread's events until `done` holds; false when that takes
// unreasonably long (something hangs).
template <class Pred>
bool ProcessEventsUntil(Pred done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  return true;
}

QDialog* VisibleDialogTitled(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) return d;
  return nullptr;
}

TEST_F(FormAcquireTest, AsyncAcquisitionShowsTheSourceDialogOnTheGuiThread) {
  // A worker thread runs the TWAIN session; the source's own dialog appears
  // on the GUI thread, the user's click there goes back to the session, and
  // the finish-work event comes on the GUI thread through the view's window.
  const qx::HWND host = qx::CreateWindowEx("STATIC", "host", 0);
  ASSERT_NE(host, nullptr);
  {
    TQuorvexVect vect;
    vect.SetParentWindow(host);
    TQuorvexIO& io = TQuorvexIO::Of(vect);
    ASSERT_TRUE(io.AcquireParams().SetSource(qxaTwain, qx::Variant(kFlatbed)));
    io.SetAsyncMode(true);
    std::atomic<qx::DWORD> acquiredOn{0};
    qx::DWORD finishedOn = 0;
    io.OnAcquireBitmap = [&](void*, TQXBitmap*, int, int, bool&) { acquiredOn = qx::GetCurrentThreadId(); };
    io.OnFinishWork = [&](void*) { finishedOn = qx::GetCurrentThreadId(); };

    ASSERT_TRUE(io.Acquire(false));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(ProcessEventsUntil([&] { return (dialog = VisibleDialogTitled(kFlatbed)) != nullptr; }));
    EXPECT_EQ(dialog->thread(), qApp->thread());
    QPushButton* scan = nullptr;
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("Scan")) scan = b;
    ASSERT_NE(scan, nullptr);
    scan->click();

    ASSERT_TRUE(ProcessEventsUntil([&] { return finishedOn != 0; }));
    io.WaitForAsyncThreads();
    EXPECT_EQ(finishedOn, qx::GetCurrentThreadId());
    EXPECT_NE(acquiredOn.load(), 0u);
    EXPECT_NE(acquiredOn.load(), qx::GetCurrentThreadId());
    EXPECT_EQ(vect.Bitmap().Width(), kPageW);
    EXPECT_EQ(vect.RefreshCount(), 1);
    // The session closed its dialog.
    ASSERT_TRUE(ProcessEventsUntil([&] { return VisibleDialogTitled(kFlatbed) == nullptr; }));
  }
  qx::DestroyWindow(host);
}

QPushButton* ButtonCaptioned(QWidget* parent, const QString& caption) {
  for (QPushButton* b : parent->findChildren<QPushButton*>())
    if (b->text() == caption) return b;
  return nullptr;
}

std::vector<std::string> ComboItems(const QComboBox* c) {
  std::vector<std::string> items;
  for (int i = 0; i < c->count(); ++i) items.push_back(c->itemText(i).toStdString());
  return items;
}

TEST_F(FormAcquireTest, FormTakesNoClicksWhileASourceDialogIsUp) {
  // The source's own dialog is up inside a modal acquisition. Clicks on the
  // form's buttons must not start a nested listing (dialogs, an emptied
  // combo box) or a nested acquisition (a cleared picture); the source's
  // dialog, which the form parents, takes the user's Scan.
  TForm1 form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  form.ComboBox1->addItem(QStringLiteral("kept entry"));
  form.ComboBox1->setEditText(QString::fromLatin1(kFlatbed));
  TQXBitmap picture(8, 8, qx24RGB);
  picture.Fill(0x00FF0000);
  form.Image1->Assign(&picture);

  TQuorvexMView view(nullptr);
  TQuorvexMIO& mio = TQuorvexMIO::Of(view);
  ASSERT_TRUE(mio.AcquireParams().SetSource(qxaTwain, qx::Variant(kFlatbed)));
  ASSERT_TRUE(mio.TwainParams().VisibleDialog());

  bool dialogSeen = false;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QDialog* dialog = VisibleDialogTitled(kFlatbed);
    if (!dialog) return;
    poll.stop();
    dialogSeen = true;
    EXPECT_EQ(dialog->parentWidget(), &form);
    EXPECT_FALSE(form.isEnabled());
    EXPECT_TRUE(dialog->isEnabled());
    for (QPushButton* b : {form.Button1, form.Button2, form.Button5, form.Button6})
      QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::processEvents();
    QPushButton* scan = ButtonCaptioned(dialog, QStringLiteral("Scan"));
    ASSERT_NE(scan, nullptr);
    QTest::mouseClick(scan, Qt::LeftButton);
  });
  // A dialog that ignores the user would leave the acquisition waiting.
  QTimer::singleShot(30000, &form, [] {
    if (QDialog* d = VisibleDialogTitled(kFlatbed)) {
      ADD_FAILURE() << "the source's dialog took no click";
      d->reject();
    }
  });
  poll.start();
  const bool acquired = mio.Acquire(false);

  EXPECT_TRUE(dialogSeen);
  EXPECT_TRUE(acquired);
  EXPECT_EQ(view.ImageCount(), 1);
  EXPECT_EQ(form.Image1->Picture().size(), QSize(8, 8)) << "a nested acquisition cleared the picture";
  EXPECT_EQ(ComboItems(form.ComboBox1), std::vector<std::string>{"kept entry"});
  EXPECT_EQ(form.ComboBox1->currentText(), QString::fromLatin1(kFlatbed));
  // After the acquisition the form is usable again.
  EXPECT_TRUE(form.isEnabled());
  for (QPushButton* b : {form.Button1, form.Button2, form.Button5, form.Button6}) EXPECT_TRUE(b->isEnabled());
  QTest::mouseClick(form.Button6, Qt::LeftButton);
  EXPECT_EQ(form.Image1->Picture().size(), QSize(kPageW, kPageH));
  form.hide();
}

}  // namespace
