#pragma once
// The three values under a created port's registry key that tie the port to its printer,
// written through the WMI registry provider.
#include <cstdint>
#include <string>

#include "platform/wmi.h"

// Which of the three values to write: a bound port gets only those it lacks.
struct PortValuesToWrite {
  bool instanceName = true;
  bool address = true;
  bool portNumber = true;
};

// Writes PrinterInstanceName, BelcarraIPAddress and gSoapPortNumber (those `which` names) in
// that order; the first failure ends the sequence.
std::int32_t SetPortRegistryValues(platform::WbemServices& registryServices, const std::wstring& portName,
                                   const std::wstring& serial, const std::wstring& ipAddress,
                                   const std::wstring& portNumber, PortValuesToWrite which = {});
// One SetStringValue call on prepared input parameters (null: E_POINTER).
std::int32_t SetRegistryString(platform::WbemServices& registryServices, platform::WbemClassObject* inParams,
                               const std::wstring& subKey, const std::wstring& valueName, const std::wstring& value,
                               const std::wstring& className, const std::wstring& methodName);
