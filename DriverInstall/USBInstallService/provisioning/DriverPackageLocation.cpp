/*
 * Searches two places for a driver package and reports the folder, with a trailing backslash, and
 * the INF name. LocateUsbDriverPackage tries the folder below the current directory first and goes
 * to the CD-ROM drives only when that fails. Both searches probe for an INF through FileExists and
 * write to the folder while they search, so its content counts only when the result is 0.
 */
#include "DriverInstall/USBInstallService/provisioning/DriverPackageLocation.h"

#include <cstdio>
#include <new>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/system/ProcessLauncher.h"
#include "platform/drives.h"
#include "platform/last_error.h"
#include "platform/processes.h"

namespace {
constexpr int kFound = 0;
constexpr int kNotFound = 2;
constexpr std::size_t kMaxPath = 260;
}  // namespace

int FileExists(const std::wstring& path) {
  const int error = platform::WStat(path);
  if (error == 0) {
    TRACE_EVENT(Provisioning, 152, path);
    return kFound;
  }
  std::fprintf(stderr, "Problem getting information: %s\n", platform::ErrnoText(error).c_str());
  // The errno value, 2 for a missing path and 22 for an invalid argument, only selects the trace
  // event; every failure returns kNotFound.
  if (error == 2)
    TRACE_EVENT(Provisioning, 153, path);
  else if (error == 22)
    TRACE_EVENT(Provisioning, 154);
  else
    TRACE_EVENT(Provisioning, 155, path);
  return kNotFound;
}

int FindDriverBelowCurrentDirectory(std::wstring& folder) {
  std::wstring current;
  platform::GetCurrentDirectory(current);  // unavailable: empty
  folder = current + L"\\" + kUsbPackageFolder + L"\\" + kWindows10PackageFolder + L"\\";
  if (FileExists(folder + kUsbDriverInfFile) != kFound) return kNotFound;
  // The folder goes on to a command line without quotes: only its short form will do.
  const std::wstring shortFolder = platform::GetShortPathName(folder);
  if (shortFolder.empty() || shortFolder.size() >= kMaxPath) return kNotFound;
  CheckPathWithoutSpaces(shortFolder);
  folder = shortFolder;
  return kFound;
}

int FindDriverOnMedia(std::wstring& folder) {
  int result = kNotFound;
  std::vector<wchar_t> none;
  // The empty buffer makes this call return only the size needed, final terminator included.
  const std::uint32_t needed = platform::GetLogicalDriveStrings(none);
  if (needed == 0) {
    TRACE_EVENT(Provisioning, 158, platform::GetLastError());
  } else {
    std::vector<wchar_t> roots;
    bool allocated = true;
    try {
      roots.resize(needed);
    } catch (const std::bad_alloc&) {
      allocated = false;
      TRACE_EVENT(Provisioning, 157);
    }
    if (allocated) {
      const std::uint32_t written = platform::GetLogicalDriveStrings(roots);
      // A list that grew between the two calls does not fit: treated as a failed fetch.
      if (written == 0 || written >= roots.size()) {
        TRACE_EVENT(Provisioning, 156, platform::GetLastError());
      } else {
        for (std::size_t i = 0; i < written && roots[i] != L'\0';) {
          const std::wstring root(&roots[i]);
          i += root.size() + 1;
          if (platform::GetDriveType(root) != platform::kDriveCdrom) continue;
          folder = root + kNetworkPackageFolder + L"\\" + kNetworkDriverInfFile;
          if (FileExists(folder) == kFound) {
            folder = root + kNetworkPackageFolder + L"\\";
            result = kFound;
            break;
          }
          // Without this, a failed probe on the last CD-ROM would leave its path in the folder and
          // in the trace below.
          folder.clear();
        }
      }
    }
  }
  TRACE_EVENT(Provisioning, 159, result == kFound, folder);
  return result;
}

int LocateUsbDriverPackage(std::wstring& folder, std::wstring& infName) {
  infName.clear();
  TRACE_EVENT(Provisioning, 163, infName);
  if (FindDriverBelowCurrentDirectory(folder) == kFound || FindDriverOnMedia(folder) == kFound) {
    infName = kUsbDriverInfFile;
    return 0;
  }
  return 3;
}
