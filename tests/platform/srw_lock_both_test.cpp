// The service's locks and condition variables, against the simulated machine and, in the Wine
// suite, the real SRW locks and condition variables. Threads are ordered by events and pool
// work items only: every check is decided by what each thread has done, never by how long.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>

#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"
#include "tests/support/Backend.h"
#include "tests/support/PoolThread.h"

namespace {

using testing_support::PoolThread;

struct Event {
  platform::UniqueHandle handle{platform::CreateEvent(true, false)};
  void Set() { platform::SetEvent(handle.get()); }
  bool Wait() { return platform::WaitForSingleObject(handle.get(), platform::kInfinite) == platform::kWaitObject0; }
};

class SrwLockTest : public ::testing::Test {
 protected:
  // What another thread's try-acquires get now: {exclusive, shared}. Each success is undone.
  std::pair<bool, bool> TriesElsewhere() {
    bool exclusive = false, shared = false;
    PoolThread other([&] {
      exclusive = lock.try_lock();
      if (exclusive) lock.unlock();
      shared = lock.try_lock_shared();
      if (shared) lock.unlock_shared();
    });
    EXPECT_TRUE(other.Join());
    return {exclusive, shared};
  }

  testing_backend::Scope scope;
  platform::SrwLock lock;
};

TEST_F(SrwLockTest, AnExclusiveHolderKeepsOutWritersAndReaders) {
  EXPECT_EQ(TriesElsewhere(), std::make_pair(true, true));
  lock.lock();
  EXPECT_EQ(TriesElsewhere(), std::make_pair(false, false));
  lock.unlock();
  EXPECT_EQ(TriesElsewhere(), std::make_pair(true, true));
  ASSERT_TRUE(lock.try_lock());
  EXPECT_EQ(TriesElsewhere(), std::make_pair(false, false));
  lock.unlock();
}

TEST_F(SrwLockTest, ABlockedWriterGetsTheLockAfterTheHolderAndSeesItsWrites) {
  Event trying, got;
  int seen = -1;
  int value = 0;
  lock.lock();
  PoolThread writer([&] {
    trying.Set();
    std::lock_guard hold(lock);
    seen = value;
    got.Set();
  });
  ASSERT_TRUE(trying.Wait());
  value = 42;
  lock.unlock();
  ASSERT_TRUE(got.Wait());
  EXPECT_EQ(seen, 42);
}

TEST_F(SrwLockTest, ReadersHoldItTogetherAndKeepAWriterOut) {
  Event readerIn, letGo;
  lock.lock_shared();
  // A second reader gets in while the first holds it, and stays until told.
  PoolThread reader([&] {
    std::shared_lock hold(lock);
    readerIn.Set();
    letGo.Wait();
  });
  ASSERT_TRUE(readerIn.Wait());
  EXPECT_EQ(TriesElsewhere(), std::make_pair(false, true));
  lock.unlock_shared();
  // One reader left: still no writer.
  EXPECT_EQ(TriesElsewhere(), std::make_pair(false, true));
  letGo.Set();
  ASSERT_TRUE(reader.Join());
  EXPECT_EQ(TriesElsewhere(), std::make_pair(true, true));
}

TEST_F(SrwLockTest, AWriterBlockedBehindReadersGetsInWhenTheLastLeaves) {
  Event trying, got;
  std::atomic<bool> readerLeft{false};
  bool sawReaderLeft = false;
  lock.lock_shared();
  PoolThread writer([&] {
    trying.Set();
    std::lock_guard hold(lock);
    sawReaderLeft = readerLeft.load();
    got.Set();
  });
  ASSERT_TRUE(trying.Wait());
  readerLeft = true;
  lock.unlock_shared();
  ASSERT_TRUE(got.Wait());
  EXPECT_TRUE(sawReaderLeft);
}

// A waiter that found nothing to do is woken by a change made after it released the lock: the
// release and the start of its wait are one step, so the change cannot fall between them.
TEST_F(SrwLockTest, AConditionWaitReleasesTheLockAndIsWokenByNotifyAll) {
  platform::ConditionVariable changed;
  bool ready = false;
  int wokenWithReady = 0;
  Event checked[2];
  auto waiter = [&](Event& checkedOnce) {
    std::unique_lock hold(lock);
    checkedOnce.Set();  // still holding the lock: the change below cannot come before the wait
    changed.Wait(hold, [&] { return ready; });
    ++wokenWithReady;
  };
  PoolThread first([&] { waiter(checked[0]); });
  PoolThread second([&] { waiter(checked[1]); });
  ASSERT_TRUE(checked[0].Wait());
  ASSERT_TRUE(checked[1].Wait());
  {
    // Both waiters hold the lock until they wait: getting it means both are waiting.
    std::lock_guard hold(lock);
    ready = true;
  }
  changed.NotifyAll();
  ASSERT_TRUE(first.Join());
  ASSERT_TRUE(second.Join());
  EXPECT_EQ(wokenWithReady, 2);
}

TEST_F(SrwLockTest, NotifyOneWakesAWaiterPerNotification) {
  platform::ConditionVariable changed;
  int tokens = 0;
  int consumed = 0;
  Event checked[2], done[2];
  auto consumer = [&](int i) {
    std::unique_lock hold(lock);
    checked[i].Set();
    changed.Wait(hold, [&] { return tokens > 0; });
    --tokens;
    ++consumed;
    hold.unlock();
    done[i].Set();
  };
  PoolThread first([&] { consumer(0); });
  PoolThread second([&] { consumer(1); });
  ASSERT_TRUE(checked[0].Wait());
  ASSERT_TRUE(checked[1].Wait());
  for (int round = 1; round <= 2; ++round) {
    {
      std::lock_guard hold(lock);
      ++tokens;
    }
    changed.NotifyOne();
    // One of the two ends with the token; the other waits for the next round's.
    const platform::Handle both[] = {done[0].handle.get(), done[1].handle.get()};
    ASSERT_TRUE(platform::WaitForMultipleObjects(both, round == 2, platform::kInfinite) < platform::kWaitObject0 + 2);
    std::lock_guard hold(lock);
    EXPECT_EQ(consumed, round);
  }
}

TEST_F(SrwLockTest, ASharedWaitKeepsOtherReadersInAndReturnsHoldingItShared) {
  platform::ConditionVariable changed;
  std::atomic<bool> ready{false};
  Event checked, finished;
  std::pair<bool, bool> triesWhileWaiterHoldsShared{};
  PoolThread waiter([&] {
    std::shared_lock hold(lock);
    checked.Set();
    changed.Wait(hold, [&] { return ready.load(); });
    // Back with the lock shared: another thread can read but not write.
    triesWhileWaiterHoldsShared = TriesElsewhere();
    hold.unlock();
    finished.Set();
  });
  ASSERT_TRUE(checked.Wait());
  {
    // Exclusive: granted only once the waiter has let its shared hold go in the wait.
    std::lock_guard hold(lock);
    ready = true;
  }
  changed.NotifyAll();
  ASSERT_TRUE(finished.Wait());
  ASSERT_TRUE(waiter.Join());
  EXPECT_EQ(triesWhileWaiterHoldsShared, std::make_pair(false, true));
}

}  // namespace
