/*
 * Builds the source report from the WIA and TWAIN objects of an IO object and wires the test
 * form's buttons to listing and acquisition handlers. Every click goes through Run, so an
 * exception ends in an error box instead of leaving the handler. Each handler creates its own view
 * and IO object, and the handler's unique_ptr releases them when it returns. Listing handlers fill
 * the combo box; acquisition handlers read the source name from it and show the result in Image1.
 */
#include "app/form1.h"

#include <QFont>
#include <QResizeEvent>
#include <exception>
#include <memory>

#include "acquire/quorvexio.h"
#include "imaging/multibitmap.h"
#include "platform/ui.h"

namespace {

// Designed client size and the picture's margins to the right and bottom
// edges, which it keeps when the window is resized.
constexpr int kDesignWidth = 633;
constexpr int kDesignHeight = 297;
constexpr int kImageLeft = 160, kImageTop = 16, kImageWidth = 457, kImageHeight = 265;
// Both margins come out as 16: 633 - (160 + 457) and 297 - (16 + 265).
constexpr int kImageRightMargin = kDesignWidth - (kImageLeft + kImageWidth);
constexpr int kImageBottomMargin = kDesignHeight - (kImageTop + kImageHeight);

// Shared by both IO kinds: the report is built and the combo box filled before the selection
// dialog opens, and "# OK" follows the report's last line feed.
template <class IOObject>
std::string RunListing(IOObject& io,
                       const std::function<void(const std::vector<std::string>&)>& fillCombo) {
  TSourceReport report = BuildSourceReport(io);
  if (fillCombo) fillCombo(report.ComboItems);
  if (io.SelectAcquireSource({qxaTwain, qxaWIA})) report.Text += "# OK";
  return report.Text;
}

}  // namespace

TSourceReport BuildSourceReport(TQXWia& Wia, TQXTwainParams& Twain) {
  // The counts are asked anew at every step; the WIA and TWAIN objects keep
  // their lists once built, so they agree within one listing.
  TSourceReport r;
  r.Text = "# WIA " + std::to_string(Wia.DevicesInfoCount()) + "\n";
  for (int32_t i = 0; i < Wia.DevicesInfoCount(); ++i) {
    const TQXWiaDeviceInfo* info = Wia.DevicesInfo(i);
    // A missing device info still adds a line, so the listed names match the count in the heading.
    r.Text += (info ? info->Name : std::string()) + "\n";
  }
  r.Text += "# TWAIN " + std::to_string(Twain.SourceCount()) + "\n";
  for (int32_t i = 0; i < Twain.SourceCount(); ++i) r.Text += Twain.SourceName(i) + "\n";

  // Example: one WIA device named A and no TWAIN source give the items "", "# WIA", "A".
  r.ComboItems.push_back("");
  if (Wia.DevicesInfoCount() > 0) r.ComboItems.push_back("# WIA");
  for (int32_t i = 0; i < Wia.DevicesInfoCount(); ++i) {
    const TQXWiaDeviceInfo* info = Wia.DevicesInfo(i);
    r.ComboItems.push_back(info ? info->Name : std::string());
  }
  if (Twain.SourceCount() > 0) r.ComboItems.push_back("# TWAIN");
  for (int32_t i = 0; i < Twain.SourceCount(); ++i) r.ComboItems.push_back(Twain.SourceName(i));
  return r;
}

TSourceReport BuildSourceReport(TQuorvexMIO& MIO) {
  return BuildSourceReport(MIO.WIAParams(), MIO.TwainParams());
}

TSourceReport BuildSourceReport(TQuorvexIO& IO) {
  return BuildSourceReport(IO.WIAParams(), IO.TwainParams());
}

std::string RunSourceListing(TQuorvexMIO& MIO,
                             const std::function<void(const std::vector<std::string>&)>& fillCombo) {
  return RunListing(MIO, fillCombo);
}

