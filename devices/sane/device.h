// One open SANE device: its options as the backend describes them, the
// scan settings read from those descriptors, and pages read with
// sane_start, sane_get_parameters and sane_read.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sane/sane.h>

#include "devices/sane/runtime.h"
#include "imaging/bitmap.h"

namespace qx::sane {

// One option descriptor, copied out of the backend's.
struct Option {
  enum class Constraint { None, Range, WordList, StringList };
  SANE_Int index = 0;
  std::string name, title, description;
  SANE_Value_Type type = SANE_TYPE_INT;
  SANE_Unit unit = SANE_UNIT_NONE;
  SANE_Int size = 0;
  SANE_Int cap = 0;
  Constraint constraint = Constraint::None;
  double min = 0, max = 0, quant = 0;  // Range, in the option's unit
  std::vector<double> words;           // WordList
  std::vector<std::string> strings;    // StringList

  bool Active() const { return SANE_OPTION_IS_ACTIVE(cap); }
  bool Settable() const { return SANE_OPTION_IS_SETTABLE(cap) && Active(); }
  bool Numeric() const { return type == SANE_TYPE_INT || type == SANE_TYPE_FIXED || type == SANE_TYPE_BOOL; }
  // Whether `value` is allowed by the constraint.
  bool Allows(double value) const;
  // The allowed value nearest to `value`.
  double Nearest(double value) const;
};

enum class PixelKind { Lineart, Grey, Colour };

// Whether the option is one of those the scan settings below stand for
// (resolution, mode, depth, the scan area, source, brightness, contrast,
// threshold): the faces offer them as their own settings, and only the
// device's other options as options of the device.
bool IsModelOption(const std::string& name);
enum class SourceKind { Flatbed, Feeder, Duplex };

// The scan settings a device offers, read from its option descriptors.
struct ScanModel {
  const Option* resolution = nullptr;
  // The backend's spelling of each kind of picture; empty when not offered.
  // A device without a lineart mode scans lineart as grey at depth 1.
  std::string lineartMode, greyMode, colourMode;
  bool lineartAsGreyDepth1 = false;
  const Option* depth = nullptr;
  std::vector<int> depths;  // of the depth option (1, 8, 16), or {8}
  // Scan area: top-left and bottom-right corners, in millimetres or pixels.
  const Option* tlX = nullptr;
  const Option* tlY = nullptr;
  const Option* brX = nullptr;
  const Option* brY = nullptr;
  // The backend's spelling of each source; empty when not offered.
  std::string flatbedSource, feederSource, duplexSource;
  const Option* source = nullptr;
  const Option* brightness = nullptr;
  const Option* contrast = nullptr;
  const Option* threshold = nullptr;

  bool Offers(PixelKind kind) const;
  // The depths `kind` can be scanned at (lineart: {1}; colour never at 1).
  std::vector<int> DepthsOf(PixelKind kind) const;
  bool HasArea() const { return tlX && tlY && brX && brY; }
  bool AreaInPixels() const { return brX && brX->unit == SANE_UNIT_PIXEL; }
};

// A page as read: the picture and its resolution.
struct Page {
  TQXBitmap image;  // qx1g, qx8g, qx16g, qx24RGB (B, G, R) or qx48RGB (R, G, B)
  double dpi = 0;
  // The frame kind the backend announced: lines = -1 for a page whose
  // length was not known before it was read.
  bool unknownLength = false;
};

// Told how many bytes of the page have arrived, after every block, and the
// expected total (0 when the length is unknown). Returning false cancels
// the page.
using Progress = std::function<bool(size_t done, size_t total)>;

class Device {
 public:
  // Opens a discovered device. SANE_STATUS_DEVICE_BUSY when this process
  // already holds it (through any face) or the backend says so.
  static SANE_Status Open(const DeviceInfo& info, std::unique_ptr<Device>& out);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceInfo& Info() const { return info_; }
  const std::vector<Option>& Options() const { return options_; }
  const Option* Find(std::string_view name) const;
  ScanModel Model() const;

  SANE_Status Get(const Option& o, double& value) const;
  SANE_Status Get(const Option& o, std::string& value) const;
  // Writes a value; `actual` receives the value the backend took. Reloads
  // the descriptors when the backend asks (pointers into Options() and
  // a ScanModel taken before are then invalid).
  SANE_Status Set(const Option& o, double value, double* actual = nullptr);
  SANE_Status Set(const Option& o, const std::string& value);
  SANE_Status SetByName(std::string_view name, double value);
  SANE_Status SetByName(std::string_view name, const std::string& value);

  // Settings in the device's own terms.
  SANE_Status SetPixels(PixelKind kind, int depth);
  SANE_Status SetResolution(double dpi);
  SANE_Status SetSource(SourceKind kind);
  // Scan area in millimetres (converted for a backend that counts pixels,
  // at `dpi`).
  SANE_Status SetAreaMm(double left, double top, double right, double bottom, double dpi);
  double Resolution() const;

  // Starts the next page (or the next frame of a three-pass page) and
  // reads its parameters.
  SANE_Status Start(SANE_Parameters& params);
  // Reads the page whose first frame Start announced, with every further
  // frame of a three-pass page. On failure the page is dropped and the
  // device is cancelled.
  SANE_Status ReadPage(const SANE_Parameters& first, Page& page, const Progress& progress = {});
  // Reads raw bytes of the frame under way (sane_read, asking for at most
  // 32 KiB): `n` receives the count, SANE_STATUS_EOF ends the frame.
  SANE_Status Read(uint8_t* buffer, size_t size, size_t& n);
  // Ends the page or batch under way (sane_cancel).
  void Cancel();
  // Number of sane_cancel calls made through this device.
  int CancelCount() const { return cancels_; }

 private:
  Device(DeviceInfo info, SANE_Handle handle, std::shared_ptr<Session> session);
  void LoadOptions();
  SANE_Status ReadFrame(const SANE_Parameters& p, std::vector<uint8_t>& data, size_t doneBefore,
                        size_t total, const Progress& progress);

  DeviceInfo info_;
  SANE_Handle handle_;
  std::shared_ptr<Session> session_;
  std::vector<Option> options_;
  int cancels_ = 0;
};

}  // namespace qx::sane
