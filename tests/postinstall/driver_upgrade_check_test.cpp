// The driver-version check on the simulated machine: which version pairs run the driver steps.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "DriverInstall/USBInstallService/postinstall/DriverUpgradeCheck.h"
#include "tests/support/Participants.h"
#include "DriverInstall/USBInstallService/postinstall/FileVersion.h"
#include "DriverInstall/USBInstallService/provisioning/DriverInstallation.h"
#include "platform/event_log.h"
#include "platform/time.h"
#include "platform/sim/event_log.h"
#include "platform/sim/latencies.h"
#include "platform/sim/processes.h"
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

  // A pass of its own on this thread: COM and a WMI session, as the worker gives each pass.
  template <typename Body>
  static void InOwnSession(Body body) {
    ProvisioningRequest own;
    own.ComInitialized = platform::Succeeded(platform::CoInitialize());
    ASSERT_TRUE(own.ComInitialized);
    ASSERT_EQ(CreateWmiLocator(own.locator), platform::kSOk);
    ASSERT_EQ(ConnectWmiNamespace(kCimV2Namespace, *own.locator, own.printingServices), platform::kSOk);
    body(own);
    ReleaseWmiSession(own);
  }
  static void CheckInOwnPass() {
    InOwnSession([](ProvisioningRequest& own) {
      postinstall::CheckDriverUpgrade(&own, *own.printingServices, kCardPrinterName, kInf);
    });
  }
  // Passes on threads of the simulated machine, on its stepped clock: time moves only when
  // every one of them waits, so who reaches which step at which simulated moment is the same
  // on every run.
  void RunTogether(std::vector<std::function<void()>> bodies) {
    machine.clock().StartStepping();
    RunAsParticipants(machine.clock(), std::move(bodies));
    machine.clock().StopStepping();
    EXPECT_EQ(machine.clock().Stalls(), 0u);
  }
  int DriverAdds() {
    int adds = 0;
    for (const auto& call : wmi().MethodCalls()) adds += call.method == L"AddPrinterDriver";
    return adds;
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

// Two printers plugged in together on a machine whose driver is older than the package: both
// passes find the driver old, but the tools run once. The other pass reads the installed
// version again when its turn comes and finds the upgrade done.
TEST_F(DriverUpgradeCheckTest, TwoUpgradesAtOnceRunTheToolsOnce) {
  Versions(L"8.7.1", L"8.7.2");
  machine.Get<sim::Latencies>().wmiDriverAdd = 5000;
  etw().ClearEvents();
  RunTogether({&CheckInOwnPass, &CheckInOwnPass});

  const auto decided = EventsOf(TraceGroup::InstallEnvironment, 36);
  ASSERT_EQ(decided.size(), 2u);
  for (const auto& e : decided) EXPECT_EQ(e.arguments, (std::vector<std::string>{"8", "7", "1", "8", "7", "2"}));
  EXPECT_EQ(DriverAdds(), 1);
  EXPECT_EQ(EventsOf(TraceGroup::Provisioning, 115).size(), 1u);
  const auto foundDone = EventsOf(TraceGroup::InstallEnvironment, 37);
  ASSERT_EQ(foundDone.size(), 1u);
  EXPECT_EQ(foundDone[0].arguments, (std::vector<std::string>{"8", "7", "2"}));
  postinstall::FileVersion installed;
  postinstall::ReadFileProductVersion(kInstalled, installed);
  EXPECT_EQ(installed.build, 2);
}

// "Driver upgraded" (1003) tells of a version that changed. The tools answer "present"
// without running when a queue's port name holds their port's base name; then the installed
// version stays as it was, and no upgrade is logged.
TEST_F(DriverUpgradeCheckTest, AnUpgradeIsLoggedOnlyWhenTheInstalledVersionChanged) {
  struct Case {
    const char* what;
    std::vector<std::wstring> queuePorts;
    const char* versionAfter;  // null: no upgrade logged
  } cases[] = {
      {"no queue: the tools run", {}, "8.7.2"},
      {"a USB queue: the network driver is still installed", {L"USB VLX22 Port (Copy 2)"}, "8.7.2"},
      {"a network queue: the network tool does not run", {L"IP_VLX22 Network Port"}, nullptr},
      {"both: neither runs", {kUsbPortBaseName, L"VLX22 Network Port 3"}, nullptr},
  };
  request.serial = L"UPG0001";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Versions(L"8.7.1", L"8.7.2");
    {
      std::lock_guard lock(spooler().mutex);
      spooler().queues.clear();
    }
    int n = 0;
    for (const auto& port : c.queuePorts) spooler().AddQueue({L"Q" + std::to_wstring(n++), port, kCardPrinterName});
    const auto entriesBefore = machine.Get<sim::EventLog>().Entries().size();
    etw().ClearEvents();
    postinstall::CheckDriverUpgrade(&request, printing(), kCardPrinterName, kInf);
    ASSERT_TRUE(HasEvent(TraceGroup::Provisioning, 115)) << "the package is newer: the tools are to run";
    std::vector<std::vector<std::wstring>> upgrades;
    const auto entries = machine.Get<sim::EventLog>().Entries();
    for (std::size_t i = entriesBefore; i < entries.size(); ++i)
      if ((entries[i].eventId & 0xFFFF) == 1003) {
        EXPECT_EQ(entries[i].type, platform::kEventlogInformationType);
        upgrades.push_back(entries[i].strings);
      }
    if (c.versionAfter) {
      ASSERT_EQ(upgrades.size(), 1u);
      EXPECT_EQ(upgrades[0].at(0), L"UPG0001");
      EXPECT_EQ(upgrades[0].at(1), L"8.7.1");
      EXPECT_EQ(upgrades[0].at(2), platform::FromUtf8(c.versionAfter));
      EXPECT_FALSE(HasEvent(TraceGroup::InstallEnvironment, 38));
    } else {
      EXPECT_TRUE(upgrades.empty());
      EXPECT_EQ(EventsOf(TraceGroup::InstallEnvironment, 38).at(0).arguments.at(2), "1");
    }
  }
}

