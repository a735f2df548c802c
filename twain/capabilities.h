// Capability negotiation: reading capability containers into value lists and
// single values, writing them back, the frame of the image layout, and
// QXTW_SetCapabilities, which sends the requested settings in their fixed
// order before a source is enabled and settles the transfer mode.
//
// Every request goes through QXTW_DS of an open session (state 4). A
// container sent to a source lives in a moveable, zero-filled global block
// that the writer frees after the request; a container a source returns
// belongs to the reader, which frees it before returning. The readers check
// a returned container against its block size and never read beyond it.
#pragma once
#include <cstdint>
#include <string>

#include "imaging/valuelists.h"
#include "protocol/twain.h"
#include "twain/session.h"
#include "twain/twainparams.h"

// Fixed-point conversions. DoubleToFIX32 rounds half away from zero to the
// nearest 1/65536 and keeps the low 32 bits (values of 32768 or more wrap);
// a value beyond the 64-bit range (or NaN) gives 0.
TW_FIX32 DoubleToFIX32(double x);
double FIX32ToDouble(TW_FIX32 f);

// MSG_GET of one capability; the caller owns cap.hContainer afterwards.
bool GetCapability(tgrec& g, TW_UINT16 code, TW_CAPABILITY& cap);

// List readers: enumeration, one-value, array and range containers. A failed
// request leaves the list alone; a successful one clears it first.
bool GetFix32asDouble(tgrec& g, TQXDoubleList& list, TW_UINT16 code);
bool GetUINT16asInteger(tgrec& g, TQXIntegerList& list, TW_UINT16 code);

// One-value readers: only a TWON_ONEVALUE answer counts.
bool GetOneFIX32asDouble(tgrec& g, double& value, TW_UINT16 code);
bool GetOneBoolCapability(tgrec& g, bool& value, TW_UINT16 code);
bool GetOneUINT16Capability(tgrec& g, int32_t& value, TW_UINT16 code);
bool GetOneINT16Capability(tgrec& g, int32_t& value, TW_UINT16 code);
bool GetOneINT32Capability(tgrec& g, int32_t& value, TW_UINT16 code);
// The zero-terminated text after the container's item type, any container.
bool GetStringCapability(tgrec& g, std::string& value, TW_UINT16 code);

// One-value writers. Each first asks for the capability and sends nothing
// when the source does not know it.
bool SetOnBoolCapability(tgrec& g, bool value, TW_UINT16 code);
bool SetOneUINT16Capability(tgrec& g, uint16_t value, TW_UINT16 code);
bool SetOneINT16Capability(tgrec& g, int16_t value, TW_UINT16 code);
bool SetOneINT32Capability(tgrec& g, int32_t value, TW_UINT16 code);
bool SetOneDoubleAsFIX32Capability(tgrec& g, TW_UINT16 code, double value);

// List writers: send the parts of the list named in its Changed set (items
// as an enumeration, the current value as a one-value, and for FIX32 lists
// the range), in that order. The result is that of the last request sent.
bool SetIntegerAsUINT16Capability(tgrec& g, const TQXIntegerList& list, TW_UINT16 code);
bool SetDoubleAsFIX32Capability(tgrec& g, const TQXDoubleList& list, TW_UINT16 code);

// The frame of DAT_IMAGELAYOUT, in inches.
bool GetAcquireFrame(tgrec& g, TQXDRect& frame);
void SetAcquireFrame(tgrec& g, double Left, double Top, double Right, double Bottom);

// Sends the settings of g.TWParams in their fixed order and settles
// g.TransferMode and g.BWToInvert. Always true.
bool QXTW_SetCapabilities(tgrec& g);
