#pragma once
// Asks one printer queue for its printer-information document over the spooler's Bidi
// channel and fills a PrinterInfo from it:
//
//   PrinterInfo info;
//   const std::int32_t hr = BidiGetPrinterInfo(queueName, kPrinterStatusSchema, info);
//   if (hr == 0 /* S_OK */ && info.PortType == 1) ...
//
// S_OK also when the queue is not worth asking (null or file port, Bidi off): the record is
// then untouched. Otherwise the HRESULT of the failing step, or UnbindDevice's.
#include <cstdint>
#include <string>

#include "common/PrinterInfo.h"

inline constexpr wchar_t kPrinterStatusSchema[] = L"\\Printer.PrinterStatus:Read";

std::int32_t BidiGetPrinterInfo(const std::wstring& printerName, const std::wstring& schema, PrinterInfo& record);
// False for a queue printing to a null device or a document file, or with Bidi off; true
// when the queue's information cannot be read (the Bidi steps then report the problem).
bool IsBidiPrinter(const std::wstring& printerName);
