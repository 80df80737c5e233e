// The simulated machine's processes and their children: the tool a command line names is a
// process of its own, in the interpreter's job. Ending the interpreter leaves the tool running
// (TerminateProcess ends one process); ending the job ends both; a job that lets children
// break away silently keeps none of them; the job's session is its first process's.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/jobs.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/sim/command_interpreter.h"
#include "platform/sim/processes.h"
#include "platform/sim/sessions.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"
#include "tests/support/SimTest.h"

namespace {

const std::wstring kCmd = L"C:\\Windows\\system32\\cmd.exe";

class ProcessChildrenTest : public SimTest {
 protected:
  ProcessChildrenTest() { processes().neverEnding.push_back(L"printui"); }
  sim::Processes& processes() { return machine.Get<sim::Processes>(); }
  // Starts "cmd.exe /C <line>" suspended in `job` (none when null) and resumes it.
  void Start(const std::wstring& line, platform::Handle job) {
    std::wstring commandLine = kCmd + L" /C " + line;
    platform::ProcessInformation info;
    ASSERT_TRUE(platform::CreateProcess(kCmd, commandLine, platform::kCreateSuspended, nullptr, L"",
                                        platform::StartupInfo{}, info));
    process.reset(info.process);
    thread.reset(info.thread);
    if (job) ASSERT_TRUE(platform::AssignProcessToJobObject(job, info.process));
    ASSERT_EQ(platform::ResumeThread(info.thread), 1u);
  }
  // Lets the machine's programs run until `done`, within a simulated minute.
  template <typename Done>
  bool Settle(Done done) {
    for (int i = 0; i < 600 && !done(); ++i) machine.clock().Sleep(100);
    return done();
  }
  platform::UniqueHandle process, thread;
};

TEST_F(ProcessChildrenTest, EndingTheInterpreterLeavesItsToolRunningAndEndingTheJobEndsBoth) {
  platform::UniqueHandle job(platform::CreateJobObject());
  Start(L"rundll32 printui.dll,PrintUIEntry /ia", job.get());
  ASSERT_TRUE(Settle([&] { return processes().RunningProcesses().size() == 2; }));
  EXPECT_TRUE(platform::TerminateProcess(process.get(), 5));
  EXPECT_EQ(platform::WaitForSingleObject(process.get(), 60'000), platform::kWaitObject0);
  machine.clock().Sleep(1000);
  const auto left = processes().RunningProcesses();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].commandLine, L"rundll32 printui.dll,PrintUIEntry /ia");
  // The tool is still in the interpreter's job.
  EXPECT_TRUE(platform::TerminateJobObject(job.get(), 1460));
  ASSERT_TRUE(Settle([&] { return processes().RunningProcesses().empty(); }));
  const auto runs = processes().Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].exitCode, 5u);
  EXPECT_EQ(runs[1].exitCode, 1460u);
}

TEST_F(ProcessChildrenTest, TheJobsCloseEndsTheToolWithKillOnCloseOnly) {
  for (const bool killOnClose : {true, false}) {
    SCOPED_TRACE(killOnClose ? "kill on close" : "no limit");
    platform::UniqueHandle job(platform::CreateJobObject());
    if (killOnClose) ASSERT_TRUE(platform::SetJobObjectLimitFlags(job.get(), platform::kJobObjectLimitKillOnJobClose));
    Start(L"rundll32 printui.dll,PrintUIEntry /ia", job.get());
    ASSERT_TRUE(Settle([&] { return processes().RunningProcesses().size() == 2; }));
    job.reset();
    if (killOnClose) {
      EXPECT_TRUE(Settle([&] { return processes().RunningProcesses().empty(); }));
    } else {
      // Without the limit both run on after the job's handle went (the machine ends them).
      machine.clock().Sleep(1000);
      EXPECT_EQ(processes().RunningProcesses().size(), 2u);
    }
  }
}

