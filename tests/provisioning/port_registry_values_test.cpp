// The three per-port values written through StdRegProv.SetStringValue.
#include "DriverInstall/USBInstallService/provisioning/PortRegistryValues.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

// The port's registry key is created before each test because the provider does not create it: a
// write to a missing key stores nothing and returns an error.
class PortRegistryValuesTest : public ProvisioningTest {
 protected:
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
    reg().CreateKey(PortKey(kUsbPortBaseName));
  }
  std::int32_t Write(const std::wstring& port = kUsbPortBaseName, const std::wstring& address = L"169.254.1.2") {
    return SetPortRegistryValues(registry(), port, L"SERIAL1", address, kRawPortNumberText);
  }
  // Gives numbers as decimal text so that all parameters compare alike. A parameter that was not
  // passed gives "<unset>", which makes the comparison fail with a readable message.
  static std::wstring Param(const sim::WmiMethodCallRecord& call, const std::wstring& name) {
    for (const auto& [n, v] : call.inParams)
      if (n == name) return v.IsText() ? v.text : std::to_wstring(v.integer);
    return L"<unset>";
  }
};

// The order of the writes matters to the failure test below: what is stored after an error is
// whatever came before it.
TEST_F(PortRegistryValuesTest, ThreeValuesInOrder) {
  ASSERT_EQ(Write(), platform::kSOk);
  const auto key = PortKey(kUsbPortBaseName);
  EXPECT_EQ(reg().ValueNames(key),
            (std::vector<std::wstring>{L"PrinterInstanceName", L"BelcarraIPAddress", L"gSoapPortNumber"}));
  EXPECT_EQ(reg().String(key, L"PrinterInstanceName"), L"SERIAL1");
  EXPECT_EQ(reg().String(key, L"BelcarraIPAddress"), L"169.254.1.2");
  EXPECT_EQ(reg().String(key, L"gSoapPortNumber"), L"9100");
  EXPECT_EQ(reg().Value(key, L"gSoapPortNumber")->type, 1u);  // REG_SZ
  const auto calls = wmi().MethodCalls();
  ASSERT_EQ(calls.size(), 3u);
  // HKEY_LOCAL_MACHINE is 0x80000002, or 2147483650 unsigned. The parameter is a signed 32-bit
  // number, so it reads 2147483650 - 4294967296 = -2147483646.
  EXPECT_EQ(Param(calls[0], L"hDefKey"), L"-2147483646");
  EXPECT_EQ(Param(calls[0], L"sValueName"), L"PrinterInstanceName");
  EXPECT_EQ(Param(calls[1], L"sValueName"), L"BelcarraIPAddress");
  EXPECT_EQ(Param(calls[2], L"sValueName"), L"gSoapPortNumber");
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 92).at(0).arguments,
            (std::vector<std::string>{"SUCCESS", "USB VLX22 Port"}));
  EXPECT_EQ(wmi().LiveObjects(), 3);
}

// An error HRESULT ends the sequence at once and is returned as it is. Values already written
// stay; nothing is rolled back.
TEST_F(PortRegistryValuesTest, FirstFailureStopsTheRest) {
  machine.faults().Inject("ExecMethod", {.hresult = platform::kWbemEFailed, .times = 1});
  EXPECT_EQ(Write(), platform::kWbemEFailed);
  EXPECT_TRUE(wmi().MethodCalls().empty());
  EXPECT_TRUE(reg().ValueNames(PortKey(kUsbPortBaseName)).empty());
  EXPECT_TRUE(HasEvent(TraceGroup::Provisioning, 83));
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 90).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 92).at(0).arguments[0], "FAILURE");

  // Each value takes four Put calls, beginning with hDefKey and sSubKeyName. Skipping five passes
  // the four of the first value and the second value's hDefKey, so the sixth call fails.
  machine.faults().Inject("IWbemClassObject::Put", {.hresult = platform::kWbemEFailed, .skip = 5, .times = 1});
  EXPECT_EQ(Write(), platform::kWbemEFailed);  // the second value's sSubKeyName
  EXPECT_EQ(reg().ValueNames(PortKey(kUsbPortBaseName)), std::vector<std::wstring>{L"PrinterInstanceName"});
}

// An empty address is a value like any other: it is stored as empty text, not left out.
TEST_F(PortRegistryValuesTest, EmptyAddressIsWritten) {
  ASSERT_EQ(Write(kUsbPortBaseName, L""), platform::kSOk);
  EXPECT_EQ(reg().String(PortKey(kUsbPortBaseName), L"BelcarraIPAddress"), L"");
}

