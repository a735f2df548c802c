#include "devices/wiasvc/sanedevices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <sane/saneopts.h>

#include "devices/sane/device.h"
#include "devices/sane/status.h"
#include "devices/wiasvc/transfer.h"

namespace qx::wiasvc {

namespace {

using qx::sane::Option;
using qx::sane::PixelKind;
using qx::sane::ScanModel;

// The band size the service chooses when the caller leaves it open.
constexpr size_t kBand = 64 * 1024;
// The longest headers a page starts with: file and information header and
// a colour table of 256 entries.
constexpr size_t kLongestFront = 14 + 40 + 256 * 4;
// Bytes a backend may send after the rows it announced before the service
// stops listening to it.
constexpr size_t kMaxTrailingBytes = size_t{64} << 20;

// A status that ends a transfer, as the transfer's result; a status that
// means success cannot end one.
HRESULT Failure(SANE_Status st) {
  const HRESULT hr = qx::sane::Meaning(st).wiaResult;
  return hr == S_OK ? WIA_ERROR_GENERAL_ERROR : hr;
}

int32_t IntProp(const PropertyTable& t, PROPID id, int32_t fallback) {
  auto it = t.find(id);
  return it == t.end() ? fallback : static_cast<int32_t>(it->second.value.i);
}

// WIA's brightness and contrast run from -1000 to 1000 and its threshold
// from 0 to 255; the device's option has a range of its own.
double ToDevice(const Option& o, double wia, double lo, double hi) {
  if (o.constraint != Option::Constraint::Range) return wia;
  return o.Nearest(o.min + (wia - lo) / (hi - lo) * (o.max - o.min));
}
int32_t FromDevice(const Option& o, double value, double lo, double hi) {
  if (o.constraint == Option::Constraint::Range && o.max > o.min)
    value = lo + (value - o.min) / (o.max - o.min) * (hi - lo);
  return static_cast<int32_t>(std::lround(std::clamp(value, lo, hi)));
}

// The resolution properties from the resolution option (a range or a list
// of whole dpi); `dpi` is the one the properties start with.
Property ResolutionProp(const Option* o, int32_t dpi) {
  if (o && o->constraint == Option::Constraint::WordList && !o->words.empty()) {
    std::vector<int32_t> values;
    for (double w : o->words)
      if (w >= 1) values.push_back(static_cast<int32_t>(std::lround(w)));
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    if (!values.empty()) return ListProp(dpi, std::move(values));
  }
  if (o && o->constraint == Option::Constraint::Range && o->max >= 1) {
    const auto min = static_cast<int32_t>(std::max(1.0, std::ceil(o->min)));
    const auto max = std::max(min, static_cast<int32_t>(std::floor(o->max)));
    const auto step = std::max<int32_t>(1, static_cast<int32_t>(std::lround(o->quant)));
    return RangeProp(std::clamp(dpi, min, max), min, max, step);
  }
  return ListProp(dpi, {dpi});
}

// The corners' unit in inches: millimetres, or pixels at `dpi`.
double InchesPer(const ScanModel& m, double dpi) { return m.AreaInPixels() ? 1.0 / dpi : 1.0 / 25.4; }

Property Writable(PropValue v) {
  Property p;
  p.value = std::move(v);
  p.access = WIA_PROP_RW;
  return p;
}

// The property of an option the standard properties do not cover; false
// when the option has none. An option that is inactive now (one that
// another setting switches on) starts from its first legal value.
bool OptionProp(const qx::sane::Device& dev, const Option& o, Property& out) {
  if (!SANE_OPTION_IS_SETTABLE(o.cap) || qx::sane::IsModelOption(o.name) || o.name.empty()) return false;
  if (o.type == SANE_TYPE_STRING) {
    std::string v;
    if (!o.Active() || dev.Get(o, v) != SANE_STATUS_GOOD) v = o.strings.empty() ? "" : o.strings.front();
    out = Writable(PropValue::Str(v));
    return true;
  }
  if ((o.type != SANE_TYPE_INT && o.type != SANE_TYPE_BOOL) || o.size != sizeof(SANE_Word)) return false;
  double d = 0;
  if (!o.Active() || dev.Get(o, d) != SANE_STATUS_GOOD)
    d = o.constraint == Option::Constraint::Range ? o.min : o.words.empty() ? 0 : o.words.front();
  const auto v = static_cast<int32_t>(std::lround(d));
  if (o.type == SANE_TYPE_BOOL) {
    out = ListProp(v, {0, 1});
  } else if (o.constraint == Option::Constraint::Range) {
    out = RangeProp(v, static_cast<int32_t>(o.min), static_cast<int32_t>(o.max),
                    std::max<int32_t>(1, static_cast<int32_t>(o.quant)));
  } else if (o.constraint == Option::Constraint::WordList) {
    std::vector<int32_t> words;
    for (double w : o.words) words.push_back(static_cast<int32_t>(w));
    out = ListProp(v, std::move(words));
  } else {
    out = Writable(PropValue::Int(v));
  }
  return true;
}

// The kind of picture a depth stands for.
bool KindOfDepth(int32_t depth, PixelKind& kind) {
  switch (depth) {
    case 1: kind = PixelKind::Lineart; return true;
    case 8: kind = PixelKind::Grey; return true;
    case 24: kind = PixelKind::Colour; return true;
    default: return false;
  }
}

// Writes the settings of the job to the open device.
SANE_Status ApplySettings(qx::sane::Device& dev, const SaneJob& job, PixelKind kind) {
  using qx::sane::SourceKind;
  const int32_t select = IntProp(job.root, WIA_DPS_DOCUMENT_HANDLING_SELECT, FLATBED);
  const SourceKind source = !(select & FEEDER) ? SourceKind::Flatbed
                            : (select & DUPLEX) ? SourceKind::Duplex
                                                : SourceKind::Feeder;
  SANE_Status st = dev.SetSource(source);
  if (st != SANE_STATUS_GOOD && !(st == SANE_STATUS_UNSUPPORTED && source == SourceKind::Flatbed)) return st;
  if ((st = dev.SetPixels(kind, kind == PixelKind::Lineart ? 1 : 8)) != SANE_STATUS_GOOD) return st;
  // Always written, whatever the device says it holds.
  const double dpi = IntProp(job.item, WIA_IPS_XRES, 300);
  st = dev.SetResolution(dpi);
  if (st != SANE_STATUS_GOOD && st != SANE_STATUS_UNSUPPORTED) return st;
  const double x = IntProp(job.item, WIA_IPS_XPOS, 0), y = IntProp(job.item, WIA_IPS_YPOS, 0);
  const double w = IntProp(job.item, WIA_IPS_XEXTENT, 1), h = IntProp(job.item, WIA_IPS_YEXTENT, 1);
  const double mm = 25.4 / dpi;
  st = dev.SetAreaMm(x * mm, y * mm, (x + w) * mm, (y + h) * mm, dpi);
  if (st != SANE_STATUS_GOOD && st != SANE_STATUS_UNSUPPORTED) return st;
  const ScanModel m = dev.Model();
  struct Adjust {
    const Option* option;
    PROPID id;
    double lo, hi;
  };
  for (const Adjust& a : {Adjust{m.brightness, WIA_IPS_BRIGHTNESS, -1000, 1000},
                          Adjust{m.contrast, WIA_IPS_CONTRAST, -1000, 1000},
                          Adjust{m.threshold, WIA_IPS_THRESHOLD, 0, 255}}) {
    auto it = job.item.find(a.id);
    if (a.option && it != job.item.end()) dev.Set(*a.option, ToDevice(*a.option, it->second.value.i, a.lo, a.hi));
  }
  // The other options the caller changed, twice: one may make another
  // settable. The backend's own checks decide; a value it refuses leaves
  // the option as it was.
  for (int round = 0; round < 2; ++round)
    for (const auto& [id, prop] : job.item) {
      if (id < WIA_PRIVATE_ITEMPROP) continue;
      auto d = job.defaults.find(id);
      if (d != job.defaults.end() && d->second.value.i == prop.value.i && d->second.value.s == prop.value.s) continue;
      const auto index = static_cast<SANE_Int>(id - WIA_PRIVATE_ITEMPROP);
      const auto& options = dev.Options();
      auto o = std::find_if(options.begin(), options.end(), [&](const Option& op) { return op.index == index; });
      if (o == options.end() || !o->Settable()) continue;
      if (o->type == SANE_TYPE_STRING)
        dev.Set(*o, prop.value.s);
      else
        dev.Set(*o, static_cast<double>(prop.value.i));
    }
  return SANE_STATUS_GOOD;
}

// One transfer's messages to the caller.
class Messenger {
 public:
  Messenger(IWiaDataCallback* cb, int pagesWanted) : cb_(cb), pages_(std::max(1, pagesWanted)) {}
  HRESULT Send(int32_t msg, int32_t percent, int32_t offset, int32_t length, uint8_t* buffer) {
    const HRESULT hr = cb_->BandedDataCallback(msg, 0, percent, offset, length, 0, 0, buffer);
    if (hr == S_OK) return S_OK;
    return FAILED(hr) ? hr : S_FALSE;
  }
  // Percentage of the transfer after `done` of `total` bytes of the page
  // under way: of the whole batch when its length is known, else of the page.
  int32_t Percent(size_t done, size_t total) const {
    const double part = total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total)) : 0.0;
    const int page = std::min(page_, pages_ - 1);
    return static_cast<int32_t>((page + part) * 100.0 / pages_);
  }
  void NextPage() { ++page_; }
  bool knownPages = false;

