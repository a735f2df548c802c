/*
 * Streams simulated scan pages to a WIA banded-data callback, either as bitmap rows or as JPEG
 * bytes. SendBandedData checks the request and asks the fault simulator whether to proceed. It
 * then sends a header announcing the longest band, and for each page a status message followed by
 * the page's bands, ending with a termination message. A Sender wraps the callback, holds the
 * announced length shared by both page senders, and records whatever result stops the transfer. A
 * Lie rule's name selects deliberate distortions of header or band lengths.
 */
#include "devices/wiasvc/transfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "devices/sim/faults.h"
#include "imaging/codecs.h"
#include "imaging/ioparams.h"

namespace qx::wiasvc {

namespace {

// The band size the driver chooses when the caller leaves it open.
constexpr size_t kDriverBand = 64 * 1024;
// Byte sizes of the BMP file header and of the 40-byte info header.
constexpr size_t kFileHeader = 14;
constexpr size_t kInfoHeader = 40;

// Little-endian writes: Put16(p, 0x1234) stores 0x34, then 0x12.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The info header stores pixels per metre; 300 dpi / 0.0254 = 11811.02, which rounds to 11811.
int32_t PelsPerMeter(double dpi) { return static_cast<int32_t>(std::lround(dpi / 0.0254)); }

// Everything the transfer reports through the callback, with the cancel
// and error answers turned into the transfer's result.
class Sender {
 public:
  // lie is the name of the active Lie rule, empty when there is none; Lie(what) needs an exact
  // match.
  Sender(IWiaDataCallback* cb, const std::string& lie) : cb_(cb), lie_(lie) {}
  bool Lie(const char* what) const { return lie_ == what; }
  // The longest band the header announces.
  size_t announced = 0;
  // False when the transfer must stop; result() says why.
  bool Send(int32_t msg, int32_t percent, int32_t offset, int32_t length, uint8_t* buffer) {
    const HRESULT hr = cb_->BandedDataCallback(msg, 0, percent, offset, length, 0, 0, buffer);
    if (hr == S_OK) return true;
    // S_FALSE (a cancel) and any other success code except S_OK become S_FALSE; failure codes are
    // kept as they are. The result stays S_OK until Send or Fail sets it.
    result_ = hr == S_FALSE ? S_FALSE : (FAILED(hr) ? hr : S_FALSE);
    return false;
  }
  HRESULT result() const { return result_; }
  void Fail(HRESULT hr) { result_ = hr; }

