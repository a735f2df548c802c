// The dialogs of the WIA service: the device selection dialog
// (IWiaDevMgr::SelectDeviceDlgID) and the acquisition dialog of a device
// (IWiaItem::DeviceDlg). Both are form models of the platform UI layer, so
// the installed UI backend shows them: the Qt backend as real dialogs, the
// headless backend through the scripts of a test.
//
// The dialogs reach the devices only through the service's own interfaces
// (device enumeration, item enumeration, property storages), so no lock of
// the service is held while a dialog is open. Exceptions pass out to the
// calling method, which turns them into an HRESULT.
#pragma once
#include <cstdint>

#include "protocol/wia.h"

namespace qx::wiasvc {

// Lets the user choose one device of `deviceType` (an STI type; 0 for every
// kind). Without WIA_SELECT_DEVICE_NODEFAULT in `flags` a single device is
// chosen without asking. S_OK with the device's id in *id (the caller frees
// it); S_FALSE when the user cancelled; WIA_S_NO_DEVICE_AVAILABLE when there
// is no such device.
HRESULT SelectDeviceDialog(IWiaDevMgr& mgr, HWND parent, int32_t deviceType, int32_t flags, BSTR* id);

// The acquisition dialog of the device that `item` belongs to: the paper
// source (for a device with a feeder) and the picture type (for items that
// take it) and, with WIA_DEVICE_DIALOG_USE_COMMON_UI or when there is no
// setting to make, the image items to take. The settings are written to
// the device and to the chosen items before the call returns. S_OK with the
// chosen items in a task-memory array (each element held for the caller,
// who releases them and frees the array with CoTaskMemFree); S_FALSE when
// the user cancelled or chose nothing; the failing code when a setting
// could not be written.
HRESULT AcquisitionDialog(IWiaItem& item, HWND parent, int32_t flags, int32_t intent, int32_t* count,
                          IWiaItem*** items);

}  // namespace qx::wiasvc
