#pragma once
// Threads that take part in the simulated machine's stepped clock, for tests that run passes
// or waits side by side and need the same interleaving of simulated moments on every run.
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sim/clock.h"

// Starts each body on a thread of its own as a participant and joins them all. The calling
// thread takes part while it starts them, or the first could let the clock step before the
// others exist.
inline void RunAsParticipants(sim::Clock& clock, std::vector<std::function<void()>> bodies) {
  std::vector<sim::Thread> threads;
  {
    sim::Clock::Participation starting(clock);
    for (auto& body : bodies) threads.emplace_back(clock, std::move(body));
  }
  for (auto& t : threads) t.Join();
}
