// The end of the service's process on the simulated machine: killed at once (TerminateProcess)
// or by its entry returning with threads still running (ExitProcess), and a fresh process
// after it. Each test runs a small process of its own under the simulated SCM.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/config_manager.h"
#include "platform/process_state.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/process_run.h"
#include "platform/sim/service_control_manager.h"
#include "platform/sim/thread_pool.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/SimTest.h"

namespace {

const platform::Guid kClass{0x1234, 0x5678, 0x9ABC, {{1, 2, 3, 4, 5, 6, 7, 8}}};

// What the test's process leaves for the test to look at; reset per test.
struct Seen {
  std::atomic<int> loops{0};      // turns of the pool item's loop
  std::atomic<int> callbacks{0};  // notification callbacks run
  std::atomic<bool> started{false};
  std::atomic<bool> holding{false};  // the pool item holds the process's lock
};
Seen* g_seen = nullptr;

// The process's own state, one per run.
struct ProcessState {
  platform::SrwLock lock;
  int starts = 0;
};

std::uint32_t Callback(platform::CmNotification, void*, std::uint32_t, const platform::CmNotifyEventData&, std::uint32_t) {
  ++g_seen->callbacks;
  return 0;
}

std::uint32_t Loop(void*) {
  auto& state = platform::PerProcess<ProcessState>();
  std::lock_guard lock(state.lock);
  g_seen->holding = true;
  for (;;) {
    ++g_seen->loops;
    platform::Sleep(100);
  }
}

std::atomic<bool> g_itemStarted{false};
std::uint32_t WaitForEver(void* event) {
  g_itemStarted = true;
  return platform::WaitForSingleObject(static_cast<platform::Handle>(event), 0xFFFFFFFFu);
}

// A process that registers for notifications, holds an event and runs a loop in the pool,
// then waits for ever.
int LoopingProcess() {
  ++platform::PerProcess<ProcessState>().starts;
  platform::CmNotifyFilter filter{};
  filter.cbSize = platform::kCmNotifyFilterSize;
  filter.filterType = platform::kCmNotifyFilterTypeDeviceInterface;
  filter.interfaceClass = kClass;
  platform::CmNotification notification = nullptr;
  platform::CM_Register_Notification(filter, nullptr, &Callback, &notification);
  platform::Handle event = platform::CreateEvent(true, false);
  platform::Handle wait = nullptr;
  platform::RegisterWaitForSingleObject(&wait, event, [](void*, std::uint8_t) { ++g_seen->callbacks; }, nullptr,
                                        0xFFFFFFFFu, 0);
  platform::QueueUserWorkItem(&Loop, nullptr, 0);
  g_seen->started = true;
  platform::WaitForSingleObject(event, 0xFFFFFFFFu);
  return 0;
}

class ProcessKillTest : public SimTest {
 protected:
  void SetUp() override { g_seen = &seen; }
  void TearDown() override { g_seen = nullptr; }
  sim::ServiceControlManager& scm() { return machine.Get<sim::ServiceControlManager>(); }
  void WaitUntil(const std::string& what, const std::function<bool()>& done) {
    testsupport::WaitFor(machine.clock(), what, done, {});
  }
  void StartLooping() {
    scm().StartProcess(&LoopingProcess);
    WaitUntil("the process to hold its lock", [&] { return seen.holding.load(); });
  }
  Seen seen;
};

TEST_F(ProcessKillTest, AfterAKillNoThreadOfTheProcessRunsAndNothingItHeldRemains) {
  StartLooping();
  auto& cm = machine.Get<sim::ConfigManager>();
  auto& pool = machine.Get<sim::ThreadPool>();
  ASSERT_EQ(cm.InterfaceRegistrations(), 1u);
  ASSERT_EQ(pool.RegisteredWaits(), 1u);
  const std::size_t handlesBefore = machine.handles().OpenCount();
  ASSERT_GT(handlesBefore, 0u);

  ASSERT_TRUE(scm().KillProcess());
  EXPECT_FALSE(scm().ProcessRunning());
  const int loops = seen.loops.load();
  // Time passes, a device arrives: the loop does not turn again and no callback runs.
  machine.clock().Advance(10000);
  cm.Arrive(kClass, L"\\\\?\\USB#VID_1&PID_2#X#{0}");
  machine.clock().Sleep(1000);
  EXPECT_EQ(seen.loops.load(), loops);
  EXPECT_EQ(seen.callbacks.load(), 0);
  EXPECT_EQ(cm.InterfaceRegistrations(), 0u);
  EXPECT_EQ(pool.RegisteredWaits(), 0u);
  EXPECT_EQ(pool.UnfinishedItems(), 0);
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
  // The SCM saw the process go as after a crash: no stopped report, the end recorded.
  for (const auto& r : scm().Reports()) EXPECT_NE(r.status.currentState, platform::kServiceStopped);
  ASSERT_EQ(scm().ProcessEnds().size(), 1u);
  EXPECT_EQ(scm().ProcessEnds()[0].how, "killed");
  EXPECT_FALSE(scm().KillProcess()) << "nothing left to kill";
}

TEST_F(ProcessKillTest, TheNextStartGetsFreshProcessStateAndItsLocksFree) {
  StartLooping();
  // The killed run held its lock for ever; its state is its own.
  ASSERT_TRUE(scm().KillProcess());
  seen.holding = false;
  StartLooping();
  EXPECT_EQ(seen.holding.load(), true) << "the new run's lock was free";
  // A test thread outside the process sees the latest run's state: started once.
  EXPECT_EQ(platform::PerProcess<ProcessState>().starts, 1);
  ASSERT_TRUE(scm().KillProcess());
}

// A lock the process shares with no other run (a static, say) is free once its holder's
// process is gone, as the lock of a process that has ended is nobody's.
platform::SrwLock g_staticLock;
std::atomic<bool> g_staticHeld{false};
int HoldingProcess() {
  g_staticLock.lock();
  g_staticHeld = true;
  platform::WaitForSingleObject(platform::CreateEvent(true, false), 0xFFFFFFFFu);
  return 0;
}

TEST_F(ProcessKillTest, ALockTheKilledProcessHeldIsFreeAfterIt) {
  scm().StartProcess(&HoldingProcess);
  WaitUntil("the process to hold the lock", [&] { return g_staticHeld.load(); });
  ASSERT_TRUE(scm().KillProcess());
  EXPECT_TRUE(g_staticLock.try_lock());
  g_staticLock.unlock();
  g_staticHeld = false;
}

// A wait for the process a stop was sent to ends with that process, though a restart after
// its kill put another process in its place before the wait began.
TEST_F(ProcessKillTest, AWaitForAKilledProcessEndsThoughTheNextHasStarted) {
  scm().StartProcess(&HoldingProcess);
  WaitUntil("the process to hold the lock", [&] { return g_staticHeld.load(); });
  const int first = scm().Run();
  ASSERT_TRUE(scm().KillProcess());
  g_staticHeld = false;
  scm().StartProcess(&HoldingProcess);
  WaitUntil("the next process to hold the lock", [&] { return g_staticHeld.load(); });
  EXPECT_NE(scm().Run(), first);
  EXPECT_EQ(scm().WaitForExit(first), 1067);
  EXPECT_TRUE(scm().ProcessRunning());
  ASSERT_TRUE(scm().KillProcess());
  EXPECT_TRUE(g_staticLock.try_lock());
  g_staticLock.unlock();
  g_staticHeld = false;
}

// ExitProcess: the entry returns while a pool item of the process still runs.
int ReturningProcess() {
  platform::Handle never = platform::CreateEvent(true, false);
  platform::QueueUserWorkItem(&WaitForEver, never, 0);
  while (!g_itemStarted) platform::Sleep(10);
  return 7;
}

TEST_F(ProcessKillTest, APoolItemStillRunningWhenTheEntryReturnsEndsWithTheProcess) {
  scm().StartProcess(&ReturningProcess);
  EXPECT_EQ(scm().WaitForExit(), 7);
  auto& pool = machine.Get<sim::ThreadPool>();
  EXPECT_EQ(pool.UnfinishedItems(), 0);
  EXPECT_EQ(pool.CountsOf(reinterpret_cast<const void*>(&WaitForEver)).ended, 1);
  ASSERT_EQ(scm().ProcessEnds().size(), 1u);
  EXPECT_EQ(scm().ProcessEnds()[0].how, "exited with 1 thread(s) still running");
  EXPECT_EQ(machine.handles().OpenCount(), 0u) << "the event went with the process";
}

}  // namespace
