// Whole provisioning passes on the simulated machine: the pass itself, and the per-device
// worker the arrival callback runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "DriverInstall/USBInstallService/devices/ProvisionDevice.h"
#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/provisioning/InstallConstants.h"
#include "DriverInstall/USBInstallService/provisioning/ProvisioningPass.h"
#include "platform/com.h"
#include "platform/text.h"
#include "platform/sim/com_apartments.h"
#include "platform/sim/event_log.h"
#include "platform/sim/processes.h"
#include "platform/sim/registry.h"
#include "platform/sim/spooler.h"
#include "platform/sim/usblan_driver.h"
#include "platform/sim/wmi.h"
#include "tests/support/SimTest.h"

namespace {

std::wstring PortKey(const std::wstring& port) { return std::wstring(kTcpIpPortsKeyPath) + port; }
std::wstring PathOf(const std::wstring& serial) {
  return L"\\\\?\\USB#VID_7C4E&PID_0300#" + serial + L"#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

class ProvisioningPassTest : public SimTest {
 protected:
  ProvisioningPassTest() {
    spooler().AddDriver({kCardPrinterName, L""});
    StartTrace();
  }
  sim::Spooler& spooler() { return machine.Get<sim::Spooler>(); }
  sim::Registry& registry() { return machine.Get<sim::Registry>(); }
  sim::UsbLanDriver& usbLan() { return machine.Get<sim::UsbLanDriver>(); }

  void AddAdapter(std::uint32_t number, const std::wstring& serial, std::array<std::uint8_t, 4> address) {
    sim::UsbLanAdapter adapter;
    adapter.number = number;
    adapter.serial = serial;
    adapter.deviceAddress = address;
    adapter.hostAddress = {address[0], address[1], address[2], 1};
    usbLan().AddAdapter(adapter);
  }

  // A pass as the worker runs it: COM initialised on this thread for the pass.
  bool Pass(const std::wstring& serial, const std::wstring& address) {
    ProvisioningRequest request;
    const std::int32_t hr = platform::CoInitialize();
    request.ComInitialized = platform::Succeeded(hr);
    request.ComUsable = platform::Succeeded(hr) || hr == platform::kRpcEChangedMode;
    return ProvisionPrinter(request, L"", serial, address);
  }

  // The identifiers (as Event Viewer shows them) of the Application log's entries so far.
  std::vector<std::uint32_t> LogIds() {
    std::vector<std::uint32_t> ids;
    for (const auto& e : machine.Get<sim::EventLog>().Entries()) ids.push_back(e.eventId & 0xFFFF);
    return ids;
  }

  void ExpectPrinter(const std::wstring& port, const std::wstring& queue, const std::wstring& serial,
                     const std::wstring& address) {
    auto p = spooler().Port(port);
    ASSERT_TRUE(p) << platform::ToUtf8(port);
    EXPECT_EQ(p->hostAddress, serial);
    EXPECT_EQ(p->portNumber, 9100u);
    auto q = spooler().Queue(queue);
    ASSERT_TRUE(q) << platform::ToUtf8(queue);
    EXPECT_EQ(q->portName, port);
    EXPECT_EQ(q->driverName, kCardPrinterName);
    // The port monitor's own values first, then the three the pass writes, in its order.
    auto names = registry().ValueNames(PortKey(port));
    ASSERT_GE(names.size(), 3u);
    names.erase(names.begin(), names.end() - 3);
    EXPECT_EQ(names, (std::vector<std::wstring>{kPrinterInstanceNameValue, kBelcarraIpAddressValue, kGSoapPortNumberValue}));
    EXPECT_EQ(registry().String(PortKey(port), kPrinterInstanceNameValue), serial);
    EXPECT_EQ(registry().String(PortKey(port), kBelcarraIpAddressValue), address);
    EXPECT_EQ(registry().String(PortKey(port), kGSoapPortNumberValue), L"9100");
  }
};

TEST_F(ProvisioningPassTest, NewPrinterGetsPortRegistryValuesQueueAndPostInstall) {
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 131));
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 133));
  ASSERT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138).size(), 1u);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138)[0].arguments[0], "SUCCESS");
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty()) << "COM left initialised";
  EXPECT_EQ(machine.Get<sim::Wmi>().LiveObjects(), 0);
  const auto runs = machine.Get<sim::Processes>().Runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(runs[0].commandLine.find(L"printui.dll,PrintUIEntry"), std::wstring::npos) << platform::ToUtf8(runs[0].commandLine);
}

