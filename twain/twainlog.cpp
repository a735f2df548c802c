/*
 * Formats printf-style messages and hands each finished line to TQXTwainParams::WriteLog, catching
 * any exception it raises so that writing to the debug log never fails the routine that called it.
 */
#include "twain/twainlog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "twain/twainparams.h"

bool QXTW_LogEnabled() { return !TQXTwainParams::LogFile().empty(); }

void QXTW_WriteLog(const std::string& text) {
  try {
    TQXTwainParams::WriteLog(text);
  } catch (...) {
    // The debug log never breaks the routine that writes it.
  }
}

void QXTW_Log(const char* format, ...) {
  if (!QXTW_LogEnabled()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args, so the second pass for an overlong message must read this
  // copy.
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string line;
  if (n < 0) {
    line = format;
  } else if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    // A 300-character message gives n = 300, so this buffer has 301 bytes: the text plus its
    // terminator.
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    line.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(copy);
  QXTW_WriteLog(line);
}
