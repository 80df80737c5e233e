#include "common/IBidiGetPrinterInfo.h"

#include <cwctype>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "common/ErrorConvention.h"
#include "platform/bidi.h"
#include "platform/last_error.h"
#include "platform/printer.h"
#include "platform/text.h"

namespace {

constexpr char kModule[] = "common\\IBidiGetPrinterInfo";

#define RAISE_IF_FAILED(expr)                                          \
  do {                                                                 \
    const std::int32_t hr_ = (expr);                                   \
    if (platform::Failed(hr_)) RaiseHResult(hr_, kModule, __LINE__);   \
  } while (0)

std::wstring ToLower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
  return text;
}

// The Bidi steps proper: bind, ask, hand the answer to the record, unbind.
std::int32_t QueryPrinterInfo(const std::wstring& printerName, const std::wstring& schema, PrinterInfo& record) {
  std::unique_ptr<platform::BidiSpl> spl;
  RAISE_IF_FAILED(platform::CreateBidiSpl(spl));
  RAISE_IF_FAILED(spl->BindDevice(printerName, platform::kBidiAccessUser));

  std::unique_ptr<platform::BidiRequest> request;
  RAISE_IF_FAILED(platform::CreateBidiRequest(request));
  RAISE_IF_FAILED(request->SetSchema(schema));
  RAISE_IF_FAILED(spl->SendRecv(platform::kBidiActionGet, *request));
  TRACE_EVENT(Bidi, 12);
  std::int32_t requestResult = 0;
  RAISE_IF_FAILED(request->GetResult(requestResult));

  std::wstring outputSchema;
  std::uint32_t type = 0;
  std::optional<std::vector<std::uint8_t>> data;
  RAISE_IF_FAILED(request->GetOutputData(0, outputSchema, type, data));
  if (data && !data->empty()) {
    if (data->size() > 0x7FFFFFFFu) RaiseHResult(platform::kEInvalidArg, kModule, __LINE__);
    // UTF-16 text; an odd last byte belongs to no character.
    record.FromXml(platform::FromUtf16LeBytes(*data));
  }

  const std::int32_t hr = spl->UnbindDevice();
  RAISE_IF_FAILED(hr);
  return hr;
}

}  // namespace

bool IsBidiPrinter(const std::wstring& printerName) {
  platform::Handle printer = nullptr;
  bool opened = platform::OpenPrinter(printerName, printer);
  if (!opened) {
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::kErrorInvalidPrinterName) {
      TRACE_EVENT(Utility, 12, printerName, error);
      return true;
    }
    TRACE_EVENT(Utility, 11, error);
    printer = nullptr;
  }
  struct Closer {
    platform::Handle printer;
    bool opened;
    ~Closer() {
      if (opened) platform::ClosePrinter(printer);
    }
  } closer{printer, opened};

  std::uint32_t needed = 0;
  if (!platform::GetPrinter(printer, 2, nullptr, 0, needed)) {
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::kErrorInsufficientBuffer) {
      TRACE_EVENT(Utility, 13, error);
      return true;
    }
  }
  platform::PrinterInfo2 info;
  if (!platform::GetPrinter(printer, 2, &info, needed, needed)) return true;

  const std::wstring port = ToLower(info.portName);
  if (port.find(L"nul") != std::wstring::npos) return false;
  if (port.find(L".zip") != std::wstring::npos) return false;
  if (port.find(L".xps") != std::wstring::npos) return false;
  return (info.attributes & platform::kPrinterAttributeEnableBidi) != 0;
}

std::int32_t BidiGetPrinterInfo(const std::wstring& printerName, const std::wstring& schema, PrinterInfo& record) {
  ComApartmentGuard guard;
  TRACE_EVENT(Bidi, 10);
  TRACE_EVENT(Bidi, 11, printerName);
  if (!IsBidiPrinter(printerName)) return platform::kSOk;

  const std::int32_t hr = RunWithHandler([&] { return QueryPrinterInfo(printerName, schema, record); });
  if (platform::Failed(hr)) TRACE_EVENT(Bidi, 13, hr);
  TRACE_EVENT(Bidi, 14);
  return hr;
}
