#include "DriverInstall/USBInstallService/provisioning/ProvisioningPass.h"

#include <mutex>
#include <optional>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/postinstall/DriverUpgradeCheck.h"
#include "DriverInstall/USBInstallService/postinstall/PostInstallTasks.h"
#include "DriverInstall/USBInstallService/postinstall/PrinterSettings.h"
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"
#include "DriverInstall/USBInstallService/provisioning/PortRegistryValues.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterState.h"
#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"
#include "DriverInstall/USBInstallService/provisioning/SerialHold.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "DriverInstall/USBInstallService/system/PrivilegeElevator.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"
#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/printer_drivers.h"
#include "platform/process_state.h"
#include "platform/synch.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

// Passes of one process choose their port and queue names one at a time and hold them until
// they end: two printers arriving together would otherwise pick the same free names, and the
// second pass would bind the first printer's port to itself and open the first printer's
// queue. Creating the port and installing the queue (the print UI takes seconds) happen
// outside the section, side by side with other passes.
struct NamingSection {
  platform::SrwLock lock;
};
platform::SrwLock& Naming() { return platform::PerProcess<NamingSection>().lock; }

const char* Outcome(bool success) { return success ? "SUCCESS" : "FAILURE"; }

// The address the port's registry values get: the worker's, or a fresh lookup when the
// worker did not know it (empty when the USB-LAN driver still does not know the printer).
std::wstring ResolveAddress(const std::wstring& serial, std::wstring address) {
  if (address != kUnknownAddress && !address.empty()) return address;
  address = kUnknownAddress;
  if (!GetUSBIPAddressForSerial(serial, address)) TRACE_EVENT(Provisioning, 130, serial, serial, address);
  return address;
}

// The print UI says nothing of why no queue opened; the spooler's driver list tells the one
// cause an administrator must remedy from the others. A list that cannot be read tells nothing.
constexpr std::uint32_t kErrorUnknownPrinterDriver = 1797;
bool DriverMissing(const std::wstring& model) {
  std::vector<std::wstring> drivers;
  if (!platform::EnumPrinterDriverNames(drivers)) return false;
  for (const auto& d : drivers)
    if (platform::EqualsIgnoreCase(d, model)) return false;
  TRACE_EVENT(Provisioning, 230, model);
  return true;
}

}  // namespace