// A queue install and a driver upgrade of two passes never overlap, whichever starts first:
// the one that comes a second later waits until the other has ended.
struct Overlap {
  const char* what;
  bool upgradeFirst;
};
void PrintTo(const Overlap& o, std::ostream* out) { *out << o.what; }

class DriverUpgradeOverlapTest : public DriverUpgradeCheckTest, public testing::WithParamInterface<Overlap> {};

TEST_P(DriverUpgradeOverlapTest, QueueInstallAndUpgradeTakeTurns) {
  const bool upgradeFirst = GetParam().upgradeFirst;
  constexpr std::uint32_t kUpgradeMs = 5000, kQueueMs = 4000, kLaterMs = 1000;
  Versions(L"8.7.1", L"8.7.2");
  spooler().AddDriver({kCardPrinterName, L""});
  spooler().AddPort({kUsbPortBaseName, L"SN1"});
  auto& latencies = machine.Get<sim::Latencies>();
  latencies.wmiDriverAdd = kUpgradeMs;
  latencies.printUiQueueInstall = kQueueMs;
  const std::uint64_t start = machine.clock().NowMs();
  std::uint64_t upgradeAt = 0;
  machine.faults().BeforeCall("ExecMethod", L"AddPrinterDriver", [&] { upgradeAt = machine.clock().NowMs() - start; });
  std::int32_t installed = -1;
  RunTogether({[&] {
                 if (!upgradeFirst) platform::Sleep(kLaterMs);
                 CheckInOwnPass();
               },
               [&] {
                 if (upgradeFirst) platform::Sleep(kLaterMs);
                 InOwnSession([&](ProvisioningRequest& own) {
                   installed = InstallPrinterQueue(*own.printingServices, kCardPrinterName, kCardPrinterName,
                                                   kUsbPortBaseName);
                 });
               }});

  EXPECT_EQ(installed, 0);
  EXPECT_EQ(DriverAdds(), 1);
  std::uint64_t queueAt = 0;
  for (const auto& run : machine.Get<sim::Processes>().Runs())
    if (run.commandLine.find(L" /if ") != std::wstring::npos) {
      queueAt = run.startMs - start;
      break;
    }
  if (upgradeFirst) {
    EXPECT_EQ(upgradeAt, 0u);
    EXPECT_GE(queueAt, upgradeAt + kUpgradeMs);
  } else {
    EXPECT_EQ(queueAt, 0u);
    EXPECT_GE(upgradeAt, queueAt + kQueueMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Order, DriverUpgradeOverlapTest,
                         testing::Values(Overlap{"UpgradeFirst", true}, Overlap{"QueueInstallFirst", false}),
                         [](const testing::TestParamInfo<Overlap>& info) { return std::string(info.param.what); });

}  // namespace
