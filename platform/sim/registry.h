#pragma once
// The simulated registry (HKEY_LOCAL_MACHINE only): keys by path, values by name, both
// compared without regard to letter case. The registry calls and WMI's StdRegProv act on it;
// spooler objects that own keys (TCP/IP ports) create them here.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/handle_table.h"

namespace sim {

class Machine;

// An open registry key: closed with RegCloseKey, never with CloseHandle.
struct RegistryKeyObject : KernelObject {
  std::wstring path;
};

struct RegistryValue {
  std::wstring name;
  std::uint32_t type = 1;  // REG_SZ
  std::vector<std::uint8_t> bytes;
};

class Registry {
 public:
  explicit Registry(Machine&) {}

  // Paths are below HKEY_LOCAL_MACHINE, without a leading backslash; a trailing one is
  // ignored. A path with an empty component ("a\\\\b") names no key.
  void CreateKey(const std::wstring& path);
  bool KeyExists(const std::wstring& path) const;
  // False when the key does not exist.
  bool SetValue(const std::wstring& path, RegistryValue value);
  bool SetString(const std::wstring& path, const std::wstring& name, const std::wstring& text);
  std::optional<RegistryValue> Value(const std::wstring& path, const std::wstring& name) const;
  // False when the key or the value does not exist.
  bool DeleteValue(const std::wstring& path, const std::wstring& name);
  std::optional<std::wstring> String(const std::wstring& path, const std::wstring& name) const;
  // Value names of a key in the order they were first written.
  std::vector<std::wstring> ValueNames(const std::wstring& path) const;

  static std::optional<std::wstring> Key(const std::wstring& path);

 private:
  struct KeyData {
    std::vector<RegistryValue> values;
  };
  mutable std::mutex mutex_;
  std::map<std::wstring, KeyData> keys_;
};

}  // namespace sim
