#include "DriverInstall/USBInstallService/provisioning/WmiSession.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/ComError.h"
#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/com.h"
#include "platform/types.h"

using namespace platform;

namespace {
const char* Outcome(std::int32_t hr) { return Succeeded(hr) ? "SUCCESS" : "FAILURE"; }
// HRESULT_FROM_WIN32(ERROR_TIMEOUT).
constexpr std::int32_t kHResultTimeout = static_cast<std::int32_t>(0x800705B4);
}  // namespace

std::int32_t CreateWmiLocator(std::unique_ptr<WbemLocator>& locator) {
  locator.reset();
  std::int32_t hr = CoInitializeSecurity(kRpcCAuthnLevelPkt, kRpcCImpLevelImpersonate, kEoacNone);
  // Process security can be set once: every pass after the first gets RPC_E_TOO_LATE and
  // runs under the settings the first one made.
  if (hr != kSOk && hr != kRpcETooLate) {
    TRACE_EVENT(Provisioning, 96, hr);
    TRACE_EVENT(Provisioning, 97, "FAILURE");
    return hr;
  }
  hr = CreateWbemAdministrativeLocator(kClsctxInprocServer | kClsctxLocalServer, locator);
  if (hr != kSOk) {
    TRACE_EVENT(Provisioning, 95, hr);
    TRACE_EVENT(Provisioning, 97, Outcome(hr));
    return hr;
  }
  hr = CreateWbemContext(kClsctxInprocServer);
  if (Failed(hr)) TRACE_EVENT(Provisioning, 94, hr);
  TRACE_EVENT(Provisioning, 97, Outcome(hr));
  return hr;
}

std::int32_t ConnectWmiNamespace(const std::wstring& nameSpace, WbemLocator& locator,
                                 std::unique_ptr<WbemServices>& services) {
  std::int32_t hr = locator.ConnectServer(nameSpace, 0, services);
  if (Succeeded(hr) && services)
    hr = CoSetProxyBlanket(*services, kRpcCAuthnWinNt, kRpcCAuthzNone, kRpcCAuthnLevelCall,
                           kRpcCImpLevelImpersonate, kEoacNone);
  TRACE_EVENT(Provisioning, 93, Outcome(hr));
  return hr;
}

void ReleaseWmiSession(ProvisioningRequest& request) {
  request.printingServices.reset();
  request.locator.reset();
  request.registryServices.reset();
  if (request.ComInitialized) {
    TRACE_EVENT(Provisioning, 118);
    CoUninitialize();
  }
}

// A warning code from Put is not passed on: the helpers answer S_OK for every success.
std::int32_t PutStringProperty(WbemClassObject& object, const std::wstring& name, const std::wstring& text) {
  const std::int32_t hr = object.Put(name, 0, Variant::Text(text), 0);
  return Failed(hr) ? hr : kSOk;
}

std::int32_t PutInt32Property(WbemClassObject& object, const std::wstring& name, std::int32_t value) {
  const std::int32_t hr = object.Put(name, 0, Variant::I4(value), 0);
  return Failed(hr) ? hr : kSOk;
}

namespace {
// One Next of one row within the answer limit. No answer within the limit is no answer at
// all, not "no row": a stuck WMI must not make a taken name look free or a provisioned
// printer new.
std::int32_t NextRow(WbemEnumerator& enumerator, std::unique_ptr<WbemClassObject>& row, std::uint32_t& returned) {
  const std::int32_t hr = enumerator.Next(static_cast<std::int32_t>(kWmiAnswerLimitMs), 1, row, returned);
  return hr == kWbemSTimedOut ? kHResultTimeout : hr;
}
}  // namespace

bool QueryAllRows(WbemServices& services, const std::wstring& query,
                  std::vector<std::unique_ptr<WbemClassObject>>& rows, std::int32_t& error) {
  rows.clear();
  error = kSOk;
  std::unique_ptr<WbemEnumerator> enumerator;
  std::int32_t hr = services.ExecQuery(L"WQL", query, kWbemFlagReturnImmediately, enumerator);
  // E_OUTOFMEMORY is the query or language text that could not be allocated (WMI reports its
  // own shortage as WBEM_E_OUT_OF_MEMORY). Read as "no row", a taken name would look free
  // and a provisioned printer new: it is raised instead.
  if (hr == kEOutOfMemory) throw ComError(kEOutOfMemory);
  if (Failed(hr) || !enumerator) {
    error = Failed(hr) ? hr : kEPointer;
    return false;
  }
  if (hr = enumerator->Reset(); Failed(hr)) {
    error = hr;
    return false;
  }
  for (;;) {
    std::unique_ptr<WbemClassObject> row;
    std::uint32_t returned = 0;
    hr = NextRow(*enumerator, row, returned);
    if (Failed(hr)) {
      error = hr;
      rows.clear();
      return false;
    }
    if (returned == 0 || !row) return true;
    rows.push_back(std::move(row));
  }
}

std::int32_t CreateWmiInstance(WbemServices& services, const std::wstring& className,
                               const std::vector<WmiProperty>& properties,
                               const std::function<void(std::int32_t status)>& traceStatus) {
  std::unique_ptr<WbemClassObject> classObject;
  std::int32_t hr = services.GetObject(className, 0, classObject);
  if (Failed(hr)) return hr;
  if (!classObject) return kEPointer;
  std::unique_ptr<WbemClassObject> instance;
  hr = classObject->SpawnInstance(0, instance);
  classObject.reset();
  if (Failed(hr)) return hr;
  if (!instance) return kEPointer;
  for (const auto& p : properties) {
    hr = p.isText ? PutStringProperty(*instance, p.name, p.text) : PutInt32Property(*instance, p.name, p.number);
    if (Failed(hr)) return hr;
  }
  std::unique_ptr<WbemCallResult> callResult;
  hr = services.PutInstance(*instance, kWbemFlagCreateOnly, &callResult);
  // The call is synchronous: a refused creation (name taken, port or driver missing, a bad
  // property) is PutInstance's own result, and it is the creation status to trace.
  if (Failed(hr)) {
    traceStatus(hr);
    return hr;
  }
  if (!callResult) {
    traceStatus(hr);
    return kSOk;
  }
  // A status the call result reports is traced, not judged; the queue wait decides later.
  std::int32_t status = 0;
  hr = callResult->GetCallStatus(1000, status);
  traceStatus(status);
  return Failed(hr) ? hr : kSOk;
}

std::int32_t PrepareWmiMethod(WbemServices& services, const std::wstring& className, const std::wstring& method,
                              WmiMethodCall& call) {
  std::int32_t hr = services.GetObject(className, 0, call.classObject);
  if (Failed(hr)) return hr;
  if (!call.classObject) return kEPointer;
  hr = call.classObject->GetMethod(method, 0, call.inSignature);
  if (Failed(hr)) return hr;
  if (!call.inSignature) return kEPointer;
  hr = call.inSignature->SpawnInstance(0, call.inParams);
  if (Failed(hr)) return hr;
  return call.inParams ? kSOk : kEPointer;
}
