#include "devices/sane/status.h"

namespace qx::sane {
namespace {

constexpr StatusMeaning kTable[] = {
    {SANE_STATUS_GOOD, TWRC_SUCCESS, TWCC_SUCCESS, qx::S_OK, "Success"},
    {SANE_STATUS_UNSUPPORTED, TWRC_FAILURE, TWCC_BADPROTOCOL, WIA_ERROR_INVALID_COMMAND, "Operation not supported"},
    // The user cancelled at the device: the image is cancelled, not failed.
    {SANE_STATUS_CANCELLED, TWRC_CANCEL, TWCC_SUCCESS, qx::S_FALSE, "Operation was cancelled"},
    // TWAIN's way of saying that another application holds the device.
    {SANE_STATUS_DEVICE_BUSY, TWRC_FAILURE, TWCC_MAXCONNECTIONS, WIA_ERROR_BUSY, "Device busy"},
    {SANE_STATUS_INVAL, TWRC_FAILURE, TWCC_BADVALUE, qx::E_INVALIDARG, "Invalid argument"},
    // The end of the data: the image is complete with what was read.
    {SANE_STATUS_EOF, TWRC_XFERDONE, TWCC_SUCCESS, qx::S_OK, "End of file reached"},
    {SANE_STATUS_JAMMED, TWRC_FAILURE, TWCC_PAPERJAM, WIA_ERROR_PAPER_JAM, "Document feeder jammed"},
    {SANE_STATUS_NO_DOCS, TWRC_FAILURE, TWCC_NOMEDIA, WIA_ERROR_PAPER_EMPTY, "Document feeder out of documents"},
    {SANE_STATUS_COVER_OPEN, TWRC_FAILURE, TWCC_INTERLOCK, WIA_ERROR_COVER_OPEN, "Scanner cover is open"},
    {SANE_STATUS_IO_ERROR, TWRC_FAILURE, TWCC_CHECKDEVICEONLINE, WIA_ERROR_DEVICE_COMMUNICATION,
     "Error during device I/O"},
    {SANE_STATUS_NO_MEM, TWRC_FAILURE, TWCC_LOWMEMORY, qx::E_OUTOFMEMORY, "Out of memory"},
    {SANE_STATUS_ACCESS_DENIED, TWRC_FAILURE, TWCC_DENIED, qx::E_ACCESSDENIED, "Access to resource has been denied"},
};

}  // namespace

const StatusMeaning& Meaning(SANE_Status status) {
  for (const StatusMeaning& m : kTable)
    if (m.status == status) return m;
  return kTable[SANE_STATUS_IO_ERROR];
}

}  // namespace qx::sane
