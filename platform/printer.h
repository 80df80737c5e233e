#pragma once
// Printer queues opened through the spooler: OpenPrinterW, GetPrinterW, ClosePrinter.
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kErrorInvalidPrinterName = 1801;
inline constexpr std::uint32_t kPrinterAttributeEnableBidi = 0x800;

// The PRINTER_INFO_2 fields the system reads.
struct PrinterInfo2 {
  std::wstring printerName;
  std::wstring portName;
  std::wstring driverName;
  std::uint32_t attributes = 0;
};

// OpenPrinterW(name, &handle, no defaults). False with the last error set on failure.
bool OpenPrinter(const std::wstring& name, Handle& printer);
// GetPrinterW: `needed` receives the bytes the level's information takes; when bufferSize
// is smaller the call fails with ERROR_INSUFFICIENT_BUFFER and `info` is not touched.
bool GetPrinter(Handle printer, std::uint32_t level, PrinterInfo2* info, std::uint32_t bufferSize,
                std::uint32_t& needed);
bool ClosePrinter(Handle printer);

}  // namespace platform
