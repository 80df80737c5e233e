#pragma once
// Runs one check under many schedules of the controlled scheduler, for the tests that keep a
// race out: each seed gives one interleaving, and a failing seed is named so that it can be
// replayed (the simulator's and the sweep's --schedule-seed take it).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sim/schedule.h"

// Seeds 1 to `count` of `base` (its strategy and PCT settings); `run` makes a fresh machine, runs
// under the schedule it is given and returns what went wrong (empty: nothing). Stops at the first
// failing seed.
inline ::testing::AssertionResult UnderSchedules(int count, sim::Schedule base,
                                                 const std::function<std::string(const sim::Schedule&)>& run) {
  const sim::ScheduleStrategyKind strategy = base.strategy;
  for (int i = 1; i <= count; ++i) {
    sim::Schedule schedule = base;
    schedule.seed = static_cast<std::uint64_t>(i);
    const std::string failure = run(schedule);
    if (!failure.empty())
      return ::testing::AssertionFailure() << "schedule seed " << i << " (" << sim::ScheduleStrategyName(strategy)
                                           << "): " << failure;
  }
  return ::testing::AssertionSuccess() << count << " schedules";
}

inline ::testing::AssertionResult UnderSchedules(int count, sim::ScheduleStrategyKind strategy,
                                                 const std::function<std::string(const sim::Schedule&)>& run) {
  sim::Schedule base;
  base.strategy = strategy;
  return UnderSchedules(count, base, run);
}