// Nothing a pass does may depend on whether a trace session listens.
TEST_F(ProvisioningPassTest, PassIsTheSameWithoutATraceSession) {
  etw().StopSession(diag::g_traceControl.logger.load());
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
  const auto runs = machine.Get<sim::Processes>().Runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_NE(runs[0].commandLine.find(L"printui.dll,PrintUIEntry"), std::wstring::npos);
  EXPECT_TRUE(etw().Events().empty());
}

TEST_F(ProvisioningPassTest, SecondPrinterGetsTheCopyOneNames) {
  ASSERT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ASSERT_TRUE(Pass(L"SN200", L"192.168.8.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
  ExpectPrinter(L"USB VLX22 Port (Copy 1)", L"Arden Card Printer (Copy 1)", L"SN200", L"192.168.8.2");
}

TEST_F(ProvisioningPassTest, PrinterProvisionedBeforeIsLeftAlone) {
  ASSERT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  etw().ClearEvents();
  const auto queriesBefore = machine.Get<sim::Wmi>().Queries().size();
  EXPECT_TRUE(Pass(L"SN100", L"10.0.0.9"));
  EXPECT_EQ(registry().String(PortKey(kUsbPortBaseName), kBelcarraIpAddressValue), L"192.168.7.2");
  EXPECT_FALSE(spooler().Port(L"USB VLX22 Port (Copy 1)"));
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 125));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 138));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 128));
  EXPECT_GT(machine.Get<sim::Wmi>().Queries().size(), queriesBefore);
}

// A re-plug while the spooler cannot list its queues fails the pass rather than giving the
// printer a second port and queue; the next arrival, with the spooler back, finds it set up.
TEST_F(ProvisioningPassTest, ProvisionedPrinterWhoseLookupFailsGetsNoSecondPort) {
  ASSERT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  etw().ClearEvents();
  machine.faults().Inject("EnumPrintersW", {.error = 1722, .times = 1});
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_EQ(spooler().ports.size(), 1u);
  EXPECT_EQ(spooler().queues.size(), 1u);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 136).at(0).arguments[0], "SN100");
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138).at(0).arguments[0], "FAILURE");
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 128));
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty()) << "COM left initialised";
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 125));
}

// The pass that finds its printer provisioned ends early, and still gives back its WMI
// session and the thread's COM use.
TEST_F(ProvisioningPassTest, PrinterProvisionedBeforeReleasesSessionAndCom) {
  ASSERT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  etw().ClearEvents();
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ASSERT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 125));
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 118));
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty()) << "COM left initialised";
  EXPECT_EQ(machine.Get<sim::Wmi>().LiveObjects(), 0);
}

// Without "root\default" the port keeps no registry values; the queue is still made, so the
// printer can print, but the pass ends failed, and the next one completes that port.
TEST_F(ProvisioningPassTest, RegistryConnectionFailureFailsThePassAndTheNextCompletesThePort) {
  machine.faults().Inject("ConnectServer", {.hresult = platform::kWbemEInvalidNamespace, .subject = L"root\\default"});
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  machine.faults().Clear();
  ASSERT_TRUE(spooler().Port(kUsbPortBaseName));
  EXPECT_TRUE(spooler().Queue(kCardPrinterName));
  EXPECT_FALSE(registry().String(PortKey(kUsbPortBaseName), kPrinterInstanceNameValue));
  EXPECT_FALSE(registry().String(PortKey(kUsbPortBaseName), kBelcarraIpAddressValue));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 131));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 185).at(0).arguments[0], "SN100");
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138).at(0).arguments[0], "FAILURE");
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());

  etw().ClearEvents();
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_EQ(spooler().ports.size(), 1u);
  EXPECT_EQ(spooler().queues.size(), 1u);
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 186).at(0).arguments,
            (std::vector<std::string>{"USB VLX22 Port", "SN100"}));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 32)) << "no port made";
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 132)) << "no queue installed";
}

