// The device list on the simulated configuration manager, with the service running.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <shared_mutex>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "platform/sim/thread_pool.h"
#include "tests/support/ServiceHostTest.h"

namespace {

using platform::kCmNotifyActionDeviceQueryRemove;
using platform::kCmNotifyActionDeviceQueryRemoveFailed;
using platform::kCmNotifyActionDeviceRemoveComplete;
using platform::kCmNotifyActionDeviceRemovePending;

class DeviceTrackingTest : public ServiceHostTest {
 protected:
  const std::wstring printer = PrinterPath(L"SN100");
  const void* releaseWork = reinterpret_cast<const void*>(&ReleaseDeviceEntryWork);

  int Provisioned() { return static_cast<int>(EventsOf(diag::TraceGroup::Device, 13).size()); }
  bool ReleasesDone(int n) {
    WaitUntil(std::to_string(n) + " release work item(s) to finish",
              [&] { return pool().CountsOf(releaseWork).finished == n; });
    return true;
  }
  // Nothing of the device list outlives the service.
  void StopAndExpectNothingLeft() {
    EXPECT_EQ(StopService(), 1);
    EXPECT_EQ(TrackedDeviceCount(), 0u);
    EXPECT_EQ(OpenInterfaceHandles(), 0u);
    EXPECT_EQ(cm().HandleRegistrations(), 0u);
    EXPECT_EQ(cm().InvalidUnregistrations(), 0);
  }

