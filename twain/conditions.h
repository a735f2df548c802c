// Texts of the TWAIN condition codes, as the engine reports them in
// TQXTwainParams::LastErrorStr and in its log.
#pragma once
#include <cstdint>
#include <string>

// The text of condition code `code`; codes without a text of their own give
// "Unknown Condition " followed by the number.
std::string QXTW_ConditionText(uint16_t code);