 private:
  IWiaDataCallback* cb_;
  int pages_;
  int page_ = 0;
};

struct PageFormat {
  bool fileHeader = false;  // WiaImgFmt_BMP
  size_t rowsPerBand = 1;
  double dpi = 0;
};

// A bitmap row from a row of SANE samples: 1-bit rows as they are (the
// colour table puts black at 1), 8-bit grey as it is, RGB as BGR, 16-bit
// samples by their high byte.
void ToBitmapRow(const uint8_t* src, uint8_t* dst, int width, int channels, int depth, size_t stride) {
  size_t bytes = 0;
  if (depth == 1) {
    bytes = (static_cast<size_t>(width) + 7) / 8;
    std::memcpy(dst, src, bytes);
  } else if (depth == 8 && channels == 1) {
    bytes = static_cast<size_t>(width);
    std::memcpy(dst, src, bytes);
  } else if (depth == 8) {
    bytes = static_cast<size_t>(width) * 3;
    for (int x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  } else {
    const size_t samples = static_cast<size_t>(width) * channels;
    bytes = samples;
    for (size_t i = 0; i < samples; ++i) {
      uint16_t v;
      std::memcpy(&v, src + 2 * i, 2);
      // RGB to BGR: sample i of pixel x goes to position 2 - i % 3.
      const size_t at = channels == 3 ? (i - i % 3) + (2 - i % 3) : i;
      dst[at] = static_cast<uint8_t>(v >> 8);
    }
  }
  std::memset(dst + bytes, 0, stride - bytes);
}

// Sends a page whose length the backend announced as sane_read delivers
// it, a top-down bitmap band by band: no more than a band of the page is
// held.
HRESULT StreamPage(qx::sane::Device& dev, const SANE_Parameters& p, const PageFormat& f, Messenger& m) {
  const int width = p.pixels_per_line, depth = p.depth, lines = p.lines;
  const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
  const int bits = depth == 1 ? 1 : 8 * channels;
  const size_t bpl = static_cast<size_t>(p.bytes_per_line);
  const size_t stride = BitmapStride(width, bits);
  const std::vector<uint8_t> front = BitmapHeaders(width, -lines, bits, f.dpi, f.dpi, f.fileHeader, true);
  std::vector<uint8_t> raw(f.rowsPerBand * bpl), band(front.size() + f.rowsPerBand * stride);
  const size_t total = front.size() + stride * static_cast<size_t>(lines);
  size_t done = 0;
  bool eof = false;
  for (int row = 0; row < lines;) {
    const size_t n = std::min(f.rowsPerBand, static_cast<size_t>(lines - row));
    const size_t need = n * bpl;
    size_t got = 0;
    while (got < need && !eof) {
      size_t k = 0;
      const SANE_Status st = dev.Read(raw.data() + got, need - got, k);
      if (st == SANE_STATUS_EOF) {
        eof = true;
      } else if (st != SANE_STATUS_GOOD) {
        dev.Cancel();
        return Failure(st);
      }
      got += k;
    }
    if (row == 0 && got < bpl) {
      // Not one row: no page.
      dev.Cancel();
      return WIA_ERROR_GENERAL_ERROR;
    }
    // A page that ends early keeps its announced size, in white.
    if (got < need) std::memset(raw.data() + got, depth == 1 ? 0x00 : 0xFF, need - got);
    size_t at = 0;
    if (row == 0) {
      std::memcpy(band.data(), front.data(), front.size());
      at = front.size();
    }
    for (size_t r = 0; r < n; ++r)
      ToBitmapRow(raw.data() + r * bpl, band.data() + at + r * stride, width, channels, depth, stride);
    const size_t length = at + n * stride;
    done += length;
    if (HRESULT hr = m.Send(IT_MSG_DATA, m.Percent(done, total), static_cast<int32_t>(done),
                            static_cast<int32_t>(length), band.data());
        hr != S_OK) {
      dev.Cancel();
      return hr;
    }
    row += static_cast<int>(n);
  }
  // The frame ends with EOF; bytes beyond the announced rows are dropped.
  size_t trailing = 0;
  while (!eof) {
    size_t k = 0;
    const SANE_Status st = dev.Read(raw.data(), raw.size(), k);
    if (st == SANE_STATUS_EOF) break;
    trailing += k;
    if (st != SANE_STATUS_GOOD || trailing > kMaxTrailingBytes) {
      dev.Cancel();
      return st != SANE_STATUS_GOOD ? Failure(st) : WIA_ERROR_GENERAL_ERROR;
    }
  }
  return S_OK;
}

// Sends a page that must be read whole first: a three-pass page, whose
// colours come in frames of their own, or a page whose length is known only
// at its end (its headers give the length read).
HRESULT SendWholePage(qx::sane::Device& dev, const SANE_Parameters& p, const PageFormat& f, Messenger& m) {
  HRESULT stopped = S_OK;
  qx::sane::Page page;
  const SANE_Status st = dev.ReadPage(p, page, [&](size_t done, size_t total) {
    stopped = m.Send(IT_MSG_STATUS, m.Percent(done / 2, total), 0, 0, nullptr);
    return stopped == S_OK;
  });
  if (stopped != S_OK) return stopped;
  if (st == SANE_STATUS_EOF) return WIA_ERROR_GENERAL_ERROR;  // not one row
  if (st != SANE_STATUS_GOOD) return Failure(st);

  const TQXBitmap& img = page.image;
  const TQXPixelFormat pf = img.PixelFormat();
  const int width = img.Width(), height = img.Height();
  const int channels = pf == qx24RGB || pf == qx48RGB ? 3 : 1;
  const int depth = pf == qx1g ? 1 : pf == qx16g || pf == qx48RGB ? 16 : 8;
  const int bits = depth == 1 ? 1 : 8 * channels;
  const size_t stride = BitmapStride(width, bits);
  // Our 1-bit rows hold 1 for white.
  const std::vector<uint8_t> front = BitmapHeaders(width, -height, bits, f.dpi, f.dpi, f.fileHeader, false);
  std::vector<uint8_t> band(front.size() + f.rowsPerBand * stride);
  std::vector<uint8_t> rgb;
  const size_t total = front.size() + stride * static_cast<size_t>(height);
  size_t done = 0;
  for (int row = 0; row < height;) {
    const size_t n = std::min(f.rowsPerBand, static_cast<size_t>(height - row));
    size_t at = 0;
    if (row == 0) {
      std::memcpy(band.data(), front.data(), front.size());
      at = front.size();
    }
    for (size_t r = 0; r < n; ++r) {
      const uint8_t* src = img.ScanLine(row + static_cast<int>(r));
      uint8_t* dst = band.data() + at + r * stride;
      if (pf == qx24RGB) {
        // Already blue, green, red.
        std::memcpy(dst, src, static_cast<size_t>(width) * 3);
        std::memset(dst + static_cast<size_t>(width) * 3, 0, stride - static_cast<size_t>(width) * 3);
      } else {
        ToBitmapRow(src, dst, width, channels, depth, stride);
      }
    }
    const size_t length = at + n * stride;
    done += length;
    if (HRESULT hr = m.Send(IT_MSG_DATA, m.Percent(total / 2 + done / 2, total), static_cast<int32_t>(done),
                            static_cast<int32_t>(length), band.data());
        hr != S_OK)
      return hr;
    row += static_cast<int>(n);
  }
  return S_OK;
}

// Bits per pixel of the bitmap a page becomes.
int BitsOf(const SANE_Parameters& p) { return p.depth == 1 ? 1 : p.format == SANE_FRAME_GRAY ? 8 : 24; }

bool Streamable(const SANE_Parameters& p) {
  return (p.format == SANE_FRAME_GRAY || p.format == SANE_FRAME_RGB) && p.lines > 0;
}

// Whether the parameters describe a page the service can send.
bool Sendable(const SANE_Parameters& p) {
  const bool threePass = p.format == SANE_FRAME_RED || p.format == SANE_FRAME_GREEN || p.format == SANE_FRAME_BLUE;
  const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
  if (p.pixels_per_line <= 0 || (p.depth != 1 && p.depth != 8 && p.depth != 16) || p.format > SANE_FRAME_BLUE)
    return false;
  if ((threePass || channels == 3) && p.depth == 1) return false;
  return static_cast<int64_t>(p.bytes_per_line) * 8 >= static_cast<int64_t>(p.pixels_per_line) * p.depth * channels;
}

}  // namespace

