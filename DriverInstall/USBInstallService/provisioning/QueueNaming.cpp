#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"

#include <cwchar>
#include <memory>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"
#include "platform/text.h"

std::wstring CopyName(const std::wstring& base, std::int32_t n) {
  wchar_t suffix[32] = {};
  std::swprintf(suffix, 32, kCopySuffixFormat, n);
  return base + suffix;
}

std::int32_t TakenNames(platform::WbemServices& services, const std::wstring& query, const wchar_t* property,
                        std::set<std::wstring>& taken) {
  taken.clear();
  std::vector<std::unique_ptr<platform::WbemClassObject>> rows;
  std::int32_t error = platform::kSOk;
  if (!QueryAllRows(services, query, rows, error)) return error;
  for (const auto& row : rows) {
    platform::Variant value;
    if (const std::int32_t hr = row->Get(property, 0, value); platform::Failed(hr)) {
      taken.clear();
      return hr;
    }
    if (value.IsText()) taken.insert(platform::ToUpperAscii(value.text));
  }
  return platform::kSOk;
}

std::wstring FirstFreeName(const std::wstring& base, const std::set<std::wstring>& held,
                           const std::set<std::wstring>& taken) {
  std::wstring name = base;
  for (std::int32_t n = 1;; ++n) {
    const std::wstring key = platform::ToUpperAscii(name);
    if (!held.count(key) && !taken.count(key)) return name;
    name = CopyName(base, n);
  }
}

std::int32_t ChooseQueueName(platform::WbemServices& printingServices, std::wstring& name) {
  const std::wstring base = kCardPrinterName;
  // Holds first, then the spooler (see NameReservation.h): read the other way round, a pass
  // could make its queue after the query and end before the holds are read.
  const std::set<std::wstring> held = NameReservation::HeldQueueNames();
  // One answer for every candidate: the section is held across it, and one query per name
  // would keep every other pass waiting for as many round trips as there are copies.
  const std::wstring query =
      L"Select * From Win32_Printer Where DeviceID Like '" + EscapeWqlLikeText(base) + L"%'";
  TRACE_EVENT(Provisioning, 21, query);
  std::set<std::wstring> taken;
  if (const std::int32_t error = TakenNames(printingServices, query, L"DeviceID", taken); platform::Failed(error)) {
    // No answer is not "free": the queue install would meet another printer's queue of that
    // name and open it.
    name = base;
    TRACE_EVENT(Provisioning, 183, name, error);
    return error;
  }
  name = FirstFreeName(base, held, taken);
  TRACE_EVENT(Provisioning, 22, name);
  return platform::kSOk;
}
