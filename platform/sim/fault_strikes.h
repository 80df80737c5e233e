#pragma once
// The injected faults that fired, each with the simulated time it struck at and the thread
// it struck, in order: the simulator marks them on its picture of a run.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

struct FaultStrike {
  std::string call;
  std::wstring subject;
  std::uint32_t error = 0;
  std::int32_t hresult = 0;
  std::uint64_t timeMs = 0;
  std::uint32_t threadId = 0;
};

class FaultStrikes {
 public:
  void Record(FaultStrike strike) {
    std::lock_guard lock(mutex_);
    strikes_.push_back(std::move(strike));
  }
  std::vector<FaultStrike> All() const {
    std::lock_guard lock(mutex_);
    return strikes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<FaultStrike> strikes_;
};

}  // namespace sim