// A port whose "PrinterInstanceName" names another printer is that printer's, even when its
// host address is this printer's serial number: it is never taken over.
TEST_F(ProvisioningPassTest, AnotherPrintersPortIsNeverTakenOver) {
  spooler().AddPort({L"Foreign", L"SN100"});
  registry().CreateKey(PortKey(L"Foreign"));
  registry().SetString(PortKey(L"Foreign"), kPrinterInstanceNameValue, L"SN999");
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
  EXPECT_EQ(registry().String(PortKey(L"Foreign"), kPrinterInstanceNameValue), L"SN999");
  EXPECT_EQ(spooler().Queue(kCardPrinterName)->portName, kUsbPortBaseName);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 181).at(0).arguments,
            (std::vector<std::string>{"Foreign", "SN999", "SN100"}));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 186));
}

// The port is made but its creation status cannot be read (on a machine whose WMI hands back
// a call result): the pass fails, and the next one completes that port rather than making a
// second.
TEST_F(ProvisioningPassTest, APortWhoseCreationStatusWasLostIsCompletedNotMadeAgain) {
  machine.Get<sim::Wmi>().callResultsForSynchronousPuts = true;
  machine.faults().Inject("GetCallStatus", {.hresult = platform::kWbemEFailed, .times = 1});
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  ASSERT_EQ(spooler().ports.size(), 1u);
  EXPECT_TRUE(spooler().queues.empty());
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_EQ(spooler().ports.size(), 1u);
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
}

// A bound printer whose port lost a value gets that value back, and nothing else: no port,
// no queue, no post-install tasks (they would use up the one-shot requests meant for the next
// new printer) and no "binding completed" entry for a printer set up long ago. A value still
// there keeps what it holds, although the re-plug reports another address.
struct LostValue {
  const char* what;
  const wchar_t* lost;
  const wchar_t* addressAfter;
};

class LostValueTest : public ProvisioningPassTest, public testing::WithParamInterface<LostValue> {};

TEST_P(LostValueTest, ABoundPrinterMissingAValueGetsOnlyThatValueWritten) {
  const LostValue& c = GetParam();
  ASSERT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  registry().DeleteValue(PortKey(kUsbPortBaseName), c.lost);
  const auto logBefore = LogIds();
  const auto runsBefore = machine.Get<sim::Processes>().Runs().size();
  etw().ClearEvents();
  EXPECT_TRUE(Pass(L"SN100", L"10.0.0.9"));
  EXPECT_EQ(registry().String(PortKey(kUsbPortBaseName), kPrinterInstanceNameValue), L"SN100");
  EXPECT_EQ(registry().String(PortKey(kUsbPortBaseName), kBelcarraIpAddressValue), c.addressAfter);
  EXPECT_EQ(registry().String(PortKey(kUsbPortBaseName), kGSoapPortNumberValue), L"9100");
  EXPECT_EQ(spooler().ports.size(), 1u);
  EXPECT_EQ(spooler().queues.size(), 1u);
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 125));
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 192));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 90).size(), 1u) << "one value written";
  for (int absent : {128, 132, 133, 186})
    EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, absent)) << absent;
  EXPECT_EQ(machine.Get<sim::Processes>().Runs().size(), runsBefore) << "no tool, no sample card";
  EXPECT_EQ(LogIds(), logBefore) << "no entry";
}

