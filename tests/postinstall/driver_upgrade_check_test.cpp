// The driver-version check on the simulated machine: which version pairs run the driver steps.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/DriverUpgradeCheck.h"
#include "platform/sim/print_tools.h"
#include "platform/sim/shell_state.h"
#include "platform/sim/version_resources.h"
#include "platform/sim/volumes.h"
#include "tests/provisioning/ProvisioningFixture.h"

namespace {

using diag::TraceGroup;

const std::wstring kWorking = L"C:\\Program Files\\Arden";
const std::wstring kInstalled = L"C:\\Windows\\System32\\spool\\drivers\\x64\\3\\vlx22mon.dll";
const std::wstring kPackage = kWorking + L"\\network\\AMD64\\vlx22mon.dll";
const std::wstring kInf = kWorking + L"\\network\\vlx22drv.inf";

class DriverUpgradeCheckTest : public ProvisioningTest {
 protected:
  void SetUp() override {
    ProvisioningTest::SetUp();
    StartTrace();
    machine.Get<sim::PrintTools>();
    machine.Get<sim::Volumes>().SetCurrentDirectory(kWorking);
    fs().WriteTextFile(kInf, "[Version]");
  }
  void Versions(const wchar_t* installed, const wchar_t* package) {
    auto& v = machine.Get<sim::VersionResources>();
    fs().Remove(kInstalled);
    fs().Remove(kPackage);
    if (installed) v.AddFile(kInstalled, sim::BuildVersionResource(installed));
    if (package) v.AddFile(kPackage, sim::BuildVersionResource(package));
  }
  // Whether the last check ran the driver steps; the network driver step is seen at WMI.
  bool Check() {
    etw().ClearEvents();
    const auto callsBefore = wmi().MethodCalls().size();
    postinstall::CheckDriverUpgrade(&request, printing(), kCardPrinterName, kInf);
    const bool ran = HasEvent(TraceGroup::Provisioning, 115);
    EXPECT_NE(ran, HasEvent(TraceGroup::Provisioning, 117));
    EXPECT_EQ(ran, HasEvent(TraceGroup::Provisioning, 116));
    EXPECT_EQ(ran, wmi().MethodCalls().size() > callsBefore);
    return ran;
  }
};

TEST_F(DriverUpgradeCheckTest, ComparisonTable) {
  struct Case {
    const wchar_t* installed;
    const wchar_t* package;
    bool runs;
  } cases[] = {
      {L"8.7.1", L"8.7.2", true},           {L"8.7.2", L"8.7.1", false},        {L"8.6.9", L"8.7.0", true},
      {L"9.0.0", L"8.9.9", false},          {L"8.7.1.100", L"8.7.1.200", false}, {L"8.7.1.200", L"8.7.1.100", false},
      {nullptr, L"8.7.1", true},            {L"8.7.1", nullptr, false},          {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    Versions(c.installed, c.package);
    EXPECT_EQ(Check(), c.runs) << (c.installed ? platform::ToUtf8(c.installed) : "none") << " / "
                               << (c.package ? platform::ToUtf8(c.package) : "none");
  }
}

TEST_F(DriverUpgradeCheckTest, PathsAreTraced) {
  Versions(L"8.7.1", L"8.7.2");
  Check();
  EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 31).at(0).arguments[0], platform::ToUtf8(kInstalled));
  EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 36).at(0).arguments,
            (std::vector<std::string>{"8", "7", "1", "8", "7", "2"}));
}

TEST_F(DriverUpgradeCheckTest, WithoutTheEnvironmentTheCheckDoesNotRun) {
  Versions(nullptr, L"8.7.2");
  machine.faults().Inject("SHGetFolderPathW", {.hresult = platform::kEFail, .subject = sim::CsidlSubject(0x25)});
  postinstall::CheckDriverUpgrade(&request, printing(), kCardPrinterName, kInf);
  EXPECT_TRUE(wmi().MethodCalls().empty());
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 115));
  EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 35).at(0).arguments[0], "80004005");
  EXPECT_FALSE(HasEvent(TraceGroup::Provisioning, 117));
  EXPECT_FALSE(HasEvent(TraceGroup::InstallEnvironment, 31));
}

}  // namespace
