#include "tools/simulator/JsonFields.h"

#include <array>

#include "platform/text.h"

namespace simulator {

JsonFields::JsonFields(const nlohmann::json& object, std::string path) : object_(object), path_(std::move(path)) {
  if (!object_.is_object()) throw ScenarioError(path_.empty() ? "(document)" : path_, "must be an object");
}

std::string JsonFields::PathOf(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

bool JsonFields::Has(const std::string& key) const { return object_.contains(key); }

const nlohmann::json* JsonFields::Raw(const std::string& key) {
  known_.insert(key);
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::optional<std::string> JsonFields::String(const std::string& key) {
  const auto* value = Raw(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw ScenarioError(PathOf(key), "must be a string");
  return value->get<std::string>();
}

std::string JsonFields::RequiredString(const std::string& key) {
  if (!Has(key)) throw ScenarioError(PathOf(key), "is required");
  return *String(key);
}

std::optional<std::wstring> JsonFields::WideString(const std::string& key) {
  auto text = String(key);
  if (!text) return std::nullopt;
  return platform::FromUtf8(*text);
}

std::wstring JsonFields::RequiredWideString(const std::string& key) { return platform::FromUtf8(RequiredString(key)); }

std::int64_t RequireInteger(const nlohmann::json& value, const std::string& path, std::int64_t min, std::int64_t max) {
  const std::string reason = "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
  if (!value.is_number_integer()) throw ScenarioError(path, reason);
  // Unsigned values above the signed range never fit any field.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    throw ScenarioError(path, reason);
  const std::int64_t n = value.get<std::int64_t>();
  if (n < min || n > max) throw ScenarioError(path, reason);
  return n;
}

std::optional<std::int64_t> JsonFields::Integer(const std::string& key, std::int64_t min, std::int64_t max) {
  const auto* value = Raw(key);
  if (!value) return std::nullopt;
  return RequireInteger(*value, PathOf(key), min, max);
}

std::optional<bool> JsonFields::Bool(const std::string& key) {
  const auto* value = Raw(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) throw ScenarioError(PathOf(key), "must be true or false");
  return value->get<bool>();
}

std::optional<std::array<std::uint8_t, 4>> JsonFields::Address(const std::string& key) {
  auto text = String(key);
  if (!text) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0, i = 0;
  for (; part < 4; ++part) {
    std::size_t digits = 0;
    unsigned value = 0;
    while (i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>((*text)[i++] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) break;
    out[part] = static_cast<std::uint8_t>(value);
    if (part < 3) {
      if (i >= text->size() || (*text)[i] != '.') break;
      ++i;
    }
  }
  if (part != 4 || i != text->size()) throw ScenarioError(PathOf(key), "must be a dotted-decimal IPv4 address");
  return out;
}

void JsonFields::Finish() const {
  for (auto it = object_.begin(); it != object_.end(); ++it)
    if (!known_.count(it.key())) throw ScenarioError(PathOf(it.key()), "unknown field");
}

std::string ElementPath(const std::string& arrayPath, std::size_t index) {
  return arrayPath + "[" + std::to_string(index) + "]";
}

const nlohmann::json& RequireArray(const nlohmann::json* value, const std::string& path) {
  static const nlohmann::json empty = nlohmann::json::array();
  if (!value) return empty;
  if (!value->is_array()) throw ScenarioError(path, "must be an array");
  return *value;
}

}  // namespace simulator