INSTANTIATE_TEST_SUITE_P(Values, LostValueTest,
                         testing::Values(LostValue{"PortNumber", kGSoapPortNumberValue, L"192.168.7.2"},
                                         LostValue{"Address", kBelcarraIpAddressValue, L"10.0.0.9"}),
                         [](const testing::TestParamInfo<LostValue>& info) { return std::string(info.param.what); });

// A value that cannot be written back fails the pass, so that a later attempt writes it.
TEST_F(ProvisioningPassTest, ABoundPrinterWhoseLostValueCannotBeWrittenFailsThePass) {
  ASSERT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  registry().DeleteValue(PortKey(kUsbPortBaseName), kGSoapPortNumberValue);
  machine.faults().Inject("ExecMethod", {.hresult = platform::kWbemEFailed, .times = 1, .subject = L"SetStringValue"});
  etw().ClearEvents();
  ProvisioningRequest request;
  request.ComInitialized = platform::Succeeded(platform::CoInitialize());
  request.ComUsable = 1;
  EXPECT_FALSE(ProvisionPrinter(request, L"", L"SN100", L"192.168.7.2"));
  EXPECT_EQ(request.failure.step, L"port registry values");
  EXPECT_EQ(request.failure.error, static_cast<std::uint32_t>(platform::kWbemEFailed));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 133));
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
}

// A port an earlier attempt left without its queue, or with its queue but without its values,
// is completed by the next one: the printer is told about once, as a completed binding, never
// as newly provisioned.
struct HalfMade {
  const char* what;
  void (*firstAttemptFails)(sim::Machine&);
  bool queueMadeFirst;
};

class HalfMadeTest : public ProvisioningPassTest, public testing::WithParamInterface<HalfMade> {};

TEST_P(HalfMadeTest, APortLeftHalfMadeIsReportedOnceAsCompleted) {
  const HalfMade& c = GetParam();
  c.firstAttemptFails(machine);
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  machine.faults().Clear();
  EXPECT_EQ(spooler().queues.size(), c.queueMadeFirst ? 1u : 0u);
  EXPECT_TRUE(LogIds().empty());
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
  EXPECT_EQ(spooler().ports.size(), 1u);
  EXPECT_EQ(LogIds(), std::vector<std::uint32_t>{1002});
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, HalfMadeTest,
    testing::Values(HalfMade{"PortWithoutItsQueue",
                             [](sim::Machine& m) {
                               m.Get<sim::Wmi>().callResultsForSynchronousPuts = true;
                               m.faults().Inject("GetCallStatus", {.hresult = platform::kWbemEFailed, .times = 1});
                             },
                             false},
                    HalfMade{"QueueWithoutThePortsValues",
                             [](sim::Machine& m) {
                               m.faults().Inject("ConnectServer", {.hresult = platform::kWbemEInvalidNamespace,
                                                                   .subject = L"root\\default"});
                             },
                             true}),
    [](const testing::TestParamInfo<HalfMade>& info) { return std::string(info.param.what); });

// A port query whose second row cannot be fetched is no answer: the first row alone (another
// printer's port) would make this printer look new, and its half-made port, the second row,
// would get a second port beside it.
TEST_F(ProvisioningPassTest, APortQueryWhoseLaterRowFailsMakesNothing) {
  spooler().AddPort({L"A Foreign", L"SN100"});
  registry().CreateKey(PortKey(L"A Foreign"));
  registry().SetString(PortKey(L"A Foreign"), kPrinterInstanceNameValue, L"SN999");
  spooler().AddPort({L"B Half Made", L"SN100"});
  registry().CreateKey(PortKey(L"B Half Made"));
  machine.faults().Inject("IEnumWbemClassObject::Next", {.hresult = platform::kWbemEFailed, .skip = 1, .times = 1,
                                                         .subject = L"HostAddress Like"});
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 29).at(0).arguments[0], "Unknown");
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 136));
  EXPECT_EQ(spooler().ports.size(), 2u) << "no port made";
  EXPECT_TRUE(spooler().queues.empty());
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_EQ(spooler().ports.size(), 2u);
  ExpectPrinter(L"B Half Made", kCardPrinterName, L"SN100", L"192.168.7.2");
}

