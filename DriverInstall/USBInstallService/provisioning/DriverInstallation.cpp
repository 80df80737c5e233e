#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/DriverPackageLocation.h"
#include "DriverInstall/USBInstallService/provisioning/DriverSection.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "platform/com.h"
#include "platform/last_error.h"
#include "platform/printer.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/types.h"
#include "platform/waits.h"

using namespace platform;

namespace {
constexpr int kQueueAttempts = 60;
constexpr std::size_t kMaxPath = 260;
const char* Outcome(bool ok) { return ok ? "SUCCESS" : "FAILURE"; }
}  // namespace

namespace {

enum class QueueCheck { Ours, NotYet, Foreign };

// Whether the opened queue prints to `portName`. A port that cannot be read is not yet a
// yes: the next attempt asks again.
QueueCheck CheckQueuePort(Handle printer, const std::wstring& queueName, const std::wstring& portName) {
  if (portName.empty()) return QueueCheck::Ours;
  std::uint32_t needed = 0;
  PrinterInfo2 info;
  bool read = GetPrinter(printer, 2, nullptr, 0, needed);
  if (!read && GetLastError() == kErrorInsufficientBuffer) read = GetPrinter(printer, 2, &info, needed, needed);
  if (!read) {
    TRACE_EVENT(Provisioning, 188, queueName, GetLastError());
    return QueueCheck::NotYet;
  }
  if (EqualsIgnoreCase(info.portName, portName)) return QueueCheck::Ours;
  TRACE_EVENT(Provisioning, 187, queueName, info.portName, portName);
  return QueueCheck::Foreign;
}

}  // namespace

bool WaitForQueue(const std::wstring& queueName, bool wait, const std::wstring& portName) {
  bool opened = false, foreign = false;
  // The service's stop ends the wait: the next start finds what the spooler made meanwhile.
  for (int attempt = 0; attempt < kQueueAttempts && !opened && !foreign && !StopRequested(); ++attempt) {
    Handle printer = nullptr;
    QueueCheck check = QueueCheck::NotYet;
    if (OpenPrinter(queueName, printer)) {
      check = CheckQueuePort(printer, queueName, portName);
      if (check == QueueCheck::Ours) TRACE_EVENT(Provisioning, 35, queueName);
      ClosePrinter(printer);
      opened = check == QueueCheck::Ours;
      foreign = check == QueueCheck::Foreign;
    } else if (wait) {
      TRACE_EVENT(Provisioning, 36, queueName, GetLastError());
    }
    if (!opened && !foreign && wait) {
      const Handle stop = StopRequestEvent();
      if (!stop || WaitForSingleObject(stop, 1000) == kWaitFailed) Sleep(1000);
    }
  }
  TRACE_EVENT(Provisioning, 37, Outcome(opened));
  return opened;
}

std::int32_t CreateQueueInstance(WbemServices& printingServices, const std::wstring& model,
                                 const std::wstring& queueName, const std::wstring& portName) {
  const std::int32_t hr = CreateWmiInstance(printingServices, L"Win32_Printer",
                                            {{L"DriverName", true, model, 0},
                                             {L"DeviceID", true, queueName, 0},
                                             {L"PortName", true, portName, 0}},
                                            [](std::int32_t status) { TRACE_EVENT(Provisioning, 38, status); });
  TRACE_EVENT(Provisioning, 39, Outcome(Succeeded(hr)));
  return hr;
}

bool InstallQueueByPrintUi(const std::wstring& model, const std::wstring& queueName, const std::wstring& portName) {
  const std::wstring command = L"/C rundll32 printui.dll,PrintUIEntry /q /if /b \"" + queueName + L"\" /r \"" +
                               portName + L"\" /m \"" + model + L"\"";
  TRACE_EVENT(Provisioning, 49);
  TRACE_EVENT(Provisioning, 50, command);
  // Only the queue wait tells whether the print UI made the queue.
  RunCmdCommand(command);
  TRACE_EVENT(Provisioning, 51, "SUCCESS");
  return true;
}

std::int32_t InstallPrinterQueue(WbemServices& printingServices, const std::wstring& model,
                                 const std::wstring& queueName, const std::wstring& portName) {
  const DriverInUse driverInUse;
  TRACE_EVENT(Provisioning, 56);
  // Outside the trace site: its arguments are evaluated only while a session listens.
  const bool printUiInstalled = InstallQueueByPrintUi(model, queueName, portName);
  TRACE_EVENT(Provisioning, 57, Outcome(printUiInstalled));
  bool opened = WaitForQueue(queueName, true, portName);
  TRACE_EVENT(Provisioning, 58, Outcome(opened));
  if (!opened && !StopRequested()) {
    TRACE_EVENT(Provisioning, 59);
    const std::int32_t created = CreateQueueInstance(printingServices, model, queueName, portName);
    if (Succeeded(created)) {
      opened = WaitForQueue(queueName, false, portName);
      TRACE_EVENT(Provisioning, 60, Outcome(opened));
    } else if (created == kWbemEAlreadyExists) {
      // The spooler made the print UI's queue after the wait gave up: it is this printer's
      // if it prints to its port.
      TRACE_EVENT(Provisioning, 189, queueName);
      Handle printer = nullptr;
      if (OpenPrinter(queueName, printer)) {
        opened = CheckQueuePort(printer, queueName, portName) == QueueCheck::Ours;
        if (opened) TRACE_EVENT(Provisioning, 35, queueName);
        ClosePrinter(printer);
      }
    }
  }
  TRACE_EVENT(Provisioning, 61, Outcome(opened));
  return opened ? 0 : -1;
}

