#pragma once
// An open handle to a simulated driver's control device: DeviceIoControl lands here.
#include <cstdint>
#include <span>

#include "platform/sim/handle_table.h"

namespace sim {

struct DeviceObject : KernelObject {
  // Sets the last error and returns false on failure, as the driver's answer would.
  virtual bool Control(std::uint32_t code, std::span<const std::uint8_t> input, std::span<std::uint8_t> output,
                       std::uint32_t& bytesReturned) = 0;
};

}  // namespace sim
