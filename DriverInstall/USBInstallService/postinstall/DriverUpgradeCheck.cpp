#include "DriverInstall/USBInstallService/postinstall/DriverUpgradeCheck.h"

#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/postinstall/FileVersion.h"
#include "DriverInstall/USBInstallService/postinstall/InstallEnvironment.h"
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/provisioning/DriverSection.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/ProvisioningRequest.h"

namespace postinstall {

namespace {
std::wstring VersionText(const FileVersion& v) {
  return std::to_wstring(v.major) + L"." + std::to_wstring(v.minor) + L"." + std::to_wstring(v.build);
}
}  // namespace

void CheckDriverUpgrade(ProvisioningRequest* request, platform::WbemServices& printingServices, const std::wstring& model,
                        const std::wstring& networkDriverInfPath) {
  FileVersion installed;
  FileVersion package;
  // Without the environment there is nothing to compare: the pass goes on without the check
  // rather than ending on an exception nobody catches.
  std::unique_ptr<InstallEnvironment> environment;
  try {
    environment = std::make_unique<InstallEnvironment>();
  } catch (const InstallEnvironmentError& e) {
    TRACE_EVENT(InstallEnvironment, 35, e.hr());
    return;
  }
  const std::wstring installedPath = environment->driverFolder() + kMonitorDllFile;
  TRACE_EVENT(InstallEnvironment, 31, installedPath);
  ReadFileProductVersion(installedPath, installed);
  TRACE_EVENT(InstallEnvironment, 32);
  TRACE_EVENT(InstallEnvironment, 33);
  environment->ReadPackageMonitorVersion(package);
  TRACE_EVENT(InstallEnvironment, 34);
  TRACE_EVENT(InstallEnvironment, 36, installed.major, installed.minor, installed.build, package.major, package.minor,
              package.build);
  if (!IsNewer(package, installed)) {
    TRACE_EVENT(Provisioning, 117);
    return;
  }
  // Passes that found the driver old at the same moment take turns here; the installed
  // version is read again inside, so only the first runs the tools and the others find its
  // work done. Queue installs wait meanwhile.
  const DriverUpgradeSection upgrade;
  FileVersion current;
  ReadFileProductVersion(installedPath, current);
  if (!IsNewer(package, current)) {
    TRACE_EVENT(InstallEnvironment, 37, current.major, current.minor, current.build);
    TRACE_EVENT(Provisioning, 117);
    return;
  }
  TRACE_EVENT(Provisioning, 115);
  const bool network = EnsureNetworkDriver(printingServices, model, networkDriverInfPath);
  TRACE_EVENT(Provisioning, 116);
  const bool usb = EnsureUsbDriver();
  // The tools answer "present" without running when a queue's port name holds their port's
  // base name, so their success says nothing of the version: only the file does.
  FileVersion after;
  ReadFileProductVersion(installedPath, after);
  const bool changed = IsNewer(after, current) || IsNewer(current, after);
  if (!changed) TRACE_EVENT(InstallEnvironment, 38, after.major, after.minor, after.build, usb && network ? "yes" : "no");
  if (changed) eventlog::DriverUpgraded(request ? request->serial : L"", VersionText(current), VersionText(after));
}

}  // namespace postinstall
