// The simulated pool promises no thread for an item that is not marked long: a default item
// queued while another default item runs waits for some item to end. An item that waits for a
// later one must be marked long; marked default, its wait runs out before the later item has
// started, and that is how a wrong flag shows.
#include <gtest/gtest.h>

#include <string>

#include "platform/sim/thread_pool.h"
#include "platform/synch.h"
#include "platform/time.h"
#include "platform/thread_pool.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"
#include "tests/support/SimTest.h"

namespace {

// Free-running, a simulated wait is a thousandth of it in real time: ten minutes leave a loaded
// machine time enough to run an item that is not held.
constexpr std::uint32_t kFirstWaitsMs = 10 * 60 * 1000;

struct Pair {
  platform::Handle secondRan;
  platform::Handle firstDone;
  bool firstSawSecond = false;
};

// Waits for the second item, as a stop waits for the releases it queued.
std::uint32_t First(void* context) {
  auto* p = static_cast<Pair*>(context);
  p->firstSawSecond = platform::WaitForSingleObject(p->secondRan, kFirstWaitsMs) == platform::kWaitObject0;
  platform::SetEvent(p->firstDone);
  return 0;
}

std::uint32_t Second(void* context) {
  platform::SetEvent(static_cast<Pair*>(context)->secondRan);
  return 0;
}

struct FlagCase {
  const char* name;
  std::uint32_t firstFlags;
  std::uint32_t secondFlags;
  bool secondHeld;
};

class StrictPoolTest : public SimTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(StrictPoolTest, ADefaultItemWaitsForAThreadWhileAnotherDefaultItemRuns) {
  const FlagCase& c = GetParam();
  platform::UniqueHandle secondRan(platform::CreateEvent(true, false));
  platform::UniqueHandle firstDone(platform::CreateEvent(true, false));
  Pair p{secondRan.get(), firstDone.get()};
  ASSERT_TRUE(platform::QueueUserWorkItem(&First, &p, c.firstFlags));
  ASSERT_TRUE(platform::QueueUserWorkItem(&Second, &p, c.secondFlags));
  ASSERT_EQ(platform::WaitForSingleObject(firstDone.get(), platform::kInfinite), platform::kWaitObject0);
  // Held or not, the second item runs once the first has ended.
  ASSERT_EQ(platform::WaitForSingleObject(secondRan.get(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(p.firstSawSecond, !c.secondHeld);
  auto& pool = machine.Get<sim::ThreadPool>();
  EXPECT_EQ(pool.CountsOf(reinterpret_cast<const void*>(&Second)).held, c.secondHeld ? 1 : 0);
  EXPECT_EQ(pool.CountsOf(reinterpret_cast<const void*>(&First)).held, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, StrictPoolTest,
    ::testing::Values(FlagCase{"BothDefault", platform::kWtExecuteDefault, platform::kWtExecuteDefault, true},
                      FlagCase{"WaiterLong", platform::kWtExecuteLongFunction, platform::kWtExecuteDefault, false},
                      FlagCase{"WaitedForLong", platform::kWtExecuteDefault, platform::kWtExecuteLongFunction, false},
                      FlagCase{"BothLong", platform::kWtExecuteLongFunction, platform::kWtExecuteLongFunction, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs until released, so that two of them need two threads.
std::uint32_t UntilReleased(void* release) {
  platform::WaitForSingleObject(static_cast<platform::Handle>(release), platform::kInfinite);
  return 0;
}

// A thread freed by any item's end takes a held item, and a free thread takes a default item
// at once: two default items queued after two long ones have ended both run together.
TEST_F(SimTest, ThreadsFreedByEndedItemsTakeDefaultItems) {
  auto& pool = machine.Get<sim::ThreadPool>();
  platform::UniqueHandle release(platform::CreateEvent(true, false));
  for (int n = 0; n < 2; ++n)
    ASSERT_TRUE(platform::QueueUserWorkItem(&UntilReleased, release.get(), platform::kWtExecuteLongFunction));
  ASSERT_TRUE(platform::SetEvent(release.get()));
  while (pool.CountsOf(reinterpret_cast<const void*>(&UntilReleased)).finished < 2) platform::Sleep(1);
  platform::UniqueHandle secondRan(platform::CreateEvent(true, false));
  platform::UniqueHandle firstDone(platform::CreateEvent(true, false));
  Pair p{secondRan.get(), firstDone.get()};
  ASSERT_TRUE(platform::QueueUserWorkItem(&First, &p, platform::kWtExecuteDefault));
  ASSERT_TRUE(platform::QueueUserWorkItem(&Second, &p, platform::kWtExecuteDefault));
  ASSERT_EQ(platform::WaitForSingleObject(firstDone.get(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_TRUE(p.firstSawSecond);
  EXPECT_EQ(pool.CountsOf(reinterpret_cast<const void*>(&Second)).held, 0);
}

}  // namespace
