#include "DriverInstall/USBInstallService/system/NamedMutex.h"

#include <algorithm>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/last_error.h"
#include "platform/mutexes.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"

void NamedMutex::Create(std::string name) {
  TRACE_EVENT(Mutex, 10);
  if (valid_) return;
  name_.clear();
  if (!name.empty()) {
    name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
    name_ = "MorrowMutex" + name;
  }
  if (name_.empty()) {
    handle_ = platform::CreateUnnamedMutex(false);
    valid_ = handle_ != nullptr;
    if (valid_)
      TRACE_EVENT(Mutex, 16, static_cast<const char*>(nullptr));
    else
      TRACE_EVENT(Mutex, 15, platform::GetLastError());
    return;
  }
  handle_ = platform::OpenMutexA(platform::kMutexAllAccess, true, name_);
  if (handle_) {
    valid_ = true;
    TRACE_EVENT(Mutex, 13, name_);
    return;
  }
  const std::uint32_t openError = platform::GetLastError();
  if (openError != platform::kErrorFileNotFound) {
    valid_ = false;
    TRACE_EVENT(Mutex, 14, name_, openError);
    return;
  }
  handle_ = platform::CreateMutexA(false, name_);
  valid_ = handle_ != nullptr;
  if (valid_)
    TRACE_EVENT(Mutex, 12, name_);
  else
    TRACE_EVENT(Mutex, 11, platform::GetLastError());
}

void NamedMutex::Lock() {
  if (!valid_) return;
  const std::uint32_t result = platform::WaitForSingleObject(handle_, platform::kInfinite);
  if (result != platform::kWaitObject0) TRACE_EVENT(Mutex, 18, result, platform::GetLastError());
}

void NamedMutex::Unlock() {
  if (!valid_) return;
  if (!platform::ReleaseMutex(handle_)) TRACE_EVENT(Mutex, 19, platform::GetLastError());
}

void NamedMutex::Close() {
  if (!valid_) return;
  TRACE_EVENT(Mutex, 17);
  platform::WaitForSingleObject(handle_, platform::kInfinite);
  platform::CloseHandle(handle_);
  handle_ = nullptr;
  valid_ = false;
  name_.clear();
}
