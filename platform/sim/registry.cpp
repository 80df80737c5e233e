#include "platform/sim/seam_text.h"
#include "platform/sim/registry.h"

#include <array>

#include "platform/last_error.h"
#include "platform/registry.h"
#include "platform/sim/machine.h"
#include "platform/text.h"

namespace sim {

std::optional<std::wstring> Registry::Key(const std::wstring& path) {
  std::wstring key = path;
  while (!key.empty() && key.back() == L'\\') key.pop_back();
  if (key.empty() || key.front() == L'\\' || key.find(L"\\\\") != std::wstring::npos) return std::nullopt;
  return platform::ToUpperAscii(key);
}

void Registry::CreateKey(const std::wstring& path) {
  auto key = Key(path);
  if (!key) return;
  std::lock_guard lock(mutex_);
  std::size_t pos = 0;
  while ((pos = key->find(L'\\', pos)) != std::wstring::npos) keys_[key->substr(0, pos++)];
  keys_[*key];
}

bool Registry::KeyExists(const std::wstring& path) const {
  auto key = Key(path);
  std::lock_guard lock(mutex_);
  return key && keys_.count(*key);
}

bool Registry::SetValue(const std::wstring& path, RegistryValue value) {
  auto key = Key(path);
  std::lock_guard lock(mutex_);
  if (!key || !keys_.count(*key)) return false;
  auto& values = keys_[*key].values;
  for (auto& v : values)
    if (platform::EqualsIgnoreCase(v.name, value.name)) {
      v.type = value.type;
      v.bytes = std::move(value.bytes);
      return true;
    }
  values.push_back(std::move(value));
  return true;
}

bool Registry::SetString(const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  auto bytes = platform::ToUtf16LeBytes(text);
  bytes.push_back(0);
  bytes.push_back(0);
  return SetValue(path, {name, platform::kRegSz, std::move(bytes)});
}

bool Registry::DeleteValue(const std::wstring& path, const std::wstring& name) {
  auto key = Key(path);
  std::lock_guard lock(mutex_);
  if (!key || !keys_.count(*key)) return false;
  return std::erase_if(keys_[*key].values, [&](const RegistryValue& v) { return platform::EqualsIgnoreCase(v.name, name); }) > 0;
}

std::optional<RegistryValue> Registry::Value(const std::wstring& path, const std::wstring& name) const {
  auto key = Key(path);
  std::lock_guard lock(mutex_);
  if (!key || !keys_.count(*key)) return std::nullopt;
  for (auto& v : keys_.at(*key).values)
    if (platform::EqualsIgnoreCase(v.name, name)) return v;
  return std::nullopt;
}

std::optional<std::wstring> Registry::String(const std::wstring& path, const std::wstring& name) const {
  auto v = Value(path, name);
  if (!v) return std::nullopt;
  return platform::FromUtf16LeBytes(v->bytes);
}

std::vector<std::wstring> Registry::ValueNames(const std::wstring& path) const {
  auto key = Key(path);
  std::lock_guard lock(mutex_);
  std::vector<std::wstring> names;
  if (key && keys_.count(*key))
    for (auto& v : keys_.at(*key).values) names.push_back(v.name);
  return names;
}

}  // namespace sim

namespace platform {

std::uint32_t RegOpenKeyEx(RegistryKey key, const std::wstring& subKeyArgument, std::uint32_t, std::uint32_t,
                           RegistryKey& opened) {
  const std::wstring subKey = sim::AsPassed(subKeyArgument);
  opened = nullptr;
  if (auto fault = sim::InjectedFault("RegOpenKeyExW", subKey)) return fault->error;
  if (key != kHkeyLocalMachine) return kErrorInvalidHandle;
  auto& registry = sim::Current().Get<sim::Registry>();
  if (!registry.KeyExists(subKey)) return kErrorFileNotFound;
  auto object = std::make_shared<sim::RegistryKeyObject>();
  object->path = subKey;
  opened = sim::Current().handles().Insert(object);
  return kErrorSuccess;
}

std::uint32_t RegQueryValueEx(RegistryKey key, const std::wstring& valueNameArgument, std::uint32_t* type,
                              std::span<std::uint8_t> data, std::uint32_t& size) {
  const std::wstring valueName = sim::AsPassed(valueNameArgument);
  auto object = sim::Current().handles().Get<sim::RegistryKeyObject>(key);
  if (!object) return kErrorInvalidHandle;
  if (auto fault = sim::InjectedFault("RegQueryValueExW", object->path + L"\\" + valueName)) return fault->error;
  auto value = sim::Current().Get<sim::Registry>().Value(object->path, valueName);
  if (!value) return kErrorFileNotFound;
  if (type) *type = value->type;
  const auto needed = static_cast<std::uint32_t>(value->bytes.size());
  const std::uint32_t capacity = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(data.size()));
  size = needed;
  if (needed > capacity) return kErrorMoreData;
  std::copy(value->bytes.begin(), value->bytes.end(), data.begin());
  return kErrorSuccess;
}

std::uint32_t RegCloseKey(RegistryKey key) {
  return sim::Current().handles().Close(key) ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace platform
