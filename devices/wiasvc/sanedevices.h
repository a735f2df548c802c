// The SANE provider of the WIA service: every SANE device is one scanner
// beside the virtual devices. Its root item and its one scan item take their
// properties and legal values from the device's own option descriptors; the
// settings written to them reach the device when a transfer starts, and the
// transfer streams the pages from sane_read.
//
// The device is open only while the service reads its options (the first
// connection) and while a transfer runs, so the TWAIN face and other
// programs can use it in between; a device held elsewhere answers
// WIA_ERROR_BUSY.
#pragma once
#include <string>
#include <vector>

#include "devices/sane/runtime.h"
#include "devices/wiasvc/properties.h"
#include "protocol/wia.h"

namespace qx::wiasvc {

// The property of the scan item that stands for a device option the
// standard properties do not cover (option `index` of the backend's list):
// integers and booleans as VT_I4 with the option's legal values, strings as
// VT_BSTR.
constexpr PROPID SaneOptionProperty(int index) { return WIA_PRIVATE_ITEMPROP + static_cast<PROPID>(index); }

// WIA_DIP_DEV_ID of a SANE device: stable for its SANE name.
std::string SaneDeviceId(const qx::sane::DeviceInfo& info);

// The device-information properties of a discovered device.
PropertyTable SaneDeviceInfo(const qx::sane::DeviceInfo& info);

// Opens the device and reads the properties of its root item (scanner
// properties only; the caller adds the device information) and of its scan
// item. `defaults` receives the values the option properties start with.
// The device's status as a WIA result when it cannot be opened.
HRESULT BuildSaneScanner(const qx::sane::DeviceInfo& info, PropertyTable& root, PropertyTable& item,
                         PropertyTable& defaults);

// Keeps the picture properties of a scan item together after a write. A
// depth written sets the data type, bits per channel and channels; a data
// type written alone sets the depth; bits per channel and channels written
// set the depth once their product is a legal one.
void KeepSanePictureConsistent(PropertyTable& item, bool dataTypeWritten, bool depthWritten, bool layoutWritten);

// One transfer from a SANE device: the settings as the properties held them
// when the transfer started.
struct SaneJob {
  qx::sane::DeviceInfo info;
  PropertyTable root, item, defaults;
};

// The banded transfer: IT_MSG_DATA_HEADER; per page IT_MSG_STATUS and the
// page's bands (IT_MSG_NEW_PAGE between pages); IT_MSG_TERMINATION. With the
// feeder selected and TYMED_MULTIPAGE_CALLBACK, pages follow until the
// backend has no more documents or WIA_DPS_PAGES are sent. S_OK when every
// page went out, S_FALSE when the callback cancelled, otherwise the
// device's status as a WIA error (pages completed before it are delivered).
HRESULT SendSaneBandedData(const SaneJob& job, const WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback);

}  // namespace qx::wiasvc
