// The test form: lists the acquisition sources and acquires from the one
// named in the combo box, into a multi-image container or a vector view.
#pragma once
#include <QComboBox>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/image.h"

class TQuorvexMIO;
class TQuorvexIO;
class TQXTwainParams;
class TQXWia;

// What the listing handlers show: the report text and the combo box items.
struct TSourceReport {
  std::string Text;
  std::vector<std::string> ComboItems;
};

// Builds the report ("# WIA n", the WIA device names, "# TWAIN n", the TWAIN
// source names, each line ended by a line feed) and the combo box items (an
// empty line, "# WIA" and the device names when there are devices, "# TWAIN"
// and the source names when there are sources) from the IO object's WIA and
// TWAIN objects.
TSourceReport BuildSourceReport(TQXWia& Wia, TQXTwainParams& Twain);
TSourceReport BuildSourceReport(TQuorvexMIO& MIO);
TSourceReport BuildSourceReport(TQuorvexIO& IO);

// Runs a listing on a multi-image IO object the way the listing buttons do:
// builds the report, hands the combo items to `fillCombo` (may be empty),
// opens the source selection for TWAIN and WIA and appends "# OK" when a
// source was chosen. Returns the report text.
std::string RunSourceListing(TQuorvexMIO& MIO,
                             const std::function<void(const std::vector<std::string>&)>& fillCombo);
std::string RunSourceListing(TQuorvexIO& IO,
                             const std::function<void(const std::vector<std::string>&)>& fillCombo);

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  // The form's components, in declaration order.
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;
  TImage* Image1;
  QPushButton* Button5;
  QPushButton* Button6;
  QComboBox* ComboBox1;

  // Handlers. Sender is the clicked button.
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Button35Click(QObject* Sender);
  void Button46Click(QObject* Sender);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void FillCombo(const std::vector<std::string>& items);
  // Runs a handler the way the application object does: an exception that
  // leaves it is reported in an error box.
  void Run(const std::function<void()>& handler);
};
