#pragma once
// Enabling every privilege the process token holds (no named list: whatever the token has).
// Enabled privileges stay enabled for the life of the process.
#include <cstdint>
#include <string>

#include "DriverInstall/USBInstallService/system/NamedMutex.h"

// Owned by a UsbLanClient: enables the privileges once when created, under a private
// unnamed mutex, and writes the outcome to the file log as well as the trace.
class PrivilegeElevator {
 public:
  PrivilegeElevator();
  ~PrivilegeElevator();
  PrivilegeElevator(const PrivilegeElevator&) = delete;
  PrivilegeElevator& operator=(const PrivilegeElevator&) = delete;

  // 0, or the Win32 error of the step that failed (ERROR_NOT_ALL_ASSIGNED included).
  std::uint32_t ElevatePermissions();

 private:
  void Log(const std::string& line);

  std::string message_;
  NamedMutex mutex_;
};

// The same without mutex or file log, traced in the provisioning group; run at the start
// of every provisioning pass.
std::uint32_t EnableAllPrivileges();
