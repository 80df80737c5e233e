#pragma once
// The object one provisioning pass runs on: the worker's COM flags and the pass's WMI
// session. The worker creates and deletes it; ReleaseWmiSession empties it.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wmi.h"

class ProvisioningRequest {
 public:
  virtual ~ProvisioningRequest() = default;

  std::int32_t ComInitialized = 0;  // COM was initialised for the pass: uninitialise at its end
  std::int32_t ComUsable = 0;       // COM can be used on the worker thread
  std::unique_ptr<platform::WbemLocator> locator;
  std::unique_ptr<platform::WbemServices> printingServices;  // "root\cimv2"
  std::unique_ptr<platform::WbemServices> registryServices;  // "root\default"
  // For the event log: the printer's serial, and when it arrived (GetTickCount64; 0: when the pass began).
  std::wstring serial;
  std::uint64_t arrivalTickMs = 0;
  // Where a failed pass stopped: the step, and its Win32 error or HRESULT (0: none).
  struct Failure {
    std::wstring step;
    std::uint32_t error = 0;
  } failure;
};
