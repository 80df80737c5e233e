#pragma once
// What the clock's two source files share: a participant's place in the schedule, and which
// clock and which task the calling thread belongs to.
#include <condition_variable>
#include <cstdint>
#include <vector>

#include "platform/sim/clock.h"

namespace sim {

struct Clock::Task {
  std::uint32_t number = 0;
  bool runnable = true;
  bool done = false;
  std::condition_variable turn;  // with mutex_: the task has been given the turn
  std::vector<Task*> joiners;    // tasks that wait for this one to end
};

namespace clock_detail {
inline thread_local const Clock* t_participantOf = nullptr;
inline thread_local Clock::Task* t_task = nullptr;
}  // namespace clock_detail

}  // namespace sim
