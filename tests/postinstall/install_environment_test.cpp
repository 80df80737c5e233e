// The install environment on the simulated machine: version flags, folders, and the lookups
// whose failure ends the construction.
#include <gtest/gtest.h>

#include "DriverInstall/USBInstallService/postinstall/InstallEnvironment.h"
#include "platform/shell.h"
#include "platform/sim/shell_state.h"
#include "platform/sim/spooler.h"
#include "platform/sim/version_resources.h"
#include "platform/sim/volumes.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;
using postinstall::InstallEnvironment;
using postinstall::InstallEnvironmentError;

class InstallEnvironmentTest : public SimTest {
 protected:
  InstallEnvironmentTest() { StartTrace(); }
  sim::VersionResources& versions() { return machine.Get<sim::VersionResources>(); }
  std::vector<std::string> Args(TraceGroup g, std::uint16_t n) {
    auto events = EventsOf(g, n);
    return events.empty() ? std::vector<std::string>{"<none>"} : events[0].arguments;
  }
};

TEST_F(InstallEnvironmentTest, FoldersAreGathered) {
  machine.Get<sim::Volumes>().SetCurrentDirectory(L"C:\\Program Files\\Arden");
  InstallEnvironment env;
  EXPECT_EQ(env.workingFolder(), L"C:\\Program Files\\Arden");
  EXPECT_EQ(env.systemFolder(), L"C:\\Windows\\system32");
  EXPECT_EQ(env.commonAppDataFolder(), L"C:\\ProgramData");
  EXPECT_EQ(env.fontsFolder(), L"C:\\Windows\\Fonts");
  EXPECT_EQ(env.driverFolder(), L"C:\\Windows\\System32\\spool\\drivers\\x64\\3");
  EXPECT_EQ(env.PackageMonitorPath(), L"C:\\Program Files\\Arden\\network\\AMD64\\vlx22mon.dll");
  EXPECT_EQ(Args(TraceGroup::InstallEnvironment, 13), std::vector<std::string>{"Success"});
  EXPECT_EQ(Args(TraceGroup::InstallEnvironment, 21),
            (std::vector<std::string>{"Success", "C:\\Windows\\System32\\spool\\drivers\\x64\\3"}));
}

TEST_F(InstallEnvironmentTest, VersionFlags) {
  struct Case {
    std::uint32_t major, minor;
    bool w7, w8, w10;
  } cases[] = {{10, 0, false, false, true}, {6, 3, false, true, false}, {6, 2, false, true, false},
               {6, 1, true, false, false},  {10, 1, true, false, false}, {0, 0, true, false, false}};
  for (const auto& c : cases) {
    versions().os.majorVersion = c.major;
    versions().os.minorVersion = c.minor;
    InstallEnvironment env;
    EXPECT_EQ(env.isWindows7(), c.w7) << c.major << "." << c.minor;
    EXPECT_EQ(env.isWindows8(), c.w8) << c.major << "." << c.minor;
    EXPECT_EQ(env.isWindows10(), c.w10) << c.major << "." << c.minor;
  }
  EXPECT_EQ(Args(TraceGroup::InstallEnvironment, 16), (std::vector<std::string>{"false", "false", "true"}));
}

TEST_F(InstallEnvironmentTest, UnreadableVersionCountsAsWindows7) {
  struct Case {
    const char* name;
    void (*breakIt)(sim::VersionResources&);
    std::uint16_t event;
  } cases[] = {
      {"no ntdll", [](sim::VersionResources& v) { v.ntdllLoaded = false; }, 15},
      {"no export", [](sim::VersionResources& v) { v.hasRtlGetVersion = false; }, 16},
  };
  for (const auto& c : cases) {
    versions().ntdllLoaded = versions().hasRtlGetVersion = true;
    c.breakIt(versions());
    const platform::OsVersionInfoEx info = postinstall::GetOsVersion();
    EXPECT_EQ(info.majorVersion, 0u) << c.name;
    EXPECT_EQ(info.size, 0u) << c.name;
    EXPECT_TRUE(HasEvent(TraceGroup::OsVersion, c.event)) << c.name;
    InstallEnvironment env;
    EXPECT_TRUE(env.isWindows7()) << c.name;
  }
  EXPECT_EQ(Args(TraceGroup::OsVersion, 15), std::vector<std::string>{"126"});
  EXPECT_EQ(Args(TraceGroup::OsVersion, 16), std::vector<std::string>{"127"});
}

TEST_F(InstallEnvironmentTest, FailedRtlGetVersionIsTraced) {
  versions().rtlGetVersionStatus = static_cast<std::int32_t>(0xC0000001);
  EXPECT_EQ(postinstall::GetOsVersion().majorVersion, 0u);
  // The status has an event of its own: event 17 carries the last error alone.
  EXPECT_EQ(Args(TraceGroup::OsVersion, 18), std::vector<std::string>{"c0000001"});
  EXPECT_EQ(Args(TraceGroup::OsVersion, 17).size(), 1u);
}

TEST_F(InstallEnvironmentTest, FailedLookupFailsConstructionWithItsHresult) {
  struct Case {
    const char* call;
    std::wstring subject;
    std::int32_t expected;
    std::vector<std::string> lastEvents;  // the lookups that were traced
  } cases[] = {
      {"SHGetFolderPathW", sim::CsidlSubject(0x25), platform::kEInvalidArg, {"InstallEnvironment 20"}},
      {"GetPrinterDriverDirectoryW", L"", platform::HResultFromWin32(1801),
       {"InstallEnvironment 20", "InstallEnvironment 21"}},
      {"SHGetFolderPathW", sim::CsidlSubject(0x23), platform::kEFail,
       {"InstallEnvironment 20", "InstallEnvironment 21", "InstallEnvironment 19"}},
      {"SHGetFolderPathW", sim::CsidlSubject(0x14), platform::kEFail,
       {"InstallEnvironment 20", "InstallEnvironment 21", "InstallEnvironment 19", "InstallEnvironment 22"}},
  };
  for (const auto& c : cases) {
    machine.faults().Clear();
    etw().ClearEvents();
    machine.faults().Inject(c.call, {.error = 1801, .hresult = c.expected, .subject = c.subject});
    std::int32_t hr = 0;
    try {
      InstallEnvironment env;
    } catch (const InstallEnvironmentError& e) {
      hr = e.hr();
    }
    EXPECT_EQ(hr, c.expected) << c.call;
    std::vector<std::string> lookups;
    for (const auto& key : TraceKeys())
      if (key == "InstallEnvironment 19" || key == "InstallEnvironment 20" || key == "InstallEnvironment 21" ||
          key == "InstallEnvironment 22")
        lookups.push_back(key);
    EXPECT_EQ(lookups, c.lastEvents) << c.call;
    EXPECT_EQ(Args(TraceGroup::InstallEnvironment, 13), std::vector<std::string>{"Fail"});
  }
}

}  // namespace
