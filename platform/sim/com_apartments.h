#pragma once
// COM apartments of the simulated machine: each thread's mode and initialisation count.
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

class ComApartments {
 public:
  enum class Mode { None, SingleThreaded, MultiThreaded };
  struct State {
    Mode mode = Mode::None;
    int count = 0;
  };
  State Current() const;
  State Of(std::thread::id thread) const;
  // Every thread whose count is not 0 (unbalanced initialisation shows up here).
  std::map<std::thread::id, State> All() const;

  std::int32_t Initialize(std::uint32_t coinit);
  void Uninitialize();

 private:
  mutable std::mutex mutex_;
  std::map<std::thread::id, State> threads_;
};

}  // namespace sim
