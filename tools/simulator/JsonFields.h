#pragma once
// Reads one JSON object of a scenario field by field. Every failure is a ScenarioError that
// names the field; fields the format does not know are refused too, so that a misspelt
// name never passes unnoticed.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>

#include "tools/simulator/ScenarioError.h"

namespace simulator {

class JsonFields {
 public:
  // `path` names the object itself ("" for the document).
  JsonFields(const nlohmann::json& object, std::string path);

  std::string PathOf(const std::string& key) const;
  bool Has(const std::string& key) const;
  // The raw value, or null when absent; marks the key as known.
  const nlohmann::json* Raw(const std::string& key);

  std::optional<std::string> String(const std::string& key);
  std::string RequiredString(const std::string& key);
  std::optional<std::wstring> WideString(const std::string& key);
  std::wstring RequiredWideString(const std::string& key);
  std::optional<std::int64_t> Integer(const std::string& key, std::int64_t min, std::int64_t max);
  std::optional<bool> Bool(const std::string& key);
  // A dotted-decimal IPv4 address, first octet first.
  std::optional<std::array<std::uint8_t, 4>> Address(const std::string& key);

  // Refuses any key no getter asked for.
  void Finish() const;

 private:
  const nlohmann::json& object_;
  std::string path_;
  std::set<std::string> known_;
};

// Element paths and type checks shared by the readers.
std::string ElementPath(const std::string& arrayPath, std::size_t index);
const nlohmann::json& RequireArray(const nlohmann::json* value, const std::string& path);
std::int64_t RequireInteger(const nlohmann::json& value, const std::string& path, std::int64_t min, std::int64_t max);

// Reads each element of the array `key` of `fields` (absent: none) as an object with `read`,
// then refuses any field of the element that `read` did not ask for.
template <typename Read>
void ForEachObject(JsonFields& fields, const std::string& key, Read read) {
  const std::string path = fields.PathOf(key);
  const auto& items = RequireArray(fields.Raw(key), path);
  for (std::size_t i = 0; i < items.size(); ++i) {
    JsonFields element(items[i], ElementPath(path, i));
    read(element);
    element.Finish();
  }
}

}  // namespace simulator
