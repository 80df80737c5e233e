// Configuration-manager notifications on the simulated machine, through the seam both
// backends share: freed handle values come back at once, no unregistration may run on a
// notification thread, and a registration that gets a freed value keeps its own context.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "platform/cm_subscriptions.h"
#include "platform/config_manager.h"
#include "platform/process_info.h"
#include "platform/sim/config_manager.h"
#include "tests/support/SimTest.h"
#include "tests/support/UsbInterfaceSubscription.h"

namespace {

using platform::CmNotification;

// What one registration's callback saw, and what it does on each event.
struct Listener {
  std::vector<std::wstring> paths;
  std::function<void(CmNotification self)> onEvent;
};

std::uint32_t Record(CmNotification self, void* context, std::uint32_t, const platform::CmNotifyEventData& data,
                     std::uint32_t) {
  auto* listener = static_cast<Listener*>(context);
  listener->paths.push_back(data.symbolicLink);
  if (listener->onEvent) listener->onEvent(self);
  return 0;
}

class CmNotificationsTest : public SimTest {
 protected:
  sim::ConfigManager& cm() { return machine.Get<sim::ConfigManager>(); }
  CmNotification Subscribe(Listener& listener) {
    return SubscribeToUsbInterfaces(&listener, &Record);
  }
  void Arrive(const std::wstring& path) { cm().Arrive(kGuidDevinterfaceUsbDevice, path); }
};

TEST_F(CmNotificationsTest, AFreedHandleValueGoesToTheNextRegistration) {
  Listener a, b, c;
  const CmNotification first = Subscribe(a);
  ASSERT_EQ(platform::CM_Unregister_Notification(first), platform::kCrSuccess);
  const CmNotification second = Subscribe(b);
  EXPECT_EQ(second, first);
  const CmNotification third = Subscribe(c);
  EXPECT_NE(third, second);
  EXPECT_EQ(platform::CM_Unregister_Notification(second), platform::kCrSuccess);
  EXPECT_EQ(platform::CM_Unregister_Notification(third), platform::kCrSuccess);
  EXPECT_EQ(cm().InterfaceRegistrations(), 0u);
}

struct UnregisterInCallbackCase {
  const char* name;
  bool own;  // the callback's own registration, else the other one
  const char* detail;
};

class UnregisterInCallbackTest : public CmNotificationsTest,
                                 public ::testing::WithParamInterface<UnregisterInCallbackCase> {};

TEST_P(UnregisterInCallbackTest, IsABrokenContractAndFails) {
  Listener caller, other;
  const CmNotification callerHandle = Subscribe(caller);
  const CmNotification otherHandle = Subscribe(other);
  platform::ConfigRet result = platform::kCrSuccess;
  caller.onEvent = [&](CmNotification self) {
    result = platform::CM_Unregister_Notification(GetParam().own ? self : otherHandle);
  };
  Arrive(L"\\\\?\\USB#VID_7C4E&PID_0300#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(result, platform::kCrFailure);
  const auto broken = machine.contracts().Take();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].rule, "Do not call CM_Unregister_Notification from a notification callback");
  EXPECT_EQ(broken[0].detail, GetParam().detail);
  // The refused call changed nothing: both still receive events and unregister normally.
  caller.onEvent = nullptr;
  Arrive(L"\\\\?\\USB#VID_7C4E&PID_0300#SN2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(caller.paths.size(), 2u);
  EXPECT_EQ(other.paths.size(), 2u);
  EXPECT_EQ(platform::CM_Unregister_Notification(callerHandle), platform::kCrSuccess);
  EXPECT_EQ(platform::CM_Unregister_Notification(otherHandle), platform::kCrSuccess);
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, UnregisterInCallbackTest,
    ::testing::Values(UnregisterInCallbackCase{"Own", true, "called from a callback of the same registration"},
                      UnregisterInCallbackCase{"Another", false, "called from a callback of another registration"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CmNotificationsTest, ARegistrationThatGetsTheFreedValueMeanwhileKeepsItsContext) {
  const std::size_t before = platform::CmSubscriptionCount();
  Listener leaving, arriving;
  const CmNotification leavingHandle = Subscribe(leaving);
  CmNotification arrivingHandle = nullptr;
  // Another thread registers between the unregistration's end and the return to its caller.
  cm().afterUnregister = [&](CmNotification) { arrivingHandle = Subscribe(arriving); };
  ASSERT_EQ(platform::CM_Unregister_Notification(leavingHandle), platform::kCrSuccess);
  cm().afterUnregister = nullptr;
  ASSERT_EQ(arrivingHandle, leavingHandle);
  // The unregistration freed its own subscription, not the one now under the same value.
  ASSERT_EQ(platform::CmSubscriptionCount(), before + 1);
  Arrive(L"\\\\?\\USB#VID_7C4E&PID_0300#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(arriving.paths.size(), 1u);
  EXPECT_TRUE(leaving.paths.empty());
  EXPECT_EQ(platform::CM_Unregister_Notification(arrivingHandle), platform::kCrSuccess);
  EXPECT_EQ(platform::CmSubscriptionCount(), before);
}

TEST_F(CmNotificationsTest, AFailedUnregistrationKeepsTheSubscription) {
  const std::size_t before = platform::CmSubscriptionCount();
  Listener listener;
  const CmNotification h = Subscribe(listener);
  // Refused on a notification thread: the registration and its context stay.
  std::uint32_t refused = 0;
  listener.onEvent = [&](CmNotification self) { refused = platform::CM_Unregister_Notification(self); };
  Arrive(L"\\\\?\\USB#VID_7C4E&PID_0300#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(refused, platform::kCrFailure);
  EXPECT_EQ(machine.contracts().Take().size(), 1u);
  EXPECT_EQ(platform::CmSubscriptionCount(), before + 1);
  listener.onEvent = nullptr;
  Arrive(L"\\\\?\\USB#VID_7C4E&PID_0300#SN2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(listener.paths.size(), 2u);
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
  EXPECT_EQ(platform::CmSubscriptionCount(), before);
}

// Events delivered one after another come on the thread the notification pool kept from the
// first, as the system's pool reuses its threads; events in flight together each have one of
// their own, so arrivals at one moment still run side by side.
struct DeliveryThreadsCase {
  const char* name;
  bool together;  // the second event arrives while the first one's callback still runs
  bool sameThread;
};

// The threads the callback ran on, in order; two callbacks may run at once.
struct DeliveryThreads {
  bool together = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> threads;
};

std::uint32_t RecordThread(CmNotification, void* context, std::uint32_t, const platform::CmNotifyEventData&,
                           std::uint32_t) {
  auto* seen = static_cast<DeliveryThreads*>(context);
  std::unique_lock lock(seen->mutex);
  seen->threads.push_back(platform::GetCurrentThreadId());
  seen->changed.notify_all();
  // Together: the first callback returns only once the second has begun (the bound only ends
  // a hang, should both be queued on one thread).
  if (seen->together && seen->threads.size() == 1)
    seen->changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen->threads.size() == 2; });
  return 0;
}

class DeliveryThreadsTest : public CmNotificationsTest, public ::testing::WithParamInterface<DeliveryThreadsCase> {};

TEST_P(DeliveryThreadsTest, FollowTheNotificationPool) {
  DeliveryThreads seen;
  seen.together = GetParam().together;
  platform::CmNotifyFilter filter;
  filter.cbSize = platform::kCmNotifyFilterSize;
  filter.filterType = platform::kCmNotifyFilterTypeDeviceInterface;
  filter.interfaceClass = kGuidDevinterfaceUsbDevice;
  CmNotification h = nullptr;
  ASSERT_EQ(platform::CM_Register_Notification(filter, &seen, &RecordThread, &h), platform::kCrSuccess);
  cm().ArriveAsync(kGuidDevinterfaceUsbDevice, L"\\\\?\\USB#VID_7C4E&PID_0300#SN1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  if (!GetParam().together) cm().WaitForDeliveries();
  cm().ArriveAsync(kGuidDevinterfaceUsbDevice, L"\\\\?\\USB#VID_7C4E&PID_0300#SN2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  cm().WaitForDeliveries();
  ASSERT_EQ(seen.threads.size(), 2u);
  EXPECT_EQ(seen.threads[0] == seen.threads[1], GetParam().sameThread);
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
}

INSTANTIATE_TEST_SUITE_P(Events, DeliveryThreadsTest,
                         ::testing::Values(DeliveryThreadsCase{"OneAfterAnother", false, true},
                                           DeliveryThreadsCase{"Together", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