std::string SaneDeviceId(const qx::sane::DeviceInfo& info) { return "SANE\\" + info.saneName; }

PropertyTable SaneDeviceInfo(const qx::sane::DeviceInfo& info) {
  PropertyTable t;
  std::string description = info.vendor;
  if (!info.model.empty()) description += (description.empty() ? "" : " ") + info.model;
  if (!info.type.empty()) description += " (" + info.type + ")";
  t[WIA_DIP_DEV_ID] = ReadOnly(PropValue::Str(SaneDeviceId(info)));
  t[WIA_DIP_VEND_DESC] = ReadOnly(PropValue::Str(info.vendor));
  t[WIA_DIP_DEV_DESC] = ReadOnly(PropValue::Str(description.empty() ? info.name : description));
  t[WIA_DIP_DEV_TYPE] = ReadOnly(PropValue::Int(StiDeviceTypeScanner << 16));
  t[WIA_DIP_PORT_NAME] = ReadOnly(PropValue::Str(info.saneName));
  t[WIA_DIP_DEV_NAME] = ReadOnly(PropValue::Str(info.name));
  t[WIA_DIP_SERVER_NAME] = ReadOnly(PropValue::Str("local"));
  t[WIA_DIP_WIA_VERSION] = ReadOnly(PropValue::Str("1.0"));
  t[WIA_DIP_DRIVER_VERSION] = ReadOnly(PropValue::Str("SANE " + std::to_string(SANE_CURRENT_MAJOR)));
  return t;
}

