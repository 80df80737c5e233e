// Many notification threads deliver random Plug and Play cycles over a few interface paths
// while the service starts and stops several times. Whatever the interleaving, nothing of the
// device list may survive a stop: no entry, no open handle, no subscription, no release
// left undone or done twice.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "platform/text.h"
#include "tests/support/ServiceHostTest.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCycles = 20000;
constexpr int kPaths = 32;
constexpr int kServiceRuns = 6;

class DeviceTrackingStressTest : public ServiceHostTest {
 protected:
  // Each printer arrival runs a provisioning pass; with COM unusable the pass ends at once,
  // which keeps this test on the device list rather than on provisioning.
  DeviceTrackingStressTest() { machine.faults().Inject("CoInitialize", {.hresult = platform::kEFail}); }
};

// Printers and other USB devices; each event may spell its path in another letter case.
std::wstring PathFor(int index, int spelling) {
  const std::wstring serial = L"Sn" + std::to_wstring(index);
  std::wstring path = index % 2 == 0 ? L"\\\\?\\USB#VID_7C4E&PID_0300#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
                                     : L"\\\\?\\USB#VID_046D&PID_C52B#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  switch (spelling) {
    case 1: return platform::ToUpperAscii(path);  // still a printer path
    case 2: {                                     // the identity in lower case: not a printer
      std::wstring lower;
      for (wchar_t c : path) lower.push_back(c >= L'A' && c <= L'Z' ? c + 32 : c);
      return lower;
    }
    default: return path;
  }
}

TEST_F(DeviceTrackingStressTest, RandomCyclesAcrossRepeatedStartsLeaveNothingBehind) {
  auto& configManager = cm();
  const auto& usb = kGuidDevinterfaceUsbDevice;
  std::atomic<int> cyclesDone{0};

  std::vector<std::thread> notifiers;
  for (int t = 0; t < kThreads; ++t)
    notifiers.emplace_back([&, t] {
      std::mt19937 random(1000 + t);
      for (int i = 0; i < kCycles / kThreads; ++i) {
        const int index = static_cast<int>(random() % kPaths);
        auto path = [&] { return PathFor(index, static_cast<int>(random() % 4 == 0 ? random() % 3 : 0)); };
        switch (random() % 5) {
          case 0:
            configManager.Arrive(usb, path());
            configManager.DeviceEvent(path(), platform::kCmNotifyActionDeviceQueryRemove);
            configManager.DeviceEvent(path(), platform::kCmNotifyActionDeviceRemoveComplete);
            break;
          case 1:
            configManager.DeviceEvent(path(), platform::kCmNotifyActionDeviceQueryRemove);
            configManager.DeviceEvent(path(), platform::kCmNotifyActionDeviceQueryRemoveFailed);
            break;
          case 2: configManager.Remove(usb, path()); break;        // removal with no query
          case 3:                                                  // duplicate arrival
            configManager.Arrive(usb, path());
            configManager.Arrive(usb, path());
            break;
          case 4: configManager.Remove(usb, PathFor(index, 0)); break;  // removal, maybe with no arrival
        }
        ++cyclesDone;
      }
    });

  // Starts and stops at random points of the run; each stop must return.
  std::mt19937 random(7);
  int stopsReturned = 0;
  for (int run = 0; run < kServiceRuns; ++run) {
    const int startAt = (kCycles / kServiceRuns) * run + static_cast<int>(random() % 1000);
    WaitUntil("the notifiers to reach the next start", [&] { return cyclesDone >= startAt || cyclesDone == kCycles; },
              testsupport::RealTimeOnly());
    StartService();
    const int stopAt = startAt + 500 + static_cast<int>(random() % 2000);
    WaitUntil("the notifiers to reach the next stop", [&] { return cyclesDone >= stopAt || cyclesDone == kCycles; },
              testsupport::RealTimeOnly());
    EXPECT_EQ(StopService(), 1);
    ++stopsReturned;
    EXPECT_EQ(scm().Statuses().back().currentState, platform::kServiceStopped);
    EXPECT_EQ(scm().Statuses().back().win32ExitCode, 0u);
    EXPECT_EQ(TrackedDeviceCount(), 0u) << "run " << run;
    EXPECT_EQ(configManager.HandleRegistrations(), 0u) << "run " << run;
  }
  for (auto& t : notifiers) t.join();

  EXPECT_EQ(stopsReturned, kServiceRuns);
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
  EXPECT_EQ(configManager.HandleRegistrations(), 0u);
  EXPECT_EQ(configManager.InterfaceRegistrations(), 0u);
  EXPECT_EQ(configManager.InvalidUnregistrations(), 0) << "an entry was destroyed twice";
  const void* releaseWork = reinterpret_cast<const void*>(&ReleaseDeviceEntryWork);
  // Each release item counts itself down just before it returns; let the last ones return.
  WaitUntil("every release work item to return",
            [&] { return pool().CountsOf(releaseWork).finished >= pool().CountsOf(releaseWork).queued; });
  const auto releases = pool().CountsOf(releaseWork);
  EXPECT_GT(releases.queued, 0);
  EXPECT_EQ(releases.started, releases.queued);
  EXPECT_EQ(releases.finished, releases.queued);
}

}  // namespace
