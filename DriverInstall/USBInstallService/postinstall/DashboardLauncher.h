#pragma once
// Opens a printer's own web page for the user: asks the printer (over Bidi) for its address,
// firmware and port type, builds the address, and starts it on the console user's desktop
// under that user's token; with nobody at the console the page is not opened.
#include <memory>
#include <string>

class PrinterInfo;

namespace postinstall {

class DashboardLauncher {
 public:
  explicit DashboardLauncher(const std::wstring& queueName);
  virtual ~DashboardLauncher();
  DashboardLauncher(const DashboardLauncher&) = delete;
  DashboardLauncher& operator=(const DashboardLauncher&) = delete;

  // The scheme and the printer's address; empty when there is no usable address.
  std::wstring GetDashboardUrl() const;
  void OpenDashboardUrl(const std::wstring& url, bool viaUserSession) const;
  bool openInUserSession() const { return openInUserSession_; }

 private:
  std::wstring printerName_;
  std::unique_ptr<PrinterInfo> printerInfo_;
  bool openInUserSession_ = false;
};

}  // namespace postinstall
