/*
 * Buttons picks OK or Scan beside Cancel by the settings-only flag. Press passes only ids that
 * Buttons lists on to the stored handler, together with the dialog itself.
 */
#include "devices/twaindsm/sourcedialog.h"

#include <utility>

namespace qx::twaindsm {

SourceDialog::SourceDialog(std::string caption, bool settingsOnly, PressHandler onPress)
    : caption_(std::move(caption)), settingsOnly_(settingsOnly), onPress_(std::move(onPress)) {}

std::vector<qx::ModelessDialog::Button> SourceDialog::Buttons() const {
  if (settingsOnly_) return {{kOk, "OK", true}, {kCancel, "Cancel", false}};
  return {{kScan, "Scan", true}, {kCancel, "Cancel", false}};
}

void SourceDialog::Press(int buttonId) {
  // A button this dialog does not show is ignored.
  for (const auto& b : Buttons()) {
    if (b.id == buttonId) {
      if (onPress_) onPress_(*this, buttonId);
      return;
    }
  }
}

}  // namespace qx::twaindsm
