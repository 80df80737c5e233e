#include <gtest/gtest.h>

#include <thread>

#include "platform/com.h"
#include "platform/sim/com_apartments.h"
#include "tests/support/SimTest.h"

namespace {

class ComApartmentTest : public SimTest {};

TEST_F(ComApartmentTest, CountsPerThreadAndRefusesAChangeOfMode) {
  auto& com = machine.Get<sim::ComApartments>();
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitApartmentThreaded), platform::kSOk);
  EXPECT_EQ(platform::CoInitialize(), platform::kSFalse);
  EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kRpcEChangedMode);
  EXPECT_EQ(com.Current().count, 2);
  std::thread([&] {
    EXPECT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kSOk);
    platform::CoUninitialize();
  }).join();
  platform::CoUninitialize();
  platform::CoUninitialize();
  EXPECT_TRUE(com.All().empty());
}

}  // namespace
