#pragma once
// Drives and paths: GetLogicalDriveStringsW, GetDriveTypeW, GetCurrentDirectoryW, and the
// run-time library's _wstat. (GetShortPathNameW is in processes.h.)
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;
inline constexpr std::uint32_t kDriveRemote = 4;
inline constexpr std::uint32_t kDriveCdrom = 5;
inline constexpr std::uint32_t kDriveRamdisk = 6;

// GetLogicalDriveStringsW into a buffer of buffer.size() units: the root strings, each ended
// by a null, and a final null. Returns the units written without the final null, the units
// needed (with it) when the buffer is too small, 0 on failure.
std::uint32_t GetLogicalDriveStrings(std::vector<wchar_t>& buffer);
std::uint32_t GetDriveType(const std::wstring& root);

// GetCurrentDirectoryW; false (last error set) when it cannot be read.
bool GetCurrentDirectory(std::wstring& directory);

// _wstat: 0 when the path names an existing file or folder, else the C run-time error number
// (2 no such file, 22 invalid argument, ...).
int WStat(const std::wstring& path);
// The C run-time's text for an error number.
std::string ErrnoText(int error);

}  // namespace platform