std::string RunSourceListing(TQuorvexIO& IO,
                             const std::function<void(const std::vector<std::string>&)>& fillCombo) {
  return RunListing(IO, fillCombo);
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  // Tahoma 8 pt at the designed 96 pixels per inch (11 pixels high); the
  // font database substitutes a similar face where Tahoma is missing.
  QFont f(QStringLiteral("Tahoma"));
  // 8 pt at 96 pixels per inch is 8 * 96 / 72, about 10.7, rounded to 11.
  f.setPixelSize(11);
  f.setStyleHint(QFont::SansSerif);
  setFont(f);
  setAutoFillBackground(true);

  auto button = [this](const char* name, const char* caption, int l, int t, int w, int h) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromUtf8(name));
    b->setGeometry(l, t, w, h);
    b->setAutoDefault(false);
    return b;
  };
  // Created in declaration order.
  Button1 = button("Button1", "TQuorvexMView", 32, 32, 105, 25);
  Button2 = button("Button2", "TQuorvexVect", 32, 140, 105, 25);
  Button3 = button("Button3", "WIA.Acquire", 32, 63, 105, 25);
  Button4 = button("Button4", "WIA.Acquire", 32, 171, 105, 25);
  Image1 = new TImage(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(kImageLeft, kImageTop, kImageWidth, kImageHeight);
  Image1->SetProportional(true);
  Image1->SetStretch(true);
  Button5 = button("Button5", "Twain.Acquire", 32, 94, 105, 25);
  Button6 = button("Button6", "Twain.Acquire", 32, 202, 105, 25);
  ComboBox1 = new QComboBox(this);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  ComboBox1->setGeometry(32, 245, 209, 21);
  ComboBox1->setEditText(QStringLiteral("ComboBox1"));
  // The picture overlaps the combo box's right end; the combo box stays on top.
  ComboBox1->raise();

  // Image1 takes no focus, so the tab chain runs through the buttons and then the combo box.
  setTabOrder(Button1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, Button4);
  setTabOrder(Button4, Button5);
  setTabOrder(Button5, Button6);
  setTabOrder(Button6, ComboBox1);

  connect(Button1, &QPushButton::clicked, this, [this] { Run([this] { Button1Click(Button1); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Run([this] { Button2Click(Button2); }); });
  // Buttons 3 and 5 share one handler, and 4 and 6 share another; each handler tells WIA from
  // TWAIN by comparing Sender with the button.
  connect(Button3, &QPushButton::clicked, this, [this] { Run([this] { Button35Click(Button3); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { Run([this] { Button35Click(Button5); }); });
  connect(Button4, &QPushButton::clicked, this, [this] { Run([this] { Button46Click(Button4); }); });
  connect(Button6, &QPushButton::clicked, this, [this] { Run([this] { Button46Click(Button6); }); });

  resize(kDesignWidth, kDesignHeight);
}

void TForm1::resizeEvent(QResizeEvent* e) {
  // Base handling comes first. At the designed 633 x 297 the geometry below works out to 633 - 160
  // - 16 = 457 by 297 - 16 - 16 = 265, the designed size, and std::max keeps both at zero or above
  // in a smaller window.
  QWidget::resizeEvent(e);
  // Image1 is anchored on all four sides.
  Image1->setGeometry(kImageLeft, kImageTop,
                      std::max(0, width() - kImageLeft - kImageRightMargin),
                      std::max(0, height() - kImageTop - kImageBottomMargin));
}

void TForm1::Run(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    // Both catch branches show a modal error box with only an OK button and rethrow nothing, so
    // the click's signal handler returns normally.
    qx::Ui().MessageDlg(e.what(), qx::mtError, qx::MsgDlgButtons({qx::mbOK}), 0);
  } catch (...) {
    qx::Ui().MessageDlg("Unknown error", qx::mtError, qx::MsgDlgButtons({qx::mbOK}), 0);
  }
}

void TForm1::FillCombo(const std::vector<std::string>& items) {
  ComboBox1->clear();
  ComboBox1->clearEditText();
  for (const auto& s : items) ComboBox1->addItem(QString::fromStdString(s));
  // Adding items to an empty combo box selects the first; the edit text
  // stays what clearing left.
  ComboBox1->setCurrentIndex(-1);
  ComboBox1->clearEditText();
}

void TForm1::Button1Click(QObject*) {
  auto view = std::make_unique<TQuorvexMView>(nullptr);
  TQuorvexMIO& mio = TQuorvexMIO::Of(*view);
  std::string report =
      RunSourceListing(mio, [this](const std::vector<std::string>& items) { FillCombo(items); });
  qx::Ui().ShowMessage(report);
}

void TForm1::Button2Click(QObject*) {
  auto view = std::make_unique<TQuorvexVect>(nullptr);
  TQuorvexIO& io = TQuorvexIO::Of(*view);
  std::string report =
      RunSourceListing(io, [this](const std::vector<std::string>& items) { FillCombo(items); });
  qx::Ui().ShowMessage(report);
}

void TForm1::Button35Click(QObject* Sender) {
  // Cleared first, so a failed or empty acquisition leaves no earlier picture on show.
  Image1->Clear();
  auto view = std::make_unique<TQuorvexMView>(nullptr);
  TQuorvexMIO& mio = TQuorvexMIO::Of(*view);
  // An empty combo box text leaves the source unset; any other text becomes the source name for
  // the chosen kind.
  const std::string text = ComboBox1->currentText().toStdString();
  // Button3 picks WIA and asks for a picture to be taken; Button5 picks TWAIN and hides the
  // source's own dialog.
  if (Sender == Button3) {
    if (!text.empty()) mio.AcquireParams().SetSource(qxaWIA, qx::Variant(text));
    mio.WIAParams().SetTakePicture(true);
  } else {
    if (!text.empty()) mio.AcquireParams().SetSource(qxaTwain, qx::Variant(text));
    mio.TwainParams().SetVisibleDialog(false);
  }
  // Only the first page is shown, and only when the acquisition succeeded and left at least one
  // page.
  if (mio.Acquire(false) && view->ImageCount() > 0) Image1->Assign(view->GetBitmap(0, false));
}

void TForm1::Button46Click(QObject* Sender) {
  Image1->Clear();
  auto view = std::make_unique<TQuorvexVect>(nullptr);
  TQuorvexIO& io = TQuorvexIO::Of(*view);
  const std::string text = ComboBox1->currentText().toStdString();
  if (Sender == Button4) {
    if (!text.empty()) io.AcquireParams().SetSource(qxaWIA, qx::Variant(text));
    io.WIAParams().SetTakePicture(true);
  } else {
    if (!text.empty()) io.AcquireParams().SetSource(qxaTwain, qx::Variant(text));
    io.TwainParams().SetVisibleDialog(false);
  }
  // The vector view holds a single bitmap, which is assigned whenever the acquisition reports
  // success.
  if (io.Acquire(false)) Image1->Assign(&view->Bitmap());
}
