// Opening and releasing the WMI session of a pass, and the instance-creation pattern.
#include <cstdio>
#include <functional>

#include "DriverInstall/USBInstallService/provisioning/ComError.h"
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "platform/sim/com_apartments.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

// Builds on SimTest, not ProvisioningTest, because opening and releasing the session is what is
// tested: each test creates the locator and services itself, so the trace events and the count of
// live objects reflect the test's own steps. ComApartments and the WMI simulation belong to the
// same machine, which lets a release be checked from both sides.
class WmiSessionTest : public SimTest {
 protected:
  void SetUp() override {
    // Brings the thread's COM count to 1. The release tests depend on it: a session marked as
    // having initialized COM must bring the count to 0, and an unmarked one must leave it at 1.
    ASSERT_EQ(platform::CoInitialize(), platform::kSOk);
    StartTrace();
  }
  sim::Wmi& wmi() { return machine.Get<sim::Wmi>(); }
};

// COM security is set once per process, so the second CoInitializeSecurity answers "too late".
// CreateWmiLocator must take that as good enough: both calls trace SUCCESS in event 97, and event
// 96, which carries a real refusal, stays absent.
TEST_F(WmiSessionTest, SecondPassGetsTooLateAndStillCreatesItsLocator) {
  std::unique_ptr<platform::WbemLocator> first, second;
  ASSERT_EQ(CreateWmiLocator(first), platform::kSOk);
  EXPECT_EQ(CreateWmiLocator(second), platform::kSOk);
  EXPECT_NE(second, nullptr);
  ASSERT_EQ(EventsOf(TraceGroup::Provisioning, 97).size(), 2u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 97)[1].arguments[0], "SUCCESS");
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 96));
}

// A refusal other than "too late" ends the step before a locator exists. The code is returned
// unchanged and traced twice over: event 96 carries it as hex digits without a prefix, event 97
// the outcome of the whole step.
TEST_F(WmiSessionTest, RefusedSecurityEndsWithItsCodeAndNoLocator) {
  const std::int32_t refused = platform::kEInvalidArg;
  machine.faults().Inject("CoInitializeSecurity", {.hresult = refused});
  std::unique_ptr<platform::WbemLocator> locator;
  EXPECT_EQ(CreateWmiLocator(locator), refused);
  EXPECT_EQ(locator, nullptr);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 96).at(0).arguments[0], "80070057");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 97).at(0).arguments[0], "FAILURE");
}

TEST_F(WmiSessionTest, LocatorAndContextFailuresAreReported) {
  const std::int32_t denied = static_cast<std::int32_t>(0x80070005);
  // The subject aims the fault at one class, since the locator and the context are both made
  // through CoCreateInstance. With times = 1 the fault is spent by the first call, so the second
  // CreateWmiLocator gets past the locator and reaches the context.
  machine.faults().Inject("CoCreateInstance", {.hresult = denied, .times = 1, .subject = L"WbemAdministrativeLocator"});
  std::unique_ptr<platform::WbemLocator> locator;
  EXPECT_EQ(CreateWmiLocator(locator), denied);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 95));

  // The context object is never used, but its failure is the step's result; the locator
  // stays for the session to release.
  machine.faults().Inject("CoCreateInstance", {.hresult = denied, .times = 1, .subject = L"WbemContext"});
  EXPECT_EQ(CreateWmiLocator(locator), denied);
  EXPECT_NE(locator, nullptr);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 94));
  // Both calls have traced an event 97, so back() is needed to read the second one's outcome.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 97).back().arguments[0], "FAILURE");
}

// The settings are compared as literal numbers, so a change to what ConnectWmiNamespace passes
// shows up here. One connection sets exactly one blanket, which is why index 0 is the one to look
// at.
TEST_F(WmiSessionTest, ConnectionSetsTheBlanketTheLogicNeeds) {
  std::unique_ptr<platform::WbemLocator> locator;
  ASSERT_EQ(CreateWmiLocator(locator), platform::kSOk);
  std::unique_ptr<platform::WbemServices> services;
  ASSERT_EQ(ConnectWmiNamespace(kCimV2Namespace, *locator, services), platform::kSOk);
  ASSERT_EQ(wmi().Blankets().size(), 1u);
  const auto b = wmi().Blankets()[0];
  EXPECT_EQ(b.authnService, 10u);
  EXPECT_EQ(b.authzService, 0u);
  EXPECT_EQ(b.authnLevel, 3u);
  EXPECT_EQ(b.impLevel, 3u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 93).at(0).arguments[0], "SUCCESS");
}

