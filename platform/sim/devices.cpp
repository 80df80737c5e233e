#include "platform/sim/devices.h"

#include "platform/text.h"

namespace sim {

void Devices::Register(std::wstring prefix, Opener opener) {
  std::lock_guard lock(mutex_);
  openers_.emplace_back(platform::ToUpperAscii(prefix), std::move(opener));
}

std::optional<platform::Handle> Devices::TryOpen(const std::wstring& path, std::uint32_t access) {
  Opener opener;
  {
    std::lock_guard lock(mutex_);
    const std::wstring upper = platform::ToUpperAscii(path);
    for (auto& [prefix, o] : openers_)
      if (upper.starts_with(prefix)) {
        opener = o;
        break;
      }
  }
  if (!opener) return std::nullopt;
  return opener(path, access);
}

bool IsDevicePath(const std::wstring& path) { return path.starts_with(L"\\\\.\\") || path.starts_with(L"\\\\?\\"); }

}  // namespace sim
