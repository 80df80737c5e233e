#pragma once
// COM apartments of the simulated machine: each thread's mode and initialisation count.
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

class Machine;
class ProcessRuns;

// The apartments of threads parked for ever at the end of a run of the service's process go
// with the process.
class ComApartments {
 public:
  explicit ComApartments(Machine& machine);
  ~ComApartments();
  ComApartments(const ComApartments&) = delete;
  ComApartments& operator=(const ComApartments&) = delete;
  enum class Mode { None, SingleThreaded, MultiThreaded };
  struct State {
    Mode mode = Mode::None;
    int count = 0;
  };
  State Current() const;
  State Of(std::thread::id thread) const;
  // Every thread whose count differs from its starting one (unbalanced initialisation
  // shows up here).
  std::map<std::thread::id, State> All() const;

  // Threads start with COM already initialised in this mode (count 1), as when another
  // component of the process set it up before the service's code ran. Default: None.
  void SetStartingMode(Mode mode);

  std::int32_t Initialize(std::uint32_t coinit);
  void Uninitialize();

 private:
  State StartingState() const;  // call with mutex_ held
  State& StateOfLocked(std::thread::id thread);
  ProcessRuns& runs_;
  int onEnd_ = 0;
  mutable std::mutex mutex_;
  Mode startingMode_ = Mode::None;
  std::map<std::thread::id, State> threads_;
};

}  // namespace sim
