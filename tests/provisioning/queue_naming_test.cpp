// Free queue and port names: the base name first, then the lowest free copy number that no
// running pass holds; one query answers for every candidate.
#include <list>

#include "DriverInstall/USBInstallService/provisioning/NameReservation.h"
#include "DriverInstall/USBInstallService/provisioning/PrinterPorts.h"
#include "DriverInstall/USBInstallService/provisioning/QueueNaming.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

struct NamingCase {
  const char* name;
  std::vector<std::wstring> taken;
  std::wstring expected;
  std::vector<std::wstring> held;  // by a running pass, as port and queue suffixes alike
};

const std::wstring kBase = kCardPrinterName;
const std::wstring kPort = kUsbPortBaseName;

class NamingTest : public ProvisioningTest, public ::testing::WithParamInterface<NamingCase> {};

TEST_P(NamingTest, QueueNames) {
  StartTrace();
  for (const auto& suffix : GetParam().taken) spooler().AddQueue({kBase + suffix, L"P", L"Other driver"});
  std::list<NameReservation> holds;
  for (const auto& suffix : GetParam().held) holds.emplace_back().Hold(kPort + suffix, kBase + suffix);
  std::wstring name = L"left over";
  EXPECT_EQ(ChooseQueueName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, kBase + GetParam().expected);
  EXPECT_EQ(wmi().Queries(), std::vector<std::wstring>{L"Select * From Win32_Printer Where DeviceID Like 'Arden Card Printer%'"});
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 21).size(), 1u);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 22).at(0).arguments[0], platform::ToUtf8(kBase + GetParam().expected));
}

TEST_P(NamingTest, PortNames) {
  for (const auto& suffix : GetParam().taken) spooler().AddPort({kPort + suffix, L"X"});
  std::list<NameReservation> holds;
  for (const auto& suffix : GetParam().held) holds.emplace_back().Hold(kPort + suffix, kBase + suffix);
  std::wstring name = kPort;
  EXPECT_EQ(ChoosePortName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, kPort + GetParam().expected);
  EXPECT_EQ(wmi().Queries(), std::vector<std::wstring>{L"Select * From Win32_TCPIPPrinterPort Where Name Like 'USB VLX22 Port%'"});
}

INSTANTIATE_TEST_SUITE_P(
    Provisioning, NamingTest,
    ::testing::Values(NamingCase{"NoneTaken", {}, L""},
                      NamingCase{"BaseAndCopy1Taken", {L"", L" (Copy 1)"}, L" (Copy 2)"},
                      NamingCase{"GapIsFilled", {L"", L" (Copy 2)"}, L" (Copy 1)"},
                      // The spooler compares names without letter case.
                      NamingCase{"OtherCaseIsTaken", {L"", L" (COPY 1)"}, L" (Copy 2)"},
                      // A name that begins like the base is no candidate and takes none.
                      NamingCase{"LongerNameTakesNone", {L" Spare", L" (Copy 1"}, L""},
                      // Held by a pass whose port and queue the spooler does not have yet.
                      NamingCase{"HeldNamesAreSkipped", {L""}, L" (Copy 3)", {L" (Copy 1)", L" (COPY 2)"}},
                      NamingCase{"HeldBaseAlone", {}, L" (Copy 1)", {L""}}),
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

// Part of the answer is no answer: a copy name after the rows read so far could be taken by
// the rows that were not.
TEST_F(ProvisioningTest, AnAnswerCutShortChoosesNoName) {
  spooler().AddQueue({kBase, L"P", L"D"});
  spooler().AddQueue({kBase + L" (Copy 1)", L"P", L"D"});
  machine.faults().Inject("IEnumWbemClassObject::Next", {.hresult = platform::kWbemEFailed, .skip = 1});
  std::wstring name;
  EXPECT_EQ(ChooseQueueName(printing(), name), platform::kWbemEFailed);
  machine.faults().Clear();
  EXPECT_EQ(ChooseQueueName(printing(), name), platform::kSOk);
  EXPECT_EQ(name, std::wstring(kBase) + L" (Copy 2)");
}

}  // namespace
