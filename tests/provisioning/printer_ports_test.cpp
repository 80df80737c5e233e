// Provisioned-port detection, port creation and port-name use, on the simulated spooler,
// registry and WMI.
#include <functional>
#include <optional>

#include "DriverInstall/USBInstallService/provisioning/ComError.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterState.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

constexpr std::uint32_t kRpcServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE: the spooler is not running

class PrinterPortsTest : public ProvisioningTest {
 protected:
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
  }
};

TEST_F(PrinterPortsTest, CleanSystemIsNotProvisioned) {
  EXPECT_EQ(FindProvisionedPort(printing(), L"SERIAL1"), Provisioned::No);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 29).at(0).arguments[0], "No");
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 26));
}

TEST_F(PrinterPortsTest, ProvisionedWhenAModelQueuesPortNamesTheSerial) {
  AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"SERIAL1", L"SERIAL1");
  EXPECT_EQ(FindProvisionedPort(printing(), L"SERIAL1"), Provisioned::Yes);
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 27));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 26).at(0).arguments,
            (std::vector<std::string>{"USB VLX22 Port", "SERIAL1"}));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 29).at(0).arguments[0], "Yes");
  EXPECT_EQ(EventsOf(TraceGroup::PrinterEnumeration, 11).at(0).arguments[0], "1");
}

struct DetectionCase {
  const char* name;
  std::wstring hostAddress;
  std::wstring registered;  // PrinterInstanceName of the port; empty: no key
  std::wstring driver;
  Provisioned expected;
};

