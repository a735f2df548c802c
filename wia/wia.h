// TQXWia: the WIA half of an IO object's acquisition settings. It lists the
// installed WIA devices, connects to one of them, mirrors the connected
// device's item tree, reads and writes item and device properties, fills a
// tree view, and keeps the selection of its owner's acquisition parameters
// current.
//
// Everything goes through the WIA device manager that the class registry
// creates for CLSID_WiaDevMgr. Without a manager (no WIA service) the list
// is empty, connections fail, reads give empty variants, writes false, and
// nothing is raised.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acqbase/acquiretypes.h"
#include "imaging/bitmap.h"
#include "platform/com.h"
#include "platform/component.h"
#include "platform/treeview.h"
#include "platform/variant.h"
#include "protocol/wia.h"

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

// The elements of an item's type, one per WIA item type flag; witMask
// stands for any flag of WiaItemTypeMask, witFree is never present.
enum TQXWiaItemTypeElem : uint8_t {
  witFree, witImage, witFile, witFolder, witRoot, witAnalyze, witAudio, witDevice, witDeleted,
  witDisconnected, witHPanorama, witVPanorama, witBurst, witStorage, witTransfer, witGenerated,
  witHasAttachments, witVideo, witTwainCapabilityPassThrough, witRemoved, witMask
};

// A set of TQXWiaItemTypeElem (bit n stands for element n).
class TQXWiaItemType {
 public:
  TQXWiaItemType() = default;
  TQXWiaItemType(std::initializer_list<TQXWiaItemTypeElem> elems) {
    for (auto e : elems) Include(e);
  }
  // The set of the flags present in a WIA item type value.
  static TQXWiaItemType FromFlags(int32_t flags);
  bool Contains(TQXWiaItemTypeElem e) const { return (bits_ >> e) & 1u; }
  void Include(TQXWiaItemTypeElem e) { bits_ |= 1u << e; }
  bool Empty() const { return bits_ == 0; }
  uint32_t Bits() const { return bits_; }
  friend bool operator==(const TQXWiaItemType&, const TQXWiaItemType&) = default;

 private:
  uint32_t bits_ = 0;
};

// The access flags of a property, one element per WIA_PROP_* flag.
enum TQXWiaAttribElem : uint8_t {
  qxwaRead, qxwaWrite, qxwaSyncRequired, qxwaNone, qxwaRange, qxwaList, qxwaFlag, qxwaCacheable
};
class TQXWiaAttrib {
 public:
  TQXWiaAttrib() = default;
  TQXWiaAttrib(std::initializer_list<TQXWiaAttribElem> elems) {
    for (auto e : elems) Include(e);
  }
  static TQXWiaAttrib FromFlags(uint32_t flags);
  bool Contains(TQXWiaAttribElem e) const { return (bits_ >> e) & 1u; }
  void Include(TQXWiaAttribElem e) { bits_ = static_cast<uint8_t>(bits_ | (1u << e)); }
  bool Empty() const { return bits_ == 0; }
  uint8_t Bits() const { return bits_; }
  friend bool operator==(const TQXWiaAttrib&, const TQXWiaAttrib&) = default;

 private:
  uint8_t bits_ = 0;
};

// The legal values of one property.
class TQXWiaValues {
 public:
  std::vector<qx::Variant> fValues;  // `count` values; empty when there is no list
  qx::Variant max = qx::Variant::Int32(0);
  qx::Variant min = qx::Variant::Int32(0);
  int32_t count = 0;
  qx::Variant normal = qx::Variant::Int32(0);
  qx::Variant step = qx::Variant::Int32(0);
};

// Resolution of the last received page.
struct TQXWProcessingInfo {
  int32_t DPIX = 0;
  int32_t DPIY = 0;
};

// Transfer progress; the transfer continues while it returns true.
using TQXWiaOnProgress = std::function<bool(int percentage)>;
using TQXNotifyEvent = std::function<void(void* Sender)>;

// A node of the connected device's item tree: the item, its type, and its
// child nodes (owned, in the device's enumeration order).
class TQXWiaItem {
 public:
  qx::ComPtr<IWiaItem> This;
  std::vector<std::unique_ptr<TQXWiaItem>> Children;
  TQXWiaItemType ItemType;
};

class TQXWia;

// The event sink registered with the WIA service. WIA is cleared before the
// registration is released, so an event that still arrives does nothing.
class TWiaEventCallBack final : public qx::ComObject<IWiaEventCallback> {
 public:
  TQXWia* WIA = nullptr;
  qx::HRESULT QueryInterface(const qx::IID& iid, void** out) override {
    return QueryFor(iid, IID_IWiaEventCallback, out);
  }
  qx::HRESULT ImageEventCallback(const qx::GUID* pEventGUID, const char* bstrEventDescription,
                                 const char* bstrDeviceID, const char* bstrDeviceDescription,
                                 uint32_t dwDeviceType, const char* bstrFullItemName, uint32_t* pulEventType,
                                 uint32_t ulReserved) override;
};

class TQXWia {
 public:
  explicit TQXWia(qx::TQXComponent* Owner);
  ~TQXWia();
  TQXWia(const TQXWia&) = delete;
  TQXWia& operator=(const TQXWia&) = delete;

