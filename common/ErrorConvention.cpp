#include "common/ErrorConvention.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/com.h"

void RaiseHResult(std::int32_t hr, const char* module, int line) {
  TRACE_EVENT(PrinterInfoError, 10, module, line, hr);
  throw hr_error{hr};
}

ComApartmentGuard::ComApartmentGuard() {
  const std::int32_t hr = platform::CoInitializeEx(platform::kCoinitApartmentThreaded);
  if (platform::Succeeded(hr)) {
    ownsInitialisation_ = true;
  } else if (hr != platform::kRpcEChangedMode) {
    TRACE_EVENT(ComApartment, 17, hr);
    throw hr_error{hr};
  }
}

ComApartmentGuard::~ComApartmentGuard() {
  if (ownsInitialisation_) platform::CoUninitialize();
}
