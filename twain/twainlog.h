// The TWAIN engine's debug log.
//
// While TQXTwainParams::LogFile() names a file, every engine routine appends
// lines "<short date> <long time> : <message>" to it. Writing is serialised by
// the log's own lock, so sessions on several threads may log at once; a line
// that cannot be written is dropped without disturbing the caller.
#pragma once
#include <string>

// Appends one line made of the current date and time and `text`.
void QXTW_WriteLog(const std::string& text);

// printf-style variant: formats the message, then writes it as one line.
// Nothing is formatted while no log file is set.
void QXTW_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// True while a log file is set (lets callers skip costly formatting).
bool QXTW_LogEnabled();
