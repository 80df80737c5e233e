// Free queue and port names: the base name first, then the lowest free copy number.
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

struct NamingCase {
  const char* name;
  std::vector<std::wstring> taken;
  std::wstring expected;
  std::size_t queries;
};

const std::wstring kBase = kCardPrinterName;
const std::wstring kPort = kUsbPortBaseName;

class NamingTest : public ProvisioningTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(NamingTest, QueueNames) {
  StartTrace();
  for (const auto& suffix : GetParam().taken) spooler().AddQueue({kBase + suffix, L"P", L"Other driver"});
  std::wstring name = L"left over";
  EXPECT_EQ(ChooseQueueName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, kBase + GetParam().expected);
  EXPECT_EQ(wmi().Queries().size(), GetParam().queries);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 21).size(), GetParam().queries);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 22).at(0).arguments[0], platform::ToUtf8(kBase + GetParam().expected));
  EXPECT_EQ(wmi().Queries().front(), L"Select * From Win32_Printer Where DeviceID='Arden Card Printer'");
}

TEST_P(NamingTest, PortNames) {
  for (const auto& suffix : GetParam().taken) spooler().AddPort({kPort + suffix, L"X"});
  std::wstring name = kPort;
  EXPECT_EQ(ChoosePortName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, kPort + GetParam().expected);
  EXPECT_EQ(wmi().Queries().size(), GetParam().queries);
  EXPECT_EQ(wmi().Queries().front(), L"Select * From Win32_TCPIPPrinterPort Where Name='USB VLX22 Port'");
}

INSTANTIATE_TEST_SUITE_P(
    Provisioning, NamingTest,
    ::testing::Values(NamingCase{"NoneTaken", {}, L"", 1},
                      NamingCase{"BaseAndCopy1Taken", {L"", L" (Copy 1)"}, L" (Copy 2)", 3},
                      NamingCase{"GapIsFilled", {L"", L" (Copy 2)"}, L" (Copy 1)", 2},
                      // WMI compares names without letter case, as the spooler does.
                      NamingCase{"OtherCaseIsTaken", {L"", L" (COPY 1)"}, L" (Copy 2)", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// A query that fails tells nothing about the name: taken as free, it would send the queue
// install to another printer's queue of that name.
TEST_F(ProvisioningTest, FailedQueryChoosesNoName) {
  StartTrace();
  spooler().AddQueue({kBase, L"P", L"D"});
  for (const char* call : {"ExecQuery", "IEnumWbemClassObject::Next", "IEnumWbemClassObject::Reset"}) {
    SCOPED_TRACE(call);
    machine.faults().Clear();
    etw().ClearEvents();
    machine.faults().Inject(call, {.hresult = platform::kWbemEFailed});
    std::wstring name;
    EXPECT_EQ(ChooseQueueName(printing(), name), platform::kWbemEFailed);
    EXPECT_EQ(EventsOf(diag::TraceGroup::Provisioning, 183).at(0).arguments,
              (std::vector<std::string>{"Arden Card Printer", "80041001"}));
    EXPECT_FALSE(HasEvent(diag::TraceGroup::Provisioning, 22));
  }
  EXPECT_EQ(wmi().LiveObjects(), 3);
}

// Only the candidate's own query counts: a failure on a later name after a taken one fails too.
TEST_F(ProvisioningTest, FailedQueryOnACopyNameChoosesNoName) {
  spooler().AddQueue({kBase, L"P", L"D"});
  machine.faults().Inject("ExecQuery", {.hresult = platform::kWbemEFailed, .skip = 1});
  std::wstring name;
  EXPECT_EQ(ChooseQueueName(printing(), name), platform::kWbemEFailed);
  machine.faults().Clear();
  EXPECT_EQ(ChooseQueueName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, std::wstring(kBase) + L" (Copy 1)");
}

}  // namespace
