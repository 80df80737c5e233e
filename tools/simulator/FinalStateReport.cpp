#include "tools/simulator/FinalStateReport.h"

#include "platform/sim/config_manager.h"
#include "platform/sim/filesystem.h"
#include "platform/text.h"

namespace simulator {

namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) out += {kDigits[b >> 4], kDigits[b & 0xF]};
  return out;
}

// Well-formed sequences only: a lead byte, then as many continuation bytes as it announces.
bool IsUtf8(const std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = bytes[i];
    std::size_t extra = 0;
    if (b < 0x80) extra = 0;
    else if (b >= 0xC2 && b < 0xE0) extra = 1;
    else if (b >= 0xE0 && b < 0xF0) extra = 2;
    else if (b >= 0xF0 && b < 0xF5) extra = 3;
    else return false;
    if (bytes.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}

// The text a reader would see: UTF-16LE after its byte-order mark (as the service writes its
// settings file), else UTF-8; null when the bytes are neither.
nlohmann::json TextOf(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes.size() % 2 == 0)
    return platform::ToUtf8(platform::FromUtf16LeBytes(std::span(bytes).subspan(2)));
  if (IsUtf8(bytes)) return std::string(bytes.begin(), bytes.end());
  return nullptr;
}

}  // namespace

void AddOpenEntries(sim::Machine& machine, nlohmann::json& state) {
  state["openDeviceEntries"] = nlohmann::json::array();
  for (const auto& file : machine.handles().OpenObjectsOf<sim::InterfaceFile>())
    state["openDeviceEntries"].push_back({{"path", platform::ToUtf8(file->path)}});
  state["openNotifications"] = nlohmann::json::array();
  auto& cm = machine.Get<sim::ConfigManager>();
  auto registrations = cm.RegistrationsLeftAtProcessEnds();
  for (auto& r : cm.OpenRegistrations()) registrations.push_back(std::move(r));
  for (const auto& r : registrations) {
    if (r.onDeviceHandle)
      state["openNotifications"].push_back({{"kind", "deviceHandle"}, {"path", platform::ToUtf8(r.devicePath)}});
    else
      state["openNotifications"].push_back(
          {{"kind", "deviceInterface"}, {"interfaceClass", platform::GuidToString(r.interfaceClass)}});
  }
}

void AddReportedFiles(sim::Machine& machine, const ReportRequest& request, nlohmann::json& state) {
  state["files"] = nlohmann::json::array();
  auto& fs = machine.Get<sim::FileSystem>();
  for (const auto& path : request.files) {
    nlohmann::json entry = {{"path", platform::ToUtf8(path)}};
    if (auto bytes = fs.ReadFile(path)) {
      entry["exists"] = true;
      entry["size"] = bytes->size();
      entry["text"] = TextOf(*bytes);
      entry["hex"] = Hex(*bytes);
    } else {
      entry["exists"] = false;
    }
    state["files"].push_back(std::move(entry));
  }
}

}  // namespace simulator
