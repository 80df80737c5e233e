// Enabling the token's privileges against the simulated token: results, trace events of
// both variants, the file-log lines of ElevatePermissions, and the token's final state.
#include <gtest/gtest.h>

#include <functional>

#include "DriverInstall/USBInstallService/system/PrivilegeElevator.h"
#include "platform/sim/tokens.h"
#include "tests/support/SimTest.h"

namespace {

using diag::TraceGroup;

const std::wstring kLogFolder = L"C:\\ArdenPrinterDriverUSBLog";

class PrivilegesTest : public SimTest {
 protected:
  PrivilegesTest() {
    fs().CreateFolder(kLogFolder);
    token().Clear();
    StartTrace();
  }
  sim::ProcessToken& token() { return machine.Get<sim::ProcessToken>(); }
  void Fail(const char* call, std::uint32_t error, const wchar_t* subject = L"") {
    machine.faults().Inject(call, {.error = error, .subject = subject});
  }
  // The message field of every file-log line.
  std::vector<std::string> LogMessages() {
    std::vector<std::string> out;
    const std::string text = fs().ReadTextFile(kLogFolder + L"\\log.txt").value_or("");
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find("\r\n", start);
      const std::string line = text.substr(start, end - start);
      out.push_back(line.substr(line.rfind('\t') + 1));
      start = end == std::string::npos ? text.size() : end + 2;
    }
    return out;
  }
  std::vector<std::string> Args(TraceGroup group, std::uint16_t number) {
    std::vector<std::string> out;
    for (auto& e : EventsOf(group, number)) out.push_back(e.arguments.empty() ? "" : e.arguments[0]);
    return out;
  }
  std::uint32_t Elevate() {
    PrivilegeElevator elevator;  // its constructor runs ElevatePermissions once
    return elevator.ElevatePermissions();
  }
};

TEST_F(PrivilegesTest, EveryHeldPrivilegeIsEnabledKeepingItsOtherBits) {
  token().Add(L"SeTcbPrivilege", platform::kSePrivilegeEnabledByDefault);
  token().Add(L"SeLoadDriverPrivilege");
  token().Add(L"SeBackupPrivilege", platform::kSePrivilegeEnabled);

  EXPECT_EQ(EnableAllPrivileges(), 0u);

  for (auto& p : token().Privileges()) EXPECT_TRUE(p.attributes & platform::kSePrivilegeEnabled) << p.name;
  EXPECT_EQ(token().Privileges()[0].attributes, platform::kSePrivilegeEnabled | platform::kSePrivilegeEnabledByDefault);
  EXPECT_EQ(Args(TraceGroup::Provisioning, 147),
            (std::vector<std::string>{"SeTcbPrivilege", "SeLoadDriverPrivilege", "SeBackupPrivilege"}));
  EXPECT_EQ(Args(TraceGroup::Provisioning, 150), std::vector<std::string>{"SUCCESS"});
  EXPECT_TRUE(LogMessages().empty());  // only ElevatePermissions writes the file log
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

TEST_F(PrivilegesTest, EmptyTokenAdjustsAnEmptyListAndSucceeds) {
  EXPECT_EQ(Elevate(), 0u);
  EXPECT_EQ(token().adjustments, 2);
  EXPECT_EQ(token().lastAdjustmentCount, 0u);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"ElevatePermissions: SUCCESS", "ElevatePermissions: SUCCESS"}));
}

TEST_F(PrivilegesTest, AlreadyEnabledPrivilegesGiveTheSameLinesAsAnyOtherRun) {
  token().Add(L"SeTcbPrivilege");
  EXPECT_EQ(Elevate(), 0u);  // the first run enables, the second finds everything enabled
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"ElevatePermissions: SUCCESS", "ElevatePermissions: SUCCESS"}));
  EXPECT_EQ(Args(TraceGroup::Privilege, 16), (std::vector<std::string>{"SeTcbPrivilege", "SeTcbPrivilege"}));
}

TEST_F(PrivilegesTest, NotAllAssignedIsAFailureAfterEnablingWhatCould) {
  token().Add(L"SeTcbPrivilege");
  token().Add(L"SeCreateTokenPrivilege", 0, /*assignable=*/false);
  PrivilegeElevator elevator;
  EXPECT_EQ(elevator.ElevatePermissions(), platform::kErrorNotAllAssigned);
  EXPECT_TRUE(token().Privileges()[0].attributes & platform::kSePrivilegeEnabled);
  EXPECT_EQ(Args(TraceGroup::Privilege, 17), (std::vector<std::string>{"1300", "1300"}));
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"ElevatePermissions: error:1300", "ElevatePermissions: FAILURE",
                                                     "ElevatePermissions: error:1300", "ElevatePermissions: FAILURE"}));
}

