// A subscription Windows would not unregister: what it may still call stays allocated and
// inert, and a class subscription left behind by the stop starts no pass.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/devices/DeviceList.h"
#include "DriverInstall/USBInstallService/devices/DeviceTracking.h"
#include "tests/support/ServiceHostTest.h"

namespace {

using platform::kCmNotifyActionDeviceQueryRemove;
using platform::kCmNotifyActionDeviceRemoveComplete;

struct RetireCase {
  const char* name;
  bool byStop;  // the entry ends with the stop rather than with an interface removal
};

class FailedUnregistrationTest : public ServiceHostTest, public ::testing::WithParamInterface<RetireCase> {
 protected:
  void SetUp() override { StartTracing(); }
  const std::wstring printer = PrinterPath(L"SN500");
  int Provisioned() { return static_cast<int>(EventsOf(diag::TraceGroup::Device, 13).size()); }
};

TEST_P(FailedUnregistrationTest, TheEntryIsKeptInertWithItsHandleClosedOnce) {
  cm().AddInterface(kGuidDevinterfaceUsbDevice, printer);
  StartService();
  ASSERT_EQ(cm().HandleRegistrations(), 1u);
  const std::size_t retiredBefore = RetiredDeviceCount();
  const int closesBefore = machine.faults().CallCount("CloseHandle");
  if (GetParam().byStop) {
    // The stop unregisters the class subscription first, then the entry's.
    machine.faults().Inject("CM_Unregister_Notification", {.error = platform::kCrFailure, .skip = 1, .times = 1});
    EXPECT_EQ(StopService(), 1);
  } else {
    machine.faults().Inject("CM_Unregister_Notification", {.error = platform::kCrFailure, .times = 1});
    cm().Remove(kGuidDevinterfaceUsbDevice, printer);
    WaitUntil("the removed entry to be retired", [&] { return RetiredDeviceCount() == retiredBefore + 1; });
  }
  EXPECT_EQ(RetiredDeviceCount(), retiredBefore + 1);
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
  ASSERT_EQ(EventsOf(diag::TraceGroup::Device, 50).size(), 1u);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 50)[0].text.find("0x13") != std::string::npos, true);
  const int closesAfterRetire = machine.faults().CallCount("CloseHandle");
  if (GetParam().byStop) {
    EXPECT_EQ(closesAfterRetire - closesBefore, 1 + machine.faults().CallCount("CreateEventW"));
  }
  // The process ended with the stop; a process that ended with a work item of its own still
  // returning (the stop's) took the registration Windows kept with it.
  if (GetParam().byStop && cm().HandleRegistrations() == 0) return;
  // Windows still holds the registration and calls it: a query-remove would close a handle
  // the entry no longer owns, a remove-complete would release it a second time.
  ASSERT_EQ(cm().HandleRegistrations(), 1u);
  // The entry's handle once; the stop also closes each event it or the start made.
  EXPECT_EQ(closesAfterRetire - closesBefore, GetParam().byStop ? 1 + machine.faults().CallCount("CreateEventW") : 1);
  cm().DeviceEvent(printer, kCmNotifyActionDeviceQueryRemove);
  cm().DeviceEvent(printer, kCmNotifyActionDeviceRemoveComplete);
  EXPECT_EQ(machine.faults().CallCount("CloseHandle"), closesAfterRetire);
  EXPECT_EQ(pool().CountsOf(reinterpret_cast<const void*>(&ReleaseDeviceEntryWork)).queued,
            GetParam().byStop ? 0 : 1);
  EXPECT_EQ(RetiredDeviceCount(), retiredBefore + 1);
  if (!GetParam().byStop) {
    EXPECT_EQ(StopService(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, FailedUnregistrationTest,
                         ::testing::Values(RetireCase{"ByInterfaceRemoval", false}, RetireCase{"ByStop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

class FailedClassUnregistrationTest : public ServiceHostTest {
 protected:
  void SetUp() override { StartTracing(); }
};

TEST_F(FailedClassUnregistrationTest, LaterArrivalsStartNoPass) {
  StartService();
  machine.faults().Inject("CM_Unregister_Notification", {.error = platform::kCrFailure, .times = 1});
  EXPECT_EQ(StopService(), 1);
  // Windows kept it while the process lives; a pool item of the stop still returning when the
  // entry returns ends with the process, and the registration with it.
  if (scm().ProcessEnds().back().how == "exited") {
    ASSERT_EQ(cm().InterfaceRegistrations(), 1u);
  }
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 51).size(), 1u);
  cm().Arrive(kGuidDevinterfaceUsbDevice, PrinterPath(L"SN501"));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 13).size(), 0u);
  EXPECT_EQ(TrackedDeviceCount(), 0u);
  EXPECT_EQ(OpenInterfaceHandles(), 0u);
}

}  // namespace
