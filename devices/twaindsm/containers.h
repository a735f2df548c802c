// Capability containers in global memory: building the ones a source
// answers with, and reading the ones an application sends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/globalmem.h"
#include "protocol/twain.h"

namespace qx::twaindsm {

// Values travel as doubles whatever the item type (codes, counts, booleans
// and FIX32 values all fit exactly).
double ReadItem(const uint8_t* src, TW_UINT16 itemType);
void WriteItem(uint8_t* dst, TW_UINT16 itemType, double value);
// A value as the item type stores it (FIX32 rounding, integer truncation).
double Quantize(TW_UINT16 itemType, double value);
bool IsNumericType(TW_UINT16 itemType);
bool IsStringType(TW_UINT16 itemType);

// Builders; each returns a moveable, zero-filled block the caller owns, or
// null when memory runs out.
qx::HGLOBAL MakeOneValue(TW_UINT16 itemType, double value);
qx::HGLOBAL MakeOneValueString(TW_UINT16 itemType, const std::string& text);
qx::HGLOBAL MakeEnumeration(TW_UINT16 itemType, const std::vector<double>& items,
                            TW_UINT32 currentIndex, TW_UINT32 defaultIndex);
qx::HGLOBAL MakeArray(TW_UINT16 itemType, const std::vector<double>& items);
qx::HGLOBAL MakeRange(TW_UINT16 itemType, double minValue, double maxValue, double stepSize,
                      double defaultValue, double currentValue);

// What an application sent.
struct ParsedContainer {
  TW_UINT16 conType = 0;
  TW_UINT16 itemType = 0;
  std::vector<double> items;  // one-value: one item; enumeration, array: all
  TW_UINT32 currentIndex = 0;
  TW_UINT32 defaultIndex = 0;
  double minValue = 0, maxValue = 0, stepSize = 0, defaultValue = 0, currentValue = 0;
  std::string text;  // one-value string
};

// Reads a container. Every size is checked against the block's size; an
// invalid handle, an unknown container or item type, or a block too small
// for what it claims gives false.
bool ParseContainer(TW_UINT16 conType, qx::HGLOBAL handle, ParsedContainer& out);

}  // namespace qx::twaindsm
