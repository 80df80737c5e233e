#pragma once
// The plain-text file log: one line per open-append-close, only where its folder exists.
#include <string>

namespace diag {

inline constexpr char kLogFilePath[] = "c:\\ArdenPrinterDriverUSBLog\\log.txt";

// Appends "timestamp TAB module TAB ThreadID:n TAB message" and CR LF. Never creates the
// folder, never reports a failure, and never writes through a link: a log file or folder
// that is a reparse point, or a file with more than one name, is left alone.
void WriteLogLine(std::string message, std::string path);

// Local time as Thu_May_01_08_16_06_PM; empty when the time cannot be converted.
std::string FormatLogTimestamp();

// The executable's file name without folder and extension, in the thread's ANSI code page.
std::string GetLogModuleName();

}  // namespace diag
