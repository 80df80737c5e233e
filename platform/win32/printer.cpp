/*
 * Opens a printer, copies its details into portable strings and closes it. GetPrinter is made for
 * two calls: one with a null info to learn the size, then one with bufferSize set to it.
 */
#include "platform/win32/windows_clean.h"

#include <winspool.h>

#include <vector>

#include "platform/printer.h"
#include "platform/win32/undef_sdk_names.h"

namespace platform {

static_assert(kErrorInvalidPrinterName == ERROR_INVALID_PRINTER_NAME);
static_assert(kPrinterAttributeEnableBidi == PRINTER_ATTRIBUTE_ENABLE_BIDI);

bool OpenPrinter(const std::wstring& name, Handle& printer) {
  HANDLE h = nullptr;
  if (!::OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h, nullptr)) return false;
  printer = h;
  return true;
}

bool GetPrinter(Handle printer, std::uint32_t level, PrinterInfo2* info, std::uint32_t bufferSize,
                std::uint32_t& needed) {
  // A null info gives an empty buffer, so the system fails the call and reports the required size
  // in needed.
  std::vector<BYTE> buffer(info ? bufferSize : 0);
  DWORD bytes = 0;
  const BOOL ok = ::GetPrinterW(printer, level, buffer.empty() ? nullptr : buffer.data(),
                                static_cast<DWORD>(buffer.size()), &bytes);
  needed = bytes;
  if (!ok) return false;
  // The record's string pointers lead into buffer, so the texts are copied before it goes away. At
  // other levels the call can succeed with info untouched.
  if (info && level == 2 && buffer.size() >= sizeof(PRINTER_INFO_2W)) {
    const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    info->printerName = p->pPrinterName ? p->pPrinterName : L"";
    info->portName = p->pPortName ? p->pPortName : L"";
    info->driverName = p->pDriverName ? p->pDriverName : L"";
    info->attributes = p->Attributes;
  }
  return true;
}

bool ClosePrinter(Handle printer) { return ::ClosePrinter(printer) != FALSE; }

}  // namespace platform
