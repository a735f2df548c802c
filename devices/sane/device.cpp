/*
 * Wraps one open SANE device handle: it lets at most one holder per device name exist in the
 * process, caches the option descriptors, reads and sets options, and reads pages into images.
 * Open registers the name under LibraryLock and the destructor cancels, closes and unregisters it.
 * LoadOptions rebuilds options_, and the setters call it whenever the backend asks for a reload,
 * so Option references and the pointers in a ScanModel from Model hold only until the next set;
 * the helpers therefore look options up again after each one. A scan is Start, then ReadPage,
 * which reads each frame with ReadFrame and converts the samples to the image's pixel layout.
 */
#include "devices/sane/device.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>

#include <sane/saneopts.h>

namespace qx::sane {
namespace {

// Devices this process holds open, by SANE name; guarded by LibraryLock().
std::set<std::string>& HeldDevices() {
  // Shared by every Device; Open checks and inserts and the destructor erases, both under
  // LibraryLock.
  static std::set<std::string> held;
  return held;
}

// Largest page read (bytes of one frame), against a backend that never ends.
constexpr size_t kMaxFrameBytes = size_t{1} << 30;
// Bytes asked of one sane_read. Many backends (the test backend among them)
// feed sane_read from a reader thread or process through a pipe, which
// holds 64 KiB: a request for half of that leaves the reader room to go on
// while we take what it wrote, where a request for all of it drains the
// pipe and the two sides take turns (measured: a ten-page batch took 1.8
// times as long with requests of 64 KiB or more).
constexpr size_t kReadChunk = 32 * 1024;

// Lowercases byte by byte through unsigned char, so bytes above 127 never reach tolower as
// negative values.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// SANE_TYPE_FIXED words are 16.16 fixed point; other types are taken as plain integers.
double FromWord(SANE_Value_Type type, SANE_Word w) {
  return type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w);
}
// Bools map nonzero to SANE_TRUE; integers round to nearest, e.g. 299.6 becomes 300.
SANE_Word ToWord(SANE_Value_Type type, double v) {
  if (type == SANE_TYPE_FIXED) return SANE_FIX(v);
  if (type == SANE_TYPE_BOOL) return v != 0 ? SANE_TRUE : SANE_FALSE;
  return static_cast<SANE_Word>(std::lround(v));
}

}  // namespace

// Range bounds get a 1e-9 slack and list entries match within 1e-6, so values that came through
// fixed point still match; an unconstrained or string-list option allows any number.
bool Option::Allows(double value) const {
  switch (constraint) {
    case Constraint::Range:
      return value >= min - 1e-9 && value <= max + 1e-9;
    case Constraint::WordList:
      return std::any_of(words.begin(), words.end(), [&](double w) { return std::fabs(w - value) < 1e-6; });
    default:
      return true;
  }
}

// A range clamps, then snaps to the quant grid counted from min: with min 50, max 1200, quant 25,
// 310 gives 50 + round(10.4) * 25 = 300. A word list gives the closest entry, the earlier one on a
// tie; anything else comes back unchanged.
double Option::Nearest(double value) const {
  if (constraint == Constraint::Range) {
    double v = std::clamp(value, min, max);
    if (quant > 0) v = std::clamp(min + std::round((v - min) / quant) * quant, min, max);
    return v;
  }
  if (constraint == Constraint::WordList && !words.empty()) {
    double best = words.front();
    for (double w : words)
      if (std::fabs(w - value) < std::fabs(best - value)) best = w;
    return best;
  }
  return value;
}

// With no mode option every mode string is empty, and grey is then the only kind offered. Lineart
// is also offered when it can be had as grey at depth 1.
bool ScanModel::Offers(PixelKind kind) const {
  switch (kind) {
    case PixelKind::Lineart: return !lineartMode.empty() || lineartAsGreyDepth1;
    case PixelKind::Grey: return !greyMode.empty() || (colourMode.empty() && lineartMode.empty());
    case PixelKind::Colour: return !colourMode.empty();
  }
  return false;
}