bool ProvisionPrinter(ProvisioningRequest& request, std::wstring networkDriverInfPath, std::wstring serial,
                      std::wstring address) {
  const std::uint64_t arrivedMs = request.arrivalTickMs ? request.arrivalTickMs : platform::GetTickCount64();
  const std::wstring model = kCardPrinterName;
  std::wstring queueName = kCardPrinterName;
  std::wstring portName = kUsbPortBaseName;
  TRACE_EVENT(Provisioning, 119, "FALSE", address, serial, "USB Install");
  TRACE_EVENT(Provisioning, 120, "False");
  TRACE_EVENT(Provisioning, 121, "True");

  bool success = true;
  // Without COM nothing can be asked or made: the printer is not provisioned, and saying so
  // lets a later attempt, on a thread where COM works, provision it.
  if (!request.ComUsable) {
    success = false;
    TRACE_EVENT(Provisioning, 137, Outcome(success));
    TRACE_EVENT(Provisioning, 138, Outcome(success));
    ReleaseWmiSession(request);
    return success;
  }

  if (EnableAllPrivileges() == 0) TRACE_EVENT(Provisioning, 122);

  // The step that failed and its error go to the worker, for the event log's entries.
  auto fail = [&](const std::wstring& step, std::uint32_t error) {
    request.failure = {step, error};
    TRACE_EVENT(Provisioning, 138, Outcome(false));
    ReleaseWmiSession(request);
    return false;
  };
  // The service is stopping: the pass ends between two steps, leaving what it made for the
  // next start to complete.
  auto stopping = [&] {
    if (!StopRequested()) return false;
    TRACE_EVENT(Provisioning, 210, serial);
    return true;
  };
  if (const std::int32_t hr = CreateWmiLocator(request.locator); platform::Failed(hr)) {
    TRACE_EVENT(Provisioning, 135, hr);
    return fail(L"WMI locator", static_cast<std::uint32_t>(hr));
  }
  TRACE_EVENT(Provisioning, 123, "SUCCEEDED");
  if (const std::int32_t hr = ConnectWmiNamespace(kCimV2Namespace, *request.locator, request.printingServices);
      platform::Failed(hr)) {
    TRACE_EVENT(Provisioning, 134, hr);
    return fail(L"connection to root\\cimv2", static_cast<std::uint32_t>(hr));
  }
  TRACE_EVENT(Provisioning, 124, "SUCCEEDED");
  platform::WbemServices& printing = *request.printingServices;
  if (stopping()) return fail(L"service stop", 0);

  // The check and the creation are one step per serial: a second pass of the same printer
  // would otherwise see it unprovisioned too and give it a second port and queue.
  std::optional<SerialHold> serialHold;
  if (!serial.empty()) serialHold.emplace(serial);
  // A printer without a serial number is found by its port of empty host address.
  const PrinterState state = ReadPrinterState(printing, serial);
  if (state.provisioned == Provisioned::Yes) {
    TRACE_EVENT(Provisioning, 125, serial);
    // Set up long ago: a value its port lost is written back, and that is all. Its
    // post-install tasks ran then; running them now would use up requests meant for the
    // next new printer.
    if (state.valuesMissing) {
      TRACE_EVENT(Provisioning, 192, state.port, serial, state.addressMissing ? "missing" : "present",
                  state.portNumberMissing ? "missing" : "present");
      std::int32_t hr = ConnectWmiNamespace(kDefaultNamespace, *request.locator, request.registryServices);
      if (platform::Succeeded(hr)) {
        if (state.addressMissing) address = ResolveAddress(serial, address);
        hr = SetPortRegistryValues(*request.registryServices, state.port, serial, address, kRawPortNumberText,
                                   {.instanceName = false,
                                    .address = state.addressMissing,
                                    .portNumber = state.portNumberMissing});
      }
      if (platform::Failed(hr)) {
        TRACE_EVENT(Provisioning, 185, serial);
        return fail(L"port registry values", static_cast<std::uint32_t>(hr));
      }
      TRACE_EVENT(Provisioning, 131, serial, state.addressMissing ? address : std::wstring());
    }
    TRACE_EVENT(Provisioning, 126, serial);
    ReleaseWmiSession(request);
    return true;
  }
  // Going on would give a printer that may be set up already a second port and queue; a
  // later attempt asks again.
  if (state.provisioned == Provisioned::Unknown) {
    TRACE_EVENT(Provisioning, 136, serial);
    return fail(L"provisioned check: a port or queue of the printer could not be read", 0);
  }
  // A port of the printer's own that an earlier pass left without a value or its queue: this
  // pass completes it and makes no new port.
  const bool completing = !state.port.empty();
  const bool queueThere = !state.queue.empty();

  const std::wstring settingsSection = kSettingsSection;
  if (serial.empty()) {
    const std::wstring settings = postinstall::GetPrinterSettingsPath();
    postinstall::WriteSettingInt(settings, settingsSection, platform::AnsiToWide(kPrintSampleCardKey), 0);
    postinstall::WriteSettingInt(settings, settingsSection, platform::AnsiToWide(kDisplayDashboardKey), 0);
  }

  if (stopping()) return fail(L"service stop", 0);
  if (!queueThere) {
    postinstall::CheckDriverUpgrade(&request, printing, model, networkDriverInfPath);
    TRACE_EVENT(Provisioning, 127, "False");
  }

  if (!(address.empty() && serial.empty())) {
    // The registry connection and the address lookup come before the naming section: the
    // lookup may wait ten seconds per adapter reset, and no other pass should wait for that.
    bool registryReady = false;
    std::int32_t registryError = 0;
    if (!serial.empty()) {
      registryError = ConnectWmiNamespace(kDefaultNamespace, *request.locator, request.registryServices);
      registryReady = platform::Succeeded(registryError);
      if (registryReady) address = ResolveAddress(serial, address);
    }

    if (stopping()) return fail(L"service stop", 0);
    NameReservation names;
    if (completing) {
      TRACE_EVENT(Provisioning, 186, state.port, serial);
      portName = state.port;
      if (queueThere) queueName = state.queue;
    }
    if (!queueThere) {
      std::int32_t named = 0;
      {
        std::lock_guard naming(Naming());
        TRACE_EVENT(Provisioning, 128, serial);
        if (!completing) ChoosePortName(printing, portName);
        named = ChooseQueueName(printing, queueName);
        if (platform::Succeeded(named)) names.Hold(portName, queueName);
      }
      if (platform::Failed(named)) {
        TRACE_EVENT(Provisioning, 184, serial);
        return fail(L"queue name", static_cast<std::uint32_t>(named));
      }
      TRACE_EVENT(Provisioning, 129, queueName);
    }
    if (stopping()) return fail(L"service stop", 0);
    if (!completing) {
      if (const std::int32_t hr = CreatePrinterPort(printing, portName, serial); platform::Failed(hr))
        return fail(L"port creation", static_cast<std::uint32_t>(hr));
    }
    bool valuesWritten = serial.empty();  // a printer without a serial number gets none
    std::int32_t valuesResult = registryError;
    if (registryReady)
      valuesResult = SetPortRegistryValues(*request.registryServices, portName, serial, address, kRawPortNumberText);
    if (registryReady && platform::Succeeded(valuesResult)) {
      TRACE_EVENT(Provisioning, 131, serial, address);
      valuesWritten = true;
    }
    if (stopping()) return fail(L"service stop", 0);
    if (!queueThere) {
      TRACE_EVENT(Provisioning, 132, portName);
      if (platform::Failed(InstallPrinterQueue(printing, model, queueName, portName))) {
        // The stop ended its print UI or its wait: not a failure of the printer's.
        if (stopping()) return fail(L"service stop", 0);
        if (DriverMissing(model))
          return fail(L"queue installation: the printer driver \"" + model + L"\" is not installed", kErrorUnknownPrinterDriver);
        return fail(L"queue installation: no queue opened on the printer's port", 0);
      }
    }
    const std::uint64_t msToReady = platform::GetTickCount64() - arrivedMs;
    // A queue made by an earlier pass had its post-install tasks run then, unless that pass
    // failed before them; they are run again, as the one-shot requests were reset when used.
    if (stopping()) return fail(L"service stop", 0);
    TRACE_EVENT(Provisioning, 133, queueName);
    postinstall::RunPostInstallTasks(queueName);
    // The printer can print; but without its values its port is not known as its own, and
    // the pass ends failed so that a later attempt writes them.
    if (!valuesWritten) {
      TRACE_EVENT(Provisioning, 185, serial);
      request.failure = {L"port registry values", static_cast<std::uint32_t>(valuesResult)};
      success = false;
    } else if (completing) {
      eventlog::BindingCompleted(serial, portName, queueName);
    } else {
      eventlog::PrinterProvisioned(serial, address, portName, queueName, msToReady);
    }
  }

  TRACE_EVENT(Provisioning, 137, Outcome(success));
  TRACE_EVENT(Provisioning, 138, Outcome(success));
  ReleaseWmiSession(request);
  return success;
}
