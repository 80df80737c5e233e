#pragma once
// File version resources, the bytes of VS_VERSIONINFO as GetFileVersionInfoW returns them,
// and RtlGetVersion.
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// GetFileVersionInfoSizeW(path, no handle): 0 with the last error when there is no resource.
std::uint32_t GetFileVersionInfoSize(const std::wstring& path);
// GetFileVersionInfoW(path, 0, size, buffer).
bool GetFileVersionInfo(const std::wstring& path, std::span<std::uint8_t> buffer);

// RTL_OSVERSIONINFOEXW, byte for byte (284 bytes).
struct OsVersionInfoEx {
  std::uint32_t size = 0;
  std::uint32_t majorVersion = 0;
  std::uint32_t minorVersion = 0;
  std::uint32_t buildNumber = 0;
  std::uint32_t platformId = 0;
  char16_t servicePack[128] = {};
  std::uint16_t servicePackMajor = 0;
  std::uint16_t servicePackMinor = 0;
  std::uint16_t suiteMask = 0;
  std::uint8_t productType = 0;
  std::uint8_t reserved = 0;
};
static_assert(sizeof(OsVersionInfoEx) == 284);

// GetModuleHandleW: an already-loaded module, or null with the last error.
using ModuleHandle = void*;
ModuleHandle GetModuleHandle(const std::wstring& name);
// GetProcAddress for RtlGetVersion's signature: null with the last error when absent.
using RtlGetVersionProc = std::int32_t (*)(OsVersionInfoEx*);
RtlGetVersionProc GetRtlGetVersionAddress(ModuleHandle module, const char* name);

}  // namespace platform
