// TQXWia: banded transfers with their data callback and page handler, the
// take-picture command of cameras, and item thumbnails.
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <set>
#include <thread>

#include "acqbase/acquireowner.h"
#include "imaging/codecs.h"
#include "imaging/dib.h"
#include "imaging/exception.h"
#include "platform/system.h"
#include "wia/wia.h"

using qx::ComPtr;
using qx::HRESULT;

namespace {

// Every data-header message must be exactly this many bytes long, and the size the header gives
// for itself must match it as well.
constexpr int32_t kHeaderSize = static_cast<int32_t>(sizeof(WIA_DATA_CALLBACK_HEADER));

// Reads a little-endian 32-bit value one byte at a time, so the result does not depend on the
// host's byte order or on alignment.
uint32_t U32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The size of a whole bitmap page as its headers describe it, from the
// first bytes of the page (0 when they do not tell yet or look wrong). Only
// used to take the page's memory in one piece.
size_t BitmapPageSize(const std::vector<uint8_t>& data, bool fileHeader) {
  // A BMP file puts a 14-byte file header before the info header, while a memory bitmap starts
  // with the info header. 40 bytes is the smallest info header read here.
  const size_t at = fileHeader ? 14 : 0;
  if (data.size() < at + 40) return 0;
  const uint8_t* p = data.data() + at;
  const uint32_t infoSize = U32(p);
  const auto width = static_cast<int32_t>(U32(p + 4));
  const auto height = static_cast<int32_t>(U32(p + 8));
  const uint32_t bits = p[14] | (uint32_t{p[15]} << 8);
  uint32_t colours = U32(p + 32);
  // An info header outside 40 to 124 bytes, a width that is not positive, a height of zero or
  // INT32_MIN (whose negation would overflow), or a depth of 0 or above 32 gives 0.
  if (infoSize < 40 || infoSize > 124 || width <= 0 || height == 0 || height == INT32_MIN || bits == 0 ||
      bits > 32)
    return 0;
  // A negative height marks a top-down bitmap. The row count is its absolute value, negated in 64
  // bits.
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  if (!qximg::WithinPixelLimit(static_cast<uint64_t>(width), rows)) return 0;
  // For depths up to 8 bits, a colour count of 0 means the full palette (8 bits gives 256
  // entries). Above 8 bits, 0 stays 0.
  if (colours == 0 && bits <= 8) colours = 1u << bits;
  if (colours > 256) return 0;
  // Each row is padded to a multiple of 4 bytes. For example, width 100 at 24 bits is 2400 bits,
  // and (2400+31)/32*4 gives 300 bytes.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  // For example, a 100x50 24-bit memory bitmap with a 40-byte header and no palette gives
  // 0+40+0+300*50 = 15040 bytes.
  return static_cast<size_t>(at + infoSize + colours * 4 + stride * rows);
}

// The data callback of one transfer: joins the bands of each page in one
// buffer and hands every complete page to the page handler.
class TWiaDataCallBack final : public qx::ComObject<IWiaDataCallback> {
 public:
  // This is the last accepted data header. Its format decides how Append sizes the buffer, and it
  // is passed with each page.
  WIA_DATA_CALLBACK_HEADER header{};
  // The band length check against lBufferSize applies only once a header has arrived.
  bool headerSeen = false;
  std::vector<uint8_t> data;  // the current page; datalen is data.size()
  // Returning false from it makes the page message answer S_FALSE.
  std::function<bool(const WIA_DATA_CALLBACK_HEADER&, const uint8_t*, int32_t)> OnGetPage;
  TQXWiaOnProgress OnProgress;
  // What stopped the transfer on this side; raised again by Transfer once
  // the service has returned, never through it.
  std::exception_ptr error;

  HRESULT QueryInterface(const qx::IID& iid, void** out) override {
    return QueryFor(iid, IID_IWiaDataCallback, out);
  }