// The connection fails after the locator was made, so ReleaseWmiSession gets a request that is
// only partly filled. It must still free the locator and undo the COM initialization: the
// apartment count goes from SetUp's 1 to 0, and event 118 marks it.
TEST_F(WmiSessionTest, UnconnectableNamespaceThenReleaseOfAPartialSession) {
  ProvisioningRequest request;
  // Set by hand because SetUp made the CoInitialize call; the flag is what tells ReleaseWmiSession
  // to balance it.
  request.ComInitialized = 1;
  ASSERT_EQ(CreateWmiLocator(request.locator), platform::kSOk);
  machine.faults().Inject("ConnectServer", {.hresult = platform::kWbemEInvalidNamespace});
  EXPECT_EQ(ConnectWmiNamespace(kCimV2Namespace, *request.locator, request.printingServices),
            platform::kWbemEInvalidNamespace);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 93).at(0).arguments[0], "FAILURE");
  ReleaseWmiSession(request);
  EXPECT_EQ(request.locator, nullptr);
  EXPECT_EQ(wmi().LiveObjects(), 0);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 118));
  EXPECT_EQ(machine.Get<sim::ComApartments>().Current().count, 0);
}

// Here the connection itself succeeds and only the blanket is refused. ConnectWmiNamespace returns
// the failure but leaves the services in the request, so a caller must release the session after
// an error too; the live count of 0 shows that this frees both objects.
TEST_F(WmiSessionTest, RefusedBlanketKeepsTheServicesForRelease) {
  ProvisioningRequest request;
  ASSERT_EQ(CreateWmiLocator(request.locator), platform::kSOk);
  machine.faults().Inject("CoSetProxyBlanket", {.hresult = platform::kEFail});
  EXPECT_EQ(ConnectWmiNamespace(kCimV2Namespace, *request.locator, request.printingServices), platform::kEFail);
  EXPECT_NE(request.printingServices, nullptr);
  ReleaseWmiSession(request);
  EXPECT_EQ(wmi().LiveObjects(), 0);
}

// ComInitialized keeps its default, so the release frees the WMI objects without touching the
// apartment: no event 118, and the count stays at SetUp's 1. The test then makes the balancing
// CoUninitialize call itself.
TEST_F(WmiSessionTest, ReleaseWithoutComInitializedLeavesComAlone) {
  ProvisioningRequest request;
  ASSERT_EQ(CreateWmiLocator(request.locator), platform::kSOk);
  ReleaseWmiSession(request);
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 118));
  EXPECT_EQ(machine.Get<sim::ComApartments>().Current().count, 1);
  platform::CoUninitialize();
}

// The instance-creation pattern through CreatePrinterPort: PutInstance without "return
// immediately" is synchronous, so a refused creation is its own result; the status traced is
// the refusal.
class CreationPatternTest : public ProvisioningTest {
 protected:
  // The base SetUp runs first because it provides the session that printing() answers from; the
  // trace starts after it and so covers the test's own steps.
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
  }
};

// One creation that must be refused. The refusal is the code the step returns, and traced is the
// same code as event 33 writes it, for example "80041019" for a name already taken.
struct RefusedPort {
  const char* what;
  std::wstring name;
  std::wstring hostAddress;
  std::int32_t refusal;
  const char* traced;
};

