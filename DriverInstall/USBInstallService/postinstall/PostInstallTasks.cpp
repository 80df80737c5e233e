#include "DriverInstall/USBInstallService/postinstall/PostInstallTasks.h"

#include <memory>
#include <mutex>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/postinstall/DashboardLauncher.h"
#include "DriverInstall/USBInstallService/postinstall/PrinterSettings.h"
#include "DriverInstall/USBInstallService/postinstall/Shortcuts.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/spooler_directory.h"
#include "platform/process_state.h"
#include "platform/synch.h"

namespace postinstall {

namespace {

// The requests are for the machine, not for one printer: two passes finishing together would
// otherwise both read a request before either had cleared it, and print two sample cards.
// Reading and clearing are one step for the process; the web page and the card come after.
struct RequestsLock {
  platform::SrwLock lock;
};
platform::SrwLock& Requests() { return platform::PerProcess<RequestsLock>().lock; }

// A shortcut path that does not fit is not used: cut short it would name another file.
bool FitsShortcutLimit(const std::wstring& path) {
  if (path.size() <= kShortcutPathLimit) return true;
  TRACE_EVENT(Provisioning, 109, static_cast<int>(kShortcutPathLimit), path);
  return false;
}

// Inside double quotes the interpreter still expands %variables% and ends the quoting at a
// quote; a name holding either (or a line break) cannot be passed whole.
bool QuotableForInterpreter(const std::wstring& text) {
  for (wchar_t c : text)
    if (c == L'"' || c == L'%' || c < L' ') return false;
  return true;
}

}  // namespace

void RunPostInstallTasks(const std::wstring& queueName) {
  TRACE_EVENT(Provisioning, 139, queueName);
  const std::wstring path = GetPrinterSettingsPath();
  const std::wstring sampleCardKey = platform::AnsiToWide(kPrintSampleCardKey);
  const std::wstring dashboardKey = platform::AnsiToWide(kDisplayDashboardKey);
  std::int32_t printSampleCard = 0;
  std::int32_t displayDashboard = 0;
  {
    std::lock_guard requests(Requests());
    ReadSettingInt(path, kSettingsSection, sampleCardKey, printSampleCard);
    ReadSettingInt(path, kSettingsSection, dashboardKey, displayDashboard);
    // Both requests are cleared before either is carried out: each runs at most once.
    if (displayDashboard != 0) WriteSettingInt(path, kSettingsSection, dashboardKey, 0);
    if (printSampleCard != 0) WriteSettingInt(path, kSettingsSection, sampleCardKey, 0);
  }

  ShowPrinterDashboard(queueName, displayDashboard != 0);
  if (printSampleCard != 0) {
    TRACE_EVENT(Provisioning, 140);
    RunSampleCardPrint(queueName);
  }
  TRACE_EVENT(Provisioning, 141);
}

bool ShowPrinterDashboard(const std::wstring& queueName, bool displayDashboard) {
  TRACE_EVENT(Provisioning, 15);
  std::wstring desktop;
  if (GetSpecialFolderPath(desktop, platform::kCsidlCommonDesktopDirectory, platform::kCsidlDesktopDirectory)) {
    desktop += L"\\";
    desktop += kDashboardShortcutFile;
    const std::wstring target = GetDriverFilePath(platform::AnsiToWide(kPrinterToolBoxFile, platform::kCpThreadAcp));
    if (FitsShortcutLimit(desktop) && platform::GetFileAttributes(desktop) == platform::kInvalidFileAttributes) {
      TRACE_EVENT(Provisioning, 16);
      TRACE_EVENT(Provisioning, 166, desktop);
      CreateShortcut(target, desktop, kDashboardShortcutName);
      std::wstring startMenu;
      if (GetStartMenuFolder(startMenu)) {
        startMenu += kProductFolder;
        startMenu += L"\\";
        startMenu += kDashboardShortcutFile;
        if (FitsShortcutLimit(startMenu)) {
          TRACE_EVENT(Provisioning, 17, startMenu);
          CreateShortcut(target, startMenu, kDashboardShortcutName);
        }
      }
    }
  }
  if (displayDashboard) {
    const auto launcher = std::make_unique<DashboardLauncher>(queueName);
    const std::wstring url = launcher->GetDashboardUrl();
    if (!url.empty()) {
      TRACE_EVENT(Provisioning, 18, queueName, url);
      if (launcher->openInUserSession()) {
        launcher->OpenDashboardUrl(url, true);
        TRACE_EVENT(Provisioning, 19, displayDashboard);
      } else {
        launcher->OpenDashboardUrl(url, false);
      }
    }
  }
  TRACE_EVENT(Provisioning, 20);
  return true;
}

bool RunSampleCardPrint(const std::wstring& queueName) {
  TRACE_EVENT(Provisioning, 112, queueName);
  std::wstring folder;
  const bool found = platform::GetPrinterDriverDirectory(folder);
  folder += kDriverVersionFolder;
  TRACE_EVENT(Provisioning, 111, found ? "Success" : "Failure", folder);
  bool started = false;
  // Without the driver directory the command would name "\3\vlx22UI.dll": nothing is run.
  if (found && QuotableForInterpreter(queueName)) {
    const std::wstring command =
        L"/C rundll32 " + folder + kUserInterfaceDllFile + L",PrintSampleCard \"" + queueName + L"\"";
    TRACE_EVENT(Provisioning, 113, command);
    started = RunCmdCommand(command, kSampleCardLimitMs);
  } else if (found) {
    TRACE_EVENT(Provisioning, 110, queueName);
  }
  TRACE_EVENT(Provisioning, 114, started ? "True" : "False");
  return started;
}

}  // namespace postinstall
