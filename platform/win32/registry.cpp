/*
 * Opens, queries and closes registry keys. The status code is returned directly and is not put in
 * the last error. A key opened here has to go to RegCloseKey.
 */
#include "platform/win32/windows_clean.h"

#include "platform/registry.h"
#include "platform/win32/undef_sdk_names.h"

namespace platform {

static_assert(kKeyRead == KEY_READ);
static_assert(kRegSz == REG_SZ);
static_assert(kRegDword == REG_DWORD);

std::uint32_t RegOpenKeyEx(RegistryKey key, const std::wstring& subKey, std::uint32_t options, std::uint32_t access,
                           RegistryKey& opened) {
  HKEY out = nullptr;
  const LSTATUS status = ::RegOpenKeyExW(static_cast<HKEY>(key), subKey.c_str(), options, access, &out);
  opened = out;
  return static_cast<std::uint32_t>(status);
}

std::uint32_t RegQueryValueEx(RegistryKey key, const std::wstring& valueName, std::uint32_t* type,
                              std::span<std::uint8_t> data, std::uint32_t& size) {
  DWORD t = 0;
  // The smaller limit wins: size 100 with a 64-byte span gives 64. Afterwards size holds the bytes
  // stored, or the bytes needed on ERROR_MORE_DATA; an empty span just asks for the size. String
  // data may come without a terminator.
  DWORD bytes = size < data.size() ? size : static_cast<DWORD>(data.size());
  const LSTATUS status = ::RegQueryValueExW(static_cast<HKEY>(key), valueName.c_str(), nullptr, &t,
                                            data.empty() ? nullptr : data.data(), &bytes);
  if (type) *type = t;
  size = bytes;
  return static_cast<std::uint32_t>(status);
}

std::uint32_t RegCloseKey(RegistryKey key) { return static_cast<std::uint32_t>(::RegCloseKey(static_cast<HKEY>(key))); }

}  // namespace platform
