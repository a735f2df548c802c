// Shared types of the unified acquisition layer: the APIs, device kinds and
// settings enumerations, the source record, and the callbacks through which
// pages and progress travel from a device API to the IO objects.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/ioparams.h"

// One byte each; the order of the values is part of the contract.
enum TQXAcquireApi : uint8_t { qxaTwain, qxaWIA, qxaDCIM, qxaNone };
enum TQXAcquireDeviceType : uint8_t { qxadUnknown, qxadScanner, qxadCamera, qxadDrive, qxadDevice };
enum TQXAcquirePixelType : uint8_t {
  qxapMonochrome,
  qxap8BitGrayScale,
  qxap16BitGrayScale,
  qxapFullColor,
  qxapFullColor16,
  qxapOther,
};
enum TQXAcquireOrientation : uint8_t { qxaoPortrait, qxaoLandscape, qxaoRotate90, qxaoRotate180 };
enum TQXAcquireRotation : uint8_t { qxarNone, qxar90CW, qxar180CW, qxar270CW };

// A set of APIs in one byte: bit n stands for the API with value n, so
// {qxaTwain} = 1, {qxaWIA} = 2, {qxaDCIM} = 4. Operations that take a set
// read the empty set as "all three device APIs" (see Normalized).
class TQXAcquireApis {
 public:
  constexpr TQXAcquireApis() = default;
  constexpr TQXAcquireApis(std::initializer_list<TQXAcquireApi> apis) {
    for (auto a : apis) Include(a);
  }
  static constexpr TQXAcquireApis FromBits(uint8_t bits) {
    TQXAcquireApis s;
    s.bits_ = bits;
    return s;
  }
  static constexpr TQXAcquireApis All() { return FromBits(7); }

  constexpr uint8_t Bits() const { return bits_; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool Contains(TQXAcquireApi a) const {
    return a < 8 && (bits_ & (1u << a)) != 0;
  }
  constexpr void Include(TQXAcquireApi a) {
    if (a < 8) bits_ = static_cast<uint8_t>(bits_ | (1u << a));
  }
  constexpr void Exclude(TQXAcquireApi a) {
    if (a < 8) bits_ = static_cast<uint8_t>(bits_ & ~(1u << a));
  }
  // The set holds this API and nothing else.
  constexpr bool IsExactly(TQXAcquireApi a) const { return a < 8 && bits_ == (1u << a); }
  // The empty set stands for {qxaTwain, qxaWIA, qxaDCIM}.
  constexpr TQXAcquireApis Normalized() const { return Empty() ? All() : *this; }

  friend constexpr bool operator==(TQXAcquireApis, TQXAcquireApis) = default;

 private:
  uint8_t bits_ = 0;
};

// One acquisition source. The empty record (qxaNone, -1, "", qxadUnknown) is
// what lookups return when they find nothing.
struct TQXAcquireSource {
  TQXAcquireApi Api = qxaNone;
  int32_t Location = -1;  // index in that API's source list
  std::string Name;
  TQXAcquireDeviceType DeviceType = qxadUnknown;

  bool IsEmpty() const { return Api == qxaNone; }
  friend bool operator==(const TQXAcquireSource&, const TQXAcquireSource&) = default;
};

// Per-page delivery. The provider lends its page bitmap for the duration of
// the call (the receiver copies what it keeps). The receiver may point
// IOParams at the parameters object that is to receive the page's attributes
// (size, depth, resolution) or leave it null. ImDpiX/ImDpiY are the page's
// resolution in dots per inch, 0 when unknown.
using TQXMultiCallBack =
    std::function<void(TQXBitmap* Bitmap, TIOParams*& IOParams, int ImDpiX, int ImDpiY)>;

// Progress notification: Sender is the object that reports (an IO object, a
// TQXDcimAcquire, ...), per a percentage.
using TQXProgressEvent = std::function<void(void* Sender, int per)>;

// The progress record handed to the TWAIN engine. The dispatch fills
// fOnProgress, Sender and Aborting; the engine sets per1; val, tot and per2
// are not used by acquisition.
struct TProgressRec {
  TQXProgressEvent fOnProgress;
  void* Sender = nullptr;
  int32_t val = 0;
  int32_t tot = 0;
  double per1 = 0;
  double per2 = 0;
  // The caller's abort flag (borrowed). Atomic: in asynchronous mode the
  // engine polls it on a worker thread while the user-interface thread may
  // raise it.
  std::atomic<bool>* Aborting = nullptr;
};
