// Job objects and suspended processes, against the simulated machine and, in the Wine suite,
// the real calls. A process created suspended runs nothing, so the tests need no program that
// runs for a while: what a job does to its processes shows on suspended ones.
#include <gtest/gtest.h>

#include <string>

#include "platform/jobs.h"
#include "platform/last_error.h"
#include "platform/processes.h"
#include "platform/unique_handle.h"
#include "platform/waits.h"
#include "tests/support/Backend.h"

namespace {

class ProcessJobs : public ::testing::Test {
 protected:
  // "cmd.exe /C exit <code>" from the system folder, created suspended.
  bool StartSuspended(std::uint32_t code, platform::ProcessInformation& info) {
    const std::wstring interpreter = platform::GetSystemDirectory() + L"\\cmd.exe";
    std::wstring commandLine = L"\"" + interpreter + L"\" /C exit " + std::to_wstring(code);
    platform::StartupInfo startup;
    if (!platform::CreateProcess(interpreter, commandLine, platform::kCreateSuspended | platform::kCreateNoWindow,
                                 nullptr, L"", startup, info))
      return false;
    process_.reset(info.process);
    thread_.reset(info.thread);
    return true;
  }
  static platform::UniqueHandle Job(std::uint32_t limits) {
    platform::UniqueHandle job(platform::CreateJobObject());
    EXPECT_TRUE(job);
    if (limits) EXPECT_TRUE(platform::SetJobObjectLimitFlags(job.get(), limits));
    return job;
  }
  static std::uint32_t ExitCode(platform::Handle process) {
    std::uint32_t code = 0;
    EXPECT_TRUE(platform::GetExitCodeProcess(process, code));
    return code;
  }

  testing_backend::Scope scope_;
  platform::UniqueHandle process_;
  platform::UniqueHandle thread_;
};

TEST_F(ProcessJobs, ASuspendedProcessRunsOnlyOnceResumedInItsJob) {
  platform::ProcessInformation info;
  ASSERT_TRUE(StartSuspended(7, info));
  auto job = Job(platform::kJobObjectLimitKillOnJobClose);
  EXPECT_EQ(platform::WaitForSingleObject(info.process, 200), platform::kWaitTimeout);
  EXPECT_EQ(ExitCode(info.process), platform::kStillActive);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job.get(), info.process));
  EXPECT_EQ(platform::ResumeThread(info.thread), 1u);
  EXPECT_EQ(platform::ResumeThread(info.thread), 0u);  // it was not suspended any more
  EXPECT_EQ(platform::WaitForSingleObject(info.process, 60'000), platform::kWaitObject0);
  EXPECT_EQ(ExitCode(info.process), 7u);
}

TEST_F(ProcessJobs, TerminatingTheJobEndsItsProcessesWithTheJobsExitCode) {
  platform::ProcessInformation info;
  ASSERT_TRUE(StartSuspended(0, info));
  auto job = Job(platform::kJobObjectLimitKillOnJobClose);
  ASSERT_TRUE(platform::AssignProcessToJobObject(job.get(), info.process));
  EXPECT_TRUE(platform::TerminateJobObject(job.get(), 1460));
  EXPECT_EQ(platform::WaitForSingleObject(info.process, 60'000), platform::kWaitObject0);
  EXPECT_EQ(ExitCode(info.process), 1460u);
  // An empty job terminates without error.
  EXPECT_TRUE(platform::TerminateJobObject(job.get(), 1460));
}

TEST_F(ProcessJobs, ClosingTheLastHandleEndsTheJobsProcessesOnlyWithKillOnClose) {
  for (const bool killOnClose : {true, false}) {
    SCOPED_TRACE(killOnClose ? "kill on close" : "no limit");
    platform::ProcessInformation info;
    ASSERT_TRUE(StartSuspended(0, info));
    auto job = Job(killOnClose ? platform::kJobObjectLimitKillOnJobClose : 0);
    ASSERT_TRUE(platform::AssignProcessToJobObject(job.get(), info.process));
    job.reset();
    EXPECT_EQ(platform::WaitForSingleObject(info.process, killOnClose ? 60'000 : 200),
              killOnClose ? platform::kWaitObject0 : platform::kWaitTimeout);
    if (!killOnClose) {
      EXPECT_TRUE(platform::TerminateProcess(info.process, 1));
      EXPECT_EQ(platform::WaitForSingleObject(info.process, 60'000), platform::kWaitObject0);
    }
  }
}

TEST_F(ProcessJobs, AProcessInAJobJoinsAnotherOnlyAsANestedEmptyJob) {
  platform::ProcessInformation info;
  ASSERT_TRUE(StartSuspended(0, info));
  auto outer = Job(platform::kJobObjectLimitKillOnJobClose);
  ASSERT_TRUE(platform::AssignProcessToJobObject(outer.get(), info.process));
  // A job that already holds another process is not in this process's hierarchy.
  platform::ProcessInformation otherInfo;
  platform::UniqueHandle firstProcess = std::move(process_), firstThread = std::move(thread_);
  ASSERT_TRUE(StartSuspended(0, otherInfo));
  auto busy = Job(platform::kJobObjectLimitKillOnJobClose);
  ASSERT_TRUE(platform::AssignProcessToJobObject(busy.get(), otherInfo.process));
  EXPECT_FALSE(platform::AssignProcessToJobObject(busy.get(), info.process));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAccessDenied);
  // An empty job nests in the process's job; ending the outer job ends the process.
  auto inner = Job(platform::kJobObjectLimitKillOnJobClose);
  EXPECT_TRUE(platform::AssignProcessToJobObject(inner.get(), info.process));
  EXPECT_TRUE(platform::TerminateJobObject(outer.get(), 9));
  EXPECT_EQ(platform::WaitForSingleObject(info.process, 60'000), platform::kWaitObject0);
  EXPECT_EQ(ExitCode(info.process), 9u);
}

}  // namespace
