#pragma once
// Turns recorded trace events back into text, as tracefmt does with the TMF files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/diagnostics/TraceGroups.h"
#include "platform/types.h"

namespace tracefmt {

struct DecodedEvent {
  diag::TraceGroup group{};
  std::uint16_t number = 0;
  std::uint32_t flag = 0;
  std::vector<std::string> arguments;  // each as the format shows it (UTF-8)
  std::string text;                    // the format text with the arguments in place
  bool known = false;                  // false: no catalogue entry, or the bytes do not fit it
};

std::optional<diag::TraceGroup> GroupOfGuid(const platform::Guid& guid);
DecodedEvent Decode(const platform::Guid& messageGuid, std::uint16_t number,
                    const std::vector<std::vector<std::uint8_t>>& arguments);

}  // namespace tracefmt
