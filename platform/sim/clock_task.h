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
  bool blocked = false;          // not counted as running while it waits for a joined task
  std::condition_variable turn;  // with mutex_: the task has been given the turn
  std::vector<Task*> joiners;    // tasks that wait for this one to end
};

namespace clock_detail {
inline thread_local const Clock* t_participantOf = nullptr;
inline thread_local Clock::Task* t_task = nullptr;
// The end of the calling thread's sim::Thread, if it is one.
inline thread_local Clock::ThreadEnd* t_end = nullptr;
// A thread that runs in its creator's stead: the task is its creator's, not its own.
inline thread_local bool t_helper = false;
}  // namespace clock_detail

}  // namespace sim
