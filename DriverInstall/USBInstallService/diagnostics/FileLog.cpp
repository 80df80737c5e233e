#include "DriverInstall/USBInstallService/diagnostics/FileLog.h"

#include <cstdio>

#include "DriverInstall/USBInstallService/diagnostics/EventLog.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/shell.h"
#include "platform/time.h"

namespace diag {

namespace {

std::wstring FolderOf(const std::wstring& path) {
  auto pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring(L".") : path.substr(0, pos);
}

// The folder must be a real folder: a junction or folder link planted by another user
// would carry the service's write elsewhere. The handle is held (without delete sharing)
// until the line is written, so the folder cannot be swapped in between; it asks for
// FILE_LIST_DIRECTORY because an open with attribute rights alone takes no part in the
// sharing check and would not keep the name in place.
platform::UniqueHandle OpenRealFolder(const std::wstring& folder) {
  platform::UniqueHandle dir(platform::CreateFile(folder, platform::kFileListDirectory | platform::kFileReadAttributes,
                                                  platform::kFileShareRead | platform::kFileShareWrite,
                                                  platform::kOpenExisting,
                                                  platform::kFileFlagBackupSemantics |
                                                      platform::kFileFlagOpenReparsePoint));
  platform::FileInformation info;
  if (!dir || !platform::GetFileInformationByHandle(dir.get(), info)) return {};
  if (info.attributes & platform::kFileAttributeReparsePoint) {
    eventlog::WriteRefusedThroughLink(folder);
    return {};
  }
  if (!(info.attributes & platform::kFileAttributeDirectory)) return {};
  return dir;
}

// Text mode: every LF goes to disk as CR LF.
std::string ToTextMode(const std::string& line) {
  std::string out;
  out.reserve(line.size() + 4);
  for (char c : line) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace

void WriteLogLine(std::string message, std::string path) {
  const std::wstring widePath = platform::AnsiToWide(path);
  const platform::UniqueHandle folder = OpenRealFolder(FolderOf(widePath));
  if (!folder) return;
  const platform::UniqueHandle file(platform::CreateFile(
      widePath, platform::kFileAppendData | platform::kSynchronize,
      platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenAlways,
      platform::kFileAttributeNormal | platform::kFileFlagOpenReparsePoint));
  if (!file) return;
  platform::FileInformation info;
  if (!platform::GetFileInformationByHandle(file.get(), info)) return;
  if ((info.attributes & platform::kFileAttributeReparsePoint) || info.numberOfLinks > 1) {
    eventlog::WriteRefusedThroughLink(widePath);
    return;
  }
  if (info.attributes & platform::kFileAttributeDirectory) return;

  std::string line = FormatLogTimestamp();
  line += '\t';
  line += GetLogModuleName();
  line += "\tThreadID:";
  line += std::to_string(platform::GetCurrentThreadId());
  line += '\t';
  line += message;
  line += '\n';
  // One write per line on an append-only handle: lines of concurrent writers never mix.
  const std::string bytes = ToTextMode(line);
  std::uint32_t written = 0;
  platform::WriteFile(file.get(), {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, &written);
}

std::string FormatLogTimestamp() {
  platform::CalendarTime t;
  if (!platform::GetLocalTimeNow(t)) {
    TRACE_EVENT(Utility, 23);
    return {};
  }
  const bool pm = t.hour >= 12;
  if (t.hour > 12)
    t.hour -= 12;
  else if (t.hour == 0)
    t.hour = 12;
  char classic[100];
  if (!platform::FormatAscTime(t, classic, sizeof classic)) {
    TRACE_EVENT(Utility, 24);
    return {};
  }
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%.19s %s", classic, pm ? "PM" : "AM");
  std::string out(stamp);
  for (char& c : out)
    if (c == ':') c = '_';
  for (char& c : out)
    if (c == ' ') c = '_';
  return out;
}

std::string GetLogModuleName() {
  std::wstring name = platform::GetModuleFileName();
  platform::PathStripPath(name);
  platform::PathRemoveExtension(name);
  return platform::WideToAnsi(name, platform::kCpThreadAcp);
}

}  // namespace diag
