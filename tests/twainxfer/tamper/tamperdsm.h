// A DSM that stands between the engine and our real DSM and makes its
// sources lie in chosen ways: image information, memory blocks, native
// bitmaps and transfer files that do not hold what they claim. It is loaded
// from disk like any DSM (the tests point the system directory at its
// folder); the tests script it through the two C entry points below, found
// with qx::GetProcAddress in the same loaded library.
#pragma once
#include <cstdint>
#include <vector>

struct QxTamperScript {
  // Any triplet: a std::runtime_error leaves DSM_Entry once on this triplet
  // instead of an answer, as from a DSM that breaks its C boundary.
  bool escapeOnce = false;
  uint32_t escapeDg = 0;
  uint16_t escapeDat = 0;
  uint16_t escapeMsg = 0;

  // DAT_IMAGEINFO answers.
  bool setWidth = false;
  int32_t width = 0;
  bool setLength = false;
  int32_t length = 0;
  bool setPixelType = false;
  int16_t pixelType = 0;
  bool setPlanar = false;

  // DAT_IMAGEMEMXFER answers.
  uint32_t addRows = 0;           // claimed beyond the rows written
  uint32_t addBytesPerRow = 0;    // claimed row stride beyond the real one
  bool setBytesWritten = false;   // BytesWritten replaced by this value
  uint32_t bytesWritten = 0;
  bool redirectMemory = false;    // the answer names memory of the DSM instead
  bool neverDone = false;         // the last block says TWRC_SUCCESS, and blocks keep coming
  bool setBlockCompression = false;  // each block names this compression
  uint16_t blockCompression = 0;
  uint32_t extraRows = 1;         // rows claimed by each block that keeps coming
  uint32_t extraBytesWritten = 0; // bytes it says it wrote (at most the buffer)

  // DAT_IMAGENATIVEXFER: the bitmap handed over is cut to this many bytes.
  int64_t dibBytes = -1;

  // DAT_IMAGEFILEXFER: the transfer file is replaced by these bytes (none:
  // the file is deleted).
  bool replaceFile = false;
  std::vector<uint8_t> fileBytes;
};

struct QxTamperRecord {
  int memRequests = 0;       // DAT_IMAGEMEMXFER requests seen
  int extraBlocks = 0;       // blocks sent after the real image was complete
  uint32_t lastMemFlags = 0; // Memory.Flags of the last request
  uint32_t lastMemLength = 0;
  bool lastMemWasHandle = false;  // TheMem was a live global memory handle
};

extern "C" {
using QxTamperSetProc = void (*)(const QxTamperScript*);  // null: no tampering
using QxTamperRecordProc = void (*)(QxTamperRecord*);
void qxtamper_set(const QxTamperScript* script);
void qxtamper_record(QxTamperRecord* out);
}
