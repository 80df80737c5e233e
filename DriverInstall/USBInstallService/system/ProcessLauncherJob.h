#pragma once
// A program the service starts runs in a job object of its own that ends with its last handle
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE). It is created suspended and resumed only once it is in
// the job, so nothing it starts (the print UI cmd.exe runs) can begin outside the job. Ending
// the job ends the program and every child it started; TerminateProcess on the program would
// leave its children running. The job's handle lives only in this process: should the service's
// process end, the job ends with it.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/processes.h"
#include "platform/unique_handle.h"

class JobProgram {
 public:
  JobProgram() = default;
  JobProgram(const JobProgram&) = delete;
  JobProgram& operator=(const JobProgram&) = delete;
  // Closing the job ends whatever of it still runs.
  ~JobProgram();

  // `create` makes the process with the flags it is given (the caller's, plus CREATE_SUSPENDED).
  // `extraLimits` go beside kill-on-close. False, with the last error set, when a step fails:
  // then nothing of the program runs.
  using Create = std::function<bool(std::uint32_t creationFlags, platform::ProcessInformation& info)>;
  bool Start(const Create& create, std::uint32_t creationFlags, std::uint32_t extraLimits = 0);
  platform::Handle process() const { return process_.get(); }

  // Waits for input idle up to the rest of `limitMs` since `startMs`, ending early once the
  // service's stop is asked for.
  void AwaitInputIdle(std::uint64_t startMs, std::uint32_t limitMs) const;

  enum class End { Ended, OverLimit, Stopped };
  // Waits up to the rest of `limitMs` since `startMs` for the program's end or the service's
  // stop; at either the whole job is ended (traced) and its end waited for, within a limit too.
  End AwaitEnd(const std::wstring& commandLine, std::uint64_t startMs, std::uint32_t limitMs);

 private:
  // Ends every process of the job; the error of TerminateJobObject, 0 when it succeeded.
  std::uint32_t EndJob(std::uint32_t exitCode);

  platform::UniqueHandle job_;
  platform::UniqueHandle process_;
  platform::UniqueHandle thread_;
};

// Milliseconds left of `limitMs` since `startMs` (GetTickCount64), 0 once it has passed.
std::uint32_t RemainingMs(std::uint64_t startMs, std::uint32_t limitMs);