TEST_F(PortRegistryValuesTest, SubKeyEndsWithOneBackslashAndHasNoDoubledOne) {
  const std::wstring port = L"USB VLX22 Port (Copy 2)";
  reg().CreateKey(PortKey(port));
  ASSERT_EQ(Write(port), platform::kSOk);
  const std::wstring subKey = Param(wmi().MethodCalls().at(0), L"sSubKeyName");
  // The subkey passed to WMI ends in a backslash after the port name, in addition to the one that
  // closes the constant path before it.
  EXPECT_EQ(subKey, std::wstring(kTcpIpPortsKeyPath) + port + L"\\");
  EXPECT_EQ(subKey.find(L"\\\\"), std::wstring::npos);
  EXPECT_EQ(reg().String(PortKey(port), L"PrinterInstanceName"), L"SERIAL1");
}

// The method call succeeds (S_OK) and only its ReturnValue carries the provider's error, so all
// three writes are tried and each is traced.
TEST_F(PortRegistryValuesTest, ProviderErrorIsTracedAndIgnored) {
  ASSERT_EQ(Write(L"No such port"), platform::kSOk);  // StdRegProv: key not found, ReturnValue 2
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 86).size(), 3u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 86).at(0).arguments[0], "2");
}

// One type of ReturnValue with the event that reports it and the text traced for it.
struct ReturnCase {
  const char* name;
  platform::Variant value;
  std::uint16_t event;
  std::string argument;  // empty: no argument
};

class ReturnValueTest : public PortRegistryValuesTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnValueTest, EveryTypeIsTracedAndTheWriteSucceeds) {
  wmi().OverrideReturnValue(L"StdRegProv", L"SetStringValue", GetParam().value);
  EXPECT_EQ(Write(), platform::kSOk);
  const auto events = EventsOf(TraceGroup::Provisioning, GetParam().event);
  // One event for each of the three values: no ReturnValue, whatever its type, stops the sequence.
  ASSERT_EQ(events.size(), 3u);
  if (!GetParam().argument.empty()) EXPECT_EQ(events[0].arguments.at(0), GetParam().argument);
}

// 4000000000 is above the signed 32-bit limit, so the case shows that the number is traced as
// unsigned. For a type with no event of its own the argument is the type number, 20 for VT_I8, and
// not the value.
INSTANTIATE_TEST_SUITE_P(Provisioning, ReturnValueTest,
                         ::testing::Values(ReturnCase{"Null", platform::Variant::Null(), 84, ""},
                                           ReturnCase{"Ui4", platform::Variant::Ui4(4000000000u), 85, "4000000000"},
                                           ReturnCase{"I4", platform::Variant::I4(-5), 86, "-5"},
                                           ReturnCase{"Bool", platform::Variant::Boolean(true), 87, "TRUE"},
                                           ReturnCase{"Text", platform::Variant::Text(L"denied"), 88, "denied"},
                                           ReturnCase{"Other", platform::Variant{platform::kVtI8, 1, {}}, 89, "20"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortRegistryValuesTest, NoOutputParametersIsEPointer) {
  wmi().OmitOutParams(L"StdRegProv", L"SetStringValue");
  EXPECT_EQ(Write(), platform::kEPointer);
  // A call that brings back no output object counts as an error, unlike a bad ReturnValue, so the
  // second and third values are not tried.
  EXPECT_EQ(wmi().MethodCalls().size(), 1u);
  EXPECT_EQ(SetRegistryString(registry(), nullptr, L"k", L"n", L"v", L"StdRegProv", L"SetStringValue"),
            platform::kEPointer);
}

// These calls come before ExecMethod, so no method call is recorded. The faults are cleared in
// each round so that only the named call fails.
TEST_F(PortRegistryValuesTest, PreparationFailuresEndTheOperation) {
  for (const char* call : {"GetObject", "GetMethod", "SpawnInstance"}) {
    SCOPED_TRACE(call);
    machine.faults().Clear();
    machine.faults().Inject(call, {.hresult = platform::kWbemENotFound});
    EXPECT_EQ(Write(), platform::kWbemENotFound);
  }
  EXPECT_TRUE(wmi().MethodCalls().empty());
  EXPECT_EQ(wmi().LiveObjects(), 3);
}

}  // namespace
