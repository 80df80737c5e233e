// Provisioned-port detection, port creation and port-name use, on the simulated spooler,
// registry and WMI.
#include "DriverInstall/USBInstallService/provisioning/ComError.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

class PrinterPortsTest : public ProvisioningTest {
 protected:
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
  }
};

TEST_F(PrinterPortsTest, CleanSystemIsNotProvisioned) {
  EXPECT_FALSE(FindProvisionedPort(printing(), L"SERIAL1"));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 29).at(0).arguments[0], "No");
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 26));
}

TEST_F(PrinterPortsTest, ProvisionedWhenAModelQueuesPortNamesTheSerial) {
  AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"SERIAL1", L"SERIAL1");
  EXPECT_TRUE(FindProvisionedPort(printing(), L"SERIAL1"));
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
  bool expected;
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
        DetectionCase{"Bound", L"SERIAL1", L"SERIAL1", kCardPrinterName, true},
        DetectionCase{"HostAddressWithPrefix", L"USB\\VID_7C4E&PID_0300\\SERIAL1", L"SERIAL1", kCardPrinterName, true},
        DetectionCase{"HostMatchesButRegistryNamesAnother", L"SERIAL1", L"SERIAL2", kCardPrinterName, false},
        DetectionCase{"HostMatchesButNoRegistryKey", L"SERIAL1", L"", kCardPrinterName, false},
        DetectionCase{"RegistryDiffersInCase", L"SERIAL1", L"serial1", kCardPrinterName, false},
        DetectionCase{"RegistryHasMore", L"SERIAL1", L"SERIAL10", kCardPrinterName, false},
        DetectionCase{"QueueOfAnotherDriver", L"SERIAL1", L"SERIAL1", L"Other Printer", false},
        DetectionCase{"DriverNameInOtherCase", L"SERIAL1", L"SERIAL1", L"ARDEN CARD PRINTER", true},
        DetectionCase{"HostAddressLacksSerial", L"SERIAL2", L"SERIAL1", kCardPrinterName, false}),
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
  EXPECT_TRUE(FindProvisionedPort(printing(), L"O'BRIEN"));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 26).at(0).arguments[0], "P1");
  EXPECT_EQ(wmi().Queries().back(), L"Select * From Win32_TCPIPPrinterPort Where HostAddress Like '%O\\'BRIEN%'");
}

TEST_F(PrinterPortsTest, FailedQueryMeansNotProvisioned) {
  AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"SERIAL1", L"SERIAL1");
  machine.faults().Inject("ExecQuery", {.hresult = platform::kWbemEFailed});
  EXPECT_FALSE(FindProvisionedPort(printing(), L"SERIAL1"));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 29).at(0).arguments[0], "No");
}

TEST_F(PrinterPortsTest, UnreadableRegistryIsNoMatch) {
  AddProvisionedPrinter(kCardPrinterName, kUsbPortBaseName, L"SERIAL1", L"SERIAL1");
  machine.faults().Inject("RegOpenKeyExW", {.error = platform::kErrorAccessDenied, .times = 1});
  EXPECT_FALSE(IsSerialBoundToModelQueue(L"SERIAL1"));
  const auto opened = EventsOf(TraceGroup::PrinterEnumeration, 12);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].arguments, (std::vector<std::string>{platform::ToUtf8(PortKey(kUsbPortBaseName)), "5"}));

  machine.faults().Inject("RegQueryValueExW", {.error = platform::kErrorMoreData, .times = 1});
  EXPECT_FALSE(IsSerialBoundToModelQueue(L"SERIAL1"));
  EXPECT_TRUE(HasEvent(TraceGroup::PrinterEnumeration, 13));
  EXPECT_TRUE(IsSerialBoundToModelQueue(L"SERIAL1"));
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

TEST_F(PrinterPortsTest, ModelQueuesAreListedInNameOrderFirstPortKept) {
  spooler().AddQueue({L"b", L"P2", kCardPrinterName});
  spooler().AddQueue({L"a", L"P1", kCardPrinterName});
  spooler().AddQueue({L"c", L"P3", L"Other"});
  const auto table = ListModelQueues();
  EXPECT_EQ(table, (std::map<std::wstring, std::wstring>{{L"a", L"P1"}, {L"b", L"P2"}}));
}

TEST_F(PrinterPortsTest, EnumerationFailures) {
  spooler().AddQueue({L"a", L"P1", kCardPrinterName});
  machine.faults().Inject("EnumPrintersW", {.error = platform::kErrorAccessDenied, .skip = 1, .times = 1});
  EXPECT_TRUE(ListModelQueues().empty());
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
  EXPECT_TRUE(ListModelQueues().empty());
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
  EXPECT_TRUE(FindProvisionedPort(printing(), L"SERIAL9"));
}

}  // namespace