  HRESULT BandedDataCallback(int32_t lMessage, int32_t, int32_t lPercentComplete, int32_t, int32_t lLength,
                             int32_t, int32_t, uint8_t* pbBuffer) override {
    // Once an error is stored, every later message is answered with S_FALSE and is not handled.
    if (error) return qx::S_FALSE;
    try {
      return Handle(lMessage, lPercentComplete, lLength, pbBuffer);
    } catch (...) {
      error = std::current_exception();
      // Swapping with an empty vector gives up the page's capacity at once, which clear would
      // keep.
      std::vector<uint8_t>().swap(data);
      return qx::S_FALSE;
    }
  }

 private:
  HRESULT Handle(int32_t msg, int32_t percent, int32_t length, const uint8_t* buffer) {
    HRESULT result = qx::S_OK;
    switch (msg) {
      case IT_MSG_DATA_HEADER: {
        // The header is copied with memcpy, so the buffer's alignment does not matter.
        if (!buffer || length != kHeaderSize)
          throw EQXException("The WIA device sent a data header of " + std::to_string(length) +
                             " bytes instead of " + std::to_string(kHeaderSize));
        WIA_DATA_CALLBACK_HEADER h;
        std::memcpy(&h, buffer, sizeof h);
        if (h.lSize != kHeaderSize)
          throw EQXException("The WIA device sent a data header that gives its size as " +
                             std::to_string(h.lSize) + " bytes");
        header = h;
        headerSeen = true;
        break;
      }
      case IT_MSG_DATA: {
        if (length < 0) throw EQXException("The WIA device sent a band of negative length");
        if (length == 0) break;
        if (!buffer) throw EQXException("The WIA device sent a band without data");
        // An announced buffer size of 0 or less sets no limit on band length.
        if (headerSeen && header.lBufferSize > 0 && length > header.lBufferSize)
          throw EQXException("The WIA device sent a band of " + std::to_string(length) +
                             " bytes, longer than the " + std::to_string(header.lBufferSize) +
                             " bytes it announced");
        // The page is handed on with an int32_t length, so the total must fit in one. The check is
        // written as a subtraction so that it cannot overflow. With 2147483000 bytes held, a band
        // of 1000 bytes throws.
        if (data.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - length))
          throw EQXException("The WIA device sent a page larger than 2 GB");
        Append(buffer, static_cast<size_t>(length));
        break;
      }
      case IT_MSG_TERMINATION:
      case IT_MSG_NEW_PAGE:
        // An empty page is never handed to the page handler.
        if (!data.empty() && OnGetPage && !OnGetPage(header, data.data(), static_cast<int32_t>(data.size())))
          result = qx::S_FALSE;
        // The next page of a batch takes the memory of this one.
        if (msg == IT_MSG_NEW_PAGE)
          data.clear();
        else
          std::vector<uint8_t>().swap(data);
        break;
      default:
        break;
    }
    // When a progress handler is set, its answer becomes the result of every message, page
    // messages included.
    if (OnProgress) result = OnProgress(percent) ? qx::S_OK : qx::S_FALSE;
    return result;
  }

  // Joins a band to the page. A bitmap page's headers give its size: the
  // page then takes its memory once, so no more than one page is held.
  void Append(const uint8_t* band, size_t n) {
    const size_t before = data.size();
    // The buffer grows only when the band does not fit in the capacity already reserved.
    if (before + n > data.capacity()) {
      size_t want = 0;
      if (header.guidFormatID == WiaImgFmt_MEMORYBMP || header.guidFormatID == WiaImgFmt_BMP) {
        // On a page's first band the size is read from the band itself, up to 54 bytes; on later
        // bands it is read from the bytes already held.
        std::vector<uint8_t> first(band, band + std::min(n, size_t{14 + 40}));
        const std::vector<uint8_t>& front = before ? data : first;
        want = BitmapPageSize(front, header.guidFormatID == WiaImgFmt_BMP);
      }
      // When the headers give nothing, or less than is needed, the buffer grows to at least 1.5
      // times its capacity. With capacity 1000, 900 bytes held and a 200-byte band, want =
      // max(1100, 1500) = 1500.
      if (want < before + n) want = std::max(before + n, data.capacity() + data.capacity() / 2);
      data.reserve(want);
    }
    data.insert(data.end(), band, band + n);
  }
};

