#pragma once
// The WMI session of a provisioning pass and the three call patterns every WMI step uses:
// a single-row query, an instance creation and a class-method call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/provisioning/ProvisioningRequest.h"
#include "platform/wmi.h"

std::int32_t CreateWmiLocator(std::unique_ptr<platform::WbemLocator>& locator);
std::int32_t ConnectWmiNamespace(const std::wstring& nameSpace, platform::WbemLocator& locator,
                                 std::unique_ptr<platform::WbemServices>& services);
// Releases the printing services, the locator and the registry services, then ends COM on
// the thread when the request initialised it.
void ReleaseWmiSession(ProvisioningRequest& request);

std::int32_t PutStringProperty(platform::WbemClassObject& object, const std::wstring& name, const std::wstring& text);
std::int32_t PutInt32Property(platform::WbemClassObject& object, const std::wstring& name, std::int32_t value);

// Runs "Select * From ..." and fetches every row, one Next at a time. False, with the failing
// HRESULT in `error`, when the query or any Next fails: a part of the answer is no answer.
bool QueryAllRows(platform::WbemServices& services, const std::wstring& query,
                  std::vector<std::unique_ptr<platform::WbemClassObject>>& rows, std::int32_t& error);

// A property of the instance-creation pattern.
struct WmiProperty {
  std::wstring name;
  bool isText = true;
  std::wstring text;
  std::int32_t number = 0;
};

// GetObject, SpawnInstance, the properties in order, PutInstance(WBEM_FLAG_CREATE_ONLY) and
// GetCallStatus(1000 ms) when WMI handed back a call result. PutInstance is synchronous: a
// refused creation is its result, and WMI documents the call result for semisynchronous
// calls only, so a success without one is a success.
// traceStatus receives the creation status WMI reports: the refusal PutInstance returned, or
// what the status query gave; the result is the first failing call's HRESULT, else success.
std::int32_t CreateWmiInstance(platform::WbemServices& services, const std::wstring& className,
                               const std::vector<WmiProperty>& properties,
                               const std::function<void(std::int32_t status)>& traceStatus);

// GetObject of the class and the input parameters of one of its methods, spawned from the
// method's input signature. A null object anywhere gives E_POINTER.
struct WmiMethodCall {
  std::unique_ptr<platform::WbemClassObject> classObject;
  std::unique_ptr<platform::WbemClassObject> inSignature;
  std::unique_ptr<platform::WbemClassObject> inParams;
};
std::int32_t PrepareWmiMethod(platform::WbemServices& services, const std::wstring& className,
                              const std::wstring& method, WmiMethodCall& call);