 private:
  IWiaDataCallback* cb_;
  std::string lie_;
  HRESULT result_ = S_OK;
};

// Asks the fault machinery before a band; false (with the result set) when
// a rule stops the transfer here.
bool BandAllowed(const std::string& device, Sender& s) {
  // Each band is its own call point for the fault rules. A Fail rule with code 0 reports
  // WIA_ERROR_GENERAL_ERROR, and every other action lets the band go.
  sim::FaultDecision d = sim::BeforeCall(device, "IWiaDataTransfer::Band");
  if (d.Is(sim::FaultAction::Fail)) {
    s.Fail(static_cast<HRESULT>(d.rule->code ? d.rule->code : WIA_ERROR_GENERAL_ERROR));
    return false;
  }
  return true;
}

// Percentage of the whole transfer after `done` of `total` bytes of page
// `page`.
int32_t Percent(int page, int pages, size_t done, size_t total) {
  // Pages count from 0, so page 1 of 2, half sent, gives (1 + 0.5) * 100 / 2 = 75. An empty total
  // counts as finished, and a page count below 1 is treated as 1.
  const double part = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  return static_cast<int32_t>((page + part) * 100.0 / std::max(1, pages));
}

// Sends one bitmap page band by band; rows are rendered into the band as it
// is filled, bottom row first.
bool SendBitmapPage(const BandedJob& job, int page, size_t bandSize, Sender& s) {
  // Offsetting the page number gives each page of a job its own request.
  sim::PageRequest req = job.page;
  req.pageNumber = job.page.pageNumber + page;
  sim::TestChart chart(req, sim::ColourOrder::Bgr);
  if (!chart.Valid()) {
    s.Fail(WIA_ERROR_GENERAL_ERROR);
    return false;
  }
  // DIB rows are padded to a multiple of 4 bytes: 10 row bytes give a stride of 12.
  const size_t stride = (chart.RowBytes() + 3) / 4 * 4;
  const bool bmpFile = job.format == WiaImgFmt_BMP;
  // The dib-height lie announces 10 more rows than are sent. Only BMP gets the 14-byte file
  // header; MEMORYBMP starts at the info header.
  const std::vector<uint8_t> front =
      BitmapHeaders(chart.Width(), chart.Height() + (s.Lie("dib-height") ? 10 : 0),
                    TQXBitmap::BitCountOf(job.page.format), job.page.dpiX, job.page.dpiY, bmpFile);
  const size_t height = static_cast<size_t>(chart.Height());
  const size_t total = front.size() + stride * height;
  // Each band holds at least one row, even when a row is longer than bandSize. With 65536 and a
  // stride of 3000, a band holds 21 rows.
  const size_t rowsPerBand = std::max<size_t>(1, bandSize / stride);
  // The buffer fits the first band with its headers, and at least announced + 1 bytes, so the
  // band-longer length still points into owned memory.
  std::vector<uint8_t> band(std::max(front.size() + rowsPerBand * stride, s.announced + 1));

  size_t row = 0;  // rows sent, counted from the bottom
  size_t done = 0;
  bool first = true;
  // The first pass always runs, so a zero-height page still sends its headers as one band.
  while (row < height || first) {
    if (!BandAllowed(job.device, s)) return false;
    size_t at = 0;
    if (first) {
      std::memcpy(band.data(), front.data(), front.size());
      at = front.size();
    }
    const size_t n = std::min(rowsPerBand, height - row);
    if (n > 0) {
      // Zeroing first leaves each row's padding bytes at 0.
      std::memset(band.data() + at, 0, n * stride);
      // File rows row .. row + n - 1 are image rows height - 1 - row down to
      // height - row - n: render upwards from the band's last row.
      const int y0 = static_cast<int>(height - row - n), y1 = static_cast<int>(height - row);
      // With height 100, row 0 and n 21, y0 is 79: image row 79 lands in the band's last slot and
      // row 99 in slot 0.
      chart.RenderRows(y0, y1, band.data() + at + (n - 1) * stride, -static_cast<ptrdiff_t>(stride));
    }
    int32_t length = static_cast<int32_t>(at + n * stride);
    // Length lies apply only to the first band; band-longer claims one byte more than the header
    // announced.
    if (first && s.Lie("band-longer")) length = static_cast<int32_t>(s.announced + 1);  // the buffer holds it
    if (first && s.Lie("negative-length")) length = -1;
    // done includes the headers, and the running total after this band is passed as the offset.
    done += at + n * stride;
    if (!s.Send(IT_MSG_DATA, Percent(page, job.pages, done, total), static_cast<int32_t>(done), length,
                band.data()))
      return false;
    row += n;
    first = false;
  }
  return true;
}

// Renders the whole page, encodes it as JPEG at quality 85 with the rounded dpi, then sends the
// encoded bytes in slices of bandSize.
bool SendJpegPage(const BandedJob& job, int page, size_t bandSize, Sender& s) {
  sim::PageRequest req = job.page;
  req.pageNumber = job.page.pageNumber + page;
  TQXBitmap bmp;
  TIOParams params;
  params.DpiX = static_cast<int>(std::lround(req.dpiX));
  params.DpiY = static_cast<int>(std::lround(req.dpiY));
  std::vector<uint8_t> bytes;
  if (!sim::RenderTestPage(req, bmp) || !qximg::EncodeJPEG(bmp, params, 85, bytes)) {
    s.Fail(WIA_ERROR_GENERAL_ERROR);
    return false;
  }
  // Only the encoded bytes are needed from here, so the bitmap is released.
  bmp = TQXBitmap();
  size_t total = bytes.size();
  // The truncate-jpeg lie sends only the first half of the stream.
  if (s.Lie("truncate-jpeg")) total /= 2;
  // resize only ever grows the buffer here, and the added bytes are zero; they are reached only by
  // the band-longer length.
  bytes.resize(std::max(bytes.size(), s.announced + 1));  // room for a band that claims more
  // A total of 0 sends no data band for the page.
  for (size_t done = 0; done < total;) {
    if (!BandAllowed(job.device, s)) return false;
    const size_t n = std::min(bandSize, total - done);
    int32_t length = static_cast<int32_t>(n);
    if (done == 0 && s.Lie("band-longer")) length = static_cast<int32_t>(s.announced + 1);
    if (done == 0 && s.Lie("negative-length")) length = -1;
    uint8_t* p = bytes.data() + done;
    done += n;
    if (!s.Send(IT_MSG_DATA, Percent(page, job.pages, done, total), static_cast<int32_t>(done), length, p))
      return false;
  }
  return true;
}

}  // namespace

// Builds the headers for 1-bit (2 palette entries), 8-bit (256 entries, a grey ramp) or other
// depths (no palette). With a file header at 8 bits, the pixel offset is 14 + 40 + 1024 = 1078. A
// negative height counts by its magnitude for the image size but is written as given.
std::vector<uint8_t> BitmapHeaders(int width, int height, int bits, double dpiX, double dpiY, bool fileHeader,
                                   bool oneIsBlack) {
  const size_t palette = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  const size_t info = kInfoHeader + palette * 4;
  const size_t front = (fileHeader ? kFileHeader : 0) + info;
  const size_t image = BitmapStride(width, bits) * static_cast<size_t>(height < 0 ? -int64_t{height} : height);
  std::vector<uint8_t> h(front, 0);
  uint8_t* p = h.data();
  if (fileHeader) {
    p[0] = 'B';
    p[1] = 'M';
    Put32(p + 2, static_cast<uint32_t>(front + image));
    Put32(p + 10, static_cast<uint32_t>(front));
    p += kFileHeader;
  }
  Put32(p, kInfoHeader);
  Put32(p + 4, static_cast<uint32_t>(width));
  Put32(p + 8, static_cast<uint32_t>(height));  // positive: bottom-up
  Put16(p + 12, 1);
  Put16(p + 14, static_cast<uint16_t>(bits));
  Put32(p + 20, static_cast<uint32_t>(image));
  Put32(p + 24, static_cast<uint32_t>(PelsPerMeter(dpiX)));
  Put32(p + 28, static_cast<uint32_t>(PelsPerMeter(dpiY)));
  Put32(p + 32, static_cast<uint32_t>(palette));
  for (size_t i = 0; i < palette; ++i) {
    // With oneIsBlack false, entry 0 is black and entry 1 is white; true swaps them. The fourth
    // byte of each entry stays 0.
    const bool white = bits == 1 ? (i != 0) != oneIsBlack : false;
    const uint8_t g = bits == 1 ? static_cast<uint8_t>(white ? 0xFF : 0) : static_cast<uint8_t>(i);
    p[kInfoHeader + 4 * i] = p[kInfoHeader + 4 * i + 1] = p[kInfoHeader + 4 * i + 2] = g;
  }
  return h;
}

// Checks the pointers and ulSize before reading the rest of info. A call-level Fail rule returns
// its code, or E_FAIL when the code is 0.
HRESULT SendBandedData(const BandedJob& job, const WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback) {
  if (!info || !callback) return E_POINTER;
  if (info->ulSize != sizeof(WIA_DATA_TRANSFER_INFO)) return E_INVALIDARG;
  sim::FaultDecision d = sim::BeforeCall(job.device, "IWiaDataTransfer::idtGetBandedData");
  if (d.Is(sim::FaultAction::Fail)) return static_cast<HRESULT>(d.rule->code ? d.rule->code : E_FAIL);
  Sender s(callback, d.Is(sim::FaultAction::Lie) ? d.rule->lie : std::string());

  const bool jpeg = job.format == WiaImgFmt_JPEG;
  if (!jpeg && !(job.format == WiaImgFmt_MEMORYBMP) && !(job.format == WiaImgFmt_BMP)) return E_INVALIDARG;
  // A caller's buffer size is used with a floor of 1024; a size of 0 picks kDriverBand.
  const size_t bandSize = info->ulBufferSize ? std::max<size_t>(info->ulBufferSize, 1024) : kDriverBand;
  // The longest band the transfer sends: a bitmap's first band carries its
  // headers in front of whole rows.
  size_t announced = bandSize;
  if (!jpeg) {
    const int bits = TQXBitmap::BitCountOf(job.page.format);
    // At width 1000 and 24 bits, (24000 + 31) / 32 * 4 = 3000. With a 64 KiB band, MEMORYBMP
    // announces 40 + 21 * 3000 = 63040.
    const size_t stride = ((static_cast<size_t>(job.page.width) * bits + 31) / 32) * 4;
    const size_t palette = bits == 1 ? 2 : bits == 8 ? 256 : 0;
    const size_t front = (job.format == WiaImgFmt_BMP ? kFileHeader : 0) + kInfoHeader + palette * 4;
    announced = front + std::max<size_t>(1, bandSize / std::max<size_t>(1, stride)) * stride;
  }
  sim::Journal({job.device, "IWiaDataTransfer::idtGetBandedData", 0,
                std::string(jpeg ? "JPEG" : job.format == WiaImgFmt_BMP ? "BMP" : "MEMORYBMP") + " " +
                    std::to_string(job.page.width) + "x" + std::to_string(job.page.height) + " " +
                    std::to_string(TQXBitmap::BitCountOf(job.page.format)) + "-bit, " +
                    std::to_string(job.pages) + " page(s)"});

  s.announced = announced;
  WIA_DATA_CALLBACK_HEADER header{};
  header.lSize = sizeof header;
  header.guidFormatID = job.format;
  // The announced size is clamped to the range of the 32-bit field.
  header.lBufferSize = static_cast<int32_t>(std::min<size_t>(announced, INT32_MAX));
  header.lPageCount = job.pages;
  int32_t headerLength = sizeof header;
  // The header-size lie both declares and sends a 20-byte header.
  if (s.Lie("header-size")) header.lSize = headerLength = 20;
  if (!s.Send(IT_MSG_DATA_HEADER, 0, 0, headerLength, reinterpret_cast<uint8_t*>(&header))) return s.result();

  for (int page = 0; page < job.pages; ++page) {
    // NEW_PAGE goes before every page except the first. Any callback answer other than S_OK ends
    // the transfer with the Sender's result.
    if (page > 0 && !s.Send(IT_MSG_NEW_PAGE, Percent(page, job.pages, 0, 1), 0, 0, nullptr)) return s.result();
    if (!s.Send(IT_MSG_STATUS, Percent(page, job.pages, 0, 1), 0, 0, nullptr)) return s.result();
    const bool sent = jpeg ? SendJpegPage(job, page, bandSize, s) : SendBitmapPage(job, page, bandSize, s);
    if (!sent) return s.result();
  }
  // The new-page-at-end lie adds a NEW_PAGE just before termination.
  if (s.Lie("new-page-at-end") && !s.Send(IT_MSG_NEW_PAGE, 100, 0, 0, nullptr)) return s.result();
  if (!s.Send(IT_MSG_TERMINATION, 100, 0, 0, nullptr)) return s.result();
  return S_OK;
}

}  // namespace qx::wiasvc
