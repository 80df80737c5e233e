#pragma once
// Named devices of the simulated machine ("\\.\UsbLan", "\\?\USB#..." interface paths).
// A facility that simulates a driver registers an opener for its names; CreateFile on a
// device path goes to the first opener whose prefix the path starts with (any letter case).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace sim {

class Devices {
 public:
  using Opener = std::function<platform::Handle(const std::wstring& path, std::uint32_t access)>;
  void Register(std::wstring prefix, Opener opener);
  // nullopt when no device answers to the path.
  std::optional<platform::Handle> TryOpen(const std::wstring& path, std::uint32_t access);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::wstring, Opener>> openers_;
};

bool IsDevicePath(const std::wstring& path);

}  // namespace sim