// A COM error a provisioning operation raises ends the pass at the worker, which names the
// step and the HRESULT for the event log's entry.
TEST_F(ProvisioningPassTest, ACOMErrorIsTheFailedStepWithItsHresult) {
  machine.faults().Inject("ExecQuery", {.hresult = platform::kEOutOfMemory, .times = 1,
                                        .subject = L"From Win32_TCPIPPrinterPort Where Name Like"});
  PassOutcome outcome;
  EXPECT_FALSE(ProvisionDevice(PathOf(L"SN0"), 0, &outcome));
  EXPECT_EQ(outcome.failedStep, L"provisioning (COM error)");
  EXPECT_EQ(outcome.error, static_cast<std::uint32_t>(platform::kEOutOfMemory));
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
}

// A queue-name query that fails fails the pass before it makes anything: taken as "free", the
// name could be another printer's queue, which the pass would open as its own.
TEST_F(ProvisioningPassTest, AFailedQueueNameQueryMakesNothing) {
  machine.faults().Inject("ExecQuery", {.hresult = platform::kWbemEFailed, .times = 1,
                                        .subject = L"Win32_Printer Where DeviceID"});
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_TRUE(spooler().ports.empty());
  EXPECT_TRUE(spooler().queues.empty());
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 184).at(0).arguments[0], "SN100");
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN100", L"192.168.7.2");
}

// Neither address nor serial number: nothing to provision, and the pass succeeds.
TEST_F(ProvisioningPassTest, NoAddressAndNoSerialMakesNothing) {
  EXPECT_TRUE(Pass(L"", L""));
  EXPECT_TRUE(spooler().ports.empty());
  EXPECT_TRUE(spooler().queues.empty());
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Provisioning, 127));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 128));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 137).at(0).arguments[0], "SUCCESS");
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138).at(0).arguments[0], "SUCCESS");
}

// The opening events of a pass carry fixed words whatever the pass is given.
TEST_F(ProvisioningPassTest, OpeningEventsCarryTheirFixedTexts) {
  EXPECT_TRUE(Pass(L"SN100", L"192.168.7.2"));
  const auto keys = TraceKeys();
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 3),
            (std::vector<std::string>{"Provisioning 119", "Provisioning 120", "Provisioning 121"}));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 119).at(0).arguments,
            (std::vector<std::string>{"FALSE", "192.168.7.2", "SN100", "USB Install"}));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 120).at(0).arguments, std::vector<std::string>{"False"});
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 121).at(0).arguments, std::vector<std::string>{"True"});
}

TEST_F(ProvisioningPassTest, UnknownAddressIsLookedUpAgainOrWrittenEmpty) {
  AddAdapter(0, L"SN100", {192, 168, 9, 2});
  EXPECT_TRUE(Pass(L"SN100", kUnknownAddress));
  EXPECT_EQ(registry().String(PortKey(kUsbPortBaseName), kBelcarraIpAddressValue), L"192.168.9.2");

  EXPECT_TRUE(Pass(L"SN300", kUnknownAddress));  // the driver does not know it
  EXPECT_EQ(registry().String(PortKey(L"USB VLX22 Port (Copy 1)"), kBelcarraIpAddressValue), L"");
  EXPECT_TRUE(spooler().Queue(L"Arden Card Printer (Copy 1)"));
  ASSERT_EQ(EventsOf(diag::TraceGroup::Provisioning, 130).size(), 1u);
}

TEST_F(ProvisioningPassTest, ComNotUsableMakesNoWmiCall) {
  ProvisioningRequest request;
  request.ComUsable = 0;
  EXPECT_FALSE(ProvisionPrinter(request, L"", L"SN100", L"192.168.7.2"));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138).at(0).arguments[0], "FAILURE");
  EXPECT_EQ(machine.faults().CallCount("CoCreateInstance"), 0);
  EXPECT_TRUE(machine.Get<sim::Wmi>().Queries().empty());
  EXPECT_TRUE(spooler().queues.empty());
}

