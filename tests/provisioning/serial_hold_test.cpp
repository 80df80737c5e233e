// The per-serial hold of the provisioning pass, on the stepped clock: a thread that waits for
// the hold counts as waiting, so each pass below arrives and ends at a moment of its own on
// every run.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "DriverInstall/USBInstallService/provisioning/SerialHold.h"
#include "platform/time.h"
#include "tests/support/Participants.h"
#include "tests/support/SimTest.h"

namespace {

class SerialHoldTest : public SimTest {
 protected:
  SerialHoldTest() {
    machine.clock().StartStepping();
    start = machine.clock().NowMs();
  }
  void RunTogether(std::vector<std::function<void()>> bodies) { RunAsParticipants(machine.clock(), std::move(bodies)); }
  std::uint64_t Elapsed() { return machine.clock().NowMs() - start; }

  std::uint64_t start = 0;
};

// Three passes of one printer: the second arrives while the first holds the serial and waits;
// the third arrives after the first has ended, while the second holds it, and must wait for
// the second. The hold the second waited on is the one the third must find.
TEST_F(SerialHoldTest, APassArrivingWhileTheSecondHoldsWaitsForTheSecond) {
  std::uint64_t secondHeldAt = 0, secondEndedAt = 0, thirdHeldAt = 0;
  RunTogether({[&] {
                 SerialHold hold(L"SN100");
                 platform::Sleep(1000);
               },
               [&] {
                 platform::Sleep(10);
                 SerialHold hold(L"sn100");  // letter case does not make another printer
                 secondHeldAt = Elapsed();
                 platform::Sleep(2000);
                 secondEndedAt = Elapsed();
               },
               [&] {
                 platform::Sleep(1500);
                 SerialHold hold(L"SN100");
                 thirdHeldAt = Elapsed();
               }});
  EXPECT_EQ(secondHeldAt, 1000u) << "the second pass was to wait for the first";
  EXPECT_EQ(secondEndedAt, 3000u);
  EXPECT_GE(thirdHeldAt, secondEndedAt) << "the third pass held the serial while the second still did";
  EXPECT_EQ(machine.clock().Stalls(), 0u);
}

// Another printer's serial is never held up.
TEST_F(SerialHoldTest, AnotherSerialDoesNotWait) {
  std::uint64_t otherHeldAt = 1;
  RunTogether({[&] {
                 SerialHold hold(L"SN100");
                 platform::Sleep(1000);
               },
               [&] {
                 SerialHold hold(L"SN200");
                 otherHeldAt = Elapsed();
               }});
  EXPECT_EQ(otherHeldAt, 0u);
}

}  // namespace
