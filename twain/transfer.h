// Image transfers of the TWAIN engine: what runs when an enabled source
// posts MSG_XFERREADY.
//
// QXTW_XferReady (single-image mode) transfers one image into the caller's
// bitmap (g.fBitmap) and describes it in g.IOParams, then ends every pending
// transfer and stops the modal loop. QXTW_XferReadyMulti (multi-image mode
// and every modeless session) transfers image after image while the source
// has more, hands each to g.MultiCallBack in a fresh bitmap, and describes it
// in the parameters object the callback designates.
//
// Each image travels natively (a DIB in global memory), through memory
// blocks copied by CopyBuffer, or through a temporary file read back by
// content and deleted; the session's TransferMode chooses, and an image that
// memory blocks cannot carry (compressed, planar, palette, CMYK...) lowers
// it to native for the rest of the session.
//
// A source that holds to the mechanism negotiated with ICAP_XFERMECH refuses
// the others (TWCC_SEQERROR or TWCC_BADPROTOCOL). A refused native transfer
// goes on by memory blocks when those were negotiated (the image fails only
// when they cannot carry it), and a refused file transfer goes on natively.
//
// Whatever a source sends, the routines never read outside the memory they
// own, never deliver an image that did not arrive completely, and leave the
// session in a state from which it can be disabled and closed (5 or lower).
#pragma once
#include <cstdint>
#include <string>

#include "twain/session.h"

// Both routines are called by QXTW_MessageHook with g.nState = 6; they report
// through the record (nState, transferdone, fAborting, breakmodalloop).
void QXTW_XferReady(tgrec& g);
void QXTW_XferReadyMulti(tgrec& g);

// Installs the two routines in the message hook's slots. Done when the
// library loads and again by the entry points before each session (a slot
// emptied in between is filled again).
void QXTW_InstallTransferRoutines();

// Bounds that keep a misbehaving source from holding a transfer forever or
// from making the engine keep unbounded data.
struct TQXTWTransferLimits {
  // Blocks of an image of unknown length are kept until the source knows
  // the length: at most this many bytes...
  uint64_t MaxDelayedBytes = uint64_t{1} << 30;
  // ...and at most this many requests of DAT_IMAGEMEMXFER per image, of any
  // answer, whether or not the length is known.
  uint32_t MaxBlocks = 1000000;
  // Requests still answered with a block after the announced image has
  // fully arrived, while waiting for TWRC_XFERDONE.
  uint32_t MaxBlocksAfterComplete = 16;
  // Largest transfer buffer the engine allocates; a larger request (the
  // configured size or the source's preferred size) counts as a failed
  // allocation.
  uint32_t MaxTransferBuffer = uint32_t{1} << 30;
};
TQXTWTransferLimits QXTW_TransferLimits();
void QXTW_SetTransferLimits(const TQXTWTransferLimits& limits);

// Reads the image a native transfer handed over: a TIFF (either byte order)
// by its signature, otherwise a DIB. `size` may be kUnknownHandleSize (a
// handle of a DSM's allocator): the extent is then taken from the image's
// own headers. False when nothing readable is there.
bool QXTW_ReadNativeImage(const void* data, size_t size, TQXBitmap& out, bool nativePixelFormat);

// The temporary file of a file transfer: created fresh and exclusively, with
// the extension ".bmp", in DefTempPath (or the system's temporary folder).
// Empty when it cannot be created or its name is longer than the 254
// characters the protocol carries; the file transfer then fails.
std::string QXTW_TransferFileName();