TEST_F(ProvisioningPassTest, EmptySerialClearsRequestsAndStillInstalls) {
  EXPECT_TRUE(Pass(L"", L"192.168.7.2"));
  auto port = spooler().Port(kUsbPortBaseName);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->hostAddress, L"");
  EXPECT_TRUE(spooler().Queue(kCardPrinterName));
  EXPECT_FALSE(registry().String(PortKey(kUsbPortBaseName), kPrinterInstanceNameValue));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 125));
}

TEST_F(ProvisioningPassTest, FailuresEndThePassWithFalse) {
  struct Case {
    const char* what;
    const char* call;
    sim::Fault fault;
  } cases[] = {
      {"locator", "CoCreateInstance", {.hresult = platform::kEFail}},
      {"connection", "ConnectServer", {.hresult = platform::kEFail}},
      {"port creation", "PutInstance", {.hresult = platform::kEFail, .subject = L"Win32_TCPIPPrinterPort"}},
  };
  for (const auto& c : cases) {
    machine.faults().Inject(c.call, c.fault);
    EXPECT_FALSE(Pass(L"SN" + platform::FromUtf8(c.what), L"1.2.3.4")) << c.what;
    machine.faults().Clear();
    EXPECT_FALSE(spooler().Queue(kCardPrinterName)) << c.what;
    EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty()) << c.what;
  }
}

TEST_F(ProvisioningPassTest, QueueThatNeverOpensFailsThePassAndLeavesThePort) {
  machine.faults().Inject("OpenPrinterW", {.error = 1801, .subject = kCardPrinterName});
  machine.faults().Inject("PrintUIEntry", {.error = 1});
  machine.faults().Inject("PutInstance", {.hresult = platform::kEFail, .subject = L"Win32_Printer"});
  const auto start = machine.clock().NowMs();
  EXPECT_FALSE(Pass(L"SN100", L"192.168.7.2"));
  EXPECT_TRUE(spooler().Port(kUsbPortBaseName));
  EXPECT_FALSE(spooler().Queue(kCardPrinterName));
  EXPECT_GE(machine.clock().NowMs() - start, 60000u);  // the minute of one-second waits
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 138)[0].arguments[0], "FAILURE");
}

// A pass whose naming section raises (the port name query cannot be allocated) ends at the
// worker before it holds any name; it must leave every name free for the passes after it,
// which get the base names and then the copies in order.
TEST_F(ProvisioningPassTest, ANamingSectionThatRaisesLeavesEveryNameFree) {
  for (std::uint32_t n = 0; n < 4; ++n) AddAdapter(n, L"SN" + std::to_wstring(n), {10, 0, static_cast<std::uint8_t>(n), 2});
  machine.faults().Inject("ExecQuery", {.hresult = platform::kEOutOfMemory, .times = 1,
                                        .subject = L"From Win32_TCPIPPrinterPort Where Name Like"});
  ProvisionDevice(PathOf(L"SN0"));
  ASSERT_EQ(EventsOf(diag::TraceGroup::Device, 20).size(), 1u) << "the name query was to raise";
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 20)[0].arguments[0], "SN0");
  EXPECT_TRUE(spooler().ports.empty());

  for (int n = 1; n <= 3; ++n) ProvisionDevice(PathOf(L"SN" + std::to_wstring(n)));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 17).size(), 3u);
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SN1", L"10.0.1.2");
  ExpectPrinter(L"USB VLX22 Port (Copy 1)", L"Arden Card Printer (Copy 1)", L"SN2", L"10.0.2.2");
  ExpectPrinter(L"USB VLX22 Port (Copy 2)", L"Arden Card Printer (Copy 2)", L"SN3", L"10.0.3.2");
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty()) << "COM left initialised";
}

