/*
 * Groups processes in unnamed job objects so that they can be limited and ended together. A
 * process created suspended can be assigned to the job before ResumeThread lets it run.
 */
#include "platform/win32/windows_clean.h"

#include "platform/win32/undef_sdk_names.h"
#undef CreateJobObject  // the seam's name, not the SDK's macro for CreateJobObjectW

#include "platform/jobs.h"

namespace platform {

Handle CreateJobObject() { return ::CreateJobObjectW(nullptr, nullptr); }

bool SetJobObjectLimitFlags(Handle job, std::uint32_t limitFlags) {
  // The whole structure is set, so these flags replace earlier ones.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = limitFlags;
  return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) != FALSE;
}

bool AssignProcessToJobObject(Handle job, Handle process) { return ::AssignProcessToJobObject(job, process) != FALSE; }

bool TerminateJobObject(Handle job, std::uint32_t exitCode) { return ::TerminateJobObject(job, exitCode) != FALSE; }

// Returns the previous suspend count, or 0xFFFFFFFF on failure.
std::uint32_t ResumeThread(Handle thread) { return ::ResumeThread(thread); }

}  // namespace platform
