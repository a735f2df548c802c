// The virtual source's own dialog, shown through the UI backend when an
// application enables the source with ShowUI: Scan and Cancel, or, for a
// settings-only session (MSG_ENABLEDSUIONLY), OK and Cancel. The dialog is
// modeless; its buttons arrive through the owner's message loop, and each
// press names the dialog it came from, so that a dialog the source has
// already let go of cannot reach it.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui.h"

namespace qx::twaindsm {

class SourceDialog : public qx::ModelessDialog {
 public:
  enum ButtonId : int { kScan = 1, kCancel = 2, kOk = 3 };
  static constexpr const char* kKind = "TwainSourceDialog";

  using PressHandler = std::function<void(const SourceDialog&, int)>;

  SourceDialog(std::string caption, bool settingsOnly, PressHandler onPress);

  std::string Kind() const override { return kKind; }
  std::string Caption() const override { return caption_; }
  std::vector<Button> Buttons() const override;
  void Press(int buttonId) override;
  bool SettingsOnly() const { return settingsOnly_; }

 private:
  std::string caption_;
  bool settingsOnly_;
  PressHandler onPress_;
};

}  // namespace qx::twaindsm