// Sixteen printers arriving at once on sixteen adapters: every pass gets its own port and
// queue, and each port names its own printer.
TEST_F(ProvisioningPassTest, SixteenPrintersAtOnceGetDistinctPortsAndQueues) {
  for (std::uint32_t n = 0; n < 16; ++n) AddAdapter(n, L"SN" + std::to_wstring(n), {10, 0, static_cast<std::uint8_t>(n), 2});
  std::vector<std::thread> arrivals;
  for (int n = 0; n < 16; ++n) arrivals.emplace_back([n] { ProvisionDevice(PathOf(L"SN" + std::to_wstring(n))); });
  for (auto& t : arrivals) t.join();

  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 17).size(), 16u);
  std::set<std::wstring> serials;
  std::lock_guard lock(spooler().mutex);
  ASSERT_EQ(spooler().queues.size(), 16u);
  for (const auto& q : spooler().queues) {
    const auto serial = registry().String(PortKey(q.portName), kPrinterInstanceNameValue);
    ASSERT_TRUE(serial);
    serials.insert(*serial);
    const auto* port = spooler().FindPortLocked(q.portName);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->hostAddress, *serial);
    const int n = std::stoi(serial->substr(2));
    EXPECT_EQ(registry().String(PortKey(q.portName), kBelcarraIpAddressValue), L"10.0." + std::to_wstring(n) + L".2");
  }
  EXPECT_EQ(serials.size(), 16u);
}

// The same printer arriving twice at one moment (two interfaces, or two adapters reporting one
// serial) gets one port and one queue; the later pass finds it provisioned. The address is
// looked up again after an adapter reset, which keeps both passes between their check and
// their creation for ten simulated seconds, so without one step per serial both would create.
TEST_F(ProvisioningPassTest, SameSerialTwiceAtOneMomentIsProvisionedOnce) {
  for (std::uint32_t run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    const std::wstring serial = L"DUP" + std::to_wstring(run);
    sim::UsbLanAdapter adapter;
    adapter.number = run;
    adapter.serial = serial;
    adapter.deviceAddress = {10, 9, static_cast<std::uint8_t>(run), 2};
    adapter.resetsBeforeAddress = 1;
    usbLan().AddAdapter(adapter);
    etw().ClearEvents();
    bool results[2] = {};
    std::thread other([&] { results[1] = Pass(serial, L"0.0.0.0"); });
    results[0] = Pass(serial, L"0.0.0.0");
    other.join();
    EXPECT_TRUE(results[0] && results[1]);

    std::lock_guard lock(spooler().mutex);
    int ports = 0, queues = 0;
    for (const auto& p : spooler().ports) ports += p.hostAddress == serial;
    for (const auto& q : spooler().queues) {
      const auto* port = spooler().FindPortLocked(q.portName);
      queues += port && port->hostAddress == serial;
    }
    EXPECT_EQ(ports, 1);
    EXPECT_EQ(queues, 1);
    EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 125).size(), 1u);
  }
}

// A pass that is slow to choose its names while another pass runs to its end. Pass A has
// chosen and holds the first names and is held back before it makes its port (or its
// queue); pass B chooses while A is held, and A runs to its end in the moment just after B's
// query for a candidate's existence and before B moves on (B's thread preempted there). A's
// names must still count as taken: when A's object did not exist at B's query, A's hold must
// still be seen afterwards, whenever A ends.
struct NamingRace {
  const char* what;
  const char* holdCall;         // where pass A is held back, after choosing its names
  const wchar_t* holdSubject;
  const wchar_t* raceQuery;     // the existence query of B's after which A runs to its end
};

class NamingRaceTest : public ProvisioningPassTest, public testing::WithParamInterface<NamingRace> {};