class DetectionTest : public PrinterPortsTest, public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTest, Serial1) {
  const auto& c = GetParam();
  spooler().AddPort({kUsbPortBaseName, c.hostAddress});
  spooler().AddQueue({kCardPrinterName, kUsbPortBaseName, c.driver});
  if (!c.registered.empty()) {
    reg().CreateKey(PortKey(kUsbPortBaseName));
    reg().SetString(PortKey(kUsbPortBaseName), kPrinterInstanceNameValue, c.registered);
  }
  EXPECT_EQ(FindProvisionedPort(printing(), L"SERIAL1"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Provisioning, DetectionTest,
    ::testing::Values(
        DetectionCase{"Bound", L"SERIAL1", L"SERIAL1", kCardPrinterName, Provisioned::Yes},
        DetectionCase{"HostAddressWithPrefix", L"USB\\VID_7C4E&PID_0300\\SERIAL1", L"SERIAL1", kCardPrinterName, Provisioned::Yes},
        DetectionCase{"HostMatchesButRegistryNamesAnother", L"SERIAL1", L"SERIAL2", kCardPrinterName, Provisioned::No},
        DetectionCase{"HostMatchesButNoRegistryKey", L"SERIAL1", L"", kCardPrinterName, Provisioned::No},
        DetectionCase{"RegistryDiffersInCase", L"SERIAL1", L"serial1", kCardPrinterName, Provisioned::No},
        DetectionCase{"RegistryHasMore", L"SERIAL1", L"SERIAL10", kCardPrinterName, Provisioned::No},
        DetectionCase{"QueueOfAnotherDriver", L"SERIAL1", L"SERIAL1", L"Other Printer", Provisioned::No},
        DetectionCase{"DriverNameInOtherCase", L"SERIAL1", L"SERIAL1", L"ARDEN CARD PRINTER", Provisioned::Yes},
        // An administrator set the bound port's address: its model queue is still the printer's.
        DetectionCase{"HostAddressChangedSinceBound", L"10.1.2.3", L"SERIAL1", kCardPrinterName, Provisioned::Yes},
        DetectionCase{"HostAddressChangedOfAnotherPrinter", L"10.1.2.3", L"SERIAL2", kCardPrinterName, Provisioned::No},
        DetectionCase{"HostAddressChangedQueueOfAnotherDriver", L"10.1.2.3", L"SERIAL1", L"Other Printer",
                      Provisioned::No}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrinterPortsTest, LongSerialsAreSearchedByWhatFollowsThePrefixLength) {
  const std::wstring serial23 = L"ABCDEFGHIJKLMNOPQRSTUVW";
  const std::wstring serial30 = L"ABCDEFGHIJKLMNOPQRSTUV12345678";
  FindProvisionedPort(printing(), serial23);
  FindProvisionedPort(printing(), serial30);
  ASSERT_EQ(wmi().Queries().size(), 2u);
  EXPECT_EQ(wmi().Queries()[0], L"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%" + serial23 + L"%'");
  EXPECT_EQ(wmi().Queries()[1], L"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%12345678%'");
  EXPECT_EQ(PortSearchKey(L"ABCDEFGHIJKLMNOPQRSTUVWX"), L"WX");
}

TEST_F(PrinterPortsTest, QuoteInSerialMatchesOnlyItself) {
  AddProvisionedPrinter(kCardPrinterName, L"P1", L"O'BRIEN", L"O'BRIEN");
  AddProvisionedPrinter(L"Arden Card Printer (Copy 1)", L"P2", L"OBRIEN", L"O'BRIEN");
  AddProvisionedPrinter(L"Arden Card Printer (Copy 2)", L"P3", L"O\\'BRIEN", L"O'BRIEN");
  EXPECT_EQ(FindProvisionedPort(printing(), L"O'BRIEN"), Provisioned::Yes);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 26).at(0).arguments[0], "P1");
  EXPECT_EQ(wmi().Queries().back(), L"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%O\\'BRIEN%'");
}

// A lookup that fails leaves the answer open; only an absent key or value, or a value too
// long to be a serial number, says "not this printer's port".
struct LookupFailureCase {
  const char* name;
  const char* call;
  sim::Fault fault;
  Provisioned expected;
  TraceGroup group;
  int event;  // the event that names the failure
};

class LookupFailureTest : public PrinterPortsTest, public ::testing::WithParamInterface<LookupFailureCase> {};

TEST_P(LookupFailureTest, ProvisionedPrinter) {
  const auto& c = GetParam();
  AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"SERIAL1", L"SERIAL1");
  machine.faults().Inject(c.call, c.fault);
  EXPECT_EQ(FindProvisionedPort(printing(), L"SERIAL1"), c.expected);
  EXPECT_TRUE(HasEvent(c.group, c.event));
  const char* answer = c.expected == Provisioned::Unknown ? "Unknown" : "No";
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 29).at(0).arguments[0], answer);
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Provisioning, LookupFailureTest,
    ::testing::Values(
        LookupFailureCase{"PortQuery", "ExecQuery", {.hresult = platform::kWbemEFailed}, Provisioned::Unknown,
                          TraceGroup::Provisioning, 23},
        // A query that reports success and gives no enumerator has not said "no row".
        LookupFailureCase{"PortQueryWithoutEnumerator", "ExecQuery", {.hresult = platform::kSFalse},
                          Provisioned::Unknown, TraceGroup::Provisioning, 23},
        LookupFailureCase{"PortQueryRows", "IEnumWbemClassObject::Next", {.hresult = platform::kWbemEFailed},
                          Provisioned::Unknown, TraceGroup::Provisioning, 23},
        LookupFailureCase{"PortName", "IWbemClassObject::Get", {.hresult = platform::kWbemEFailed, .subject = L"Name"},
                          Provisioned::Unknown, TraceGroup::Provisioning, 23},
        LookupFailureCase{"SpoolerDown", "EnumPrintersW", {.error = kRpcServerUnavailable},
                          Provisioned::Unknown, TraceGroup::PrinterEnumeration, 10},
        LookupFailureCase{"QueueListing", "EnumPrintersW", {.error = platform::kErrorAccessDenied, .skip = 1},
                          Provisioned::Unknown, TraceGroup::PrinterEnumeration, 10},
        LookupFailureCase{"PortKeyDenied", "RegOpenKeyExW", {.error = platform::kErrorAccessDenied},
                          Provisioned::Unknown, TraceGroup::PrinterEnumeration, 12},
        LookupFailureCase{"PortKeyGone", "RegOpenKeyExW", {.error = platform::kErrorFileNotFound},
                          Provisioned::No, TraceGroup::PrinterEnumeration, 12},
        LookupFailureCase{"ValueDenied", "RegQueryValueExW", {.error = platform::kErrorAccessDenied},
                          Provisioned::Unknown, TraceGroup::PrinterEnumeration, 13},
        LookupFailureCase{"ValueTooLong", "RegQueryValueExW", {.error = platform::kErrorMoreData},
                          Provisioned::No, TraceGroup::PrinterEnumeration, 13}),
    [](const auto& info) { return std::string(info.param.name); });