// A program whose end has begun starts no child: the end of its job cannot miss a tool it was
// about to start.
TEST_F(ProcessChildrenTest, AProgramBeingEndedStartsNoChild) {
  std::atomic<bool> ending{false}, reached{false};
  std::atomic<int> childRuns{0};
  processes().RegisterProgram(L"child.exe", [&](const std::wstring&, std::uint32_t) {
    ++childRuns;
    return 0u;
  });
  processes().RegisterProgram(L"parent.exe", [&](const std::wstring&, std::uint32_t) {
    reached = true;
    while (!ending) std::this_thread::yield();  // busy, in no wait the end could cut
    std::uint32_t code = 0;
    sim::RunProgram({L"", L"child.exe", 0, false}, code);
    return 7u;
  });
  platform::UniqueHandle job(platform::CreateJobObject());
  ASSERT_TRUE(platform::SetJobObjectLimitFlags(job.get(), platform::kJobObjectLimitKillOnJobClose));
  std::wstring commandLine = L"parent.exe";
  platform::ProcessInformation info;
  ASSERT_TRUE(platform::CreateProcess(L"", commandLine, platform::kCreateSuspended, nullptr, L"",
                                      platform::StartupInfo{}, info));
  process.reset(info.process);
  thread.reset(info.thread);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job.get(), info.process));
  ASSERT_EQ(platform::ResumeThread(info.thread), 1u);
  ASSERT_TRUE(Settle([&] { return reached.load(); }));
  job.reset();  // kill-on-close: the parent's end begins
  ending = true;
  EXPECT_EQ(platform::WaitForSingleObject(process.get(), 60'000), platform::kWaitObject0);
  EXPECT_TRUE(Settle([&] { return processes().RunningProcesses().empty(); }));
  EXPECT_EQ(childRuns.load(), 0);
  std::uint32_t exitCode = 0;
  EXPECT_TRUE(platform::GetExitCodeProcess(process.get(), exitCode));
  EXPECT_NE(exitCode, 7u);
}

TEST_F(ProcessChildrenTest, ChildrenBreakAwayFromAJobThatLetsThemSilently) {
  platform::UniqueHandle job(platform::CreateJobObject());
  ASSERT_TRUE(platform::SetJobObjectLimitFlags(
      job.get(), platform::kJobObjectLimitKillOnJobClose | platform::kJobObjectLimitSilentBreakawayOk));
  Start(L"start rundll32 printui.dll,PrintUIEntry /ia", job.get());
  EXPECT_EQ(platform::WaitForSingleObject(process.get(), 60'000), platform::kWaitObject0);
  job.reset();
  machine.clock().Sleep(1000);
  EXPECT_EQ(processes().UnendedProcesses().size(), 1u);
}

TEST_F(ProcessChildrenTest, ASuspendedProcessNeverBecomesIdleAndAJobKeepsToOneSession) {
  std::wstring commandLine = kCmd + L" /C exit 0";
  platform::ProcessInformation info;
  ASSERT_TRUE(platform::CreateProcess(kCmd, commandLine, platform::kCreateSuspended, nullptr, L"",
                                      platform::StartupInfo{}, info));
  process.reset(info.process);
  thread.reset(info.thread);
  EXPECT_EQ(platform::WaitForInputIdle(info.process, 5000), platform::kWaitTimeout);
  // A job whose first process is in the console user's session takes none of session 0.
  platform::UniqueHandle job(platform::CreateJobObject());
  auto user = std::make_shared<sim::TokenObject>();
  user->sessionId = processes().consoleSessionId;
  user->primary = true;
  platform::UniqueHandle token(machine.handles().Insert(user));
  std::wstring userLine = kCmd + L" /C exit 0";
  platform::ProcessInformation userInfo;
  ASSERT_TRUE(platform::CreateProcessAsUser(token.get(), kCmd, userLine, platform::kCreateSuspended, nullptr, L"",
                                            platform::StartupInfo{}, userInfo));
  platform::UniqueHandle userProcess(userInfo.process), userThread(userInfo.thread);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job.get(), userInfo.process));
  EXPECT_FALSE(platform::AssignProcessToJobObject(job.get(), info.process));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  EXPECT_TRUE(platform::TerminateJobObject(job.get(), 1));
  EXPECT_TRUE(platform::TerminateProcess(info.process, 1));
}

}  // namespace