// Lineart is always depth 1; grey and colour keep only 8 and 16 from the depths found, and assume
// 8 when neither is listed.
std::vector<int> ScanModel::DepthsOf(PixelKind kind) const {
  if (!Offers(kind)) return {};
  if (kind == PixelKind::Lineart) return {1};
  std::vector<int> out;
  for (int d : depths)
    if (d == 8 || d == 16) out.push_back(d);
  if (out.empty()) out.push_back(8);
  return out;
}

Device::Device(DeviceInfo info, SANE_Handle handle, std::shared_ptr<Session> session)
    : info_(std::move(info)), handle_(handle), session_(std::move(session)) {
  LoadOptions();
}

// out is set only on success. The busy check and sane_open share one lock, so two calls cannot
// both open the same name; the name is held only once the open succeeded.
SANE_Status Device::Open(const DeviceInfo& info, std::unique_ptr<Device>& out) {
  auto session = std::make_shared<Session>();
  if (!session->Ok()) return SANE_STATUS_IO_ERROR;
  SANE_Handle h = nullptr;
  {
    std::lock_guard lock(LibraryLock());
    if (HeldDevices().count(info.saneName)) return SANE_STATUS_DEVICE_BUSY;
    const SANE_Status st = sane_open(info.saneName.c_str(), &h);
    if (st != SANE_STATUS_GOOD) return st;
    HeldDevices().insert(info.saneName);
  }
  out.reset(new Device(info, h, std::move(session)));
  return SANE_STATUS_GOOD;
}

Device::~Device() {
  // Any scan in progress is cancelled before the handle is closed; closing and releasing the name
  // happen under the library lock.
  sane_cancel(handle_);
  std::lock_guard lock(LibraryLock());
  sane_close(handle_);
  HeldDevices().erase(info_.saneName);
}

// Option 0 holds the option count, itself included, so descriptors are read from 1 up; a null
// descriptor is skipped, and each Option keeps its SANE index. If option 0 cannot be read the list
// stays empty.
void Device::LoadOptions() {
  options_.clear();
  SANE_Int count = 0;
  const SANE_Option_Descriptor* d0 = sane_get_option_descriptor(handle_, 0);
  if (!d0 || sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD) return;
  for (SANE_Int i = 1; i < count; ++i) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
    if (!d) continue;
    Option o;
    o.index = i;
    o.name = d->name ? d->name : "";
    o.title = d->title ? d->title : "";
    o.description = d->desc ? d->desc : "";
    o.type = d->type;
    o.unit = d->unit;
    o.size = d->size;
    o.cap = d->cap;
    switch (d->constraint_type) {
      case SANE_CONSTRAINT_RANGE:
        if (d->constraint.range) {
          o.constraint = Option::Constraint::Range;
          o.min = FromWord(d->type, d->constraint.range->min);
          o.max = FromWord(d->type, d->constraint.range->max);
          o.quant = FromWord(d->type, d->constraint.range->quant);
        }
        break;
      case SANE_CONSTRAINT_WORD_LIST:
        if (d->constraint.word_list) {
          o.constraint = Option::Constraint::WordList;
          // The first word of a word list is its length; a negative length is taken as 0.
          const SANE_Word n = std::max(0, d->constraint.word_list[0]);
          for (SANE_Word k = 1; k <= n; ++k) o.words.push_back(FromWord(d->type, d->constraint.word_list[k]));
        }
        break;
      case SANE_CONSTRAINT_STRING_LIST:
        if (d->constraint.string_list) {
          o.constraint = Option::Constraint::StringList;
          for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s) o.strings.emplace_back(*s);
        }
        break;
      default:
        break;
    }
    options_.push_back(std::move(o));
  }
}

// Group entries are skipped, and the first option with the name wins.
const Option* Device::Find(std::string_view name) const {
  for (const Option& o : options_)
    if (o.name == name && o.type != SANE_TYPE_GROUP) return &o;
  return nullptr;
}

