#include "DriverInstall/USBInstallService/postinstall/Shortcuts.h"

#include <memory>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/shell_link.h"
#include "platform/spooler_directory.h"

namespace postinstall {

bool GetSpecialFolderPath(std::wstring& path, int csidl, int fallbackCsidl) {
  std::unique_ptr<platform::ShellMalloc> allocator;
  if (platform::Failed(platform::SHGetMalloc(allocator))) return false;
  platform::ItemIdList list = nullptr;
  std::int32_t hr = platform::SHGetSpecialFolderLocation(csidl, list);
  if (platform::Failed(hr)) {
    TRACE_EVENT(Provisioning, 165, csidl, hr);
    TRACE_EVENT(Provisioning, 11);
    hr = platform::SHGetSpecialFolderLocation(fallbackCsidl, list);
    if (platform::Failed(hr)) {
      TRACE_EVENT(Provisioning, 12, hr);
      return false;
    }
  }
  const bool found = platform::SHGetPathFromIDList(list, path);
  allocator->Free(list);
  TRACE_EVENT(Provisioning, 13, found, path);
  return found;
}

bool GetStartMenuFolder(std::wstring& path) {
  if (!GetSpecialFolderPath(path, platform::kCsidlCommonStartMenu, platform::kCsidlDesktop)) return false;
  path += L"\\";
  platform::CreateDirectory(path);
  return true;
}

std::wstring GetDriverFilePath(const std::wstring& fileName) {
  std::wstring path;
  if (!platform::GetPrinterDriverDirectory(path)) return {};
  if (!platform::PathAppend(path, L"3") || !platform::PathAppend(path, fileName)) return {};
  return path;
}

void CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& description) {
  const std::int32_t init = platform::CoInitializeEx(platform::kCoinitApartmentThreaded);
  {
    std::unique_ptr<platform::ShellLink> link;
    std::unique_ptr<platform::PersistFile> file;
    std::int32_t hr = platform::CreateShellLink(link);
    if (platform::Succeeded(hr)) hr = link->QueryPersistFile(file);
    if (platform::Succeeded(hr)) {
      link->SetPath(target);
      link->SetDescription(description);
      link->SetArguments(L" ");
      link->SetShowCmd(platform::kSwShowNormal);
      hr = file->Save(linkPath, true);
      if (platform::Failed(hr))
        TRACE_EVENT(Provisioning, 14, 1, hr);
      else
        file->SaveCompleted(linkPath);
    } else {
      TRACE_EVENT(Provisioning, 164, hr);
    }
  }
  // Balanced only when this call initialised (or re-entered) the apartment.
  if (platform::Succeeded(init)) platform::CoUninitialize();
}

}  // namespace postinstall