bool AddDriverPackageToStore(const std::wstring& infPath) {
  TRACE_EVENT(Provisioning, 43, infPath);
  const std::wstring shortPath = GetShortPathName(infPath);
  if (shortPath.empty() || shortPath.size() >= kMaxPath) {
    TRACE_EVENT(Provisioning, 44, GetLastError());
    return false;
  }
  CheckPathWithoutSpaces(shortPath);
  // The path goes to cmd in quotes, where a blank or an & is plain text; cmd still expands
  // %...% inside quotes, and a quote would end them, so a path with either is not run.
  if (shortPath.find_first_of(L"%\"") != std::wstring::npos) {
    TRACE_EVENT(Provisioning, 190, shortPath);
    TRACE_EVENT(Provisioning, 48, Outcome(false));
    return false;
  }
  const std::wstring command = L"/C pnputil.exe -a \"" + shortPath + L"\"";
  TRACE_EVENT(Provisioning, 45);
  TRACE_EVENT(Provisioning, 46, command);
  // Only cmd can run this text: started on its own, its program would be "/C".
  const bool added = RunCmdCommand(command, kDriverStoreLimitMs);
  if (!added) TRACE_EVENT(Provisioning, 47);
  TRACE_EVENT(Provisioning, 48, Outcome(added));
  return added;
}

bool EnsureUsbDriver() {
  if (IsPortNameInUse(kUsbPortBaseName)) {
    TRACE_EVENT(Provisioning, 82);
    return true;
  }
  TRACE_EVENT(Provisioning, 80);
  std::wstring folder, infName;
  if (LocateUsbDriverPackage(folder, infName) != 0) return false;
  const std::wstring infPath = folder + infName;
  TRACE_EVENT(Provisioning, 81, infPath);
  return AddDriverPackageToStore(infPath);
}

bool AddPrinterDriverByWmi(WbemServices& printingServices, const std::wstring& model, const std::wstring& infPath) {
  TRACE_EVENT(Provisioning, 62, model);
  TRACE_EVENT(Provisioning, 63, infPath);
  const std::wstring className = L"Win32_PrinterDriver";
  bool added = false;
  WmiMethodCall call;
  std::unique_ptr<WbemClassObject> driverClass, driverInfo;
  if (Succeeded(PrepareWmiMethod(printingServices, className, L"AddPrinterDriver", call)) &&
      Succeeded(printingServices.GetObject(className, 0, driverClass)) && driverClass &&
      Succeeded(driverClass->SpawnInstance(0, driverInfo)) && driverInfo &&
      Succeeded(PutStringProperty(*driverInfo, L"Name", model)) &&
      Succeeded(PutStringProperty(*driverInfo, L"InfName", infPath)) &&
      Succeeded(call.inParams->PutObject(L"DriverInfo", 0, *driverInfo))) {
    std::unique_ptr<WbemClassObject> outParams;
    const std::int32_t hr = printingServices.ExecMethod(className, L"AddPrinterDriver", 0, call.inParams.get(), outParams);
    TRACE_EVENT(Provisioning, 64, hr);
    if (Failed(hr)) {
      TRACE_EVENT(Provisioning, 65);
    } else if (outParams) {
      Variant result;
      outParams->Get(L"ReturnValue", 0, result);
      switch (result.vt) {
        case kVtI4:
          TRACE_EVENT(Provisioning, 68, static_cast<std::int32_t>(result.integer));
          added = result.integer == 0;
          break;
        case kVtUi4:
          TRACE_EVENT(Provisioning, 67, static_cast<std::uint32_t>(result.integer));
          added = result.integer == 0;
          break;
        case kVtBool:
          TRACE_EVENT(Provisioning, 69, result.integer ? "TRUE" : "FALSE");
          added = result.integer == 0;
          break;
        case kVtNull: TRACE_EVENT(Provisioning, 66); break;
        case kVtBstr: TRACE_EVENT(Provisioning, 70, result.text); break;
        default: TRACE_EVENT(Provisioning, 71, result.vt); break;
      }
    }
  }
  TRACE_EVENT(Provisioning, 72, Outcome(added));
  return added;
}

bool AddPrinterDriverByPrintUi(const std::wstring& model, const std::wstring& infPath) {
  const std::wstring command =
      L"rundll32 printui.dll,PrintUIEntry /ia /m \"" + model + L"\" /f \"" + infPath + L"\"";
  TRACE_EVENT(Provisioning, 40);
  TRACE_EVENT(Provisioning, 41, command);
  const bool added = LaunchProcessAndWait(command) == 0;
  TRACE_EVENT(Provisioning, 42, Outcome(added));
  return added;
}

bool EnsureNetworkDriver(WbemServices& printingServices, const std::wstring& model, const std::wstring& infPath) {
  TRACE_EVENT(Provisioning, 73, "false");
  bool present = false;
  if (IsPortNameInUse(kNetworkPortBaseName)) {
    TRACE_EVENT(Provisioning, 78);
    present = true;
  } else {
    TRACE_EVENT(Provisioning, 74);
    if (AddPrinterDriverByWmi(printingServices, model, infPath)) {
      TRACE_EVENT(Provisioning, 75);
      present = true;
    } else {
      TRACE_EVENT(Provisioning, 76, infPath);
      if (AddPrinterDriverByPrintUi(model, infPath)) {
        TRACE_EVENT(Provisioning, 77);
        present = true;
      }
    }
  }
  TRACE_EVENT(Provisioning, 79, present ? "Success" : "Fail");
  return present;
}