// True for the standard option names that Model looks up.
bool IsModelOption(const std::string& name) {
  static const char* const kModel[] = {SANE_NAME_SCAN_RESOLUTION, SANE_NAME_SCAN_MODE, SANE_NAME_BIT_DEPTH,
                                       SANE_NAME_SCAN_TL_X,       SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                                       SANE_NAME_SCAN_BR_Y,       SANE_NAME_SCAN_SOURCE, SANE_NAME_BRIGHTNESS,
                                       SANE_NAME_CONTRAST,        SANE_NAME_THRESHOLD};
  return std::any_of(std::begin(kModel), std::end(kModel), [&](const char* m) { return name == m; });
}

ScanModel Device::Model() const {
  ScanModel m;
  // Usable means active, numeric and exactly one word, so array options are left out.
  auto usable = [](const Option* o) { return o && o->Active() && o->Numeric() && o->size == sizeof(SANE_Word); };
  if (const Option* o = Find(SANE_NAME_SCAN_RESOLUTION); usable(o)) m.resolution = o;
  if (const Option* o = Find(SANE_NAME_SCAN_MODE); o && o->Active() && o->type == SANE_TYPE_STRING) {
    for (const std::string& s : o->strings) {
      const std::string l = Lower(s);
      // Lineart words are tested first, so "Black & White" counts as lineart. Halftone modes match
      // here but are never chosen, which keeps them out of grey and colour. The first string of
      // each kind wins.
      if (Has(l, "lineart") || Has(l, "line art") || Has(l, "binary") || Has(l, "black") || l == "bw" ||
          Has(l, "monochrome") || Has(l, "halftone")) {
        if (m.lineartMode.empty() && !Has(l, "halftone")) m.lineartMode = s;
      } else if (Has(l, "gray") || Has(l, "grey")) {
        if (m.greyMode.empty()) m.greyMode = s;
      } else if (Has(l, "color") || Has(l, "colour") || Has(l, "rgb")) {
        if (m.colourMode.empty()) m.colourMode = s;
      }
    }
  }
  if (const Option* o = Find(SANE_NAME_BIT_DEPTH); usable(o)) {
    m.depth = o;
    // A range is probed only at 1, 8 and 16 bits.
    if (o->constraint == Option::Constraint::WordList)
      for (double w : o->words) m.depths.push_back(static_cast<int>(w));
    else if (o->constraint == Option::Constraint::Range)
      for (int d : {1, 8, 16})
        if (o->Allows(d)) m.depths.push_back(d);
  }
  // Without a lineart mode, a grey mode that allows depth 1 stands in for lineart.
  if (m.lineartMode.empty() && !m.greyMode.empty() &&
      std::find(m.depths.begin(), m.depths.end(), 1) != m.depths.end())
    m.lineartAsGreyDepth1 = true;
  if (const Option* o = Find(SANE_NAME_SCAN_TL_X); usable(o)) m.tlX = o;
  if (const Option* o = Find(SANE_NAME_SCAN_TL_Y); usable(o)) m.tlY = o;
  if (const Option* o = Find(SANE_NAME_SCAN_BR_X); usable(o)) m.brX = o;
  if (const Option* o = Find(SANE_NAME_SCAN_BR_Y); usable(o)) m.brY = o;
  if (const Option* o = Find(SANE_NAME_SCAN_SOURCE); o && o->Active() && o->type == SANE_TYPE_STRING) {
    m.source = o;
    // Duplex is tested before feeder words, so "ADF Duplex" is duplex; a string matching neither
    // becomes the flatbed source if none was chosen yet. For example "Flatbed", "ADF Front", "ADF
    // Duplex" fill all three.
    for (const std::string& s : o->strings) {
      const std::string l = Lower(s);
      if (Has(l, "duplex")) {
        if (m.duplexSource.empty()) m.duplexSource = s;
      } else if (Has(l, "adf") || Has(l, "feeder") || Has(l, "automatic document")) {
        if (m.feederSource.empty()) m.feederSource = s;
      } else if (m.flatbedSource.empty()) {
        m.flatbedSource = s;
      }
    }
  }
  if (const Option* o = Find(SANE_NAME_BRIGHTNESS); usable(o)) m.brightness = o;
  if (const Option* o = Find(SANE_NAME_CONTRAST); usable(o)) m.contrast = o;
  if (const Option* o = Find(SANE_NAME_THRESHOLD); usable(o)) m.threshold = o;
  return m;
}