// One port that cannot be read does not hide another that names the printer.
TEST_F(PrinterPortsTest, AMatchWinsOverAnUnreadablePort) {
  AddProvisionedPrinter(kCardPrinterName, L"P1", L"SERIAL1", L"SERIAL1");
  AddProvisionedPrinter(L"Arden Card Printer (Copy 1)", L"P2", L"SERIAL1", L"SERIAL1");
  machine.faults().Inject("RegOpenKeyExW", {.error = platform::kErrorAccessDenied, .times = 1});
  EXPECT_EQ(IsSerialBoundToModelQueue(L"SERIAL1"), Provisioned::Yes);
  EXPECT_EQ(EventsOf(TraceGroup::PrinterEnumeration, 12).size(), 1u);
}

// Only this printer's candidate ports are read: another printer's port whose key cannot be
// read does not leave every new printer's state open.
TEST_F(PrinterPortsTest, AnUnreadableKeyOfAnotherPrintersPortBlocksNobody) {
  AddProvisionedPrinter(kCardPrinterName, L"P1", L"OTHER", L"OTHER");
  spooler().AddPort({L"P2", L"SERIAL1"});  // this printer's, made by a pass that failed after it
  machine.faults().Inject("RegOpenKeyExW", {.error = platform::kErrorAccessDenied, .subject = L"\\P1"});
  const PrinterState state = ReadPrinterState(printing(), L"SERIAL1");
  EXPECT_EQ(state.provisioned, Provisioned::No);
  EXPECT_EQ(state.port, L"P2");
  EXPECT_TRUE(state.queue.empty());
  EXPECT_TRUE(state.valuesMissing);
  // P2's key, and P1's as a model queue's port, twice as a port of the serial waits: unreadable
  // again, it counts as another printer's.
  EXPECT_EQ(machine.faults().CallCount("RegOpenKeyExW"), 3);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 180).at(0).arguments,
            (std::vector<std::string>{"P2", "SERIAL1", "yes", ""}));
}

// The bound port's host address no longer holds the serial number (an administrator set it),
// and a stray port beside it does: the printer is bound through its model queue's port, and
// the stray port is not completed into a second queue.
TEST_F(PrinterPortsTest, ABoundPortWhoseAddressWasChangedWinsOverAStrayPort) {
  AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"10.1.2.3", L"SERIAL1");
  reg().SetString(PortKey(kUsbPortBaseName), kBelcarraIpAddressValue, L"169.254.1.2");
  spooler().AddPort({L"USB VLX22 Port (Copy 1)", L"SERIAL1"});
  const PrinterState state = ReadPrinterState(printing(), L"SERIAL1");
  EXPECT_EQ(state.provisioned, Provisioned::Yes);
  EXPECT_EQ(state.port, kUsbPortBaseName);
  EXPECT_EQ(state.queue, kCardPrinterName);
  EXPECT_TRUE(state.valuesMissing);
  EXPECT_FALSE(state.addressMissing);
  EXPECT_TRUE(state.portNumberMissing);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 191).at(0).arguments,
            (std::vector<std::string>{"USB VLX22 Port", "Arden Card Printer", "SERIAL1"}));
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 180));
}

// EnumPrintersW's size and its records come from two calls, and another pass may add a queue
// between them: the second call then needs more than the first said. Every reader of the
// queue list asks again with the new size, as the page prescribes, instead of "no list".
TEST_F(PrinterPortsTest, AQueueAddedBetweenTheSizeAndTheRecordsIsListed) {
  struct Case {
    const char* what;
    std::function<bool()> sees;  // whether the reader saw the queue added in between
  } cases[] = {
      {"ListModelQueues",
       [] {
         const auto table = ListModelQueues();
         return table && table->count(L"Arden Card Printer (Copy 1)") == 1;
       }},
      {"IsPortNameInUse", [] { return IsPortNameInUse(L"(Copy 1)"); }},
      {"ReadPrinterState", [this] {
         return ReadPrinterState(printing(), L"SERIAL2").provisioned == Provisioned::Yes;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::lock_guard lock(spooler().mutex);
      spooler().queues.clear();
      spooler().ports.clear();
    }
    AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"SERIAL1", L"SERIAL1");
    spooler().AddPort({L"USB VLX22 Port (Copy 1)", L"SERIAL2"});
    reg().CreateKey(PortKey(L"USB VLX22 Port (Copy 1)"));
    reg().SetString(PortKey(L"USB VLX22 Port (Copy 1)"), kPrinterInstanceNameValue, L"SERIAL2");
    // The first call has learnt the size; the queue appears as the second begins.
    machine.faults().BeforeCall("EnumPrintersW", L"", [this] {
      machine.faults().BeforeCall("EnumPrintersW", L"", [this] {
        spooler().AddQueue({L"Arden Card Printer (Copy 1)", L"USB VLX22 Port (Copy 1)", kCardPrinterName});
      });
    });
    const int callsBefore = machine.faults().CallCount("EnumPrintersW");
    etw().ClearEvents();
    EXPECT_TRUE(c.sees());
    EXPECT_EQ(machine.faults().CallCount("EnumPrintersW") - callsBefore, 3) << "size, too small, records";
    EXPECT_FALSE(HasEvent(TraceGroup::PrinterEnumeration, 10));
    EXPECT_FALSE(HasEvent(TraceGroup::InstallEnvironment, 155));
  }
}

