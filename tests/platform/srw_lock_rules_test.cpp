// The rules Windows documents for SRW locks and their condition variables, kept by the
// simulated machine: what would deadlock or be undefined on Windows is reported under the
// rule's name instead, and the lock is left as the caller's correct calls made it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/synch.h"
#include "tests/support/SimTest.h"

namespace {

// Expected whenever the exclusive owner asks for the lock again, in either mode and by a blocking
// or a try call.
const std::string kRecursiveExclusive = "Exclusive mode SRW locks cannot be acquired recursively";
const std::string kNoUpgrade =
    "A thread that owns an SRW lock in shared mode cannot upgrade its ownership of the lock to exclusive mode";
const std::string kRecursiveShared = "Shared mode SRW locks should not be acquired recursively";
const std::string kReleaseByAcquirer = "The SRW lock must be released by the same thread that acquired it";
const std::string kSleepHeld =
    "SleepConditionVariableSRW: the lock must be held in the manner specified by the Flags parameter";

// Each test gets a fresh lock and condition, since gtest builds a new fixture object per test.
class SrwLockRulesTest : public SimTest {
 protected:
  // Taking also empties the record: a second call right after reports only what happened in
  // between.
  std::vector<std::string> TakeRules() {
    std::vector<std::string> rules;
    for (auto& v : machine.contracts().Take()) rules.push_back(v.rule);
    return rules;
  }
  // Whether another thread can take the lock exclusive now (and lets it go again).
  bool FreeForOthers() {
    // The probe runs on its own thread because a try by a thread that still holds the lock would
    // itself be recorded as a broken rule. It tries instead of blocking, so a lock left held gives
    // false and not a hang.
    bool got = false;
    std::thread([&] {
      got = lock.try_lock();
      if (got) lock.unlock();
    }).join();
    return got;
  }

