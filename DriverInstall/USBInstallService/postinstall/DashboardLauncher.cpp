#include "DriverInstall/USBInstallService/postinstall/DashboardLauncher.h"

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/postinstall/DashboardUrl.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "common/IBidiGetPrinterInfo.h"
#include "common/PrinterInfo.h"

namespace postinstall {

DashboardLauncher::DashboardLauncher(const std::wstring& queueName) : printerName_(queueName) {
  TRACE_EVENT(Shortcut, 10);
  TRACE_EVENT(Shortcut, 40, queueName);
  printerInfo_ = std::make_unique<PrinterInfo>();
  const std::int32_t hr = BidiGetPrinterInfo(printerName_, kPrinterStatusSchema, *printerInfo_);
  openInUserSession_ = hr == 0 && printerInfo_->PortType == 1;
  TRACE_EVENT(Shortcut, 41, hr, openInUserSession_);
  TRACE_EVENT(Shortcut, 11);
}

DashboardLauncher::~DashboardLauncher() = default;

std::wstring DashboardLauncher::GetDashboardUrl() const {
  TRACE_EVENT(Shortcut, 18);
  if (!printerInfo_) {
    TRACE_EVENT(Shortcut, 29, 0);
    return {};
  }
  const std::wstring scheme = ChooseDashboardScheme(printerInfo_->FirmwareNumber);
  TRACE_EVENT(Shortcut, 21, printerInfo_->FirmwareNumber);
  TRACE_EVENT(Shortcut, 22, scheme);
  const std::wstring& address = printerInfo_->PrinterAddress;
  TRACE_EVENT(Shortcut, 23, address);
  // The address reaches a command line: anything but a plain host or address opens nothing.
  if (!IsUsableDashboardAddress(address)) {
    TRACE_EVENT(Shortcut, 24);
    TRACE_EVENT(Shortcut, 25);
    return {};
  }
  TRACE_EVENT(Shortcut, 26);
  const std::wstring url = scheme + address;
  TRACE_EVENT(Shortcut, 27, url);
  TRACE_EVENT(Shortcut, 28);
  return url;
}

void DashboardLauncher::OpenDashboardUrl(const std::wstring& url, bool viaUserSession) const {
  if (url.empty()) {
    TRACE_EVENT(Shortcut, 34);
    return;
  }
  // The service runs as LocalSystem in session 0, where no user sees a window: a browser the
  // shell started there would show nobody the page and would run with the machine's most
  // powerful account on an address the printer chose. Whatever the printer's answer, the
  // page goes to the user at the console, under that user's own token, or to nobody.
  if (openInUserSession_ && viaUserSession)
    TRACE_EVENT(Shortcut, 35);
  else
    TRACE_EVENT(Shortcut, 42);
  const std::wstring commandLine = kStartLinkCommand + url;
  if (LaunchProcessAsConsoleUser(commandLine, false))
    TRACE_EVENT(Shortcut, 37, commandLine);
  else
    TRACE_EVENT(Shortcut, 36, commandLine);
}

}  // namespace postinstall
