// Test entry: a QApplication with the Qt backend installed, as in the program.
#include <gtest/gtest.h>

#include <QApplication>

#include "ui/qt/qtui.h"
#include "tests/support/support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Never open real windows, also when started by hand or for test discovery.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("qt_tests"));
  qx::QtUi ui;
  ui.Install();
  qx::test::SetHomeUiBackend(&ui);  // what every reset of the process state returns to
  return RUN_ALL_TESTS();
}