  void SetUp() override { StartTracing(); }
};

TEST_F(DeviceTrackingTest, AnAttachedPrinterIsTrackedAndProvisionedAtTheStartAndAnArrivalProvisionsItAgain) {
  cm().AddInterface(kGuidDevinterfaceUsbDevice, printer);
  cm().AddInterface(kGuidDevinterfaceUsbDevice, L"\\\\?\\USB#VID_046D&PID_C52B#X#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  StartService();
  EXPECT_EQ(TrackedDeviceCount(), 1u);
  EXPECT_EQ(OpenInterfaceHandles(), 1u);
  EXPECT_EQ(cm().HandleRegistrations(), 1u);
  EXPECT_EQ(Provisioned(), 1);
  // Seen by the listing and by an arrival: one entry, and the arrival still runs a pass.
  Arrive(printer);
  EXPECT_EQ(TrackedDeviceCount(), 1u);
  EXPECT_EQ(OpenInterfaceHandles(), 1u);
  EXPECT_EQ(Provisioned(), 2);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, AListThatGrowsWhileBeingReadIsReadAgain) {
  cm().AddInterface(kGuidDevinterfaceUsbDevice, printer);
  int fills = 0;
  cm().beforeListFill = [&] {
    if (++fills == 1) cm().AddInterface(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN200"));
  };
  StartService();
  EXPECT_EQ(fills, 2);
  EXPECT_EQ(TrackedDeviceCount(), 2u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, PathsWithoutTheExactIdentityAreNeitherTrackedNorProvisioned) {
  StartService();
  Arrive(L"\\\\?\\usb#vid_7c4e&pid_0300#sn100#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  Arrive(L"\\\\?\\USB#VID_7C4E&PID_0301#SN100#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(Provisioned(), 0);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 11).size(), 2u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, RemovalFindsTheEntryWhateverTheLetterCaseAndReleasesItOnAWorkItem) {
  StartService();
  Arrive(printer);
  ASSERT_EQ(TrackedDeviceCount(), 1u);
  // The handle subscription cannot be unregistered on the removal's notification thread.
  Remove(L"\\\\?\\USB#VID_7C4E&PID_0300#sn100#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  ASSERT_TRUE(ReleasesDone(1));
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
  EXPECT_EQ(cm().HandleRegistrations(), 0u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, AReleaseIsCountedBeforeItLeavesTheList) {
  StartService();
  Arrive(printer);
  auto& s = DeviceTracking();
  auto pending = [&] {
    std::shared_lock lock(s.pendingLock);
    return s.pendingReleases;
  };
  std::shared_future<void> event;
  {
    // With the list held, the releaser stops where it unlinks the entry. A stop that found
    // the list empty after that point must find the release pending.
    std::unique_lock listLock(s.deviceListLock);
    event = cm().DeviceEventAsync(printer, kCmNotifyActionDeviceRemoveComplete);
    WaitUntil("the release to be counted as pending", [&] { return pending() == 1; });
    EXPECT_NE(FirstDeviceEntryLocked(), nullptr);
  }
  WaitForCallback(event, "the remove-complete callback to return");
  ASSERT_TRUE(ReleasesDone(1));
  EXPECT_EQ(pending(), 0u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, QueryRemoveClosesTheHandleAndRemoveCompleteReleasesOnAWorkItem) {
  StartService();
  Arrive(printer);
  DeviceEvent(printer, kCmNotifyActionDeviceQueryRemove);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
  EXPECT_EQ(TrackedDeviceCount(), 1u);
  EXPECT_EQ(cm().HandleRegistrations(), 1u);
  DeviceEvent(printer, kCmNotifyActionDeviceRemoveComplete);
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  ASSERT_TRUE(ReleasesDone(1));
  EXPECT_EQ(cm().HandleRegistrations(), 0u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, RemovePendingReleasesTheEntryToo) {
  StartService();
  Arrive(printer);
  DeviceEvent(printer, kCmNotifyActionDeviceRemovePending);
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  ASSERT_TRUE(ReleasesDone(1));
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, AFailedQueryRemoveReplacesTheEntryWithoutAPass) {
  StartService();
  Arrive(printer);
  DeviceEvent(printer, kCmNotifyActionDeviceQueryRemove);
  DeviceEvent(printer, kCmNotifyActionDeviceQueryRemoveFailed);
  ASSERT_TRUE(ReleasesDone(1));
  EXPECT_EQ(TrackedDeviceCount(), 1u);
  EXPECT_EQ(OpenInterfaceHandles(), 1u);  // the new entry's handle
  EXPECT_EQ(cm().HandleRegistrations(), 1u);
  EXPECT_EQ(Provisioned(), 1);  // the arrival's only
  // The new entry answers the device's events in its turn: the next query-remove succeeds
  // (it closes its handle), and the removal follows.
  DeviceEvent(printer, kCmNotifyActionDeviceQueryRemove);
  DeviceEvent(printer, kCmNotifyActionDeviceRemoveComplete);
  ASSERT_TRUE(ReleasesDone(2));
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, AFailedQueryRemoveDuringTheStopLeavesNoEntryBehind) {
  // Hold the failed query-remove's callback as it is about to track the device again. The
  // hook is in place before any thread of the service traces (passes run on while the test
  // goes on) and armed only for that callback.
  std::mutex m;
  std::condition_variable cv;
  bool armed = false, held = false, release = false;
  const auto device = diag::MessageGuid(diag::TraceGroup::Device);
  etw().onEvent = [&](const sim::TraceRecord& r) {
    // The arrival's pass fails on this bare machine, so an attempt after it parses the path too,
    // on a pool thread, once the clock has run 15 s: only the callback is to be held.
    if (r.messageGuid != device || r.messageNumber != 10 || sim::ThreadPool::OnPoolThread()) return;
    std::unique_lock lock(m);
    if (!armed) return;
    armed = false;
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  cm().AddInterface(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN200"));
  StartService();
  Arrive(printer);
  ASSERT_EQ(cm().HandleRegistrations(), 2u);
  {
    std::lock_guard lock(m);
    armed = true;
  }
  auto failed = cm().DeviceEventAsync(printer, kCmNotifyActionDeviceQueryRemoveFailed);
  {
    std::unique_lock lock(m);
    WaitUntil("the failed query-remove's callback to be held", [&] {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
      return held;
    });
  }
  ASSERT_TRUE(scm().Control(platform::kServiceControlStop));
  // The stop has destroyed the other entry and now waits for the held release.
  WaitUntil("the stop to destroy the other entry", [&] { return cm().HandleRegistrations() == 0; });
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  WaitForCallback(failed, "the failed query-remove's callback to return");
  EXPECT_EQ(WaitForExit(), 1);
  etw().onEvent = nullptr;
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
  EXPECT_EQ(cm().HandleRegistrations(), 0u);
}

TEST_F(DeviceTrackingTest, ARemovalRacingAHandleEventDestroysTheEntryOnce) {
  StartService();
  for (int i = 0; i < 100; ++i) {
    Arrive(printer);
    auto handleEvent = cm().DeviceEventAsync(printer, kCmNotifyActionDeviceRemoveComplete);
    Remove(printer);
    WaitForCallback(handleEvent, "the remove-complete callback to return");
  }
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, AnInterfaceThatCannotBeTrackedIsStillProvisioned) {
  StartService();
  machine.faults().Inject("CreateFileW", {.error = platform::kErrorAccessDenied, .times = 1});
  Arrive(printer);
  machine.faults().Inject("CM_Register_Notification", {.error = platform::kCrOutOfMemory, .times = 1});
  Arrive(PrinterPath(L"SN200"));
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);  // the second one's handle was closed again
  EXPECT_EQ(Provisioned(), 2);
  StopAndExpectNothingLeft();
}

TEST_F(DeviceTrackingTest, AReleaseThatCannotBeQueuedIsDoneByTheStop) {
  StartService();
  Arrive(printer);
  machine.faults().Inject("QueueUserWorkItem", {.error = 8, .times = 1});
  DeviceEvent(printer, kCmNotifyActionDeviceRemoveComplete);
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(OpenInterfaceHandles(), 1u);  // still held by the unqueued release
  StopAndExpectNothingLeft();
  EXPECT_EQ(pool().CountsOf(releaseWork).queued, 0);
}

TEST_F(DeviceTrackingTest, StopDestroysEntriesAndWaitsForReleasesInFlight) {
  for (int i = 0; i < 8; ++i) cm().AddInterface(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN" + std::to_wstring(i)));
  StartService();
  ASSERT_EQ(TrackedDeviceCount(), 8u);
  // Handle events and interface removals both release on work items.
  std::vector<std::shared_future<void>> events;
  for (int i = 0; i < 4; ++i)
    events.push_back(cm().DeviceEventAsync(PrinterPath(L"SN" + std::to_wstring(i)), kCmNotifyActionDeviceRemoveComplete));
  for (int i = 4; i < 6; ++i)
    events.push_back(cm().RemoveAsync(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN" + std::to_wstring(i))));
  StopAndExpectNothingLeft();
  for (auto& e : events) WaitForCallback(e, "a removal's callback to return");
  // Each release item counts itself down just before it returns.
  WaitUntil("every release work item to return",
            [&] { return pool().CountsOf(releaseWork).finished == pool().CountsOf(releaseWork).queued; });
}

}  // namespace
