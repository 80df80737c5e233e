/*
 * Carries out one run of a scenario and turns it into a RunResult, either in the calling process
 * (RunHere) or in a forked child. RunAndCheck does the work in both cases. For a child,
 * StartIsolated forks and returns at once, ReadChild collects the JSON sent through the pipe, and
 * FinishIsolated reaps the child and merges that JSON with the exit status and anything a
 * sanitizer wrote. The calls must come in that order; RunIsolated makes them for one child, while
 * a pool can interleave them over several.
 */
#include "tools/sweep/SweepRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/text.h"
#include "tools/sweep/ErrorTable.h"
#include "tools/sweep/Invariants.h"
#include "tools/sweep/KillSweep.h"

namespace sweep {

namespace {

using Clock = std::chrono::steady_clock;

simulator::Scenario WithInjection(simulator::Scenario scenario, const std::optional<Injection>& injection) {
  if (!injection) return scenario;
  const ErrorChoice* error = FindError(injection->call, injection->error);
  sim::Fault fault;
  // An error that FindError does not find leaves both codes at 0.
  fault.error = error ? error->error : 0;
  fault.hresult = error ? error->hresult : 0;
  fault.skip = injection->occurrence;
  fault.times = 1;
  fault.subject = injection->subject;
  // First, so the scenario's own faults on the same call do not hide the counted calls.
  scenario.machine.faults.insert(scenario.machine.faults.begin(), {injection->call, fault});
  return scenario;
}

RunResult RunAndCheck(const simulator::Scenario& original, const std::optional<Injection>& injection,
                      bool recordCalls, const simulator::ProgressSink& progress,
                      const std::optional<sim::Schedule>& schedule, const std::optional<Kill>& kill) {
  const simulator::Scenario scenario = WithSettleTime(WithInjection(original, injection));
  RunResult result;
  LinkSnapshot links;
  // Outlives RunScenario, whose hooks refer to it, and is asked for the kill's moment afterwards.
  KillPlan plan(kill);
  simulator::RunHooks hooks;
  hooks.schedule = schedule;
  hooks.before = [&](sim::Machine& machine) {
    if (recordCalls) machine.faults().StartCallLog();
    links = SnapshotLinks(scenario, machine);
    plan.Arm(machine);
  };
  hooks.after = [&](sim::Machine& machine, nlohmann::json&) {
    // The machine is in reach only inside the hooks, so its checks and the switch point count are
    // taken here; the lines from the final state are appended later.
    result.broken = CheckMachine(machine, links, injection ? injection->call : std::string());
    if (recordCalls) result.calls = machine.faults().CallLog();
    result.switchPoints = plan.SwitchPoints(machine);
  };
  const auto state = simulator::RunScenario(scenario, progress, hooks);
  // The kill and the start after it, as timeline steps, for the checks that follow the steps.
  const simulator::Scenario checked = plan.AsSteps(scenario);
  for (auto& line : CheckFinalState({checked, state, injection ? injection->call : std::string()}, &result.converged))
    result.broken.push_back(std::move(line));
  return result;
}

// FinishIsolated reads these same keys back, so the two must change together. The duration is not
// sent, as the parent measures it.
std::string Serialise(const RunResult& result) {
  nlohmann::json j;
  j["broken"] = result.broken;
  j["converged"] = result.converged;
  j["switchPoints"] = result.switchPoints;
  j["calls"] = nlohmann::json::array();
  for (const auto& c : result.calls) j["calls"].push_back({c.call, platform::ToUtf8(c.subject)});
  return j.dump();
}

// A write may take only part of the text, so the rest is sent in turn. An error ends it silently;
// the cut JSON then fails to parse in FinishIsolated, which reports that if nothing else is
// broken.
void WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The first line a sanitizer wrote, if any.
std::string SanitizerReport(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
      return line;
  return {};
}

}  // namespace

// Has no child and no watchdog: a crash or a hang of the run is the caller's own.
RunResult RunHere(const simulator::Scenario& scenario, const std::optional<Injection>& injection,
                  const simulator::ProgressSink& progress, const std::optional<sim::Schedule>& schedule,
                  const std::optional<Kill>& kill) {
  const auto start = Clock::now();
  auto result = RunAndCheck(scenario, injection, false, progress, schedule, kill);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

ChildRun StartIsolated(const simulator::Scenario& scenario, const std::optional<Injection>& injection,
                       bool recordCalls, int timeoutSeconds, const std::optional<sim::Schedule>& schedule,
                       const std::optional<Kill>& kill) {
  ChildRun run;
  run.start = Clock::now();
  run.deadline = run.start + std::chrono::seconds(timeoutSeconds);
  run.timeoutSeconds = timeoutSeconds;
  char errPath[] = "/tmp/sweep-run-XXXXXX";
  const int errFd = ::mkstemp(errPath);
  int pipeFds[2];
  if (errFd < 0 || ::pipe(pipeFds) != 0) {
    if (errFd >= 0) {
      ::close(errFd);
      ::unlink(errPath);
    }
    run.failed.emplace();
    run.failed->broken.push_back("the sweep could not start a run (no pipe or temporary file)");
    return run;
  }
  run.errPath = errPath;
  // Text still buffered at the fork would be copied into the child and written a second time when
  // it exits.
  std::fflush(nullptr);
  // The child's result travels by the pipe and its stderr goes to the temporary file. The parent
  // closes its copy of the write end, as a read reports the end only when no copy is left open.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    ::dup2(errFd, 2);
    const int devNull = ::open("/dev/null", O_WRONLY);
    if (devNull >= 0) ::dup2(devNull, 1);
    WriteAll(pipeFds[1], Serialise(RunAndCheck(scenario, injection, recordCalls, nullptr, schedule, kill)));
    ::close(pipeFds[1]);
    std::exit(0);  // a normal exit, so a leak checker still has its say
  }
  ::close(pipeFds[1]);
  ::close(errFd);
  if (child < 0) {
    ::close(pipeFds[0]);
    ::unlink(errPath);
    run.failed.emplace();
    run.failed->broken.push_back("the sweep could not start a run (no process)");
    return run;
  }
  // Children started later must not hold this run's report open.
  ::fcntl(pipeFds[0], F_SETFD, FD_CLOEXEC);
  run.pid = child;
  run.fd = pipeFds[0];
  return run;
}

// Blocks when nothing is ready, so poll first. One call takes at most 64 KiB and true means there
// may be more; false means the end of the pipe or a read error.
bool ReadChild(ChildRun& run) {
  char buffer[65536];
  const auto n = ::read(run.fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  run.output.append(buffer, static_cast<std::size_t>(n));
  return true;
}

// The order matters: the kill comes before waitpid, which would otherwise wait on a hung child,
// and the sanitizer's file is read only after it, since a leak report is written while the child
// exits.
RunResult FinishIsolated(ChildRun& run, bool hung) {
  if (run.failed) return *run.failed;
  RunResult result;
  if (run.fd >= 0) ::close(run.fd);
  run.fd = -1;
  if (hung) ::kill(run.pid, SIGKILL);
  int status = 0;
  ::waitpid(run.pid, &status, 0);
  result.seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
  const std::string report = SanitizerReport(run.errPath);
  ::unlink(run.errPath.c_str());

  // Returns before the status is looked at, as the SIGKILL sent above would otherwise be reported
  // as a crash.
  if (hung) {
    result.broken.push_back("the run did not end within " + std::to_string(run.timeoutSeconds) +
                            " s of real time (a hang)");
    return result;
  }
  if (WIFSIGNALED(status))
    result.broken.push_back("the run crashed (signal " + std::to_string(WTERMSIG(status)) + ")" +
                            (report.empty() ? "" : ": " + report));
  else if (WEXITSTATUS(status) != 0)
    result.broken.push_back("the run ended with exit code " + std::to_string(WEXITSTATUS(status)) +
                            (report.empty() ? "" : ": " + report));
  else if (!report.empty())
    result.broken.push_back("a sanitizer reported: " + report);
  try {
    const auto j = nlohmann::json::parse(run.output);
    for (const auto& line : j["broken"]) result.broken.push_back(line.get<std::string>());
    result.converged = j.value("converged", false);
    result.switchPoints = j.value("switchPoints", std::uint64_t{0});
    for (const auto& c : j["calls"])
      result.calls.push_back({c[0].get<std::string>(), platform::FromUtf8(c[1].get<std::string>())});
  } catch (const nlohmann::json::exception&) {
    // After a crash the missing report is already explained, so this line is added only when there
    // is no other.
    if (result.broken.empty()) result.broken.push_back("the run ended without reporting its checks");
  }
  return result;
}

RunResult RunIsolated(const simulator::Scenario& scenario, const std::optional<Injection>& injection,
                      bool recordCalls, int timeoutSeconds, const std::optional<sim::Schedule>& schedule,
                      const std::optional<Kill>& kill) {
  ChildRun run = StartIsolated(scenario, injection, recordCalls, timeoutSeconds, schedule, kill);
  if (run.failed) return *run.failed;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(run.deadline - Clock::now()).count();
    if (left <= 0) return FinishIsolated(run, true);
    pollfd p{run.fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left is worked out afresh;
    // less than a millisecond left counts as none.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    if (!ReadChild(run)) return FinishIsolated(run, false);
  }
}

}  // namespace sweep
