#pragma once
// Registry reads: RegOpenKeyExW, RegQueryValueExW, RegCloseKey. Results are Win32 errors
// (LSTATUS), as the calls return them.
#include <cstdint>
#include <span>
#include <string>

#include "platform/types.h"

namespace platform {

using RegistryKey = void*;
inline const RegistryKey kHkeyLocalMachine = reinterpret_cast<RegistryKey>(static_cast<std::intptr_t>(
    static_cast<std::int32_t>(0x80000002)));
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegDword = 4;

std::uint32_t RegOpenKeyEx(RegistryKey key, const std::wstring& subKey, std::uint32_t options, std::uint32_t access,
                           RegistryKey& opened);
// Bytes of the value into data; size is the buffer size on entry and the value's size on return.
std::uint32_t RegQueryValueEx(RegistryKey key, const std::wstring& valueName, std::uint32_t* type,
                              std::span<std::uint8_t> data, std::uint32_t& size);
std::uint32_t RegCloseKey(RegistryKey key);

}  // namespace platform