// Each row has a single reason to fail: a name that is already a port, or a length one past what
// PortAtTheMonitorsLimitsIsCreated shows to be accepted (48 for the host address, 63 for the
// name).
TEST_F(CreationPatternTest, RefusedPortCreationFailsTheStepWithTheRefusal) {
  spooler().AddPort({L"USB VLX22 Port", L"OTHER"});
  const RefusedPort cases[] = {
      {"name taken", L"USB VLX22 Port", L"SERIAL1", platform::kWbemEAlreadyExists, "80041019"},
      {"host address of 49 characters", L"P1", std::wstring(49, L'A'), platform::kWbemEInvalidParameter, "80041008"},
      {"port name of 64 characters", std::wstring(64, L'P'), L"SERIAL1", platform::kWbemEInvalidParameter, "80041008"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, at(0) would read the first case's events in every later round.
    etw().ClearEvents();
    EXPECT_EQ(CreatePrinterPort(printing(), c.name, c.hostAddress), c.refusal);
    EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 33).at(0).arguments[0], c.traced);
    EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 34).at(0).arguments[0], "FAILURE");
  }
  EXPECT_EQ(spooler().Port(L"USB VLX22 Port")->hostAddress, L"OTHER");  // create-only: untouched
  EXPECT_FALSE(spooler().Port(L"P1"));
  EXPECT_FALSE(spooler().Port(std::wstring(64, L'P')));
}

// The accepting side of the boundary: 63 and 48 characters pass here, 64 and 49 are refused above.
// The host address must also arrive at its full length, not cut short.
TEST_F(CreationPatternTest, PortAtTheMonitorsLimitsIsCreated) {
  const std::wstring name(63, L'P'), host(48, L'A');
  EXPECT_EQ(CreatePrinterPort(printing(), name, host), platform::kSOk);
  ASSERT_TRUE(spooler().Port(name));
  EXPECT_EQ(spooler().Port(name)->hostAddress, host);
}

// When PutInstance does hand back a call result, CreatePrinterPort asks it for the status. If that
// question fails, its error becomes the result of the step, even though PutInstance itself was not
// refused.
TEST_F(CreationPatternTest, FailingStatusQueryEndsWithItsResult) {
  wmi().callResultsForSynchronousPuts = true;  // a machine that hands one back anyway
  machine.faults().Inject("GetCallStatus", {.hresult = platform::kWbemEFailed});
  EXPECT_EQ(CreatePrinterPort(printing(), L"USB VLX22 Port", L"SERIAL1"), platform::kWbemEFailed);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 34).at(0).arguments[0], "FAILURE");
}

// The cases follow the order of the calls in a creation: get the class, spawn an instance, fill
// its properties, put it. Each fault lets the earlier calls succeed, and in each case the step
// must return that fault's code and leave no port behind.
TEST_F(CreationPatternTest, FirstFailingCallEndsTheStep) {
  struct Case {
    const char* call;
    std::wstring subject;
  };
  // The subject on the Put case picks out one property, so the fault does not depend on the order
  // in which properties are written.
  for (const auto& c : {Case{"GetObject", L""}, Case{"SpawnInstance", L""}, Case{"IWbemClassObject::Put", L"HostAddress"},
                        Case{"PutInstance", L""}}) {
    SCOPED_TRACE(c.call);
    // Leaves one fault active per round; otherwise the GetObject fault would still end the later
    // cases first.
    machine.faults().Clear();
    machine.faults().Inject(c.call, {.hresult = platform::kWbemEFailed, .subject = c.subject});
    EXPECT_EQ(CreatePrinterPort(printing(), L"P", L"S"), platform::kWbemEFailed);
    EXPECT_FALSE(spooler().Port(L"P"));
  }
  // Only the refused PutInstance has a creation status to trace.
  ASSERT_EQ(EventsOf(TraceGroup::Provisioning, 33).size(), 1u);
  // The events are not cleared between rounds, so this single entry covers all four cases, and its
  // code is the PutInstance refusal.
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 33)[0].arguments[0], "80041001");
  // Any more than three would mean that a failed attempt had kept its class object or instance
  // alive.
  EXPECT_EQ(wmi().LiveObjects(), 3);  // the session's locator and two services only
}

