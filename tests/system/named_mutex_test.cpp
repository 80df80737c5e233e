// The mutex wrapper against the simulated kernel: derived names, open-or-create, the
// unnamed form, and the trace of each failure.
#include <gtest/gtest.h>

#include <thread>

#include "DriverInstall/USBInstallService/system/NamedMutex.h"
#include "platform/sim/mutexes.h"
#include "platform/mutexes.h"
#include "platform/waits.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

class NamedMutexTest : public SimTest {
 protected:
  NamedMutexTest() { StartTrace(); }
  std::vector<std::string> Args(std::uint16_t number) {
    auto events = EventsOf(TraceGroup::Mutex, number);
    return events.empty() ? std::vector<std::string>{} : events[0].arguments;
  }
  int Created() { return machine.Get<sim::Mutexes>().created; }
};

TEST_F(NamedMutexTest, DotsAreDroppedAndASecondHolderOpensTheSameMutex) {
  NamedMutex first;
  first.Create("a.b");
  EXPECT_TRUE(first.valid());
  EXPECT_EQ(first.name(), "MorrowMutexab");
  EXPECT_EQ(Args(12), std::vector<std::string>{"MorrowMutexab"});

  NamedMutex second;
  second.Create("1.2.3");
  EXPECT_EQ(second.name(), "MorrowMutex123");
  NamedMutex third;
  third.Create("ab");
  EXPECT_EQ(Args(13), std::vector<std::string>{"MorrowMutexab"});
  EXPECT_EQ(Created(), 2);
}

TEST_F(NamedMutexTest, EmptyNameCreatesAnUnnamedMutexTracedAsNull) {
  NamedMutex m;
  m.Create("");
  EXPECT_TRUE(m.valid());
  EXPECT_EQ(m.name(), "");
  EXPECT_EQ(Args(16), std::vector<std::string>{"NULL"});
  EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Mutex 10", "Mutex 16"}));
}

TEST_F(NamedMutexTest, ASecondCreateChangesNothing) {
  NamedMutex m;
  m.Create("a.b");
  const auto handle = m.handle();
  m.Create("");
  EXPECT_EQ(m.handle(), handle);
  EXPECT_EQ(m.name(), "MorrowMutexab");
  EXPECT_EQ(Created(), 1);
  EXPECT_EQ(machine.handles().OpenCount(), 1u);
}

TEST_F(NamedMutexTest, OpenFailureOtherThanNotFoundLeavesItInvalidAndInert) {
  machine.faults().Inject("OpenMutexA", {.error = 5});
  NamedMutex m;
  m.Create("x");
  EXPECT_FALSE(m.valid());
  EXPECT_EQ(Args(14), (std::vector<std::string>{"MorrowMutexx", "5"}));
  EXPECT_EQ(Created(), 0);
  m.Lock();
  m.Unlock();
  m.Close();
  EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Mutex 10", "Mutex 14"}));
}

TEST_F(NamedMutexTest, CreationFailuresAreTracedWithTheirErrors) {
  machine.faults().Inject("CreateMutexA", {.error = 1450});
  machine.faults().Inject("CreateMutexW", {.error = 8});
  NamedMutex named;
  named.Create("x");
  NamedMutex unnamed;
  unnamed.Create("");
  EXPECT_FALSE(named.valid());
  EXPECT_FALSE(unnamed.valid());
  EXPECT_EQ(Args(11), std::vector<std::string>{"1450"});
  EXPECT_EQ(Args(15), std::vector<std::string>{"8"});
}

TEST_F(NamedMutexTest, WaitAndReleaseFailuresAreTraced) {
  NamedMutex m;
  m.Create("");
  machine.faults().Inject("WaitForSingleObject", {.error = 6, .times = 1});
  m.Lock();
  EXPECT_EQ(Args(18), (std::vector<std::string>{"ffffffff", "6"}));
  m.Unlock();  // not owned: the release fails
  EXPECT_EQ(Args(19), std::vector<std::string>{"288"});
}

TEST_F(NamedMutexTest, LockExcludesOtherThreadsUntilUnlock) {
  NamedMutex m;
  m.Create("shared");
  m.Lock();
  std::uint32_t whileHeld = 0;
  std::thread([&] { whileHeld = platform::WaitForSingleObject(m.handle(), 1000); }).join();
  EXPECT_EQ(whileHeld, platform::kWaitTimeout);
  m.Unlock();
  std::uint32_t afterRelease = 0;
  std::thread([&] {
    afterRelease = platform::WaitForSingleObject(m.handle(), 1000);
    platform::ReleaseMutex(m.handle());
  }).join();
  EXPECT_EQ(afterRelease, platform::kWaitObject0);
  m.Close();
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

}  // namespace
