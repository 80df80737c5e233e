#pragma once
// Job objects: a group of processes that ends as one. A program started suspended, put in a
// job and then resumed cannot start a child outside the job, since children inherit their
// parent's job; ending the job ends the program and every child it started.
#include <cstdint>

#include "platform/types.h"

namespace platform {

// CreateProcess flag: the primary thread does not run until ResumeThread.
inline constexpr std::uint32_t kCreateSuspended = 0x00000004u;
// JOBOBJECT_BASIC_LIMIT_INFORMATION.LimitFlags.
inline constexpr std::uint32_t kJobObjectLimitSilentBreakawayOk = 0x00001000u;
inline constexpr std::uint32_t kJobObjectLimitKillOnJobClose = 0x00002000u;
// JOBOBJECTINFOCLASS JobObjectExtendedLimitInformation.
inline constexpr std::uint32_t kJobObjectExtendedLimitInformation = 9;
// sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) on 64-bit Windows.
inline constexpr std::uint32_t kJobObjectExtendedLimitInformationSize = 144;
// ResumeThread's failure value.
inline constexpr std::uint32_t kResumeThreadFailed = 0xFFFFFFFFu;

// CreateJobObjectW without a name or security attributes (the handle is not inherited):
// a new job with no limits and no process; null on failure.
Handle CreateJobObject();
// SetInformationJobObject with JobObjectExtendedLimitInformation whose basic limits carry
// `limitFlags` and nothing else.
bool SetJobObjectLimitFlags(Handle job, std::uint32_t limitFlags);
bool AssignProcessToJobObject(Handle job, Handle process);
// Ends every process of the job (and of the jobs nested in it) as TerminateProcess would,
// with `exitCode`; like TerminateProcess, the ends are only begun.
bool TerminateJobObject(Handle job, std::uint32_t exitCode);
// The thread's previous suspend count, or kResumeThreadFailed.
std::uint32_t ResumeThread(Handle thread);

}  // namespace platform
