#include "DriverInstall/USBInstallService/postinstall/InstallEnvironment.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/postinstall/FileVersion.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/drives.h"
#include "platform/com.h"
#include "platform/last_error.h"
#include "platform/shell.h"
#include "platform/spooler_directory.h"
#include "platform/types.h"

namespace postinstall {

namespace {
const char* TrueFalse(bool b) { return b ? "true" : "false"; }
const char* Outcome(std::int32_t hr) { return platform::Succeeded(hr) ? "Success" : "Failure"; }
}  // namespace

platform::OsVersionInfoEx GetOsVersion() {
  platform::OsVersionInfoEx info{};
  const platform::ModuleHandle ntdll = platform::GetModuleHandle(L"ntdll.dll");
  if (!ntdll) {
    TRACE_EVENT(OsVersion, 15, platform::GetLastError());
    return info;
  }
  const platform::RtlGetVersionProc rtlGetVersion = platform::GetRtlGetVersionAddress(ntdll, "RtlGetVersion");
  if (!rtlGetVersion) {
    TRACE_EVENT(OsVersion, 16, platform::GetLastError());
    return info;
  }
  info.size = sizeof info;
  if (const std::int32_t status = rtlGetVersion(&info); status != 0) {
    const std::uint32_t error = platform::GetLastError();
    TRACE_EVENT(OsVersion, 18, status);
    TRACE_EVENT(OsVersion, 17, error);
  }
  return info;
}

InstallEnvironment::InstallEnvironment() {
  TRACE_EVENT(InstallEnvironment, 10);
  if (!platform::GetCurrentDirectory(workingFolder_)) workingFolder_.clear();
  TRACE_EVENT(InstallEnvironment, 11, workingFolder_);
  TRACE_EVENT(InstallEnvironment, 14);

  const platform::OsVersionInfoEx os = GetOsVersion();
  TRACE_EVENT(InstallEnvironment, 15, os.majorVersion, os.minorVersion);
  if (os.majorVersion == 10 && os.minorVersion == 0)
    isWindows10_ = true;
  else if (os.majorVersion == 6 && os.minorVersion >= 2)
    isWindows8_ = true;
  else
    isWindows7_ = true;
  TRACE_EVENT(InstallEnvironment, 16, TrueFalse(isWindows7_), TrueFalse(isWindows8_), TrueFalse(isWindows10_));
  TRACE_EVENT(InstallEnvironment, 12);

  std::wstring folder;
  std::int32_t hr = platform::SHGetFolderPath(platform::kCsidlSystem, folder);
  if (platform::Succeeded(hr)) systemFolder_ = folder;
  TRACE_EVENT(InstallEnvironment, 20, Outcome(hr), systemFolder_);

  if (platform::Succeeded(hr)) {
    // Without the driver directory the installed library would be looked for at "\3\..." and
    // always read as missing, so the driver steps would run on every pass: a failed read fails
    // the construction like the folder lookups do.
    std::wstring driverDirectory;
    if (platform::GetPrinterDriverDirectory(driverDirectory)) {
      driverFolder_ = driverDirectory + kDriverVersionFolder;
      hr = platform::kSOk;
    } else {
      hr = platform::HResultFromWin32(platform::GetLastError());
      if (platform::Succeeded(hr)) hr = platform::kEFail;
    }
    TRACE_EVENT(InstallEnvironment, 21, Outcome(hr), driverFolder_);
  }
  if (platform::Succeeded(hr)) {
    folder.clear();
    hr = platform::SHGetFolderPath(platform::kCsidlCommonAppData, folder);
    if (platform::Succeeded(hr)) commonAppDataFolder_ = folder;
    TRACE_EVENT(InstallEnvironment, 19, platform::Succeeded(hr), commonAppDataFolder_);
  }
  if (platform::Succeeded(hr)) {
    folder.clear();
    hr = platform::SHGetFolderPath(platform::kCsidlFonts, folder);
    if (platform::Succeeded(hr)) fontsFolder_ = folder;
    TRACE_EVENT(InstallEnvironment, 22, platform::Succeeded(hr), fontsFolder_);
  }
  TRACE_EVENT(InstallEnvironment, 13, platform::Succeeded(hr) ? "Success" : "Fail");
  if (platform::Failed(hr)) throw InstallEnvironmentError(hr);
}

std::wstring InstallEnvironment::PackageMonitorPath() const {
  return workingFolder_ + kNetworkFolder + kAmd64Folder + kMonitorDllFile;
}

int InstallEnvironment::ReadPackageMonitorVersion(FileVersion& version) const {
  return ReadFileProductVersion(PackageMonitorPath(), version);
}

}  // namespace postinstall
