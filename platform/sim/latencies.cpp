#include "platform/sim/latencies.h"

#include "platform/sim/machine.h"

namespace sim {

void Spend(std::uint32_t ms) {
  if (ms != 0) Current().clock().Sleep(ms);
}

}  // namespace sim
