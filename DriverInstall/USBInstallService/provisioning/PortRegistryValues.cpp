/*
 * Writes a port's registry values by calling the StdRegProv provider over WMI.
 * SetPortRegistryValues prepares the method once, then passes the same input object to
 * SetRegistryString for each selected value. A failed HRESULT stops the remaining writes and is
 * returned. The provider's own return value goes only to the trace, so success here means that the
 * call was carried out.
 */
#include "DriverInstall/USBInstallService/provisioning/PortRegistryValues.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"
#include "platform/com.h"
#include "platform/types.h"

using namespace platform;

namespace {
// HKEY_LOCAL_MACHINE as StdRegProv takes it: a signed 32-bit number.
constexpr std::int32_t kHkeyLocalMachineValue = static_cast<std::int32_t>(0x80000002u);
const char* Outcome(std::int32_t hr) { return Succeeded(hr) ? "SUCCESS" : "FAILURE"; }
}  // namespace

std::int32_t SetRegistryString(WbemServices& registryServices, WbemClassObject* inParams, const std::wstring& subKey,
                               const std::wstring& valueName, const std::wstring& value,
                               const std::wstring& className, const std::wstring& methodName) {
  std::int32_t hr = kEPointer;
  if (inParams) {
    // The input object is reused between calls, so all four parameters are set again each time; a
    // failed put skips the call.
    hr = PutInt32Property(*inParams, L"hDefKey", kHkeyLocalMachineValue);
    if (Succeeded(hr)) hr = PutStringProperty(*inParams, L"sSubKeyName", subKey);
    if (Succeeded(hr)) hr = PutStringProperty(*inParams, L"sValueName", valueName);
    if (Succeeded(hr)) hr = PutStringProperty(*inParams, L"sValue", value);
    if (Succeeded(hr)) {
      std::unique_ptr<WbemClassObject> outParams;
      hr = registryServices.ExecMethod(className, methodName, 0, inParams, outParams);
      if (Failed(hr)) {
        TRACE_EVENT(Provisioning, 83);
      } else if (outParams) {
        // The provider's own return value (a missing key, say) is reported, not acted on.
        Variant result;
        // The result stays a Variant because its type decides the trace event. A return value of 2
        // that arrives as kVtI4 is traced with event 86, and the function still returns kSOk.
        outParams->Get(L"ReturnValue", 0, result);
        switch (result.vt) {
          case kVtNull: TRACE_EVENT(Provisioning, 84); break;
          case kVtI4: TRACE_EVENT(Provisioning, 86, static_cast<std::int32_t>(result.integer)); break;
          case kVtUi4: TRACE_EVENT(Provisioning, 85, static_cast<std::uint32_t>(result.integer)); break;
          case kVtBool: TRACE_EVENT(Provisioning, 87, result.integer ? "TRUE" : "FALSE"); break;
          case kVtBstr: TRACE_EVENT(Provisioning, 88, result.text); break;
          default: TRACE_EVENT(Provisioning, 89, result.vt); break;
        }
        hr = kSOk;
      } else {
        // A call that succeeds but yields no output object has no return value to report and
        // counts as a failure.
        hr = kEPointer;
      }
    }
  }
  TRACE_EVENT(Provisioning, 90, Outcome(hr), valueName, value);
  return hr;
}

std::int32_t SetPortRegistryValues(WbemServices& registryServices, const std::wstring& portName,
                                   const std::wstring& serial, const std::wstring& ipAddress,
                                   const std::wstring& portNumber, PortValuesToWrite which) {
  TRACE_EVENT(Provisioning, 91, ipAddress);
  // For the port "VLX22 Network Port" the key ends in \Ports\VLX22 Network Port\.
  const std::wstring subKey = std::wstring(kTcpIpPortsKeyPath) + portName + L"\\";
  const std::wstring className = L"StdRegProv";
  const std::wstring method = L"SetStringValue";
  WmiMethodCall call;
  std::int32_t hr = PrepareWmiMethod(registryServices, className, method, call);
  const struct {
    bool write;
    const wchar_t* name;
    // A reference, not a copy: it refers to the caller's strings, which outlive this table.
    const std::wstring& value;
  } values[] = {{which.instanceName, kPrinterInstanceNameValue, serial},
                {which.address, kBelcarraIpAddressValue, ipAddress},
                {which.portNumber, kGSoapPortNumberValue, portNumber}};
  // A failed preparation leaves hr failed, so nothing is written. If the address write fails, the
  // port number is not tried, but an instance name already written stays. An unselected value
  // leaves hr as it was.
  for (const auto& v : values)
    if (Succeeded(hr) && v.write)
      hr = SetRegistryString(registryServices, call.inParams.get(), subKey, v.name, v.value, className, method);
  TRACE_EVENT(Provisioning, 92, Outcome(hr), portName);
  return hr;
}