// The buffer covers the whole option, arrays included, but only the first element is returned.
SANE_Status Device::Get(const Option& o, double& value) const {
  if (!o.Numeric() || o.size < static_cast<SANE_Int>(sizeof(SANE_Word))) return SANE_STATUS_INVAL;
  std::vector<SANE_Word> buf(static_cast<size_t>(o.size) / sizeof(SANE_Word));
  const SANE_Status st = sane_control_option(handle_, o.index, SANE_ACTION_GET_VALUE, buf.data(), nullptr);
  if (st == SANE_STATUS_GOOD) value = FromWord(o.type, buf[0]);
  return st;
}

SANE_Status Device::Get(const Option& o, std::string& value) const {
  if (o.type != SANE_TYPE_STRING || o.size <= 0) return SANE_STATUS_INVAL;
  // One extra zero byte keeps the text terminated even when the backend fills the whole option.
  std::vector<char> buf(static_cast<size_t>(o.size) + 1, '\0');
  const SANE_Status st = sane_control_option(handle_, o.index, SANE_ACTION_GET_VALUE, buf.data(), nullptr);
  if (st == SANE_STATUS_GOOD) value = std::string(buf.data(), strnlen(buf.data(), buf.size()));
  return st;
}

SANE_Status Device::Set(const Option& o, double value, double* actual) {
  if (!o.Numeric() || o.size < static_cast<SANE_Int>(sizeof(SANE_Word))) return SANE_STATUS_INVAL;
  if (!o.Settable()) return SANE_STATUS_UNSUPPORTED;
  // An array option takes the value in every element.
  std::vector<SANE_Word> buf(static_cast<size_t>(o.size) / sizeof(SANE_Word), ToWord(o.type, value));
  SANE_Int info = 0;
  // Index and type are copied first, because a reload in LoadOptions clears options_ and o may
  // refer into it.
  const SANE_Int index = o.index;
  const SANE_Value_Type type = o.type;
  const SANE_Status st = sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, buf.data(), &info);
  // The backend may write back the value it actually used, which is reported through actual.
  if (st == SANE_STATUS_GOOD && actual) *actual = FromWord(type, buf[0]);
  if (info & SANE_INFO_RELOAD_OPTIONS) LoadOptions();
  return st;
}

SANE_Status Device::Set(const Option& o, const std::string& value) {
  if (o.type != SANE_TYPE_STRING || o.size <= 0) return SANE_STATUS_INVAL;
  if (!o.Settable()) return SANE_STATUS_UNSUPPORTED;
  // The value must leave room for its terminating zero: an option of size 8 takes at most 7
  // characters.
  if (value.size() >= static_cast<size_t>(o.size)) return SANE_STATUS_INVAL;
  std::vector<char> buf(static_cast<size_t>(o.size), '\0');
  std::memcpy(buf.data(), value.data(), value.size());
  SANE_Int info = 0;
  const SANE_Status st = sane_control_option(handle_, o.index, SANE_ACTION_SET_VALUE, buf.data(), &info);
  if (info & SANE_INFO_RELOAD_OPTIONS) LoadOptions();
  return st;
}

SANE_Status Device::SetByName(std::string_view name, double value) {
  const Option* o = Find(name);
  return o ? Set(*o, value) : SANE_STATUS_UNSUPPORTED;
}

SANE_Status Device::SetByName(std::string_view name, const std::string& value) {
  const Option* o = Find(name);
  return o ? Set(*o, value) : SANE_STATUS_UNSUPPORTED;
}