// A warning code from Put is a success, and the helpers answer S_OK for it.
TEST_F(CreationPatternTest, PutHelpersAnswerSOkForEverySuccess) {
  // An instance to write properties to; it is never passed to PutInstance, so no port comes of it.
  std::unique_ptr<platform::WbemClassObject> portClass, instance;
  ASSERT_EQ(printing().GetObject(L"Win32_TCPIPPrinterPort", 0, portClass), platform::kSOk);
  ASSERT_EQ(portClass->SpawnInstance(0, instance), platform::kSOk);
  // Without the mapping to S_OK, a caller that compares a helper's result with kSOk would take
  // this success for a failure. Error codes, checked further down, pass through unchanged.
  machine.faults().Inject("IWbemClassObject::Put", {.hresult = platform::kWbemSFalse});
  EXPECT_EQ(PutStringProperty(*instance, L"Name", L"P"), platform::kSOk);
  EXPECT_EQ(PutInt32Property(*instance, L"PortNumber", 9100), platform::kSOk);
  machine.faults().Clear();
  machine.faults().Inject("IWbemClassObject::Put", {.hresult = platform::kWbemEFailed});
  EXPECT_EQ(PutStringProperty(*instance, L"Name", L"P"), platform::kWbemEFailed);
  EXPECT_EQ(PutInt32Property(*instance, L"PortNumber", 9100), platform::kWbemEFailed);
}

// A query whose text cannot be allocated is an error, not an answer: read as "no row", a
// taken port name would look free and a provisioned printer new.
TEST_F(CreationPatternTest, QueryTextThatCannotBeAllocatedRaises) {
  spooler().AddPort({L"USB VLX22 Port", L"SERIAL1"});
  machine.faults().Inject("ExecQuery", {.hresult = platform::kEOutOfMemory});
  std::wstring name = L"USB VLX22 Port";
  // Passes only if the step throws a ComError with the out-of-memory code: a normal return is
  // reported as a failure, and so is a different code.
  const auto expectOutOfMemory = [](const std::function<void()>& step) {
    try {
      step();
      ADD_FAILURE() << "no exception";
    } catch (const ComError& e) {
      EXPECT_EQ(e.hresult(), platform::kEOutOfMemory);
    }
  };
  expectOutOfMemory([&] { ChoosePortName(printing(), name); });
  expectOutOfMemory([&] { FindProvisionedPort(printing(), L"SERIAL1"); });
  // ChoosePortName takes the name by reference, so an exception must not leave it half changed.
  EXPECT_EQ(name, L"USB VLX22 Port");
  // Any other query failure still reads as "no row".
  machine.faults().Clear();
  // The port added above does have this name, yet the name comes back unchanged with S_OK: without
  // a row to say it is taken, it counts as free. This is the outcome that the exception for out of
  // memory prevents.
  machine.faults().Inject("ExecQuery", {.hresult = platform::kWbemEFailed});
  EXPECT_EQ(ChoosePortName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, L"USB VLX22 Port");
}

// The caller gives only a name and a host address. Port number 9100 and protocol 1 are not
// arguments, so this pins what a port gets without being asked.
TEST_F(CreationPatternTest, CreatedPortShowsInSpoolerRegistryAndEnumeration) {
  ASSERT_EQ(CreatePrinterPort(printing(), L"USB VLX22 Port", L"SERIAL1"), platform::kSOk);
  auto port = spooler().Port(L"USB VLX22 Port");
  ASSERT_TRUE(port);
  EXPECT_EQ(port->hostAddress, L"SERIAL1");
  EXPECT_EQ(port->portNumber, 9100u);
  EXPECT_EQ(port->protocol, 1u);
  EXPECT_TRUE(reg().KeyExists(PortKey(L"USB VLX22 Port")));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 33).at(0).arguments[0], "0");
}

// A synchronous creation that succeeds and hands back no call result has succeeded: its
// status is the call's own result.
TEST_F(CreationPatternTest, SuccessWithoutACallResultIsASuccess) {
  EXPECT_EQ(CreatePrinterPort(printing(), L"USB VLX22 Port", L"SERIAL1"), platform::kSOk);
  EXPECT_TRUE(spooler().Port(L"USB VLX22 Port"));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 33).at(0).arguments[0], "0");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 34).at(0).arguments[0], "SUCCESS");
  // With no call result there is no object to ask, so the "0" in event 33 can only come from
  // PutInstance's own return value.
  EXPECT_EQ(machine.faults().CallCount("GetCallStatus"), 0);
}

