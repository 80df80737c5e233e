/*
 * Runs one program inside a kill-on-close job and bounds how long the caller is held by it. Start
 * has to succeed before either wait, since both use the process handle it stores. A caller using
 * both waits passes them the same start tick, so time spent on input idle comes off the run's
 * limit. A stop request refuses a start, cuts the idle wait short and ends a running job.
 */
#include "DriverInstall/USBInstallService/system/ProcessLauncherJob.h"

#include <algorithm>

#include "DriverInstall/USBInstallService/diagnostics/Trace.h"
#include "DriverInstall/USBInstallService/system/StopRequest.h"
#include "DriverInstall/USBInstallService/system/ToolLimits.h"
#include "platform/jobs.h"
#include "platform/last_error.h"
#include "platform/time.h"
#include "platform/waits.h"

namespace {
// How often a wait that cannot also wait for the stop's event looks at the stop.
constexpr std::uint32_t kStopCheckMs = 1000;
}  // namespace

// Comparing before subtracting keeps the result from wrapping: of 120000 ms with 45000 spent,
// 75000 is left; with 130000 spent, 0.
std::uint32_t RemainingMs(std::uint64_t startMs, std::uint32_t limitMs) {
  const std::uint64_t spent = platform::GetTickCount64() - startMs;
  return spent >= limitMs ? 0 : static_cast<std::uint32_t>(limitMs - spent);
}

JobProgram::~JobProgram() {
  thread_.reset();
  process_.reset();
  job_.reset();
}

bool JobProgram::Start(const Create& create, std::uint32_t creationFlags, std::uint32_t extraLimits) {
  // Once the service is stopping, no program of a pass starts.
  if (StopRequested()) {
    // Callers trace the last error after a failed start, so a refusal has to leave its own code
    // there.
    platform::SetLastError(kToolStoppedExitCode);
    return false;
  }
  job_.reset(platform::CreateJobObject());
  if (!job_ || !platform::SetJobObjectLimitFlags(job_.get(), platform::kJobObjectLimitKillOnJobClose | extraLimits))
    return false;
  platform::ProcessInformation info;
  if (!create(creationFlags | platform::kCreateSuspended, info)) return false;
  process_.reset(info.process);
  thread_.reset(info.thread);
  if (platform::AssignProcessToJobObject(job_.get(), info.process) &&
      platform::ResumeThread(info.thread) != platform::kResumeThreadFailed)
    return true;
  // It has run nothing: end it, so that a process outside the job never runs.
  const std::uint32_t error = platform::GetLastError();
  if (platform::TerminateProcess(info.process, error)) platform::WaitForSingleObject(info.process, kTerminationLimitMs);
  thread_.reset();
  process_.reset();
  // Ending the process and closing its handles can overwrite the last error; the caller needs the
  // one from the failed assignment or resume.
  platform::SetLastError(error);
  return false;
}

void JobProgram::AwaitInputIdle(std::uint64_t startMs, std::uint32_t limitMs) const {
  // Waits in slices of at most a second, so 2500 ms take about three rounds with a look at the
  // stop between them. Any result but a timeout, a failure included, ends the loop.
  for (std::uint32_t left = RemainingMs(startMs, limitMs); left > 0 && !StopRequested();
       left = RemainingMs(startMs, limitMs))
    if (platform::WaitForInputIdle(process_.get(), std::min(left, kStopCheckMs)) != platform::kWaitTimeout) return;
}

std::uint32_t JobProgram::EndJob(std::uint32_t exitCode) {
  const bool ended = platform::TerminateJobObject(job_.get(), exitCode);
  const std::uint32_t error = ended ? 0 : platform::GetLastError();
  // TerminateJobObject only begins the ends: the program is gone once its handle is signalled.
  if (ended) platform::WaitForSingleObject(process_.get(), kTerminationLimitMs);
  return error;
}

JobProgram::End JobProgram::AwaitEnd(const std::wstring& commandLine, std::uint64_t startMs, std::uint32_t limitMs) {
  // The program comes first because the lowest signalled index is reported: one that finished just
  // as the stop came still counts as ended.
  platform::Handle handles[] = {process_.get(), StopRequestEvent()};
  const std::size_t count = handles[1] ? 2 : 1;
  const std::uint32_t result = platform::WaitForMultipleObjects(std::span<const platform::Handle>(handles, count), false,
                                                                RemainingMs(startMs, limitMs));
  if (result == platform::kWaitObject0 + 1) {
    TRACE_EVENT(Utility, 96, commandLine, EndJob(kToolStoppedExitCode));
    return End::Stopped;
  }
  if (result != platform::kWaitTimeout) return End::Ended;
  const std::uint32_t error = EndJob(kToolTimedOutExitCode);
  TRACE_EVENT(Utility, 95, commandLine, limitMs / 1000, error);
  return End::OverLimit;
}
