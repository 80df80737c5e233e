#pragma once
// Job objects of the simulated machine. A job knows its limits, the session of its first
// process, the job it is nested in, and how many handles name it; which processes it holds
// is a property of the processes (sim::Process::job), so that a process stays in its job
// after the job's last handle is closed, as on Windows.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/sim/handle_table.h"

namespace sim {

struct JobObject : KernelObject {
  std::uint32_t limitFlags = 0;
  std::optional<std::uint32_t> sessionId;  // of the first process assigned
  std::shared_ptr<JobObject> parent;       // the job it is nested in, if any
  int openHandles = 1;                     // handles name it (they are never duplicated)
  // With JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, closing the last handle ends every process of
  // the job.
  void OnHandleClosed() override;
  // Whether `job` is this job or one it is nested in.
  bool IsWithin(const JobObject& job) const;
};

}  // namespace sim
