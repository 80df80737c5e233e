/*
 * Takes one printer interface path through a single attempt at setting the printer up. The serial
 * number parsed from the path is the key to the address lookup, and both go to ProvisionPrinter
 * once COM has been initialised on the calling thread. A request made afresh for each attempt
 * carries the COM state, serial and arrival time in, and the failed step and error back out.
 * Exceptions end as a failed pass with its reason in that request, from where it is copied to the
 * caller's outcome.
 */
#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"

#include <exception>
#include <memory>
#include <new>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/ComError.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/ProvisioningPass.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "DriverInstall/USBInstallService/usblan/UsbLanClient.h"
#include "platform/codepage.h"
#include "platform/com.h"
#include "platform/time.h"

namespace {

// The address the USB-LAN driver reports for exactly this serial number, else "0.0.0.0".
std::wstring LookUpAddress(const std::wstring& serial) {
  // Stays in place both when the driver query fails and when the serial is not listed, so a
  // missing address does not stop the pass.
  std::wstring address = kUnknownAddress;
  UsbLanClient client;
  SerialAddressMap map;
  if (client.GetUSBIPAddress(map)) {
    const auto listed = map.find(serial);
    if (listed != map.end()) {
      address = listed->second;
      TRACE_EVENT(Device, 15, address);
    } else {
      TRACE_EVENT(Device, 60);
    }
  }
  return address;
}

// One pass, with the exceptions the provisioning operations let through (COM errors,
// allocation failures) stopped here: they must not cross the notification callback.
bool RunPass(ProvisioningRequest& request, const std::wstring& serial, const std::wstring& address) {
  try {
    return ProvisionPrinter(request, L"", serial, address);
  } catch (const ComError& e) {
    TRACE_EVENT(Device, 20, serial, e.hresult());
    // The cast keeps the bits of the signed HRESULT: -2147217405 becomes 0x80041003, the form
    // eventlog::ErrorText looks up.
    request.failure = {L"provisioning (COM error)", static_cast<std::uint32_t>(e.hresult())};
  } catch (const std::exception& e) {
    TRACE_EVENT(Device, 21, serial, e.what());
    request.failure = {L"provisioning (" + platform::AnsiToWide(e.what()) + L")", 0};
  } catch (...) {
    TRACE_EVENT(Device, 21, serial, "unknown exception");
    request.failure = {L"provisioning (unknown exception)", 0};
  }
  // The operations throw before the pass releases its session: end it and its COM use here.
  ReleaseWmiSession(request);
  return false;
}

}  // namespace

bool ProvisionDevice(const std::wstring& path, int attempt, PassOutcome* outcome) {
  const std::wstring pathCopy = path;
  // An outcome passed again for a later attempt keeps the first arrival time: with 1000 stored, an
  // attempt at tick 16000 still counts from 1000.
  const std::uint64_t arrivedMs =
      outcome && outcome->arrivalTickMs ? outcome->arrivalTickMs : platform::GetTickCount64();
  if (outcome) outcome->arrivalTickMs = arrivedMs;
  if (attempt == 0) TRACE_EVENT(Device, 13, pathCopy);
  std::wstring serial;
  // This return comes before COM is touched and leaves the outcome's failedStep and error as the
  // caller had them.
  if (!ParsePrinterInterfacePath(pathCopy, serial)) {
    TRACE_EVENT(Device, 19);
    return false;
  }
  if (attempt > 0) TRACE_EVENT(Device, 40, serial, attempt);
  TRACE_EVENT(Device, 14, serial);
  const std::wstring address = LookUpAddress(serial);

  auto request = std::make_unique<ProvisioningRequest>();
  request->ComInitialized = 1;
  request->ComUsable = 1;
  request->serial = serial;
  request->arrivalTickMs = arrivedMs;
  TRACE_EVENT(Provisioning, 10);
  const std::int32_t hr = platform::CoInitialize();
  // RPC_E_CHANGED_MODE means the thread already has COM in another mode: usable, but this call
  // added no initialisation to undo, so only ComUsable is set.
  request->ComInitialized = platform::Succeeded(hr);
  request->ComUsable = platform::Succeeded(hr) || hr == platform::kRpcEChangedMode;
  TRACE_EVENT(Provisioning, 102, request->ComUsable ? "TRUE" : "FALSE");
  TRACE_EVENT(Device, 16, serial, address);

  const bool provisioned = RunPass(*request, serial, address);
  // The pass runs even without usable COM; a step it recorded itself takes precedence over this
  // reason.
  if (!request->ComUsable && request->failure.step.empty())
    request->failure = {L"COM initialisation", static_cast<std::uint32_t>(hr)};
  // Copied whatever the result, so a reused outcome does not keep an earlier attempt's reason.
  if (outcome) {
    outcome->failedStep = request->failure.step;
    outcome->error = request->failure.error;
  }
  if (provisioned)
    TRACE_EVENT(Device, 17, serial);
  else
    TRACE_EVENT(Device, 18, serial);
  return provisioned;
}
