#pragma once
// EnumPrintersW at level 2.
#include <cstdint>
#include <vector>

#include "platform/printer.h"

namespace platform {

inline constexpr std::uint32_t kPrinterEnumLocal = 0x2;
inline constexpr std::uint32_t kPrinterEnumConnections = 0x4;
inline constexpr std::uint32_t kPrinterEnumNetwork = 0x40;

// EnumPrintersW(flags, null name, level 2, buffer of bufferSize bytes). needed receives the
// byte size the records take, as the spooler counts it; returned the number of records. With
// bufferSize below needed the call fails with ERROR_INSUFFICIENT_BUFFER and fills nothing.
// A null string of a record comes back empty. A buffer that cannot be allocated throws
// std::bad_alloc.
bool EnumPrinters2(std::uint32_t flags, std::uint32_t bufferSize, std::vector<PrinterInfo2>& printers,
                   std::uint32_t& needed, std::uint32_t& returned);

}  // namespace platform