// The extension rule of the saved pages: the name's extension (or none)
// replaced by `ext`.
std::string ReplaceExtension(const std::string& name, const char* ext) {
  // Only '/' counts as a separator, so a dot in a directory name is not taken as an extension. For
  // example, "scans/a.b/page" becomes "scans/a.b/page.jpg", and "scan.tmp" becomes "scan.bmp".
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExt ? name.substr(0, dot) : name) + ext;
}

// Everything, or only the size, depth and resolution of the page.
void CopyPageParams(TIOParams& dest, const TIOParams& page, bool everything) {
  // Callers pass true for JPEG pages, which copy every parameter.
  if (everything) {
    dest.Assign(page);
    return;
  }
  dest.DpiX = page.DpiX;
  dest.DpiY = page.DpiY;
  dest.BitsPerSample = page.BitsPerSample;
  dest.SamplesPerPixel = page.SamplesPerPixel;
  dest.Width = page.Width;
  dest.Height = page.Height;
}

// The full item name of an item, "" when it cannot be read.
std::string FullNameOf(IWiaItem* item) {
  // A null item, a failed interface query or a property that is not a string all give "".
  if (!item) return {};
  ComPtr<IWiaPropertyStorage> storage;
  if (qx::FAILED(item->QueryInterface(IID_IWiaPropertyStorage,
                                      reinterpret_cast<void**>(storage.ReleaseAndGetAddressOf()))))
    return {};
  PROPSPEC spec{};
  spec.ulKind = PRSPEC_PROPID;
  spec.propid = WIA_IPA_FULL_ITEM_NAME;
  qx::PROPVARIANT v;
  qx::PropVariantInit(&v);
  // Whatever ReadMultiple returns, only a non-null BSTR value yields a name.
  storage->ReadMultiple(1, &spec, &v);
  std::string name = v.vt == qx::VT_BSTR && v.bstrVal ? v.bstrVal : "";
  qx::PropVariantClear(&v);
  return name;
}

// Walks the tree depth first and adds the full name of each image item. Names that cannot be read
// all become the same "" entry.
void CollectImageNames(const TQXWiaItem* node, std::set<std::string>& names) {
  if (!node) return;
  if (node->ItemType.Contains(witImage)) names.insert(FullNameOf(node->This.Get()));
  for (const auto& c : node->Children) CollectImageNames(c.get(), names);
}

// Writes the transfer format straight into the item's property storage.
void WriteFormat(IWiaItem* item, const qx::GUID& format) {
  ComPtr<IWiaPropertyStorage> storage;
  if (qx::FAILED(item->QueryInterface(IID_IWiaPropertyStorage,
                                      reinterpret_cast<void**>(storage.ReleaseAndGetAddressOf()))))
    return;
  PROPSPEC spec{};
  spec.ulKind = PRSPEC_PROPID;
  spec.propid = WIA_IPA_FORMAT;
  qx::PROPVARIANT v;
  qx::PropVariantInit(&v);
  // VT_CLSID holds a pointer to a GUID allocated with CoTaskMemAlloc, and PropVariantClear frees
  // it after the write.
  v.vt = qx::VT_CLSID;
  v.puuid = static_cast<qx::GUID*>(qx::CoTaskMemAlloc(sizeof(qx::GUID)));
  if (!v.puuid) return;
  *v.puuid = format;
  storage->WriteMultiple(1, &spec, &v, 2);
  qx::PropVariantClear(&v);
}

}  // namespace

// This is false when not connected. Otherwise the device type is looked up at fCurrentIndex.
bool TQXWia::ConnectedToCamera() {
  const TQXWiaDeviceInfo* info = fRoot ? DevicesInfo(fCurrentIndex) : nullptr;
  return info && info->DeviceType == qxwDigitalCamera;
}