  qx::TQXComponent* Owner() const { return fOwner; }

  // Whether the WIA device manager could be created.
  bool ServiceAvailable() const { return static_cast<bool>(fIWiaDevMgr); }

  // Number of devices; ensures a connection and enumerates first.
  int32_t DevicesInfoCount();
  // Device Index, or null outside the list (enumerates when it is empty).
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
  // The service's device selection dialog.
  bool ConnectToUsingDialog();
  // Index of the first device named sName (ASCII case ignored), or -1.
  int32_t SourceNameToIndex(const std::string& sName);
  // Rebuilds the item tree below the root.
  void UpdateItems();

  // The nodes used when an operation names no item: the first image item
  // of the tree (depth first, children in order) and the last one
  // (children from the last). Null when the tree holds none.
  TQXWiaItem* FirstImageItem() const;
  TQXWiaItem* LastImageItem() const;

  // Properties of the connected device (its root item) and of its items; a
  // null item means the first image item. Reads give an empty variant and
  // writes false when there is no such item or the device refuses.
  qx::Variant GetDeviceProperty(uint32_t PropId);
  bool SetDeviceProperty(uint32_t PropId, int32_t val);
  // Raises qx::EVariantError for a value without an integer meaning.
  bool SetDevicePropertyVariant(uint32_t PropId, const qx::Variant& val);
  qx::Variant GetItemProperty(uint32_t PropId, TQXWiaItem* item = nullptr);
  bool SetItemProperty(uint32_t PropId, int32_t val, TQXWiaItem* item = nullptr);
  // A string in the braced GUID form is written as a GUID.
  bool SetItemPropertyVariant(uint32_t PropId, const qx::Variant& val, TQXWiaItem* item = nullptr);
  // Access flags and legal values; `values` is always a new object. When the
  // device gives no attributes, `attrib` is the empty set and `values` the
  // defaults.
  void GetItemPropertyAttrib(uint32_t PropId, TQXWiaItem* item, TQXWiaAttrib& attrib,
                             std::unique_ptr<TQXWiaValues>& values);

  // Adds the root and every item not deleted below it, with the item as data.
  void FillTreeView(qx::TTreeNodes& Items, bool IncludeDescription);
  // Asks the device to delete the item; the node stays until the next rebuild.
  void DeleteItem(TQXWiaItem* item);
  bool IsItemDeleted(TQXWiaItem* item);

  // The service's acquisition dialog; false when cancelled or not shown.
  bool ShowAcquireDialog(bool SystemDialog = true);
  // Transfers item (null: the first image item) into ProcessingBitmap,
  // every page through OnGetPage; true when the device completed the
  // transfer. With TakePicture a camera first takes a picture, which is
  // then the item transferred (and with DeleteTakenPicture deleted
  // afterwards, whatever the outcome). A page that cannot be decoded or
  // saved, or data that break the transfer protocol, stop the transfer and
  // raise EQXException (or the platform's file error) once the device has
  // returned; pages delivered before stay delivered.
  bool Transfer(TQXWiaItem* item, bool MultiPage);
  // The item's thumbnail (null: the first image item) as a 24-bit bitmap;
  // true when destBitmap was filled.
  bool GetItemThumbnail(TQXWiaItem* item, TQXBitmap& destBitmap);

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
  friend class TWiaEventCallBack;

  // Connects to device Index; with SelectApi set, a success makes WIA the
  // owner's selected API.
  bool Connect(int32_t Index, bool SelectApi);
  // Connects to device 0 when not connected.
  void EnsureConnection();
  void EnumerateDevices();
  void BuildSubtree(TQXWiaItem& node);
  // Appends a node for `item` to `parent`, with the item's type and, for a
  // folder, its subtree.
  TQXWiaItem& AddChild(TQXWiaItem& parent, qx::ComPtr<IWiaItem> item);
  std::string ItemText(TQXWiaItem* item, bool IncludeDescription);
  void AddTreeNodes(qx::TTreeNodes& Items, qx::TTreeNode* parent, TQXWiaItem* item, bool IncludeDescription);
  // Decodes, saves and delivers one received page (the data callback's
  // page handler); raises on a page that cannot be decoded or saved.
  bool PageReceived(const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int32_t datalen);
  // Whether the connected device is a camera.
  bool ConnectedToCamera();

  bool fOLEInitialized = false;
  qx::ComPtr<IWiaDevMgr> fIWiaDevMgr;
  std::vector<TQXWiaDeviceInfo> fDevicesInfo;
  std::unique_ptr<TQXWiaItem> fRoot;
  qx::TQXComponent* fOwner;
  // The registrations (released to unregister) and their sinks.
  qx::ComPtr<qx::IUnknown> fEventCallBack1, fEventCallBack2, fEventCallBack3;
  qx::ComPtr<TWiaEventCallBack> fEventSinks[3];
  bool fTakePicture = true;
  bool fDeleteTakenPicture = false;
  std::string fSaveTransferBufferAs;
  TQXTransferFormat fTransferFormat = qxtfDefault;
  int32_t fCurrentIndex = 0;
  // Written by the event callback on the thread that created this object,
  // read by a transfer that may run on another one.
  std::atomic<TQXWiaEvent> fLastEvent{qxeNone};
};