TEST_F(PrivilegesTest, AFailedNameLookupStillEnablesThePrivilege) {
  token().Add(L"SeSecret", 0, true, /*lookupFails=*/true);
  token().Add(L"SeShutdownPrivilege");
  EXPECT_EQ(EnableAllPrivileges(), 0u);
  for (auto& p : token().Privileges()) EXPECT_TRUE(p.attributes & platform::kSePrivilegeEnabled) << p.name;
  EXPECT_EQ(Args(TraceGroup::Provisioning, 146), std::vector<std::string>{"1313"});

  token().Clear();
  token().Add(L"SeSecret", 0, true, true);
  PrivilegeElevator elevator;
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"LookupPrivilegeName Failed. Error:=0x521", "ElevatePermissions: SUCCESS"}));
}

// A record whose count claims more entries than were read: only the entries read are looked
// up and enabled, and nothing past the record is touched.
TEST_F(PrivilegesTest, CountBeyondTheRecordIsClampedToTheEntriesRead) {
  token().Add(L"SeShutdownPrivilege");
  token().Add(L"SeBackupPrivilege");
  token().extraClaimedEntries = 1000;
  EnableAllPrivileges();
  EXPECT_EQ(machine.faults().CallCount("LookupPrivilegeNameW"), 2);
  EXPECT_EQ(Args(TraceGroup::Provisioning, 147).size() + Args(TraceGroup::Provisioning, 146).size(), 2u);
}

struct StepFailure {
  const char* call;
  const wchar_t* subject;
  std::uint16_t elevateEvent;
  std::uint16_t enableAllEvent;
  const char* logLine;
};

class PrivilegeStepFailures : public PrivilegesTest, public ::testing::WithParamInterface<StepFailure> {};

TEST_P(PrivilegeStepFailures, ResultIsTheStepsErrorInBothVariantsAndTheTokenIsClosed) {
  const auto& step = GetParam();
  token().Add(L"SeTcbPrivilege");
  Fail(step.call, 1234, step.subject);

  PrivilegeElevator elevator;
  EXPECT_EQ(Args(TraceGroup::Privilege, step.elevateEvent), std::vector<std::string>{"1234"});
  EXPECT_EQ(Args(TraceGroup::Privilege, 19), std::vector<std::string>{"FAILURE"});
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{step.logLine, "ElevatePermissions: FAILURE"}));
  EXPECT_EQ(machine.handles().OpenCount(), 1u);  // the elevator's own mutex only

  EXPECT_EQ(EnableAllPrivileges(), 1234u);
  EXPECT_EQ(Args(TraceGroup::Provisioning, step.enableAllEvent), std::vector<std::string>{"1234"});
  EXPECT_EQ(Args(TraceGroup::Provisioning, 150), std::vector<std::string>{"FAILURE"});
  EXPECT_EQ(machine.handles().OpenCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PrivilegeStepFailures,
    ::testing::Values(
        StepFailure{"OpenProcessToken", L"", 12, 143, "ElevatePermissions: OpenProcessToken failed. error:1234"},
        StepFailure{"GetTokenInformation", L"size", 18, 149, "ElevatePermissions: GetTokenInformation FAILED error:1234"},
        StepFailure{"GetTokenInformation", L"list", 14, 145, "ElevatePermissions: GetTokenInformation failed. error:1234"},
        StepFailure{"AdjustTokenPrivileges", L"", 17, 148, "ElevatePermissions: error:1234"}));

TEST_F(PrivilegesTest, ElevatorTakesAndReleasesItsPrivateMutex) {
  {
    PrivilegeElevator elevator;
    // A wait or release failure would show as Mutex 18 or 19 here.
    EXPECT_EQ(TraceKeys(), (std::vector<std::string>{"Mutex 10", "Mutex 16", "Privilege 11", "Privilege 19"}));
    EXPECT_EQ(machine.handles().OpenCount(), 1u);
  }
  EXPECT_EQ(TraceKeys().back(), "Mutex 17");
  EXPECT_EQ(machine.handles().OpenCount(), 0u);
}

}  // namespace
