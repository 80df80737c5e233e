#pragma once
// Version resources of files on the simulated machine, kept as the bytes of VS_VERSIONINFO
// in the layout the resource compiler writes, and the version RtlGetVersion reports.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/version_info.h"

namespace sim {

class Machine;

// A VS_VERSIONINFO block: VS_FIXEDFILEINFO with the numbers of `fixedVersion` ("a.b.c.d"), a
// StringFileInfo with one table "040904b0" holding `strings` in order, and a VarFileInfo with
// its Translation.
std::vector<std::uint8_t> BuildVersionResource(const std::vector<std::pair<std::wstring, std::wstring>>& strings,
                                               const std::wstring& fixedVersion);
// The usual strings, ProductVersion last: CompanyName, FileDescription, FileVersion,
// InternalName, OriginalFilename, ProductName, ProductVersion.
std::vector<std::uint8_t> BuildVersionResource(const std::wstring& productVersion);

class VersionResources {
 public:
  explicit VersionResources(Machine& machine) : machine_(machine) {}

  // Puts a file at `path` carrying this resource (or none, for a library without one).
  void AddFile(const std::wstring& path, std::optional<std::vector<std::uint8_t>> resource);
  std::optional<std::vector<std::uint8_t>> ResourceOf(const std::wstring& path) const;

  // What RtlGetVersion reports, and whether ntdll and its export are found.
  platform::OsVersionInfoEx os = [] {
    platform::OsVersionInfoEx v;
    v.majorVersion = 10;
    v.buildNumber = 19045;
    v.platformId = 2;
    return v;
  }();
  bool ntdllLoaded = true;
  bool hasRtlGetVersion = true;
  std::int32_t rtlGetVersionStatus = 0;

 private:
  Machine& machine_;
  mutable std::mutex mutex_;
  std::map<std::wstring, std::vector<std::uint8_t>> resources_;  // by file-system key
};

}  // namespace sim