// Sets the mode string found by Model, then the depth. Lineart without a mode of its own uses the
// grey mode at depth 1.
SANE_Status Device::SetPixels(PixelKind kind, int depth) {
  const ScanModel m = Model();
  if (!m.Offers(kind)) return SANE_STATUS_INVAL;
  std::string mode;
  switch (kind) {
    case PixelKind::Lineart: mode = m.lineartMode.empty() ? m.greyMode : m.lineartMode; depth = 1; break;
    case PixelKind::Grey: mode = m.greyMode; break;
    case PixelKind::Colour: mode = m.colourMode; break;
  }
  if (!mode.empty()) {
    if (SANE_Status st = SetByName(SANE_NAME_SCAN_MODE, mode); st != SANE_STATUS_GOOD) return st;
  }
  // The mode may have changed which depths are offered.
  if (const Option* d = Find(SANE_NAME_BIT_DEPTH); d && d->Settable()) {
    if (!d->Allows(depth)) return SANE_STATUS_INVAL;
    return Set(*d, depth);
  }
  // With no settable depth option, only depth 8 or a native lineart mode count as met.
  return depth == 8 || (kind == PixelKind::Lineart && !m.lineartMode.empty()) ? SANE_STATUS_GOOD
                                                                                : SANE_STATUS_INVAL;
}

SANE_Status Device::SetResolution(double dpi) {
  const Option* o = Find(SANE_NAME_SCAN_RESOLUTION);
  if (!o) return SANE_STATUS_UNSUPPORTED;
  // The resolution is snapped to what the option allows before it is sent.
  return Set(*o, o->Nearest(dpi));
}

// Returns 0 when the option is missing or cannot be read.
double Device::Resolution() const {
  double v = 0;
  if (const Option* o = Find(SANE_NAME_SCAN_RESOLUTION)) Get(*o, v);
  return v;
}

SANE_Status Device::SetSource(SourceKind kind) {
  const ScanModel m = Model();
  const std::string& s = kind == SourceKind::Flatbed ? m.flatbedSource
                         : kind == SourceKind::Feeder ? m.feederSource
                                                      : m.duplexSource;
  // A device with no source option is taken as flatbed only.
  if (!m.source) return kind == SourceKind::Flatbed ? SANE_STATUS_GOOD : SANE_STATUS_UNSUPPORTED;
  if (s.empty()) return SANE_STATUS_UNSUPPORTED;
  return SetByName(SANE_NAME_SCAN_SOURCE, s);
}

SANE_Status Device::SetAreaMm(double left, double top, double right, double bottom, double dpi) {
  const ScanModel m = Model();
  if (!m.HasArea()) return SANE_STATUS_UNSUPPORTED;
  // When the backend measures the area in pixels, millimetres are scaled by dpi / 25.4, about
  // 11.81 per mm at 300 dpi.
  const double k = m.AreaInPixels() ? dpi / 25.4 : 1.0;
  // Millimetres travel in SANE's fixed point, which rounds them down, and a
  // backend turns them into its own steps: the far corners go a quarter
  // pixel further, or the last column and row would be lost (a Letter page
  // at 300 dpi would come as 2549 x 3299 pixels).
  const double far = !m.AreaInPixels() && dpi > 0 ? 0.25 * 25.4 / dpi : 0.0;
  right += far;
  bottom += far;
  // Corners are written bottom-right first when the area grows, so that the
  // backend never sees a top-left beyond the bottom-right.
  struct Corner {
    const char* name;
    double value;
  };
  const Corner corners[] = {{SANE_NAME_SCAN_BR_X, right * k},
                            {SANE_NAME_SCAN_BR_Y, bottom * k},
                            {SANE_NAME_SCAN_TL_X, left * k},
                            {SANE_NAME_SCAN_TL_Y, top * k}};
  for (const Corner& c : corners) {
    // Looked up again for each corner, since setting the previous one may have reloaded the
    // options.
    const Option* o = Find(c.name);
    if (!o) return SANE_STATUS_UNSUPPORTED;
    if (SANE_Status st = Set(*o, o->Nearest(c.value)); st != SANE_STATUS_GOOD) return st;
  }
  return SANE_STATUS_GOOD;
}

