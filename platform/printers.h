#pragma once
// The print spooler's printer enumeration and OpenPrinterW/ClosePrinter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform {

inline constexpr std::uint32_t kPrinterEnumLocal = 0x2;
inline constexpr std::uint32_t kPrinterEnumConnections = 0x4;
inline constexpr std::uint32_t kPrinterEnumNetwork = 0x40;
inline constexpr std::uint32_t kErrorInvalidPrinterName = 1801;

// The PRINTER_INFO_2 fields the system reads; a null string of the record is absent here.
struct PrinterInfo2 {
  std::optional<std::wstring> printerName;
  std::optional<std::wstring> portName;
  std::optional<std::wstring> driverName;
  std::uint32_t attributes = 0;
};

// EnumPrintersW(flags, null name, level 2, buffer of bufferSize bytes). needed receives the
// byte size the records take, as Windows counts it; returned the number of records. With
// bufferSize below needed the call fails with ERROR_INSUFFICIENT_BUFFER and fills nothing.
bool EnumPrinters2(std::uint32_t flags, std::uint32_t bufferSize, std::vector<PrinterInfo2>& printers,
                   std::uint32_t& needed, std::uint32_t& returned);

// OpenPrinterW(name, &handle, no defaults). Sets the last error on failure.
bool OpenPrinter(const std::wstring& name, Handle& printer);
bool ClosePrinter(Handle printer);

}  // namespace platform
