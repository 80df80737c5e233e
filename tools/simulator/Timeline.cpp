#include "tools/simulator/Timeline.h"

#include "DriverInstall/USBInstallService/diagnostics/TraceProvider.h"
#include "platform/sim/etw.h"
#include "platform/sim/usblan_driver.h"
#include "platform/text.h"
#include "tools/simulator/FinalState.h"
#include "tools/simulator/Readiness.h"
#include "tools/simulator/MachineSetup.h"
#include "tools/simulator/ServiceHost.h"
#include "tools/simulator/TraceText.h"

namespace simulator {

namespace {

class Runner {
 public:
  Runner(const Scenario& scenario, const ProgressSink& progress)
      : scenario_(scenario), progress_(progress), host_(machine_) {}

  nlohmann::json Run() {
    // Stepped time: every run of a scenario puts each event on the same simulated moment.
    machine_.clock().StartStepping();
    sim::Clock::Participation timeline(machine_.clock());
    startMs_ = machine_.clock().NowMs();
    ApplyScenario(scenario_, machine_);
    for (const auto& a : scenario_.adapters)
      if (a.attached) host_.AddAttachedInterface(InterfacePathOf(a));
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
    auto state = DumpFinalState(machine_, host_.StatusReports(), startMs_);
    state["readiness"] = ReadinessTable(machine_, plugs_, startMs_);
    return state;
  }

 private:
  void Say(const std::string& line) {
    if (progress_) progress_("[" + std::to_string(machine_.clock().NowMs() - startMs_) + " ms] " + line);
  }

  void ShowNewTrace() {
    const auto events = machine_.Get<sim::Etw>().EventsSince(shownEvents_);
    shownEvents_ += events.size();
    if (progress_)
      for (const auto& e : events) progress_("    " + TraceLine(e, startMs_));
  }

  void RunStep(const TimelineStep& step) {
    // Steps at one moment run together; a later step first sees the effects of earlier ones.
    if (step.atMs > lastAtMs_) {
      host_.Settle();
      ShowNewTrace();
      lastAtMs_ = step.atMs;
    }
    machine_.clock().SleepUntil(startMs_ + step.atMs);
    const AdapterEntry* adapter = step.adapter ? scenario_.FindAdapter(*step.adapter) : nullptr;
    std::string what = ActionName(step.action);
    if (adapter) what += " adapter " + std::to_string(adapter->adapter.number) + " (serial \"" +
                         platform::ToUtf8(adapter->adapter.serial) + "\")";
    Say(what);
    std::string note;
    bool done = true;
    auto& driver = sim::UsbLanDriver::Of(machine_);
    switch (step.action) {
      case Action::Start: done = host_.Start(note); break;
      case Action::Stop: done = host_.Stop(note); break;
      case Action::Plug:
        driver.RemoveAdapter(adapter->adapter.number);
        driver.AddAdapter(adapter->adapter);
        plugs_.push_back({adapter->adapter.number, adapter->InterfaceSerial(), machine_.clock().NowMs() - startMs_});
        done = host_.InterfaceArrival(InterfacePathOf(*adapter), note);
        break;
      case Action::Unplug:
        driver.RemoveAdapter(adapter->adapter.number);
        done = host_.InterfaceRemoval(InterfacePathOf(*adapter), note);
        break;
      case Action::QueryRemove: done = host_.QueryRemove(InterfacePathOf(*adapter), note); break;
      case Action::QueryRemoveFailed: done = host_.QueryRemoveFailed(InterfacePathOf(*adapter), note); break;
      case Action::RemoveComplete: done = host_.RemoveComplete(InterfacePathOf(*adapter), note); break;
      case Action::Wait: break;
    }
    if (!note.empty()) Say(std::string(done ? "  " : "  not done: ") + note);
    ShowNewTrace();
  }

  const Scenario& scenario_;
  const ProgressSink& progress_;
  sim::Machine machine_;
  ServiceHost host_;
  std::uint64_t startMs_ = 0;
  std::uint64_t lastAtMs_ = 0;
  std::size_t shownEvents_ = 0;
  std::vector<PlugRecord> plugs_;
};

}  // namespace

nlohmann::json RunScenario(const Scenario& scenario, const ProgressSink& progress) {
  Runner runner(scenario, progress);
  return runner.Run();
}

}  // namespace simulator
