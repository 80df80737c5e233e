// The edge between the configuration manager and the system's callbacks: no C++ exception
// unwinds into it, and a callback answers only what Windows takes.
#include <gtest/gtest.h>

#include <new>
#include <vector>
#include <stdexcept>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "platform/cm_subscriptions.h"
#include "platform/config_manager.h"
#include "platform/files.h"
#include "platform/unique_handle.h"
#include "platform/sim/config_manager.h"
#include "tests/support/SimTest.h"
#include "tests/support/UsbInterfaceSubscription.h"

namespace {

using platform::CmNotification;

// Drives callbacks that throw or return chosen results through the platform notification calls on
// the simulated configuration manager, and checks what is counted on the other side. Each callback
// reaches its test's state through the context pointer: one counts its calls and throws, the other
// returns a set result for one action. That state is a local of the test body, so a registration
// has to end before the test returns, which is why the tests unregister last.
struct Thrower {
  int calls = 0;
  bool throwBadAlloc = true;
};

// The call is counted before the throw, so the test can tell a callback that ran and threw from
// one that was not reached.
std::uint32_t Throw(CmNotification, void* context, std::uint32_t, const platform::CmNotifyEventData&, std::uint32_t) {
  auto* t = static_cast<Thrower*>(context);
  ++t->calls;
  if (t->throwBadAlloc) throw std::bad_alloc();
  throw std::runtime_error("callback failed");
}

class CmCallbackEdgeTest : public SimTest {
 protected:
  sim::ConfigManager& cm() { return machine.Get<sim::ConfigManager>(); }
  CmNotification Subscribe(Thrower& t) {
    return SubscribeToUsbInterfaces(&t, &Throw);
  }
};

TEST_F(CmCallbackEdgeTest, AnExceptionStopsAtTheThunkAndTheNotificationIsAnsweredWithSuccess) {
  Thrower t;
  const CmNotification h = Subscribe(t);
  // The counter may already hold exceptions from earlier tests in the same process, so only the
  // growth from here is compared.
  const std::size_t before = platform::CmCallbackExceptions();
  cm().Arrive(kGuidDevinterfaceUsbDevice, L"\\\\?\\USB#VID_7C4E&PID_0300#E1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  // The removal throws std::runtime_error where the arrival threw std::bad_alloc, so two exception
  // types cross the edge under one registration.
  t.throwBadAlloc = false;
  cm().Remove(kGuidDevinterfaceUsbDevice, L"\\\\?\\USB#VID_7C4E&PID_0300#E1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(t.calls, 2);  // the registration still works after the first
  EXPECT_EQ(platform::CmCallbackExceptions(), before + 2);
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
  // No broken contract either: the simulated configuration manager saw ERROR_SUCCESS twice.
}

// Answers `result` to `action` and ERROR_SUCCESS to the rest.
struct Answerer {
  std::uint32_t action;
  std::uint32_t result;
  std::vector<std::uint32_t> seen;
};

std::uint32_t Answer(CmNotification, void* context, std::uint32_t action, const platform::CmNotifyEventData&,
                     std::uint32_t) {
  auto* a = static_cast<Answerer*>(context);
  a->seen.push_back(action);
  return action == a->action ? a->result : 0;
}

struct AnswerCase {
  const char* name;
  std::uint32_t action;
  std::uint32_t result;
  // True when the answer is expected to be recorded as one broken contract.
  bool broken;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's own.
class CallbackResultTest : public CmCallbackEdgeTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CallbackResultTest, OnlySuccessOrAQueryRemoveVetoIsAnAnswer) {
  const auto& c = GetParam();
  const std::wstring path = L"\\\\?\\USB#VID_7C4E&PID_0300#R1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  cm().AddInterface(kGuidDevinterfaceUsbDevice, path);
  const platform::Handle handle = platform::CreateFile(path, platform::kGenericRead, platform::kFileShareRead | platform::kFileShareWrite,
                                      platform::kOpenExisting, platform::kFileAttributeNormal);
  ASSERT_TRUE(platform::IsValidHandle(handle));
  platform::CmNotifyFilter filter;
  filter.cbSize = platform::kCmNotifyFilterSize;
  filter.filterType = platform::kCmNotifyFilterTypeDeviceHandle;
  filter.deviceHandle = handle;
  Answerer answerer{c.action, c.result, {}};
  CmNotification h = nullptr;
  ASSERT_EQ(platform::CM_Register_Notification(filter, &answerer, &Answer, &h), platform::kCrSuccess);
  // The handle is closed before the event is raised, so a row that expects a broken contract also
  // needs the registration to deliver without it.
  platform::CloseHandle(handle);
  cm().DeviceEvent(path, c.action);
  EXPECT_EQ(machine.contracts().Take().size(), c.broken ? 1u : 0u);
  EXPECT_EQ(platform::CM_Unregister_Notification(h), platform::kCrSuccess);
}

// The rows differ in one thing at a time: 1223 passes for query-remove but breaks the contract for
// remove-complete, and query-remove takes 0 and 1223 but not 5. Each name becomes a test name
// suffix, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Answers, CallbackResultTest,
    ::testing::Values(AnswerCase{"SuccessToQueryRemove", platform::kCmNotifyActionDeviceQueryRemove, 0, false},
                      AnswerCase{"VetoOfQueryRemove", platform::kCmNotifyActionDeviceQueryRemove, 1223, false},
                      AnswerCase{"VetoOfRemoveComplete", platform::kCmNotifyActionDeviceRemoveComplete, 1223, true},
                      AnswerCase{"ErrorToQueryRemove", platform::kCmNotifyActionDeviceQueryRemove, 5, true},
                      AnswerCase{"ErrorToRemovePending", platform::kCmNotifyActionDeviceRemovePending, 31, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
