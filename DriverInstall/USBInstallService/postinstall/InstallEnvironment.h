#pragma once
// Where things are on this machine, gathered once for one driver-version check: the working
// folder (the driver package lies below it), the spooler's driver version folder and a few
// system folders, with the Windows version.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/version_info.h"

namespace postinstall {

struct FileVersion;

// A folder lookup failed while the environment was gathered.
class InstallEnvironmentError : public std::runtime_error {
 public:
  explicit InstallEnvironmentError(std::int32_t hr) : std::runtime_error("install environment"), hr_(hr) {}
  std::int32_t hr() const { return hr_; }

 private:
  std::int32_t hr_;
};

class InstallEnvironment {
 public:
  // Throws InstallEnvironmentError with the failing lookup's HRESULT.
  InstallEnvironment();
  virtual ~InstallEnvironment() = default;

  const std::wstring& workingFolder() const { return workingFolder_; }
  const std::wstring& commonAppDataFolder() const { return commonAppDataFolder_; }
  const std::wstring& systemFolder() const { return systemFolder_; }
  const std::wstring& fontsFolder() const { return fontsFolder_; }
  const std::wstring& driverFolder() const { return driverFolder_; }
  bool isWindows7() const { return isWindows7_; }
  bool isWindows8() const { return isWindows8_; }
  bool isWindows10() const { return isWindows10_; }

  // The package's monitor library: workingFolder\network\AMD64\vlx22mon.dll.
  std::wstring PackageMonitorPath() const;
  int ReadPackageMonitorVersion(FileVersion& version) const;

 private:
  std::wstring workingFolder_;
  std::wstring commonAppDataFolder_;
  std::wstring systemFolder_;
  std::wstring fontsFolder_;
  std::wstring driverFolder_;
  bool isWindows7_ = false;
  bool isWindows8_ = false;
  bool isWindows10_ = false;
};

// RtlGetVersion's answer; all zero when it cannot be read.
platform::OsVersionInfoEx GetOsVersion();

}  // namespace postinstall