HRESULT BuildSaneScanner(const qx::sane::DeviceInfo& info, PropertyTable& root, PropertyTable& item,
                         PropertyTable& defaults) {
  std::unique_ptr<qx::sane::Device> dev;
  if (const SANE_Status st = qx::sane::Device::Open(info, dev); st != SANE_STATUS_GOOD) return Failure(st);
  const ScanModel m = dev->Model();

  // Resolution: the device's own when it is a real one, else the legal
  // one nearest to 150 dpi (some backends read a fixed-point default as a
  // tiny number).
  double dpi = dev->Resolution();
  if (m.resolution && (!m.resolution->Allows(dpi) || dpi < 1)) dpi = m.resolution->Nearest(150);
  if (dpi < 1) dpi = 150;
  const Property res = ResolutionProp(m.resolution, static_cast<int32_t>(std::lround(dpi)));
  dpi = static_cast<double>(res.value.i);
  double maxDpi = dpi;
  if (res.legal == Legal::Range) maxDpi = res.ints[WIA_RANGE_MAX];
  if (res.legal == Legal::List) maxDpi = *std::max_element(res.ints.begin(), res.ints.end());

  // The scan area: the largest corner values are the bed; the current ones
  // the area the item starts with.
  double widthIn = 8.5, heightIn = 11.0, left = 0, top = 0, right = widthIn, bottom = heightIn;
  if (m.HasArea()) {
    const double k = InchesPer(m, dpi);
    widthIn = std::max(0.01, m.brX->max * k);
    heightIn = std::max(0.01, m.brY->max * k);
    double v[4] = {0, 0, m.brX->max, m.brY->max};
    const Option* corners[4] = {m.tlX, m.tlY, m.brX, m.brY};
    for (int i = 0; i < 4; ++i) dev->Get(*corners[i], v[i]);
    left = v[0] * k, top = v[1] * k, right = v[2] * k, bottom = v[3] * k;
  }
  const auto px = [](double inches, double at) { return static_cast<int32_t>(std::lround(inches * at)); };
  const int32_t wMax = std::max(1, px(widthIn, maxDpi)), hMax = std::max(1, px(heightIn, maxDpi));

  // Document handling from the sources the device offers.
  const bool feeder = !m.feederSource.empty() || !m.duplexSource.empty();
  const bool duplex = !m.duplexSource.empty();
  const bool flatbed = !m.source || !m.flatbedSource.empty();
  root[WIA_DPS_HORIZONTAL_BED_SIZE] = ReadOnly(PropValue::Int(px(widthIn, 1000)));
  root[WIA_DPS_VERTICAL_BED_SIZE] = ReadOnly(PropValue::Int(px(heightIn, 1000)));
  root[WIA_DPS_OPTICAL_XRES] = ReadOnly(PropValue::Int(static_cast<int32_t>(maxDpi)));
  root[WIA_DPS_OPTICAL_YRES] = ReadOnly(PropValue::Int(static_cast<int32_t>(maxDpi)));
  int32_t caps = flatbed ? FLAT : 0, status = flatbed ? FLAT_READY : 0, valid = flatbed ? FLATBED : 0;
  if (feeder) {
    root[WIA_DPS_HORIZONTAL_SHEET_FEED_SIZE] = ReadOnly(PropValue::Int(px(widthIn, 1000)));
    root[WIA_DPS_VERTICAL_SHEET_FEED_SIZE] = ReadOnly(PropValue::Int(px(heightIn, 1000)));
    caps |= FEED;
    status |= FEED_READY;
    valid |= FEEDER | FRONT_ONLY | AUTO_ADVANCE;
  }
  if (duplex) {
    caps |= DUP;
    status |= DUP_READY;
    valid |= DUPLEX | FRONT_FIRST;
  }
  root[WIA_DPS_DOCUMENT_HANDLING_CAPABILITIES] = ReadOnly(PropValue::Int(caps));
  root[WIA_DPS_DOCUMENT_HANDLING_STATUS] = ReadOnly(PropValue::Int(status));
  root[WIA_DPS_DOCUMENT_HANDLING_SELECT] = FlagProp(flatbed ? FLATBED : FEEDER, valid);
  root[WIA_DPS_PAGES] = feeder ? RangeProp(1, 0, 10000, 1) : RangeProp(1, 0, 1, 1);

  // Picture types: the WIA formats carry 8 bits per channel, so only the
  // kinds the device scans at 8 bits (and lineart at 1) are offered.
  const auto at8 = [&](PixelKind k) {
    const std::vector<int> d = m.DepthsOf(k);
    return std::find(d.begin(), d.end(), 8) != d.end();
  };
  const bool lineart = m.Offers(PixelKind::Lineart);
  bool grey = m.Offers(PixelKind::Grey) && at8(PixelKind::Grey);
  const bool colour = m.Offers(PixelKind::Colour) && at8(PixelKind::Colour);
  if (!lineart && !grey && !colour) grey = true;
  std::vector<int32_t> types, depths, bits, channels;
  if (lineart) types.push_back(WIA_DATA_THRESHOLD), depths.push_back(1), bits.push_back(1), channels.push_back(1);
  if (grey) types.push_back(WIA_DATA_GRAYSCALE), depths.push_back(8), bits.push_back(8), channels.push_back(1);
  if (colour) types.push_back(WIA_DATA_COLOR), depths.push_back(24), bits.push_back(8), channels.push_back(3);
  bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
  channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
  const int32_t type = types.back(), depth = depths.back();
  item[WIA_IPA_DATATYPE] = ListProp(type, types);
  item[WIA_IPA_DEPTH] = ListProp(depth, depths);
  item[WIA_IPA_BITS_PER_CHANNEL] = ListProp(depth == 1 ? 1 : 8, bits);
  item[WIA_IPA_CHANNELS_PER_PIXEL] = ListProp(depth == 24 ? 3 : 1, channels);
  item[WIA_IPA_FORMAT] = GuidListProp(WiaImgFmt_MEMORYBMP, {WiaImgFmt_MEMORYBMP, WiaImgFmt_BMP});
  item[WIA_IPA_PREFERRED_FORMAT] = ReadOnly(PropValue::Guid(WiaImgFmt_MEMORYBMP));
  item[WIA_IPA_TYMED] = feeder ? ListProp(TYMED_CALLBACK, {TYMED_CALLBACK, TYMED_FILE, TYMED_MULTIPAGE_CALLBACK})
                               : ListProp(TYMED_CALLBACK, {TYMED_CALLBACK, TYMED_FILE});
  item[WIA_IPS_CUR_INTENT] = FlagProp(WIA_INTENT_NONE, WIA_INTENT_IMAGE_TYPE_COLOR | WIA_INTENT_IMAGE_TYPE_GRAYSCALE |
                                                           WIA_INTENT_IMAGE_TYPE_TEXT | WIA_INTENT_MINIMIZE_SIZE |
                                                           WIA_INTENT_MAXIMIZE_QUALITY);
  item[WIA_IPS_XRES] = res;
  item[WIA_IPS_YRES] = res;
  const int32_t x = std::clamp(px(left, dpi), 0, wMax - 1), y = std::clamp(px(top, dpi), 0, hMax - 1);
  item[WIA_IPS_XPOS] = RangeProp(x, 0, wMax - 1, 1);
  item[WIA_IPS_YPOS] = RangeProp(y, 0, hMax - 1, 1);
  item[WIA_IPS_XEXTENT] = RangeProp(std::clamp(px(right, dpi) - x, 1, wMax), 1, wMax, 1);
  item[WIA_IPS_YEXTENT] = RangeProp(std::clamp(px(bottom, dpi) - y, 1, hMax), 1, hMax, 1);
  double v = 0;
  if (m.brightness && dev->Get(*m.brightness, v) == SANE_STATUS_GOOD)
    item[WIA_IPS_BRIGHTNESS] = RangeProp(FromDevice(*m.brightness, v, -1000, 1000), -1000, 1000, 1);
  if (m.contrast && dev->Get(*m.contrast, v) == SANE_STATUS_GOOD)
    item[WIA_IPS_CONTRAST] = RangeProp(FromDevice(*m.contrast, v, -1000, 1000), -1000, 1000, 1);
  if (m.threshold && dev->Get(*m.threshold, v) == SANE_STATUS_GOOD)
    item[WIA_IPS_THRESHOLD] = RangeProp(FromDevice(*m.threshold, v, 0, 255), 0, 255, 1);

  // The device's other options.
  for (const Option& o : dev->Options()) {
    Property p;
    if (!OptionProp(*dev, o, p)) continue;
    item[SaneOptionProperty(o.index)] = p;
    defaults[SaneOptionProperty(o.index)] = p;
  }
  return S_OK;
}