// PutInstance itself: without WBEM_FLAG_RETURN_IMMEDIATELY the refusal is the call's result
// (and a call result, on a machine that hands one back, holds it too); with it the call
// succeeds and only the call result tells.
TEST_F(CreationPatternTest, PutInstanceIsSynchronousUnlessAskedToReturnImmediately) {
  // Makes both puts below collide with an existing name, so the flags are the only difference
  // between them.
  spooler().AddPort({L"Taken", L"OTHER"});
  // Needed for the synchronous round, which would otherwise have no call result to compare.
  wmi().callResultsForSynchronousPuts = true;
  for (const std::int32_t flags : {platform::kWbemFlagCreateOnly,
                                   platform::kWbemFlagCreateOnly | platform::kWbemFlagReturnImmediately}) {
    SCOPED_TRACE(flags);
    std::unique_ptr<platform::WbemClassObject> cls, instance;
    ASSERT_EQ(printing().GetObject(L"Win32_TCPIPPrinterPort", 0, cls), platform::kSOk);
    ASSERT_EQ(cls->SpawnInstance(0, instance), platform::kSOk);
    ASSERT_EQ(PutStringProperty(*instance, L"Name", L"Taken"), platform::kSOk);
    std::unique_ptr<platform::WbemCallResult> result;
    const bool immediate = (flags & platform::kWbemFlagReturnImmediately) != 0;
    EXPECT_EQ(printing().PutInstance(*instance, flags, &result), immediate ? platform::kSOk : platform::kWbemEAlreadyExists);
    ASSERT_TRUE(result);
    std::int32_t status = 0;
    // Two separate answers: the return value says that the status could be read, while status
    // holds the outcome of the creation. Checking the first alone would take the refused put for a
    // success.
    EXPECT_EQ(result->GetCallStatus(1000, status), platform::kSOk);
    EXPECT_EQ(status, platform::kWbemEAlreadyExists);
  }
}

// Eight digits with leading zeros, the form event 38 is compared with; the buffer's ninth
// character is the terminator. The cast makes a negative code print as its bit pattern, for
// example 80041019 for a name already taken.
std::string Hex(std::int32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

struct RefusedQueue {
  const char* what;
  std::wstring name, driver, port;
  std::int32_t refusal;
};

// The driver, port and queue added first leave each case one reason to fail. A missing driver or
// port gives the general failure code, while a forbidden character in the name is an invalid
// parameter.
TEST_F(CreationPatternTest, RefusedQueueCreationFailsTheStepWithTheRefusal) {
  spooler().AddDriver({kCardPrinterName, L"C:\\d\\x.inf"});
  spooler().AddPort({L"P1", L"SERIAL1"});
  spooler().AddQueue({L"Taken", L"P1", kCardPrinterName});
  const RefusedQueue cases[] = {
      {"name taken", L"Taken", kCardPrinterName, L"P1", platform::kWbemEAlreadyExists},
      {"driver missing", L"Q", L"No Such Driver", L"P1", platform::kWbemEFailed},
      {"port missing", L"Q", kCardPrinterName, L"No Such Port", platform::kWbemEFailed},
      {"comma in the name", L"Q,1", kCardPrinterName, L"P1", platform::kWbemEInvalidParameter},
      {"backslash in the name", L"Q\\1", kCardPrinterName, L"P1", platform::kWbemEInvalidParameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    etw().ClearEvents();
    // The arguments go driver, name, port, whereas RefusedQueue lists name, driver, port. All
    // three are strings, so a swap would compile.
    EXPECT_EQ(CreateQueueInstance(printing(), c.driver, c.name, c.port), c.refusal);
    ASSERT_TRUE(HasEvent(TraceGroup::Provisioning, 38));
    EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 38)[0].arguments[0], Hex(c.refusal));
    EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 39).at(0).arguments[0], "FAILURE");
  }
  EXPECT_EQ(spooler().Queue(L"Taken")->portName, L"P1");
  EXPECT_FALSE(spooler().Queue(L"Q"));
}

}  // namespace
