// The controlled scheduler: the machine's threads run one at a time, switching only where the
// schedule's strategy says, so a seed fixes the whole interleaving.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/machine.h"
#include "platform/sim/schedule.h"
#include "platform/synch.h"
#include "platform/time.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"
#include "tests/support/Participants.h"
#include "tests/support/SimTest.h"

namespace {

struct Interleaving {
  std::string order;  // one letter per step, naming the thread that took it
  int overlaps = 0;   // steps taken while another thread was inside its own step
};

class ControlledScheduleTest : public SimTest {
 protected:
  // Three threads, each taking `steps` steps with a switch point between them.
  Interleaving Run(sim::Schedule schedule, int steps = 8) {
    machine.clock().StartStepping(std::chrono::minutes(5), schedule);
    Interleaving result;
    std::atomic<int> inside{0};
    std::vector<std::function<void()>> bodies;
    for (char name : {'a', 'b', 'c'})
      bodies.push_back([&, name] {
        for (int i = 0; i < steps; ++i) {
          if (inside.fetch_add(1) != 0) ++result.overlaps;
          result.order += name;
          inside.fetch_sub(1);
          sim::SwitchPoint();
        }
      });
    RunAsParticipants(machine.clock(), std::move(bodies));
    EXPECT_TRUE(machine.clock().Scheduled()) << "the schedule was given up";
    machine.clock().StopStepping();
    return result;
  }
};

class EachStrategy : public ControlledScheduleTest, public ::testing::WithParamInterface<sim::ScheduleStrategyKind> {
 protected:
  sim::Schedule Seed(std::uint64_t seed) {
    sim::Schedule s;
    s.seed = seed;
    s.strategy = GetParam();
    s.pctSteps = 30;
    return s;
  }
};

TEST_P(EachStrategy, OneThreadRunsAtATimeAndTheSeedFixesTheInterleaving) {
  const Interleaving first = Run(Seed(7));
  const Interleaving again = Run(Seed(7));
  EXPECT_EQ(first.overlaps, 0);
  EXPECT_EQ(again.overlaps, 0);
  EXPECT_EQ(first.order.size(), 24u);
  EXPECT_EQ(first.order, again.order);
  // Other seeds give other interleavings: the search over seeds explores.
  std::vector<std::string> seen{first.order};
  for (std::uint64_t seed = 8; seed < 16; ++seed) {
    const std::string order = Run(Seed(seed)).order;
    if (std::find(seen.begin(), seen.end(), order) == seen.end()) seen.push_back(order);
  }
  EXPECT_GE(seen.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Strategies, EachStrategy,
                         ::testing::Values(sim::ScheduleStrategyKind::Random, sim::ScheduleStrategyKind::Pct),
                         [](const auto& info) { return std::string(sim::ScheduleStrategyName(info.param)); });

// Without change points PCT always runs the highest-priority runnable thread, so each thread
// runs to its end before the next begins; a change point drops the running thread below all.
TEST_F(ControlledScheduleTest, PctRunsOneThreadUntilAChangePointDropsIt) {
  auto blocks = [](const std::string& order) {
    int n = order.empty() ? 0 : 1;
    for (std::size_t i = 1; i < order.size(); ++i)
      if (order[i] != order[i - 1]) ++n;
    return n;
  };
  sim::Schedule pct;
  pct.strategy = sim::ScheduleStrategyKind::Pct;
  pct.pctDepth = 1;
  EXPECT_EQ(blocks(Run(pct).order), 3);
  pct.pctDepth = 2;
  pct.pctSteps = 20;
  int split = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    pct.seed = seed;
    const int n = blocks(Run(pct).order);
    EXPECT_LE(n, 4) << "seed " << seed;
    if (n == 4) ++split;
  }
  EXPECT_GT(split, 0);
}

// WakeConditionVariable names no order among the waiters: the schedule picks which one a
// wake-up serves, the same one for a seed, and across seeds not always the one that waited
// longest.
TEST_F(ControlledScheduleTest, TheScheduleChoosesWhichWaiterOneWakeUpServes) {
  auto firstServed = [&](std::uint64_t seed) {
    sim::Schedule schedule;
    schedule.seed = seed;
    machine.clock().StartStepping(std::chrono::minutes(5), schedule);
    platform::SrwLock lock;
    platform::ConditionVariable changed;
    std::string arrivals;
    char served = 0;
    int tokens = 0;
    bool release = false;
    std::vector<std::function<void()>> bodies;
    for (char name : {'a', 'b', 'c'})
      bodies.push_back([&, name] {
        std::unique_lock hold(lock);
        arrivals += name;  // under the lock the wait releases: in the waiters' order
        changed.Wait(hold, [&] { return tokens > 0 || release; });
        if (tokens > 0) {
          --tokens;
          served = name;
        }
      });
    auto until = [&](const std::function<bool()>& done) {
      for (;;) {
        {
          std::lock_guard hold(lock);
          if (done()) return;
        }
        platform::Sleep(0);
      }
    };
    bodies.push_back([&] {
      until([&] { return arrivals.size() == 3; });
      {
        std::lock_guard hold(lock);
        ++tokens;
      }
      changed.NotifyOne();
      until([&] { return served != 0; });
      {
        std::lock_guard hold(lock);
        release = true;
      }
      changed.NotifyAll();
    });
    RunAsParticipants(machine.clock(), std::move(bodies));
    EXPECT_TRUE(machine.clock().Scheduled());
    machine.clock().StopStepping();
    return std::pair(arrivals, served);
  };
  EXPECT_EQ(firstServed(5), firstServed(5));
  int longestWaiterPassedOver = 0;
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    const auto [arrivals, served] = firstServed(seed);
    ASSERT_EQ(arrivals.size(), 3u) << "seed " << seed;
    ASSERT_NE(arrivals.find(served), std::string::npos) << "seed " << seed;
    if (served != arrivals[0]) ++longestWaiterPassedOver;
  }
  EXPECT_GT(longestWaiterPassedOver, 0);
}