void KeepSanePictureConsistent(PropertyTable& item, bool dataTypeWritten, bool depthWritten, bool layoutWritten) {
  auto type = item.find(WIA_IPA_DATATYPE), depth = item.find(WIA_IPA_DEPTH);
  auto bits = item.find(WIA_IPA_BITS_PER_CHANNEL), channels = item.find(WIA_IPA_CHANNELS_PER_PIXEL);
  if (type == item.end() || depth == item.end() || bits == item.end() || channels == item.end()) return;
  const std::vector<int32_t>& legal = depth->second.ints;
  const auto isLegal = [&](int64_t d) { return std::find(legal.begin(), legal.end(), d) != legal.end(); };
  if (!depthWritten && dataTypeWritten) {
    const int64_t t = type->second.value.i;
    const int64_t d = t == WIA_DATA_COLOR ? 24 : t == WIA_DATA_GRAYSCALE ? 8 : 1;
    if (isLegal(d)) depth->second.value.i = d;
  } else if (!depthWritten && layoutWritten) {
    const int64_t d = bits->second.value.i * channels->second.value.i;
    if (!isLegal(d)) return;  // half-way between two layouts
    depth->second.value.i = d;
  }
  const int64_t d = depth->second.value.i;
  channels->second.value.i = d == 24 ? 3 : 1;
  bits->second.value.i = d == 1 ? 1 : 8;
  type->second.value.i = d == 24 ? WIA_DATA_COLOR : d == 8 ? WIA_DATA_GRAYSCALE : WIA_DATA_THRESHOLD;
}

