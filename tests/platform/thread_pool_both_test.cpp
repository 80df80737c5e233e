// Events, work items and registered waits as the service uses them, against the simulated
// machine and, in the Wine suite, the real calls.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/last_error.h"
#include "platform/process_info.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"
#include "tests/support/Backend.h"

namespace {

struct Signal {
  platform::Handle done = nullptr;
  std::atomic<std::uint32_t> threadId{0};
  std::atomic<int> calls{0};
  std::atomic<int> timedOut{-1};
};

std::uint32_t WorkItem(void* context) {
  auto* s = static_cast<Signal*>(context);
  s->threadId = platform::GetCurrentThreadId();
  ++s->calls;
  platform::SetEvent(s->done);
  return 0;
}

void WaitCallback(void* context, std::uint8_t timedOut) {
  auto* s = static_cast<Signal*>(context);
  s->threadId = platform::GetCurrentThreadId();
  s->timedOut = timedOut;
  ++s->calls;
  platform::SetEvent(s->done);
}

class ThreadPoolTest : public ::testing::Test {
 protected:
  // A one-shot wait that calls back on its wait thread; null when it cannot be registered.
  static platform::Handle RegisterOneShot(platform::Handle event, Signal& s) {
    platform::Handle wait = nullptr;
    if (!platform::RegisterWaitForSingleObject(&wait, event, &WaitCallback, &s, platform::kInfinite,
                                               platform::kWtExecuteOnlyOnce | platform::kWtExecuteInPersistentThread))
      return nullptr;
    return wait;
  }

  testing_backend::Scope scope;
};

TEST_F(ThreadPoolTest, AManualResetEventStaysSignalledUntilReset) {
  platform::UniqueHandle event(platform::CreateEvent(true, false));
  ASSERT_TRUE(event);
  EXPECT_EQ(platform::WaitForSingleObject(event.get(), 0), platform::kWaitTimeout);
  ASSERT_TRUE(platform::SetEvent(event.get()));
  EXPECT_EQ(platform::WaitForSingleObject(event.get(), 0), platform::kWaitObject0);
  EXPECT_EQ(platform::WaitForSingleObject(event.get(), 0), platform::kWaitObject0);
  ASSERT_TRUE(platform::ResetEvent(event.get()));
  EXPECT_EQ(platform::WaitForSingleObject(event.get(), 0), platform::kWaitTimeout);
}

TEST_F(ThreadPoolTest, AWorkItemRunsOnAnotherThread) {
  platform::UniqueHandle done(platform::CreateEvent(true, false));
  Signal s;
  s.done = done.get();
  ASSERT_TRUE(platform::QueueUserWorkItem(&WorkItem, &s, platform::kWtExecuteLongFunction));
  EXPECT_EQ(platform::WaitForSingleObject(done.get(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(s.calls, 1);
  EXPECT_NE(s.threadId, platform::GetCurrentThreadId());
}

TEST_F(ThreadPoolTest, AOneShotWaitCallsBackOnceWhenTheEventIsSet) {
  platform::UniqueHandle event(platform::CreateEvent(true, false));
  platform::UniqueHandle done(platform::CreateEvent(false, false));
  Signal s;
  s.done = done.get();
  const platform::Handle wait = RegisterOneShot(event.get(), s);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(s.calls, 0);
  ASSERT_TRUE(platform::SetEvent(event.get()));
  EXPECT_EQ(platform::WaitForSingleObject(done.get(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(s.timedOut, 0);
  EXPECT_NE(s.threadId, platform::GetCurrentThreadId());
  // The event stays set, but a one-shot wait has fired its only time.
  EXPECT_EQ(platform::WaitForSingleObject(done.get(), 0), platform::kWaitTimeout);
  EXPECT_EQ(s.calls, 1);
  platform::UnregisterWait(wait);
}

TEST_F(ThreadPoolTest, AnUnregisteredWaitNeverCallsBack) {
  platform::UniqueHandle event(platform::CreateEvent(true, false));
  platform::UniqueHandle done(platform::CreateEvent(false, false));
  Signal s;
  s.done = done.get();
  const platform::Handle wait = RegisterOneShot(event.get(), s);
  ASSERT_NE(wait, nullptr);
  EXPECT_TRUE(platform::UnregisterWait(wait));
  // Set after the unregistration: nothing may wake the callback any more.
  platform::SetEvent(event.get());
  EXPECT_EQ(s.calls, 0);
}

struct Section {
  platform::SrwLock lock;
  platform::Handle trying = nullptr;
  platform::Handle got = nullptr;
};

std::uint32_t TakeSection(void* context) {
  auto* s = static_cast<Section*>(context);
  platform::SetEvent(s->trying);
  std::lock_guard hold(s->lock);
  platform::SetEvent(s->got);
  return 0;
}

TEST_F(ThreadPoolTest, AnSrwLockKeepsOthersOutUntilReleased) {
  platform::UniqueHandle trying(platform::CreateEvent(true, false));
  platform::UniqueHandle got(platform::CreateEvent(true, false));
  Section s;
  s.trying = trying.get();
  s.got = got.get();
  s.lock.lock();
  ASSERT_TRUE(platform::QueueUserWorkItem(&TakeSection, &s, platform::kWtExecuteDefault));
  ASSERT_EQ(platform::WaitForSingleObject(trying.get(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(platform::WaitForSingleObject(got.get(), 200), platform::kWaitTimeout);
  s.lock.unlock();
  EXPECT_EQ(platform::WaitForSingleObject(got.get(), platform::kInfinite), platform::kWaitObject0);
}

}  // namespace
