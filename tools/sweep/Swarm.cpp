#include "tools/sweep/Swarm.h"

#include <algorithm>
#include <tuple>

#include "tools/simulator/DefaultScenario.h"
#include "tools/simulator/ScenarioLoader.h"
#include "tools/sweep/ErrorTable.h"
#include "tools/sweep/InjectionPoints.h"

namespace sweep {

namespace {

using simulator::Action;

// Its own arithmetic rather than a standard distribution, so that a seed means the same
// scenario with every standard library.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t Below(std::uint32_t n) { return n ? static_cast<std::uint32_t>(engine_() % n) : 0; }
  bool OneIn(std::uint32_t n) { return Below(n) == 0; }

 private:
  std::mt19937 engine_;
};

std::wstring Serial(Random& r) {
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring s;
  for (int i = 0; i < 8; ++i) s += kHex[r.Below(16)];
  return s;
}

enum class Plugged { Out, In, QueryRemoved };

}  // namespace

simulator::Scenario SwarmScenario(std::uint32_t seed, bool withKills) {
  Random r(seed);
  simulator::Scenario scenario = simulator::LoadScenario(simulator::DefaultScenarioText());
  scenario.name = "swarm seed " + std::to_string(seed);
  const auto bidiOf = scenario.adapters.front().bidi;
  scenario.adapters.clear();
  const std::uint32_t count = 1 + r.Below(3);
  for (std::uint32_t n = 0; n < count; ++n) {
    simulator::AdapterEntry a;
    a.adapter.number = n;
    a.adapter.serial = Serial(r);
    const auto subnet = static_cast<std::uint8_t>(10 + n);
    a.adapter.deviceAddress = {169, 254, subnet, 2};
    a.adapter.hostAddress = {169, 254, subnet, 1};
    a.adapter.resetsBeforeAddress = static_cast<int>(r.Below(3) == 0 ? 1 : 0);
    a.bidi = bidiOf;
    scenario.adapters.push_back(std::move(a));
  }
  std::vector<Plugged> state(count, Plugged::Out);
  // Kills draw on a stream of their own, so the seed's other steps stay as they were.
  Random kills(seed * 2654435761u + 17);
  bool killed = false;
  bool running = true;
  std::uint64_t at = 0;
  scenario.timeline = {{0, Action::Start, std::nullopt}};
  const std::uint32_t steps = 3 + r.Below(8);
  for (std::uint32_t i = 0; i < steps; ++i) {
    // Some steps at the same moment as the one before, most a little or a long time after.
    const std::uint32_t gap = r.OneIn(5) ? 0 : (r.OneIn(3) ? 200 + r.Below(2000) : 2000 + r.Below(30000));
    at += gap;
    if (r.OneIn(8)) {
      // Some stops are a kill (a shutdown, a crash), most often followed at once by the start
      // Windows' recovery action makes.
      killed = withKills && running && kills.OneIn(3);
      scenario.timeline.push_back({at, !running ? Action::Start : killed ? Action::Kill : Action::Stop, std::nullopt});
      running = !running;
      if (killed && kills.OneIn(2)) {
        scenario.timeline.push_back({at, Action::Start, std::nullopt});
        running = true;
        killed = false;
      }
      continue;
    }
    const std::uint32_t n = r.Below(count);
    auto step = [&](Action action) { scenario.timeline.push_back({at, action, n}); };
    switch (state[n]) {
      case Plugged::Out:
        step(Action::Plug);
        state[n] = Plugged::In;
        break;
      case Plugged::In:
        if (r.OneIn(2)) {
          step(Action::Unplug);
          state[n] = Plugged::Out;
        } else {
          step(Action::QueryRemove);
          state[n] = Plugged::QueryRemoved;
        }
        break;
      case Plugged::QueryRemoved:
        if (r.OneIn(2)) {
          step(Action::QueryRemoveFailed);
          state[n] = Plugged::In;
        } else {
          step(Action::RemoveComplete);
          step(Action::Unplug);
          state[n] = Plugged::Out;
        }
        break;
    }
  }
  // A kill is always followed by a start, as the recovery action would make one.
  if (killed && !running) {
    scenario.timeline.push_back({at, Action::Start, std::nullopt});
    running = true;
  }
  // Windows promises nothing about delivering one registration's notifications side by side:
  // half the seeds take the other reading.
  scenario.machine.oneAtATimeDelivery = r.OneIn(2);
  at += 60000;  // time for every pass to end
  scenario.timeline.push_back({at, Action::Wait, std::nullopt});
  if (running) scenario.timeline.push_back({at + 1000, Action::Stop, std::nullopt});
  return scenario;
}

Injection SwarmFault(std::uint32_t seed, const std::vector<sim::Faults::LoggedCall>& calls) {
  Random r(seed ^ 0x9E3779B9u);
  // Sorted: the order of calls made on different threads at one moment differs between runs,
  // the calls made do not, so a seed picks the same fault every time.
  auto points = InjectionPoints(calls, SweepBounds{});
  std::sort(points.begin(), points.end(), [](const Injection& a, const Injection& b) {
    return std::tie(a.call, a.subject, a.occurrence, a.error) < std::tie(b.call, b.subject, b.occurrence, b.error);
  });
  if (points.empty()) return {};
  return points[r.Below(static_cast<std::uint32_t>(points.size()))];
}

}  // namespace sweep
