// A TWAIN data source library for the tests of the DSM's third-party
// sources: an RGB image of a known pattern by memory transfer, messages
// sent back through the DSM's DSM_Entry, and switches for its faults. The
// tests load the same file to set the switches and read the record.
#pragma once
#include <cstdint>

#define QX_TESTDS_PRODUCT "QX Test Library Source"
#define QX_TESTDS_FILE "qxtest.ds"

extern "C" {

struct QxTestDsConfig {
  int width = 8;
  int height = 6;
  bool throwOnEnable = false;      // MSG_ENABLEDS raises a C++ exception
  bool refuseEntryPoints = false;  // DAT_ENTRYPOINT / MSG_SET fails
  bool requestCloseOnClose = false;  // MSG_CLOSEDS sends MSG_CLOSEDSREQ to the DSM
};

struct QxTestDsRecord {
  int32_t opens = 0;
  int32_t closes = 0;
  bool entryPointsSet = false;  // with every function filled in
  int32_t xferReadySent = 0;
  int32_t xferReadyAccepted = 0;  // DSM_Entry answered TWRC_SUCCESS
  int32_t closeRequestsSent = 0;   // by requestCloseOnClose
};

using QxTestDsConfigureProc = void (*)(const QxTestDsConfig*);  // null: defaults, record cleared
using QxTestDsRecordProc = void (*)(QxTestDsRecord*);
// Sends `msg` to the application through the DSM, from the caller's thread
// and outside any call of the DSM; returns the DSM's answer.
using QxTestDsPostProc = uint16_t (*)(uint16_t msg);
}

// The pattern of the image: red and green follow the position.
inline void QxTestDsPixel(int x, int y, uint8_t rgb[3]) {
  rgb[0] = static_cast<uint8_t>(x * 30);
  rgb[1] = static_cast<uint8_t>(y * 40);
  rgb[2] = 200;
}
