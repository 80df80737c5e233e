#pragma once
// Programs on the simulated machine. Facilities that simulate a Windows tool register it
// as a program under its image name ("rundll32.exe", "pnputil.exe", "cmd.exe", ...). Each
// process the creation calls start runs its program on a thread of its own (once it is not
// suspended), so its caller waits for it as on Windows, and a program may start processes of
// its own (the command interpreter starts the tool a line names): a child is a process of its
// own, in its parent's job, and ending the parent leaves it running. Each run is recorded when
// its process ends; RunningProcesses() lists those still running.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/clock.h"
#include "platform/sim/waitable.h"

namespace sim {

class Machine;
struct JobObject;

struct ProgramRun {
  std::wstring applicationName;  // as passed (full path), may be empty
  std::wstring commandLine;
  std::uint32_t sessionId = 0;   // 0: the service's session; else the console user's
  bool asConsoleUser = false;
  std::uint32_t exitCode = 0;
  std::uint64_t startMs = 0;
};

// Thrown inside a program's thread once its process is being terminated, at the program's
// next wait: the program does nothing more.
struct ProcessTerminated {};

// A process of the simulated machine; all its state is guarded by the wait hub's mutex.
struct Process : ProcessObject {
  ProgramRun run;
  std::function<std::uint32_t(const std::wstring&, std::uint32_t)> program;
  std::shared_ptr<JobObject> job;  // the innermost job it belongs to; null: none
  bool started = false;            // its thread was started (created running, or resumed)
  bool terminating = false;        // TerminateProcess (or its job's end) began its end
  bool exiting = false;            // its exit code is decided
  std::uint32_t terminationCode = 0;
};

// The primary thread's handle: suspended until ResumeThread when created suspended; signalled
// when its process has ended.
struct PrimaryThread : Waitable {
  std::shared_ptr<Process> process;
  std::uint32_t suspendCount = 0;
  bool IsSignalledFor(std::uint32_t) const override { return process->ended; }
};

class Processes {
 public:
  explicit Processes(Machine& machine);
  ~Processes();

  // A program gets the command line and the session; returns its exit code.
  using Program = std::function<std::uint32_t(const std::wstring& commandLine, std::uint32_t sessionId)>;
  // imageName is matched without letter case against the file name of the application
  // name, or of the first word of the command line.
  void RegisterProgram(std::wstring imageName, Program program);
  std::optional<Program> FindProgram(const std::wstring& imageName) const;
  // Puts `program` in place of the one registered under the name (or adds it); returns the
  // one it replaced, so a program can hand on what it does not handle itself.
  std::optional<Program> ReplaceProgram(const std::wstring& imageName, Program program);

  void Record(ProgramRun run);
  std::vector<ProgramRun> Runs() const;
  // Processes started and not yet ended (suspended ones too), in order of creation.
  std::vector<ProgramRun> RunningProcesses() const;
  // Those of them whose end nobody has begun: they can still act.
  std::vector<ProgramRun> UnendedProcesses() const;

  // A new process of `run` (its program looked up by the caller), in `job` unless null. Its
  // thread starts at once unless `suspended`. The caller holds no hub lock.
  std::shared_ptr<Process> Create(ProgramRun run, Program program, std::shared_ptr<JobObject> job, bool suspended);
  // Starts a suspended process's thread. Under the hub's mutex.
  void StartLocked(const std::shared_ptr<Process>& process);
  // Begins the end of a process: false when it has ended already. Under the hub's mutex.
  bool TerminateLocked(Process& process, std::uint32_t exitCode);
  // Begins the end of every live process in `job` or in a job nested in it. Under the hub's mutex.
  void TerminateJobLocked(const JobObject& job, std::uint32_t exitCode);
  bool JobHasProcessesLocked(const JobObject& job) const;

  // The process whose program runs on the calling thread; null on the service's own threads.
  static std::shared_ptr<Process> Current();
  // Waits, in the calling program, up to `ms` (Condition::kForever: for ever) for `done`;
  // throws ProcessTerminated once the program's process is being ended.
  static void WaitInProgram(std::uint32_t ms, const std::function<bool()>& done);

  // Programs that show a message box in the service's session, where nobody can dismiss it:
  // a program (other than the command interpreter) whose command line holds one of these
  // texts (any letter case) does nothing and never ends until it is terminated.
  std::vector<std::wstring> neverEnding;
  // Programs that are busy from their start and never wait for input: WaitForInputIdle on a
  // process whose command line holds one of these texts (any letter case) runs out its time.
  std::vector<std::wstring> neverIdle;
  bool NeverIdleLocked(const Process& process) const;
  int terminated = 0;  // processes whose end TerminateProcess or their job's end began
  // TerminateProcess only begins the end ("TerminateProcess is asynchronous"): the process
  // ends this long after it (simulated ms).
  std::uint32_t terminationDelayMs = 20;

  // The console session and whether a user is logged on there.
  std::uint32_t consoleSessionId = 1;
  bool consoleUserLoggedOn = true;

 private:
  void Body(const std::shared_ptr<Process>& process);
  bool HangsLocked(const Process& process) const;
  static bool HoldsAnyOf(const Process& process, const std::vector<std::wstring>& texts);

  Machine& machine_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::wstring, Program>> programs_;
  std::vector<ProgramRun> runs_;
  bool shuttingDown_ = false;                    // under the hub's mutex
  std::vector<std::shared_ptr<Process>> live_;   // under the hub's mutex
  struct Runner {
    Thread thread;
    std::shared_ptr<bool> done;  // under the hub's mutex
  };
  std::vector<Runner> runners_;  // under the hub's mutex
};

}  // namespace sim
