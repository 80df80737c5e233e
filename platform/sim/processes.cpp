/*
 * Runs each simulated process's program on its own thread and carries the process from creation to
 * its recorded end. Create puts the process in live_ and StartLocked gives it a thread, whose Body
 * calls the program, settles the exit code, records the run and takes the process out of live_.
 * Ending a started process is cooperative: TerminateLocked only sets a flag, which WaitInProgram
 * turns into an exception that unwinds the program to Body. Process state, live_ and runners_ are
 * guarded by the hub's mutex, the program table and the recorded runs by mutex_; where both are
 * held, the hub's is taken first.
 */
#include "platform/sim/processes.h"

#include <utility>

#include "platform/sim/command_interpreter.h"
#include "platform/sim/machine.h"
#include "platform/sim/process_jobs.h"
#include "platform/text.h"

namespace sim {

namespace {
thread_local std::shared_ptr<Process> t_process;
// The exit code of a process its job's last handle took with it (none is documented).
constexpr std::uint32_t kKilledOnJobClose = 1;
}  // namespace

Processes::Processes(Machine& machine) : machine_(machine) {
  // The wait hub outlives this facility: the program threads wait on it until they are joined.
  machine.Get<WaitHub>();
}

Processes::~Processes() {
  // The process of the machine's programs would end with the machine: nothing is left running.
  std::vector<Runner> runners;
  {
    std::lock_guard lock(Hub().mutex);
    shuttingDown_ = true;
    for (auto& p : live_)
      if (!p->started) {
        // A process that never started has no thread to wait for, so it is only marked ended; no
        // run is recorded for it.
        p->ended = true;
      } else if (!p->terminating) {
        // One already being terminated keeps the exit code it was given.
        p->terminating = true;
        p->terminationCode = kKilledOnJobClose;
      }
    runners = std::move(runners_);
    Hub().Changed();
  }
  // Joined without the hub's lock, which each Body needs to finish. A program that neither waits
  // nor returns holds up the destructor here.
  for (auto& r : runners) r.thread.Join();
}

void Processes::RegisterProgram(std::wstring imageName, Program program) {
  std::lock_guard lock(mutex_);
  // A second program under the same name is kept but never found: lookups take the first match.
  programs_.emplace_back(std::move(imageName), std::move(program));
}

std::optional<Processes::Program> Processes::FindProgram(const std::wstring& imageName) const {
  std::lock_guard lock(mutex_);
  for (auto& [name, program] : programs_)
    if (platform::EqualsIgnoreCase(name, imageName)) return program;
  // The program is handed out as a copy, so it runs without mutex_ held.
  return std::nullopt;
}

std::optional<Processes::Program> Processes::ReplaceProgram(const std::wstring& imageName, Program program) {
  std::lock_guard lock(mutex_);
  for (auto& [name, existing] : programs_)
    if (platform::EqualsIgnoreCase(name, imageName)) return std::exchange(existing, std::move(program));
  programs_.emplace_back(imageName, std::move(program));
  return std::nullopt;
}

void Processes::Record(ProgramRun run) {
  std::lock_guard lock(mutex_);
  runs_.push_back(std::move(run));
}

std::vector<ProgramRun> Processes::Runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::vector<ProgramRun> Processes::RunningProcesses() const {
  std::lock_guard lock(Hub().mutex);
  std::vector<ProgramRun> out;
  for (auto& p : live_) out.push_back(p->run);
  return out;
}

std::vector<ProgramRun> Processes::UnendedProcesses() const {
  std::lock_guard lock(Hub().mutex);
  std::vector<ProgramRun> out;
  for (auto& p : live_)
    if (!p->terminating) out.push_back(p->run);
  return out;
}

std::shared_ptr<Process> Processes::Create(ProgramRun run, Program program, std::shared_ptr<JobObject> job,
                                           bool suspended) {
  // Threads whose process has ended are joined here, so a long run does not keep them all.
  std::vector<Runner> finished;
  {
    std::lock_guard lock(Hub().mutex);
    for (auto it = runners_.begin(); it != runners_.end();)
      if (*it->done) {
        finished.push_back(std::move(*it));
        it = runners_.erase(it);
      } else {
        ++it;
      }
  }
  for (auto& r : finished) r.thread.Join();
  auto process = std::make_shared<Process>();
  process->run = std::move(run);
  process->program = std::move(program);
  process->job = std::move(job);
  // Read from process->run, because `run` has been moved from by now.
  process->sessionId = process->run.sessionId;
  std::lock_guard lock(Hub().mutex);
  live_.push_back(process);
  if (!suspended) StartLocked(process);
  Hub().Changed();
  return process;
}

void Processes::StartLocked(const std::shared_ptr<Process>& process) {
  // Resuming a process that was terminated while suspended starts nothing.
  if (process->started || process->ended) return;
  process->started = true;
  // Decided once, at the start: a later change to neverEnding does not affect a process already
  // running.
  process->neverEnds = HangsLocked(*process);
  auto done = std::make_shared<bool>(false);
  runners_.push_back({Thread(machine_.clock(),
                             [this, process, done] {
                               Body(process);
                               std::lock_guard lock(Hub().mutex);
                               *done = true;
                             }),
                      done});
}

bool Processes::HangsLocked(const Process& process) const {
  // The interpreter shows no message box of its own; the tool it starts may.
  if (platform::EqualsIgnoreCase(ImageNameOf(process.run.applicationName, process.run.commandLine), L"cmd.exe"))
    return false;
  return HoldsAnyOf(process, neverEnding);
}

bool Processes::NeverIdleLocked(const Process& process) const { return HoldsAnyOf(process, neverIdle); }

bool Processes::HoldsAnyOf(const Process& process, const std::vector<std::wstring>& texts) {
  const std::wstring line = platform::ToUpperAscii(process.run.commandLine);
  for (const auto& text : texts)
    if (line.find(platform::ToUpperAscii(text)) != std::wstring::npos) return true;
  return false;
}

void Processes::Body(const std::shared_ptr<Process>& process) {
  t_process = process;
  std::uint32_t exitCode = 0;
  try {
    // The condition is never true, so only ProcessTerminated leads out of this wait.
    if (process->neverEnds)
      WaitInProgram(Condition::kForever, [] { return false; });
    else
      exitCode = process->program(process->run.commandLine, process->run.sessionId);
  } catch (const ProcessTerminated&) {
  }
  auto& hub = Hub();
  {
    std::unique_lock lock(hub.mutex);
    // Checked even when the program returned normally: a termination begun after its last wait
    // still replaces the program's own exit code.
    if (process->terminating) {
      if (!shuttingDown_) hub.changed.WaitFor(lock, terminationDelayMs, [this] { return shuttingDown_; });
      exitCode = process->terminationCode;
    }
    // From here TerminateLocked changes nothing, so the run can be read below without the lock.
    process->exiting = true;
    // Under the hub's lock: the lists of running processes copy the record under it.
    process->run.exitCode = exitCode;
  }
  // Recorded before `ended` is set, so whoever sees the process ended also finds its run in
  // Runs().
  Record(process->run);
  std::lock_guard lock(hub.mutex);
  process->exitCode = exitCode;
  process->ended = true;
  std::erase(live_, process);
  hub.Changed();
  t_process.reset();
}

// The first termination wins: ended with 5 and then with 9 while still terminating, a process
// exits with 5 and is counted once. The caller must own a reference to the process, since live_
// may drop its own here before the last use.
bool Processes::TerminateLocked(Process& process, std::uint32_t exitCode) {
  if (process.ended) return false;
  if (process.terminating || process.exiting) return true;
  ++terminated;
  if (!process.started) {
    // A suspended process has run nothing: it ends at once.
    process.ended = true;
    process.exitCode = process.run.exitCode = exitCode;
    std::erase_if(live_, [&](const auto& p) { return p.get() == &process; });
    Record(process.run);
  } else {
    process.terminating = true;
    process.terminationCode = exitCode;
  }
  Hub().Changed();
  return true;
}

void Processes::TerminateJobLocked(const JobObject& job, std::uint32_t exitCode) {
  // Iterates over a copy, because TerminateLocked erases suspended processes from live_; the copy
  // also keeps them alive meanwhile.
  const auto live = live_;
  for (auto& p : live)
    if (p->job && p->job->IsWithin(job)) TerminateLocked(*p, exitCode);
}

// A process being terminated still counts until Body removes it from live_.
bool Processes::JobHasProcessesLocked(const JobObject& job) const {
  for (auto& p : live_)
    if (p->job && p->job->IsWithin(job)) return true;
  return false;
}

std::shared_ptr<Process> Processes::Current() { return t_process; }

void Processes::WaitInProgram(std::uint32_t ms, const std::function<bool()>& done) {
  auto self = t_process;
  auto& hub = Hub();
  std::unique_lock lock(hub.mutex);
  // `done` is evaluated under the hub's mutex, so it must not lock it again. On a thread without a
  // process this is a plain wait.
  hub.changed.WaitFor(lock, ms, [&] { return (self && self->terminating) || done(); });
  // Termination takes precedence over a `done` that came true at the same time. A timeout returns
  // normally, so the caller must check its condition itself.
  if (self && self->terminating) throw ProcessTerminated{};
}

}  // namespace sim
