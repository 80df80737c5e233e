#include "tools/simulator/Timeline.h"

#include <deque>
#include <map>

#include "DriverInstall/USBInstallService/devices/InterfacePath.h"
#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "platform/sim/etw.h"
#include "platform/sim/usblan_driver.h"
#include "platform/text.h"
#include "tools/simulator/FinalState.h"
#include "tools/simulator/FinalStateReport.h"
#include "tools/simulator/Readiness.h"
#include "tools/simulator/MachineSetup.h"
#include "tools/simulator/Milestones.h"
#include "tools/simulator/ServiceHost.h"
#include "tools/simulator/TraceText.h"

namespace simulator {

namespace {

class Runner {
 public:
  Runner(const Scenario& scenario, const ProgressSink& progress, const RunHooks& hooks)
      : scenario_(scenario), progress_(progress), hooks_(hooks), host_(machine_) {
    for (const auto& a : scenario_.adapters) adapters_[a.adapter.number] = a;
  }

  nlohmann::json Run() {
    // Stepped time: every run of a scenario puts each event on the same simulated moment.
    // Under a schedule, a thread holding the turn for long is more likely slow than blocked:
    // giving the schedule up costs the run its replay, so it waits longer before it does.
    machine_.clock().StartStepping(hooks_.schedule ? std::chrono::seconds(10) : std::chrono::seconds(2),
                                   hooks_.schedule);
    sim::Clock::Participation timeline(machine_.clock());
    startMs_ = machine_.clock().NowMs();
    ApplyScenario(scenario_, machine_);
    if (hooks_.before) hooks_.before(machine_);
    for (const auto& a : scenario_.adapters)
      if (a.attached) {
        host_.AddAttachedInterface(InterfacePathOf(a));
        arrivedPaths_[a.adapter.number] = InterfacePathOf(a);
      }
    // The provider is registered as the process entry would, so that the session records
    // everything from the first step on.
    diag::RegisterTraceProvider();
    machine_.Get<sim::Etw>().StartSession(scenario_.traceFlags, scenario_.traceLevel);
    Say("scenario " + (scenario_.name.empty() ? std::string("(unnamed)") : scenario_.name) + ": " +
        std::to_string(scenario_.timeline.size()) + " steps, trace flags " + std::to_string(scenario_.traceFlags));
    for (const auto& step : scenario_.timeline) RunStep(step);
    host_.Settle();
    if (host_.Running()) {
      Say("end of timeline: stopping the service");
      host_.Shutdown();
    }
    host_.Settle();
    ShowNewTrace();
    if (const auto stalls = machine_.clock().Stalls())
      Say(std::string(kStallNote) + " (" + std::to_string(stalls) + " time(s))");
    KeptTrace kept;
    kept.events = nlohmann::json::array();
    for (auto& e : trace_) kept.events.push_back(std::move(e));
    trace_.clear();
    kept.dropped = traceDropped_;
    kept.threads = std::move(threads_);
    auto state = DumpFinalState(machine_, host_.StatusReports(), startMs_, std::move(kept));
    if (hooks_.schedule) {
      const auto counts = machine_.clock().ScheduleCountsSoFar();
      state["schedule"] = {{"seed", hooks_.schedule->seed},
                           {"strategy", sim::ScheduleStrategyName(hooks_.schedule->strategy)},
                           {"threads", counts.threads},
                           {"switchPoints", counts.switchPoints},
                           {"switches", counts.switches},
                           {"keptToTheEnd", machine_.clock().Stalls() == 0}};
    }
    state["readiness"] = ReadinessTable(machine_, plugs_, outcomes_, startMs_);
    AddOpenEntries(machine_, state);
    AddReportedFiles(machine_, scenario_.report, state);
    if (hooks_.after) hooks_.after(machine_, state);
    return state;
  }

 private:
  void Say(const std::string& line) {
    if (progress_) progress_("[" + std::to_string(machine_.clock().NowMs() - startMs_) + " ms] " + line);
  }

