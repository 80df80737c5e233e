// The last error and the yield of Sleep(0), against the simulated machine and, in the Wine
// suite, the real calls: what the service's error reports and its stop's wait for a releaser
// rely on.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/last_error.h"
#include "platform/time.h"
#include "tests/support/Backend.h"
#include "tests/support/PoolThread.h"

namespace {

using testing_support::PoolThread;

// A step's error is read after the step, on its thread: another thread's failure in between
// must not replace it. Between the set and the read this thread makes no call but Sleep(0) (a
// call that succeeds may reset the value, as CreateEvent does).
TEST(KernelBasicsBoth, TheLastErrorIsEachThreadsOwn) {
  testing_backend::Scope scope;
  std::atomic<int> step{0};
  std::uint32_t seenThere = 0, afterSetThere = 0;
  PoolThread other([&] {
    for (int i = 0; i < 1'000'000 && step < 1; ++i) platform::Sleep(0);
    seenThere = platform::GetLastError();
    platform::SetLastError(87);
    afterSetThere = platform::GetLastError();
    step = 2;
  });
  platform::SetLastError(1223);
  step = 1;
  for (int i = 0; i < 1'000'000 && step < 2; ++i) platform::Sleep(0);
  const std::uint32_t here = platform::GetLastError();
  ASSERT_TRUE(other.Join());
  EXPECT_EQ(step.load(), 2);
  EXPECT_EQ(here, 1223u);
  EXPECT_NE(seenThere, 1223u);
  EXPECT_EQ(afterSetThere, 87u);
}

// The stop's loop over the device entries yields with Sleep(0) while another thread unlinks an
// entry: the other thread must get to run, whatever the number of processors.
TEST(KernelBasicsBoth, ALoopThatYieldsWithSleepZeroLetsTheOtherThreadFinish) {
  testing_backend::Scope scope;
  std::atomic<bool> done{false};
  PoolThread other([&] { done = true; });
  for (int i = 0; i < 1'000'000 && !done; ++i) platform::Sleep(0);
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(other.Join());
}

}  // namespace
