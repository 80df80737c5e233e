#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"

#include <cwchar>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"

std::wstring CopyName(const std::wstring& base, std::int32_t n) {
  wchar_t suffix[32] = {};
  std::swprintf(suffix, 32, kCopySuffixFormat, n);
  return base + suffix;
}

std::int32_t ChooseQueueName(platform::WbemServices& printingServices, std::wstring& name) {
  name = kCardPrinterName;
  std::int32_t n = 0;
  for (;;) {
    // Candidates are built from constants only, so the literal needs no escaping.
    const std::wstring query = L"Select * From Win32_Printer Where DeviceID='" + name + L"'";
    TRACE_EVENT(Provisioning, 21, query);
    // Holds first, then the spooler (see NameReservation.h): read the other way round, a
    // pass could make its queue after the query and end before the hold is read.
    const bool held = NameReservation::QueueNameHeld(name);
    std::int32_t error = 0;
    const bool taken = QueryFirstRow(printingServices, query, &error) != nullptr;
    if (!taken && !held) {
      // No answer is not "free": the queue install would meet another printer's queue of
      // that name and open it.
      if (error < 0) {
        TRACE_EVENT(Provisioning, 183, name, error);
        return error;
      }
      break;
    }
    name = CopyName(kCardPrinterName, ++n);
  }
  TRACE_EVENT(Provisioning, 22, name);
  return 0;
}
