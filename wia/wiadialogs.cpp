// TQXWia: the WIA service's two dialogs, the acquisition dialog of the
// connected device and the device selection dialog.
#include "acqbase/acquireowner.h"
#include "platform/propvariant.h"
#include "wia/wia.h"

using qx::ComPtr;
using qx::HRESULT;

bool TQXWia::ShowAcquireDialog(bool SystemDialog) {
  if (!fIWiaDevMgr) return false;
  EnsureConnection();
  if (!fRoot || !fRoot->This) return false;
  // The tree is rebuilt from what the dialog returns, or from the device
  // when it returns nothing.
  fRoot->Children.clear();
  int32_t count = 0;
  IWiaItem** items = nullptr;
  const HRESULT hr = fRoot->This->DeviceDlg(OwnerWindowHandle(fOwner),
                                            SystemDialog ? WIA_DEVICE_DIALOG_USE_COMMON_UI : 0, WIA_INTENT_NONE,
                                            &count, &items);
  // Every returned item is ours to release, whatever the result says.
  std::vector<ComPtr<IWiaItem>> chosen;
  for (int32_t i = 0; items && i < count; ++i)
    if (items[i]) chosen.push_back(ComPtr<IWiaItem>::Attach(items[i]));
  qx::CoTaskMemFree(items);
  if (hr != qx::S_OK) {
    UpdateItems();
    return false;
  }
  for (ComPtr<IWiaItem>& item : chosen) AddChild(*fRoot, std::move(item));
  return true;
}

bool TQXWia::ConnectToUsingDialog() {
  if (!fIWiaDevMgr) return false;
  fRoot.reset();
  qx::BSTR chosen = nullptr;
  const HRESULT hr = fIWiaDevMgr->SelectDeviceDlgID(OwnerWindowHandle(fOwner), StiDeviceTypeDefault,
                                                    WIA_SELECT_DEVICE_NODEFAULT, &chosen);
  const std::string id = chosen ? chosen : "";
  qx::SysFreeString(chosen);
  if (hr != qx::S_OK) return false;
  if (fDevicesInfo.empty()) EnumerateDevices();
  for (size_t i = 0; i < fDevicesInfo.size(); ++i)
    if (fDevicesInfo[i].ID == id) return Connect(static_cast<int32_t>(i), true);
  return false;
}
