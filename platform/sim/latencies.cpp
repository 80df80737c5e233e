#include "platform/sim/latencies.h"

#include "platform/sim/machine.h"
#include "platform/sim/processes.h"

namespace sim {

void Spend(std::uint32_t ms) {
  if (ms == 0) return;
  // A program's time ends early when its process is ended.
  if (Processes::Current())
    Processes::WaitInProgram(ms, [] { return false; });
  else
    Current().clock().Sleep(ms);
}

}  // namespace sim
