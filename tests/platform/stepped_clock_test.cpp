// The stepped clock: simulated time moves only when every thread of the simulated machine
// waits, so a run puts each event on the same simulated moment every time.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>
#include <functional>

#include "platform/unique_handle.h"
#include "platform/synch.h"
#include "platform/time.h"
#include "platform/waits.h"
#include "tests/support/Participants.h"
#include "tests/support/SimTest.h"

namespace {

class SteppedClockTest : public SimTest {
 protected:
  SteppedClockTest() {
    // The usual stall allowance: a shorter one counts a stall whenever a loaded machine leaves
    // a participant unscheduled for a moment.
    machine.clock().StartStepping();
    start = machine.clock().NowMs();
  }
  void RunTogether(std::vector<std::function<void()>> bodies) { RunAsParticipants(machine.clock(), std::move(bodies)); }
  std::uint64_t Elapsed() { return machine.clock().NowMs() - start; }

  std::uint64_t start = 0;
};

TEST_F(SteppedClockTest, ALoopingSleeperWakesExactlyAtItsOwnTimes) {
  // The free-running clock lets the looping thread run ahead by however many loops real time
  // allows; stepped, it wakes at 2000, 4000, ... and sees the flag at 10000 on every run.
  std::atomic<bool> done{false};
  int loops = 0;
  std::uint64_t sawDoneAt = 0;
  RunTogether({[&] {
                 while (!done.load()) {
                   platform::Sleep(2000);
                   ++loops;
                 }
                 sawDoneAt = Elapsed();
               },
               [&] {
                 platform::Sleep(9000);
                 done = true;
               }});
  EXPECT_EQ(loops, 5);
  EXPECT_EQ(sawDoneAt, 10000u);
  EXPECT_EQ(machine.clock().Stalls(), 0u);
}

TEST_F(SteppedClockTest, TimeStandsStillWhileAParticipantRuns) {
  // A busy thread here changes nothing the clock sees, so no stall may cut in.
  machine.clock().StopStepping();
  machine.clock().StartStepping(std::chrono::minutes(5));
  std::uint64_t before = 0, after = 0;
  RunTogether({[] { platform::Sleep(1000); },
               [&] {
                 before = Elapsed();
                 for (int i = 0; i < 20000; ++i) std::this_thread::yield();
                 after = Elapsed();
               }});
  EXPECT_EQ(before, after);
  EXPECT_EQ(Elapsed(), 1000u);
}

TEST_F(SteppedClockTest, WaitsOnEventsAndSrwLocksLetTheClockStep) {
  // A thread blocked on an SRW lock whose holder sleeps counts as waiting; with a lock the
  // simulation cannot see, the clock could only move on after a stall.
  platform::SrwLock section;
  platform::UniqueHandle held(platform::CreateEvent(true, false));
  platform::UniqueHandle neverSet(platform::CreateEvent(true, false));
  std::uint64_t acquiredAt = 0, timedOutAt = 0;
  std::uint32_t timedOutResult = 0;
  RunTogether({[&] {
                 std::lock_guard lock(section);
                 platform::SetEvent(held.get());
                 platform::Sleep(5000);
               },
               [&] {
                 platform::WaitForSingleObject(held.get(), platform::kInfinite);
                 std::lock_guard lock(section);
                 acquiredAt = Elapsed();
               },
               [&] {
                 timedOutResult = platform::WaitForSingleObject(neverSet.get(), 3000);
                 timedOutAt = Elapsed();
               }});
  EXPECT_EQ(acquiredAt, 5000u);
  EXPECT_EQ(timedOutResult, platform::kWaitTimeout);
  EXPECT_EQ(timedOutAt, 3000u);
  EXPECT_EQ(machine.clock().Stalls(), 0u);
}

TEST_F(SteppedClockTest, ReadersAndWritersBlockedOnAnSrwLockLetTheClockStep) {
  // A reader waits for a writer that sleeps while it holds the lock; a second writer waits
  // for the reader, which sleeps holding it shared.
  platform::SrwLock lock;
  platform::UniqueHandle writerIn(platform::CreateEvent(true, false));
  platform::UniqueHandle readerIn(platform::CreateEvent(true, false));
  std::uint64_t readerAt = 0, secondWriterAt = 0;
  RunTogether({[&] {
                 std::lock_guard hold(lock);
                 platform::SetEvent(writerIn.get());
                 platform::Sleep(2000);
               },
               [&] {
                 platform::WaitForSingleObject(writerIn.get(), platform::kInfinite);
                 std::shared_lock hold(lock);
                 readerAt = Elapsed();
                 platform::SetEvent(readerIn.get());
                 platform::Sleep(3000);
               },
               [&] {
                 platform::WaitForSingleObject(readerIn.get(), platform::kInfinite);
                 std::lock_guard hold(lock);
                 secondWriterAt = Elapsed();
               }});
  EXPECT_EQ(readerAt, 2000u);
  EXPECT_EQ(secondWriterAt, 5000u);
  EXPECT_EQ(machine.clock().Stalls(), 0u);
}

TEST_F(SteppedClockTest, AConditionWaitLetsTheClockStep) {
  // Exclusive and shared waiters, woken by a notifier that sleeps first: only the clock can
  // bring the notification, so it must step while they wait.
  platform::SrwLock lock;
  platform::ConditionVariable changed;
  bool ready = false;
  std::uint64_t exclusiveAt = 0, sharedAt = 0;
  RunTogether({[&] {
                 std::unique_lock hold(lock);
                 changed.Wait(hold, [&] { return ready; });
                 exclusiveAt = Elapsed();
               },
               [&] {
                 std::shared_lock hold(lock);
                 changed.Wait(hold, [&] { return ready; });
                 sharedAt = Elapsed();
               },
               [&] {
                 platform::Sleep(4000);
                 {
                   std::lock_guard hold(lock);
                   ready = true;
                 }
                 changed.NotifyAll();
               }});
  EXPECT_EQ(exclusiveAt, 4000u);
  EXPECT_EQ(sharedAt, 4000u);
  EXPECT_EQ(machine.clock().Stalls(), 0u);
}

}  // namespace