// What the state reading makes of the printer's candidate ports.
struct StateCase {
  const char* name;
  std::wstring hostAddress;
  std::optional<std::wstring> instanceName;  // nullopt: no value
  bool otherValues;                          // "BelcarraIPAddress" and "gSoapPortNumber" written
  bool queue;                                // a model queue prints to the port
  Provisioned provisioned;
  bool completes;  // the port is the one to complete
  bool valuesMissing;
};

class StateTest : public PrinterPortsTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateTest, Serial1) {
  const auto& c = GetParam();
  spooler().AddPort({L"P", c.hostAddress});
  reg().CreateKey(PortKey(L"P"));  // the port monitor's key, as for every port it made
  if (c.queue) spooler().AddQueue({kCardPrinterName, L"P", kCardPrinterName});
  if (c.instanceName) reg().SetString(PortKey(L"P"), kPrinterInstanceNameValue, *c.instanceName);
  if (c.otherValues) {
    reg().SetString(PortKey(L"P"), kBelcarraIpAddressValue, L"");
    reg().SetString(PortKey(L"P"), kGSoapPortNumberValue, L"9100");
  }
  const PrinterState state = ReadPrinterState(printing(), L"SERIAL1");
  EXPECT_EQ(state.provisioned, c.provisioned);
  EXPECT_EQ(state.port, c.completes || c.provisioned == Provisioned::Yes ? L"P" : L"");
  EXPECT_EQ(state.valuesMissing, c.valuesMissing);
}

