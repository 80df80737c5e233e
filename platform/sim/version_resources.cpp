#include "platform/sim/seam_text.h"
#include "platform/sim/version_resources.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/last_error.h"
#include "platform/sim/contracts.h"
#include "platform/sim/filesystem.h"
#include "platform/sim/machine.h"
#include "platform/sim/spooler.h"
#include "platform/spooler_directory.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/version_info.h"

namespace sim {

namespace {

using Bytes = std::vector<std::uint8_t>;

void PutU16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(Bytes& b, std::uint32_t v) {
  PutU16(b, static_cast<std::uint16_t>(v));
  PutU16(b, static_cast<std::uint16_t>(v >> 16));
}
void PutWide(Bytes& b, const std::wstring& s) {
  auto bytes = platform::ToUtf16LeBytes(s);
  b.insert(b.end(), bytes.begin(), bytes.end());
  PutU16(b, 0);
}
void Align(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}

// One block of the resource: wLength, wValueLength, wType, szKey, padding, value, padding,
// children. wLength covers the block without the padding after it.
Bytes Block(const std::wstring& key, std::uint16_t valueLength, std::uint16_t type, const Bytes& value,
            const std::vector<Bytes>& children) {
  Bytes b;
  PutU16(b, 0);
  PutU16(b, valueLength);
  PutU16(b, type);
  PutWide(b, key);
  Align(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const auto& child : children) {
    Align(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  b[0] = static_cast<std::uint8_t>(b.size());
  b[1] = static_cast<std::uint8_t>(b.size() >> 8);
  return b;
}

// "a.b.c.d" as the two DWORDs of VS_FIXEDFILEINFO.
std::pair<std::uint32_t, std::uint32_t> FixedNumbers(const std::wstring& text) {
  std::uint32_t n[4] = {};
  std::size_t i = 0;
  for (wchar_t c : text) {
    if (c == L'.' || c == L',') {
      if (++i == 4) break;
    } else if (c >= L'0' && c <= L'9') {
      n[i] = n[i] * 10 + static_cast<std::uint32_t>(c - L'0');
    }
  }
  return {(n[0] << 16) | (n[1] & 0xFFFF), (n[2] << 16) | (n[3] & 0xFFFF)};
}

}  // namespace

std::vector<std::uint8_t> BuildVersionResource(const std::vector<std::pair<std::wstring, std::wstring>>& strings,
                                               const std::wstring& fixedVersion) {
  const auto [ms, ls] = FixedNumbers(fixedVersion);
  Bytes fixed;
  PutU32(fixed, 0xFEEF04BD);  // signature
  PutU32(fixed, 0x00010000);  // structure version
  PutU32(fixed, ms);          // file version
  PutU32(fixed, ls);
  PutU32(fixed, ms);          // product version
  PutU32(fixed, ls);
  PutU32(fixed, 0x3F);        // flags mask
  PutU32(fixed, 0);           // flags
  PutU32(fixed, 0x00040004);  // VOS_NT_WINDOWS32
  PutU32(fixed, 2);           // VFT_DLL
  PutU32(fixed, 0);
  PutU32(fixed, 0);           // date
  PutU32(fixed, 0);

  std::vector<Bytes> entries;
  for (const auto& [key, value] : strings) {
    Bytes v;
    PutWide(v, value);
    entries.push_back(Block(key, static_cast<std::uint16_t>(value.size() + 1), 1, v, {}));
  }
  const Bytes table = Block(L"040904b0", 0, 1, {}, entries);
  const Bytes stringInfo = Block(L"StringFileInfo", 0, 1, {}, {table});
  Bytes translation;
  PutU16(translation, 0x0409);
  PutU16(translation, 0x04B0);
  const Bytes var = Block(L"Translation", 4, 0, translation, {});
  const Bytes varInfo = Block(L"VarFileInfo", 0, 1, {}, {var});
  return Block(L"VS_VERSION_INFO", static_cast<std::uint16_t>(fixed.size()), 0, fixed, {stringInfo, varInfo});
}

std::vector<std::uint8_t> BuildVersionResource(const std::wstring& productVersion) {
  return BuildVersionResource({{L"CompanyName", L"Arden"},
                               {L"FileDescription", L"Arden card printer port monitor"},
                               {L"FileVersion", productVersion},
                               {L"InternalName", L"vlx22mon"},
                               {L"OriginalFilename", L"vlx22mon.dll"},
                               {L"ProductName", L"Arden Card Printer"},
                               {L"ProductVersion", productVersion}},
                              productVersion);
}

void VersionResources::AddFile(const std::wstring& path, std::optional<std::vector<std::uint8_t>> resource) {
  machine_.Get<FileSystem>().WriteTextFile(path, "MZ");
  std::lock_guard lock(mutex_);
  if (resource)
    resources_[FileSystem::Key(path)] = std::move(*resource);
  else
    resources_.erase(FileSystem::Key(path));
}

std::optional<std::vector<std::uint8_t>> VersionResources::ResourceOf(const std::wstring& path) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(FileSystem::Key(path));
  if (it == resources_.end()) return std::nullopt;
  return it->second;
}

}  // namespace sim

namespace platform {

namespace {
constexpr std::uint32_t kErrorResourceTypeNotFound = 1813;
constexpr std::uint32_t kErrorModNotFound = 126;
constexpr std::uint32_t kErrorProcNotFound = 127;

sim::VersionResources& Resources() { return sim::Current().Get<sim::VersionResources>(); }

// The resource of an existing file, or the reason there is none in the last error.
std::optional<std::vector<std::uint8_t>> ResourceOfFile(const std::wstring& path) {
  if (!sim::Current().Get<sim::FileSystem>().ReadFile(path)) {
    SetLastError(kErrorFileNotFound);
    return std::nullopt;
  }
  auto resource = Resources().ResourceOf(path);
  if (!resource) SetLastError(kErrorResourceTypeNotFound);
  return resource;
}

constexpr std::uint32_t kOsVersionInfoSize = 276;  // RTL_OSVERSIONINFOW, without the Ex members
constexpr std::int32_t kStatusInvalidParameter = static_cast<std::int32_t>(0xC000000D);

std::int32_t SimRtlGetVersion(OsVersionInfoEx* info) {
  auto& r = Resources();
  if (r.rtlGetVersionStatus != 0) return r.rtlGetVersionStatus;
  const std::uint32_t size = info->size;
  if (size != kOsVersionInfoSize && size != sizeof(OsVersionInfoEx)) {
    sim::ViolateContract(
        "RtlGetVersion: the caller specifies which structure is used by setting dwOSVersionInfoSize to its size",
        "dwOSVersionInfoSize " + std::to_string(size));
    return kStatusInvalidParameter;
  }
  if (size == kOsVersionInfoSize) {
    // The short structure ends at the service pack text: the Ex members are not written.
    OsVersionInfoEx out = *info;
    out.majorVersion = r.os.majorVersion;
    out.minorVersion = r.os.minorVersion;
    out.buildNumber = r.os.buildNumber;
    out.platformId = r.os.platformId;
    std::copy(std::begin(r.os.servicePack), std::end(r.os.servicePack), out.servicePack);
    *info = out;
    return 0;
  }
  *info = r.os;
  info->size = size;
  return 0;
}

int g_ntdll;  // the simulated module's handle is this object's address
}  // namespace

std::uint32_t GetFileVersionInfoSize(const std::wstring& pathArgument) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("GetFileVersionInfoSizeW", path)) return 0;
  auto resource = ResourceOfFile(path);
  return resource ? static_cast<std::uint32_t>(resource->size()) : 0;
}

