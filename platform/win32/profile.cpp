/*
 * Reads numbers from INI files and writes strings to them.
 */
#include "platform/win32/windows_clean.h"

#include "platform/win32/undef_sdk_names.h"

#include "platform/profile.h"

namespace platform {

std::uint32_t GetPrivateProfileInt(const std::wstring& section, const std::wstring& key, std::int32_t defaultValue,
                                   const std::wstring& path) {
  // A missing key gives defaultValue as unsigned: -1 comes back as 4294967295.
  return ::GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, path.c_str());
}

bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key, const std::wstring& value,
                               const std::wstring& path) {
  // An empty value is still written; only a null pointer would delete the key.
  return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != FALSE;
}

}  // namespace platform
