// A removal at the very moment of the stop, under many schedules of the machine's threads.
// The stop empties the device list and then waits for the releases in flight; a removal takes
// its entry out of the list and leaves its destruction to a work item. Whatever the
// interleaving, the stop may return only when the removed entry is gone too: a release it did
// not wait for would unregister the entry's subscription and close its handle after the stop,
// or never (the process ends first), its callback still running past the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <tuple>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "platform/sim/config_manager.h"
#include "platform/sim/machine.h"
#include "platform/sim/schedule.h"
#include "platform/sim/thread_pool.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/Participants.h"
#include "tests/support/UnderSchedules.h"

namespace {

// Each strategy finds the stop overtaking a removal in several of these seeds (the fewest,
// about one seed in forty, for PCT and an unplug whose interface removal comes first).
constexpr int kSeeds = 200;
// PCT draws its priority change points from this many first switch points; a run here
// reaches 15 to 30, far fewer than a scenario's.
constexpr std::uint64_t kPctSteps = 16;

const std::wstring kPrinter = L"\\\\?\\USB#VID_7C4E&PID_0300#SN300#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

struct RemovalCase {
  const char* name;
  std::function<void(sim::ConfigManager&)> before;  // before the service starts tracking
  std::function<void(sim::ConfigManager&)> remove;  // on a thread of its own, beside the stop
};

void PrintTo(const RemovalCase& removal, std::ostream* out) { *out << removal.name; }

// One run: a tracked printer, then its removal and the stop side by side under `schedule`.
// Empty when the stop left nothing behind, else what it left.
std::string RemovalAtTheStop(const sim::Schedule& schedule, const RemovalCase& removal) {
  sim::Machine machine;
  diag::RegisterTraceProvider();
  auto& cm = machine.Get<sim::ConfigManager>();
  cm.AddInterface(kGuidDevinterfaceUsbDevice, kPrinter);
  if (removal.before) removal.before(cm);
  ResetDeviceList();
  if (const std::uint32_t error = StartDeviceTracking()) return "tracking did not start: error " + std::to_string(error);
  if (TrackedDeviceCount() != 1) return "the attached printer is not tracked";

  machine.clock().StartStepping(std::chrono::minutes(5), schedule);
  std::string failure;
  auto fail = [&](const std::string& what) { failure += (failure.empty() ? "" : "; ") + what; };
  RunAsParticipants(machine.clock(),
                    {[&] {
                       StopDeviceTracking();
                       // Looked at before this thread reaches a switch point: no other thread of
                       // the machine runs in between.
                       if (const auto n = cm.HandleRegistrations())
                         fail("the stop returned with " + std::to_string(n) + " handle subscription(s) still registered");
                       if (const auto n = machine.handles().OpenCountOf<sim::InterfaceFile>())
                         fail("the stop returned with " + std::to_string(n) + " interface handle(s) open");
                       auto& s = DeviceTracking();
                       std::shared_lock pending(s.pendingLock);
                       if (s.pendingReleases != 0)
                         fail("the stop returned with " + std::to_string(s.pendingReleases) + " release(s) still pending");
                     },
                     [&] { removal.remove(cm); }});
  if (!machine.clock().Scheduled()) fail("the run lost its schedule");
  machine.clock().StopStepping();
  // A release the stop did not wait for runs on: it must end before the machine goes, whose
  // configuration manager goes before its thread pool.
  testsupport::WaitFor(machine.clock(), "the release items to end",
                       [&] { return machine.Get<sim::ThreadPool>().UnfinishedItems() == 0; });
  if (const auto n = TrackedDeviceCount()) fail(std::to_string(n) + " entries left in the list");
  for (const auto& v : machine.contracts().Take()) fail("Windows contract broken: " + v.rule + " (" + v.detail + ")");
  return failure;
}

const RemovalCase kRemovals[] = {
    // The device's handle subscription gets remove-complete (or remove-pending): its callback
    // releases the entry.
    {"RemoveComplete", nullptr,
     [](sim::ConfigManager& cm) { cm.DeviceEvent(kPrinter, platform::kCmNotifyActionDeviceRemoveComplete); }},
    {"RemovePending", nullptr,
     [](sim::ConfigManager& cm) { cm.DeviceEvent(kPrinter, platform::kCmNotifyActionDeviceRemovePending); }},
    // A cancelled removal releases the entry and would track the device anew.
    {"QueryRemoveFailed", nullptr,
     [](sim::ConfigManager& cm) { cm.DeviceEvent(kPrinter, platform::kCmNotifyActionDeviceQueryRemoveFailed); }},
    // An unplug whose interface removal comes before the handle's remove-complete: the machine
    // takes turns, and one unplug of another device has gone first.
    {"UnplugInterfaceFirst",
     [](sim::ConfigManager& cm) {
       cm.Remove(kGuidDevinterfaceUsbDevice, L"\\\\?\\USB#VID_046D&PID_C52B#X#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
     },
     [](sim::ConfigManager& cm) { cm.Remove(kGuidDevinterfaceUsbDevice, kPrinter); }},
};

class ReleaseCountRaceTest
    : public ::testing::TestWithParam<std::tuple<RemovalCase, sim::ScheduleStrategyKind>> {};

TEST_P(ReleaseCountRaceTest, TheStopReturnsOnlyAfterTheRemovedEntryIsGone) {
  const auto& [removal, strategy] = GetParam();
  EXPECT_TRUE(UnderSchedules(kSeeds, strategy, [&](const sim::Schedule& given) {
    sim::Schedule schedule = given;
    schedule.pctSteps = kPctSteps;
    return RemovalAtTheStop(schedule, removal);
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Removals, ReleaseCountRaceTest,
    ::testing::Combine(::testing::ValuesIn(kRemovals),
                       ::testing::Values(sim::ScheduleStrategyKind::Random, sim::ScheduleStrategyKind::Pct)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + sim::ScheduleStrategyName(std::get<1>(info.param));
    });

}  // namespace
