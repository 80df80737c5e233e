#pragma once
// Who processes run as on the simulated machine: user tokens of the console session, the
// environment blocks built from them, and the system folder programs are found in.
// The console session itself and whether a user is logged on there are sim::Processes fields.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/sim/handle_table.h"

namespace sim {

class Machine;

struct TokenObject : KernelObject {
  std::uint32_t sessionId = 0;
  bool primary = false;
  bool consoleUser = false;  // a token of the user at the console, not the service's own
  bool processToken = false;  // the service process's own token (privileges: sim::ProcessToken)
  std::uint32_t access = 0x000F01FFu;  // rights the handle was opened with (TOKEN_ALL_ACCESS)
};

class SystemInfo {
 public:
  explicit SystemInfo(Machine&) {}
  std::wstring systemDirectory = L"C:\\Windows\\system32";
  // Environment blocks built and not yet destroyed (a leak shows here).
  std::atomic<int> liveEnvironmentBlocks{0};
};

}  // namespace sim
