// TQXWia: the WIA half of an IO object's acquisition settings. It lists the
// installed WIA devices, connects to one of them and keeps the selection of
// its owner's acquisition parameters current.
//
// The device list comes from the WIA device manager. Without a manager (no
// WIA service) the list is empty, connections fail and nothing is raised.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acquire/acquiretypes.h"
#include "imaging/bitmap.h"
#include "platform/component.h"
#include "platform/variant.h"

enum TQXWiaDeviceType : uint8_t { qxwScanner, qxwDigitalCamera, qxwStreamingVideo };
enum TQXTransferFormat : uint8_t { qxtfDefault, qxtfBitmap, qxtfJpeg, qxtfRawBitmap };
enum TQXWiaEvent : uint8_t { qxeNone, qxeTreeUpdated, qxeItemCreated, qxeItemDeleted };

// One installed WIA device.
class TQXWiaDeviceInfo {
 public:
  std::string Name;
  std::string ID;
  TQXWiaDeviceType DeviceType = qxwScanner;
  std::string DriverVersion;
  std::string PortName;
  std::string ServerName;
  std::string Vendor;
};

// Resolution of the last received page.
struct TQXWProcessingInfo {
  int32_t DPIX = 0;
  int32_t DPIY = 0;
};

// Transfer progress; the transfer continues while it returns true.
using TQXWiaOnProgress = std::function<bool(int percentage)>;
using TQXNotifyEvent = std::function<void(void* Sender)>;

// A node of the connected device's item tree: its item type flags and its
// child nodes (owned, in the device's enumeration order).
class TQXWiaItem {
 public:
  uint32_t ItemType = 0;
  std::vector<std::unique_ptr<TQXWiaItem>> Children;
};

class TQXWia {
 public:
  explicit TQXWia(qx::TQXComponent* Owner);
  ~TQXWia();
  TQXWia(const TQXWia&) = delete;
  TQXWia& operator=(const TQXWia&) = delete;

  qx::TQXComponent* Owner() const { return fOwner; }

  // Whether the WIA device manager could be created.
  bool ServiceAvailable() const { return fServiceAvailable; }

  // Number of devices; ensures a connection and enumerates first.
  int32_t DevicesInfoCount();
  // Device Index, or null outside the list.
  const TQXWiaDeviceInfo* DevicesInfo(int32_t Index);
  // Index given to the last connection attempt.
  int32_t ConnectedDeviceIndex() const { return fCurrentIndex; }
  // Root node of the connected device; null when not connected.
  TQXWiaItem* Device() const { return fRoot.get(); }

  // Forgets the device list and enumerates again.
  void Refresh();
  // Connects to a device; on success WIA becomes the owner's selected API.
  bool ConnectTo(int32_t Idx);
  // First device whose Name equals sName ignoring ASCII case.
  bool ConnectTo(const std::string& sName);
  // The system's device selection dialog.
  bool ConnectToUsingDialog();
  // Index of the first device named sName (ASCII case ignored), or -1.
  int32_t SourceNameToIndex(const std::string& sName);

  // Properties of the connected device (its root item) and of its items; a
  // null item means the item chosen when none is named. Reads give an empty
  // variant and writes false when there is no such item.
  qx::Variant GetDeviceProperty(uint32_t PropId);
  bool SetDeviceProperty(uint32_t PropId, int32_t val);
  qx::Variant GetItemProperty(uint32_t PropId, TQXWiaItem* item = nullptr);
  bool SetItemProperty(uint32_t PropId, int32_t val, TQXWiaItem* item = nullptr);

  // The system's acquisition dialog; false when cancelled or not shown.
  bool ShowAcquireDialog(bool SystemDialog = true);
  // Transfers item (null: the item chosen when none is named) into
  // ProcessingBitmap, every page through OnGetPage.
  bool Transfer(TQXWiaItem* item, bool MultiPage);

  bool TakePicture() const { return fTakePicture; }
  void SetTakePicture(bool v) { fTakePicture = v; }
  bool DeleteTakenPicture() const { return fDeleteTakenPicture; }
  void SetDeleteTakenPicture(bool v) { fDeleteTakenPicture = v; }
  const std::string& SaveTransferBufferAs() const { return fSaveTransferBufferAs; }
  void SetSaveTransferBufferAs(const std::string& v) { fSaveTransferBufferAs = v; }
  TQXTransferFormat TransferFormat() const { return fTransferFormat; }
  void SetTransferFormat(TQXTransferFormat v) { fTransferFormat = v; }
  TQXWiaEvent LastEvent() const { return fLastEvent; }

  TQXWiaOnProgress OnProgress;
  TQXMultiCallBack OnGetPage;
  TQXNotifyEvent OnItemsTreeUpdated;

  // The pixel buffer receiving each transferred page (not owned).
  TQXBitmap* ProcessingBitmap = nullptr;
  TQXWProcessingInfo ProcessingInfo;

 private:
  // Connects to device Index; with SelectApi set, a success makes WIA the
  // owner's selected API.
  bool Connect(int32_t Index, bool SelectApi);
  // Connects to device 0 when not connected.
  void EnsureConnection();
  void EnumerateDevices();

  qx::TQXComponent* fOwner;
  bool fServiceAvailable = false;
  std::vector<TQXWiaDeviceInfo> fDevicesInfo;
  std::unique_ptr<TQXWiaItem> fRoot;
  bool fTakePicture = true;
  bool fDeleteTakenPicture = false;
  std::string fSaveTransferBufferAs;
  TQXTransferFormat fTransferFormat = qxtfDefault;
  int32_t fCurrentIndex = 0;
  TQXWiaEvent fLastEvent = qxeNone;
};