SANE_Status Device::Start(SANE_Parameters& params) {
  SANE_Status st = sane_start(handle_);
  if (st != SANE_STATUS_GOOD) return st;
  st = sane_get_parameters(handle_, &params);
  // A failed parameter read cancels, so the backend is not left in a started scan.
  if (st != SANE_STATUS_GOOD) Cancel();
  return st;
}

SANE_Status Device::Read(uint8_t* buffer, size_t size, size_t& n) {
  n = 0;
  SANE_Int got = 0;
  // At most kReadChunk is asked per call, and the count returned is clamped to what was asked.
  const auto max = static_cast<SANE_Int>(std::min(size, kReadChunk));
  const SANE_Status st = sane_read(handle_, buffer, max, &got);
  if (st == SANE_STATUS_GOOD) n = static_cast<size_t>(std::clamp<SANE_Int>(got, 0, max));
  return st;
}

void Device::Cancel() {
  sane_cancel(handle_);
  ++cancels_;
}

// Reads one frame into data until SANE_STATUS_EOF, which counts as success. Progress gets the
// bytes read so far across the page and the announced total, 0 when the line count is unknown; a
// false return stops with SANE_STATUS_CANCELLED.
SANE_Status Device::ReadFrame(const SANE_Parameters& p, std::vector<uint8_t>& data, size_t doneBefore,
                              size_t total, const Progress& progress) {
  data.clear();
  if (p.lines > 0) data.reserve(static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines));
  for (;;) {
    const size_t at = data.size();
    // The vector grows one chunk at a time and is trimmed back to what sane_read delivered; a
    // frame that would pass kMaxFrameBytes ends with SANE_STATUS_NO_MEM.
    if (at + kReadChunk > kMaxFrameBytes) return SANE_STATUS_NO_MEM;
    data.resize(at + kReadChunk);
    SANE_Int n = 0;
    const SANE_Status st = sane_read(handle_, data.data() + at, static_cast<SANE_Int>(kReadChunk), &n);
    data.resize(at + static_cast<size_t>(st == SANE_STATUS_GOOD ? std::clamp<SANE_Int>(n, 0, kReadChunk) : 0));
    if (st == SANE_STATUS_EOF) return SANE_STATUS_GOOD;
    if (st != SANE_STATUS_GOOD) return st;
    if (progress && !progress(doneBefore + data.size(), total)) return SANE_STATUS_CANCELLED;
  }
}

