// A test DSM that behaves like the usual DSM of a Linux system: it speaks
// TWAIN 2 only, its memory functions hand out plain pointers (the handle is
// the memory), it delivers its one source's messages only through the
// callback the application registered, announcing MSG_XFERREADY from a
// thread of its own while MSG_ENABLEDS runs, and its native transfers carry
// a TIFF. It refuses DAT_EVENT and any call made from inside the callback or
// during MSG_ENABLEDS. The tests configure and read it through the two C
// entry points below, found in the same loaded library.
#pragma once
#include <cstdint>

struct QxLinuxDsmConfig {
  bool answerDsm2 = true;       // false: answers as an older DSM would not, but keeps plain pointers
  bool bigEndianTiff = false;   // byte order of the native TIFF
  bool nativeDib = false;       // a device-independent bitmap instead of a TIFF
  int images = 1;               // images of each enabled period
  int width = 64;
  int height = 48;
};

struct QxLinuxDsmRecord {
  int liveHandles = 0;          // made by the memory functions and not freed
  int eventCalls = 0;           // DAT_EVENT requests (refused)
  int nestedCalls = 0;          // calls refused as nested
  int callbacksDelivered = 0;
  bool callbackFromOtherThread = false;
  bool callbackDuringEnable = false;
  int32_t xferMechSet = -1;     // last ICAP_XFERMECH value received with MSG_SET
  int memoryBlocks = 0;         // DAT_IMAGEMEMXFER answers
};

extern "C" {
// Also frees every block the memory functions made and nobody freed.
using QxLinuxDsmConfigureProc = void (*)(const QxLinuxDsmConfig*);
using QxLinuxDsmRecordProc = void (*)(QxLinuxDsmRecord*);
void qxlinuxdsm_configure(const QxLinuxDsmConfig* config);
void qxlinuxdsm_record(QxLinuxDsmRecord* out);
}

// The pixel of the test pattern at (x, y), as R, G, B.
inline void QxLinuxDsmPixel(int x, int y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(x * 4);
  rgb[1] = static_cast<uint8_t>(y * 5);
  rgb[2] = static_cast<uint8_t>((x + y) & 0xFF);
}