bool TQXWia::Transfer(TQXWiaItem* item, bool MultiPage) {
  if (!fIWiaDevMgr) return false;
  EnsureConnection();
  // Without an item, the first image item is used. With take-picture on and a connected root, the
  // transfer can go ahead without one, because the command's result becomes the target.
  if (!item) item = FirstImageItem();
  if (!item && !(fTakePicture && fRoot)) return false;

  if (item) {
    // The multipage callback medium is tried first when asked for. If setting it fails, the single
    // callback medium is set.
    if (!MultiPage || !SetItemProperty(WIA_IPA_TYMED, TYMED_MULTIPAGE_CALLBACK, item))
      SetItemProperty(WIA_IPA_TYMED, TYMED_CALLBACK, item);
  }

  ComPtr<IWiaItem> target = item ? item->This : ComPtr<IWiaItem>();
  ComPtr<IWiaItem> returned;
  const bool camera = ConnectedToCamera();
  // The image items before the take-picture command: a taken picture is one
  // that was not among them.
  std::set<std::string> before;
  // The names are recorded first so that deleteTarget can single out the newly taken picture.
  if (fTakePicture) {
    CollectImageNames(fRoot.get(), before);
    // The wait loop below stops as soon as fLastEvent no longer holds qxeNone.
    fLastEvent = qxeNone;
    fRoot->This->DeviceCommand(0, &WIA_CMD_TAKE_PICTURE, returned.ReleaseAndGetAddressOf());
    if (camera) {
      // The synchronise commands let the camera's event in.
      for (int i = 0; i < 50; ++i) {
        fRoot->This->DeviceCommand(0, &WIA_CMD_SYNCHRONIZE, returned.ReleaseAndGetAddressOf());
        if (fLastEvent != qxeNone) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      UpdateItems();
      if (TQXWiaItem* last = LastImageItem()) target = last->This;
    }
  }
  // An item returned by the last device command takes precedence over the newest image item.
  if (returned) target = returned;
  if (!target) return false;
  // Every transfer format other than JPEG asks for a memory bitmap.
  WriteFormat(target.Get(), fTransferFormat == qxtfJpeg ? WiaImgFmt_JPEG : WiaImgFmt_MEMORYBMP);

  ComPtr<IWiaDataTransfer> xfer;
  const HRESULT qi =
      target->QueryInterface(IID_IWiaDataTransfer, reinterpret_cast<void**>(xfer.ReleaseAndGetAddressOf()));
  if (qx::FAILED(qi) || !xfer) return false;
  // A picture is deleted only on a camera, and only when its full name was not among the images
  // before the command.
  const bool deleteTarget = fTakePicture && fDeleteTakenPicture && camera && !before.count(FullNameOf(target.Get()));

  // Attach takes the new object's initial reference.
  auto callback = ComPtr<TWiaDataCallBack>::Attach(new TWiaDataCallBack);
  callback->OnGetPage = [this](const WIA_DATA_CALLBACK_HEADER& h, const uint8_t* d, int32_t n) {
    return PageReceived(h, d, n);
  };
  callback->OnProgress = OnProgress;
  WIA_DATA_TRANSFER_INFO info{};
  info.ulSize = sizeof info;
  const HRESULT hr = xfer->idtGetBandedData(&info, callback.Get());
  // The error is read before the callback is released. The deletion runs before the rethrow, so a
  // taken picture is removed even when the transfer failed.
  const std::exception_ptr error = callback->error;
  callback.Reset();
  xfer.Reset();
  if (deleteTarget) target->DeleteItem(0);
  if (error) std::rethrow_exception(error);
  return hr == qx::S_OK;
}

// The page is decoded into ProcessingBitmap, or into a local bitmap when that is null, and
// fTransferFormat records the format actually received. Any other format leaves the bitmap
// untouched and the parameters at their defaults.
bool TQXWia::PageReceived(const WIA_DATA_CALLBACK_HEADER& header, const uint8_t* data, int32_t datalen) {
  TQXBitmap scratch;
  TQXBitmap* bmp = ProcessingBitmap ? ProcessingBitmap : &scratch;
  TIOParams params;
  const size_t size = static_cast<size_t>(datalen);
  const qx::GUID& format = header.guidFormatID;
  const bool jpeg = format == WiaImgFmt_JPEG;
  if (format == WiaImgFmt_MEMORYBMP) {
    if (!QXImportDIB(data, size, *bmp, &params))
      throw EQXException("The WIA device sent a memory bitmap that cannot be read");
    fTransferFormat = qxtfRawBitmap;
  } else if (format == WiaImgFmt_BMP) {
    if (!QXImportBMPFile(data, size, *bmp, &params))
      throw EQXException("The WIA device sent a BMP image that cannot be read");
    fTransferFormat = qxtfBitmap;
  } else if (jpeg) {
    if (!qximg::DecodeJPEG(data, size, *bmp, params))
      throw EQXException("The WIA device sent a JPEG image that cannot be read");
    fTransferFormat = qxtfJpeg;
  }

  if (!fSaveTransferBufferAs.empty()) {
    // ".raw" covers memory bitmaps and any other format.
    const char* ext = fTransferFormat == qxtfBitmap ? ".bmp" : fTransferFormat == qxtfJpeg ? ".jpg" : ".raw";
    const std::string path = ReplaceExtension(fSaveTransferBufferAs, ext);
    qx::LocalFile f = qx::OpenLocalFile(path, qx::LocalFile::ForWriting);
    if (!f.Write(data, size) || !f.Close()) throw EQXException("Cannot write file \"" + path + "\"");
  }

  if (OnGetPage) {
    TIOParams* dest = nullptr;
    // The handler may point dest at a TIOParams to receive the page's parameters.
    OnGetPage(bmp, dest, params.DpiX, params.DpiY);
    // JPEG pages copy every parameter, while the others copy only size, depth and resolution.
    if (dest) CopyPageParams(*dest, params, jpeg);
  }
  ProcessingInfo.DPIX = params.DpiX;
  ProcessingInfo.DPIY = params.DpiY;
  if (IQXAcquireOwner* owner = AcquireOwnerOf(fOwner))
    if (TIOParams* ownerParams = owner->OwnerIOParams()) CopyPageParams(*ownerParams, params, jpeg);
  return true;
}

bool TQXWia::GetItemThumbnail(TQXWiaItem* item, TQXBitmap& destBitmap) {
  const qx::Variant thumb = GetItemProperty(WIA_IPC_THUMBNAIL, item);
  const int64_t width = GetItemProperty(WIA_IPC_THUMB_WIDTH, item).AsInt64();
  const int64_t height = GetItemProperty(WIA_IPC_THUMB_HEIGHT, item).AsInt64();
  // Each side is capped at 65535 pixels.
  if (!thumb.IsArray() || width <= 0 || height <= 0 || width > 65535 || height > 65535) return false;
  // Bottom-up rows of 3 bytes per pixel, each padded to 4 bytes; the last
  // row needs no padding.
  const std::vector<uint8_t>& bits = thumb.AsBytes();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t stride = (static_cast<size_t>(width) * 24 + 31) / 32 * 4;
  // For width 10, rowBytes is 30 and stride is 32, so height 5 needs 32*4+30 = 158 bytes.
  if (bits.size() < stride * static_cast<size_t>(height - 1) + rowBytes) return false;
  if (!destBitmap.Allocate(static_cast<int>(width), static_cast<int>(height), qx24RGB)) return false;
  // Source row r is counted from the bottom, so it goes to scan line height-1-r.
  for (int64_t r = 0; r < height; ++r)
    std::memcpy(destBitmap.ScanLine(static_cast<int>(height - 1 - r)), bits.data() + r * stride, rowBytes);
  return true;
}
