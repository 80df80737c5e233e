#pragma once
// Mutexes of the simulated machine: owned by a thread, recursive, named ones shared by name
// (case-sensitive, as kernel object names are) while a handle to them is open.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sim/waitable.h"

namespace sim {

struct MutexObject : Waitable {
  std::string name;
  std::uint32_t owner = 0;  // thread id; 0: free
  std::uint32_t recursion = 0;
  bool IsSignalledFor(std::uint32_t threadId) const override { return owner == 0 || owner == threadId; }
  void Acquire(std::uint32_t threadId) override {
    owner = threadId;
    ++recursion;
  }
};

class Mutexes {
 public:
  explicit Mutexes(Machine&) {}
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<MutexObject>> named;
  // Every mutex created, named or not, for inspection.
  std::atomic<int> created{0};
};

}  // namespace sim