SANE_Status Device::ReadPage(const SANE_Parameters& first, Page& page, const Progress& progress) {
  page = Page{};
  SANE_Parameters p = first;
  const int width = p.pixels_per_line;
  const int depth = p.depth;
  const bool threePass = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
  const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
  // Parameters that cannot describe a picture are refused, not trusted.
  if (width <= 0 || (depth != 1 && depth != 8 && depth != 16) || p.format > SANE_FRAME_BLUE ||
      (threePass && depth == 1) || (channels == 3 && depth == 1) ||
      static_cast<int64_t>(p.bytes_per_line) * 8 < static_cast<int64_t>(width) * depth * channels) {
    Cancel();
    return SANE_STATUS_INVAL;
  }
  // A negative line count means the backend does not know the length in advance.
  page.unknownLength = p.lines < 0;
  const size_t frameTotal = p.lines > 0 ? static_cast<size_t>(p.bytes_per_line) * static_cast<size_t>(p.lines) : 0;
  // A three-pass page announces three frames of frameTotal bytes each.
  const size_t total = frameTotal * (threePass ? 3 : 1);

  // planes[0] holds the only frame, or the red, green and blue frames.
  std::vector<uint8_t> planes[3];
  size_t planeBpl[3] = {0, 0, 0};
  bool have[3] = {false, false, false};
  size_t done = 0;
  for (int frame = 0;; ++frame) {
    if (frame > 0) {
      // The next frame of a three-pass page.
      if (SANE_Status st = Start(p); st != SANE_STATUS_GOOD) return st;
      if (p.pixels_per_line != width || p.depth != depth ||
          !(p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE) ||
          static_cast<int64_t>(p.bytes_per_line) * 8 < static_cast<int64_t>(width) * depth) {
        Cancel();
        return SANE_STATUS_INVAL;
      }
    }
    // Red, and any single frame, go to slot 0; green to 1, blue to 2.
    const int slot = p.format == SANE_FRAME_GREEN ? 1 : p.format == SANE_FRAME_BLUE ? 2 : 0;
    std::vector<uint8_t>& data = planes[slot];
    if (SANE_Status st = ReadFrame(p, data, done, total, progress); st != SANE_STATUS_GOOD) {
      Cancel();
      return st;
    }
    done += data.size();
    planeBpl[slot] = static_cast<size_t>(p.bytes_per_line);
    have[slot] = true;
    // Reading stops at the frame marked last, after the only frame of a single-pass page, or after
    // three frames.
    if (p.last_frame || !threePass || frame >= 2) break;
  }
  if (threePass && !(have[0] && have[1] && have[2])) return SANE_STATUS_INVAL;

  // Rows actually read: a page shorter than announced keeps what arrived.
  size_t rows = SIZE_MAX;
  // Each plane's bytes per line is nonzero here, since validation required bytes_per_line * 8 >=
  // width * depth with width above 0. Example: 10 full lines of 300 bytes plus a partial 100 gives
  // 3100 / 300 = 10 rows.
  for (int c = 0; c < (threePass ? 3 : 1); ++c) rows = std::min(rows, planes[c].size() / planeBpl[c]);
  if (first.lines > 0) rows = std::min(rows, static_cast<size_t>(first.lines));
  // A page with no full row is reported as SANE_STATUS_EOF.
  if (rows == 0) return SANE_STATUS_EOF;

  TQXPixelFormat format = qxNone;
  // Colour becomes 24- or 48-bit RGB, other pages 1-, 8- or 16-bit grey.
  if (threePass || channels == 3) format = depth == 16 ? qx48RGB : qx24RGB;
  else format = depth == 1 ? qx1g : depth == 16 ? qx16g : qx8g;
  if (!page.image.AllocateUninitialized(width, static_cast<int>(rows), format)) return SANE_STATUS_NO_MEM;
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* dst = page.image.ScanLine(static_cast<int>(y));
    if (threePass) {
      const uint8_t* r = planes[0].data() + y * planeBpl[0];
      const uint8_t* g = planes[1].data() + y * planeBpl[1];
      const uint8_t* b = planes[2].data() + y * planeBpl[2];
      // 16-bit planes are interleaved in red, green, blue order with samples copied unchanged;
      // 8-bit planes go in blue, green, red order.
      if (depth == 16) {
        for (int x = 0; x < width; ++x) {
          std::memcpy(dst + 6 * x, r + 2 * x, 2);
          std::memcpy(dst + 6 * x + 2, g + 2 * x, 2);
          std::memcpy(dst + 6 * x + 4, b + 2 * x, 2);
        }
      } else {
        for (int x = 0; x < width; ++x) {
          dst[3 * x] = b[x];
          dst[3 * x + 1] = g[x];
          dst[3 * x + 2] = r[x];
        }
      }
      continue;
    }
    const uint8_t* src = planes[0].data() + y * planeBpl[0];
    // Single-pass 8-bit colour is reordered from SANE's red, green, blue to blue, green, red;
    // 16-bit colour and grey rows are copied as they came.
    if (format == qx24RGB) {
      for (int x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
      }
    } else if (format == qx1g) {
      // SANE's 1-bit samples are 1 for black; ours are 1 for white.
      const size_t n = (static_cast<size_t>(width) + 7) / 8;
      for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
    } else {
      std::memcpy(dst, src, static_cast<size_t>(width) * (format == qx8g ? 1 : format == qx16g ? 2 : 6));
    }
  }
  // The page records the resolution read back from the device after the scan.
  page.dpi = Resolution();
  return SANE_STATUS_GOOD;
}

}  // namespace qx::sane