HRESULT SendSaneBandedData(const SaneJob& job, const WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) {
  if (!info || !callback) return E_POINTER;
  if (info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO)) return E_INVALIDARG;
  const auto fmt = job.item.find(WIA_IPA_FORMAT);
  const GUID format = fmt != job.item.end() ? fmt->second.value.g : WiaImgFmt_MEMORYBMP;
  if (!(format == WiaImgFmt_MEMORYBMP) && !(format == WiaImgFmt_BMP)) return E_INVALIDARG;
  PixelKind kind;
  if (!KindOfDepth(IntProp(job.item, WIA_IPA_DEPTH, 24), kind)) return E_INVALIDARG;

  std::unique_ptr<qx::sane::Device> dev;
  if (const SANE_Status st = qx::sane::Device::Open(job.info, dev); st != SANE_STATUS_GOOD) return Failure(st);
  if (const SANE_Status st = ApplySettings(*dev, job, kind); st != SANE_STATUS_GOOD) return Failure(st);

  const int32_t select = IntProp(job.root, WIA_DPS_DOCUMENT_HANDLING_SELECT, FLATBED);
  const bool batch = (select & FEEDER) && IntProp(job.item, WIA_IPA_TYMED, TYMED_CALLBACK) == TYMED_MULTIPAGE_CALLBACK;
  // 0: every page the feeder holds.
  const int wanted = batch ? std::max(0, IntProp(job.root, WIA_DPS_PAGES, 0)) : 1;

  SANE_Parameters p{};
  if (const SANE_Status st = dev->Start(p); st != SANE_STATUS_GOOD) return Failure(st);

  PageFormat f;
  f.fileHeader = format == WiaImgFmt_BMP;
  f.dpi = dev->Resolution();
  if (f.dpi < 1) f.dpi = IntProp(job.item, WIA_IPS_XRES, 300);
  // Bands of whole rows; the header announces the longest, a page's first
  // band with the page's headers in front.
  const size_t bandSize = info->ulBufferSize ? std::max<size_t>(info->ulBufferSize, 1024) : kBand;
  const size_t stride = BitmapStride(std::max(1, p.pixels_per_line), BitsOf(p));
  f.rowsPerBand = std::max<size_t>(1, bandSize / stride);
  const size_t announced = kLongestFront + f.rowsPerBand * stride;

  Messenger m(callback, wanted);
  WIA_DATA_CALLBACK_HEADER header{};
  header.lSize = sizeof header;
  header.guidFormatID = format;
  header.lBufferSize = static_cast<int32_t>(std::min<size_t>(announced, INT32_MAX));
  header.lPageCount = wanted;
  if (HRESULT hr = m.Send(IT_MSG_DATA_HEADER, 0, 0, sizeof header, reinterpret_cast<uint8_t*>(&header)); hr != S_OK) {
    dev->Cancel();
    return hr;
  }
  for (int page = 0;; ++page) {
    if (!Sendable(p)) {
      dev->Cancel();
      return WIA_ERROR_GENERAL_ERROR;
    }
    // A later page as wide as the first one fits the announced bands.
    PageFormat pf = f;
    pf.rowsPerBand = std::max<size_t>(1, (announced - kLongestFront) / BitmapStride(p.pixels_per_line, BitsOf(p)));
    if (HRESULT hr = m.Send(IT_MSG_STATUS, m.Percent(0, 1), 0, 0, nullptr); hr != S_OK) {
      dev->Cancel();
      return hr;
    }
    const HRESULT sent = Streamable(p) ? StreamPage(*dev, p, pf, m) : SendWholePage(*dev, p, pf, m);
    if (sent != S_OK) return sent;
    if (!batch || (wanted > 0 && page + 1 >= wanted)) break;
    const SANE_Status st = dev->Start(p);
    if (st == SANE_STATUS_NO_DOCS) break;
    // The page before is complete: it is delivered before the fault.
    m.NextPage();
    if (HRESULT hr = m.Send(IT_MSG_NEW_PAGE, m.Percent(0, 1), 0, 0, nullptr); hr != S_OK || st != SANE_STATUS_GOOD) {
      dev->Cancel();
      return hr != S_OK ? hr : Failure(st);
    }
  }
  dev->Cancel();  // the end of the batch
  return m.Send(IT_MSG_TERMINATION, 100, 0, 0, nullptr);
}

}  // namespace qx::wiasvc