  // Takes the events recorded since the last call from the machine's record: into the
  // progress (the trace itself when asked for, each pass's milestones), the pass outcomes the
  // readiness table needs and the trace the final state keeps; then the Application log's
  // new entries into the progress.
  void ShowNewTrace() {
    for (const auto& record : machine_.Get<sim::Etw>().TakeEvents()) {
      nlohmann::json e = TraceJson(record, startMs_);
      e["thread"] = threads_.emplace(record.threadId, static_cast<int>(threads_.size()) + 1).first->second;
      if (progress_ && hooks_.traceInProgress) progress_("    " + TraceLine(record, startMs_));
      if (progress_)
        for (const auto& line : milestones_.Feed(e)) progress_(line);
      if (e["known"] == true && e["group"] == "Device" && (e["number"] == 17 || e["number"] == 18) &&
          !e["arguments"].empty())
        outcomes_.push_back({e["arguments"][0].get<std::string>(), e["timeMs"].get<std::uint64_t>(), e["number"] == 17});
      trace_.push_back(std::move(e));
      if (hooks_.traceLimit && trace_.size() > *hooks_.traceLimit) {
        trace_.pop_front();
        ++traceDropped_;
      }
    }
    if (!progress_) return;
    for (const auto& entry : EventLogEntries(machine_, startMs_, shownLogEntries_)) {
      ++shownLogEntries_;
      progress_("[" + std::to_string(entry["timeMs"].get<std::uint64_t>()) + " ms]   Application log, " +
                entry["type"].get<std::string>() + " " + std::to_string(entry["eventId"].get<unsigned>()) + ": " +
                (entry["text"].is_string() ? entry["text"].get<std::string>() : "(no text in the message file)"));
    }
  }

  void RunStep(const TimelineStep& step) {
    // Steps at one moment run together; a later step first sees the effects of earlier ones,
    // unless it is not to wait for them.
    const std::uint64_t beforeSettleMs = machine_.clock().NowMs() - startMs_;
    if (step.atMs > lastAtMs_) {
      if (step.wait) host_.Settle();
      ShowNewTrace();
      lastAtMs_ = step.atMs;
    }
    machine_.clock().SleepUntil(startMs_ + step.atMs);
    AdapterEntry* adapter = step.adapter ? &adapters_.at(*step.adapter) : nullptr;
    std::string what = ActionName(step.action);
    if (adapter) what += " adapter " + std::to_string(adapter->adapter.number) + " (serial \"" +
                         platform::ToUtf8(adapter->adapter.serial) + "\")";
    Say(what + Lateness(step.atMs, beforeSettleMs));
    std::string note;
    bool done = true;
    auto& driver = sim::UsbLanDriver::Of(machine_);
    switch (step.action) {
      case Action::Start: done = host_.Start(note); break;
      case Action::Stop: done = host_.Stop(note); break;
      case Action::Kill: done = host_.Kill(note); break;
      case Action::Plug: {
        driver.RemoveAdapter(adapter->adapter.number);
        driver.AddAdapter(adapter->adapter);
        const std::wstring path = step.interfacePath ? *step.interfacePath : InterfacePathOf(*adapter);
        arrivedPaths_[adapter->adapter.number] = path;
        plugs_.push_back({adapter->adapter.number, SerialIn(path, *adapter), machine_.clock().NowMs() - startMs_});
        if (path != InterfacePathOf(Default(*adapter))) note = "arrives as " + platform::ToUtf8(path);
        done = host_.InterfaceArrival(path, note);
        break;
      }
      case Action::Unplug:
        driver.RemoveAdapter(adapter->adapter.number);
        done = host_.InterfaceRemoval(PathOf(step, *adapter), note);
        arrivedPaths_.erase(adapter->adapter.number);
        break;
      case Action::QueryRemove: done = host_.QueryRemove(PathOf(step, *adapter), note); break;
      case Action::QueryRemoveFailed: done = host_.QueryRemoveFailed(PathOf(step, *adapter), note); break;
      case Action::RemovePending: done = host_.RemovePending(PathOf(step, *adapter), note); break;
      case Action::RemoveComplete: done = host_.RemoveComplete(PathOf(step, *adapter), note); break;
      case Action::SetAdapter: note = SetAdapter(step.change, *adapter); break;
      case Action::Wait: break;
    }
    if (!note.empty()) Say(std::string(done ? "  " : "  not done: ") + note);
    ShowNewTrace();
  }