INSTANTIATE_TEST_SUITE_P(
    Provisioning, StateTest,
    ::testing::Values(
        StateCase{"Bound", L"SERIAL1", L"SERIAL1", true, true, Provisioned::Yes, false, false},
        StateCase{"BoundLackingAValue", L"SERIAL1", L"SERIAL1", false, true, Provisioned::Yes, false, true},
        StateCase{"NoValuesButTheQueue", L"SERIAL1", std::nullopt, false, true, Provisioned::No, true, true},
        StateCase{"ValuesButNoQueue", L"SERIAL1", L"SERIAL1", true, false, Provisioned::No, true, false},
        StateCase{"NothingButThePort", L"SERIAL1", std::nullopt, false, false, Provisioned::No, true, true},
        StateCase{"AnotherPrintersPort", L"SERIAL1", L"SERIAL2", true, true, Provisioned::No, false, false},
        StateCase{"AnotherCaseIsAnotherPrinter", L"SERIAL1", L"serial1", true, false, Provisioned::No, false, false},
        // Only a host address of exactly the serial number is a port this service made for it.
        StateCase{"HostHoldsMoreThanTheSerial", L"XSERIAL1", std::nullopt, false, false, Provisioned::No, false, false},
        StateCase{"HostInOtherCase", L"serial1", std::nullopt, false, false, Provisioned::No, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrinterPortsTest, ModelQueuesAreListedInNameOrderFirstPortKept) {
  spooler().AddQueue({L"b", L"P2", kCardPrinterName});
  spooler().AddQueue({L"a", L"P1", kCardPrinterName});
  spooler().AddQueue({L"c", L"P3", L"Other"});
  const auto table = ListModelQueues();
  ASSERT_TRUE(table);
  EXPECT_EQ(*table, (std::map<std::wstring, std::wstring>{{L"a", L"P1"}, {L"b", L"P2"}}));
}

TEST_F(PrinterPortsTest, EnumerationFailures) {
  spooler().AddQueue({L"a", L"P1", kCardPrinterName});
  machine.faults().Inject("EnumPrintersW", {.error = platform::kErrorAccessDenied, .skip = 1, .times = 1});
  EXPECT_FALSE(ListModelQueues());
  EXPECT_EQ(EventsOf(TraceGroup::PrinterEnumeration, 10).at(0).arguments[0], "5");

  machine.faults().Inject("EnumPrintersW", {.error = platform::kErrorAccessDenied, .times = 1});
  EXPECT_FALSE(IsPortNameInUse(L"P1"));
  EXPECT_TRUE(HasEvent(TraceGroup::InstallEnvironment, 153));
  machine.faults().Inject("EnumPrintersW", {.error = platform::kErrorAccessDenied, .skip = 1, .times = 1});
  EXPECT_FALSE(IsPortNameInUse(L"P1"));
  EXPECT_TRUE(HasEvent(TraceGroup::InstallEnvironment, 155));
  EXPECT_TRUE(IsPortNameInUse(L"P1"));

  // The printer list cannot be allocated: event 154 and "not in use", no exception.
  etw().ClearEvents();
  machine.faults().Inject("EnumPrintersW buffer", {.times = 1});
  bool inUse = true;
  EXPECT_NO_THROW(inUse = IsPortNameInUse(L"P1"));
  EXPECT_FALSE(inUse);
  EXPECT_EQ(TraceKeys(), std::vector<std::string>{"InstallEnvironment 154"});
}

TEST_F(PrinterPortsTest, NoPrintersAtAll) {
  const auto table = ListModelQueues();
  ASSERT_TRUE(table);
  EXPECT_TRUE(table->empty());
  EXPECT_FALSE(IsPortNameInUse(kUsbPortBaseName));
  EXPECT_TRUE(HasEvent(TraceGroup::InstallEnvironment, 156));
}

TEST_F(PrinterPortsTest, QueueWithoutDriverNameRaisesComError) {
  spooler().AddQueue({L"a", L"P1", L""});
  try {
    ListModelQueues();
    FAIL() << "no exception";
  } catch (const ComError& e) {
    EXPECT_EQ(e.hresult(), platform::kEFail);
  }
}

TEST_F(PrinterPortsTest, PortNameInUseIsACaseSensitiveSubstring) {
  spooler().AddQueue({L"q1", L"LPT1:", L"Other"});
  spooler().AddQueue({L"q2", L"USB VLX22 Port (Copy 3)", kCardPrinterName});
  EXPECT_TRUE(IsPortNameInUse(kUsbPortBaseName));
  EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 157).size(), 2u);
  ASSERT_TRUE(HasEvent(TraceGroup::InstallEnvironment, 158));
  EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 158)[0].text,
            "IsPortNameInUse: the port name contains the text looked for");
  EXPECT_FALSE(IsPortNameInUse(L"usb vlx22 port"));
  EXPECT_FALSE(IsPortNameInUse(kNetworkPortBaseName));
}

TEST_F(PrinterPortsTest, PortAndQueueCreatedThroughWmiShowInEnumeration) {
  spooler().AddDriver({kCardPrinterName, L"C:\\d\\x.inf"});
  ASSERT_EQ(CreatePrinterPort(printing(), L"USB VLX22 Port (Copy 1)", L"SERIAL9"), platform::kSOk);
  EXPECT_FALSE(IsPortNameInUse(kUsbPortBaseName));  // a port alone is not a queue
  ASSERT_EQ(CreateWmiInstance(printing(), L"Win32_Printer",
                              {{L"DriverName", true, kCardPrinterName, 0},
                               {L"DeviceID", true, L"Q", 0},
                               {L"PortName", true, L"USB VLX22 Port (Copy 1)", 0}},
                              [](std::int32_t status) { EXPECT_EQ(status, 0); }),
            platform::kSOk);
  EXPECT_TRUE(IsPortNameInUse(kUsbPortBaseName));
  reg().SetString(PortKey(L"USB VLX22 Port (Copy 1)"), kPrinterInstanceNameValue, L"SERIAL9");
  EXPECT_EQ(FindProvisionedPort(printing(), L"SERIAL9"), Provisioned::Yes);
}

}  // namespace
