/*
 * Reads version resources of files, finds the system's version function and gets the printer
 * driver directory. For a version resource, the caller asks GetFileVersionInfoSize for the byte
 * count, where 0 means failure, and passes a buffer of that size to GetFileVersionInfo. The
 * version function is looked up by name in a module that is already loaded.
 */
#include "platform/win32/windows_clean.h"

#include <winspool.h>
#include <winver.h>

#include "platform/win32/undef_sdk_names.h"

#include "platform/spooler_directory.h"
#include "platform/version_info.h"

namespace platform {

static_assert(sizeof(OsVersionInfoEx) == sizeof(OSVERSIONINFOEXW));
static_assert(offsetof(OsVersionInfoEx, servicePackMajor) == offsetof(OSVERSIONINFOEXW, wServicePackMajor));
static_assert(offsetof(OsVersionInfoEx, productType) == offsetof(OSVERSIONINFOEXW, wProductType));

std::uint32_t GetFileVersionInfoSize(const std::wstring& path) { return ::GetFileVersionInfoSizeW(path.c_str(), nullptr); }

bool GetFileVersionInfo(const std::wstring& path, std::span<std::uint8_t> buffer) {
  return ::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(buffer.size()), buffer.data()) != FALSE;
}

// Adds no reference to the module, so the handle must not be passed to FreeLibrary.
ModuleHandle GetModuleHandle(const std::wstring& name) { return ::GetModuleHandleW(name.c_str()); }

RtlGetVersionProc GetRtlGetVersionAddress(ModuleHandle module, const char* name) {
  // RtlGetVersion(PRTL_OSVERSIONINFOW) -> NTSTATUS; the x64 calling convention is the one C++ uses.
  return reinterpret_cast<RtlGetVersionProc>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

bool GetPrinterDriverDirectory(std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD needed = 0;
  // The size is in bytes, not characters: 260 wide characters make 520. The null server name means
  // the local machine.
  if (!::GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer), sizeof buffer, &needed))
    return false;
  path = buffer;
  return true;
}

}  // namespace platform
