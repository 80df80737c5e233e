/*
 * Cuts a scenario's run at chosen switch points and tallies which runs still pass the checks.
 * KillPlan works inside one run: Arm hooks the simulated machine before the scenario starts,
 * SwitchPoints reads the count at the end, and AsSteps rewrites the timeline with the moment Arm's
 * hook recorded. KillSweep works from outside and sees a run only as a RunResult: its first run
 * carries Kill{0} and supplies the count from which KillPoints picks the kills that follow.
 * ReplayKill repeats one such kill in the calling process.
 */
#include "tools/sweep/KillSweep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "DriverInstall/USBInstallService/service/ProcessEntry.h"
#include "platform/sim/process_run.h"
#include "platform/sim/service_control_manager.h"
#include "tools/sweep/InjectionPoints.h"
#include "tools/sweep/RunPool.h"

namespace sweep {

// Must run before the scenario's first step, as startMs_ is the origin from which the kill's time
// is measured. The hook holds `this` and the machine by reference, so the plan has to outlive the
// run.
void KillPlan::Arm(sim::Machine& machine) {
  if (!kill_) return;
  startMs_ = machine.clock().NowMs();
  // Point 0 only counts: no hook is set, so nothing is killed and AsSteps later returns the
  // scenario unchanged.
  if (kill_->switchPoint == 0) return;
  machine.Get<sim::ProcessRuns>().atSwitchPoint = [this, &machine](std::uint64_t point) {
    if (point != kill_->switchPoint) return;
    auto& scm = machine.Get<sim::ServiceControlManager>();
    // With no process killed, killedAtMs_ stays empty and nothing is started, so the checks see
    // the timeline without a kill.
    if (!scm.KillProcess()) return;
    killedAtMs_ = machine.clock().NowMs() - startMs_;
    // As the recovery action restarts a crashed service.
    scm.StartProcess(&ProcessEntry);
  };
}

std::uint64_t KillPlan::SwitchPoints(sim::Machine& machine) const {
  return kill_ ? machine.Get<sim::ProcessRuns>().SwitchPoints() : 0;
}

simulator::Scenario KillPlan::AsSteps(simulator::Scenario scenario) const {
  if (!killedAtMs_) return scenario;
  auto& timeline = scenario.timeline;
  // Strictly later, so steps at the kill's own millisecond stay ahead of it. With steps at 0, 2000
  // and 5000 and a kill at 2000, the result is 0, 2000, kill, start, 5000; if no step is later,
  // both go at the end.
  const auto after = std::find_if(timeline.begin(), timeline.end(),
                                  [&](const simulator::TimelineStep& s) { return s.atMs > *killedAtMs_; });
  simulator::TimelineStep kill;
  kill.atMs = *killedAtMs_;
  kill.action = simulator::Action::Kill;
  simulator::TimelineStep start = kill;
  start.action = simulator::Action::Start;
  timeline.insert(timeline.insert(after, kill) + 1, start);
  return scenario;
}

namespace {

void Say(const char* format, auto... args) {
  std::printf(format, args...);
  std::fflush(stdout);
}

std::string ReplayLine(const std::string& program, const KillSweepSource& source, std::uint64_t point,
                       const std::optional<sim::Schedule>& schedule) {
  return program + (source.arguments.empty() ? "" : " " + source.arguments) + " --kill-at " + std::to_string(point) +
         ScheduleArguments(schedule);
}

// The points to kill at: every one, or `bounded` spread evenly from the first to the last.
std::vector<std::uint64_t> KillPoints(std::uint64_t points, int bounded) {
  std::vector<std::uint64_t> out;
  if (bounded <= 0 || points <= static_cast<std::uint64_t>(bounded)) {
    for (std::uint64_t k = 1; k <= points; ++k) out.push_back(k);
    return out;
  }
  const auto n = static_cast<std::uint64_t>(bounded);
  // Whole-number division keeps both ends: with 10 points and a bound of 4, the terms 0, 9/3, 18/3
  // and 27/3 give 1, 4, 7 and 10. A bound of 1 would divide by zero, so it divides by 1 instead
  // and gives point 1 alone.
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(1 + i * (points - 1) / (n - 1 == 0 ? 1 : n - 1));
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

int KillSweep(const std::string& program, const std::vector<KillSweepSource>& sources, const KillSweepOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  int allRuns = 0, allBroken = 0, allConverged = 0;
  std::uint64_t allPoints = 0;
  for (const auto& source : sources) {
    const auto sourceStart = std::chrono::steady_clock::now();
    Say("== kill sweep of %s\n", source.name.c_str());
    int runs = 0, broken = 0, known = 0, converged = 0;
    auto record = [&](const RunResult& result, std::optional<std::uint64_t> point) {
      ++runs;
      if (result.converged) ++converged;
      if (result.broken.empty()) return;
      // A known finding is counted and printed but kept out of `broken`, and so out of the return
      // value.
      const bool isKnown = options.known && options.known(result.broken);
      ++(isKnown ? known : broken);
      Say("%s with %s:\n", isKnown ? "known finding" : "BROKEN",
          point ? ("a kill at switch point " + std::to_string(*point)).c_str() : "no kill");
      for (const auto& line : result.broken) Say("    broken: %s\n", line.c_str());
      if (point) Say("    replay: %s\n", ReplayLine(program, source, *point, options.schedule).c_str());
    };
    const auto scenario = std::make_shared<const simulator::Scenario>(source.scenario);
    RunPool pool(options.jobs, options.timeoutSeconds);
    // The counting run first: the kills are spread over the points it counts.
    RunResult counting;
    pool.Add(0, {scenario, std::nullopt, false, options.schedule, Kill{0}}, {},
             [&](const RunResult& r) {
               counting = r;
               record(r, std::nullopt);
             });
    // The kill points depend on the count, so the counting run gets a Wait of its own.
    pool.Wait();
    const auto points = KillPoints(counting.switchPoints, options.bounded);
    Say("counted %llu switch points of the service's code (%.1f s): %zu kills to make\n",
        static_cast<unsigned long long>(counting.switchPoints), counting.seconds, points.size());
    auto lastShown = std::chrono::steady_clock::now();
    // Numbers go on from the counting run's 0 without a gap, since the pool reports a number only
    // after all below it. The callbacks hold locals of this loop by reference, so the Wait below
    // must finish before those go out of scope.
    for (std::size_t i = 0; i < points.size(); ++i)
      pool.Add(1 + i, {scenario, std::nullopt, false, options.schedule, Kill{points[i]}}, {},
               [&, i](const RunResult& r) {
                 record(r, points[i]);
                 const auto now = std::chrono::steady_clock::now();
                 if (now - lastShown > std::chrono::seconds(10) || i + 1 == points.size()) {
                   lastShown = now;
                   Say("[%zu/%zu] %.0f s, %d broken\n", i + 1, points.size(),
                       std::chrono::duration<double>(now - sourceStart).count(), broken);
                 }
               });
    pool.Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sourceStart).count();
    Say("== %s: %llu switch points, %zu kills, %d runs, %d broken, %d known, %.1f s\n", source.name.c_str(),
        static_cast<unsigned long long>(counting.switchPoints), points.size(), runs, broken, known, seconds);
    Say("== %s: convergence %d of %d runs end with every attached printer bound\n", source.name.c_str(), converged, runs);
    allRuns += runs;
    allBroken += broken;
    allConverged += converged;
    allPoints += points.size();
  }
  Say("== kill sweep: %zu scenario(s), %llu kills, %d runs, %d broken, %.1f s\n", sources.size(),
      static_cast<unsigned long long>(allPoints), allRuns, allBroken,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  Say("== kill sweep: convergence %d of %d runs end with every attached printer bound\n", allConverged, allRuns);
  return allBroken;
}

int ReplayKill(const simulator::Scenario& scenario, std::uint64_t switchPoint, const std::optional<sim::Schedule>& schedule) {
  const auto result = RunHere(
      scenario, std::nullopt, [](const std::string& line) { std::printf("%s\n", line.c_str()); }, schedule,
      Kill{switchPoint});
  if (result.broken.empty()) {
    Say("== every invariant holds\n");
    return 0;
  }
  for (const auto& line : result.broken) Say("broken: %s\n", line.c_str());
  return 1;
}

}  // namespace sweep