// Waits hand the turn on and the clock steps only when no thread can run: times and order are
// the same on every run of a seed.
TEST_F(ControlledScheduleTest, WaitsPassTheTurnAndTheClockStepsOnlyWhenNoneCanRun) {
  auto run = [&](std::uint64_t seed) {
    sim::Schedule schedule;
    schedule.seed = seed;
    machine.clock().StartStepping(std::chrono::minutes(5), schedule);
    const std::uint64_t start = machine.clock().NowMs();
    platform::UniqueHandle ready(platform::CreateEvent(true, false));
    std::string log;
    RunAsParticipants(machine.clock(), {[&] {
                                          platform::WaitForSingleObject(ready.get(), 10000);
                                          log += "woken@" + std::to_string(machine.clock().NowMs() - start) + " ";
                                        },
                                        [&] {
                                          platform::Sleep(250);
                                          log += "set@" + std::to_string(machine.clock().NowMs() - start) + " ";
                                          platform::SetEvent(ready.get());
                                        },
                                        [&] {
                                          platform::Sleep(100);
                                          log += "slept@" + std::to_string(machine.clock().NowMs() - start) + " ";
                                        }});
    EXPECT_TRUE(machine.clock().Scheduled());
    machine.clock().StopStepping();
    return log;
  };
  EXPECT_EQ(run(3), "slept@100 set@250 woken@250 ");
  EXPECT_EQ(run(4), "slept@100 set@250 woken@250 ");
}

// A thread that joins another waits where the schedule sees it: the joined thread gets the
// turn, and nothing stalls.
TEST_F(ControlledScheduleTest, AJoinHandsTheTurnToTheJoinedThread) {
  machine.clock().StartStepping(std::chrono::minutes(5), sim::Schedule{});
  std::string log;
  RunAsParticipants(machine.clock(), {[&] {
    sim::Thread inner(machine.clock(), [&] {
      platform::Sleep(50);
      log += "inner ";
    });
    inner.Join();
    log += "outer";
  }});
  EXPECT_EQ(log, "inner outer");
  EXPECT_TRUE(machine.clock().Scheduled());
  EXPECT_EQ(machine.clock().Stalls(), 0u);
  machine.clock().StopStepping();
}

// A thread blocked outside the simulated machine (here on a std::mutex whose holder waits for
// the turn) cannot be scheduled around: the schedule is given up, counted as a stall, and the
// threads run on freely rather than hang.
TEST_F(ControlledScheduleTest, AThreadBlockedOutsideTheMachineEndsTheScheduleInsteadOfAHang) {
  sim::Schedule pct;  // the holder has the higher priority under seed 1, and switches away
  machine.clock().StartStepping(std::chrono::milliseconds(50), pct);
  std::mutex outside;
  std::atomic<bool> held{false};
  RunAsParticipants(machine.clock(), {[&] {
                                        std::lock_guard lock(outside);
                                        held = true;
                                        for (int i = 0; i < 50; ++i) sim::SwitchPoint();
                                      },
                                      [&] {
                                        while (!held.load()) sim::SwitchPoint();
                                        std::lock_guard lock(outside);
                                      }});
  EXPECT_FALSE(machine.clock().Scheduled());
  EXPECT_EQ(machine.clock().Stalls(), 1u);
  machine.clock().StopStepping();
}

}  // namespace