bool GetFileVersionInfo(const std::wstring& pathArgument, std::span<std::uint8_t> buffer) {
  const std::wstring path = sim::AsPassed(pathArgument);
  if (sim::InjectedFault("GetFileVersionInfoW", path)) return false;
  auto resource = ResourceOfFile(path);
  if (!resource) return false;
  std::copy_n(resource->begin(), std::min(resource->size(), buffer.size()), buffer.begin());
  return true;
}

ModuleHandle GetModuleHandle(const std::wstring& nameArgument) {
  const std::wstring name = sim::AsPassed(nameArgument);
  if (sim::InjectedFault("GetModuleHandleW", name)) return nullptr;
  if (!EqualsIgnoreCase(name, L"ntdll.dll") || !Resources().ntdllLoaded) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  return &g_ntdll;
}

RtlGetVersionProc GetRtlGetVersionAddress(ModuleHandle module, const char* name) {
  if (sim::InjectedFault("GetProcAddress")) return nullptr;
  if (module != &g_ntdll || std::strcmp(name, "RtlGetVersion") != 0 || !Resources().hasRtlGetVersion) {
    SetLastError(kErrorProcNotFound);
    return nullptr;
  }
  return &SimRtlGetVersion;
}

bool GetPrinterDriverDirectory(std::wstring& path) {
  if (sim::InjectedFault("GetPrinterDriverDirectoryW")) return false;
  auto& spooler = sim::Current().Get<sim::Spooler>();
  std::lock_guard lock(spooler.mutex);
  path = spooler.driverDirectory;
  return true;
}

}  // namespace platform
