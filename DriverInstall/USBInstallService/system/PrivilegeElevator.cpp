#include "DriverInstall/USBInstallService/system/PrivilegeElevator.h"

#include <cstdio>
#include <span>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/codepage.h"
#include "platform/last_error.h"
#include "platform/tokens.h"
#include "platform/unique_handle.h"

namespace {

constexpr std::uint32_t kPrivilegeNameCapacity = 260;

// Both variants walk the same steps; they differ in where each step's outcome is reported.
template <typename Report>
std::uint32_t EnableTokenPrivileges(Report& report) {
  platform::Handle rawToken = nullptr;
  if (!platform::OpenProcessToken(platform::GetCurrentProcess(), platform::kTokenAllAccess, &rawToken)) {
    const std::uint32_t error = platform::GetLastError();
    report.OpenFailed(error);
    return error;
  }
  platform::UniqueHandle token(rawToken);

  std::uint32_t size = 0;
  if (platform::GetTokenInformation(token.get(), platform::kTokenPrivilegesClass, {}, &size) ||
      platform::GetLastError() != platform::kErrorInsufficientBuffer) {
    const std::uint32_t error = platform::GetLastError();
    report.SizeFailed(error);
    return error;
  }
  std::vector<std::uint8_t> list(size, 0);
  if (!platform::GetTokenInformation(token.get(), platform::kTokenPrivilegesClass, list, &size)) {
    const std::uint32_t error = platform::GetLastError();
    report.ReadFailed(error);
    return error;
  }

  // Only entries that lie inside what was read are touched, whatever count the record claims.
  std::uint32_t count = platform::PrivilegeCount(list);
  const std::size_t room = list.size() < platform::kTokenPrivilegesHeaderSize
                               ? 0
                               : (list.size() - platform::kTokenPrivilegesHeaderSize) / platform::kLuidAndAttributesSize;
  if (count > room) count = static_cast<std::uint32_t>(room);
  for (std::uint32_t i = 0; i < count; ++i) {
    auto entry = platform::ReadPrivilege(list, i);
    std::wstring name;
    std::uint32_t length = kPrivilegeNameCapacity;
    if (platform::LookupPrivilegeName(entry.luid, name, length))
      report.Name(platform::WideToAnsi(name, platform::kCpThreadAcp));
    else
      report.LookupFailed(platform::GetLastError());
    entry.attributes |= platform::kSePrivilegeEnabled;
    platform::WritePrivilege(list, i, entry);
  }

  const bool adjusted = platform::AdjustTokenPrivileges(token.get(), false, list);
  const std::uint32_t error = platform::GetLastError();
  if (adjusted && error == platform::kErrorSuccess) return 0;
  report.AdjustFailed(error);
  return error;
}

struct ElevateReport {
  PrivilegeElevator& owner;
  void (PrivilegeElevator::*log)(const std::string&);

  template <typename... Args>
  void Write(const char* format, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, args...);
    (owner.*log)(buffer);
  }
  void OpenFailed(std::uint32_t e) {
    TRACE_EVENT(Privilege, 12, e);
    Write("ElevatePermissions: OpenProcessToken failed. error:%d", static_cast<int>(e));
  }
  void SizeFailed(std::uint32_t e) {
    TRACE_EVENT(Privilege, 18, e);
    Write("ElevatePermissions: GetTokenInformation FAILED error:%d", static_cast<int>(e));
  }
  void ReadFailed(std::uint32_t e) {
    TRACE_EVENT(Privilege, 14, e);
    Write("ElevatePermissions: GetTokenInformation failed. error:%d", static_cast<int>(e));
  }
  void LookupFailed(std::uint32_t e) {
    TRACE_EVENT(Privilege, 15, e);
    Write("LookupPrivilegeName Failed. Error:=0x%X", static_cast<unsigned>(e));
  }
  void Name(const std::string& name) { TRACE_EVENT(Privilege, 16, name); }
  void AdjustFailed(std::uint32_t e) {
    TRACE_EVENT(Privilege, 17, e);
    Write("ElevatePermissions: error:%d", static_cast<int>(e));
  }
};

struct EnableAllReport {
  void OpenFailed(std::uint32_t e) { TRACE_EVENT(Provisioning, 143, e); }
  void SizeFailed(std::uint32_t e) { TRACE_EVENT(Provisioning, 149, e); }
  void ReadFailed(std::uint32_t e) { TRACE_EVENT(Provisioning, 145, e); }
  void LookupFailed(std::uint32_t e) { TRACE_EVENT(Provisioning, 146, e); }
  void Name(const std::string& name) { TRACE_EVENT(Provisioning, 147, name); }
  void AdjustFailed(std::uint32_t e) { TRACE_EVENT(Provisioning, 148, e); }
};

}  // namespace

PrivilegeElevator::PrivilegeElevator() {
  mutex_.Create("");
  ElevatePermissions();
}

PrivilegeElevator::~PrivilegeElevator() { mutex_.Close(); }

void PrivilegeElevator::Log(const std::string& line) {
  message_ = line;
  diag::WriteLogLine(message_, diag::kLogFilePath);
}

std::uint32_t PrivilegeElevator::ElevatePermissions() {
  mutex_.Lock();
  TRACE_EVENT(Privilege, 11);
  ElevateReport report{*this, &PrivilegeElevator::Log};
  const std::uint32_t result = EnableTokenPrivileges(report);
  const char* word = result == 0 ? "SUCCESS" : "FAILURE";
  TRACE_EVENT(Privilege, 19, word);
  report.Write("ElevatePermissions: %s", word);
  mutex_.Unlock();
  return result;
}

std::uint32_t EnableAllPrivileges() {
  TRACE_EVENT(Provisioning, 142);
  EnableAllReport report;
  const std::uint32_t result = EnableTokenPrivileges(report);
  TRACE_EVENT(Provisioning, 150, result == 0 ? "SUCCESS" : "FAILURE");
  return result;
}
