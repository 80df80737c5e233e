#pragma once
// The simulated process token: its privileges (name, LUID, attributes) and how an
// adjustment turns out. A privilege marked not assignable stays as it is and makes
// AdjustTokenPrivileges succeed with ERROR_NOT_ALL_ASSIGNED; a privilege whose lookup
// fails has no name LookupPrivilegeNameW can give.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tokens.h"

namespace sim {

class Machine;

struct SimPrivilege {
  std::wstring name;
  platform::Luid luid;
  std::uint32_t attributes = 0;
  bool assignable = true;
  bool lookupFails = false;
};

class ProcessToken {
 public:
  explicit ProcessToken(Machine&);
  // Adds a privilege with the next free LUID.
  void Add(std::wstring name, std::uint32_t attributes = 0, bool assignable = true, bool lookupFails = false);
  void Clear();
  std::vector<SimPrivilege> Privileges() const;
  // How many adjustments ran, and the entry count of the last one.
  int adjustments = 0;
  std::uint32_t lastAdjustmentCount = 0;
  // A privilege record whose count claims this many entries more than it holds (Windows
  // writes the true count; a reader must still never go past the bytes it was given).
  std::uint32_t extraClaimedEntries = 0;

  std::mutex mutex;
  std::vector<SimPrivilege> privileges;

 private:
  std::uint32_t nextLuid_ = 2;
};

}  // namespace sim
