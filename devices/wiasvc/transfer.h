// The banded data transfer of the WIA service's virtual devices.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/sim/pagesynth.h"
#include "protocol/wia.h"

namespace qx::wiasvc {

// What one idtGetBandedData call sends: `pages` pages of the test chart,
// numbered from page.pageNumber, in `format` (WiaImgFmt_MEMORYBMP,
// WiaImgFmt_BMP or WiaImgFmt_JPEG). page.format is qx1g, qx8g or qx24RGB.
struct BandedJob {
  std::string device;  // the device's name, for the fault rules and the journal
  GUID format{};
  sim::PageRequest page;
  int pages = 1;
};

// Runs the transfer: IT_MSG_DATA_HEADER, then per page IT_MSG_STATUS and
// IT_MSG_DATA bands (IT_MSG_NEW_PAGE before every page after the first),
// then IT_MSG_TERMINATION. A memory bitmap or BMP page is rendered band by
// band, bottom row first, so no more than a band of it exists at a time; a
// JPEG page is encoded whole. S_OK when every page went out, S_FALSE when
// the callback answered S_FALSE (cancelled), the callback's or the device's
// error otherwise.
//
// Fault points: "IWiaDataTransfer::idtGetBandedData" before anything is
// sent, "IWiaDataTransfer::Band" before every band (a Fail rule there stops
// the transfer in the middle with its code). The lies the transfer tells on
// request (a Lie rule on "IWiaDataTransfer::idtGetBandedData"):
//   "band-longer"      the first band is longer than the header announced
//   "negative-length"  a band reports a negative length
//   "header-size"      the data header is shorter than the structure
//   "dib-height"       the bitmap header claims more rows than are sent
//   "truncate-jpeg"    only the first half of each JPEG page is sent
//   "new-page-at-end"  an IT_MSG_NEW_PAGE follows the last page as well
// The headers in front of the rows of a bitmap page: the BMP file header
// (with `fileHeader`), the information header and the colour table (grey
// for 8 bits; for 1 bit, black at index 0, or at index 1 with
// `oneIsBlack`). A negative `height` announces rows top-down.
std::vector<uint8_t> BitmapHeaders(int width, int height, int bits, double dpiX, double dpiY, bool fileHeader,
                                   bool oneIsBlack = false);
// Bytes of one bitmap row, padded to four.
inline size_t BitmapStride(int width, int bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }

HRESULT SendBandedData(const BandedJob& job, const WIA_DATA_TRANSFER_INFO* info, IWiaDataCallback* callback);

}  // namespace qx::wiasvc
