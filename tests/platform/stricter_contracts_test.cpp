// Rules of the Service Control Manager, the thread pool's registered waits and the
// configuration manager's notifications, kept by the simulated machine: a call Windows
// refuses fails here with its error, and a "must not" broken is recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "platform/config_manager.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/service_control.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/service_control_manager.h"
#include "platform/synch.h"
#include "platform/thread_pool.h"
#include "platform/time.h"
#include "platform/unique_handle.h"
#include "tests/support/SimTest.h"
#include "tests/support/UsbInterfaceSubscription.h"

namespace {

using platform::ServiceStatus;
constexpr std::uint32_t kStartPending = platform::kServiceStartPending;
constexpr std::uint32_t kStopPending = platform::kServiceStopPending;
constexpr std::uint32_t kRunning = platform::kServiceRunning;
constexpr std::uint32_t kStopped = platform::kServiceStopped;
constexpr std::uint32_t kAcceptStop = platform::kServiceAcceptStop;

class StricterContractsTest : public SimTest {
 protected:
  std::vector<std::string> TakeRules() {
    std::vector<std::string> rules;
    // Keeps the text before the first colon, so "SetServiceStatus: detail" becomes
    // "SetServiceStatus". A rule without a colon is kept whole, because find then returns npos.
    for (auto& v : machine.contracts().Take()) rules.push_back(v.rule.substr(0, v.rule.find(':')));
    return rules;
  }
  // Polls in real time and gives up after a minute, so a condition that never comes true fails the
  // test instead of hanging it.
  static bool SpinUntil(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

// --- A scripted service under the simulated SCM ---

struct Report {
  // The pause is slept by the service thread in the simulated machine's time, before the status is
  // sent.
  std::uint32_t sleepBeforeMs;
  ServiceStatus status;
};
// The script, handle and counter are globals because the service's entry points are plain
// functions that take no context. Set the script before starting the process: the service thread
// reads it without a lock.
std::vector<Report> g_script;
std::atomic<platform::ServiceStatusHandle> g_handle{nullptr};
std::atomic<int> g_handled{0};

// Counts every control that arrives but acts on a stop alone, by reporting the service stopped.
// After other controls the test has to end the service itself.
void ScriptedHandler(std::uint32_t control) {
  ++g_handled;
  if (control == platform::kServiceControlStop) platform::SetServiceStatus(g_handle, {0x10, kStopped, 0, 0, 0, 0, 0});
}
void ScriptedServiceMain(unsigned, wchar_t**) {
  // Registration comes first because it yields the handle that each report needs.
  g_handle = platform::RegisterServiceCtrlHandler(L"ArdenCardPrinterUSBInstall", &ScriptedHandler);
  // Returning after the last report does not end the service. It stays in the state last reported
  // until someone reports it stopped, which the control tests rely on.
  for (const auto& r : g_script) {
    platform::Sleep(r.sleepBeforeMs);
    platform::SetServiceStatus(g_handle, r.status);
  }
}
int ScriptedEntry() { return platform::StartServiceCtrlDispatcher(L"ArdenCardPrinterUSBInstall", &ScriptedServiceMain); }

// Places the check point and hint in the last two fields: Pending(kStartPending, 1, 1000) gives
// {0x10, kStartPending, 0, 0, 0, 1, 1000}.
ServiceStatus Pending(std::uint32_t state, std::uint32_t checkPoint, std::uint32_t hint, std::uint32_t accepted = 0) {
  return {0x10, state, accepted, 0, 0, checkPoint, hint};
}
const ServiceStatus kRunningAcceptingStop{0x10, kRunning, kAcceptStop, 0, 0, 0, 0};
const ServiceStatus kStoppedStatus{0x10, kStopped, 0, 0, 0, 0, 0};

struct StatusRuleCase {
  const char* name;
  std::vector<Report> script;
  // True when the script must yield exactly one violation, false when it must yield none.
  bool broken;
};

class SetServiceStatusRuleTest : public StricterContractsTest, public ::testing::WithParamInterface<StatusRuleCase> {};

TEST_P(SetServiceStatusRuleTest, ReportsAreCheckedAgainstTheSetServiceStatusRules) {
  // Must precede StartProcess, since the service thread walks this global as soon as it runs.
  g_script = GetParam().script;
  auto& scm = machine.Get<sim::ServiceControlManager>();
  // Stepped: the wait hints are judged in simulated time that every thread shares.
  machine.clock().StartStepping(std::chrono::minutes(5));
  scm.StartProcess(&ScriptedEntry);
  // Waiting for the exit ensures that the whole script has been judged before stepping stops and
  // the rules are read.
  EXPECT_EQ(scm.WaitForExit(), 1);
  machine.clock().StopStepping();
  EXPECT_EQ(TakeRules(), GetParam().broken ? std::vector<std::string>{"SetServiceStatus"} : std::vector<std::string>{});
}

// The timed rows turn on a hint of 1000 ms. A gap of 2000 overruns it outright. Two gaps of 600
// with the check point still at 1 add up to 1200, so they overrun too. With check points 1, 2, 3
// each gap of 600 is measured afresh and stays within the hint.
INSTANTIATE_TEST_SUITE_P(
    Rules, SetServiceStatusRuleTest,
    ::testing::Values(
        StatusRuleCase{"ACleanSequence",
                       {{0, Pending(kStartPending, 1, 1000)}, {0, kRunningAcceptingStop}, {0, kStoppedStatus}},
                       false},
        StatusRuleCase{"StoppedTwice", {{0, Pending(kStartPending, 1, 1000)}, {0, kStoppedStatus}, {0, kStoppedStatus}},
                       true},
        StatusRuleCase{"StartPendingAcceptingStop",
                       {{0, Pending(kStartPending, 1, 1000, kAcceptStop)}, {0, kStoppedStatus}}, true},
        StatusRuleCase{"PendingPastItsWaitHint",
                       {{0, Pending(kStartPending, 1, 1000)}, {2000, Pending(kStartPending, 2, 1000)},
                        {0, kStoppedStatus}},
                       true},
        StatusRuleCase{"TheSameCheckPointIsNoProgress",
                       {{0, Pending(kStartPending, 1, 1000)}, {600, Pending(kStartPending, 1, 1000)},
                        {600, kStoppedStatus}},
                       true},
        StatusRuleCase{"RisingCheckPointsWithinTheHint",
                       {{0, Pending(kStartPending, 1, 1000)}, {600, Pending(kStartPending, 2, 1000)},
                        {600, Pending(kStartPending, 3, 1000)}, {600, kStoppedStatus}},
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the table: the state and accepted controls the service last reported, the control
// sent, and whether it must reach the handler. The error is 0 for a delivered control.
struct ControlCase {
  const char* name;
  ServiceStatus last;  // the service's last report
  std::uint32_t control;
  bool delivered;
  std::uint32_t error;
};

class ControlServiceTableTest : public StricterContractsTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlServiceTableTest, FollowsTheDocumentedTable) {
  const auto& c = GetParam();
  // A single report with no pause leaves the service in the state under test until the test ends
  // it.
  g_script = {{0, c.last}};
  // The counter is shared by all cases, so a previous case's controls must be cleared before the
  // service starts.
  g_handled = 0;
  auto& scm = machine.Get<sim::ServiceControlManager>();
  scm.StartProcess(&ScriptedEntry);
  // The service reports on its own thread; without this wait the control could arrive before the
  // state it is meant to meet.
  ASSERT_TRUE(scm.WaitForReport([&](const auto& r) { return r.status.currentState == c.last.currentState; }));
  std::uint32_t error = 0;
  EXPECT_EQ(scm.Control(c.control, &error), c.delivered);
  EXPECT_EQ(error, c.error);
  // A refused control must not reach the handler at all, and a delivered one must have been
  // handled by the time Control returns.
  EXPECT_EQ(g_handled.load(), c.delivered ? 1 : 0);
  // Only a delivered stop makes the handler report the service stopped. In every other case the
  // test reports it here, or WaitForExit would have nothing to wait for but a service that never
  // ends.
  if (!(c.delivered && c.control == platform::kServiceControlStop))
    platform::SetServiceStatus(g_handle, kStoppedStatus);
  EXPECT_EQ(scm.WaitForExit(), 1);
  machine.contracts().Take();  // a start-pending report that accepts stop is itself broken
}

// The error depends on what stands in the way. A state that rules the control out gives 1061, even
// for a stop the service says it accepts, as in stop-pending. A control the service has not
// declared gives 1052. Interrogate and the user-defined 200 reach a running service that declares
// only stop, so they need no accept flag.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlServiceTableTest,
    ::testing::Values(
        ControlCase{"StopToStartPendingAcceptingStop", Pending(kStartPending, 1, 30000, kAcceptStop),
                    platform::kServiceControlStop, true, 0},
        ControlCase{"StopToStartPendingNotAcceptingIt", Pending(kStartPending, 1, 30000), platform::kServiceControlStop,
                    false, 1052},
        ControlCase{"InterrogateToStartPending", Pending(kStartPending, 1, 30000, kAcceptStop),
                    platform::kServiceControlInterrogate, false, 1061},
        ControlCase{"StopToStopPending", Pending(kStopPending, 1, 30000, kAcceptStop), platform::kServiceControlStop,
                    false, 1061},
        ControlCase{"InterrogateToStopPending", Pending(kStopPending, 1, 30000, kAcceptStop),
                    platform::kServiceControlInterrogate, false, 1061},
        ControlCase{"InterrogateToRunning", kRunningAcceptingStop, platform::kServiceControlInterrogate, true, 0},
        ControlCase{"PauseToRunningNotAcceptingIt", kRunningAcceptingStop, platform::kServiceControlPause, false,
                    1052},
        ControlCase{"StopToRunningNotAcceptingIt", {0x10, kRunning, 0, 0, 0, 0, 0}, platform::kServiceControlStop,
                    false, 1052},
        ControlCase{"UserDefinedToRunning", kRunningAcceptingStop, 200, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- UnregisterWait ---

std::atomic<bool> g_callbackEntered{false}, g_callbackRelease{false};
// Announces that it has started, then stays unfinished until released, which holds open the moment
// the test needs to examine.
void BlockingCallback(void*, std::uint8_t) {
  g_callbackEntered = true;
  while (!g_callbackRelease) std::this_thread::yield();
}

// The parameter is the flags value for the registration, so the same check runs for callbacks on
// different kinds of thread.
class UnregisterWaitTest : public StricterContractsTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(UnregisterWaitTest, FailsWithIoPendingWhileACallbackHasNotCompleted) {
  g_callbackEntered = false;
  // A release left true by the previous case would let the callback finish at once, and the
  // unregister call might then find nothing pending.
  g_callbackRelease = false;
  // Auto-reset: one signal, one callback.
  platform::UniqueHandle event(platform::CreateEvent(false, false));
  platform::Handle wait = nullptr;
  ASSERT_TRUE(platform::RegisterWaitForSingleObject(&wait, event.get(), &BlockingCallback, nullptr,
                                                    platform::kInfinite, GetParam()));
  ASSERT_TRUE(platform::SetEvent(event.get()));
  // Setting the event only makes the callback due. The test must see it running before it
  // unregisters, or the result would depend on scheduling.
  ASSERT_TRUE(SpinUntil([] { return g_callbackEntered.load(); }));
  // Cleared so that the code read below can only come from UnregisterWait.
  platform::SetLastError(0);
  EXPECT_FALSE(platform::UnregisterWait(wait));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorIoPending);
  // Comes after both checks, because the callback may complete as soon as this is set.
  g_callbackRelease = true;
}

INSTANTIATE_TEST_SUITE_P(Threads, UnregisterWaitTest,
                         ::testing::Values(platform::kWtExecuteOnlyOnce,
                                           platform::kWtExecuteOnlyOnce | platform::kWtExecuteInWaitThread,
                                           platform::kWtExecuteDefault),
                         [](const auto& info) {
                           // The wait-thread flag is tested first because that case also carries
                           // the only-once flag. In the other order two cases would be named
                           // OnAWorkerOnce, and gtest requires unique names.
                           return std::string(info.param & platform::kWtExecuteInWaitThread ? "OnTheWaitThread"
                                              : info.param & platform::kWtExecuteOnlyOnce ? "OnAWorkerOnce"
                                                                                          : "OnAWorker");
                         });

// --- Configuration-manager notifications on a device handle ---

std::vector<std::uint32_t>* g_actions = nullptr;
// What LogAction answers to a query-remove; anything but 0 cancels the removal. Tests set it
// around a single event and put it back to 0, since it is shared by all registrations.
std::uint32_t g_vetoQueryRemove = 0;
// The context is the log passed at registration, so that vector must outlive the registration.
// Several registrations may share one log, which then shows the order of their callbacks. Actions
// other than query-remove are always answered with 0.
std::uint32_t LogAction(platform::CmNotification, void* context, std::uint32_t action,
                        const platform::CmNotifyEventData& data, std::uint32_t) {
  auto* log = static_cast<std::vector<std::uint32_t>*>(context);
  log->push_back(action);
  return action == platform::kCmNotifyActionDeviceQueryRemove ? g_vetoQueryRemove : 0;
}

class DeviceHandleEventsTest : public StricterContractsTest {
 protected:
  sim::ConfigManager& cm() { return machine.Get<sim::ConfigManager>(); }
  const std::wstring path = L"\\\\?\\USB#VID_7C4E&PID_0300#H1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  // Returns a raw handle; the tests wrap it in a UniqueHandle so that it gets closed.
  platform::Handle Open() {
    return platform::CreateFile(path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                platform::kOpenExisting, platform::kFileAttributeNormal);
  }
  // Ties the registration to the device behind an open handle. The caller must unregister the
  // result before the log goes away. A failed registration is only noted by the expectation, and
  // the function still returns.
  platform::CmNotification RegisterOn(platform::Handle handle, std::vector<std::uint32_t>& log) {
    platform::CmNotifyFilter filter;
    filter.cbSize = platform::kCmNotifyFilterSize;
    filter.filterType = platform::kCmNotifyFilterTypeDeviceHandle;
    filter.deviceHandle = handle;
    platform::CmNotification h = nullptr;
    EXPECT_EQ(platform::CM_Register_Notification(filter, &log, &LogAction, &h), platform::kCrSuccess);
    return h;
  }
  platform::CmNotification RegisterInterfaces(std::vector<std::uint32_t>& log) {
    return SubscribeToUsbInterfaces(&log, &LogAction);
  }
};

// One way a removal query can end: whether the handle stays open, what the callback answers, which
// actions the registration hears, and whether the removal may then complete.
struct QueryRemoveCase {
  const char* name;
  bool handleLeftOpen;
  std::uint32_t answer;
  std::vector<std::uint32_t> seen;
  bool removalFollows;
};

class QueryRemoveTest : public DeviceHandleEventsTest, public ::testing::WithParamInterface<QueryRemoveCase> {};

TEST_P(QueryRemoveTest, AnOpenHandleOrACancelVetoesTheRemoval) {
  const auto& c = GetParam();
  cm().AddInterface(kGuidDevinterfaceUsbDevice, path);
  platform::UniqueHandle handle(Open());
  ASSERT_TRUE(platform::IsValidHandle(handle.get()));
  std::vector<std::uint32_t> log;
  const auto h = RegisterOn(handle.get(), log);
  // Closing the handle does not end the registration: the callback still hears the query in the
  // cases where the handle is gone.
  if (!c.handleLeftOpen) handle.reset();
  g_vetoQueryRemove = c.answer;
  cm().DeviceEvent(path, platform::kCmNotifyActionDeviceQueryRemove);
  g_vetoQueryRemove = 0;
  // Checked before the removal is attempted, so the log holds only the query and its outcome.
  EXPECT_EQ(log, c.seen);
  // The event's result tells whether the removal went through; after a veto it must be refused.
  EXPECT_EQ(cm().DeviceEvent(path, platform::kCmNotifyActionDeviceRemoveComplete), c.removalFollows);
  handle.reset();
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
}

// The query itself is logged as 2. When it is vetoed, the same registration also hears 3, whether
// the cause was the open handle or the callback's answer 1223. Only the granted query ends at {2}
// and lets the removal follow.
INSTANTIATE_TEST_SUITE_P(
    Vetoes, QueryRemoveTest,
    ::testing::Values(QueryRemoveCase{"Granted", false, 0, {2}, true},
                      QueryRemoveCase{"AHandleStillOpen", true, 0, {2, 3}, false},
                      QueryRemoveCase{"ACallbackCancels", false, 1223, {2, 3}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceHandleEventsTest, AnUnplugAlsoCompletesTheRemovalForHandlesInEitherOrder) {
  std::vector<std::uint32_t> log;
  const auto interfaces = RegisterInterfaces(log);
  std::vector<std::vector<std::uint32_t>> orders;
  // The simulated machine is expected to swap the order of the two notifications from one removal
  // to the next, so two rounds show both.
  for (int round = 0; round < 2; ++round) {
    cm().Arrive(kGuidDevinterfaceUsbDevice, path);
    platform::UniqueHandle handle(Open());
    const auto h = RegisterOn(handle.get(), log);
    // Drops what the arrival logged through the interface subscription, leaving only the removal's
    // two actions to compare.
    log.clear();
    cm().Remove(kGuidDevinterfaceUsbDevice, path);
    orders.push_back(log);
    EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
  }
  using V = std::vector<std::uint32_t>;
  // Handle first in round one, interface first in round two: code that listens to both must cope
  // with either order.
  EXPECT_EQ(orders[0], (V{platform::kCmNotifyActionDeviceRemoveComplete, platform::kCmNotifyActionDeviceInterfaceRemoval}));
  EXPECT_EQ(orders[1], (V{platform::kCmNotifyActionDeviceInterfaceRemoval, platform::kCmNotifyActionDeviceRemoveComplete}));
  EXPECT_EQ(platform::CM_Unregister_Notification(interfaces), platform::kCrSuccess);
}

TEST_F(DeviceHandleEventsTest, AHandleRegistrationBelongsToTheDeviceNotToItsPath) {
  cm().AddInterface(kGuidDevinterfaceUsbDevice, path);
  std::vector<std::uint32_t> old;
  platform::UniqueHandle oldHandle(Open());
  const auto h = RegisterOn(oldHandle.get(), old);
  // The registration outlives the handle it was made with, so it is still there to hear the
  // removal below.
  oldHandle.reset();
  cm().Remove(kGuidDevinterfaceUsbDevice, path);
  cm().Arrive(kGuidDevinterfaceUsbDevice, path);  // another device, under the same path
  cm().DeviceEvent(path, platform::kCmNotifyActionDeviceQueryRemove);
  // The query went to the new device, so the old log must end with its own device's removal. A
  // registration bound to the path would have logged the query as a second entry.
  EXPECT_EQ(old, std::vector<std::uint32_t>{platform::kCmNotifyActionDeviceRemoveComplete});
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
}

// One filter and the result its registration must give. With zeroClass the interface class keeps
// the value the filter was constructed with.
struct FilterCase {
  const char* name;
  std::uint32_t filterType;
  std::uint32_t flags;
  std::uint32_t reserved;
  bool zeroClass;
  platform::ConfigRet result;
};

class FilterFieldsTest : public DeviceHandleEventsTest, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterFieldsTest, TheFilterIsCheckedAsDocumented) {
  const auto& c = GetParam();
  cm().AddInterface(kGuidDevinterfaceUsbDevice, path);
  platform::UniqueHandle handle(Open());
  platform::CmNotifyFilter filter;
  filter.cbSize = platform::kCmNotifyFilterSize;
  filter.filterType = c.filterType;
  filter.flags = c.flags;
  filter.reserved = c.reserved;
  if (!c.zeroClass) filter.interfaceClass = kGuidDevinterfaceUsbDevice;
  // Filled in for interface filters as well, where it must not get in the way of a successful
  // registration.
  filter.deviceHandle = handle.get();
  std::vector<std::uint32_t> log;
  platform::CmNotification h = nullptr;
  EXPECT_EQ(platform::CM_Register_Notification(filter, &log, &LogAction, &h), c.result);
  // A refused registration leaves nothing to listen with or to unregister.
  if (c.result != platform::kCrSuccess) return;
  if (c.flags == platform::kCmNotifyFilterFlagAllInterfaceClasses) {
    // Every class: an interface of another class is heard too.
    cm().Arrive(platform::Guid{0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}, L"\\\\?\\HID#X#{12345678-0001-0002-0102-030405060708}");
    // Exactly one entry: the interface added before the registration is not announced afterwards.
    EXPECT_EQ(log, std::vector<std::uint32_t>{platform::kCmNotifyActionDeviceInterfaceArrival});
  }
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
}

// The same flag gets three answers. It is accepted on an interface filter without a class, is
// invalid data when a class is given too, and is an invalid flag on a handle filter. A reserved
// field of 1 is refused as invalid data even though the rest of the handle filter is in order.
INSTANTIATE_TEST_SUITE_P(
    Fields, FilterFieldsTest,
    ::testing::Values(
        FilterCase{"InterfaceClass", platform::kCmNotifyFilterTypeDeviceInterface, 0, 0, false, platform::kCrSuccess},
        FilterCase{"AllInterfaceClasses", platform::kCmNotifyFilterTypeDeviceInterface,
                   platform::kCmNotifyFilterFlagAllInterfaceClasses, 0, true, platform::kCrSuccess},
        FilterCase{"AllClassesWithAClassGuid", platform::kCmNotifyFilterTypeDeviceInterface,
                   platform::kCmNotifyFilterFlagAllInterfaceClasses, 0, false, platform::kCrInvalidData},
        FilterCase{"AllDeviceInstancesOnAnInterfaceFilter", platform::kCmNotifyFilterTypeDeviceInterface, 0x2, 0,
                   false, platform::kCrInvalidFlag},
        FilterCase{"AFlagOnAHandleFilter", platform::kCmNotifyFilterTypeDeviceHandle,
                   platform::kCmNotifyFilterFlagAllInterfaceClasses, 0, false, platform::kCrInvalidFlag},
        FilterCase{"ReservedNotZero", platform::kCmNotifyFilterTypeDeviceHandle, 0, 1, false,
                   platform::kCrInvalidData}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
