#include "DriverInstall/USBInstallService/postinstall/PrinterSettings.h"

#include <cstdio>

#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "platform/files.h"
#include "platform/com.h"
#include "platform/last_error.h"
#include "platform/profile.h"
#include "platform/security.h"
#include "platform/shell.h"
#include "platform/types.h"

namespace postinstall {

namespace {

// The settings folder can be made by any user while the service writes as LocalSystem: a
// link planted at the file's name or at one of its folders would carry the write to a file of
// the planter's choosing, and a hard link would make another file's contents the "settings".
// Every folder below the drive must be a real folder.
bool HasLinkedFolder(const std::wstring& path) {
  for (std::size_t pos = path.find(L'\\', 3); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1)) {
    const std::uint32_t attributes = platform::GetFileAttributes(path.substr(0, pos));
    if (attributes != platform::kInvalidFileAttributes && (attributes & platform::kFileAttributeReparsePoint))
      return true;
  }
  return false;
}

// Opens the file itself (not a link's target) and keeps it open, without delete sharing, while
// the profile is written, so the name cannot be swapped for a link in between. It asks for
// read access because an open with attribute rights alone takes no part in the sharing check
// and would not keep the name in place. Empty when the file is not a plain file with one name;
// `linked` tells whether a link was the reason.
platform::UniqueHandle OpenPlainFile(const std::wstring& path, bool& linked) {
  linked = HasLinkedFolder(path);
  if (linked) return {};
  platform::UniqueHandle file(platform::CreateFile(path, platform::kFileReadData | platform::kFileReadAttributes,
                                                   platform::kFileShareRead | platform::kFileShareWrite,
                                                   platform::kOpenExisting, platform::kFileFlagOpenReparsePoint));
  platform::FileInformation info;
  if (!file || !platform::GetFileInformationByHandle(file.get(), info)) return {};
  linked = (info.attributes & platform::kFileAttributeReparsePoint) || info.numberOfLinks != 1;
  if (linked || (info.attributes & platform::kFileAttributeDirectory)) return {};
  return file;
}

// Creates the file holding only the UTF-16LE byte-order mark. CREATE_NEW never opens an existing
// file or link; one that appeared since the existence test is used as it is.
bool CreateSettingsFile(const std::wstring& path) {
  platform::UniqueSecurityDescriptor descriptor;
  platform::SecurityAttributes attributes;
  if (platform::ConvertStringSecurityDescriptorToSecurityDescriptor(kSettingsFileSddl, platform::kSddlRevision1,
                                                                     descriptor)) {
    attributes.descriptor = descriptor.get();
  } else {
    TRACE_EVENT(Utility, 80, platform::GetLastError());
    TRACE_EVENT(Settings, 12);
  }
  platform::UniqueHandle file(platform::CreateFile(
      path, platform::kGenericWrite, platform::kFileShareWrite, &attributes, platform::kCreateNew,
      platform::kFileAttributeNormal | platform::kFileFlagOpenReparsePoint));
  if (!file) {
    const std::uint32_t error = platform::GetLastError();
    if (error == platform::kErrorFileExists) return true;
    TRACE_EVENT(Settings, 13, path, platform::HResultFromWin32(error));
    return false;
  }
  static constexpr std::uint8_t kByteOrderMark[] = {0xFF, 0xFE};
  std::uint32_t written = 0;
  if (!platform::WriteFile(file.get(), kByteOrderMark, &written)) {
    const std::uint32_t error = platform::GetLastError();
    if (error != 0) {
      TRACE_EVENT(Settings, 14, path, platform::HResultFromWin32(error));
      return false;
    }
  }
  return true;
}

}  // namespace

std::wstring GetPrinterSettingsPath() {
  std::wstring path;
  const std::int32_t hr = platform::SHGetFolderPath(platform::kCsidlCommonAppData, path);
  if (platform::Failed(hr)) {
    TRACE_EVENT(Settings, 10, hr);
    return path;
  }
  for (const wchar_t* part : {L"Kestrel", kCardPrinterName, L"PrinterSettings.ini"})
    if (!platform::PathAppend(path, part)) return {};
  return path;
}

void ReadSettingInt(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                    std::int32_t& value) {
  if (path.empty() || !platform::PathFileExists(path)) return;
  value = static_cast<std::int32_t>(platform::GetPrivateProfileInt(section, key, value, path));
}

void WriteSettingString(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                        const std::wstring& text) {
  TRACE_EVENT(Settings, 11, path, section, key, text);
  // The folders are checked before anything is created: a file made through a planted junction
  // would land in the planter's chosen folder, with a descriptor that lets every user write it.
  if (HasLinkedFolder(path)) {
    TRACE_EVENT(Settings, 17, path);
    eventlog::WriteRefusedThroughLink(path);
    return;
  }
  if (!platform::PathFileExists(path) && !CreateSettingsFile(path)) return;
  bool linked = false;
  const platform::UniqueHandle held = OpenPlainFile(path, linked);
  if (!held) {
    TRACE_EVENT(Settings, 17, path);
    if (linked) eventlog::WriteRefusedThroughLink(path);
    return;
  }
  const bool written = platform::WritePrivateProfileString(section, key, text, path);
  if (!written) TRACE_EVENT(Settings, 15, platform::GetLastError());
  TRACE_EVENT(Settings, 16, text, written ? "true" : "false");
}

void WriteSettingInt(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                     std::uint32_t value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"%d", static_cast<int>(value));
  WriteSettingString(path, section, key, text);
}

}  // namespace postinstall