  platform::SrwLock lock;
  platform::ConditionVariable condition;
};

// The rule is held by reference, so it must name an object that outlives the tests, as the
// constants above do.
struct BrokenRuleCase {
  const char* name;
  std::function<void(platform::SrwLock&, platform::ConditionVariable&)> calls;
  const std::string& rule;
  int times;
};

// Each sequence ends with every acquire it made released, so the lock must end free.
const BrokenRuleCase kBrokenRules[] = {
    {"ExclusiveTwice",
     [](auto& l, auto&) {
       l.lock();
       // The second acquire is reported and returns without adding a hold, so one unlock is enough
       // to free the lock.
       l.lock();
       l.unlock();
     },
     kRecursiveExclusive, 1},
    {"TryExclusiveByTheExclusiveOwner",
     [](auto& l, auto&) {
       l.lock();
       EXPECT_FALSE(l.try_lock());
       l.unlock();
     },
     kRecursiveExclusive, 1},
    {"SharedByTheExclusiveOwner",
     [](auto& l, auto&) {
       l.lock();
       l.lock_shared();
       l.unlock();
     },
     kRecursiveExclusive, 1},
    {"TrySharedByTheExclusiveOwner",
     [](auto& l, auto&) {
       l.lock();
       EXPECT_FALSE(l.try_lock_shared());
       l.unlock();
     },
     kRecursiveExclusive, 1},
    {"ExclusiveByASharedOwner",
     [](auto& l, auto&) {
       l.lock_shared();
       // The refused upgrade leaves the shared hold in place, which is why a shared release is
       // owed.
       l.lock();
       l.unlock_shared();
     },
     kNoUpgrade, 1},
    {"TryExclusiveByASharedOwner",
     [](auto& l, auto&) {
       l.lock_shared();
       EXPECT_FALSE(l.try_lock());
       l.unlock_shared();
     },
     kNoUpgrade, 1},
    {"SharedTwice",
     [](auto& l, auto&) {
       l.lock_shared();
       // Unlike the exclusive cases, this acquire is reported and still granted. Two releases are
       // due; with one, the lock would stay shared and the closing probe would fail.
       l.lock_shared();
       l.unlock_shared();
       l.unlock_shared();
     },
     kRecursiveShared, 1},
    {"TrySharedTwice",
     [](auto& l, auto&) {
       l.lock_shared();
       EXPECT_TRUE(l.try_lock_shared());
       l.unlock_shared();
       l.unlock_shared();
     },
     kRecursiveShared, 1},
    {"ReleaseOfAFreeLock", [](auto& l, auto&) { l.unlock(); }, kReleaseByAcquirer, 1},
    {"SharedReleaseOfAFreeLock", [](auto& l, auto&) { l.unlock_shared(); }, kReleaseByAcquirer, 1},
    {"ExclusiveReleaseOfASharedHold",
     [](auto& l, auto&) {
       l.lock_shared();
       // A release in the wrong mode is reported and changes nothing, so the shared hold must
       // still be released after it.
       l.unlock();
       l.unlock_shared();
     },
     kReleaseByAcquirer, 1},
    {"SharedReleaseOfAnExclusiveHold",
     [](auto& l, auto&) {
       l.lock();
       l.unlock_shared();
       l.unlock();
     },
     kReleaseByAcquirer, 1},
    {"ReleaseByAnotherThread",
     [](auto& l, auto&) {
       l.lock();
       // The other thread's release must not free the lock; otherwise the owner's own unlock would
       // be reported as a second violation.
       std::thread([&] { l.unlock(); }).join();
       l.unlock();
     },
     kReleaseByAcquirer, 1},
    {"ExclusiveWaitWithoutTheLock",
     [](auto& l, auto& c) {
       // Deferred, so the wait gets a wrapper that holds nothing. The predicate never turns true,
       // so the wait has to return because of the broken rule.
       std::unique_lock hold(l, std::defer_lock);
       c.Wait(hold, [] { return false; });
     },
     kSleepHeld, 1},
    {"ExclusiveWaitHoldingItShared",
     [](auto& l, auto& c) {
       l.lock_shared();
       // Adopting claims exclusive ownership without calling lock, which disguises the shared hold
       // for the wait.
       std::unique_lock hold(l, std::adopt_lock);
       EXPECT_FALSE(c.Wait(hold));
       // Drops the claim without unlocking. Otherwise the destructor would call unlock on a free
       // lock and add a second report.
       hold.release();
       l.unlock_shared();
     },
     kSleepHeld, 1},
    {"SharedWaitHoldingItExclusive",
     [](auto& l, auto& c) {
       l.lock();
       std::shared_lock hold(l, std::adopt_lock);
       c.Wait(hold, [] { return false; });
       hold.release();
       l.unlock();
     },
     kSleepHeld, 1},
};

void PrintTo(const BrokenRuleCase& c, std::ostream* os) { *os << c.name; }

class SrwLockBrokenRuleTest : public SrwLockRulesTest, public ::testing::WithParamInterface<BrokenRuleCase> {};

TEST_P(SrwLockBrokenRuleTest, IsReportedUnderItsNameAndLeavesTheLockConsistent) {
  const auto& c = GetParam();
  c.calls(lock, condition);
  // Compares the whole list, so an extra report fails as surely as a missing one. It is taken
  // before the probe, whose own calls are checked separately below.
  EXPECT_EQ(TakeRules(), std::vector<std::string>(c.times, c.rule));
  EXPECT_TRUE(FreeForOthers());
  EXPECT_EQ(TakeRules(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Rules, SrwLockBrokenRuleTest, ::testing::ValuesIn(kBrokenRules),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SrwLockRulesTest, SoundUseBreaksNoRule) {
  {
    std::lock_guard hold(lock);
  }
  {
    std::shared_lock first(lock);
    // Two shared holds at once are sound when they belong to different threads; in one thread they
    // would be recursive.
    std::thread([&] { std::shared_lock second(lock); }).join();
  }
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  ASSERT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
  bool ready = false;
  std::thread notifier([&] {
    {
      std::lock_guard hold(lock);
      ready = true;
    }
    condition.NotifyOne();
  });
  {
    std::unique_lock hold(lock);
    // The flag changes under the lock and is tested under it, so a notification sent before this
    // wait begins loses nothing.
    condition.Wait(hold, [&] { return ready; });
  }
  notifier.join();
  EXPECT_EQ(TakeRules(), std::vector<std::string>{});
  EXPECT_TRUE(FreeForOthers());
}

// A shared acquire queues behind a waiting exclusive one, as on Windows; this is what makes a
// recursive shared acquire a deadlock there.
TEST_F(SrwLockRulesTest, AReaderQueuesBehindAWaitingWriter) {
  // This hold keeps the writer waiting until the test lets go.
  lock.lock_shared();
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    std::lock_guard hold(lock);
    writerIn = true;
  });
  // Once the writer waits, a new reader is refused (the limit only ends a run that never sees it).
  bool readerRefused = false;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!readerRefused && std::chrono::steady_clock::now() < limit) {
    // Each probe needs a new thread: this one already holds the lock shared, so its own try would
    // count as recursive.
    std::thread([&] {
      readerRefused = !lock.try_lock_shared();
      if (!readerRefused) lock.unlock_shared();
    }).join();
    if (!readerRefused) std::this_thread::yield();
  }
  EXPECT_TRUE(readerRefused);
  // Shows that the reader was refused because of a waiting writer, not one already inside.
  EXPECT_FALSE(writerIn.load());
  // Must come before the join, as the writer cannot finish while this hold lasts.
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(writerIn.load());
  EXPECT_TRUE(FreeForOthers());
}

}  // namespace
