// Job objects and resuming a suspended process on the simulated machine.
#include "platform/sim/process_jobs.h"

#include "platform/jobs.h"
#include "platform/last_error.h"
#include "platform/sim/machine.h"
#include "platform/sim/processes.h"

namespace sim {

void JobObject::OnHandleClosed() {
  if (!HasCurrent()) return;
  std::lock_guard lock(Hub().mutex);
  if (--openHandles > 0 || !(limitFlags & platform::kJobObjectLimitKillOnJobClose)) return;
  // No exit code is documented for the processes the job's close ends.
  Current().Get<Processes>().TerminateJobLocked(*this, 1);
}

bool JobObject::IsWithin(const JobObject& job) const {
  for (const JobObject* j = this; j; j = j->parent.get())
    if (j == &job) return true;
  return false;
}

}  // namespace sim

namespace platform {

namespace {
constexpr std::uint32_t kSupportedLimits = kJobObjectLimitKillOnJobClose | kJobObjectLimitSilentBreakawayOk;
}

Handle CreateJobObject() {
  if (sim::InjectedFault("CreateJobObjectW")) return nullptr;
  sim::Current().Get<sim::Processes>();  // the processes outlive the jobs that end them
  return sim::Current().handles().Insert(std::make_shared<sim::JobObject>());
}

bool SetJobObjectLimitFlags(Handle job, std::uint32_t limitFlags) {
  if (sim::InjectedFault("SetInformationJobObject")) return false;
  auto j = sim::Current().handles().Get<sim::JobObject>(job);
  if (!j) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (limitFlags & ~kSupportedLimits) {
    // The other limits are not simulated: a caller that sets one would rely on nothing here.
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  std::lock_guard lock(sim::Hub().mutex);
  j->limitFlags = limitFlags;
  return true;
}

bool AssignProcessToJobObject(Handle job, Handle process) {
  if (sim::InjectedFault("AssignProcessToJobObject")) return false;
  auto j = sim::Current().handles().Get<sim::JobObject>(job);
  auto p = sim::Current().handles().Get<sim::Process>(process);
  if (!j || !p) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  auto& processes = sim::Current().Get<sim::Processes>();
  std::lock_guard lock(sim::Hub().mutex);
  // An ended process cannot join; every process of a job runs in the job's session (the
  // session of the first process assigned).
  if (p->ended || (j->sessionId && *j->sessionId != p->sessionId)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (p->job && !p->job->IsWithin(*j)) {
    // A process already in a job joins another only as a nested job: one that holds no
    // process yet, which then nests in the process's job.
    if (j->parent || processes.JobHasProcessesLocked(*j)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    j->parent = p->job;
  }
  if (!p->job || !p->job->IsWithin(*j)) p->job = j;
  if (!j->sessionId) j->sessionId = p->sessionId;
  return true;
}

bool TerminateJobObject(Handle job, std::uint32_t exitCode) {
  if (sim::InjectedFault("TerminateJobObject")) return false;
  auto j = sim::Current().handles().Get<sim::JobObject>(job);
  if (!j) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  std::lock_guard lock(sim::Hub().mutex);
  sim::Current().Get<sim::Processes>().TerminateJobLocked(*j, exitCode);
  return true;
}

std::uint32_t ResumeThread(Handle thread) {
  if (sim::InjectedFault("ResumeThread")) return kResumeThreadFailed;
  auto t = sim::Current().handles().Get<sim::PrimaryThread>(thread);
  if (!t) {
    SetLastError(kErrorInvalidHandle);
    return kResumeThreadFailed;
  }
  std::lock_guard lock(sim::Hub().mutex);
  const std::uint32_t previous = t->suspendCount;
  if (previous > 0 && --t->suspendCount == 0) sim::Current().Get<sim::Processes>().StartLocked(t->process);
  sim::Hub().Changed();
  return previous;
}

}  // namespace platform