TEST_P(NamingRaceTest, APassThatEndsWhileAnotherChoosesKeepsItsNames) {
  const NamingRace& c = GetParam();
  std::mutex mutex;
  std::condition_variable changed;
  bool aHeld = false, aGo = false;
  machine.faults().BeforeCall(c.holdCall, c.holdSubject, [&] {
    std::unique_lock lock(mutex);
    aHeld = true;
    changed.notify_all();
    changed.wait(lock, [&] { return aGo; });
  });
  bool results[2] = {};
  std::thread a([&] { results[0] = Pass(L"SNA", L"10.0.1.2"); });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return aHeld; });
  }
  auto releaseA = [&] {
    {
      std::lock_guard lock(mutex);
      aGo = true;
    }
    changed.notify_all();
    if (a.joinable()) a.join();
  };
  machine.faults().BeforeCall("IEnumWbemClassObject::Reset", c.raceQuery, releaseA);
  results[1] = Pass(L"SNB", L"10.0.2.2");
  releaseA();  // in case B never made that query

  EXPECT_TRUE(results[0]);
  EXPECT_TRUE(results[1]);
  ExpectPrinter(kUsbPortBaseName, kCardPrinterName, L"SNA", L"10.0.1.2");
  ExpectPrinter(L"USB VLX22 Port (Copy 1)", L"Arden Card Printer (Copy 1)", L"SNB", L"10.0.2.2");
  std::lock_guard lock(spooler().mutex);
  EXPECT_EQ(spooler().ports.size(), 2u);
  EXPECT_EQ(spooler().queues.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Names, NamingRaceTest,
                         testing::Values(NamingRace{"Port", "PutInstance", L"Win32_TCPIPPrinterPort",
                                                    L"From Win32_TCPIPPrinterPort Where Name Like"},
                                         NamingRace{"Queue", "PrintUIEntry", L" /if ",
                                                    L"From Win32_Printer Where DeviceID Like"}),
                         [](const testing::TestParamInfo<NamingRace>& info) { return std::string(info.param.what); });

TEST_F(ProvisioningPassTest, WorkerCases) {
  // Driver absent: the pass still runs, with the unknown address.
  usbLan().present = false;
  ProvisionDevice(PathOf(L"SN1"));
  EXPECT_EQ(TraceKeys().front(), "Device 13");
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Device, 15));
  ASSERT_EQ(EventsOf(diag::TraceGroup::Device, 16).size(), 1u);
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 16)[0].arguments[1], "0.0.0.0");
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 102)[0].arguments[0], "TRUE");

  // The serial in another letter case only: no match.
  etw().ClearEvents();
  usbLan().present = true;
  AddAdapter(0, L"sn2", {10, 1, 1, 2});
  AddAdapter(1, L"SN3", {10, 1, 2, 2});
  ProvisionDevice(PathOf(L"SN2"));
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Device, 15));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 60).size(), 1u);
  etw().ClearEvents();
  ProvisionDevice(PathOf(L"SN3"));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Device, 15)[0].arguments[0], "10.1.2.2");

  // COM already in the other mode on this thread: used as it is, not uninitialised.
  etw().ClearEvents();
  ASSERT_EQ(platform::CoInitializeEx(platform::kCoinitMultithreaded), platform::kSOk);
  ProvisionDevice(PathOf(L"SN4"));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 102)[0].arguments[0], "TRUE");
  EXPECT_EQ(machine.Get<sim::ComApartments>().Current().count, 1);
  EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 118));
  platform::CoUninitialize();

  // COM already initialised in the same mode on this thread (S_FALSE): the worker's own
  // initialisation still counts, and it is given back, so the thread's count is what it was.
  etw().ClearEvents();
  ASSERT_EQ(platform::CoInitialize(), platform::kSOk);
  ASSERT_EQ(machine.Get<sim::ComApartments>().Current().count, 1);
  ProvisionDevice(PathOf(L"SN5"));
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 102)[0].arguments[0], "TRUE");
  EXPECT_TRUE(HasEvent(diag::TraceGroup::Device, 17));
  EXPECT_EQ(machine.Get<sim::ComApartments>().Current().count, 1) << "the worker's initialisation was not given back";
  EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 118).size(), 1u);
  platform::CoUninitialize();
  EXPECT_TRUE(machine.Get<sim::ComApartments>().All().empty());
}

}  // namespace