  // Why a step ran after its time, and by how much: the notifications it waited for, or the
  // step before it (a start or a stop that took that long).
  static std::string Lateness(std::uint64_t atMs, std::uint64_t beforeSettleMs, std::uint64_t nowMs) {
    if (nowMs <= atMs) return {};
    return " -- " + std::to_string(nowMs - atMs) + " ms after its time (" + std::to_string(atMs) + " ms): " +
           (beforeSettleMs > atMs ? "the step before it was still running" : "earlier passes were still running");
  }
  std::string Lateness(std::uint64_t atMs, std::uint64_t beforeSettleMs) {
    return Lateness(atMs, beforeSettleMs, machine_.clock().NowMs() - startMs_);
  }

  // The adapter as the scenario first gave it, to tell a path of its own from the usual one.
  const AdapterEntry& Default(const AdapterEntry& adapter) const { return *scenario_.FindAdapter(adapter.adapter.number); }

  // A removal or query concerns the path the device arrived under.
  std::wstring PathOf(const TimelineStep& step, const AdapterEntry& adapter) const {
    if (step.interfacePath) return *step.interfacePath;
    auto it = arrivedPaths_.find(adapter.adapter.number);
    return it != arrivedPaths_.end() ? it->second : InterfacePathOf(adapter);
  }

  // The serial the readiness table matches ports by: the one the path carries.
  static std::wstring SerialIn(const std::wstring& path, const AdapterEntry& adapter) {
    if (path == InterfacePathOf(adapter)) return adapter.InterfaceSerial();
    std::wstring serial;
    ParsePrinterInterfacePath(path, serial);
    return serial;
  }

  // Changes the adapter for its next plug and, when it is connected now, as the USB-LAN
  // driver reports it from now on.
  std::string SetAdapter(const AdapterChange& change, AdapterEntry& adapter) {
    auto apply = [&change](sim::UsbLanAdapter& a) {
      if (change.deviceAddress) a.deviceAddress = *change.deviceAddress;
      if (change.hostAddress) a.hostAddress = *change.hostAddress;
      if (change.serial) {
        a.serial = *change.serial;
        if (a.serialIndex == 0) a.serialIndex = 3;  // the device now has a serial-number string
      }
    };
    apply(adapter.adapter);
    auto& driver = sim::UsbLanDriver::Of(machine_);
    std::lock_guard lock(driver.mutex);
    sim::UsbLanAdapter* connected = driver.Adapter(adapter.adapter.number);
    if (connected) apply(*connected);
    return connected ? "the USB-LAN driver reports the change from now on" : "the change shows from the next plug";
  }

  const Scenario& scenario_;
  const ProgressSink& progress_;
  const RunHooks& hooks_;
  sim::Machine machine_;
  ServiceHost host_;
  std::uint64_t startMs_ = 0;
  std::uint64_t lastAtMs_ = 0;
  std::deque<nlohmann::json> trace_;  // the events the final state keeps
  std::size_t traceDropped_ = 0;
  std::map<std::uint32_t, int> threads_;  // numbered in the order of their first event
  PassMilestones milestones_;
  std::vector<PassOutcome> outcomes_;
  std::size_t shownLogEntries_ = 0;
  std::vector<PlugRecord> plugs_;
  std::map<std::uint32_t, AdapterEntry> adapters_;          // as set-adapter steps left them
  std::map<std::uint32_t, std::wstring> arrivedPaths_;      // of the adapters plugged in now
};

}  // namespace

std::string ScheduleText(const std::optional<sim::Schedule>& schedule) {
  if (!schedule) return "free-running";
  return "schedule seed " + std::to_string(schedule->seed) + " (" + sim::ScheduleStrategyName(schedule->strategy) + ")";
}

nlohmann::json RunScenario(const Scenario& scenario, const ProgressSink& progress) {
  return RunScenario(scenario, progress, RunHooks{});
}

nlohmann::json RunScenario(const Scenario& scenario, const ProgressSink& progress, const RunHooks& hooks) {
  Runner runner(scenario, progress, hooks);
  return runner.Run();
}

}  // namespace simulator
