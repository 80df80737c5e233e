/*
 * Lists printers as portable copies of their level 2 records. The caller controls the memory: a
 * call with bufferSize 0 reports the size in needed, and a second call with that size fills the
 * list.
 */
#include "platform/win32/windows_clean.h"

#include <winspool.h>

#include <vector>

#include "platform/printer_enum.h"
#include "platform/win32/undef_sdk_names.h"

namespace platform {

static_assert(kPrinterEnumLocal == PRINTER_ENUM_LOCAL);
static_assert(kPrinterEnumConnections == PRINTER_ENUM_CONNECTIONS);
static_assert(kPrinterEnumNetwork == PRINTER_ENUM_NETWORK);

bool EnumPrinters2(std::uint32_t flags, std::uint32_t bufferSize, std::vector<PrinterInfo2>& printers,
                   std::uint32_t& needed, std::uint32_t& returned) {
  printers.clear();
  std::vector<BYTE> buffer(bufferSize);  // zero-filled
  DWORD bytes = 0, count = 0;
  const BOOL ok = ::EnumPrintersW(flags, nullptr, 2, buffer.empty() ? nullptr : buffer.data(),
                                  static_cast<DWORD>(buffer.size()), &bytes, &count);
  needed = bytes;
  // On failure this is 0 and the list stays empty, while needed still tells the size to retry
  // with.
  returned = ok ? count : 0;
  if (!ok) return false;
  // The records stand at the front of buffer and their strings further on in the same block, so
  // both are copied while it lives.
  const auto* records = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    const auto& p = records[i];
    printers.push_back({p.pPrinterName ? p.pPrinterName : L"", p.pPortName ? p.pPortName : L"",
                        p.pDriverName ? p.pDriverName : L"", p.Attributes});
  }
  return true;
}

}  // namespace platform
